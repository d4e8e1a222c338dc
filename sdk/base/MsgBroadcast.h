// Listeners per message id and the receiver record that delivers to a handle or a window.
#pragma once

#include "base/Lock.h"
#include "base/XHandle.h"
#include "base/XMSG.h"

#include <list>
#include <map>

namespace XBASIC {

// A receiver: a handle (0 = none) and a window (an SXMsgWindow, null = none).
struct SMsgReceiver {
    XHandle handle = 0;
    void* window = nullptr;

    // Posts msg to the handle (SendMsg) and/or hands it to the window bridge; returns the window
    // bridge's result when there is a window, else the post's (0 when neither is set). Takes no
    // reference of its own.
    int Send(XMSG* msg) const;
    bool operator==(const SMsgReceiver& other) const { return handle == other.handle && window == other.window; }
};

// One per process, built on first use and never destroyed. Any thread, but never while holding a
// table lock: deliveries run under the broadcaster's lock, which comes before the table locks. A
// window's callback may add or remove listeners (the lock is re-entrant); a receiver removed during
// a broadcast gets nothing more once RemoveListener has returned.
class CMsgBroadcast {
public:
    static CMsgBroadcast& Instance();

    int AddListener(int msgId, const SMsgReceiver& receiver);
    int RemoveListener(int msgId, const SMsgReceiver& receiver);
    // Delivers msg to every listener of its id, in order; a floating message nobody listens for is
    // released.
    int Broadcast(XMSG* msg);

private:
    std::map<int, std::list<SMsgReceiver>> m_listeners;
    CLock m_lock;
};

}  // namespace XBASIC
