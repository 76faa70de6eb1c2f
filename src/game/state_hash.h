// The game state hash: MD5 over the game's fields appended one by one in a fixed order, every
// integer as its little-endian bytes (never raw record memory, so hosts and compilers agree).
// Its value is the first four digest bytes as a big-endian number. Recordings check it every
// 256 ticks and at round and game ends; the NetSim trace logs the per-module hashes.
#pragma once

#include <cstddef>

#include "external/wren_md5.h"
#include "platform/sapper_types.h"

struct state_hash_ctx {
    md5_ctx md5;
    // When set, sees every appended byte as well (tests and divergence dumps); null otherwise.
    void (*tap)(void* arg, const uint8* p, std::size_t n);
    void* tap_arg;
};

using state_hash_append_fn = void (*)(state_hash_ctx* h);

void state_hash_init(state_hash_ctx* h);
// Appends size x count bytes as they lie in memory: for arrays of bytes (int8, uint8, char).
void state_hash_array(state_hash_ctx* h, const void* p, std::size_t size, std::size_t count);
// Appends size bytes as they lie in memory.
void state_hash_mix(state_hash_ctx* h, const void* p, std::size_t size);
uint32 state_hash_final(state_hash_ctx* h);

// Integers by value, little-endian; a bool is one byte, 0 or 1.
void state_hash_u8(state_hash_ctx* h, uint8 v);
void state_hash_i8(state_hash_ctx* h, int8 v);
void state_hash_bool(state_hash_ctx* h, bool v);
void state_hash_u16(state_hash_ctx* h, uint16 v);
void state_hash_i16(state_hash_ctx* h, int16 v);
void state_hash_u32(state_hash_ctx* h, uint32 v);
void state_hash_i32(state_hash_ctx* h, int32 v);
void state_hash_i16_array(state_hash_ctx* h, const int16* p, std::size_t count);

// The whole state, in order: field, sapper, monsters, bags, randv, both total scores, and in
// gauntlet mode the countdown and the time-up flag.
void game_state_append(state_hash_ctx* h);
uint32 game_state_hash();
// The state followed by the tick (uint32).
uint32 game_state_hash_tick(uint32 tick);
// The hash of one append step alone.
uint32 module_hash(state_hash_append_fn append);

uint32 field_hash();
uint32 sapper_debug_hash();
uint32 monster_debug_hash();
uint32 bags_debug_hash();

// Each owning module appends its own state.
void field_debug_hash_append(state_hash_ctx* h);  // the dig state: 150 int16 cells
void sapper_debug_hash_append(state_hash_ctx* h); // bonus state, emeralds, both sapper records
void monster_debug_hash_append(state_hash_ctx* h);
void bags_debug_hash_append(state_hash_ctx* h);
