// A small square-wave generator: a few bands, each a tone (added to the output) or a
// modulator (gating the sum on and off), computed sample by sample against an exact clock of
// whole seconds plus samples, so that long runs never drift and frequency changes keep the
// phase.
#pragma once

#include "platform/sapper_types.h"
#include "platform/spinlock.h"

enum band_types { SGEN_TONE = 0, SGEN_MOD = 1 };

struct sgen_band {
    band_types b_type;
    double freq;  // Hz
    double amp;   // 0..1
    double phase; // 0 to below 1
    struct {
        uint64 ifreq;   // whole hertz of freq
        double ffreq;   // the rest of freq, below 1
        int16 lut[2];   // levels of the first and the second half of the period
        int disabled;
    } wrk;
    int muted;
};

struct sgen_state {
    uint64 step;  // samples produced so far
    uint32 srate; // samples per second
    int nbands;
    struct {
        uint64 lastipos; // whole seconds up to lastnpos
        uint64 lastnpos; // sample index of that whole-second boundary
    } wrk;
    spinlock* lock;
    sgen_band* bands;
};

sgen_state* sgen_ctor(uint32 srate, int nbands);
void sgen_dtor(sgen_state* s);
void sgen_setband(sgen_state* s, int band, double freq, double amp);
void sgen_setband_mod(sgen_state* s, int band, double freq, double a0, double a1);
double sgen_getphase(sgen_state* s, int band);
void sgen_setphase(sgen_state* s, int band, double phase);
void sgen_addphase(sgen_state* s, int band, double delta);
int sgen_setmuteband(sgen_state* s, int band, int muted); // returns the previous state
uint64 sgen_getstep(sgen_state* s);
int16 sgen_getsample(sgen_state* s);
