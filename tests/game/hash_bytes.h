// The bytes one append step of the state hash produces, as the tests compare them.
#pragma once

#include "game/state_hash.h"

#include <vector>

namespace hashbytes {

inline void tap_into(void* arg, const uint8* p, std::size_t n)
{
    auto* v = static_cast<std::vector<uint8>*>(arg);
    v->insert(v->end(), p, p + n);
}

inline std::vector<uint8> capture(state_hash_append_fn append)
{
    std::vector<uint8> out;
    state_hash_ctx h{};
    state_hash_init(&h);
    h.tap = tap_into;
    h.tap_arg = &out;
    append(&h);
    (void)state_hash_final(&h);
    return out;
}

} // namespace hashbytes
