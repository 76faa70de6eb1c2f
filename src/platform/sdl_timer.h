// The millisecond clock and sleep of the frame pacing.
#pragma once

#include "platform/sapper_types.h"

uint32 sdl_timer_ticks_ms(); // monotonic milliseconds (SDL_GetTicks)
void sdl_timer_delay(uint32 ms);
