// Synthetic packet loss for testing the link, and the per-phase state-hash trace. Synthetic loss
// only drops datagrams: the schedules of the frame link and of SIP stay those of real play, so
// that a lossy test measures what a player gets.
#pragma once

#include "platform/sapper_types.h"

#include <cstddef>

// Transmit side: asked before every send; true drops the datagram (counted as sent).
bool netsim_tx_drop_check(std::size_t len);
// The receive drop rate from SAPPER_NETSIM_RX_DROP_EVERY, 0 when off.
uint32 netsim_rx_drop_every_env();
// (salt << 32) | the process's loss seed (SAPPER_NETSIM_LOSS_SEED, or from the clock).
uint64 netsim_loss_seed(uint32 salt);
// SplitMix64 output number n + 1 of a generator seeded with seed.
uint64 netsim_splitmix64(uint64 seed, uint64 n);
// Whether datagram number n is dropped at a rate of 1 in every.
bool netsim_loss_roll(uint64 seed, uint64 n, uint32 every);
// A drop rate: a whole decimal number above 0 with nothing after it; false otherwise.
bool netsim_parse_every(const char* text, uint32* everyp);
