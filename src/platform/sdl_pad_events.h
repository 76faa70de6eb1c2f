// The event filter's side of the pads (sdl_pad): platform-internal, with SDL types.
#pragma once

#include <SDL.h>

// Notes a controller event (device added or removed, button press, stick movement).
void pad_event(const SDL_Event& e);
