// Stand-ins for the bags, still to come: no bag exists and none moves. The game loop and the
// other actors run over them unchanged.
#include "game/actors.h"

#include "game/game.h"
#include "game/state_hash.h"

bool flashplayer = false;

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
void removebags(const int*, const int*) {}

void bags_debug_hash_append(state_hash_ctx*) {}
