// What a player is told when NetSim does something on its own: a call that failed, a game that
// ended from the other side or the link, the state of the registration. One table turns each
// outcome into at most two short lines the game's font can show (A-Z, 0-9, colon, period,
// space, underscore; NETSIM_LINE_LEN characters a line), shown alike on both machines where
// both take part.
#pragma once

#include "platform/sapper_types.h"

#include <cstddef>
#include <string_view>

enum class netsim_outcome : int {
    none = 0,
    // the registration
    registered,
    not_registered,
    wrong_password,
    server_no_answer,
    registration_refused,
    // a call
    peer_offline,
    peer_busy,
    other_level_data,
    call_not_answered,
    call_refused,
    call_cancelled,
    // a game
    peer_left,
    connection_lost,
    // start-up
    cannot_bind,
    cannot_resolve,
};

inline constexpr std::size_t NETSIM_LINE_LEN = 26;

struct netsim_outcome_text {
    char line1[NETSIM_LINE_LEN + 1];
    char line2[NETSIM_LINE_LEN + 1]; // empty when one line says it all
};

// The words for an outcome: peer is the other player's user name, detail the address or host
// a start-up failure concerns. Names are cut to fit the line and characters the font cannot
// show are made spaces; letters are shown in capitals.
netsim_outcome_text netsim_outcome_words(netsim_outcome o, std::string_view peer, std::string_view detail = {});

// What the final status of our INVITE means for the player (0: none came; timed_out: nothing
// answered it).
netsim_outcome netsim_outcome_for_call_status(unsigned status, bool timed_out);
