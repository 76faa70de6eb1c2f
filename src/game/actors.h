// The actors and drawing modules as the game loop sees them: the playfield, sprites, text,
// the sapper, monsters, bags, fire and scores.
#pragma once

#include "game/bags.h"
#include "game/drawing.h"
#include "game/sprite.h"
#include "platform/draw_api.h"
#include "platform/sapper_types.h"

// The sapper (per slot).
struct sapper {
    int16 h, v, rx, ry, mdir, bagtime, rechargetime, deathstage, deathbag, deathani, deathtime, emocttime, emn,
        msc, lives, ivt;
    bool notfiring, firepressed, dead, levdone, invin;
    uint16 deathmusicdone;
    int16 dirgetime;
    bool alive; // stands for dob.alive until the sapper object exists
};
extern sapper digdat[2];
extern bool bonusvisible;
extern bool flashplayer;
void initlives();
void declife(int n);
int16 getlives(int n);
void initsapper();
void dosapper(sapper_draw_api* dd);
bool isalive();
bool digalive(int n);
void erasesappers();
void erasebonus(sapper_draw_api* dd);
// What the bags need of the sapper until its module lands.
void killsapper(int n, int stage, int bag);
bool checksapperunderbag(int16 h, int16 v);
void digresettime(int n);
int16 sappery(int n);

// Monsters.
void initmonsters();
void domonsters(sapper_draw_api* dd);
void incmont(int16 n);
int16 monleft();
void erasemonsters();
// What the bags need of the monsters until their module lands: the table's fields the bags
// affect, and the calls they make.
struct monster {
    int16 h, v, xr, yr, dir, t, hnt, death, bag, dtime, stime, chase;
    bool flag;
};
extern monster mondat[6];
extern bool mongotgold;
void squashmonsters(int16 bag, const int* clfirst, const int* clcoll);
void checkmonscared(int16 h);
void mongold();

// Bags: game/bags.h.

// Fire.
void killfire(int n);

// The playfield, sprites and text: game/drawing.h, game/sprite.h.

// Scores.
void zeroscores();
void initscores(sapper_draw_api* dd);
void drawscores(sapper_draw_api* dd);
void writecurscore(sapper_draw_api* dd, int16 c);
void addscore(sapper_draw_api* dd, int n, int16 score);
void endofgame(sapper_draw_api* dd);
int32 gettscore(int n);
void scoregold(sapper_draw_api* dd, int n);
