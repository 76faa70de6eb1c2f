// The NetSim frame exchange over the simulated link, under a table of link conditions: frames
// delivered, stalls (a frame delivered more than one frame time after its due time) and
// retransmissions per frame, summed over several seeds. Each run is a whole session of 80 ms
// frames on a virtual clock; the wall time measured is the simulator's own.
#include "linksim.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct bench_row {
    std::string name;
    linksim_conditions c;
};

std::vector<bench_row> rows()
{
    std::vector<bench_row> out;
    auto add = [&out](const std::string& name, double loss_ab, double loss_ba, uint32_t delay, uint32_t jitter,
                      double dup, uint32_t blackout_ms) {
        linksim_conditions c;
        c.loss_ab = loss_ab;
        c.loss_ba = loss_ba;
        c.delay_ms = delay;
        c.jitter_ms = jitter;
        c.dup = dup;
        c.blackout_at_ms = 10000;
        c.blackout_ms = blackout_ms;
        c.frames = 1000;
        out.push_back({name, c});
    };
    add("clean/d20", 0, 0, 20, 0, 0, 0);
    add("loss10/d20", 0.1, 0.1, 20, 0, 0, 0);
    add("loss30/d20", 0.3, 0.3, 20, 0, 0, 0);
    add("loss50/d20", 0.5, 0.5, 20, 0, 0, 0);
    add("d20/jitter20", 0, 0, 20, 20, 0, 0);
    add("d20/jitter40", 0, 0, 20, 40, 0, 0);
    add("loss10/d20/jitter40", 0.1, 0.1, 20, 40, 0, 0);
    add("loss10/d20/dup20", 0.1, 0.1, 20, 10, 0.2, 0);
    add("loss30to0/d20", 0.3, 0, 20, 0, 0, 0);
    add("loss10/d80", 0.1, 0.1, 80, 0, 0, 0);
    add("loss10/d20/blackout500", 0.1, 0.1, 20, 0, 0, 500);
    return out;
}

void run_row(benchmark::State& state, linksim_conditions c)
{
    const int seeds = 10;
    double frames = 0, delivered = 0, stalls = 0, resends = 0, failed = 0;
    for (auto _ : state) {
        frames = delivered = stalls = resends = failed = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            c.seed = static_cast<uint64_t>(seed);
            linksim_result r = linksim_run(c);
            for (const linksim_side_result& s : r.side) {
                frames += c.frames;
                delivered += s.delivered;
                stalls += s.stalls;
                resends += s.resends;
                failed += s.failed ? 1 : 0;
            }
        }
    }
    state.counters["delivered_%"] = 100.0 * delivered / frames;
    state.counters["stall_free_%"] = delivered > 0 ? 100.0 * (1.0 - stalls / delivered) : 0;
    state.counters["resends/frame"] = delivered > 0 ? resends / delivered : 0;
    state.counters["failed_sides"] = failed;
}

const bool registered = [] {
    for (const bench_row& r : rows())
        benchmark::RegisterBenchmark(("linksim/" + r.name).c_str(), run_row, r.c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

} // namespace
