// The SDK's lock: re-entrant for the thread that holds it, released by that thread as often as it
// was taken; and its scope guard.
#pragma once

#include "platform/sys/recursive_lock.h"

namespace XBASIC {

// Any thread; Unlock only from the owner.
class CLock {
public:
    explicit CLock(int spin = 0);
    virtual ~CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock();
    // 0 when the caller now holds the lock (also when it already did), -1 when another thread does.
    int TryLock();
    void Unlock();

private:
    sys::recursive_lock m_lock;
};

// Holds at most one entered lock and leaves it when destroyed. SetLock(lock, 0) adopts a lock the
// caller has already entered; it is left like one entered by the guard.
class CAutoLock {
public:
    CAutoLock() = default;
    explicit CAutoLock(CLock* lock);
    virtual ~CAutoLock();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    // Leaves the lock held so far, remembers the new one and enters it when enter is non-zero and
    // the lock is not null (with enter 0 the caller must already hold it).
    void SetLock(CLock* lock, int enter = 1);
    CLock* GetLock() const { return m_lock; }

private:
    CLock* m_lock = nullptr;
};

}  // namespace XBASIC
