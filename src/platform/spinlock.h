// A minimal spin lock for critical sections of a few instructions shared by the game,
// audio and network threads. Neither recursive nor fair.
#pragma once

#include <atomic>

struct spinlock {
    std::atomic<bool> locked{false};
};

spinlock* spinlock_ctor();
void spinlock_dtor(spinlock* lock);
void spinlock_lock(spinlock* lock);
void spinlock_unlock(spinlock* lock);
