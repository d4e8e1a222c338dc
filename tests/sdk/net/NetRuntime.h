// The message runtime with the select worker for one test (started after the runtime, stopped
// before it, as library start and stop do), and a socket owner that records the worker's
// messages with copies of their bytes.
#pragma once

#include "../base/RuntimeScope.h"

#include "base/SelectWorker.h"
#include "base/XData.h"
#include "net/NetSelectWoker.h"

#include <mutex>
#include <string>
#include <vector>

namespace sdktest {

class NetRuntime {
public:
    NetRuntime()
    {
        SKT_InstallSelectWorker();
        XBASIC::InitReleaseQueue();
        XBASIC::StartSelectWorker();
    }
    ~NetRuntime() { XBASIC::StopSelectWorker(); }
    NetRuntime(const NetRuntime&) = delete;
    NetRuntime& operator=(const NetRuntime&) = delete;

private:
    RuntimeScope m_runtime{4};
};

class SocketOwner : public XBASIC::CMSGObject {
public:
    struct Event {
        int id, param1, param2, param3, param4;
        std::string bytes;
        XBASIC::IReferable* object;
        std::string str;
    };

    int OnMsg(XMSG* msg) override
    {
        Event event{msg->id, msg->param1, msg->param2, msg->param3, msg->param4, {}, msg->pObject, msg->GetStr()};
        if (auto* data = dynamic_cast<XData*>(msg->pObject))
            event.bytes.assign(data->Data(), static_cast<std::size_t>(data->Size()));
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_events.push_back(event);
        }
        return XBASIC::CMSGObject::OnMsg(msg);
    }

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }
    std::vector<Event> EventsWithId(int id)
    {
        std::vector<Event> found;
        for (const Event& e : Events())
            if (e.id == id)
                found.push_back(e);
        return found;
    }
    // The bytes of every message 31, in order.
    std::string Received()
    {
        std::string all;
        for (const Event& e : Events())
            if (e.id == XBASIC::XMSG_SOCKET_DATA)
                all += e.bytes.substr(0, static_cast<std::size_t>(e.param1));
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// Owners made by the test, destroyed after it; each keeps a reference of the test's.
class NetTest : public testing::Test {
protected:
    SocketOwner* NewOwner()
    {
        auto* owner = new SocketOwner;
        owner->AddRef();
        m_owners.push_back(owner);
        return owner;
    }
    void TearDown() override
    {
        for (SocketOwner* owner : m_owners) {
            XBASIC::DestroyObject(owner->GetHandle(), 0);
            owner->Release();
        }
    }

    NetRuntime runtime;

private:
    std::vector<SocketOwner*> m_owners;
};

}  // namespace sdktest
