#include "platform/sdl_timer.h"

#include <SDL.h>

#include <cerrno>
#include <sched.h>
#include <ctime>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The longest a sleep that came back early is finished by spinning; more than that is slept.
constexpr long SPIN_NS = 2000000;
// How long before its deadline a sleep of 2 ms or more ends, to be finished by spinning.
constexpr long long SPIN_LEAD_NS = 1000000;

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The kernel's scheduling attributes (sched_setattr(2); no C library wrapper).
struct sched_attr_v1 {
    uint32 size;
    uint32 sched_policy;
    uint64 sched_flags;
    int32 sched_nice;
    uint32 sched_priority;
    uint64 sched_runtime;
    uint64 sched_deadline;
    uint64 sched_period;
};

// A short time slice: a thread that sleeps most of the time and asks for little CPU when it
// wakes is let run at once instead of after the running thread's slice (kernels from 6.12 on;
// older ones refuse it and nothing changes).
void ask_short_slice()
{
#ifdef SYS_sched_setattr
    sched_attr_v1 a{};
    a.size = sizeof a;
    a.sched_policy = 0; // SCHED_OTHER
    a.sched_nice = getpriority(PRIO_PROCESS, 0);
    a.sched_runtime = 500000; // ns
    syscall(SYS_sched_setattr, 0, &a, 0u);
#endif
}

// Real time where the process may give it to itself (a real-time limit, or the capability):
// the lowest real-time priority is enough to run before every ordinary process, the moment a
// paced wait ends. Not through SDL: its way, the desktop's real-time service, comes with a limit
// on real-time work done without a sleep (the process is killed past it) that start-up or a
// slow frame would exceed. Nothing this thread starts inherits it (reset on fork).
bool ask_realtime()
{
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_RR);
    return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &sp) == 0;
}

} // namespace

uint32 sdl_timer_ticks_ms()
{
    return SDL_GetTicks();
}

void sdl_timer_delay(uint32 ms)
{
    if (ms == 0)
        return;
    long long deadline = now_ns() + static_cast<long long>(ms) * 1000000LL;
    // The sleep ends a little before the deadline (on a busy machine a thread woken at the
    // deadline gets the processor only later); when it comes back early, the rest is spun.
    long long wake = ms >= 2 ? deadline - SPIN_LEAD_NS : deadline;
    timespec until{static_cast<time_t>(wake / 1000000000LL), static_cast<long>(wake % 1000000000LL)};
    for (;;) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        long long left = deadline - now_ns();
        if (left <= 0)
            return;
        if (left <= SPIN_NS)
            break;
        if (rc != 0 && rc != EINTR)
            return; // no sleep to be had: do not spin for long
    }
    while (now_ns() < deadline) {
    }
}

void sdl_timer_pace_thread(bool realtime)
{
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    if (!realtime || !ask_realtime())
        ask_short_slice(); // also lets the display thread started later inherit the priority
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}
