// Stand-ins for the actors still to come: no monster and no bag moves, no shot leaves, and no
// score counts. The game loop and the sapper run over them unchanged.
#include "game/actors.h"

#include "game/game.h"
#include "game/state_hash.h"
#include "sound/sound_int.h"

bool flashplayer = false;

void initmonsters() {}
void domonsters(sapper_draw_api*) {}
void incmont(int16) {}
int16 monleft()
{
    return 1;
}
void erasemonsters() {}
int killmonsters(const int*, const int*)
{
    return 0;
}

void initbags() {}
void drawbags() {}
void dobags(sapper_draw_api*) {}
int16 getnmovingbags()
{
    return 0;
}
void cleanupbags() {}
bool bagexist(int16)
{
    return false;
}
int16 bagy(int16)
{
    return 0;
}
int16 getbagdir(int16)
{
    return DIR_NONE;
}
bool pushbags(sapper_draw_api*, int16, const int*, const int*)
{
    return true;
}
bool pushudbags(sapper_draw_api*, const int*, const int*)
{
    return true;
}

void killfire(int) {}
void updatefire(sapper_draw_api*, int) {}
void drawexplosion(int) {}
void bullet_obj_init(bullet_obj* obj, uint16 id, int16 dir, int16 x, int16 y)
{
    *obj = bullet_obj{};
    obj->f_id = id;
    obj->dir = dir;
    obj->x = x;
    obj->y = y;
}

// The state hash's share of the stand-ins: no actor state yet.
void monster_debug_hash_append(state_hash_ctx*) {}
void bags_debug_hash_append(state_hash_ctx*) {}
