/*
 * Starts POSIX threads and answers questions about thread ids and usable CPUs. Both ways of
 * starting pass the entry and its argument through a heap block to a trampoline, but ownership
 * differs: thread::start keeps the block and frees it after the new thread has published its id,
 * while start_detached gives it away to the new thread. A thread object holds at most one thread,
 * and join or detach makes it ready for another start.
 */
#include "platform/sys/thread.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sys {

namespace {

// Shared by starter and new thread during the handshake only; id 0 means not yet published.
struct start_block {
    start_block(thread_entry entry, void* arg) : entry(entry), arg(arg) { }
    thread_entry entry;
    void* arg;
    std::mutex mutex;
    std::condition_variable published;
    std::uint32_t id = 0;
};

void* trampoline(void* p)
{
    auto* block = static_cast<start_block*>(p);
    // Copied out before the id is published, because the block may be gone by the time entry runs.
    const thread_entry entry = block->entry;
    void* const arg = block->arg;
    {
        // The starter frees the block once it has seen the id; it is not touched after this scope.
        std::lock_guard<std::mutex> hold(block->mutex);
        block->id = current_thread_id();
        // Notified with the mutex held: the starter cannot leave its wait, and so cannot delete
        // the block, until this thread has finished with the condition variable.
        block->published.notify_one();
    }
    entry(arg);
    return nullptr;
}

struct detached_start {
    thread_entry entry;
    void* arg;
};

void* detached_trampoline(void* p)
{
    // Copied and freed before entry runs, so the block does not live as long as the thread does.
    const detached_start start = *static_cast<detached_start*>(p);
    delete static_cast<detached_start*>(p);
    start.entry(start.arg);
    return nullptr;
}

}  // namespace

bool start_detached(thread_entry entry, void* arg)
{
    if (!entry)
        return false;
    auto* start = new (std::nothrow) detached_start{entry, arg};
    if (!start)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    pthread_t handle;
    const bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
        pthread_create(&handle, &attributes, detached_trampoline, start) == 0;
    pthread_attr_destroy(&attributes);
    // With no thread created, nobody else will free the block; after a successful start it belongs
    // to detached_trampoline and must not be touched here.
    if (!started)
        delete start;
    return started;
}

thread::~thread()
{
    // Destroying the wrapper neither stops nor joins the thread.
    detach();
}

bool thread::start(thread_entry entry, void* arg)
{
    // A second start would overwrite handle_, and the first thread could no longer be joined or
    // detached.
    if (started_ || !entry)
        return false;
    auto* block = new (std::nothrow) start_block(entry, arg);
    if (!block)
        return false;
    if (pthread_create(&handle_, nullptr, trampoline, block) != 0) {
        delete block;
        return false;
    }
    // Wait for the id so that it can be read back at once; the new thread publishes it first thing.
    {
        std::unique_lock<std::mutex> hold(block->mutex);
        // The predicate covers an id published before the wait began as well as a spurious
        // wake-up.
        block->published.wait(hold, [block] { return block->id != 0; });
        id_ = block->id;
    }
    delete block;
    started_ = true;
    return true;
}

void thread::join()
{
    if (!started_)
        return;
    pthread_join(handle_, nullptr);
    started_ = false;
    id_ = 0;
}

void thread::detach()
{
    if (!started_)
        return;
    pthread_detach(handle_);
    started_ = false;
    id_ = 0;
}

std::uint32_t current_thread_id()
{
    // The system call runs once per thread; later calls return the stored id.
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
    return id;
}

int cpu_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first because it can be smaller than the machine: a process pinned
    // to 2 of 8 CPUs gets 2. The online count serves only when the mask cannot be read.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace sys
