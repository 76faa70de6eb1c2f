// The input runs of an extended recording's I record, shared by the recorder and the
// generator tool. A slot's value for a tick is its control byte masked to CTRL_GAME_MASK
// (platform/controls.h), or 128 when the slot's controls were not read in that tick.
#pragma once

#include <cstdint>
#include <span>
#include <string>

inline constexpr std::uint32_t ESRF_UNREAD = 128;

// One run list: a space, then per maximal run of equal values one character ('@' + value,
// 128 as '@') and the run length in decimal when it is 2 or more.
std::string esrf_runlist(std::span<const std::uint32_t> v);
// The whole I record without its line end: the agreed form when the slots agree on every
// tick (unread slots ignored), else the slot digits and one run list per listed slot.
std::string esrf_irecord(std::span<const std::uint32_t> s0, std::span<const std::uint32_t> s1);
