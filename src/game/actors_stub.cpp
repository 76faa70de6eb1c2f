// Stand-ins for the actors: no monster and no bag moves, the sapper eats nothing, and every
// sapper keeps its three lives. The game loop runs over them unchanged.
#include "game/actors.h"

#include "game/game.h"
#include "game/state_hash.h"
#include "sound/sound_int.h"

sapper digdat[2] = {};
bool bonusvisible = false;
bool flashplayer = false;

void initlives()
{
    for (auto& d : digdat)
        d.lives = 3;
}
void declife(int n)
{
    if (!dgstate.gauntlet && digdat[n].lives > 0)
        --digdat[n].lives;
}
int16 getlives(int n)
{
    return digdat[n].lives;
}
void addlife(int n)
{
    ++digdat[n].lives;
    sound1up();
    musicrefresh();
}
void initsapper()
{
    for (int n = dgstate.curplayer; n < dgstate.curplayer + dgstate.sappers; ++n) {
        digdat[n].alive = true;
        digdat[n].dead = false;
    }
}
void dosapper(sapper_draw_api*) {}
bool isalive()
{
    for (int n = dgstate.curplayer; n < dgstate.curplayer + dgstate.sappers; ++n)
        if (digdat[n].alive)
            return true;
    return false;
}
bool digalive(int n)
{
    return digdat[n].alive;
}
void erasesappers() {}
void erasebonus(sapper_draw_api*) {}

void initmonsters() {}
void domonsters(sapper_draw_api*) {}
void incmont(int16) {}
int16 monleft()
{
    return 1;
}
void erasemonsters() {}

void initbags() {}
void drawbags() {}
void dobags(sapper_draw_api*) {}
int16 getnmovingbags()
{
    return 0;
}
void cleanupbags() {}

void killfire(int) {}

// The state hash's share of the stand-ins: no actor state yet.
void sapper_debug_hash_append(state_hash_ctx*) {}
void monster_debug_hash_append(state_hash_ctx*) {}
void bags_debug_hash_append(state_hash_ctx*) {}
