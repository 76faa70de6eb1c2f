// The audio side of the sound: the sound step that runs about 72.8 times a second inside the
// output callback, the effects' state machines and the music sequencer. Its state belongs to
// the audio thread; the game reaches it only through the command queue.
#pragma once

#include "platform/sapper_types.h"
#include "sound/sound_queue.h"

#include <atomic>

// The beeper's input clock: a divisor d sounds 1193181 / d Hz.
inline constexpr int32 SOUND_CLOCK_HZ = 1193181;
// Divisors at or below this, or above SOUND_DIVISOR_MAX, are silent.
inline constexpr uint16 SOUND_DIVISOR_SILENT = 40;
inline constexpr uint16 SOUND_DIVISOR_MAX = 0x3FFF;
inline constexpr uint16 T0_NONE = 32000; // t0val when no music sounds
inline constexpr uint16 T2_NONE = 40;    // t2val when no effect sounds

extern std::atomic<bool> sndflag;
extern bool soundpausedflag;
extern uint16 t0val, t2val;
extern int16 wavetype;
extern int16 spkrmode;
extern bool soundt0flag;
extern int16 musvol;
extern int16 pulsewidth;
extern uint16 t0rate;
extern int32 randvs;

void soundint();
void sound_backend_apply(const sound_cmd& cmd);
// Leave music mode: the effects band becomes the audible one.
void setsoundt2();

// Whether the audio output is delivering samples; tests put their own in.
extern bool (*sound_device_delivering)();

// A look at the sequencer for the tests.
struct sound_music_view {
    bool playing;
    int16 tuneno;
    int16 musicp;
    int16 noteduration;
    int16 musicdfac;
    uint16 pending_ack;
    bool levdone_active;
};
sound_music_view sound_backend_music_view();
// Every effect and the music back to their state at program start (for the tests).
void sound_backend_reset();
