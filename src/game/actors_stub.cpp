// Stand-ins for the actors and their drawing: a level has no emeralds, no monsters and no
// bags, and every sapper keeps its three lives. The game loop runs over them unchanged.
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

void makefield() {}
void makeemfield() {}
void drawstatics(sapper_draw_api*) {}
void drawemeralds(sapper_draw_api*) {}
int16 countem()
{
    return 1;
}
void savefield() {}

void creatembspr() {}
void initmbspr() {}
// Text goes out character by character on a 12-pixel pitch, as the real text drawing does.
void outtext(sapper_draw_api* dd, const char* p, int16 x, int16 y, int16 c)
{
    for (; *p != '\0'; ++p, x = static_cast<int16>(x + 12))
        dd->gwrite(x, y, static_cast<unsigned char>(*p), c);
}
void erasetext(sapper_draw_api* dd, int16 n, int16 x, int16 y, int16 c)
{
    for (int16 i = 0; i < n; ++i, x = static_cast<int16>(x + 12))
        dd->gwrite(x, y, ' ', c);
}
void drawlives(sapper_draw_api*) {}

// The state hash's share of the stand-ins: an untouched dig state, and no actor state.
void field_debug_hash_append(state_hash_ctx* h)
{
    static const int16 field[MWIDTH * MHEIGHT] = {};
    state_hash_i16_array(h, field, MWIDTH * MHEIGHT);
}
void sapper_debug_hash_append(state_hash_ctx*) {}
void monster_debug_hash_append(state_hash_ctx*) {}
void bags_debug_hash_append(state_hash_ctx*) {}
