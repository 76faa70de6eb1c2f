// The monster object's operations over the sprite table, and the move and turn trace.
#include "game/monster_obj.h"

#include "game/sprite.h"
#include "platform/sapper_log.h"

#include <cstdlib>
#include <new>

namespace {

int16 spriteof(const monster_obj* m)
{
    // Monster sprites follow sprite 8, one per id.
    return static_cast<int16>(8 + m->priv->m_id);
}

const char* dirname(int16 dir)
{
    switch (dir) {
    case DIR_RIGHT:
        return "RIGHT";
    case DIR_UP:
        return "UP";
    case DIR_LEFT:
        return "LEFT";
    case DIR_DOWN:
        return "DOWN";
    default:
        return "NONE";
    }
}

void mon_put(monster_obj* m)
{
    monster_obj_updspr(m);
    movedrawspr(spriteof(m), m->priv->pos.x, m->priv->pos.y);
}

void mon_animate(monster_obj* m)
{
    monster_obj_private* p = m->priv;
    if (p->alive) {
        // monspr walks 0, 1, 2, 1, 0: the speed flips at both ends, and the clamps keep it within
        // 0 to 2.
        p->monspr = static_cast<int16>(p->monspr + p->monspd);
        if (p->monspr == 0 || p->monspr == 2)
            p->monspd = static_cast<int16>(-p->monspd);
        if (p->monspr > 2)
            p->monspr = 2;
        if (p->monspr < 0)
            p->monspr = 0;
    } else if (!p->zombie)
        return;
    monster_obj_updspr(m);
    drawspr(spriteof(m), p->pos.x, p->pos.y);
}

void mon_mutate(monster_obj* m)
{
    // Toggles between Lurker and Gnawer and redraws the sprite with the new picture.
    m->priv->lurkf = !m->priv->lurkf;
    monster_obj_updspr(m);
    drawspr(spriteof(m), m->priv->pos.x, m->priv->pos.y);
}

void mon_damage(monster_obj* m)
{
    monster_obj_private* p = m->priv;
    SAPPER_ASSERT(p->alive || p->zombie, "monster_obj");
    // Damage keeps the sprite on screen with the zombie picture, while kill erases it.
    p->zombie = true;
    p->alive = false;
    monster_obj_updspr(m);
    drawspr(spriteof(m), p->pos.x, p->pos.y);
}

void mon_kill(monster_obj* m)
{
    monster_obj_private* p = m->priv;
    SAPPER_ASSERT(p->alive || p->zombie, "monster_obj");
    p->alive = false;
    p->zombie = false;
    erasespr(spriteof(m));
}

void mon_getpos(const monster_obj* m, obj_position* pos)
{
    *pos = m->priv->pos;
}

void mon_setpos(monster_obj* m, const obj_position* pos)
{
    monster_obj_private* p = m->priv;
    if (monster_obj_tracing()) {
        // The logged move is old minus new, so a step right by 4 prints -4,0.
        if (p->pos.x != pos->x || p->pos.y != pos->y)
            sapper_log_printf("monster(%d): moved by %d,%d\n", p->m_id, p->pos.x - pos->x, p->pos.y - pos->y);
        if (p->pos.dir != pos->dir)
            sapper_log_printf("monster(%d): changed direction from %s to %s\n", p->m_id, dirname(p->pos.dir),
                              dirname(pos->dir));
    }
    p->pos = *pos;
}

bool mon_isalive(const monster_obj* m)
{
    return m->priv->alive;
}

bool mon_islurker(const monster_obj* m)
{
    return m->priv->lurkf;
}

// One allocation holds the object and its private part.
struct monster_obj_block {
    monster_obj obj;
    monster_obj_private priv;
};

void mon_dtor_heap(monster_obj* m)
{
    // Meant only for objects from monster_obj_ctor, where obj is the first member of the block.
    delete reinterpret_cast<monster_obj_block*>(m);
}

void mon_dtor_inplace(monster_obj* m)
{
    *m->priv = monster_obj_private{};
    // Both parts are reset, but the priv link is kept so monster_obj_init can set up the same
    // storage again.
    monster_obj_private* priv = m->priv;
    *m = monster_obj{};
    m->priv = priv;
}

void setup(monster_obj* m, monster_obj_private* priv, uint16 m_id, bool lurkf, int16 dir, int16 x, int16 y)
{
    *priv = monster_obj_private{};
    priv->lurkf = lurkf;
    priv->pos = obj_position{dir, x, y};
    priv->m_id = m_id;
    priv->alive = true;
    priv->zombie = false;
    priv->monspr = 0;
    priv->monspd = 1;
    *m = monster_obj{};
    // The object is cleared before the operations are set, and dtor is left for the caller to
    // choose.
    m->put = mon_put;
    m->mutate = mon_mutate;
    m->animate = mon_animate;
    m->damage = mon_damage;
    m->kill = mon_kill;
    m->getpos = mon_getpos;
    m->setpos = mon_setpos;
    m->isalive = mon_isalive;
    m->islurker = mon_islurker;
    m->priv = priv;
}

} // namespace

bool monster_obj_tracing()
{
    // The environment variable is read once, on the first call, and the result is cached.
    static const bool on = std::getenv("SAPPER_MONSTER_DEBUG") != nullptr;
    return on;
}

void monster_obj_updspr(monster_obj* m)
{
    const monster_obj_private* p = m->priv;
    // Each picture is a base plus monspr. A zombie moving left uses height 14 instead of 15. The
    // cases that return leave the sprite unchanged.
    int16 ch, hei = 15;
    if (p->alive) {
        if (p->lurkf)
            ch = static_cast<int16>(69 + p->monspr);
        else if (p->pos.dir == DIR_RIGHT)
            ch = static_cast<int16>(73 + p->monspr);
        else if (p->pos.dir == DIR_LEFT)
            ch = static_cast<int16>(77 + p->monspr);
        else
            return; // a Gnawer going up or down keeps the picture it had
    } else if (p->zombie) {
        if (p->lurkf)
            ch = 72;
        else if (p->pos.dir == DIR_RIGHT)
            ch = 76;
        else if (p->pos.dir == DIR_LEFT) {
            ch = 80;
            hei = 14;
        } else
            return;
    } else
        return;
    initspr(spriteof(m), ch, 4, hei, 0, 0);
}

monster_obj* monster_obj_ctor(uint16 m_id, bool lurkf, int16 dir, int16 x, int16 y)
{
    // Returns null if the allocation fails. Otherwise dtor frees the whole block.
    auto* b = new (std::nothrow) monster_obj_block;
    if (b == nullptr)
        return nullptr;
    setup(&b->obj, &b->priv, m_id, lurkf, dir, x, y);
    b->obj.dtor = mon_dtor_heap;
    return &b->obj;
}

void monster_obj_init(monster_obj* m, monster_obj_private* priv, uint16 m_id, bool lurkf, int16 dir, int16 x,
                      int16 y)
{
    // For storage the caller owns: dtor resets it in place instead of freeing it.
    setup(m, priv, m_id, lurkf, dir, x, y);
    m->dtor = mon_dtor_inplace;
}
