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
    std::vector<SMsgReceiver> receivers;
    bool listened;
    {
        CAutoLock hold(&m_lock);
        auto it = m_listeners.find(msg->id);
        listened = it != m_listeners.end();
        if (listened)
            receivers.assign(it->second.begin(), it->second.end());
    }
    if (!listened) {
        if (msg->AddRef() != 0)
            msg->Release();
        return 0;
    }
    // Delivered without the broadcaster's lock: posting takes table locks, and a listener may be
    // added from code that already holds one.
    msg->AddRef();
    for (const SMsgReceiver& receiver : receivers)
        receiver.Send(msg);
    msg->Release();
    return 0;
}

}  // namespace XBASIC
