/*
 * Ties transport sessions to their owners: a library callback looks its session up in the table
 * and posts a message to the owner, while sends wait in a list until PumpSends writes them. Items
 * pass from m_pending, filled under the send lock, to m_active, which is used without a lock, so
 * only one thread may pump. The one-entry cache remembers the last session found, and every change
 * to the table must keep it in step.
 */
#include "device/NatServer.h"

#include "base/HandleCalls.h"
#include "base/XData.h"
#include "base/XMSG.h"
#include "net/CompleteIO.h"
#include "net/NetSelectWoker.h"
#include "net/SKTConnect.h"
#include "net/XTCP.h"

#include <vector>

namespace ULVR_LIB {

CNatServer::~CNatServer()
{
    // Items still waiting are freed without a report to their owners.
    for (ULVAR::SIOItem* item : m_pending)
        FreeSendItem(item);
    for (ULVAR::SIOItem* item : m_active)
        FreeSendItem(item);
}

void CNatServer::AddSession(int session, XHandle owner)
{
    XBASIC::CAutoLock hold(&m_sessionLock);
    m_sessions[session] = owner;
    // Without this, a session number given to a new owner would still lead to the old one through
    // the cache.
    if (m_cachedSession == session)
        m_cachedOwner = owner;
}

void CNatServer::RemoveSession(int session, XHandle owner)
{
    XBASIC::CAutoLock hold(&m_sessionLock);
    auto it = m_sessions.find(session);
    // The number may belong to another owner by now, whose entry must stay.
    if (it == m_sessions.end() || it->second.Value() != owner.Value())
        return;
    if (m_cachedSession == session)
        m_cachedSession = -2;
    m_sessions.erase(it);
}

XHandle CNatServer::GetSessionOwner(int session)
{
    XBASIC::CAutoLock hold(&m_sessionLock);
    if (session == m_cachedSession)
        return m_cachedOwner;
    auto it = m_sessions.find(session);
    if (it == m_sessions.end())
        return 0;
    m_cachedSession = session;
    m_cachedOwner = it->second;
    return it->second;
}

XHandle CNatServer::TakeSession(int session)
{
    XBASIC::CAutoLock hold(&m_sessionLock);
    auto it = m_sessions.find(session);
    if (it == m_sessions.end())
        return 0;
    if (m_cachedSession == session)
        m_cachedSession = -2;
    const XHandle owner = it->second;
    m_sessions.erase(it);
    return owner;
}

int CNatServer::QueueSend(ULVAR::SIOItem* item)
{
    XBASIC::CAutoLock hold(&m_sendLock);
    m_pending.push_back(item);
    return 10;
}

void CNatServer::FreeSendItem(ULVAR::SIOItem* item)
{
    item->ReleaseBuffer();
    delete item;
}

int CNatServer::PumpSends()
{
    {
        XBASIC::CAutoLock hold(&m_sendLock);
        // Splicing keeps the order of the sends, and the lock is left before the library is
        // called, so QueueSend does not wait for a slow write.
        m_active.splice(m_active.end(), m_pending);
    }
    const int count = static_cast<int>(m_active.size());
    std::vector<std::pair<XHandle, XMSG*>> reports;
    for (auto it = m_active.begin(); it != m_active.end();) {
        ULVAR::SIOItem* item = *it;
        const int length = static_cast<int>(item->buffer.len);
        const int left = length - static_cast<int>(item->bytesDone);
        // One write per item and pass: if 600 of 1000 bytes are taken, the item stays in the list
        // with bytesDone 600 and the next pass offers the other 400.
        const int r = m_send(item->socket, item->buffer.buf + item->bytesDone, left, 1);
        if (r > 0) {
            item->bytesDone += static_cast<std::uint32_t>(r);
            if (static_cast<int>(item->bytesDone) < length) {
                ++it;
                continue;
            }
        }
        // A write of 0 or less ends the item as failed, even when earlier passes wrote part of it.
        const bool sent = r > 0;
        XMSG* report = nullptr;
        if (item->sendId != -1)
            report = XMSG::NewMsg(XBASIC::XMSG_SEND_ITEM_DONE, sent ? EE_SKT_SENT : EE_SKT_SEND, length, item->socket,
                                  nullptr, "", item->dataObject, item->sendId);
        else if (sent)
            report = XMSG::NewMsg(XBASIC::XMSG_SENT_BYTES, static_cast<int>(item->bytesDone), 0, item->socket);
        else
            report = XMSG::NewMsg(XBASIC::XMSG_SOCKET_ERROR, r, 0, item->socket);
        // The owner is read before the item is freed.
        reports.emplace_back(item->owner, report);
        FreeSendItem(item);
        it = m_active.erase(it);
    }
    for (auto& report : reports)
        XBASIC::SendMsg(report.first, report.second);
    return count;
}

void CNatServer::OnConnected(int session)
{
    XBASIC::SendMsg(GetSessionOwner(session), XMSG::NewMsg(XMSG_CONNECT_RESULT, 0, 0, session));
}

// Taking the session out of the table means later callbacks for it find no owner, and the owner's
// own RemoveSession then does nothing.
void CNatServer::OnClosed(int session, int reason)
{
    // The session rides in param3, as in every socket event: the owner acts only on an event of
    // its current connection.
    XBASIC::SendMsg(TakeSession(session), XMSG::NewMsg(XBASIC::XMSG_SOCKET_ERROR, reason, 0, session));
}

void CNatServer::OnData(int session, const char* bytes, int length)
{
    auto* copy = new XData(bytes, length, 1);
    XBASIC::SendMsg(GetSessionOwner(session),
                    XMSG::NewMsg(ULVAR::XMSG_IO_RECV, length, 0, session, copy->Data(), "", copy));
}

}  // namespace ULVR_LIB
