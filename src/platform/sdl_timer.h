// The millisecond clock and sleep of the frame pacing.
#pragma once

#include "platform/sapper_types.h"

uint32 sdl_timer_ticks_ms(); // monotonic milliseconds (SDL_GetTicks)
// Sleeps ms milliseconds, to the deadline: a sleep that comes back before it (a signal, a
// coarse timer) is finished with a short spin rather than another sleep of its own length.
void sdl_timer_delay(uint32 ms);
// Makes the calling thread (the game thread) keep its frames on a busy machine: a higher
// scheduling priority (through the desktop's real-time service where the user may not raise
// it), and timers that fire when they are due, not up to the default slack later. Threads it
// starts afterwards (the display thread) inherit both. Where neither is allowed nothing changes.
void sdl_timer_pace_thread();
