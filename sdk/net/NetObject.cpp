/*
 * Drives one socket through connecting, retrying and closing, with messages and a periodic timer
 * as the triggers. A connect message stores the target and runs Connect, which calls the
 * subclass's StartConnect and passes its result to OnStartConnect. Connect and DisConnect both
 * raise m_generation, and TakeItem stamps it on the single reusable item, so IsCurrentItem can
 * tell a late completion from a current one.
 */
#include "net/NetObject.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XTimer.h"
#include "net/LogText.h"

#include <cstdio>
#include <string>

namespace ULVAR {

CNetObject::CNetObject(XHandle user, const char* typeName)
    : CMSGObject(user, nullptr, typeName, nullptr), m_createdS(OS::GetTickSeconds())
{
    m_timer = XB_SetXTimer(GetHandle(), kTimerMs, XMSG::NewMsg(NET_MSG_TIMER), kTimerMs);
}

CNetObject::~CNetObject()
{
    // An armed item belongs to the port, which frees it when its owner is gone.
    if (!m_itemArmed)
        delete m_item;
}

int CNetObject::GetIntAttr(int key, int def)
{
    switch (key) {
    case NET_ATTR_STATE:
        return m_state;
    case NET_ATTR_CREATED_S:
        return static_cast<int>(m_createdS);
    case NET_ATTR_LAST_CONNECT_S:
        return static_cast<int>(m_lastConnectMs / 1000u);
    default:
        return CMSGObject::GetIntAttr(key, def);
    }
}

int CNetObject::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case NET_MSG_CONNECT:
    case NET_MSG_LISTEN:
        ConnectByMsg(msg);
        return 0;
    case NET_MSG_IGNORED:
        return 0;
    case NET_MSG_DISCONNECT:
    case NET_MSG_STOP:
        DisConnect();
        // DisConnect leaves a non-idle state as "to connect", which the timer would retry; idle is
        // what makes a requested disconnect last.
        m_state = NET_STATE_IDLE;
        return 0;
    case NET_MSG_TIMER:
        OnTimer(OS::GetTickMs());
        return 0;
    default:
        return CMSGObject::OnMsg(msg);
    }
}

void CNetObject::OnDropMsg(XMSG* msg)
{
    if (msg->id == XMSG_IO_CONNECT || msg->id == XMSG_IO_RECV || msg->id == XMSG_IO_RECV_FROM) {
        auto* item = reinterpret_cast<SIOItem*>(msg->pData);
        // Reclaims our own item from an undelivered message. If it stayed marked as armed,
        // TakeItem would keep returning null and the destructor would not free it.
        if (item != nullptr && item == m_item) {
            m_itemArmed = false;
            msg->pData = nullptr;
            return;
        }
    }
    CMSGObject::OnDropMsg(msg);
}

void CNetObject::OnDestroy(int value)
{
    XB_StopXTimer(m_timer);
    if (m_serverHandle.Value() != 0)
        XBASIC::SendMsg(m_serverHandle, XMSG::NewMsgFrom(GetHandle(), 13));
    m_serverHandle = 0;
    DisConnect();
    CMSGObject::OnDestroy(value);
}

void CNetObject::CloseSocket()
{
    CloseDrainSocket(GetCompleteIO(), m_socket, m_token);
}

void CNetObject::DisConnect()
{
    ++m_generation;
    if (m_socket != XINVALID_SOCKET) {
        // The host may be a peer's address text or a caller's name: never raw into the line.
        const std::string host = EscapeLogText(m_host.c_str(), m_host.length());
        std::printf("CNetObject::DisConnect %s:%d:%d\r\n", host.c_str(), m_port, static_cast<int>(m_socket));
    }
    CloseSocket();
    if (m_state != NET_STATE_IDLE)
        m_state = NET_STATE_TO_CONNECT;
}

int CNetObject::ConnectByMsg(XMSG* msg)
{
    // Empty or non-positive fields keep their earlier values, so a bare connect message repeats
    // the last target.
    if (msg->GetStr()[0] != '\0')
        m_host.SetNoBlank(msg->GetStr());
    if (msg->param1 > 0)
        m_port = msg->param1;
    if (msg->param2 > 0) {
        m_rangeStart = msg->param2;
        if (msg->param3 > msg->param2)
            m_rangeEnd = msg->param3;
    }
    m_state = NET_STATE_TO_CONNECT;
    return Connect();
}

int CNetObject::Connect()
{
    ++m_generation;
    m_lastConnectMs = OS::GetTickMs();
    const int result = StartConnect();
    OnStartConnect(result);
    return result;
}

void CNetObject::OnStartConnect(int) { }

void CNetObject::OnTimer(std::uint64_t nowMs)
{
    // Objects with a server handle never retry here. The comparison is strict and made only on
    // ticks: with 4000 ms ticks and a 10000 ms limit, a retry made on one tick is followed by the
    // next about 12000 ms later.
    if (m_serverHandle.Value() == 0 && m_reconnectMs > 0 && m_state == NET_STATE_TO_CONNECT &&
        (m_lastConnectMs == 0 || nowMs - m_lastConnectMs > static_cast<std::uint64_t>(m_reconnectMs))) {
        m_lastConnectMs = nowMs;
        Connect();
    } else if (m_state == NET_STATE_CONNECTING && nowMs - m_lastConnectMs > kConnectLimitMs) {
        // The state is not changed here, so unless an override of OnStartConnect moves it on, this
        // repeats on each later tick.
        OnStartConnect(EE_SKT_CONNECT);
    }
}

SIOItem* CNetObject::TakeItem(int opCode)
{
    if (m_itemArmed)
        return nullptr;
    if (m_item == nullptr)
        m_item = new SIOItem;
    m_item->opCode = opCode;
    m_item->generation = m_generation;
    m_item->owner = GetHandle();
    m_itemArmed = true;
    return m_item;
}

void CNetObject::GiveBackItem()
{
    m_itemArmed = false;
}

bool CNetObject::IsCurrentItem(XMSG* msg)
{
    auto* item = reinterpret_cast<SIOItem*>(msg->pData);
    if (item == nullptr)
        return false;
    msg->pData = nullptr;
    if (item != m_item) {
        delete item;
        return false;
    }
    // Our own item becomes reusable even when stale: taken at generation 1001 and returned after
    // DisConnect made it 1002, it yields false but is kept.
    m_itemArmed = false;
    return item->generation == m_generation;
}

}  // namespace ULVAR
