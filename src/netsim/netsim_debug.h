// The three NetSim log channels, and the frame number their lines carry.
#pragma once

#include "netsim/netsim_view.h"
#include "platform/sapper_types.h"

#include <atomic>

// The frame of the latest local transmission, 0 between sessions (written by the protocol thread).
extern std::atomic<uint32> g_net_frame;

// With SAPPER_NETSIM_DEBUG: time-stamped, with the net frame and, in a game, the game's frame.
void netsim_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// With SAPPER_NETSIM_PROTO_DEBUG: protocol detail, no time stamp.
void netsim_proto_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Always written.
void netsim_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

bool netsim_debug_enabled();
// Tests: the debug channel on (1) or off (0) whatever the environment says; -1 as it says.
void netsim_debug_set(int on);

// The game's clock as the game last told NetSim (published on the main thread at every trace
// point, read by the log lines of any thread).
void netsim_game_clock_publish(const netsim_game_clock& c);
bool netsim_game_clock_get(netsim_game_clock* c);
bool netsim_proto_debug_enabled();
