// The platform table of the transaction tests: the default operations, a virtual clock and
// fixed User-Agent and Server texts.
#include "wren_platform.h"

#include <cstdint>

namespace {
const wren_str port_text = WREN_STR_LIT("5060");
const wren_str ua_text = WREN_STR_LIT("Wrenling-test");
const wren_str server_text = WREN_STR_LIT("Wrenling-test-server");
std::uint64_t mono_ms() { return 0; }
const wren_str* ua() { return &ua_text; }
const wren_str* server() { return &server_text; }
const wren_platform table = {
    &wren_platform_default, &port_text, 5060, mono_ms, wren_platform_delegate_sleep_until_ms,
    wren_platform_delegate_random_fill, wren_platform_delegate_log_vwrite, ua, server,
};
} // namespace

const wren_platform* wren_platform_get(void) { return &table; }
