// frame_pace [FRAMES] [HOGS]: how closely the frame clock keeps 80 ms frames, first on an idle
// machine, then with HOGS (default 4) CPU-bound processes competing for the cores, in one run.
// Each frame's start is taken right after the paced wait returns and compared with an even
// grid of 80 ms (the grid's phase is the median of the frames'); printed are the median, the
// 99th percentile and the largest error in ms, and the frames that came a whole frame late.
// The thread is set up as the game thread is (sdl_timer_pace_thread).
#include "game/frameclock.h"
#include "game/game.h"
#include "platform/sdl_timer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32 FTIME_US = 80000;

struct figures {
    double p50, p99, max;
    int late;
};

figures measure(int frames)
{
    using clk = std::chrono::steady_clock;
    std::vector<double> t;
    t.reserve(static_cast<std::size_t>(frames));
    inittimer();
    gethrt(false, 1); // the first wait sets the phase
    for (int k = 0; k < frames; ++k) {
        gethrt(false, 1);
        t.push_back(std::chrono::duration<double, std::milli>(clk::now().time_since_epoch()).count());
    }
    const double period = FTIME_US / 1000.0;
    std::vector<double> e(t.size());
    for (std::size_t k = 0; k < t.size(); ++k)
        e[k] = t[k] - t[0] - static_cast<double>(k) * period;
    std::vector<double> sorted = e;
    std::sort(sorted.begin(), sorted.end());
    double phase = sorted[sorted.size() / 2];
    std::vector<double> err(e.size());
    int late = 0;
    for (std::size_t k = 0; k < e.size(); ++k) {
        err[k] = std::fabs(e[k] - phase);
        if (e[k] - phase >= period)
            ++late;
    }
    std::sort(err.begin(), err.end());
    auto pct = [&](double p) { return err[std::min(err.size() - 1, static_cast<std::size_t>(p * static_cast<double>(err.size())))]; };
    return {pct(0.5), pct(0.99), err.back(), late};
}

void report(const char* what, const figures& f)
{
    std::printf("%-7s p50 %6.2f ms   p99 %6.2f ms   max %6.2f ms   frames a frame late: %d\n", what, f.p50, f.p99,
                f.max, f.late);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::atoi(argv[1]) : 125;
    int hogs = argc > 2 ? std::atoi(argv[2]) : 4;
    if (frames < 10)
        frames = 10;
#ifndef FRAME_PACE_BASELINE
    sdl_timer_pace_thread();
#endif
    dgstate.ftime = FTIME_US;
    std::printf("frame clock at %u us per frame, %d frames each; loaded: %d CPU-bound processes on %ld cores\n",
                FTIME_US, frames, hogs, sysconf(_SC_NPROCESSORS_ONLN));
    report("idle", measure(frames));
    std::vector<pid_t> pids;
    for (int i = 0; i < hogs; ++i) {
        pid_t p = fork();
        if (p == 0) {
            alarm(static_cast<unsigned>(frames / 10 + 30)); // never outlives the benchmark
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (p > 0)
            pids.push_back(p);
    }
    report("loaded", measure(frames));
    for (pid_t p : pids) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    return 0;
}
