#include "base/MsgBroadcast.h"

#include "base/HandleCalls.h"
#include "base/XMsgWindow.h"

#include <algorithm>
#include <vector>

namespace XBASIC {

int SMsgReceiver::Send(XMSG* msg) const
{
    int result = 0;
    if (handle != 0)
        result = SendMsg(handle, msg);
    if (window != nullptr)
        result = SendXMsgToHwnd(window, msg);
    return result;
}

CMsgBroadcast& CMsgBroadcast::Instance()
{
    static CMsgBroadcast* const instance = new CMsgBroadcast;
    return *instance;
}

int CMsgBroadcast::AddListener(int msgId, const SMsgReceiver& receiver)
{
    CAutoLock hold(&m_lock);
    std::list<SMsgReceiver>& list = m_listeners[msgId];
    if (std::find(list.begin(), list.end(), receiver) == list.end())
        list.push_back(receiver);
    return 0;
}

int CMsgBroadcast::RemoveListener(int msgId, const SMsgReceiver& receiver)
{
    CAutoLock hold(&m_lock);
    auto it = m_listeners.find(msgId);
    if (it != m_listeners.end()) {
        auto found = std::find(it->second.begin(), it->second.end(), receiver);
        if (found != it->second.end())
            it->second.erase(found);
    }
    return 0;
}

int CMsgBroadcast::Broadcast(XMSG* msg)
{
    // Delivered under the lock: once RemoveListener has returned, no delivery reaches the removed
    // receiver, and its window record may be freed at once. So the broadcaster's lock comes before
    // every table lock (posting takes them), and nobody adds or removes a listener while holding a
    // table lock.
    CAutoLock hold(&m_lock);
    auto it = m_listeners.find(msg->id);
    if (it == m_listeners.end()) {
        if (msg->AddRef() != 0)
            msg->Release();
        return 0;
    }
    // A window's callback may change the list while it runs (the lock is re-entrant): walk a copy
    // and deliver only to receivers that are still listed.
    const std::list<SMsgReceiver>& live = it->second;
    const std::vector<SMsgReceiver> receivers(live.begin(), live.end());
    msg->AddRef();
    for (const SMsgReceiver& receiver : receivers) {
        if (std::find(live.begin(), live.end(), receiver) != live.end())
            receiver.Send(msg);
    }
    msg->Release();
    return 0;
}

}  // namespace XBASIC
