/*
 * Forwards the lock calls to the platform lock; the guard enters and leaves through SetLock alone.
 */
#include "base/Lock.h"

namespace XBASIC {

CLock::CLock(int) { }

void CLock::Lock()
{
    m_lock.lock();
}

int CLock::TryLock()
{
    return m_lock.try_lock() ? 0 : -1;
}

void CLock::Unlock()
{
    m_lock.unlock();
}

CAutoLock::CAutoLock(CLock* lock)
{
    SetLock(lock, 1);
}

CAutoLock::~CAutoLock()
{
    SetLock(nullptr, 0);
}

void CAutoLock::SetLock(CLock* lock, int enter)
{
    // The old lock is left before the new one is entered, so the guard never holds two.
    if (m_lock)
        m_lock->Unlock();
    m_lock = lock;
    if (m_lock && enter)
        m_lock->Lock();
}

}  // namespace XBASIC
