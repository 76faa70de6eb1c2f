/*
 * Writes log output to sapper_log, or to stderr while that is null, under a spinlock created on
 * first use, and flushes after each message so it appears at once. Timestamps give seconds and
 * milliseconds from a base set by sapper_log_start: the time in SAPPER_LOG_T0 when that parses,
 * otherwise the monotonic clock at that moment; until start runs the base is zero. A time before
 * the base prints with a leading minus.
 */
#include "platform/sapper_log.h"

#include "platform/spinlock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

FILE* sapper_log = nullptr;

namespace {

spinlock* sapper_log_spin = nullptr;
std::atomic<bool> sapper_log_init{false};
std::atomic<bool> sapper_log_ready{false};
std::uint64_t sapper_log_t0 = 0;

// Exactly one lock is created even when several threads log first at the same time.
spinlock* sapper_log_getlock()
{
    if (sapper_log_ready.load(std::memory_order_acquire))
        return sapper_log_spin;
    // Spins until this thread owns the init flag; the check of ready after it catches a lock made
    // by a thread that held the flag meanwhile.
    while (sapper_log_init.exchange(true, std::memory_order_acquire)) {
    }
    if (!sapper_log_ready.load(std::memory_order_acquire)) {
        sapper_log_spin = spinlock_ctor();
        // If creation fails, ready stays false, the next call tries again and this message is
        // written without a lock.
        if (sapper_log_spin != nullptr)
            sapper_log_ready.store(true, std::memory_order_release);
    }
    sapper_log_init.store(false, std::memory_order_release);
    return sapper_log_spin;
}

// SAPPER_LOG_T0 counts only when it is a complete, non-negative decimal number.
bool parse_t0(const char* s, double* out)
{
    if (s == nullptr || *s == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    // !(v >= 0.0) also rejects NaN; the cap keeps secs * 1e9 (at most 1.8e19) below the largest
    // uint64 value, about 1.84e19.
    if (errno != 0 || end == s || *end != '\0' || !(v >= 0.0) || v > 1.8e10)
        return false;
    // strtod also takes hex, inf and nan: only plain decimal digits and one point are a time.
    for (const char* p = s; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '+'))
            return false;
    *out = v;
    return true;
}

} // namespace

std::uint64_t sapper_log_mono_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

void sapper_log_start()
{
    double secs = 0.0;
    if (parse_t0(std::getenv("SAPPER_LOG_T0"), &secs))
        sapper_log_t0 = static_cast<std::uint64_t>(secs * 1e9);
    else
        sapper_log_t0 = sapper_log_mono_ns();
}

std::uint64_t sapper_log_t0_ns()
{
    return sapper_log_t0;
}

char* sapper_log_ts_at(char* buf, std::size_t len, std::uint64_t now)
{
    if (buf == nullptr || len == 0)
        return buf;
    if (now >= sapper_log_t0) {
        std::uint64_t d = now - sapper_log_t0;
        // Milliseconds are truncated: with the base at 5 s and now at 6.2349 s the stamp is
        // "1.234".
        std::snprintf(buf, len, "%llu.%03u", static_cast<unsigned long long>(d / 1000000000ull),
                      static_cast<unsigned>((d % 1000000000ull) / 1000000ull));
    } else {
        std::uint64_t d = sapper_log_t0 - now;
        std::snprintf(buf, len, "-%llu.%03u", static_cast<unsigned long long>(d / 1000000000ull),
                      static_cast<unsigned>((d % 1000000000ull) / 1000000ull));
    }
    return buf;
}

char* sapper_log_ts(char* buf, std::size_t len)
{
    return sapper_log_ts_at(buf, len, sapper_log_mono_ns());
}

void sapper_log_vprintf(const char* fmt, va_list args)
{
    FILE* out = sapper_log != nullptr ? sapper_log : stderr;
    spinlock* lock = sapper_log_getlock();
    if (lock != nullptr)
        spinlock_lock(lock);
    std::vfprintf(out, fmt, args);
    std::fflush(out);
    if (lock != nullptr)
        spinlock_unlock(lock);
}

void sapper_log_printf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    sapper_log_vprintf(fmt, args);
    va_end(args);
}
