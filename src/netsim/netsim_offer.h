// The game settings both machines of a session must share, since /N agrees only the mode: the
// start level, unlimited lives and a digest of the level data (maps and bonus score). The
// caller offers its own with the call (extra lines of its SDP offer, which older peers
// ignore); the answerer refuses a call with other level data and plays with the caller's start
// level and lives. The game states its settings through its view (netsim.h); this store keeps
// them for call control, which runs on the protocol thread.
#pragma once

#include "platform/sapper_types.h"

#include <atomic>
#include <cstddef>
#include <mutex>

struct netsim_sdp_desc;

inline constexpr std::size_t NETSIM_LEVELS_DIGEST_LEN = 16;

// This machine's settings for the next game, as the game states them.
struct netsim_game_settings {
    int start_level;
    bool unlimited_lives;
    uint8 levels_digest[NETSIM_LEVELS_DIGEST_LEN];
};

// What a caller's offer carried: an older caller's carries neither value.
struct netsim_offered_settings {
    bool has_start_level;
    int start_level;
    bool has_unlimited_lives;
    bool unlimited_lives;
};

// Written on the main thread, read by call control on the protocol thread.
struct netsim_offer_store {
    std::mutex mu;
    bool local_valid = false;
    netsim_game_settings local{};
    bool offered_valid = false; // an accepted offer's settings, awaiting the game
    netsim_offered_settings offered{};
    // Whether calls are taken now: NetSim keeps running (its registrations and bindings valid)
    // while the title screen shows another mode, and refuses calls meanwhile.
    std::atomic<bool> accepting{true};
};

// Main thread: the settings the next call offers and an offer is checked against.
void netsim_offer_publish(netsim_offer_store* sp, const netsim_game_settings& s);
// Call control: writes this machine's settings into an offer (nothing before a publish).
void netsim_offer_fill(netsim_offer_store* sp, netsim_sdp_desc* descp);
// Call control, on an incoming offer: false, with the reason for both sides, when the caller
// plays other level data; otherwise the offered settings are kept for the game.
bool netsim_offer_check(netsim_offer_store* sp, const netsim_sdp_desc* descp, char* why, std::size_t why_len);
// Main thread, when a session starts as the answerer: the settings the accepted offer carried
// (false when none is kept); taking them forgets them.
bool netsim_offer_take(netsim_offer_store* sp, netsim_offered_settings* out);
