#include "platform/spinlock.h"

#include "platform/sapper_types.h"

#include <new>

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
    while (lock->locked.exchange(true, std::memory_order_acquire)) {
        // Holders keep the lock for a few instructions only: spin without yielding.
    }
}

void spinlock_unlock(spinlock* lock)
{
    bool locked = lock->locked.exchange(true, std::memory_order_acquire);
    SAPPER_ASSERT(locked == true, "spinlock");
    lock->locked.store(false, std::memory_order_release);
}
