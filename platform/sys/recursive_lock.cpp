/*
 * Adds ownership and a depth count to a plain mutex. The first lock takes the mutex and records
 * the thread; nested ones just count, and the unlock that brings the depth to 0 releases it.
 */
#include "platform/sys/recursive_lock.h"

#include "platform/sys/thread.h"

namespace sys {

void recursive_lock::lock()
{
    const std::uint32_t me = current_thread_id();
    // Relaxed order suffices: only this thread ever stores its own id, and the mutex orders the
    // protected data.
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    mutex_.lock();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
}

bool recursive_lock::try_lock()
{
    const std::uint32_t me = current_thread_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    if (!mutex_.try_lock())
        return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

bool recursive_lock::unlock()
{
    if (!held_by_caller())
        return false;
    if (--depth_ == 0) {
        // The owner is cleared before the mutex is released; afterwards the store could erase the
        // next owner's id.
        owner_.store(0, std::memory_order_relaxed);
        mutex_.unlock();
    }
    return true;
}

bool recursive_lock::held_by_caller() const
{
    return owner_.load(std::memory_order_relaxed) == current_thread_id();
}

}  // namespace sys
