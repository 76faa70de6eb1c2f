/*
 * Routes every operating-system service of the library through the table returned by
 * wren_platform_get(). Each accessor asserts that the table and the needed function exist, then
 * calls that function. The User-Agent and Server getters are optional and fall back to an empty
 * string. wren_log_write formats the whole line first, escapes control bytes, and passes the
 * result to the table's log_vwrite through log_fixed. The delegate functions let a table fill its
 * slots by forwarding to the fallback of the active table.
 */
#include "wren_platform.h"

#include <cstdio>
#include <string>
#include <vector>

#include "wren_assert.h"

// The table is fetched from wren_platform_get() on every call; nothing is cached.
static const wren_platform* active(void) {
    const wren_platform* pp = wren_platform_get();
    WREN_ASSERT(pp != nullptr);
    return pp;
}

std::uint64_t wren_platform_mono_ms(void) {
    const wren_platform* pp = active();
    WREN_ASSERT_TEXT(pp->mono_ms != nullptr, "WREN_PLATFORM.mono_ms != NULL");
    return pp->mono_ms();
}

std::uint64_t wren_platform_sleep_until_ms(std::uint64_t when_ms) {
    const wren_platform* pp = active();
    WREN_ASSERT_TEXT(pp->sleep_until_ms != nullptr, "WREN_PLATFORM.sleep_until_ms != NULL");
    return pp->sleep_until_ms(when_ms);
}

int wren_platform_random_fill(void* buf, std::size_t len) {
    const wren_platform* pp = active();
    WREN_ASSERT_TEXT(pp->random_fill != nullptr, "WREN_PLATFORM.random_fill != NULL");
    return pp->random_fill(buf, len);
}

void wren_platform_log_vwrite(int lvl, const char* tag, const char* fmt, va_list ap) {
    const wren_platform* pp = active();
    WREN_ASSERT_TEXT(pp->log_vwrite != nullptr, "WREN_PLATFORM.log_vwrite != NULL");
    pp->log_vwrite(lvl, tag, fmt, ap);
}

// Returned instead of null, so callers of the two getters can always read l.
static const wren_str empty_str{{nullptr}, 0};

const wren_str* wren_platform_get_user_agent(void) {
    const wren_platform* pp = active();
    // A missing getter and a getter that returns null are treated the same.
    const wren_str* s = pp->get_user_agent != nullptr ? pp->get_user_agent() : nullptr;
    return s != nullptr ? s : &empty_str;
}

const wren_str* wren_platform_get_server(void) {
    const wren_platform* pp = active();
    const wren_str* s = pp->get_server != nullptr ? pp->get_server() : nullptr;
    return s != nullptr ? s : &empty_str;
}

// Calls the active table's log_vwrite with a va_list made from "...".
static void log_fixed(int lvl, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static void log_fixed(int lvl, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    wren_platform_log_vwrite(lvl, tag, fmt, ap);
    va_end(ap);
}

void wren_log_write(int lvl, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    // The first pass measures the length with a null buffer. That pass consumes ap, so the second
    // pass formats from the copy ap2. A negative result, a format error, drops the line.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    std::vector<char> raw(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(raw.data(), raw.size(), fmt, ap2);
    va_end(ap2);
    // Text from the wire may hold CR, LF, NUL or terminal escapes: write them as escapes so a
    // message cannot forge log lines or drive the terminal.
    std::string out;
    out.reserve(static_cast<std::size_t>(n) + 16);
    static const char hex[] = "0123456789abcdef";
    // The loop runs to n rather than to the first NUL, so a NUL produced by %c is written as \x00
    // instead of cutting the line short. Bytes from 0x80 up pass unchanged. Example: ESC (0x1b)
    // becomes \x1b, using hex[1] and hex[11].
    for (int i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The escaped text goes in as a "%s" argument, so percent signs inside it are not read as
    // directives a second time.
    log_fixed(lvl, tag != nullptr ? tag : "", "%s", out.c_str());
}

// Uses the fallback of the active table, not of the table that holds the delegate.
static const wren_platform* fallback_of_active(void) {
    const wren_platform* pp = active()->fallback;
    WREN_ASSERT_TEXT(pp != nullptr, "pp != NULL");
    return pp;
}

std::uint64_t wren_platform_delegate_mono_ms(void) {
    const wren_platform* pp = fallback_of_active();
    WREN_ASSERT_TEXT(pp->mono_ms != nullptr, "WREN_PLATFORM.mono_ms != NULL");
    return pp->mono_ms();
}

std::uint64_t wren_platform_delegate_sleep_until_ms(std::uint64_t when_ms) {
    const wren_platform* pp = fallback_of_active();
    WREN_ASSERT_TEXT(pp->sleep_until_ms != nullptr, "WREN_PLATFORM.sleep_until_ms != NULL");
    return pp->sleep_until_ms(when_ms);
}

int wren_platform_delegate_random_fill(void* buf, std::size_t len) {
    const wren_platform* pp = fallback_of_active();
    WREN_ASSERT_TEXT(pp->random_fill != nullptr, "WREN_PLATFORM.random_fill != NULL");
    return pp->random_fill(buf, len);
}

void wren_platform_delegate_log_vwrite(int lvl, const char* tag, const char* fmt, va_list ap) {
    const wren_platform* pp = fallback_of_active();
    WREN_ASSERT_TEXT(pp->log_vwrite != nullptr, "WREN_PLATFORM.log_vwrite != NULL");
    pp->log_vwrite(lvl, tag, fmt, ap);
}
