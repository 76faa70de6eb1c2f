// frame_pace [FRAMES] [HOGS]: how closely the frame clock keeps 80 ms frames, first on an idle
// machine, then with HOGS (default 4) CPU-bound processes competing for the cores, in one run.
// The error of a frame is how much later than due its wait ended (the wait's own sleep is
// timed: the frame clock's choice of the wait is not measured, only whether the wait holds);
// printed are the median, the 99th percentile and the largest error in ms, and the frames
// that came a whole frame late. The thread is set up as the game thread is.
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

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32 FTIME_US = 80000;

struct figures {
    double p50, p99, max;
    int late;
};

std::vector<double> lateness; // ms past each wait's end

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void timed_delay(uint32 ms)
{
    double due = now_ms() + ms;
    sdl_timer_delay(ms);
    lateness.push_back(std::max(0.0, now_ms() - due));
}

figures measure(int frames)
{
    frameclock_set_source({sdl_timer_ticks_ms, timed_delay});
    inittimer();
    gethrt(false, 1); // the first wait sets the phase
    lateness.clear();
    for (int k = 0; k < frames; ++k)
        gethrt(false, 1);
    std::vector<double> err = lateness;
    std::sort(err.begin(), err.end());
    const double period = FTIME_US / 1000.0;
    int late = static_cast<int>(std::count_if(err.begin(), err.end(), [&](double e) { return e >= period; }));
    auto pct = [&](double p) {
        return err[std::min(err.size() - 1, static_cast<std::size_t>(p * static_cast<double>(err.size())))];
    };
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
    sdl_timer_pace_thread(true);
#endif
    dgstate.ftime = FTIME_US;
    std::printf("frame clock at %u us per frame, %d frames each; loaded: %d CPU-bound processes on %ld cores\n",
                FTIME_US, frames, hogs, sysconf(_SC_NPROCESSORS_ONLN));
    report("idle", measure(frames));
    std::vector<pid_t> pids;
    for (int i = 0; i < hogs; ++i) {
        pid_t p = fork();
        if (p == 0) {
            // Other programs at the ordinary priority (not the game thread's), in the same
            // session, as a build started beside the game is.
            setpriority(PRIO_PROCESS, 0, 0);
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
