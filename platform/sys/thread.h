// Plain OS threads for the SDK: start with an entry function and an argument, join without limit,
// or let go. A thread cannot be killed from outside.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace sys {

using thread_entry = unsigned (*)(void* arg);

// One started thread. Not copyable; whoever holds it may join it once. Any thread may call.
class thread {
public:
    thread() = default;
    ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Starts entry(arg). Returns false when the system refused a new thread (nothing changes then)
    // or when a thread is already held.
    bool start(thread_entry entry, void* arg);
    // Waits without limit for the thread to end and forgets it; nothing when none is held.
    void join();
    // Forgets the thread without waiting; it runs on and cleans up after itself.
    void detach();

    bool running() const { return started_; }
    // The kernel's id of the started thread (0 when none), known as soon as start returned.
    std::uint32_t id() const { return id_; }

private:
    pthread_t handle_{};
    bool started_ = false;
    std::uint32_t id_ = 0;
};

// Starts entry(arg) on a thread that nobody joins: it is detached from its creation on, so a
// process that ends at any moment never holds it as an unjoined thread. Returns false when the
// system refused a new thread.
bool start_detached(thread_entry entry, void* arg);

// The kernel's id of the calling thread.
std::uint32_t current_thread_id();

// Number of CPUs this process may run on (at least 1).
int cpu_count();

}  // namespace sys
