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
extern bool firepactive, fire2pactive; // fire of slots 0 and 1 as the game logic sees it

void initkeyb();
void restorekeyb();
void detectjoy();
void checkkeyb();
int16 getkey(bool scancode);
void flushkeybuf();
void redefkeyb(sapper_draw_api* dd, bool all);
void input_reset_directions();
void input_advance_fire_state();
bool input_get_fire_active(int n);
bool input_consume_anykey();
