// A re-entrant lock with an owner: the thread that holds it may take it again and must release it
// as often; only the owner may release it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace sys {

// Any thread; unlock only from the owning thread.
class recursive_lock {
public:
    recursive_lock() = default;
    recursive_lock(const recursive_lock&) = delete;
    recursive_lock& operator=(const recursive_lock&) = delete;

    void lock();
    // True when the caller now holds the lock, also when it already did.
    bool try_lock();
    // False (and nothing changes) when the caller is not the owner.
    bool unlock();
    bool held_by_caller() const;

private:
    std::mutex mutex_;
    // The owner's thread id, 0 when free. Only the owner writes it while holding the mutex; other
    // threads read it only to learn that they are not the owner.
    std::atomic<std::uint32_t> owner_{0};
    int depth_ = 0;  // owner only
};

}  // namespace sys
