// Synchronous waits on the message runtime: a plain thread sends a request and blocks until the
// answer arrives (CWaitMsg), or a request whose answer ends the target (CWaitMsgAndDestory).
#pragma once

#include "base/MSGObject.h"
#include "base/XEvent.h"

#include <deque>

namespace XBASIC {

// A wait object. WaitMsg may be called once, from any thread; the reply is stored by the object's
// handler under a lock of its own, and the waiter blocks on a counting event while holding no lock,
// so the waiting thread may call through any handle meanwhile.
class CWaitMsg : public CMSGObject {
public:
    CWaitMsg();
    ~CWaitMsg() override;

    // Sets the wait id (-1: any id), posts request to target (when given, with this object as
    // sender) and waits up to timeoutMs (10000 when <= 0). Returns the reply with one reference for
    // the caller, or null after the time-out; for a dead target at once a new message with the
    // request's id and param1 EE_OBJ_NOT_EXIST.
    XMSG* WaitMsg(XHandle target, XMSG* request, int timeoutMs, int waitId);

    int OnMsg(XMSG* msg) override;

private:
    CLock m_replyLock;
    XMSG* m_reply = nullptr;
    int m_waitId = -1;
    bool m_armed = false;
    // Answers that came before the wait id was known (CreateWaitObj, then a post, then WaitReply).
    std::deque<XMSG*> m_early;
    CXEvent m_event;
};

// Sends a request to target and destroys target once the answer (message id waitId, -1: any) or
// the time-out (timeoutMs, 1000 when <= 0) arrives; then destroys itself.
class CWaitMsgAndDestory : public CMSGObject {
public:
    CWaitMsgAndDestory(XHandle target, XMSG* request, int timeoutMs, int waitId);

    int OnMsg(XMSG* msg) override;

private:
    int m_waitId;
    XHandle m_target;
};

struct SWaitObj {
    XHandle handle;
    CWaitMsg* object;
};

// Returns the reply with one reference for the caller, or null after the time-out.
XMSG* SendMsgAndWait(XHandle target, XMSG* request, int timeoutMs = 0, int waitId = -1);
// A wait object whose handle the caller gives as the address of the answer; WaitReply ends it.
SWaitObj* CreateWaitObj();
XMSG* WaitReply(SWaitObj* wait, int timeoutMs, int waitId);
void DestroyOnReply(XHandle target, XMSG* request, int timeoutMs, int waitId);

}  // namespace XBASIC
