// The friends list: up to 50 SIP user names this machine has played with or that registered
// with it, most recently played first, kept in SAPPER.FRD in the working directory. Main
// thread only.
#pragma once

#include "platform/sapper_types.h"

#include <string_view>

inline constexpr int NETSIM_FRIENDS_MAX = 50;
inline constexpr int NETSIM_FRIEND_NAME_MAX = 63; // characters of a name

struct netsim_friend {
    char name_buf[NETSIM_FRIEND_NAME_MAX + 1];
    std::string_view name; // into name_buf
    unsigned games_played;
    uint64 last_play_ts; // seconds since 1970 of the latest game; 0 for never
};

// The file: read once per run, written back at the end.
void netsim_friends_load();
void netsim_friends_save(); // logs a failure; the old file then stays whole
void netsim_friends_ensure_loaded();
void netsim_friends_reset(); // back to the state of a fresh run: empty and not loaded
const char* netsim_friends_path();

// What the rest of NetSim reports.
void netsim_friends_configure(std::string_view primary_friend); // the /N peer ("" for none)
void netsim_friend_registered(std::string_view name);           // a REGISTER reached the registrar
void netsim_friend_touch(std::string_view name);                // a game with this friend started

// What the title screen shows and moves.
int netsim_friend_count();
int netsim_friend_selected();
std::string_view netsim_friend_selected_name(); // empty when the list is empty
bool netsim_friend_get(int index, char* namebuf, int namebuf_len, unsigned* games_playedp);
void netsim_friend_move(int delta);

// The list and the rules it keeps.
int netsim_friend_find(std::string_view name);
bool netsim_friend_add(std::string_view name);
void netsim_friend_remove(int index);
bool netsim_friend_ensure_present(std::string_view name, int* indexp);
void netsim_friends_sort();
int netsim_friend_names_cmp(std::string_view a, std::string_view b);
bool netsim_friend_names_equal(std::string_view a, std::string_view b);
// A name the list takes: 1..63 characters, none of them a control character.
bool netsim_friend_name_ok(std::string_view name);
uint64 netsim_friends_now();
const netsim_friend* netsim_friend_at(int index); // nullptr beyond the list

// The clock of netsim_friends_now (tests use their own); nullptr restores the wall clock.
void netsim_friends_set_clock(uint64 (*now)());
