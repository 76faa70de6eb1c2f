// The two timers of the beeper over the tone generator: band 0 is timer 0 (the music), band 1
// is timer 2 (the effects, or a gate on band 0). Also the silent set of timer operations used
// when there is no sound at all, and the sample source of the audio output.
#include "sound/newsnd.h"

#include "game/frameclock.h"
#include "platform/sdl_snd.h"
#include "sound/sound_backend.h"
#include "sound/sound_int.h"
#include "sound/sound_queue.h"

#include <cmath>

sgen_state* ssp = nullptr;
uint32 intmod = 606;

namespace {

constexpr int BAND_T0 = 0;
constexpr int BAND_T2 = 1;

bool divisor_silent(uint16 d)
{
    return d <= SOUND_DIVISOR_SILENT || d > SOUND_DIVISOR_MAX;
}

// ---- The silent set ----

void s0setupsound()
{
    inittimer();
}

void s0killsound()
{
    setsoundt2();
    timer2(T2_NONE, false);
}

void s0soundoff() {}
void s0setspkrt2() {}
void s0timer0(uint16) {}
void s0timer2(uint16, bool) {}
void s0soundkillglob() {}

// ---- The generator set ----

void gtimer0(uint16 d)
{
    t0rate = d;
    if (ssp == nullptr)
        return;
    if (divisor_silent(d)) {
        sgen_setband(ssp, BAND_T0, 0.0, 0.0);
        return;
    }
    // Keep the phase across the change, so the tone changes pitch without a click.
    double p = sgen_getphase(ssp, BAND_T0);
    sgen_setband(ssp, BAND_T0, SOUND_CLOCK_HZ / d, (pulsewidth - 1) / 49.0);
    sgen_setphase(ssp, BAND_T0, p);
}

void gtimer2(uint16 d, bool mode)
{
    if (ssp == nullptr)
        return;
    if (divisor_silent(d)) {
        sgen_setband(ssp, BAND_T2, 0.0, 0.0);
        return;
    }
    double p = sgen_getphase(ssp, BAND_T2);
    if (!mode)
        sgen_setband(ssp, BAND_T2, SOUND_CLOCK_HZ / d, 1.0);
    else {
        // Gate the music tone at the difference of the two frequencies. Timer 0 may never
        // have been programmed.
        int32 f0 = t0rate != 0 ? SOUND_CLOCK_HZ / t0rate : 0;
        sgen_setband_mod(ssp, BAND_T2, SOUND_CLOCK_HZ / d - f0, 1.0, 0.0);
    }
    // A band that was muted starts its period afresh.
    if (sgen_setmuteband(ssp, BAND_T2, 0) != 0)
        p = 0.0;
    sgen_setphase(ssp, BAND_T2, p);
}

void gsetspkrt2()
{
    if (ssp == nullptr)
        return;
    switch (spkrmode) {
    case 0:
        sgen_setmuteband(ssp, BAND_T0, 1);
        sgen_setmuteband(ssp, BAND_T2, 0);
        break;
    case 1:
        sgen_setmuteband(ssp, BAND_T0, 0);
        sgen_setmuteband(ssp, BAND_T2, 1);
        break;
    default:
        sgen_setmuteband(ssp, BAND_T0, 1);
        sgen_setmuteband(ssp, BAND_T2, 1);
        break;
    }
}

void gsoundoff()
{
    if (ssp == nullptr)
        return;
    sgen_setmuteband(ssp, BAND_T0, 1);
    sgen_setmuteband(ssp, BAND_T2, 1);
}

void gkillsound()
{
    sounddevice_lock();
    setsoundt2();
    timer2(T2_NONE, false);
    sounddevice_unlock();
    pausesounddevice(true);
}

void gsetupsound()
{
    inittimer();
    sounddevice_lock();
    soundint();
    sounddevice_unlock();
    // The device may have been paused (killsound while initials are entered): without this
    // nothing would be delivered again, and every wait for a sound would be for ever.
    pausesounddevice(false);
}

void gsoundkillglob()
{
    closesounddevice();
    soundqueuedisable();
    soundfreegen();
}

} // namespace

void (*setupsound)() = s0setupsound;
void (*killsound)() = s0killsound;
void (*soundoff)() = s0soundoff;
void (*setspkrt2)() = s0setspkrt2;
void (*timer0)(uint16) = s0timer0;
void (*timer2)(uint16, bool) = s0timer2;
void (*soundkillglob)() = s0soundkillglob;

void sound_use_generator()
{
    setupsound = gsetupsound;
    killsound = gkillsound;
    soundoff = gsoundoff;
    setspkrt2 = gsetspkrt2;
    timer0 = gtimer0;
    timer2 = gtimer2;
    // The device opened here is closed again on the way out.
    soundkillglob = gsoundkillglob;
}

uint32 sound_intmod(int samprate)
{
    auto rate = static_cast<uint16>(samprate);
    long m = std::lround(rate / 72.8);
    return m >= 1 ? static_cast<uint32>(m) : 1u;
}

void soundinitgen(int samprate)
{
    samprate = sound_clamp_rate(samprate);
    SAPPER_ASSERT(ssp == NULL, "newsnd");
    ssp = sgen_ctor(static_cast<uint32>(samprate), 2);
    SAPPER_ASSERT(ssp != NULL, "newsnd");
    intmod = sound_intmod(samprate);
}

void soundfreegen()
{
    sgen_dtor(ssp);
    ssp = nullptr;
}

bool soundinitglob(int bufsize, int samprate)
{
    soundinitgen(samprate);
    sounddevice_set_source(getsample, soundqueueenable);
    return setsounddevice(sound_clamp_rate(samprate), sound_clamp_length(bufsize));
}

int16 getsample()
{
    if ((ssp->step + 1) % intmod == 0)
        soundint();
    return sgen_getsample(ssp);
}
