// The threads that serve the simulated devices, so that one busy core never limits a test or a
// benchmark: each runs an event loop, and each device with its listener, connections and timers
// lives on one of them. The main thread reaches a device's state only through call(); workers
// never wait for the main thread or for each other, so no two waits can form a circle.
#pragma once

#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace devsim {

class worker_threads {
public:
    // At least one thread.
    explicit worker_threads(int count);
    // Stops every thread once what it was given has run, and waits for them.
    ~worker_threads();
    worker_threads(const worker_threads&) = delete;
    worker_threads& operator=(const worker_threads&) = delete;

    // How many threads serve `devices` devices on this machine: one per core, at least two
    // (so that tests always cross threads), never more than the devices.
    static int count_for(int devices);

    int size() const { return int(threads_.size()); }
    QThread* thread(int i) const;
    // Runs `task` on thread i and returns once it has run. Main thread only.
    void call(int i, const std::function<void()>& task);

private:
    class worker_thread;
    std::vector<std::unique_ptr<worker_thread>> threads_;
};

}  // namespace devsim
