// The shot's operations over the sprite table and the fire sounds.
#include "game/bullet_obj.h"

#include "game/drawing.h"
#include "game/sprite.h"
#include "sound/sound_int.h"

namespace {

int16 spriteof(const bullet_obj* b)
{
    // Shots use sprite slots 14 and 15, the slots drawfire draws into, so f_id must be 0 or 1.
    return static_cast<int16>(14 + b->f_id);
}

void bullet_put(bullet_obj* b)
{
    movedrawspr(spriteof(b), b->x, b->y);
    soundfire(b->f_id);
}

void bullet_animate(bullet_obj* b)
{
    SAPPER_ASSERT(b->expsn < BULLET_EXPLOSION_DONE, "bullet_obj");
    drawfire(b->f_id, b->x, b->y, b->expsn);
    // At stage 0 the shot is only drawn; once explode sets stage 1, each call draws one explosion
    // picture and steps on, with the explosion sound at stage 1 only.
    if (b->expsn > 0) {
        if (b->expsn == 1)
            soundexplode(b->f_id);
        ++b->expsn;
    }
}

void bullet_remove(bullet_obj* b)
{
    erasespr(spriteof(b));
    // The firing sound is stopped only once an explosion picture has been stepped past.
    if (b->expsn > 1)
        soundfireoff(b->f_id);
    b->expsn = 0;
}

void bullet_explode(bullet_obj* b)
{
    b->expsn = 1;
}

} // namespace

void bullet_obj_init(bullet_obj* b, uint16 id, int16 dir, int16 x, int16 y)
{
    *b = bullet_obj{};
    b->f_id = id;
    b->expsn = 0;
    b->dir = dir;
    b->x = x;
    b->y = y;
    b->put = bullet_put;
    b->animate = bullet_animate;
    b->remove = bullet_remove;
    b->explode = bullet_explode;
}
