#include "app/XUDPDCWorker.h"

#include "app/NetDataShare.h"
#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XLog.h"

#include "platform/sys/sockets.h"

#include <algorithm>
#include <atomic>
#include <string>

using NSXPTL::CXSIPProtocol;

namespace {

// The most a framer holds; a datagram never comes near it.
constexpr int kMaxUnit = 8000000;
// Room for the longest datagram IPv4 carries (65,507 bytes of data): no request is ever cut.
constexpr int kDatagramRoom = 65536;
// Shown of a dropped datagram in the log: its first bytes, escaped.
constexpr int kLoggedBytes = 64;
constexpr std::uint64_t kLogGapMs = 1000;
// The first byte of every loopback address (127.0.0.0/8).
constexpr unsigned char kLoopbackFirstByte = 127;

std::atomic<bool> g_acceptRemote{false};

std::string SenderText(const sockaddr_in& from)
{
    char ip[64] = "";
    sys::address_to_text(sys::family_ipv4, &from.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(sys::from_network16(from.sin_port));
}

}  // namespace

CXUDPDCWorker::CXUDPDCWorker(XHandle owner, int port)
    : CNetUDPServer(owner, "CXUDPDCWorker"), m_session(""), m_parser(this, kMaxUnit)
{
    // No address reuse: with it, another local process could bind the same port and take the
    // requests meant for this application. A datagram port has no TIME_WAIT to wait out.
    m_reuseAddress = 0;
    m_recvBufferBytes = kDatagramRoom;
    SetUserHandle(owner);
    XBASIC::SetObjName(GetHandle(), "CXUDPDCWorker::CXUDPDCWorker");
    {
        XBASIC::CAutoLock guard;
        if (const IXAPPCentre* center = XAPP_LockCentre(guard)) {
            m_callback = center->GetUDPRequestCallback();
            m_userValue1 = center->GetUserValue1();
            m_userValue2 = center->GetUserValue2();
        }
    }
    PushMsg(XMSG::NewMsg(ULVAR::NET_MSG_CONNECT, port, 1, 0, nullptr, ""));
}

CXUDPDCWorker::~CXUDPDCWorker() = default;

void CXUDPDCWorker::SetAcceptRemoteSenders(bool accept)
{
    g_acceptRemote.store(accept);
}

bool CXUDPDCWorker::GetAcceptRemoteSenders()
{
    return g_acceptRemote.load();
}

bool CXUDPDCWorker::IsAcceptedSender(std::uint32_t networkAddress)
{
    // Network order: the first byte in memory is the address's first byte.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&networkAddress);
    return bytes[0] == kLoopbackFirstByte || g_acceptRemote.load();
}

int CXUDPDCWorker::OnConnect(int)
{
    m_parser.Reset();
    return 0;
}

int CXUDPDCWorker::OnDisConnect(int)
{
    m_parser.Reset();
    return 0;
}

int CXUDPDCWorker::OnRecvFrom(const char* data, int length, const sockaddr_in& from)
{
    if (!IsAcceptedSender(from.sin_addr.s_addr)) {
        if (MayLog())
            XB_Log("XUDPDCWorker.cpp", __LINE__, 4, nullptr, "", "", "Refused",
                   "a datagram from %s: requests are taken from this machine only\r\n", SenderText(from).c_str());
        return 0;
    }
    m_sender = from;
    m_datagramBroken = false;
    m_parser.Reset();
    m_parser.InputData(data, length);
    // What is left is the start of a message that this datagram did not finish: no other datagram
    // may finish it.
    m_parser.Reset();
    if (m_datagramBroken && MayLog()) {
        const std::string head(data, static_cast<std::size_t>(std::clamp(length, 0, kLoggedBytes)));
        XB_Log("XUDPDCWorker.cpp", __LINE__, 4, nullptr, "", "", "Dropped",
               "a datagram from %s that is no XSIP message: %s\r\n", SenderText(from).c_str(),
               XBASIC::PrintableText(head.c_str()).c_str());
    }
    return 0;
}

bool CXUDPDCWorker::MayLog()
{
    const std::uint64_t now = OS::GetTickMs();
    if (m_lastLogMs != 0 && now - m_lastLogMs < kLogGapMs)
        return false;
    m_lastLogMs = now;
    return true;
}

int CXUDPDCWorker::OnXSIPError(NSXPTL::CXSIPPtlParser*, int, int)
{
    // The rest of this datagram is dropped; the port, the replies queued for other senders and the
    // next datagram are not touched.
    m_datagramBroken = true;
    return -1;
}

int CXUDPDCWorker::OnXSIPPacket(NSXPTL::CXSIPPtlParser*, CXSIPProtocol* msg)
{
    int session = 0;
    const int type = m_session.GetMsgType(msg, &session);
    return OnRequest(type, session, msg->GetContent(), msg);
}

int CXUDPDCWorker::OnXSIPResponse(NSXPTL::CXSIPPtlParser*, CXSIPProtocol* msg)
{
    const int pendingId = msg->Record().pendingReplyId;
    if (pendingId == 0)
        return OnResponse(nullptr, msg);
    XBASIC::IReferable* taken = TakePendingMsg(pendingId);
    if (taken == nullptr)
        return 0;
    OnResponse(dynamic_cast<XMSG*>(taken), msg);
    taken->Release();
    return 0;
}

int CXUDPDCWorker::OnRequest(int msgType, int session, const char* body, CXSIPProtocol* request)
{
    if (m_callback == nullptr)
        return 0;
    CXSIPProtocol* reply = m_callback(GetHandle().Value(), msgType, session, body, request);
    if (reply == nullptr)
        return 0;
    // The reply comes floating: held here while it is queued, so that a refused send frees it.
    reply->AddRef();
    SendReply(reply, nullptr);
    reply->Release();
    return 0;
}

int CXUDPDCWorker::OnResponse(XMSG* pending, CXSIPProtocol* response)
{
    if (pending == nullptr || response == nullptr)
        return 0;
    // The body travels inside the attached response, which keeps it alive.
    const int length = response->GetContentLength();
    pending->SetObject(response);
    pending->pData = length > 0 ? const_cast<char*>(response->GetContent()) : nullptr;
    return ReplyMsgEx(pending, response->GetRet(), length, 0, response->GetName(), nullptr, nullptr);
}

int CXUDPDCWorker::SendReply(CXSIPProtocol* msg, const sockaddr_in* to)
{
    int length = 0;
    const char* text = msg->ToString(&length);
    return SendDataTo(msg, text, length, to != nullptr ? to : &m_sender, 0, -1, 0);
}
