// The monsters: the table of six, the release schedule of a level, the per-tick decisions and
// moves of Lurkers and Gnawers, their deaths by bag, fire and bonus eating, and their share of
// the state hash. The decisions and their random draws follow a fixed order: recordings and
// NetSim rely on it.
#pragma once

#include "game/monster_obj.h"
#include "platform/draw_api.h"
#include "platform/sapper_types.h"

struct state_hash_ctx;

inline constexpr int MONSTERS = 6;

struct monster {
    int16 h, v;   // cell
    int16 xr, yr; // offsets inside the cell
    int16 dir;    // 0, 2, 4, 6; -1 when stopped at an edge
    int16 t;      // ticks to skip before the next move
    int16 hnt;    // Lurker: times blocked; Gnawer: moves made as a Gnawer (at most 100)
    int16 death;  // 0 none, 1 carried by a falling bag, 4 waiting to vanish
    int16 bag;    // the bag carrying it
    int16 dtime;  // ticks before a squashed monster vanishes
    int16 stime;  // moves to wait after appearing
    int16 chase;  // slot of the sapper it chases
    bool flag;    // the slot is in use
    monster_obj* mop; // the slot's object; none until the slot's first release in a round
};

extern monster mondat[MONSTERS];

// Release state.
extern int16 nextmonster;   // released so far this round
extern int16 totalmonsters; // to release this round
extern int16 maxmononscr;   // most on the field at once
extern int16 nextmontime;   // ticks until the next release
extern int16 mongaptime;    // ticks between releases
extern int16 chase;         // target offset of the next release
extern bool unbonusflag;    // the bonus has not been shown yet this round
extern bool mongotgold;     // a monster took gold during its push

void initmonsters();
void domonsters(sapper_draw_api* dd);
void createmonster();
void monai(sapper_draw_api* dd, int16 mon);
void mondie(sapper_draw_api* dd, int16 mon);
bool fieldclear(int16 dir, int16 h, int16 v);
void killmon(int16 mon);
// Kills every monster in class 2 of the touch lists; returns how many.
int killmonsters(const int* f, const int* c);
void squashmonsters(int16 bag, const int* f, const int* c);
void squashmonster(int16 mon, int16 death, int16 bag);
void checkmonscared(int16 h);
void mongold();
int16 nmononscr();
int16 monleft();
void incmont(int16 n);
void erasemonsters();
void monster_debug_hash_append(state_hash_ctx* h);

// Difficulty of a level, by levof10().
int16 mon_totalmonsters(int16 l);
int16 mon_maxmononscr(int16 l);
int16 mon_gaptime(int16 l);
