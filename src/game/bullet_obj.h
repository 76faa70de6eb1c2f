// A sapper's shot as an object: owner, explosion stage, flight direction and position, with
// its operation table. Its sprite is slot 14 + f_id.
#pragma once

#include "platform/sapper_types.h"

struct bullet_obj;
using bullet_obj_op = void (*)(bullet_obj* obj);

struct bullet_obj {
    uint16 f_id;  // the owner's slot - curplayer
    int16 expsn;  // 0 flying, 1..3 explosion pictures, 4 finished
    int16 dir;
    int16 x, y;
    bullet_obj_op put;
    bullet_obj_op animate;
    bullet_obj_op remove;
    bullet_obj_op explode;
};

void bullet_obj_init(bullet_obj* obj, uint16 id, int16 dir, int16 x, int16 y);
