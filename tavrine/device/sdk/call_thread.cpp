/*
 * Feeds queued calls to a detached thread that post() starts when none runs; lock_ guards both the
 * queue and running_.
 */
#include "device/sdk/call_thread.h"

#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace sdk {

bool call_thread::post(std::function<void()> call, QString* error)
{
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
    if (running_)
        return true;
    try {
        // Detached: a call that never returns must not hold the process's end.
        std::thread([this] { run(); }).detach();
    } catch (const std::system_error& e) {
        // With no thread running the queue was empty, so the back is this call.
        calls_.pop_back();
        *error = QString::fromLocal8Bit(std::strerror(e.code().value()));
        return false;
    }
    // Set before lock_ is released, so run() cannot clear it first.
    running_ = true;
    return true;
}

void call_thread::run()
{
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (calls_.empty()) {
                running_ = false;
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // Runs outside lock_, so post() does not wait for a blocking call.
        call();
    }
}

}  // namespace sdk
