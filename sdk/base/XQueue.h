// A double-buffered queue with many producers and one consumer: producers append under the lock,
// the consumer flips the buffers under the lock and empties the old one without it.
#pragma once

#include "base/Lock.h"

#include <deque>

template <typename T>
class CXQueue {
public:
    virtual ~CXQueue() = default;

    // Any thread.
    void Push(const T& item)
    {
        XBASIC::CAutoLock hold(&m_lock);
        m_buffers[m_writeIndex].push_back(item);
    }

    // The one consumer only: new pushes go to the other buffer from now on; the returned buffer
    // belongs to the consumer until its next Swap.
    std::deque<T>& Swap()
    {
        XBASIC::CAutoLock hold(&m_lock);
        std::deque<T>& written = m_buffers[m_writeIndex];
        m_writeIndex ^= 1;
        return written;
    }

private:
    XBASIC::CLock m_lock;
    std::deque<T> m_buffers[2];
    int m_writeIndex = 0;
};
