/*
 * Reads synthetic-loss settings from the environment, each once, on first use, through
 * function-local statics. A process-wide seed, from the environment or else from the clock, is
 * salted and fed with a datagram number into SplitMix64 to decide drops. The transmit side numbers
 * every checked send with one shared atomic counter. The receive rate is only parsed here and
 * returned to its caller.
 */
#include "netsim/netsim_instrument.h"

#include "platform/numbers.h"
#include "platform/sapper_log.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// A whole decimal number that fits 32 bits, nothing before or after it.
bool parse_u32(const char* text, uint32* vp)
{
    if (text == nullptr)
        return false;
    number_result<uint32> r = parse_decimal<uint32>(text);
    if (r.ok())
        *vp = r.value;
    return r.ok();
}

uint32 seed32()
{
    // A local static's initializer runs once, even with several threads calling. The seed is
    // logged so a lossy run can be repeated by setting SAPPER_NETSIM_LOSS_SEED to it.
    static const uint32 seed = [] {
        uint32 s = 0;
        if (!parse_u32(std::getenv("SAPPER_NETSIM_LOSS_SEED"), &s)) {
            static int anchor;
            uint64 x = sapper_log_mono_ns() ^ static_cast<uint64>(reinterpret_cast<std::uintptr_t>(&anchor));
            // Folds the 64 mixed bits into 32 by XORing the halves.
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
            // Zero or malformed text leaves every at 0, and tx_drop_check then never drops.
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
    // The salt fills the high word, so streams share one seed yet differ. For example, seed 7 with
    // salt 1 gives 0x0000000100000007.
    return (static_cast<uint64>(salt) << 32) | seed32();
}

uint64 netsim_splitmix64(uint64 seed, uint64 n)
{
    // Using n + 1 makes n = 0 yield the generator's first output; the multiply-xorshift steps
    // scramble the bits.
    uint64 z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool netsim_loss_roll(uint64 seed, uint64 n, uint32 every)
{
    // every 0 never drops and every 1 drops all. With every = 4, a datagram drops when its mixed
    // output is divisible by 4, about one in four.
    return every != 0 && netsim_splitmix64(seed, n) % every == 0;
}

bool netsim_tx_drop_check(std::size_t len)
{
    const tx_loss& c = tx_loss_cfg();
    if (c.every == 0)
        return false;
    // fetch_add plus 1 numbers sends from 1 and gives concurrent senders distinct numbers.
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

