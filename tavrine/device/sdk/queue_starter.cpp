#include "device/sdk/queue_starter.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace sdk {

queue_starter& queue_starter::instance()
{
    // Never destroyed: a back-end destroyed during the process's exit still cancels through it.
    static queue_starter* const starter = new queue_starter;
    return *starter;
}

void queue_starter::request(const void* key, std::function<void()> start)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (!thread_made_) {
        try {
            std::thread([this] { loop(); }).detach();
            thread_made_ = true;
        } catch (const std::system_error&) {
            // No thread for the starter: the caller starts its own, as the start itself would
            // have found no room either and says so.
            guard.unlock();
            start();
            return;
        }
    }
    queue_.push_back({key, std::move(start)});
    changed_.notify_all();
}

void queue_starter::cancel(const void* key)
{
    std::unique_lock<std::mutex> guard(lock_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [key](const pending& p) { return p.key == key; }),
                 queue_.end());
    changed_.wait(guard, [this, key] { return running_ != key; });
}

void queue_starter::loop()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return !queue_.empty(); });
        pending next = std::move(queue_.front());
        queue_.pop_front();
        running_ = next.key;
        // Unlocked while it runs: a start may take long, and cancel must be able to see it run.
        guard.unlock();
        next.start();
        next.start = nullptr;
        guard.lock();
        running_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace sdk
