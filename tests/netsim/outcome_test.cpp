// What the player is told: every outcome in at most two lines the font can show, the peer named
// where the outcome is about the peer; and what a SIP status means for the player.
#include "netsim/netsim_outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool font_can_show(const std::string& s)
{
    for (char ch : s)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ':' || ch == '.' || ch == '_' || ch == ' '))
            return false;
    return true;
}

TEST(NetsimOutcome, WordsForEachOutcome)
{
    using o = netsim_outcome;
    const std::string z40(40, 'z');
    const struct {
        netsim_outcome what;
        const char* peer;
        const char* detail;
        const char* line1;
        const char* line2;
    } cases[] = {
        {o::none, "bob", "", "", ""},
        {o::registered, "bob", "", "REGISTERED", ""},
        {o::not_registered, "bob", "", "NOT REGISTERED", ""},
        {o::wrong_password, "bob", "", "NOT REGISTERED", "WRONG PASSWORD"},
        {o::server_no_answer, "bob", "", "NOT REGISTERED", "NO ANSWER FROM THE SERVER"},
        {o::registration_refused, "bob", "", "NOT REGISTERED", "REFUSED BY THE SERVER"},
        {o::peer_offline, "bob", "", "BOB IS OFFLINE", ""},
        {o::peer_busy, "bob", "", "BOB IS BUSY", ""},
        {o::other_level_data, "bob", "", "BOB HAS OTHER LEVEL DATA", ""},
        {o::call_not_answered, "bob", "", "BOB DID NOT ANSWER", ""},
        {o::call_refused, "bob", "", "BOB REFUSED THE CALL", ""},
        {o::call_cancelled, "bob", "", "CALL CANCELLED", ""},
        {o::peer_left, "alice", "", "ALICE LEFT THE GAME", ""},
        {o::connection_lost, "bob", "", "CONNECTION LOST", ""},
        {o::cannot_bind, "", "192.168.1.20:5060", "CANNOT BIND", "192.168.1.20:5060"},
        {o::cannot_resolve, "", "sip.example.net:5060", "CANNOT FIND", "SIP.EXAMPLE.NET:5060"},
        // A name too long to share the line goes on a line of its own; one longer than a line is
        // cut; what the font cannot show is a blank; no name at all is "the peer".
        {o::other_level_data, "bartholomew", "", "BARTHOLOMEW", "HAS OTHER LEVEL DATA"},
        {o::peer_left, z40.c_str(), "", "ZZZZZZZZZZZZZZZZZZZZZZZZZZ", "LEFT THE GAME"},
        {o::peer_busy, "b-o+b", "", "B O B IS BUSY", ""},
        {o::peer_offline, "", "", "THE PEER IS OFFLINE", ""},
    };
    for (const auto& c : cases) {
        netsim_outcome_text t = netsim_outcome_words(c.what, c.peer, c.detail);
        EXPECT_STREQ(t.line1, c.line1) << static_cast<int>(c.what) << " " << c.peer;
        EXPECT_STREQ(t.line2, c.line2) << static_cast<int>(c.what) << " " << c.peer;
    }
}

// Every outcome, whatever the name, fits the lines and the font.
TEST(NetsimOutcome, EveryLineFitsTheScreen)
{
    const std::string names[] = {"", "x", "alice", std::string(63, 'q'), "\x01\x7f\xff<>"};
    for (int i = 0; i <= static_cast<int>(netsim_outcome::cannot_resolve); ++i)
        for (const auto& n : names) {
            netsim_outcome_text t = netsim_outcome_words(static_cast<netsim_outcome>(i), n, n);
            for (const char* line : {t.line1, t.line2}) {
                std::string s(line);
                EXPECT_LE(s.size(), NETSIM_LINE_LEN) << i;
                EXPECT_TRUE(font_can_show(s)) << i << " " << s;
            }
            if (i != 0) {
                EXPECT_NE(t.line1[0], '\0') << i;
            }
        }
}

// What the final status of our INVITE (or none, when nothing answered it) tells the player.
TEST(NetsimOutcome, WhatACallsStatusMeans)
{
    using o = netsim_outcome;
    const struct {
        unsigned status;
        bool timed_out;
        netsim_outcome call;
    } cases[] = {
        {0, true, o::call_not_answered},  {408, false, o::call_not_answered}, {404, false, o::peer_offline},
        {480, false, o::peer_offline},    {486, false, o::peer_busy},         {600, false, o::peer_busy},
        {488, false, o::other_level_data}, {487, false, o::call_cancelled},   {401, false, o::wrong_password},
        {407, false, o::wrong_password},  {403, false, o::call_refused},      {503, false, o::call_refused},
        {0, false, o::call_refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(netsim_outcome_for_call_status(c.status, c.timed_out), c.call) << c.status;
}

} // namespace
