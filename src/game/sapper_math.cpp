// The game's random number generator and the seeds of its rounds.
#include "game/game.h"
#include "netsim/netsim.h"

#include <ctime>

// Each call advances randv by one step of a 32-bit linear congruential sequence (times 22695477,
// plus 1, wrapping), stores it back as signed, and returns the low 31 bits modulo n, which is
// 0..n-1 for a positive n.
int16 randno(int16 n)
{
    uint32 v = static_cast<uint32>(dgstate.randv) * 22695477u + 1u;
    dgstate.randv = static_cast<int32>(v);
    return static_cast<int16>(static_cast<int32>(v & 0x7FFFFFFFu) % n);
}

// n + 1 is added in 32 bits before the golden-ratio multiple, so round 0 already moves off base
// and n = 0xFFFFFFFF adds nothing; the two xor-shift-multiply steps then spread every input bit
// over the output.
uint64 splitmix64(uint64 base, uint32 n)
{
    uint64 z = base + static_cast<uint64>(static_cast<uint32>(n + 1u)) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the low 32 bits of the mixed value as the signed seed of the round.
int32 roundseed(uint64 base, uint32 round)
{
    return static_cast<int32>(static_cast<uint32>(splitmix64(base, round)));
}

// Both peers of a network session take the session nonce, so their rounds match. Otherwise the
// counter in bits 48 and up separates games started within the same second and clock reading.
uint64 seedbase()
{
    static uint32 gamecounter = 0;
    if (dgstate.netsim && netsim_session_active())
        return netsim_session_nonce();
    ++gamecounter;
    return static_cast<uint64>(std::time(nullptr)) ^ (static_cast<uint64>(std::clock()) << 32) ^
           (static_cast<uint64>(gamecounter) << 48);
}
