// The game's side of a NetSim game: the frame glue the frame clock calls (each frame's control
// bytes across and back before the tick may run, with pause and quit in step on both machines),
// the drain at the end of a game, who hangs up, and the view NetSim has of the game. NetSim
// itself (src/netsim) knows nothing of the game but that view.
#pragma once

#include "platform/sapper_types.h"

// One frame of the lockstep, called by the frame clock with the frame counter just advanced.
bool netsim_game_frame(uint32 frame, bool local_freeze, bool local_pause, bool use_pause_latch, bool localquit,
                       bool* remote_freeze, bool* remote_pause);
bool netsim_draining();
bool netsim_remote_pause_active();
bool netsim_quit_synced();
int netsim_quitter(); // the player who quit the game, -1 when none
void netsim_drain_frames();
// Ends the game's session (one side hangs up, the other waits for it), takes the session's marks
// off the screen and gives this machine its own settings back.
void netsim_end_game_session(bool game_over);
// A round begins: "YOU" over the local sapper and the peer's name over the other, for about two
// seconds (in the display's overlay: the game never reads them).
void netsim_round_begins();

// The peer's lead the frame clock follows: the largest of the last 8 measured (a retransmitted
// frame reads as a peer fallen behind). Frame 1 starts afresh.
int netsim_lead_filter(uint32 frame, int lead_ms);
// Of the last 100 frames, the share (percent) held up by a lost datagram: its lead fell more than
// 8 ms below the largest of the frames before it.
int netsim_late_frames_pct();

// The game's settings for a call (src/game/netsim_settings.cpp): the digest of the level data
// the next game would be played with, and the view's settings and adoption of the caller's.
struct netsim_game_settings;
struct netsim_offered_settings;
void netsim_levels_digest(uint8 (&out)[16]);
void netsim_game_settings_get(netsim_game_settings* s);
void netsim_game_settings_adopt(const netsim_offered_settings& s);
// After a game played with a caller's settings, this machine's own come back.
void netsim_game_settings_restore();
