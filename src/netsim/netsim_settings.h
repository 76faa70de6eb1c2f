// The game settings both machines of a session must share, since /N agrees only the mode: the
// start level, unlimited lives and the level data (maps and bonus score). The caller offers
// its own with the call (extra lines of its SDP offer, which older peers ignore); the answerer
// refuses a call with other level data and plays with the caller's start level and lives.
#pragma once

#include "platform/sapper_types.h"

#include <cstddef>

struct netsim_sdp_desc;

inline constexpr std::size_t NETSIM_LEVELS_DIGEST_LEN = 16;

// Main thread: a digest (MD5) of the level data the next game would be played with.
void netsim_levels_digest(uint8 (&out)[NETSIM_LEVELS_DIGEST_LEN]);
// Main thread: takes a copy of this machine's settings for call control to read.
void netsim_settings_publish();
// Any thread (call control): writes this machine's settings into an offer.
void netsim_settings_fill_offer(netsim_sdp_desc* descp);
// Any thread (call control, on an incoming offer): false, with the reason for both sides, when
// the caller plays other level data; otherwise the offered settings are kept for the game.
bool netsim_settings_check_offer(const netsim_sdp_desc* descp, char* why, std::size_t why_len);
// Main thread, when a session starts as the answerer: plays with the caller's settings (those
// the offer carried; an offer from an older caller carries none and changes nothing).
void netsim_settings_adopt();
