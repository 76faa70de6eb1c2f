// Stand-in for the keyboard: the window's close button and the Escape key end the game, and a
// test feed can hold the movement and fire keys of both key sets.
#include "platform/input.h"

#include <SDL.h>

bool escape = false;
bool pausef = false;
int keycodes[NKEYS][NKEYCODES] = {};
bool krdf[NKEYS] = {};

namespace {

input_feed_fn feed = nullptr;
void* feed_ctx = nullptr;
uint8 feed_bits[2] = {0, 0};
uint32 feed_polls = 0; // stands in for the game's tick count, which this layer cannot see

int16 keydirs[2] = {DIR_NONE, DIR_NONE};
bool firepflags[2] = {false, false};
bool fireactive[2] = {false, false};

} // namespace

void initkeyb() {}
void restorekeyb() {}
void detectjoy() {}

void checkkeyb()
{
    if (input_feed_poll())
        escape = true;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE))
            escape = true;
    }
}

int16 getkey(bool)
{
    return 0;
}
void flushkeybuf() {}
void redefkeyb(sapper_draw_api*, bool) {}

void input_reset_directions()
{
    for (int n = 0; n < 2; ++n) {
        keydirs[n] = DIR_NONE;
        firepflags[n] = false;
        fireactive[n] = false;
    }
}

void input_advance_fire_state()
{
    fireactive[0] = firepflags[0];
    fireactive[1] = firepflags[1];
}

bool input_consume_anykey()
{
    return false;
}

// Keys pressed together: right wins over left over down over up.
void readdirect(int n)
{
    if (n < 0 || n > 1)
        return;
    const uint8 b = feed_bits[n];
    int16 dir = DIR_NONE;
    if ((b & CTRL_UP) != 0)
        dir = DIR_UP;
    if ((b & CTRL_DOWN) != 0)
        dir = DIR_DOWN;
    if ((b & CTRL_LEFT) != 0)
        dir = DIR_LEFT;
    if ((b & CTRL_RIGHT) != 0)
        dir = DIR_RIGHT;
    keydirs[n] = dir;
    firepflags[n] = (b & CTRL_FIRE) != 0;
}

int16 getdirect(int n)
{
    return n == 0 || n == 1 ? keydirs[n] : DIR_NONE;
}

bool input_get_fire_active(int n)
{
    return n == 0 || n == 1 ? fireactive[n] : false;
}

void clearfire(int) {}

void input_set_test_feed(input_feed_fn fn, void* ctx)
{
    feed = fn;
    feed_ctx = ctx;
    feed_bits[0] = feed_bits[1] = 0;
    feed_polls = 0;
}

bool input_feed_poll()
{
    if (feed == nullptr)
        return false;
    bool quit = false;
    for (int set = 0; set < 2; ++set) {
        const uint8 b = feed(feed_ctx, set, feed_polls);
        quit = quit || (b & CTRL_QUIT) != 0;
        feed_bits[set] = static_cast<uint8>(b & CTRL_GAME_MASK);
    }
    ++feed_polls;
    return quit;
}
