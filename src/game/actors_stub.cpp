// Stand-ins for the actors: no monster moves, the sapper eats nothing, and every sapper keeps
// its three lives. The game loop runs over them unchanged. The bags are real (game/bags.cpp);
// what they call of the sapper, the monsters and the scores is stood in for here with the
// plain effect each call has on the state the bags and their tests look at.
#include "game/actors.h"

#include "game/game.h"
#include "game/state_hash.h"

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
void initsapper()
{
    for (int n = dgstate.curplayer; n < dgstate.curplayer + dgstate.sappers; ++n) {
        digdat[n].alive = true;
        digdat[n].dead = false;
        digdat[n].deathstage = 1;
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

namespace {
// The stand-in sapper has no object; its sprite (slot 16 + n - curplayer) gives its position.
int sapperslot(int n)
{
    return 16 + n - dgstate.curplayer;
}
} // namespace

void killsapper(int n, int stage, int bag)
{
    sapper& d = digdat[n];
    if (d.invin || (d.deathstage >= 2 && d.deathstage <= 4))
        return;
    d.alive = false;
    d.deathstage = static_cast<int16>(stage);
    d.deathbag = static_cast<int16>(bag);
}
bool checksapperunderbag(int16 h, int16 v)
{
    for (int n = dgstate.curplayer; n < dgstate.curplayer + dgstate.sappers; ++n) {
        const sapper& d = digdat[n];
        int s = sapperslot(n);
        if (!d.alive || d.invin || !sprenf[s] || (d.mdir != DIR_UP && d.mdir != DIR_DOWN))
            continue;
        int sh = (sprx[s] - 12) / 20, sv = (spry[s] - 18) / 18;
        if (sh == h && (sv == v || sv == v - 1))
            return true;
    }
    return false;
}
void digresettime(int n)
{
    digdat[n].bagtime = 0;
}
int16 sappery(int n)
{
    return spry[sapperslot(n)];
}

void initmonsters() {}
void domonsters(sapper_draw_api*) {}
void incmont(int16) {}
int16 monleft()
{
    return 1;
}
void erasemonsters() {}

// The stand-in monsters are whatever stands in monster sprite slots 8..13.
monster mondat[6] = {};
bool mongotgold = false;
void squashmonsters(int16 bag, const int* clfirst, const int* clcoll)
{
    for (int i = clfirst[2]; i != -1; i = clcoll[i])
        if (spry[i] >= bagy(bag)) {
            mondat[i - 8].death = 1;
            mondat[i - 8].bag = bag;
        }
}
void checkmonscared(int16 h)
{
    for (monster& m : mondat)
        if (m.flag && m.h == h && m.dir == DIR_UP)
            m.dir = DIR_DOWN;
}
void mongold()
{
    mongotgold = true;
}

void killfire(int) {}

namespace {
int32 standin_scores[2] = {};
} // namespace
void zeroscores()
{
    standin_scores[0] = standin_scores[1] = 0;
}
void initscores(sapper_draw_api*) {}
void drawscores(sapper_draw_api*) {}
void writecurscore(sapper_draw_api*, int16) {}
void addscore(sapper_draw_api*, int n, int16 score)
{
    standin_scores[n] += score;
}
void endofgame(sapper_draw_api*) {}
int32 gettscore(int n)
{
    return standin_scores[n];
}
void scoregold(sapper_draw_api* dd, int n)
{
    addscore(dd, n, 500);
}

// The state hash's share of the stand-ins: no actor state yet.
void sapper_debug_hash_append(state_hash_ctx*) {}
void monster_debug_hash_append(state_hash_ctx*) {}
