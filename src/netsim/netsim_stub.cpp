// Stand-in for NetSim: never configured, so every frame goes through at once.
#include "netsim/netsim.h"

// Refuses every configuration text. With the queries below, this leaves the game with no
// configuration, no session and no peer.
bool netsim_configure(const char*)
{
    return false;
}
bool netsim_configured()
{
    return false;
}
bool netsim_session_active()
{
    return false;
}
uint64 netsim_session_nonce()
{
    return 0;
}
bool netsim_draining()
{
    return false;
}
int netsim_local_player()
{
    return 0;
}
int netsim_quitter()
{
    return -1;
}
bool netsim_remote_pause_active()
{
    return false;
}
// Reports every frame as ready at once. It clears both remote flags when their pointers are given,
// so a caller that reads them afterwards never sees a freeze or a pause.
bool netsim_game_frame(uint32, bool, bool, bool, bool, bool* remote_freeze, bool* remote_pause)
{
    if (remote_freeze != nullptr)
        *remote_freeze = false;
    if (remote_pause != nullptr)
        *remote_pause = false;
    return true;
}

int netsim_title_status_get()
{
    return NETSIM_TITLE_OFF;
}
void netsim_sync_enabled(bool) {}
bool netsim_pump_title_events()
{
    return false;
}
void netsim_friend_move(int) {}
bool netsim_remote_start_requested()
{
    return false;
}
bool netsim_start_session(bool)
{
    return false;
}
bool netsim_quit_synced()
{
    return false;
}
bool netsim_peer_exited()
{
    return false;
}
void netsim_drain_frames() {}
void netsim_end_game_session(bool) {}
bool netsim_no_ack_seen()
{
    return false;
}
void netsim_friends_save() {}
void netsim_shutdown() {}
int netsim_friend_count()
{
    return 0;
}
int netsim_friend_selected()
{
    return 0;
}
// There is never a friend to return, so the output name buffer and number are left untouched and
// the caller must not read them.
bool netsim_friend_get(int, char*, int, unsigned*)
{
    return false;
}
