// Starts the back-ends' queue threads on a thread of its own, in the order they were asked for:
// making a thread and checking the room for it cost about a millisecond, and a run asks for
// thousands at once from the GUI thread. Any thread; the one instance lives until the process ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sdk {

class queue_starter {
public:
    static queue_starter& instance();

    queue_starter(const queue_starter&) = delete;
    queue_starter& operator=(const queue_starter&) = delete;

    // Runs start on the starter thread, after every start asked for before; key names the
    // back-end it belongs to.
    void request(const void* key, std::function<void()> start);
    // Forgets key's starts not yet begun and returns once none of them runs: after it the key's
    // owner may be destroyed. Never from inside a start.
    void cancel(const void* key);

private:
    queue_starter() = default;
    // The thread itself is never ended: back-ends may be destroyed while the process exits.
    ~queue_starter() = default;
    void loop();

    struct pending {
        const void* key;
        std::function<void()> start;
    };

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<pending> queue_;
    const void* running_ = nullptr;
    bool thread_made_ = false;
};

}  // namespace sdk
