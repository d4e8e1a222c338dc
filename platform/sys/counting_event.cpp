#include "platform/sys/counting_event.h"

#include <chrono>

namespace sys {

void counting_event::set()
{
    // Notified under the lock: a waiter that takes this set may destroy the event at once, so the
    // setter must not touch it after unlocking.
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
    wake_.notify_one();
}

bool counting_event::wait(std::uint32_t ms)
{
    std::unique_lock<std::mutex> hold(mutex_);
    const auto available = [this] { return count_ > 0; };
    if (ms == wait_forever)
        wake_.wait(hold, available);
    else if (!wake_.wait_for(hold, std::chrono::milliseconds(ms), available))
        return false;
    --count_;
    return true;
}

}  // namespace sys
