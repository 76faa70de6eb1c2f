// The frame clock's time and sleep for tests: a millisecond counter that moves only when the
// paced wait sleeps (or the test says so), with every sleep kept. Put in with frameclock_set_source({FakeClock::ticks, FakeClock::delay}).
#pragma once

#include "platform/sapper_types.h"

#include <vector>

struct FakeClock {
    static inline uint32 now = 100000;
    static inline std::vector<uint32> sleeps;
    static uint32 ticks() { return now; }
    static void delay(uint32 ms)
    {
        sleeps.push_back(ms);
        now += ms;
    }
};
