// Replaying a two-sapper extended recording over a live NetSim link: each program sends the
// recorded controls of its own slot as if its player pressed them, plays the game from what
// the link delivers, and checks every delivered byte and every state hash against the file.
//
// The title loop reads the switches (SAPPER_NETSIM_REPLAY, _START, _REPEAT); the NetSim frame
// step sends esrf_feedpeek(); the extended
// reader (esrf.h) calls esrf_feed_checkinput and esrf_feed_quitting.
#pragma once

#include "platform/sapper_types.h"

// Opens a two-sapper recording for feeding and takes its settings (two sappers, one player,
// no gauntlet, the start level, unlimited lives, the bonus-life score). False when it cannot be
// read (errno says why) or is no two-sapper recording (errno 0).
bool esrf_netfeed_open(const char* path);
// The slot the local player takes; the main loop sets it when the NetSim game starts.
void esrf_feedslot(int slot);
// The next recorded control value of the local slot, without using it (0 when none).
uint8 esrf_feedpeek();
// A slot's control byte as the link delivered it, against the recorded value.
void esrf_feed_checkinput(int slot, uint8 bits, uint8 recorded);
// Whether this program raises the exit request when the recording runs out: only the side
// whose player quit in the recording does (or any side when there is no quit record).
bool esrf_feed_quitting(int slot);
// How many times the recording is replayed after the first (the title loop sets it from
// SAPPER_NETSIM_REPLAY_REPEAT; 0 until set), and the count that text names: a decimal count
// (one above 2^32 - 1 is held there); 0 for no text or anything but a count.
void esrf_feed_set_repeats(unsigned n);
unsigned esrf_feed_repeats();
unsigned esrf_feed_repeats_from(const char* text);
// Opens the recording again for the next repeat; false when no repeat is left. A recording that cannot be opened again ends the program with status 1.
bool esrf_netfeed_again();

// Ends the feed (the recording is closed, the feed inactive).
void esrf_netfeed_close();
// Repeats done so far, and the file fed.
unsigned esrf_feed_games();
const char* esrf_feed_name();
// How the program ends when a repeat cannot be opened: the title loop passes its shutdown path
// (which must not return); nullptr restores plain exit.
void esrf_feed_set_exit(void (*exit_fn)(int status));
