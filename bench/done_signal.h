// A one-shot signal between two threads of a benchmark: one thread awaits what the other signals
// (a handler telling the poster that its message was handled). Each Signal releases one Await.
#pragma once

#include <condition_variable>
#include <mutex>

class done_signal {
public:
    void Signal()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_done = true;
        m_wake.notify_one();
    }
    void Await()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_wake.wait(hold, [this] { return m_done; });
        m_done = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
};
