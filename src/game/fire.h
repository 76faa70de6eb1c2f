// The sappers' fire: recharge, firing, the flight of the shot with its look-ahead through the
// frame, what it hits, and its explosion.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

// One tick of sapper n's fire: the recharge countdown, a new shot, or the flight.
void updatefire(sapper_draw_api* dd, int n);
// One tick of sapper n's explosion; the fourth removes the shot.
void drawexplosion(int n);
// Removes sapper n's shot at once.
void killfire(int n);
// The fire control of a player (slot - curplayer) as the game sees it this tick.
bool getfirepflag(int player);

// Ticks from the removal of a shot until the next may be fired: 60 + 3 per level up to 10.
int16 fire_rechargetime(int16 levof10);
