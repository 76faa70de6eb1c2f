// The sapper: movement and digging, emeralds, pushing bags, death and respawn, lives, the
// gauntlet clock and the bonus mode with its timers and screen flashing.
#pragma once

#include "game/bullet_obj.h"
#include "game/sapper_obj.h"
#include "platform/draw_api.h"
#include "platform/sapper_types.h"

// Death stages.
inline constexpr int16 DEATH_ALIVE = 1; // alive, or carried down by a bag while dob.alive is false
inline constexpr int16 DEATH_DYING = 2;
inline constexpr int16 DEATH_CAUGHT = 3;
inline constexpr int16 DEATH_WAITING = 4;
inline constexpr int16 DEATH_BOUNCE = 5;
inline constexpr int16 DEATH_GONE = 6;

// One sapper slot. The fields from h to ivt, then the five flags, go into the state hash in
// this order.
struct sapper {
    int16 h, v;   // cell of the position
    int16 rx, ry; // offsets inside the cell
    int16 mdir;   // moved this tick, DIR_NONE when standing
    int16 bagtime; // ticks to stand after pushing a bag sideways
    int16 rechargetime;
    int16 deathstage;
    int16 deathbag; // the bag that carries the sapper down
    int16 deathani;
    int16 deathtime;
    int16 emocttime; // ticks in which another emerald continues the run
    int16 emn;       // emeralds in the current run
    int16 msc;       // multiplier of the next monster eaten in bonus mode
    int16 lives;
    int16 ivt; // invincibility ticks left
    bool notfiring, firepressed;
    bool dead;    // the death sequence has finished
    bool levdone; // never set; kept for the state hash
    bool invin;
    uint16 deathmusicdone; // acknowledgement of the death tune, 0 when none is awaited
    int16 dirgetime;       // ticks before the end of a death may wait for the death tune
    sapper_obj dob;
    bullet_obj bob;
};

extern sapper digdat[2];
extern bool bonusvisible;
extern bool bonusmode;
extern bool digvisible;
extern int16 bonustimeleft;
extern int16 startbonustimeleft;
extern const int16 deatharc[7];

void initsapper();
void dosapper(sapper_draw_api* dd);
void updatesapper(sapper_draw_api* dd, int n);
void sapperdie(sapper_draw_api* dd, int n);
void drawdig(int n);
void killsapper(int n, int16 stage, int16 bag);
bool checksapperunderbag(int16 h, int16 v);
void erasesappers();
void createbonus();
void initbonusmode(sapper_draw_api* dd);
void endbonusmode(sapper_draw_api* dd);
void erasebonus(sapper_draw_api* dd);
void sceatm(sapper_draw_api* dd, int n);
int16 reversedir(int16 dir);

void initlives();
int16 getlives(int n);
void addlife(int n);
void declife(int n);

int16 sapperx(int n);
int16 sappery(int n);
bool digalive(int n);
bool diginvincible(int n);
bool isalive();
void digresettime(int n);

struct state_hash_ctx;
void sapper_debug_hash_append(state_hash_ctx* h);
