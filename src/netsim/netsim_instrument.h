// Synthetic packet loss for testing the link, and the per-phase state-hash trace.
#pragma once

#include "platform/sapper_types.h"

#include <cstddef>

// Transmit side: asked before every send; true drops the datagram (counted as sent).
bool netsim_tx_drop_check(std::size_t len);
// The receive drop rate from SAPPER_NETSIM_RX_DROP_EVERY, 0 when off.
uint32 netsim_rx_drop_every_env();
// The smaller of the two drop rates that are on, or 0.
uint32 netsim_loss_every();
// (salt << 32) | the process's loss seed (SAPPER_NETSIM_LOSS_SEED, or from the clock).
uint64 netsim_loss_seed(uint32 salt);
// SplitMix64 output number n + 1 of a generator seeded with seed.
uint64 netsim_splitmix64(uint64 seed, uint64 n);
// Whether datagram number n is dropped at a rate of 1 in every.
bool netsim_loss_roll(uint64 seed, uint64 n, uint32 every);
// Sends per sync time-out for frames under synthetic loss (0: loss off, timing unchanged).
int netsim_loss_frame_sends();
// The same for a given rate: the fewest copies that are all lost less than once in 10^9.
int netsim_loss_sends(uint32 every);
// The SIP retransmission interval under synthetic loss, 0 for unchanged.
uint32 netsim_loss_retry_sip(uint32 window_ms);
void netsim_tx_mute();
bool netsim_tx_muted();
// A drop rate: a whole decimal number above 0 with nothing after it; false otherwise.
bool netsim_parse_every(const char* text, uint32* everyp);

// The game's clock as the game last told NetSim (any thread may read it).
struct netsim_game_clock;
bool netsim_game_clock_get(netsim_game_clock* c);
