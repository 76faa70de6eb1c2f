// Stand-in for the sound subsystem: every call is accepted and nothing is heard. The frame
// timer is still set up where the sound device set-up would do it.
#include "sound/sound_int.h"

#include "game/frameclock.h"

// Both flags are atomics, unlike the other settings here, because the command-line tests set them
// directly and other threads may read them.
std::atomic<bool> soundflag{true};
std::atomic<bool> musicflag{true};
bool quiet = false;
uint16 sound_rate = 44100;
uint16 sound_length = 512;
int dx_sound_volume = 0;
int16 volume = 1;

namespace {
// This is the only stub that does anything: it starts the frame timer. Because initsound calls
// setupsound, the game still gets its ticks with no sound.
void s0setupsound()
{
    inittimer();
}
void s0killsound() {}
void s0soundoff() {}
void s0setspkrt2() {}
void s0timer0(uint16) {}
void s0timer2(uint16, bool) {}
void s0soundkillglob() {}
} // namespace

// The hooks start at the do-nothing versions, so a call through any of them is valid without a
// device.
void (*setupsound)() = s0setupsound;
void (*killsound)() = s0killsound;
void (*soundoff)() = s0soundoff;
void (*setspkrt2)() = s0setspkrt2;
void (*timer0)(uint16) = s0timer0;
void (*timer2)(uint16, bool) = s0timer2;
void (*soundkillglob)() = s0soundkillglob;

void soundstop() {}
void soundwakeup() {}
void soundlevdone() {}
void soundfall() {}
void soundfalloff() {}
void soundbreak() {}
void soundwobble() {}
void soundwobbleoff() {}
void soundfire(int) {}
void soundfireoff(int) {}
void soundexplode(int) {}
void soundbonus() {}
void soundbonusoff() {}
void soundem() {}
void soundemerald(int) {}
void soundgold() {}
void soundeatm() {}
void soundddie() {}
void sound1up() {}
void music(int16, double) {}
// Returns 0, the id the queue header reserves for "nobody waits".
uint16 musicwithack(int16, double)
{
    return 0;
}
void musicrefresh() {}
void musicoff() {}
void togglesound() {}
void togglemusic() {}
void soundpause() {}
void soundpauseoff() {}
// Every id reads as already acknowledged, so a caller waiting on one returns at once.
bool soundackready(uint16)
{
    return true;
}
void soundackcancel(uint16) {}
void soundpreinit() {}
void initsound()
{
    setupsound();
}
void sound_use_generator() {}
// False: no sound was set up.
bool soundinitglob(int, int)
{
    return false;
}
