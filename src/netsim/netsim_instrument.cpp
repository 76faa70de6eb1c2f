#include "netsim/netsim_instrument.h"

#include "netsim/netsim.h"
#include "netsim/netsim_platform.h"
#include "platform/sapper_log.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// A whole decimal number that fits 32 bits, nothing before or after it.
bool parse_u32(const char* text, uint32* vp)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    uint64 v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<uint64>(*p - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    *vp = static_cast<uint32>(v);
    return true;
}

uint32 seed32()
{
    static const uint32 seed = [] {
        uint32 s = 0;
        if (!parse_u32(std::getenv("SAPPER_NETSIM_LOSS_SEED"), &s)) {
            static int anchor;
            uint64 x = netsim_monotonic_ns() ^ static_cast<uint64>(reinterpret_cast<std::uintptr_t>(&anchor));
            s = static_cast<uint32>(x) ^ static_cast<uint32>(x >> 32);
        }
        sapper_log_printf("netsim: synthetic loss seed %u (SAPPER_NETSIM_LOSS_SEED)\n", s);
        return s;
    }();
    return seed;
}

struct tx_loss {
    uint32 every;
    uint64 seed;
};

const tx_loss& tx_loss_cfg()
{
    static const tx_loss cfg = [] {
        tx_loss c{0, 0};
        const char* v = std::getenv("SAPPER_NETSIM_TX_DROP_EVERY");
        if (v != nullptr) {
            if (netsim_parse_every(v, &c.every)) {
                c.seed = netsim_loss_seed(1);
                sapper_log_printf("netsim: synthetic tx loss enabled, dropping 1 in %u packets\n", c.every);
            } else {
                sapper_log_printf("netsim: ignoring invalid SAPPER_NETSIM_TX_DROP_EVERY=%s\n", v);
            }
        }
        return c;
    }();
    return cfg;
}

std::atomic<uint32> g_tx_count{0};
std::atomic<bool> g_tx_muted{false};

// What the game last published of its clock (written on the main thread, read by log lines).
std::atomic<bool> g_game_clock_known{false};
std::atomic<bool> g_game_running{false};
std::atomic<uint32> g_game_frame{0};
std::atomic<uint32> g_game_tick{0};
std::atomic<const netsim_game_view*> g_game_view{nullptr};

} // namespace

bool netsim_parse_every(const char* text, uint32* everyp)
{
    uint32 v = 0;
    if (!parse_u32(text, &v) || v == 0)
        return false;
    *everyp = v;
    return true;
}

uint64 netsim_loss_seed(uint32 salt)
{
    return (static_cast<uint64>(salt) << 32) | seed32();
}

uint64 netsim_splitmix64(uint64 seed, uint64 n)
{
    uint64 z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool netsim_loss_roll(uint64 seed, uint64 n, uint32 every)
{
    return every != 0 && netsim_splitmix64(seed, n) % every == 0;
}

bool netsim_tx_drop_check(std::size_t len)
{
    const tx_loss& c = tx_loss_cfg();
    if (g_tx_muted.load(std::memory_order_relaxed))
        return true;
    if (c.every == 0)
        return false;
    uint32 n = g_tx_count.fetch_add(1) + 1;
    if (netsim_loss_roll(c.seed, n, c.every)) {
        sapper_log_printf("netsim: synthetic tx drop packet=%u len=%u\n", n, static_cast<unsigned>(len));
        return true;
    }
    return false;
}

uint32 netsim_rx_drop_every_env()
{
    static const uint32 every = [] {
        uint32 e = 0;
        const char* v = std::getenv("SAPPER_NETSIM_RX_DROP_EVERY");
        if (v != nullptr && !netsim_parse_every(v, &e))
            sapper_log_printf("netsim-rx: ignoring invalid SAPPER_NETSIM_RX_DROP_EVERY=%s\n", v);
        return e;
    }();
    return every;
}

uint32 netsim_loss_every()
{
    uint32 tx = tx_loss_cfg().every;
    uint32 rx = netsim_rx_drop_every_env();
    if (tx == 0)
        return rx;
    if (rx == 0)
        return tx;
    return tx < rx ? tx : rx;
}

int netsim_loss_sends(uint32 every)
{
    if (every < 2)
        return 0;
    int n = 1;
    uint64 p = every;
    while (p < 1000000000u) {
        p *= every;
        ++n;
    }
    return n;
}

int netsim_loss_frame_sends()
{
    static const int sends = [] {
        uint32 e = netsim_loss_every();
        int n = netsim_loss_sends(e);
        if (n != 0)
            sapper_log_printf(
                "netsim: synthetic loss of 1 in %u: a frame sent again in 1 ms at first, %d times in the sync timeout\n", e,
                n);
        return n;
    }();
    return sends;
}

uint32 netsim_loss_retry_sip(uint32 window_ms)
{
    static const uint32 interval = [window_ms] {
        int n = netsim_loss_sends(netsim_loss_every());
        if (n == 0)
            return 0u;
        uint32 iv = n - 1 >= 32 ? 0 : window_ms >> (n - 1);
        if (iv < 1)
            iv = 1;
        if (iv >= 500)
            return 0u;
        uint32 count = 0, sum = 0, step = iv;
        while (sum < window_ms) {
            sum += step;
            ++count;
            if (step < window_ms)
                step *= 2;
        }
        sapper_log_printf("netsim-sip: synthetic loss of 1 in %u: INVITEs and 200s sent again in %u ms, for %u of "
                          "them in %u ms\n",
                          netsim_loss_every(), iv, count, window_ms);
        return iv;
    }();
    return interval;
}

void netsim_tx_mute()
{
    if (!g_tx_muted.exchange(true))
        sapper_log_printf("netsim: muted, nothing is sent from now on\n");
}

bool netsim_tx_muted()
{
    return g_tx_muted.load();
}

void netsim_set_game_view(const netsim_game_view* view)
{
    g_game_view.store(view);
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

// Called by the game loop on the main thread at every phase of a tick: publishes the game's
// clock for the log lines of the other threads, and writes the trace line when asked to.
void netsim_trace_state(const char* phase, bool levdone, bool alldead, int16 penalty)
{
    const netsim_game_view* view = g_game_view.load();
    if (view == nullptr)
        return;
    if (view->clock != nullptr) {
        netsim_game_clock gc{};
        view->clock(&gc);
        g_game_running.store(gc.running, std::memory_order_relaxed);
        g_game_frame.store(gc.frame, std::memory_order_relaxed);
        g_game_tick.store(gc.tick, std::memory_order_relaxed);
        g_game_clock_known.store(true, std::memory_order_release);
    }
    static const bool trace_on = std::getenv("SAPPER_NETSIM_TRACE") != nullptr;
    netsim_trace_values v{};
    if (!trace_on || view->trace_values == nullptr || !view->trace_values(&v))
        return;
    sapper_log_printf("netsim-trace: lp=%d frame=%u phase=%s rand=%08x field=%08x dig=%08x mon=%08x bag=%08x "
                      "levdone=%d alldead=%d timeout=%d cur=%d penalty=%d\n",
                      netsim_local_player() + 1, v.frame, phase, static_cast<uint32>(v.randv), v.field, v.dig, v.mon,
                      v.bag, levdone ? 1 : 0, alldead ? 1 : 0, v.timeout ? 1 : 0, v.cur, static_cast<int>(penalty));
}
