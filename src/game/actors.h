// The actors and drawing modules as the game loop sees them: the playfield, sprites, text,
// the sapper, monsters, bags, fire and scores.
#pragma once

#include "game/bullet_obj.h"
#include "game/drawing.h"
#include "game/fire.h"
#include "game/monster.h"
#include "game/sprite.h"
#include "platform/draw_api.h"
#include "platform/sapper_types.h"

// The sapper's object: position, facing and fire readiness with its operations.
struct sapper_obj {
    uint16 d_id; // slot - curplayer; the sprite is 16 + d_id
    bool alive;
    bool zombie;
    bool can_fire;
    int16 dir;
    int16 x, y;
    void (*put)(sapper_obj* d);
    void (*animate)(sapper_obj* d);
    void (*discharge)(sapper_obj* d);
    void (*recharge)(sapper_obj* d);
    void (*damage)(sapper_obj* d);
    void (*kill)(sapper_obj* d);
};
void sapper_obj_init(sapper_obj* d, uint16 id, int16 dir, int16 x, int16 y);

// The sapper (per slot).
struct sapper {
    int16 h, v, rx, ry, mdir, bagtime, rechargetime, deathstage, deathbag, deathani, deathtime, emocttime, emn,
        msc, lives, ivt;
    bool notfiring, firepressed, dead, levdone, invin;
    uint16 deathmusicdone;
    int16 dirgetime;
    sapper_obj dob;
    bullet_obj bob;
};
extern sapper digdat[2];
extern bool bonusvisible;
extern bool bonusmode;
void killsapper(int n, int stage, int bag);
void sceatm(sapper_draw_api* dd, int n);
void createbonus();
int16 reversedir(int16 dir);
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

// Monsters: game/monster.h. Fire: game/fire.h.

// Bags.
void initbags();
void drawbags();
void dobags(sapper_draw_api* dd);
int16 getnmovingbags();
void cleanupbags();
bool bagexist(int16 bag);
int16 bagy(int16 bag);
int16 getbagdir(int16 bag);
// Touch lists: first[5] and coll[18] as the sprite table leaves them (game/sprite.h).
bool pushbags(sapper_draw_api* dd, int16 dir, const int* f, const int* c);
bool pushudbags(sapper_draw_api* dd, const int* f, const int* c);
void removebags(const int* f, const int* c);

// The playfield, sprites and text: game/drawing.h, game/sprite.h.

// Scores.
void zeroscores();
void initscores(sapper_draw_api* dd);
void drawscores(sapper_draw_api* dd);
void writecurscore(sapper_draw_api* dd, int16 c);
void addscore(sapper_draw_api* dd, int n, int16 score);
void endofgame(sapper_draw_api* dd);
int32 gettscore(int n);
void scorekill(sapper_draw_api* dd, int n);
void scorekill2(sapper_draw_api* dd);
