// The gold bags: up to seven per level, each at rest, wobbling, falling, sliding sideways or
// broken into gold. Bags keep per-player copies between rounds. Their order of updates, their
// penalty counts and their touch-list reactions are part of the deterministic game.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

struct state_hash_ctx;

inline constexpr int BAGS = 7;
inline constexpr int FIRSTBAG = 1; // sprite slot of bag 0

struct bag {
    int16 x, y;   // pixel position
    int16 h, v;   // cell
    int16 xr, yr; // offsets inside the cell
    int16 dir;    // -1 at rest, 0 or 4 sliding, 6 falling
    int16 wt;     // wobble countdown, 15 when reset
    int16 gt;     // 0 while a bag; from 1 on, ticks since it broke into gold
    int16 fallh;  // row lines passed in the current fall
    bool wobbling; // stays set through the fall that follows the wobble
    bool unfallen; // has not fallen since the level began
    bool exist;    // the bag, or its gold, is on the field
};

extern bag bagdat[BAGS];  // the live bags of the current player
extern bag bagdat1[BAGS]; // player 0's bags between turns
extern bag bagdat2[BAGS]; // player 1's bags between turns
extern int16 pushcount;   // one-tick hold shared by every bag sliding sideways
extern int16 goldtime;    // lifetime of gold in ticks: 150 - 10 x levof10()
extern const int16 wblanim[4];

// Bag pictures for drawgold: at rest (also a wobble picture), falling, the break, the gold.
inline constexpr int16 BAGPIC_REST = 0;
inline constexpr int16 BAGPIC_FALL = 3;
inline constexpr int16 BAGPIC_BREAK1 = 4;
inline constexpr int16 BAGPIC_BREAK2 = 5;
inline constexpr int16 BAGPIC_GOLD = 6;

void initbags();
void drawbags();
void dobags(sapper_draw_api* dd);
void updatebag(sapper_draw_api* dd, int16 b);
bool pushbag(sapper_draw_api* dd, int16 b, int16 dir);
// Touch lists are those of the sprite table (first[5], coll[18]), usually the caller's copies.
bool pushbags(sapper_draw_api* dd, int16 dir, const int* clfirst, const int* clcoll);
bool pushudbags(sapper_draw_api* dd, const int* clfirst, const int* clcoll);
void baghitground(int16 b);
void getgold(sapper_draw_api* dd, int16 b);
void removebag(int16 b);
void removebags(const int* clfirst, const int* clcoll);
void cleanupbags();
bool bagexist(int16 b);
int16 bagy(int16 b);
int16 getbagdir(int16 b);
uint16 getnmovingbags();
void bags_debug_hash_append(state_hash_ctx* h);
