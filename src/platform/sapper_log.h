// The one log stream: every message is written whole under one lock, optionally time-stamped.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

extern FILE* sapper_log; // the log stream; standard error unless redirected

void sapper_log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void sapper_log_vprintf(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// Sets the time origin of the time stamps (SAPPER_LOG_T0, or now).
void sapper_log_start();
// Writes the time since the origin, "%llu.%03u" or with a leading minus, into buf.
char* sapper_log_ts(char* buf, std::size_t len);
// The monotonic clock in nanoseconds.
std::uint64_t sapper_log_mono_ns();

// Test seam: the origin in nanoseconds and the time stamp for a given clock reading.
std::uint64_t sapper_log_t0_ns();
char* sapper_log_ts_at(char* buf, std::size_t len, std::uint64_t now_ns);
