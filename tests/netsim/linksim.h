// The link simulator: two protocol-thread states joined by an in-memory datagram link on a
// virtual clock, each driven by a model of the game's lockstep frame loop. The link loses,
// delays, reorders, duplicates and blacks out datagrams as told.
#pragma once

#include "netsim/netsim_thread.h"

#include <cstdint>
#include <string>
#include <vector>

struct linksim_conditions {
    const char* name = "";
    double loss_ab = 0, loss_ba = 0; // drop probability, caller to answerer and back
    uint32_t delay_ms = 0;           // one-way delay
    uint32_t jitter_ms = 0;          // extra delay, uniform in 0..jitter (reorders)
    double dup = 0;                  // probability of a second copy
    uint32_t blackout_at_ms = 0;     // both directions dead from here ...
    uint32_t blackout_ms = 0;        // ... for this long (0: none)
    uint32_t frame_ms = 80;
    uint32_t frames = 500;
    uint32_t answerer_start_ms = 0; // the answerer's first frame comes this much later
    uint64_t seed = 1;
};

struct linksim_side_result {
    uint32_t delivered = 0;   // peer frames handed to this side's game
    uint32_t stalls = 0;      // frames delivered more than one frame time after they were due
    uint32_t sends = 0;       // datagrams sent
    uint32_t resends = 0;     // of them, repeats of a frame already sent
    bool in_order = true;     // every frame exactly once, in order, with the peer's byte
    bool failed = false;      // the session failed on this side
    std::string why;          // its reason
    std::vector<int> leads;   // the lead of every delivered frame, ms
    int32_t rtprop_us = 0;    // the filter at the end
};

struct linksim_result {
    linksim_side_result side[2];
    uint64_t end_ms = 0; // virtual time when the run ended
    bool completed() const { return side[0].delivered == frames && side[1].delivered == frames; }
    uint32_t frames = 0;
    double stall_free() const;        // fraction of frames without a stall, both sides
    double resends_per_frame() const; // retransmissions per frame, both sides
};

linksim_result linksim_run(const linksim_conditions& c);

// The virtual clock behind NetSim's clocks while a simulation (or a test) holds it.
class linksim_clock {
public:
    explicit linksim_clock(uint64_t start_ns = 10'000'000'000ull);
    ~linksim_clock();
    linksim_clock(const linksim_clock&) = delete;
    linksim_clock& operator=(const linksim_clock&) = delete;
    static void set_ns(uint64_t ns);
    static uint64_t ns();
    static void advance_ms(uint64_t ms) { set_ns(ns() + ms * 1000000ull); }
};
