// The caller of a device session in a fuzz target: logs the session in and records what ends a
// run (the login's failure, the logged-in session's end, an upgrade's last report), so that the
// target waits for its input to be handled, never for a fixed time.
// Threads: the target's thread calls LogIn and the waits; the handler records.
#pragma once

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "device/DevUpgrade.h"
#include "device/NetDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

class SessionCaller : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (msg->id == ULVR_LIB::DEV_MSG_LOGIN) {
                m_answered = true;
                m_loggedIn = msg->param1 >= 0;
                m_ended = m_ended || !m_loggedIn;
            } else if (msg->id == ULVR_LIB::DEV_MSG_STATE && msg->param1 == ULVR_LIB::DEV_STATE_DISCONNECTED) {
                m_ended = true;
            } else if (msg->id == ULVR_LIB::UPGRADE_MSG_REPORT && msg->param1 == ULVR_LIB::UPGRADE_STAGE_END &&
                       (msg->param2 == ULVR_LIB::UPGRADE_END_DONE || msg->param2 < 0)) {
                m_upgradeEnded = true;
            }
        }
        m_changed.notify_all();
        return XBASIC::CMSGObject::OnMsg(msg);
    }

    // Asks the session to log in to 127.0.0.1:port as "admin" without a password, within 5 s.
    void LogIn(XHandle session, std::uint16_t port)
    {
        ULVR_LoginParam login{};
        std::snprintf(login.szHost, sizeof login.szHost, "127.0.0.1");
        login.nPort = port;
        std::snprintf(login.szUser, sizeof login.szUser, "admin");
        auto* record = new XData(reinterpret_cast<const char*>(&login), sizeof login, 1);
        XBASIC::SendMsg(session,
                        XMSG::NewMsgFrom(GetHandle(), ULVR_LIB::DEV_MSG_LOGIN, sizeof login, GetHandle().Value(), 5000,
                                         record->Data(), nullptr, record));
    }

    // Whether the login succeeded, once it was answered (6 s at most).
    bool WaitForLogin()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::seconds(6), [&] { return m_answered; });
        return m_loggedIn;
    }
    // Until the login failed or the logged-in session ended, or an upgrade ended with its last
    // report (5 s at most).
    void WaitForEnd()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_ended || m_upgradeEnded; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_answered = false;
    bool m_loggedIn = false;
    bool m_ended = false;
    bool m_upgradeEnded = false;
};
