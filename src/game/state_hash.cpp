/*
 * Every typed append funnels into state_hash_mix, which feeds the running MD5 and, when set, the
 * tap, so both see the same bytes in the same order. A context is used as init, then any number of
 * appends, then final once. game_state_append fixes the game-wide order, and module_hash runs one
 * module's append in a fresh context, so a per-module value never depends on the other modules.
 */
#include "game/state_hash.h"

#include <cstdint>

#include "game/actors.h"
#include "game/game.h"

void state_hash_init(state_hash_ctx* h)
{
    md5_init(&h->md5);
    h->tap = nullptr;
    h->tap_arg = nullptr;
}

void state_hash_mix(state_hash_ctx* h, const void* p, std::size_t size)
{
    md5_update(&h->md5, p, size);
    // Zero-length appends still reach MD5 but never call the tap.
    if (h->tap != nullptr && size != 0)
        h->tap(h->tap_arg, static_cast<const uint8*>(p), size);
}

void state_hash_array(state_hash_ctx* h, const void* p, std::size_t size, std::size_t count)
{
    // Rejects a size × count product that would wrap around size_t. For example, 2-byte elements ×
    // 150 gives 300 bytes, and a count of 0 passes without dividing.
    SAPPER_ASSERT(count == 0 || size <= SIZE_MAX / count, "state_hash");
    state_hash_mix(h, p, size * count);
}

uint32 state_hash_final(state_hash_ctx* h)
{
    uint8 d[MD5_DIGEST_LEN];
    md5_finalize(&h->md5, d);
    // For example, digest bytes 12 34 56 78 (hex) give 0x12345678.
    return uint32{d[0]} << 24 | uint32{d[1]} << 16 | uint32{d[2]} << 8 | uint32{d[3]};
}

void state_hash_u8(state_hash_ctx* h, uint8 v)
{
    state_hash_mix(h, &v, 1);
}

void state_hash_i8(state_hash_ctx* h, int8 v)
{
    // Signed values go through the same-width unsigned type, so -2 as int16 becomes 0xFFFE and is
    // appended as bytes FE FF.
    state_hash_u8(h, static_cast<uint8>(v));
}

void state_hash_bool(state_hash_ctx* h, bool v)
{
    state_hash_u8(h, v ? 1 : 0);
}

void state_hash_u16(state_hash_ctx* h, uint16 v)
{
    const uint8 b[2] = {static_cast<uint8>(v), static_cast<uint8>(v >> 8)};
    state_hash_mix(h, b, sizeof b);
}

void state_hash_i16(state_hash_ctx* h, int16 v)
{
    state_hash_u16(h, static_cast<uint16>(v));
}

void state_hash_u32(state_hash_ctx* h, uint32 v)
{
    const uint8 b[4] = {static_cast<uint8>(v), static_cast<uint8>(v >> 8), static_cast<uint8>(v >> 16),
                        static_cast<uint8>(v >> 24)};
    state_hash_mix(h, b, sizeof b);
}

void state_hash_i32(state_hash_ctx* h, int32 v)
{
    state_hash_u32(h, static_cast<uint32>(v));
}

void state_hash_i16_array(state_hash_ctx* h, const int16* p, std::size_t count)
{
    // Element by element through state_hash_i16, so each value is appended little-endian whatever
    // the host's byte order.
    for (std::size_t i = 0; i < count; ++i)
        state_hash_i16(h, p[i]);
}

void game_state_append(state_hash_ctx* h)
{
    field_debug_hash_append(h);
    sapper_debug_hash_append(h);
    monster_debug_hash_append(h);
    bags_debug_hash_append(h);
    state_hash_i32(h, dgstate.randv);
    state_hash_i32(h, gettscore(0));
    state_hash_i32(h, gettscore(1));
    if (dgstate.gauntlet) {
        state_hash_u32(h, dgstate.cgtime);
        state_hash_bool(h, dgstate.timeout);
    }
}

uint32 game_state_hash()
{
    state_hash_ctx h;
    state_hash_init(&h);
    game_state_append(&h);
    return state_hash_final(&h);
}

uint32 game_state_hash_tick(uint32 tick)
{
    state_hash_ctx h;
    state_hash_init(&h);
    game_state_append(&h);
    // Appended after the state, so the same state at two ticks hashes differently.
    state_hash_u32(&h, tick);
    return state_hash_final(&h);
}

uint32 module_hash(state_hash_append_fn append)
{
    state_hash_ctx h;
    SAPPER_ASSERT(append != nullptr, "state_hash");
    state_hash_init(&h);
    append(&h);
    return state_hash_final(&h);
}

uint32 field_hash()
{
    return module_hash(field_debug_hash_append);
}

uint32 sapper_debug_hash()
{
    return module_hash(sapper_debug_hash_append);
}

uint32 monster_debug_hash()
{
    return module_hash(monster_debug_hash_append);
}

uint32 bags_debug_hash()
{
    return module_hash(bags_debug_hash_append);
}
