// The control byte: one player's controls in one frame. Bits 0-4 are what the sapper reads and
// what recordings keep; the three high bits travel on the NetSim link only. Everyone who builds
// or reads a control byte (keys and pads, recordings, the replay feed, NetSim) names its bits
// from here.
#pragma once

#include "platform/sapper_types.h"

inline constexpr uint8 CTRL_UP = 0x01;
inline constexpr uint8 CTRL_DOWN = 0x02;
inline constexpr uint8 CTRL_RIGHT = 0x04;
inline constexpr uint8 CTRL_LEFT = 0x08;
inline constexpr uint8 CTRL_FIRE = 0x10;
inline constexpr uint8 CTRL_PAUSE = 0x20;  // NetSim link only: this side pauses
inline constexpr uint8 CTRL_QUIT = 0x40;   // NetSim link only (and the test feed): this side quits
inline constexpr uint8 CTRL_FREEZE = 0x80; // NetSim link only: the game logic stands still this frame
// The sapper's own controls: the part of the byte a recording keeps.
inline constexpr uint8 CTRL_GAME_MASK = CTRL_UP | CTRL_DOWN | CTRL_RIGHT | CTRL_LEFT | CTRL_FIRE;
