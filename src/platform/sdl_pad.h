// Gamepads through SDL's game controller interface, free of SDL types so the game can use it.
// The first pad plugged in stands beside key set 1 (the first sapper), the second beside key
// set 2: the D-pad and the left stick (past a dead zone) give directions, the south button
// fires, Start pauses and Back leaves the game. A pad keeps its place until it is unplugged;
// a pad plugged in takes the first free place. What a pad holds enters the same control bits
// the keys make (CTRL_UP ... CTRL_FIRE of platform/controls.h).
#pragma once

#include "platform/sapper_types.h"

inline constexpr int PAD_SLOTS = 2;
// How far the left stick must lean (of 32767) before it counts as a direction.
inline constexpr int PAD_DEAD_ZONE = 12000;

// A button press between two polls, for the buttons that act once per press.
enum class pad_button { start_button, back_button, other_button };
struct pad_press {
    int pad;
    pad_button button;
};

// Starts the game controller subsystem (once) and takes the pads already plugged in; without
// it the game runs on the keyboard alone. pad_quit releases everything.
void pad_init();
void pad_quit();
// Takes pads plugged in and lets go of pads pulled out since the last call; called by the
// keyboard's event pump.
void pad_poll();
// Whether a pad is in place n.
bool pad_connected(int n);
// The control bits pad n holds now (0 with no pad there).
uint8 pad_controls(int n);
// The control bits pressed on pad n since the last call (a press and release between two
// polls still counts once), cleared by the call.
uint8 pad_take_latched(int n);
// The oldest press of Start, Back or another button since the last poll; false when none.
bool pad_pop_press(pad_press* p);
