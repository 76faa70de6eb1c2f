// The SIP library's platform table for the game: its clock is NetSim's (netsim_platform.h), so
// that SIP timers run on the same time as the frame link (a virtual one in the tests); sleep,
// random and log come from the library's own defaults; "Sapper Unearthed (revision)" goes in
// the User-Agent and Server headers.
#include "netsim/netsim_platform.h"
#include "netsim/netsim_sip_sdp.h"

#include "wren_platform.h"

namespace {

const wren_str* ident()
{
    static const wren_str s = wren_str_cstr(netsim_sip_platform_get_user_agent());
    return &s;
}

std::uint64_t mono_ms()
{
    return netsim_now_ms();
}

const wren_str default_port = WREN_STR_LIT("5060");

const wren_platform netsim_sip_platform_table = {
    &wren_platform_default,
    &default_port,
    5060,
    mono_ms,
    wren_platform_delegate_sleep_until_ms,
    wren_platform_delegate_random_fill,
    wren_platform_delegate_log_vwrite,
    ident,
    ident,
};

} // namespace

const wren_platform* wren_platform_get(void)
{
    return &netsim_sip_platform_table;
}
