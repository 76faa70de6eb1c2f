#include "platform/sdl_timer.h"

#include <SDL.h>

#include <cerrno>
#include <ctime>

#include <sys/prctl.h>

namespace {

// The longest a sleep that came back early is finished by spinning; more than that is slept.
constexpr long SPIN_NS = 2000000;

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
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
    timespec until{static_cast<time_t>(deadline / 1000000000LL), static_cast<long>(deadline % 1000000000LL)};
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

void sdl_timer_pace_thread()
{
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}
