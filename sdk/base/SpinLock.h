// A lock for critical sections of a few instructions that many threads enter at a high rate (the
// message pool, the worker pool's ready list): it spins briefly and then yields instead of putting
// the thread to sleep, so a short wait costs no system call. Not re-entrant; never hold it while
// taking another lock.
#pragma once

#include <atomic>
#include <thread>

namespace XBASIC {

class CSpinLock {
public:
    void Lock()
    {
        for (int spins = 0; m_locked.exchange(true, std::memory_order_acquire); ++spins) {
            while (m_locked.load(std::memory_order_relaxed)) {
                if (++spins > 64)
                    std::this_thread::yield();
            }
        }
    }
    void Unlock() { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

// Holds a CSpinLock for a scope.
class CSpinHold {
public:
    explicit CSpinHold(CSpinLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CSpinHold() { m_lock.Unlock(); }
    CSpinHold(const CSpinHold&) = delete;
    CSpinHold& operator=(const CSpinHold&) = delete;

private:
    CSpinLock& m_lock;
};

}  // namespace XBASIC
