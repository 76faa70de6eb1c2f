/*
 * Computes the 32-bit MurmurHash3 of a byte run. Each whole four-byte little-endian block is
 * scrambled by mix_k and folded into the running hash. The one to three trailing bytes are
 * scrambled and folded once. The length is then mixed in and fmix32 finishes the result.
 */
#include "bits/wren_murmur3.h"

namespace {

constexpr std::uint32_t rotl32(std::uint32_t x, unsigned r)
{
    // r is only ever 13 or 15 here. An r of 0 would shift by 32, which C++ leaves undefined.
    return (x << r) | (x >> (32 - r));
}

constexpr std::uint32_t c1 = 0xcc9e2d51;
constexpr std::uint32_t c2 = 0x1b873593;

constexpr std::uint32_t mix_k(std::uint32_t k)
{
    k *= c1;
    k = rotl32(k, 15);
    return k * c2;
}

constexpr std::uint32_t fmix32(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

} // namespace

std::uint32_t wren_murmur3_32(const void* key, std::size_t len, std::uint32_t seed)
{
    const auto* p = static_cast<const std::uint8_t*>(key);
    std::uint32_t h = seed;

    const std::size_t nblocks = len / 4;
    for (std::size_t i = 0; i < nblocks; ++i, p += 4) {
        const std::uint32_t k = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                std::uint32_t{p[3]} << 24;
        h ^= mix_k(k);
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64;
    }

    std::uint32_t k = 0;
    // Tail bytes, for example: len 7 leaves p at byte 4 after one block, and k becomes p[2] << 16
    // | p[1] << 8 | p[0].
    switch (len & 3) {
    case 3:
        k ^= std::uint32_t{p[2]} << 16;
        [[fallthrough]];
    case 2:
        k ^= std::uint32_t{p[1]} << 8;
        [[fallthrough]];
    case 1:
        k ^= p[0];
        h ^= mix_k(k);
        break;
    default:
        break;
    }

    // The length enters modulo 2^32.
    h ^= static_cast<std::uint32_t>(len);
    return fmix32(h);
}
