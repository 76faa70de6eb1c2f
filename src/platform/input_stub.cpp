// Stand-in for the keyboard: the window's close button and the Escape key end the game.
#include "platform/input.h"

#include <SDL.h>

bool escape = false;
bool pausef = false;
int keycodes[NKEYS][NKEYCODES] = {};
bool krdf[NKEYS] = {};
bool firepactive = false;
bool fire2pactive = false;

void initkeyb() {}
void restorekeyb() {}
void detectjoy() {}

// Does nothing until SDL video is initialised; otherwise it drains every pending event, and a quit
// or an Escape press sets escape, which nothing here clears.
void checkkeyb()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE))
            escape = true;
    }
}

// Always reports no key.
int16 getkey(bool)
{
    return 0;
}
void flushkeybuf() {}
void redefkeyb(sapper_draw_api*, bool) {}
void input_reset_directions() {}
void input_advance_fire_state() {}
// Slots 0 and 1 read their flags; any other slot never fires.
bool input_get_fire_active(int n)
{
    return n == 0 ? firepactive : n == 1 ? fire2pactive : false;
}
bool input_consume_anykey()
{
    return false;
}
