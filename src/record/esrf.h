// The extended recording: every sapper slot's control value per tick, the round seeds, the
// level maps and state hashes every 256 ticks, at round ends and at the game end. The
// recorder writes it while the game runs; the player feeds it back and checks every hash.
#pragma once

#include "platform/sapper_types.h"

#include <cstdio>

struct safefile;

// Outcome of a playback (all cleared when one opens).
extern bool esrf_playing;   // an extended recording drives the game
extern bool esrf_feeding;   // a recording feeds a NetSim replay: inputs are checked, not supplied
extern bool esrf_failed;    // a check failed or the file is bad
extern bool esrf_stopped;   // the game ended before the recording
extern bool esrf_truncated; // the recording ended before the game
extern bool esrf_checked;   // the game end matched the recording

// Recorder.
void esrf_recreset();
// Takes over the freshly created record file (header written) and closes it at the game end:
// complete and valid it replaces the file of that name, otherwise it is removed.
void esrf_recopen(safefile* f);
void esrf_putrand(int32 seed);
void esrf_roundend();
void esrf_quit();
void esrf_gameend();
void esrf_level(int16 level, int16 plan);
// The controls of a slot for this tick, from the control reading: returns the bits the game
// must use (the recorded ones while an extended recording plays).
uint8 esrf_input(int slot, uint8 bits);
// The direction a classic playback supplied for a slot, so an extended recording gets it.
void esrf_movement(int slot, int16 dir, bool fire);
void esrf_tick();
// Pushes what was written of the recording under way to its file (its .part), for a program
// that has to end at once; the recording stays unfinished.
void esrf_flush();

// Player.
void esrf_playopen(std::FILE* fp);
int32 esrf_getrand();
bool esrf_exhausted();
bool esrf_quitting();
// True when an extended playback holds neither inputs nor a seed for another round: the
// recorded game was left between two rounds (the exit key during the level-done tune or a
// game-over message, where no frame step reads it), so the playback must end there too.
bool esrf_over_before_round();
uint8 esrf_peekinput(int slot);
void esrf_takeover();
void esrf_stopplay();

// What the recording replay feed adds (provided by the feed module).
void esrf_feed_checkinput(int slot, uint8 bits, uint8 recorded);
bool esrf_feed_quitting(int slot);
// Replaying a two-sapper recording over NetSim: open it, whether it holds another game, and
// which slot the local player takes.
bool esrf_netfeed_open(const char* path);
bool esrf_netfeed_again();
void esrf_feedslot(int slot);
