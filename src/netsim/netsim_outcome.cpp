#include "netsim/netsim_outcome.h"

#include <cstdio>
#include <string>

namespace {

// Capitals, digits, colon, period, underscore and space are what the font shows; the rest would
// be drawn as blanks anyway, and a blank says so plainly.
std::string shown(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ':' || ch == '.' || ch == '_';
        out += ok ? ch : ' ';
    }
    return out;
}

void put(char (&dst)[NETSIM_LINE_LEN + 1], std::string_view text)
{
    std::size_t n = text.size() < NETSIM_LINE_LEN ? text.size() : NETSIM_LINE_LEN;
    text.copy(dst, n);
    dst[n] = '\0';
}

// "<PEER> <rest>" on one line when it fits, else the name alone on the first and the rest on
// the second.
netsim_outcome_text about_peer(std::string_view peer, std::string_view rest)
{
    netsim_outcome_text t{};
    std::string name = peer.empty() ? std::string("THE PEER") : shown(peer);
    std::string one = name + " " + std::string(rest);
    if (one.size() <= NETSIM_LINE_LEN) {
        put(t.line1, one);
    } else {
        put(t.line1, name);
        put(t.line2, rest);
    }
    return t;
}

netsim_outcome_text lines(std::string_view a, std::string_view b = {})
{
    netsim_outcome_text t{};
    put(t.line1, a);
    put(t.line2, b);
    return t;
}

} // namespace

netsim_outcome_text netsim_outcome_words(netsim_outcome o, std::string_view peer, std::string_view detail)
{
    std::string d = shown(detail);
    switch (o) {
    case netsim_outcome::none:
        return lines("");
    case netsim_outcome::registered:
        return lines("REGISTERED");
    case netsim_outcome::not_registered:
        return lines("NOT REGISTERED");
    case netsim_outcome::wrong_password:
        return lines("NOT REGISTERED", "WRONG PASSWORD");
    case netsim_outcome::server_no_answer:
        return lines("NOT REGISTERED", "NO ANSWER FROM THE SERVER");
    case netsim_outcome::registration_refused:
        return lines("NOT REGISTERED", "REFUSED BY THE SERVER");
    case netsim_outcome::peer_offline:
        return about_peer(peer, "IS OFFLINE");
    case netsim_outcome::peer_busy:
        return about_peer(peer, "IS BUSY");
    case netsim_outcome::other_level_data:
        return about_peer(peer, "HAS OTHER LEVEL DATA");
    case netsim_outcome::call_not_answered:
        return about_peer(peer, "DID NOT ANSWER");
    case netsim_outcome::call_refused:
        return about_peer(peer, "REFUSED THE CALL");
    case netsim_outcome::call_cancelled:
        return lines("CALL CANCELLED");
    case netsim_outcome::peer_left:
        return about_peer(peer, "LEFT THE GAME");
    case netsim_outcome::connection_lost:
        return lines("CONNECTION LOST");
    case netsim_outcome::cannot_bind:
        return lines("CANNOT BIND", d);
    case netsim_outcome::cannot_resolve:
        return lines("CANNOT FIND", d);
    }
    return lines("");
}

netsim_outcome netsim_outcome_for_call_status(unsigned status, bool timed_out)
{
    if (timed_out || status == 408)
        return netsim_outcome::call_not_answered;
    switch (status) {
    case 404: // nobody of that name is registered
    case 410:
    case 480: // known, but not taking calls now
    case 604:
        return netsim_outcome::peer_offline;
    case 486:
    case 600:
        return netsim_outcome::peer_busy;
    case 488: // the peer refused our offer: its level data differs
    case 606:
        return netsim_outcome::other_level_data;
    case 487:
        return netsim_outcome::call_cancelled;
    case 401: // still challenged after our credentials
    case 407:
        return netsim_outcome::wrong_password;
    default:
        return netsim_outcome::call_refused;
    }
}
