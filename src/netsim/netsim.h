// What the game calls of NetSim: configuration, the per-frame exchange and the trace hooks.
#pragma once

#include "platform/sapper_types.h"

bool netsim_configure(const char* arg); // the /N argument; false when it is invalid
bool netsim_configured();
bool netsim_session_active();
uint64 netsim_session_nonce();
bool netsim_draining();
int netsim_local_player();
bool netsim_remote_pause_active();
int netsim_quitter(); // the player who quit the game, -1 when none
bool netsim_game_frame(uint32 frame, bool local_freeze, bool local_pause, bool use_pause_latch, bool localquit,
                       bool* remote_freeze, bool* remote_pause);
void netsim_trace_state(const char* phase, bool levdone, bool alldead, int16 penalty);

// What NetSim may see of the game. The game gives it once at start; NetSim never reads game
// state itself. Both functions are called on the game's main thread only (from the trace hook).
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
struct netsim_game_view {
    void (*clock)(netsim_game_clock* c);
    bool (*trace_values)(netsim_trace_values* v); // false outside the NetSim game mode
};
void netsim_set_game_view(const netsim_game_view* view);

// What the title screen shows of NetSim, and the session around one game.
enum netsim_title_status { NETSIM_TITLE_OFF, NETSIM_TITLE_STARTING, NETSIM_TITLE_RUNNING, NETSIM_TITLE_REGISTERED };
int netsim_title_status_get();
void netsim_sync_enabled(bool enabled);
bool netsim_pump_title_events();
void netsim_friend_move(int delta);
bool netsim_remote_start_requested();
bool netsim_start_session(bool local_start);
bool netsim_quit_synced();
bool netsim_no_ack_seen();
void netsim_friends_save();
void netsim_shutdown();
bool netsim_peer_exited();
void netsim_drain_frames();
void netsim_end_game_session(bool game_over);

// The friends list (SAPPER.FRD), shown on the title screen in NetSim mode.
int netsim_friend_count();
int netsim_friend_selected();
bool netsim_friend_get(int index, char* namebuf, int namebuf_len, unsigned* games_playedp);
