/*
 * Keeps one flag per event behind a single mutex and condition variable. The setters raise flags
 * and wake the waiters; wait sleeps until its condition holds, then lowers the flags it consumed
 * before it releases the mutex, so two waiters cannot both take the same signal.
 */
#include "platform/sys/multiple_event.h"

#include "platform/sys/clock.h"

#include <algorithm>
#include <chrono>

namespace sys {

void multiple_event::create(int n)
{
    std::lock_guard<std::mutex> hold(mutex_);
    signalled_.assign(n > 0 ? static_cast<std::size_t>(n) : 0, false);
}

int multiple_event::size() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(signalled_.size());
}

bool multiple_event::set(int i)
{
    // Notified under the lock: the woken waiter may destroy the group at once.
    std::lock_guard<std::mutex> hold(mutex_);
    if (i < 0 || static_cast<std::size_t>(i) >= signalled_.size())
        return false;
    signalled_[static_cast<std::size_t>(i)] = true;
    // Waiters may want different things, any event or all of them, so waking just one could pick a
    // thread whose condition still fails.
    changed_.notify_all();
    return true;
}

void multiple_event::set_all()
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::fill(signalled_.begin(), signalled_.end(), true);
    changed_.notify_all();
}

int multiple_event::wait(bool wait_all, std::uint32_t ms)
{
    std::unique_lock<std::mutex> hold(mutex_);
    if (signalled_.empty())
        return failed;
    int found = timed_out;
    const auto ready = [&] {
        if (wait_all) {
            if (std::find(signalled_.begin(), signalled_.end(), false) != signalled_.end())
                return false;
            found = 0;
            return true;
        }
        const auto it = std::find(signalled_.begin(), signalled_.end(), true);
        if (it == signalled_.end())
            return false;
        // With flags 0, 1, 1 found becomes 1, and event 2 stays signalled for a later wait.
        found = static_cast<int>(it - signalled_.begin());
        return true;
    };
    // The condition is tested before sleeping, so earlier signals count and ms 0 works as a plain
    // poll.
    if (ms == wait_forever)
        changed_.wait(hold, ready);
    else if (!changed_.wait_for(hold, std::chrono::milliseconds(ms), ready))
        return timed_out;
    if (wait_all)
        std::fill(signalled_.begin(), signalled_.end(), false);
    else
        signalled_[static_cast<std::size_t>(found)] = false;
    return found;
}

}  // namespace sys
