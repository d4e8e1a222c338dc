// Runs calls into a device library that may block (its start, a login, an upgrade's start, a
// logout), one at a time and in the order they were posted, on a thread of its own, so that a
// call that takes long or never returns holds neither the GUI thread nor the stop signals. The
// thread runs while calls wait and ends when none is left; one that never returns keeps the calls
// posted after it waiting.
// post: any thread. The calls run on the call thread; whatever they hand back goes by the caller's
// own means (a queued call). An object of it must outlive every call posted to it.
#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <mutex>

namespace sdk {

class call_thread {
public:
    call_thread() = default;
    call_thread(const call_thread&) = delete;
    call_thread& operator=(const call_thread&) = delete;

    // Queues call; false, with why in *error, when no thread could be started for it (the call
    // is then dropped).
    bool post(std::function<void()> call, QString* error);

private:
    void run();

    std::mutex lock_;
    std::deque<std::function<void()>> calls_;
    bool running_ = false;
};

}  // namespace sdk
