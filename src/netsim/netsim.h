// What the game calls of NetSim: configuration, the per-frame exchange and the trace hooks.
#pragma once

#include "platform/sapper_types.h"

bool netsim_configure(const char* spec); // /N:spec; false when the spec is invalid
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
