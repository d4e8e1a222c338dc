// The manager object, one per process: delivers delayed messages on its 100 ms tick and destroys
// objects on request on a worker of its own, so that an object can end itself.
#pragma once

#include "base/MSGObject.h"

#include <atomic>
#include <cstdint>
#include <list>

namespace XBASIC {

// Handler-only state; other threads reach it with messages 16 to 19 (see HandleCalls.h).
class CXManager : public CMSGObject {
public:
    CXManager();

    static XHandle Create();

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;
    // The manager goes only at library stop: a destruction still asked of it (messages 16 and 19)
    // is carried out there, on the stopping thread, instead of leaving its object behind.
    void OnDropMsg(XMSG* msg) override;

    // Due delayMs after askedMs, the tick (OS::GetTickMs) at which the delay was asked for.
    void AddDelayMsg(XHandle target, int idHandle, XMSG* msg, int delayMs, std::uint64_t askedMs);
    void CancelDelayMsg(int idHandle);
    void ClearDelayMsgs();
    // The id of the 100 ms tick timer, 0 while nothing is delayed.
    std::int64_t GetTickTimerId() const { return m_tickTimer.load(); }

private:
    struct DelayedEntry {
        int idHandle;
        std::uint64_t due;
        XHandle target;
        XMSG* msg;
    };
    void OnTick();

    std::list<DelayedEntry> m_delayed;
    // Written by the handler only; read by anyone.
    std::atomic<std::int64_t> m_tickTimer{0};
};

}  // namespace XBASIC
