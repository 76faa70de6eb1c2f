// The default platform table on POSIX systems: CLOCK_MONOTONIC, nanosleep, the kernel's random
// source (with a time-and-ids generator when that is unavailable), and standard error.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <sched.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include "wren_platform.h"

static const wren_str default_port = WREN_STR_LIT("5060");
static const wren_str default_ua = WREN_STR_LIT("Wrenling");

// Whole milliseconds on CLOCK_MONOTONIC: seconds times 1000 plus nanoseconds divided by 10^6, so
// 12 s and 345678901 ns give 12345.
std::uint64_t wren_platform_default_mono_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Returns the clock reading that ended the wait, which is never below when_ms; a past when_ms
// returns at once. An early wake-up from nanosleep does no harm, because the loop reads the clock
// again and sleeps for what is left.
std::uint64_t wren_platform_default_sleep_until_ms(std::uint64_t when_ms) {
    std::uint64_t now = wren_platform_default_mono_ms();
    while (now < when_ms) {
        std::uint64_t left = when_ms - now;
        if (left > 86400000u) {
            left = 86400000u; // one day at a time
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left / 1000);
        ts.tv_nsec = static_cast<long>((left % 1000) * 1000000);
        nanosleep(&ts, nullptr);
        now = wren_platform_default_mono_ms();
    }
    return now;
}

// Fills len bytes from a xorshift generator seeded with wall time, raw monotonic time, pid, thread
// id and the buffer's address. Returns -1 only for a null buffer.
int wren_platform_default_seed_fallback(void* buf, std::size_t len) {
    if (buf == nullptr) {
        return -1;
    }
    timeval tv{};
    gettimeofday(&tv, nullptr);
    timespec hr{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &hr);
    std::uint64_t wall = (static_cast<std::uint64_t>(tv.tv_sec) << 32) ^ static_cast<std::uint64_t>(tv.tv_usec);
    std::uint64_t x = wall ^ (static_cast<std::uint64_t>(hr.tv_sec) * 1000000000u + static_cast<std::uint64_t>(hr.tv_nsec)) ^
                      wren_platform_default_mono_ms() ^ static_cast<std::uint64_t>(getpid()) ^
                      (static_cast<std::uint64_t>(gettid()) << 16) ^ reinterpret_cast<std::uintptr_t>(buf);
    // A zero state would stay zero under the shifts below, so it is replaced.
    if (x == 0) {
        x = 0x9e3779b97f4a7c15u;
    }
    auto* out = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < len; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Byte i is byte i % 8 of the state after a fresh step.
        out[i] = static_cast<unsigned char>(x >> (8 * (i % 8)));
    }
    return 0;
}

int wren_platform_default_random_fill(void* buf, std::size_t len) {
    if (buf == nullptr) {
        return -1;
    }
    // Identifiers made from these bytes (branches, tags, Call-IDs) must not be guessable by
    // someone off the path, so the kernel's generator comes first.
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked, so the loop continues from done. EINTR retries;
    // any other error hands only the unfilled tail to the fallback and returns its result.
    while (done < len) {
        ssize_t n = getrandom(out + done, len - done, GRND_NONBLOCK);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return wren_platform_default_seed_fallback(out + done, len - done);
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Ticket lock: lines from different threads never interleave and keep the order of the tickets.
static std::atomic<std::uint32_t> log_next{0};
static std::atomic<std::uint32_t> log_serving{0};

// Each caller takes the next ticket and yields until log_serving reaches it, so writers enter in
// ticket order.
static void _wren_log_lock(void) {
    std::uint32_t t = log_next.fetch_add(1, std::memory_order_relaxed);
    while (log_serving.load(std::memory_order_acquire) != t) {
        sched_yield();
    }
}

static void _wren_log_unlock(void) { log_serving.fetch_add(1, std::memory_order_release); }

void wren_platform_default_log_vwrite(int lvl, const char* tag, const char* fmt, va_list ap) {
    _wren_log_lock();
    std::fprintf(stderr, "%c %s: ", lvl == 0 ? 'I' : 'E', tag != nullptr ? tag : "");
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    _wren_log_unlock();
}

// The User-Agent and the Server value are the same default string.
const wren_str* wren_platform_default_get_user_agent(void) { return &default_ua; }
const wren_str* wren_platform_default_get_server(void) { return &default_ua; }

// Positional initialiser: the entries must follow the field order of wren_platform.
const wren_platform wren_platform_default = {
    nullptr,
    &default_port,
    5060,
    wren_platform_default_mono_ms,
    wren_platform_default_sleep_until_ms,
    wren_platform_default_random_fill,
    wren_platform_default_log_vwrite,
    wren_platform_default_get_user_agent,
    wren_platform_default_get_server,
};
