// Keyboard state the game reads: the flags set by the key handler, the key bindings and the
// per-tick controls.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

inline constexpr int NKEYS = 20; // control functions
inline constexpr int NKEYCODES = 5; // key codes per function

extern bool escape; // the exit key, or a quit from elsewhere
extern bool pausef; // the pause key
extern int keycodes[NKEYS][NKEYCODES];
extern bool krdf[NKEYS];

void initkeyb();
void restorekeyb();
void detectjoy();
void checkkeyb();
int16 getkey(bool scancode);
void flushkeybuf();
void redefkeyb(sapper_draw_api* dd, bool all);
void input_reset_directions();
void input_advance_fire_state();
bool input_consume_anykey();

// The control byte: one player's controls in one frame.
inline constexpr uint8 CTRL_UP = 0x01;
inline constexpr uint8 CTRL_DOWN = 0x02;
inline constexpr uint8 CTRL_RIGHT = 0x04;
inline constexpr uint8 CTRL_LEFT = 0x08;
inline constexpr uint8 CTRL_FIRE = 0x10;
inline constexpr uint8 CTRL_QUIT = 0x40; // NetSim link only (and the test feed)
inline constexpr uint8 CTRL_GAME_MASK = 0x1F;

// Per-slot controls, read by the sapper once per tick.
void readdirect(int n);
int16 getdirect(int n);
bool input_get_fire_active(int n);
void clearfire(int n);

// Drives the two local key sets from a program instead of the keyboard (tests, recording
// generators). At every poll the feed is asked for the control byte of key set 0 (slot 0) and
// key set 1 (slot 1) for the game tick about to be played (dgstate.ticks); bits 0-4 stand for
// the movement and fire keys held, CTRL_QUIT acts as the exit key. nullptr removes the feed.
using input_feed_fn = uint8 (*)(void* ctx, int keyset, uint32 tick);
void input_set_test_feed(input_feed_fn fn, void* ctx);
// Called by the poll: asks the feed for this tick; true when it asks to quit.
bool input_feed_poll();
