// The millisecond clock and sleep of the frame pacing.
#pragma once

#include "platform/sapper_types.h"

uint32 sdl_timer_ticks_ms(); // monotonic milliseconds (SDL_GetTicks)
// Sleeps ms milliseconds, to the deadline: the sleep ends a millisecond early and the rest is
// spun when the thread has the processor by then (if it comes back late, nothing is spun).
void sdl_timer_delay(uint32 ms);
// Makes the calling thread (the game thread) keep its frames on a busy machine: with realtime
// (paced frames) the lowest real-time priority where the process may give it to itself, else
// a raised priority and a short time slice (the thread is let run as soon as its wait ends);
// and timers that fire when due, not up to the default slack later. The display thread raises
// its own priority. Where none of it is allowed nothing changes.
void sdl_timer_pace_thread(bool realtime);
