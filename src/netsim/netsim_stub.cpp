// Stand-in for NetSim: never configured, so every frame goes through at once.
#include "netsim/netsim.h"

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
bool netsim_game_frame(uint32, bool, bool, bool, bool, bool* remote_freeze, bool* remote_pause)
{
    if (remote_freeze != nullptr)
        *remote_freeze = false;
    if (remote_pause != nullptr)
        *remote_pause = false;
    return true;
}
void netsim_trace_state(const char*, bool, bool, int16) {}
