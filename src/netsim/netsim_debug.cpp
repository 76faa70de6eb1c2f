/*
 * Three log channels format their printf-style arguments into a 1024-byte buffer and write through
 * the program log. netsim_log is gated by a switch: the environment is read once, and tests can
 * override it. Its lines carry a time stamp, the net frame and, once the game has published a
 * running clock, the game's frame and tick. The game clock is kept as separate atomics. The known
 * flag is stored last with release order, so a reader that acquires it as true sees fields from at
 * least the first publish.
 */
#include "netsim/netsim_debug.h"

#include "platform/sapper_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::atomic<uint32> g_net_frame{0};

namespace {

std::atomic<bool> g_game_clock_known{false};
std::atomic<bool> g_game_running{false};
std::atomic<uint32> g_game_frame{0};
std::atomic<uint32> g_game_tick{0};

} // namespace

void netsim_game_clock_publish(const netsim_game_clock& c)
{
    g_game_running.store(c.running, std::memory_order_relaxed);
    g_game_frame.store(c.frame, std::memory_order_relaxed);
    g_game_tick.store(c.tick, std::memory_order_relaxed);
    g_game_clock_known.store(true, std::memory_order_release);
}

bool netsim_game_clock_get(netsim_game_clock* c)
{
    if (!g_game_clock_known.load(std::memory_order_acquire))
        return false;
    c->running = g_game_running.load(std::memory_order_relaxed);
    c->frame = g_game_frame.load(std::memory_order_relaxed);
    c->tick = g_game_tick.load(std::memory_order_relaxed);
    return true;
}

namespace {
std::atomic<int> g_debug_override{-1}; // -1: as the environment says
}

bool netsim_debug_enabled()
{
    // The environment is read once, at the first call, so later changes to it have no effect. An
    // override of -1 falls back to this value.
    static const bool on = std::getenv("SAPPER_NETSIM_DEBUG") != nullptr;
    int o = g_debug_override.load(std::memory_order_relaxed);
    // A negative override defers to the environment, 0 forces off and any positive value forces
    // on. For example, 0 silences the channel even with SAPPER_NETSIM_DEBUG set.
    return o < 0 ? on : o != 0;
}

void netsim_debug_set(int on)
{
    g_debug_override.store(on, std::memory_order_relaxed);
}

bool netsim_proto_debug_enabled()
{
    static const bool on = std::getenv("SAPPER_NETSIM_PROTO_DEBUG") != nullptr;
    return on;
}

namespace {

// The attribute lets the compiler check callers' format strings against a va_list (format at
// argument 2, no variadic arguments to check).
void format_msg(char (&msg)[1024], const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void format_msg(char (&msg)[1024], const char* fmt, va_list ap)
{
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(msg, sizeof msg, fmt, ap);
}

} // namespace

void netsim_log(const char* fmt, ...)
{
    if (!netsim_debug_enabled())
        return;
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    format_msg(msg, fmt, ap);
    va_end(ap);
    char ts[24];
    sapper_log_ts(ts, sizeof ts);
    uint32 nf = g_net_frame.load(std::memory_order_relaxed);
    netsim_game_clock gc{};
    // There are three forms. Without a running game clock, only the net frame is shown. If the net
    // frame equals the game frame, the frame is shown once. Otherwise both are shown; for example,
    // net 120 and game 118 gives "net frame=120 game frame=118 tick=…".
    if (!netsim_game_clock_get(&gc) || !gc.running)
        sapper_log_printf("[%s] netsim: %s (net frame=%u)\n", ts, msg, nf);
    else if (nf == gc.frame)
        sapper_log_printf("[%s] netsim: %s (frame=%u tick=%u)\n", ts, msg, gc.frame, gc.tick);
    else
        sapper_log_printf("[%s] netsim: %s (net frame=%u game frame=%u tick=%u)\n", ts, msg, nf, gc.frame,
                          gc.tick);
}

void netsim_proto_log(const char* fmt, ...)
{
    if (!netsim_proto_debug_enabled())
        return;
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    format_msg(msg, fmt, ap);
    va_end(ap);
    sapper_log_printf("netsim: %s\n", msg);
}

// Not gated: error lines are written whatever the debug switches say.
void netsim_err(const char* fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    format_msg(msg, fmt, ap);
    va_end(ap);
    char ts[24];
    sapper_log_ts(ts, sizeof ts);
    sapper_log_printf("[%s] netsim: %s\n", ts, msg);
}
