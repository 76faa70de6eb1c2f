#include "platform/spinlock.h"

#include "platform/sapper_types.h"

#include <chrono>
#include <new>
#include <thread>

namespace {

constexpr int SPINS_BEFORE_SLEEP = 1000;

} // namespace

spinlock* spinlock_ctor()
{
    return new (std::nothrow) spinlock;
}

void spinlock_dtor(spinlock* lock)
{
    delete lock;
}

void spinlock_lock(spinlock* lock)
{
    // Holders keep the lock for a few instructions, so a short spin nearly always gets it. A
    // holder put off the processor (the log's holder writing to a full pipe, a busy machine)
    // is waited for asleep: the game thread may run in real time, and spinning there would
    // keep that holder from the processor it needs to let go.
    for (int spins = 0; lock->locked.exchange(true, std::memory_order_acquire); ++spins)
        if (spins >= SPINS_BEFORE_SLEEP)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void spinlock_unlock(spinlock* lock)
{
    bool locked = lock->locked.exchange(true, std::memory_order_acquire);
    SAPPER_ASSERT(locked == true, "spinlock");
    lock->locked.store(false, std::memory_order_release);
}
