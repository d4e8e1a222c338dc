// The runtime with the select worker and the completion port for client tests, and a client that
// records every event of its connection and runs test code inside its own handler.
#pragma once

#include "NetRuntime.h"

#include "base/HandleCalls.h"
#include "net/CompleteIO.h"
#include "net/UlvarClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace sdktest {

// How long a client's waits last at most: they only guard a hang, and a sanitizer build on a busy
// machine can take many seconds for what is otherwise instant.
constexpr std::chrono::seconds kHangGuard{60};

class ClientRuntime {
public:
    ClientRuntime() { EXPECT_EQ(ULVAR::StartCompleteIO(), 0); }
    ~ClientRuntime() { ULVAR::StopCompleteIO(); }
    ClientRuntime(const ClientRuntime&) = delete;
    ClientRuntime& operator=(const ClientRuntime&) = delete;

private:
    NetRuntime m_net;
};

// Test code to run on the client's worker, as a subclass's own handler would.
class HandlerTask : public XBASIC::CXObject {
public:
    explicit HandlerTask(std::function<void()> fn) : m_fn(std::move(fn)) { }
    void Run()
    {
        m_fn();
        m_done.set_value();
    }
    std::future<void> Done() { return m_done.get_future(); }

private:
    std::function<void()> m_fn;
    std::promise<void> m_done;
};

class TestClient : public CUlvarClient {
public:
    static constexpr int kRunTask = 3001;

    struct Event {
        enum Kind { connect, disconnect, send_result, data } kind;
        int value;  // the result, error code or byte count
        int sendId;
    };

    explicit TestClient(int netType = NET_TYPE_IOEVENT_TCP) : CUlvarClient(netType, 4096) { ++Live(); }
    ~TestClient() override { --Live(); }

    static std::atomic<int>& Live()
    {
        static std::atomic<int> live{0};
        return live;
    }

    int OnMsg(XMSG* msg) override
    {
        if (msg->id == kRunTask) {
            static_cast<HandlerTask*>(msg->pObject)->Run();
            return 0;
        }
        return CUlvarClient::OnMsg(msg);
    }
    int OnConnect(int result) override
    {
        Record(Event{Event::connect, result, 0});
        return 0;
    }
    int OnDisConnect(int error) override
    {
        Record(Event{Event::disconnect, error, 0});
        return 0;
    }
    int OnReady() override { return 0; }
    int OnSendResult(int result, XBASIC::IReferable*, int sendId) override
    {
        Record(Event{Event::send_result, result, sendId});
        return 0;
    }
    int OnRecvData(const char* data, int length) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_received.append(data, static_cast<std::size_t>(length));
        }
        Record(Event{Event::data, length, 0});
        return 0;
    }
    void OnDestroy(int value) override
    {
        CUlvarClient::OnDestroy(value);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_destroyed = true;
    }

    // Runs fn inside the client's handler and waits for it.
    void Run(std::function<void()> fn)
    {
        auto* task = new HandlerTask(std::move(fn));
        task->AddRef();
        std::future<void> done = task->Done();
        ASSERT_GE(XBASIC::SendMsg(GetHandle(), XMSG::NewMsg(kRunTask, 0, 0, 0, nullptr, nullptr, task)), 0);
        const bool ran = done.wait_for(kHangGuard) == std::future_status::ready;
        task->Release();
        ASSERT_TRUE(ran);
    }

    // The state and socket as the client's own handler sees them.
    State StateNow()
    {
        State state = STATE_IDLE;
        Run([&] { state = GetState(); });
        return state;
    }
    XSOCKET SocketNow()
    {
        XSOCKET socket = XINVALID_SOCKET;
        Run([&] { socket = GetSocket(); });
        return socket;
    }

    // Waits until the condition over the events holds (kHangGuard at most); true when it did.
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& condition)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, kHangGuard, [&] { return condition(m_events); });
    }
    // Waits until at least n bytes have been received (kHangGuard at most).
    bool WaitForReceived(std::size_t n)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, kHangGuard, [&] { return m_received.size() >= n; });
    }
    bool WaitForCount(Event::Kind kind, std::size_t n)
    {
        return WaitFor([&](const std::vector<Event>& events) { return Count(events, kind) >= n; });
    }
    static std::size_t Count(const std::vector<Event>& events, Event::Kind kind)
    {
        std::size_t n = 0;
        for (const Event& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }
    std::vector<Event> EventsOf(Event::Kind kind)
    {
        std::vector<Event> found;
        for (const Event& e : Events())
            if (e.kind == kind)
                found.push_back(e);
        return found;
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_received;
    }
    // Events recorded after OnDestroy: none may come.
    int LateEvents()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_late;
    }

private:
    void Record(const Event& event)
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_destroyed)
                ++m_late;
            m_events.push_back(event);
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::string m_received;
    bool m_destroyed = false;
    int m_late = 0;
};

// Clients made by a test, destroyed after it; the test keeps a reference of its own.
class ClientTest : public testing::Test {
protected:
    TestClient* NewClient(int netType = NET_TYPE_IOEVENT_TCP)
    {
        auto* client = new TestClient(netType);
        client->AddRef();
        m_clients.push_back(client);
        return client;
    }
    void TearDown() override
    {
        for (TestClient* client : m_clients) {
            XBASIC::DestroyObject(client->GetHandle(), 0);
            client->Release();
        }
        m_clients.clear();
        XBASIC::DrainReleaseQueue();
    }

    ClientRuntime runtime;

private:
    std::vector<TestClient*> m_clients;
};

}  // namespace sdktest
