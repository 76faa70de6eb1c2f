// A sapper's shot as an object: its position, flight direction and explosion stage, with the
// operations that draw and remove it. The game keeps one in each sapper record; the title
// animation holds its own.
#pragma once

#include "platform/sapper_types.h"

// Explosion stages: 0 while flying, 1..3 the pictures still to show, 4 once all are shown.
inline constexpr int16 BULLET_EXPLOSION_DONE = 4;

struct bullet_obj {
    uint16 f_id; // the owner's slot - curplayer; the sprite is 14 + f_id
    int16 expsn;
    int16 dir;
    int16 x, y;
    void (*put)(bullet_obj* b);     // puts the sprite up and starts the firing sound
    void (*animate)(bullet_obj* b); // draws the flying or exploding picture
    void (*remove)(bullet_obj* b);  // takes the sprite off
    void (*explode)(bullet_obj* b); // starts the explosion
};

void bullet_obj_init(bullet_obj* b, uint16 id, int16 dir, int16 x, int16 y);
