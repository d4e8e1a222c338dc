// Keeps a message object's handler busy from construction until Release, so that messages posted
// meanwhile wait in its queue. The object's handler must run a HandlerTask attached to a message
// with id runTask. Test thread only.
#pragma once

#include "ClientRuntime.h"

#include "base/HandleCalls.h"

#include <future>

class BusyHandler {
public:
    // Posts the task to handle and, when the post succeeded, returns once the handler runs it.
    BusyHandler(XHandle handle, int runTask)
    {
        std::shared_future<void> released = m_release.get_future().share();
        auto* busy = new sdktest::HandlerTask([this, released] {
            m_started.set_value();
            released.wait();
        });
        m_posted = XBASIC::SendMsg(handle, XMSG::NewMsg(runTask, 0, 0, 0, nullptr, nullptr, busy));
        if (m_posted >= 0)
            m_started.get_future().wait();
    }
    ~BusyHandler() { Release(); }
    BusyHandler(const BusyHandler&) = delete;
    BusyHandler& operator=(const BusyHandler&) = delete;

    // The result of posting the task (the handler is busy only when it is >= 0).
    int Posted() const { return m_posted; }
    // Lets the handler go on; later calls do nothing.
    void Release()
    {
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_started;
    std::promise<void> m_release;
    bool m_released = false;
    int m_posted = -1;
};
