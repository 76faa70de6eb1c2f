// Replaying a two-sapper extended recording over a live NetSim link: each program feeds its own
// slot's recorded controls to the peer and checks what the link delivers against the recording.
#pragma once

#include "platform/sapper_types.h"

// The next recorded control byte of the fed slot, not used up (0 when none).
uint8 esrf_feedpeek();
// A repeat could not open the recording again: the run ends with status 1.
extern bool esrf_feed_broken;
// Reads a recording's mode line for the feed: "M2", then "U" (unlimited lives) and "I" with
// a start level, each optional. False for anything else.
bool esrf_feed_modeline(const char* line, bool* unlimlivesp, int16* startlevp);
