#include "platform/sdl_timer.h"

#include <SDL.h>

uint32 sdl_timer_ticks_ms()
{
    return SDL_GetTicks();
}

void sdl_timer_delay(uint32 ms)
{
    SDL_Delay(ms);
}
