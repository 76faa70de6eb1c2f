// Stand-ins for the actors not built yet: no bag exists, the sapper stands at its start and
// eats nothing, scores are plain sums, and every sapper keeps its three lives unless something
// kills it. The game loop runs over them unchanged.
#include "game/actors.h"

#include "game/game.h"
#include "game/state_hash.h"

sapper digdat[2] = {};
bool bonusvisible = false;
bool bonusmode = false;
bool flashplayer = false;

namespace {

void stub_obj_put(sapper_obj*) {}
void stub_obj_animate(sapper_obj*) {}
void stub_obj_discharge(sapper_obj* d)
{
    d->can_fire = false;
}
void stub_obj_recharge(sapper_obj* d)
{
    d->can_fire = true;
}

int32 stub_scores[2] = {};

} // namespace

void sapper_obj_init(sapper_obj* d, uint16 id, int16 dir, int16 x, int16 y)
{
    *d = sapper_obj{};
    d->dir = dir;
    d->x = x;
    d->y = y;
    d->put = stub_obj_put;
    d->animate = stub_obj_animate;
    d->discharge = stub_obj_discharge;
    d->recharge = stub_obj_recharge;
    d->d_id = id;
    d->alive = true;
    d->can_fire = true;
}

void initlives()
{
    for (auto& d : digdat) {
        d = sapper{};
        d.lives = 3;
    }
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
        const int16 h = dgstate.sappers == 2 ? static_cast<int16>((4 - n) * 2) : 7;
        sapper_obj_init(&digdat[n].dob, static_cast<uint16>(n - dgstate.curplayer),
                        n == 0 ? DIR_RIGHT : DIR_LEFT, static_cast<int16>(20 * h + 12), 180);
        digdat[n].dead = false;
        digdat[n].invin = false;
        digdat[n].deathstage = 1;
        digdat[n].msc = 1;
        digdat[n].notfiring = true;
        digdat[n].rechargetime = 0;
        digdat[n].bob = bullet_obj{};
    }
    bonusmode = false;
    bonusvisible = false;
}
void dosapper(sapper_draw_api*) {}
bool isalive()
{
    for (int n = dgstate.curplayer; n < dgstate.curplayer + dgstate.sappers; ++n)
        if (digdat[n].dob.alive)
            return true;
    return false;
}
bool digalive(int n)
{
    return digdat[n].dob.alive;
}
void erasesappers() {}
void erasebonus(sapper_draw_api*) {}
void killsapper(int n, int stage, int bag)
{
    sapper& d = digdat[n];
    if (d.invin || (d.deathstage >= 2 && d.deathstage <= 4))
        return;
    d.dob.alive = false;
    d.deathstage = static_cast<int16>(stage);
    d.deathbag = static_cast<int16>(bag);
}
void sceatm(sapper_draw_api* dd, int n)
{
    addscore(dd, n, static_cast<int16>(200 * digdat[n].msc));
    digdat[n].msc = static_cast<int16>(digdat[n].msc * 2);
}
void createbonus()
{
    bonusvisible = true;
}
int16 reversedir(int16 dir)
{
    switch (dir) {
    case DIR_RIGHT:
        return DIR_LEFT;
    case DIR_LEFT:
        return DIR_RIGHT;
    case DIR_UP:
        return DIR_DOWN;
    case DIR_DOWN:
        return DIR_UP;
    default:
        return dir;
    }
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
void removebags(const int*, const int*) {}

void zeroscores()
{
    stub_scores[0] = stub_scores[1] = 0;
}
void initscores(sapper_draw_api*) {}
void drawscores(sapper_draw_api*) {}
void writecurscore(sapper_draw_api*, int16) {}
void addscore(sapper_draw_api*, int n, int16 score)
{
    stub_scores[n] += score;
}
void endofgame(sapper_draw_api*) {}
int32 gettscore(int n)
{
    return stub_scores[n];
}
void scorekill(sapper_draw_api* dd, int n)
{
    addscore(dd, n, 250);
}
void scorekill2(sapper_draw_api* dd)
{
    addscore(dd, 0, 125);
    addscore(dd, 1, 125);
}

// The state hash's share of the stand-ins: no actor state yet.
void sapper_debug_hash_append(state_hash_ctx*) {}
void bags_debug_hash_append(state_hash_ctx*) {}
