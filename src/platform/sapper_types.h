// Integer types and small shared constants of the whole game.
#pragma once

#include <cstdint>

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;

// Directions: right, up, left, down; -1 none.
inline constexpr int16 DIR_NONE = -1;
inline constexpr int16 DIR_RIGHT = 0;
inline constexpr int16 DIR_UP = 2;
inline constexpr int16 DIR_LEFT = 4;
inline constexpr int16 DIR_DOWN = 6;

// The playfield grid.
inline constexpr int MWIDTH = 15;
inline constexpr int MHEIGHT = 10;
inline constexpr int MAX_LEVELS = 8; // maps in a levels file

// Fatal internal invariant: names the condition and the module, then aborts.
[[noreturn]] void sapper_assert_fail(const char* cond, const char* module, const char* file, int line);
#define SAPPER_ASSERT(cond, module) \
    ((cond) ? (void)0 : sapper_assert_fail(#cond, module, __FILE__, __LINE__))
