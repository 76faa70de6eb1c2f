// What NetSim may see of the game: the view the game gives it once (netsim_set_game_view in
// netsim.h). NetSim reads no game state but through it.
#pragma once

#include "netsim/netsim_offer.h"
#include "platform/sapper_types.h"

struct netsim_game_clock {
    bool running; // frames are running: a game is on
    uint32 frame; // the frame counter
    uint32 tick;  // the game's tick counter
};
struct netsim_trace_values {
    uint32 frame;
    int32 randv;
    uint32 field, dig, mon, bag; // the per-module state hashes
    bool timeout;
    int cur; // the current player
};
// Given once by the game; every member may be null (NetSim then does without it). All are
// called on the game's main thread.
struct netsim_game_view {
    // The game's clock, for NetSim's log lines (asked at every trace point).
    void (*clock)(netsim_game_clock* c);
    // The per-phase trace values; false outside the NetSim game mode.
    bool (*trace_values)(netsim_trace_values* v);
    // The settings the next game would be played with (what a call offers or an offer must fit).
    void (*settings)(netsim_game_settings* s);
    // The answerer plays with what the caller's offer carried.
    void (*adopt_settings)(const netsim_offered_settings& s);
    // Whether the program is to end (the window closed, a stop signal): every wait for the peer
    // asks it between its slices.
    bool (*quit_requested)();
    // The peer's frame is late: waited_ms so far, of grace_ms before the game ends (called
    // between slices while it lasts; 0, 0 when the frame came after all).
    void (*link_waiting)(uint32 waited_ms, uint32 grace_ms);
};
