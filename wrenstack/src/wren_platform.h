// The platform table: the only way the library reaches the operating system (monotonic clock,
// sleep, random bytes, log output) and the User-Agent and Server texts it writes. The application
// defines wren_platform_get(); a table may forward operations to a fallback table.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "wren_str.h"

struct wren_platform {
    const wren_platform* fallback;
    const wren_str* default_udp_port;   // "5060"
    std::uint16_t default_udp_port_i;   // 5060 (0 means 5060)
    std::uint64_t (*mono_ms)(void);
    std::uint64_t (*sleep_until_ms)(std::uint64_t when_ms);
    int (*random_fill)(void* buf, std::size_t len);
    void (*log_vwrite)(int lvl, const char* tag, const char* fmt, va_list ap);
    const wren_str* (*get_user_agent)(void);
    const wren_str* (*get_server)(void);
};

// The active table: defined by the application, not by the library.
const wren_platform* wren_platform_get(void);

// Accessors used throughout the library (a missing operation stops the program).
std::uint64_t wren_platform_mono_ms(void);
std::uint64_t wren_platform_sleep_until_ms(std::uint64_t when_ms);
int wren_platform_random_fill(void* buf, std::size_t len);
void wren_platform_log_vwrite(int lvl, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
const wren_str* wren_platform_get_user_agent(void);
const wren_str* wren_platform_get_server(void);

// Level 0 is information, anything else an error.
enum { WREN_LOG_INFO = 0, WREN_LOG_ERR = 1 };
// One formatted log line through the table. Control characters (bytes below 0x20 and 0x7f) are
// written as \r, \n, \t or \xHH, so text from the wire cannot forge or split log lines.
void wren_log_write(int lvl, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Delegates for tables that forward to their fallback.
std::uint64_t wren_platform_delegate_mono_ms(void);
std::uint64_t wren_platform_delegate_sleep_until_ms(std::uint64_t when_ms);
int wren_platform_delegate_random_fill(void* buf, std::size_t len);
void wren_platform_delegate_log_vwrite(int lvl, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

// The default table of this platform and its operations (platforms/<os>/).
extern const wren_platform wren_platform_default;
std::uint64_t wren_platform_default_mono_ms(void);
std::uint64_t wren_platform_default_sleep_until_ms(std::uint64_t when_ms);
int wren_platform_default_random_fill(void* buf, std::size_t len);
int wren_platform_default_seed_fallback(void* buf, std::size_t len);
void wren_platform_default_log_vwrite(int lvl, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
const wren_str* wren_platform_default_get_user_agent(void);
const wren_str* wren_platform_default_get_server(void);
