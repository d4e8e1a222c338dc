/*
 * Admits callbacks by a flag and a count that share one lock.
 */
#include "device/sdk/callback_presence.h"

namespace sdk {

bool callback_presence::enter()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!alive_)
        return false;
    ++handling_;
    return true;
}

void callback_presence::leave()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (--handling_ == 0)
        idle_.notify_all();
}

void callback_presence::end()
{
    std::unique_lock<std::mutex> guard(lock_);
    alive_ = false;
    // Waiting releases lock_, so leave() can count down; a handler that called end() would wait
    // for itself.
    idle_.wait(guard, [this] { return handling_ == 0; });
}

}  // namespace sdk
