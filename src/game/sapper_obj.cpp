#include "game/sapper_obj.h"

#include "game/drawing.h"
#include "game/sprite.h"

namespace {

void sapper_obj_put(sapper_obj* obj)
{
    movedrawspr(static_cast<int16>(16 + obj->d_id), obj->x, obj->y);
}

void sapper_obj_animate(sapper_obj* obj)
{
    drawsapper(obj->d_id, obj->dir, obj->x, obj->y, obj->can_fire);
}

// A respawned sapper keeps the picture state it died with while its recharge countdown starts
// from zero, so a shot may leave while the picture already shows it not ready (and the other
// way round). Neither is an error: the operations only set the picture state.
void sapper_obj_discharge(sapper_obj* obj)
{
    obj->can_fire = false;
}

void sapper_obj_recharge(sapper_obj* obj)
{
    obj->can_fire = true;
}

} // namespace

void sapper_obj_init(sapper_obj* obj, uint16 id, int16 dir, int16 x, int16 y)
{
    *obj = sapper_obj{};
    obj->dir = dir;
    obj->x = x;
    obj->y = y;
    obj->put = sapper_obj_put;
    obj->animate = sapper_obj_animate;
    obj->discharge = sapper_obj_discharge;
    obj->recharge = sapper_obj_recharge;
    obj->d_id = id;
    obj->alive = true;
    obj->zombie = false;
    obj->can_fire = true;
}
