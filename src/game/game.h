// One game as rounds of ticks: the game state record, level numbers, random numbers and seeds.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

inline constexpr int LEVFNAME_LEN = 132; // including the terminating zero

struct gamestate {
    int16 nplayers;  // players taking turns: 1, or 2 in the alternating mode
    int16 sappers;   // sappers on the field at once
    int16 curplayer; // player whose turn it is
    int16 startlev;
    bool levfflag;
    char levfname[LEVFNAME_LEN];
    char pldispbuf[14];
    int32 randv;
    int32 netsim_remote_lead_ms;
    int8 leveldat[MAX_LEVELS][MHEIGHT][MWIDTH + 1];
    int32 gtime;
    bool gauntlet;
    bool netsim;
    bool timeout;
    bool unlimlives;
    uint32 ftime;
    uint32 cgtime;
    uint32 ticks;
};

// Per-player record (the function game() plays a whole game, hence the type's name).
struct gamedata {
    int16 level;
    bool levdone;
};

extern gamestate dgstate;
extern gamedata gamedat[2];
extern bool levnotdrawn;
extern bool alldead;
extern int16 penalty;
extern bool twoplayers;
// The score step between extra lives: from the levels file, or from a recording being played.
extern uint16 bonusscore;

// The built-in level maps, made from the map sources at build time.
extern const char builtin_levels[MAX_LEVELS][MHEIGHT][MWIDTH + 1];
void load_builtin_levels();

void game();
int16 randno(int16 n);
uint64 seedbase();
int32 roundseed(uint64 base, uint32 round);
uint64 splitmix64(uint64 base, uint32 n);
int16 getlevch(int16 x, int16 y, int16 l);
int16 levno();
int16 levplan();
int16 levof10();
void initlevel();
void drawscreen(sapper_draw_api* dd);
void initchars();
void checklevdone();
void incpenalty();
void setdead(bool df);
int getalllives();
void testpause();
void run_pause(bool allow_local_pause, int remote_player);
void game_tick();
void game_dbg_info_emit();
void cleartopline();

// The seed base of the game being played (the rounds' seeds are roundseed(base, round)).
uint64 game_seedbase_current();
// When not 0, the seed base of every game instead of one from the clock, so that a live game
// driven by known controls is the same game every time (tests).
extern uint64 game_seedbase_fixed;

// Observer of the trace points of a tick ("pre", "post_sapper", ...). It replaces nothing:
// the NetSim trace still runs. Tests use it to see the phase order.
extern void (*game_trace_observer)(const char* phase);
