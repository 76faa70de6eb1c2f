// The SIP library's platform table for the game: clock, sleep, random and log from the library's
// own defaults, and "Sapper Unearthed (revision)" in the User-Agent and Server headers.
#include "netsim/netsim_sip_sdp.h"

#include "wren_platform.h"

namespace {

const wren_str* ident()
{
    static const wren_str s = wren_str_cstr(netsim_sip_platform_get_user_agent());
    return &s;
}

const wren_str default_port = WREN_STR_LIT("5060");

const wren_platform netsim_sip_platform_table = {
    &wren_platform_default,
    &default_port,
    5060,
    wren_platform_delegate_mono_ms,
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
