// The game's sound calls and the sound device operations. Every call only queues a
// command for the audio side; the game thread never touches sound state.
#pragma once

#include "platform/sapper_types.h"

#include <atomic>

extern std::atomic<bool> soundflag; // sound effects on
extern std::atomic<bool> musicflag; // music on
extern bool quiet;                  // no sound device at all (/Q)
extern uint16 sound_rate;           // INI Sound/Rate
extern uint16 sound_length;         // INI Sound/BufferSize
extern int dx_sound_volume;         // INI Sound/SoundVolume, kept but unused
extern int16 volume;                // set by calibrate

// Game side.
void soundstop();
void soundwakeup();
void soundlevdone();
void soundfall();
void soundfalloff();
void soundbreak();
void soundwobble();
void soundwobbleoff();
void soundfire(int n);
void soundfireoff(int n);
void soundexplode(int n);
void soundbonus();
void soundbonusoff();
void soundem();
void soundemerald(int n);
void soundgold();
void soundeatm();
void soundddie();
void sound1up();
void music(int16 request, double dfac);
uint16 musicwithack(int16 request, double dfac);
void musicrefresh();
void musicoff();
void togglesound();
void togglemusic();
void soundpause();
void soundpauseoff();
bool soundackready(uint16 id);
void soundackcancel(uint16 id);
void soundpreinit();
void soundqueueenable(); // called by the audio output once its device is open
void initsound();
// Sound on and the audio device delivering: only then is a sound worth waiting for.
bool sound_backend_local_sound_available();

// The sound device operations, pointed at the silent set until a device is opened.
extern void (*setupsound)();
extern void (*killsound)();
extern void (*soundoff)();
extern void (*setspkrt2)();
extern void (*timer0)(uint16 t0);
extern void (*timer2)(uint16 t2, bool mode);
extern void (*soundkillglob)();

// Switches the operations to the tone generator and opens the audio output.
void sound_use_generator();
bool soundinitglob(int bufsize, int samprate);

// Sane ranges for the INI settings Rate and BufferSize: a rate too low would make the sound
// step interval 0, and values past 16 bits would wrap.
inline constexpr int SOUND_RATE_MIN = 8000;
inline constexpr int SOUND_RATE_MAX = 48000;
inline constexpr int SOUND_LENGTH_MIN = 64;
inline constexpr int SOUND_LENGTH_MAX = 8192;
constexpr uint16 sound_clamp_rate(long long r)
{
    return static_cast<uint16>(r < SOUND_RATE_MIN ? SOUND_RATE_MIN : r > SOUND_RATE_MAX ? SOUND_RATE_MAX : r);
}
constexpr uint16 sound_clamp_length(long long n)
{
    return static_cast<uint16>(n < SOUND_LENGTH_MIN ? SOUND_LENGTH_MIN : n > SOUND_LENGTH_MAX ? SOUND_LENGTH_MAX : n);
}
