/*
 * Supplies the platform table the tests link against: wren_platform_get returns a table whose
 * clock, sleep, random and log entries all read and write the one test_platform_state, while the
 * port entries are copied from wren_platform_default. Sleeping never waits; it only moves the
 * virtual clock forward. Tests return the state to its defaults with platform_reset.
 */
#include "test_platform.h"

#include <cstdarg>
#include <cstdio>

#include "wren_platform.h"

namespace wrentest {

// The state is created on first use and lives for the whole process; every tp_ function and every
// test reach the same object through here.
test_platform_state& platform()
{
    static test_platform_state st;
    return st;
}

void platform_reset() { platform() = test_platform_state{}; }

} // namespace wrentest

namespace {

std::uint64_t tp_mono_ms() { return wrentest::platform().now_ms; }

// The virtual clock only moves forward: a deadline already past returns the current time
// unchanged, and a later one becomes the new time.
std::uint64_t tp_sleep_until_ms(std::uint64_t when_ms)
{
    auto& p = wrentest::platform();
    if (p.now_ms < when_ms)
        p.now_ms = when_ms;
    return p.now_ms;
}

// Returns -1 for a null buffer or when fail_random is set, before consuming anything. Scripted
// bytes go out first: with 3 queued and len 8, bytes 0 to 2 come from the deque and the other 5
// from the delegate.
int tp_random_fill(void* buf, std::size_t len)
{
    auto& p = wrentest::platform();
    if (buf == nullptr || p.fail_random)
        return -1;
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t i = 0;
    for (; i < len && !p.scripted.empty(); i++) {
        out[i] = p.scripted.front();
        p.scripted.pop_front();
    }
    return i == len ? 0 : wren_platform_delegate_random_fill(out + i, len - i);
}

// Writes one line per call: "I " for level 0 and "E " for any other level, then the tag, then the
// formatted text, which vsnprintf cuts at 2047 characters.
__attribute__((format(printf, 3, 0))) void tp_log_vwrite(int lvl, const char* tag, const char* fmt, va_list ap)
{
    char line[2048];
    std::vsnprintf(line, sizeof line, fmt, ap);
    auto& p = wrentest::platform();
    p.log += lvl == 0 ? "I " : "E ";
    p.log += tag != nullptr ? tag : "";
    p.log += ": ";
    p.log += line;
    p.log += '\n';
}

const wren_str* tp_user_agent()
{
    static const wren_str s = WREN_STR_LIT("wren-test");
    return &s;
}

const wren_platform test_table = {
    &wren_platform_default,
    wren_platform_default.default_udp_port,
    wren_platform_default.default_udp_port_i,
    tp_mono_ms,
    tp_sleep_until_ms,
    tp_random_fill,
    tp_log_vwrite,
    tp_user_agent,
    tp_user_agent,
};

} // namespace

const wren_platform* wren_platform_get(void) { return &test_table; }
