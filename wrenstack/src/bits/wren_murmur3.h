// MurmurHash3, x86 32-bit variant: the fast hash behind the SIP library's transaction and
// dialog lookups. Hashes over several fields are chained by passing one result as the next seed.
#pragma once

#include <cstddef>
#include <cstdint>

// Hash of len bytes at key (key may be null when len is 0). The bytes are read as little-endian
// words on every host and from any alignment, so a hash is the same everywhere.
std::uint32_t wren_murmur3_32(const void* key, std::size_t len, std::uint32_t seed);
