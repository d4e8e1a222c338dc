/*
 * Turns asynchronous replies into blocking waits. WaitMsg arms the object with an id and sends the
 * request; OnMsg stores the first matching answer under the reply lock and sets the event that
 * wakes the waiter. Answers that arrive before arming are parked and sorted out when the wait
 * begins. CWaitMsgAndDestory blocks no one: the answer or its own delayed message ends the target
 * and then the object itself.
 */
#include "base/WaitMsg.h"

#include "base/HandleCalls.h"

namespace XBASIC {

namespace {

bool Accepts(int waitId, const XMSG* msg)
{
    return waitId == -1 || msg->id == waitId;
}

}  // namespace

CWaitMsg::CWaitMsg()
{
    SetTypeName("XBASIC::CWaitMsg::CWaitMsg");
}

CWaitMsg::~CWaitMsg()
{
    CAutoLock hold(&m_replyLock);
    for (XMSG* msg : m_early)
        msg->Release();
    m_early.clear();
    if (m_reply != nullptr)
        m_reply->Release();
    m_reply = nullptr;
}

XMSG* CWaitMsg::WaitMsg(XHandle target, XMSG* request, int timeoutMs, int waitId)
{
    std::deque<XMSG*> early;
    bool answered;
    {
        // Arming and taking over the parked answers happen under one lock, so OnMsg either parks a
        // message before this point or tests it against the id after it. The first parked match
        // becomes the reply; the other parked messages are only released.
        CAutoLock hold(&m_replyLock);
        m_waitId = waitId;
        m_armed = true;
        early.swap(m_early);
        for (XMSG* msg : early) {
            if (m_reply == nullptr && Accepts(waitId, msg)) {
                msg->AddRef();
                m_reply = msg;
            }
        }
        answered = m_reply != nullptr;
    }
    for (XMSG* msg : early)
        msg->Release();

    if (request != nullptr) {
        // This reference keeps the request readable after SendMsg, since its id is needed when the
        // target does not exist.
        request->AddRef();
        request->sender = GetHandle();
        int sent = SendMsg(target, request);
        if (sent == EE_OBJ_NOT_EXIST) {
            XMSG* answer = XMSG::NewMsg(request->id, EE_OBJ_NOT_EXIST);
            request->Release();
            answer->AddRef();
            return answer;
        }
        request->Release();
    }
    // A reply found among the parked messages never set the event, so waiting for it would run
    // into the time-out.
    if (!answered)
        m_event.Wait(static_cast<std::uint32_t>(timeoutMs > 0 ? timeoutMs : 10000));
    // The reply is read again whatever the wait returned, so an answer stored just after the
    // time-out still counts. The caller gets its own reference; the object's is dropped in the
    // destructor.
    CAutoLock hold(&m_replyLock);
    if (m_reply != nullptr)
        m_reply->AddRef();
    return m_reply;
}

int CWaitMsg::OnMsg(XMSG* msg)
{
    CAutoLock hold(&m_replyLock);
    // The first accepted answer wins; later messages are ignored.
    if (m_reply != nullptr)
        return 0;
    if (!m_armed) {
        msg->AddRef();
        m_early.push_back(msg);
        return 0;
    }
    if (Accepts(m_waitId, msg)) {
        msg->AddRef();
        m_reply = msg;
        m_event.Set();
    }
    return 0;
}

CWaitMsgAndDestory::CWaitMsgAndDestory(XHandle target, XMSG* request, int timeoutMs, int waitId)
    : m_waitId(waitId), m_target(target)
{
    SetTypeName("XBASIC::CWaitMsgAndDestory::CWaitMsgAndDestory");
    request->sender = GetHandle();
    // The time-out is a message to itself that carries the awaited id, so OnMsg accepts it just
    // like a real answer.
    SendDelayMsg(GetHandle(), XMSG::NewMsg(waitId, EE_PENDING_TIMEOUT), timeoutMs > 0 ? timeoutMs : 1000);
    if (SendMsg(target, request) < 0)
        DestroySelf();
}

int CWaitMsgAndDestory::OnMsg(XMSG* msg)
{
    if (m_target != 0 && Accepts(m_waitId, msg)) {
        DestroyObject(m_target, 0);
        // With the target cleared, a message that still arrives, such as the delayed time-out
        // after an answer, does nothing.
        m_target = 0;
        DestroySelf();
    }
    return 0;
}

XMSG* SendMsgAndWait(XHandle target, XMSG* request, int timeoutMs, int waitId)
{
    auto* wait = new CWaitMsg;
    XHandle handle = wait->GetHandle();
    XMSG* reply = wait->WaitMsg(target, request, timeoutMs, waitId);
    DestroyObject(handle, 0);
    return reply;
}

SWaitObj* CreateWaitObj()
{
    auto* wait = new CWaitMsg;
    return new SWaitObj{wait->GetHandle(), wait};
}

// Uses the wait object up: the record is deleted here and must not be touched afterwards.
XMSG* WaitReply(SWaitObj* wait, int timeoutMs, int waitId)
{
    XMSG* reply = wait->object->WaitMsg(0, nullptr, timeoutMs, waitId);
    DestroyObject(wait->handle, 0);
    delete wait;
    return reply;
}

void DestroyOnReply(XHandle target, XMSG* request, int timeoutMs, int waitId)
{
    new CWaitMsgAndDestory(target, request, timeoutMs, waitId);
}

}  // namespace XBASIC
