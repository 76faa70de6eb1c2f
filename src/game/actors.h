// The actors and drawing modules as the game loop sees them: the playfield, sprites, text,
// the sapper, monsters, bags, fire and scores.
#pragma once

#include "game/drawing.h"
#include "game/sprite.h"
#include "game/scores.h"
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
void addlife(int n);
void initsapper();
void dosapper(sapper_draw_api* dd);
bool isalive();
bool digalive(int n);
void erasesappers();
void erasebonus(sapper_draw_api* dd);

// Monsters.
void initmonsters();
void domonsters(sapper_draw_api* dd);
void incmont(int16 n);
int16 monleft();
void erasemonsters();

// Bags.
void initbags();
void drawbags();
void dobags(sapper_draw_api* dd);
int16 getnmovingbags();
void cleanupbags();

// Fire.
void killfire(int n);

// The playfield, sprites and text: game/drawing.h, game/sprite.h; scores: game/scores.h.
