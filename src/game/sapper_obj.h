// The sapper as an object: its id, life, facing and position, with the operation table that
// the game and the title animation both drive. The sprite of object d_id is slot 16 + d_id.
#pragma once

#include "platform/sapper_types.h"

struct sapper_obj;
using sapper_obj_op = void (*)(sapper_obj* obj);

struct sapper_obj {
    uint16 d_id; // slot - curplayer: the playing sapper of the alternating mode is 0
    bool alive;
    bool zombie;
    bool can_fire; // the picture shows the sapper ready to fire
    int16 dir;     // facing
    int16 x, y;
    sapper_obj_op put;       // puts the sprite up (it must be off the screen)
    sapper_obj_op animate;   // draws the next animation frame at the position
    sapper_obj_op discharge; // a shot leaves: the picture shows the sapper not ready
    sapper_obj_op recharge;  // recharged: the picture shows it ready again
    sapper_obj_op damage;    // not used by the sapper
    sapper_obj_op kill;      // not used by the sapper
};

// Clears the object, then sets its id, facing, position and the four operations it uses;
// alive, not a zombie, ready to fire.
void sapper_obj_init(sapper_obj* obj, uint16 id, int16 dir, int16 x, int16 y);
