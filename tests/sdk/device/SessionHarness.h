// A thin stand-in for the SDK's exported device calls in the session tests: a caller object that
// records every message a device session sends it (the answer to 12001, the 12500 notices, the
// replies to commands, forwarded packets and transfer reports), and the posts that the exports
// make to a session. Also a devsim record reader. Test thread only, except the caller's handler.
#pragma once

#include "../net/ClientRuntime.h"

#include "base/HandleCalls.h"
#include "device/NetDevice.h"
#include "device/QHDevPTL.h"
#include "json/UlvJson.h"
#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {

class SessionCaller : public XBASIC::CMSGObject {
public:
    struct Event {
        int id, sender, param1, param2, param3, param4;
        std::string str;
        std::string body;  // the attached packet's body text, when one is attached
    };

    int OnMsg(XMSG* msg) override
    {
        Event event{msg->id,     msg->sender.Value(), msg->param1,   msg->param2,
                    msg->param3, msg->param4,         msg->GetStr(), {}};
        if (auto* packet = dynamic_cast<ULVR_LIB::CQHDevPTL*>(msg->pObject))
            if (packet->GetBody() != nullptr)
                event.body.assign(packet->GetBody(), strnlen(packet->GetBody(), packet->GetBodyLen()));
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_all();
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
    // The param1 values of the 12500 notices, in order.
    std::vector<int> States()
    {
        std::vector<int> states;
        for (const Event& e : EventsWithId(ULVR_LIB::DEV_MSG_STATE))
            states.push_back(e.param1);
        return states;
    }
    // Waits until at least n messages with the id have come (timeoutMs at most).
    bool WaitFor(int id, std::size_t n = 1, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
            std::size_t count = 0;
            for (const Event& e : m_events)
                count += e.id == id ? 1 : 0;
            return count >= n;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Sessions and callers of one test, destroyed after it.
class SessionTest : public testing::Test {
protected:
    SessionCaller* NewCaller()
    {
        auto* caller = new SessionCaller;
        caller->AddRef();
        m_callers.push_back(caller);
        return caller;
    }
    XHandle NewSession(int connectType = ULVR_LIB::DEV_CONNECT_DIRECT)
    {
        auto* device = new ULVR_LIB::CNetDevice(connectType);
        const XHandle handle = device->GetHandle();
        m_sessions.push_back(handle);
        return handle;
    }
    // What ULVR_DevLogin posts: 12001 with the login record, the result receiver and the time-out.
    static int Login(XHandle device, SessionCaller* caller, const std::string& host, int port, const char* password,
                     int timeoutMs = kAnswerMs)
    {
        ULVR_LoginParam login{};
        std::snprintf(login.szHost, sizeof login.szHost, "%s", host.c_str());
        login.nPort = port;
        std::snprintf(login.szUser, sizeof login.szUser, "%s", "admin");
        std::snprintf(login.szPassword, sizeof login.szPassword, "%s", password);
        auto* record = new XData(reinterpret_cast<const char*>(&login), sizeof login, 1);
        return XBASIC::SendMsg(device,
                               XMSG::NewMsgFrom(caller->GetHandle(), ULVR_LIB::DEV_MSG_LOGIN, sizeof login,
                                                caller->GetHandle().Value(), timeoutMs, record->Data(), nullptr,
                                                record));
    }
    // A device command as the exports send one: a NETIP request posted as message msgId.
    static int Command(XHandle device, SessionCaller* caller, int netipId, const std::string& body,
                       int timeoutMs = kAnswerMs, int msgId = 12100)
    {
        auto* packet = new ULVR_LIB::CQHDevPTL(netipId, body.c_str());
        return ULVR_LIB::PostPtlToDevice(device, caller->GetHandle(), packet, timeoutMs, 0, msgId);
    }
    // Moves the SDK's tick clock and lets the sessions' 2-second timer see it.
    static void Advance(int seconds) { sys::advance_tick_for_test(static_cast<std::uint64_t>(seconds) * 1000u); }
    // Waits until the condition holds (timeoutMs at most), checking every 50 ms.
    static bool Eventually(const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    void TearDown() override
    {
        for (XHandle session : m_sessions)
            XBASIC::DestroyObject(session, 0);
        for (SessionCaller* caller : m_callers) {
            XBASIC::DestroyObject(caller->GetHandle(), 0);
            caller->Release();
        }
        m_sessions.clear();
        m_callers.clear();
        XBASIC::DrainReleaseQueue();
    }

    ClientRuntime runtime;

private:
    std::vector<SessionCaller*> m_callers;
    std::vector<XHandle> m_sessions;
};

// One devsim record (the answer line of get_record) read by path.
class DevsimRecord {
public:
    explicit DevsimRecord(const std::string& answer) : m_json(answer.c_str()) { }
    int Int(const char* path, int def = -1) { return m_json.GetIntOfObjs(path, def); }
    // Array length at the path, -1 when absent.
    int Count(const char* path)
    {
        cJSON* array = m_json.GetJson(path);
        return array != nullptr ? cJSON_GetArraySize(array) : -1;
    }
    // The value at the path, null when absent.
    cJSON* Value(const char* path) { return m_json.GetJson(path); }
    cJSON* Item(const char* path, int index)
    {
        cJSON* array = m_json.GetJson(path);
        return array != nullptr ? cJSON_GetArrayItem(array, index) : nullptr;
    }
    // The messages received with the NETIP id.
    int Messages(int id)
    {
        int n = 0;
        for (int i = 0; i < Count("record/messages"); ++i)
            n += cJSON_GetObjectItem(Item("record/messages", i), "id")->valueint == id ? 1 : 0;
        return n;
    }

private:
    XBASIC::CUlvJson m_json;
};

inline bool JsonTrue(cJSON* object, const char* member)
{
    return cJSON_IsTrue(cJSON_GetObjectItem(object, member));
}

}  // namespace sdktest
