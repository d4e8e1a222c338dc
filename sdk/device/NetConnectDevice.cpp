/*
 * Carries one request over one TCP connection and reports the outcome once. The start message
 * stores the request and the requester, arms the time-out and asks for the connect; the connect or
 * ready event sends the request; received bytes go to the protocol parser, which calls back with
 * the reply or an error. Reply, error, lost link and time-out all meet in Finish, which reports,
 * closes and ends the object. The flags m_sent and m_done need no lock, since they are used only
 * in the object's handler.
 */
#include "device/NetConnectDevice.h"

#include "base/HandleCalls.h"
#include "base/XData.h"
#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "device/NetDevice.h"
#include "device/QHDevPTL.h"
#include "net/UlvarObject.h"

namespace ULVR_LIB {

namespace {

constexpr const char* kNetConnectDeviceLogSource = "Server/UlvarSDK/NetConnectDevice";
constexpr const char* kNetConnectDeviceLogTag = "SDK_LOG";
// The largest reply, header included, that the exchange takes: a larger one is refused unread and
// reported as unreadable.
constexpr int kConnectMaxPacket = 1000000;
constexpr int kConnectRecvSize = 4096;
constexpr int kRequestSession = 1;
// Private: the request's time has run out.
constexpr int kMsgTimeout = 13019;

}  // namespace

CNetConnectDevice::CNetConnectDevice(int port, const char* address)
    : CUlvarClient(NET_TYPE_NONE, kConnectRecvSize), m_protocol(CreateProtocolNetIP(this, kConnectMaxPacket)),
      m_address(address != nullptr ? address : ""), m_port(port)
{
    SetTypeName("ULVR_LIB::CNetConnectDevice");
}

CNetConnectDevice::~CNetConnectDevice()
{
    // Gives back the reference taken in Start; a connection that was never started holds none.
    if (m_request != nullptr)
        m_request->Release();
}

int CNetConnectDevice::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case CONNECT_MSG_START:
        Start(msg);
        return 0;
    case kMsgTimeout:
        Finish(XBASIC::EE_PENDING_TIMEOUT, nullptr, 0, "");
        return 0;
    default:
        return CUlvarClient::OnMsg(msg);
    }
}

void CNetConnectDevice::Start(XMSG* msg)
{
    auto* request = dynamic_cast<CQHDevPTL*>(msg->pObject);
    // One object serves one request, so a second start is ignored. The cast also gives null for a
    // message without an object.
    if (m_request != nullptr || request == nullptr)
        return;
    m_request = request;
    // The request is needed again once the link is up, after this message is done with, hence a
    // reference of its own.
    m_request->AddRef();
    m_user = msg->param2;
    m_seq = msg->param4;
    SetUserHandle(m_user);
    SetReconnectTime(0);
    SetNetType(NET_TYPE_IOEVENT_TCP, kConnectRecvSize);
    // One time-out covers connect, sending and reply together, counted from here; a param3 of 0 or
    // less gives 10000 ms. It is not cancelled later: Finish ignores it once m_done is set.
    XBASIC::SendDelayMsg(GetHandle(), XMSG::NewMsg(kMsgTimeout), msg->param3 > 0 ? msg->param3 : kDefaultTimeoutMs);
    XBASIC::SendMsg(GetHandle(), XMSG::NewMsg(XMSG_NET_CONNECT, m_port, 0, 0, nullptr, m_address.c_str()));
}

void CNetConnectDevice::SendRequest()
{
    // Both OnConnect and OnReady lead here; whichever comes first sends, and the other finds
    // m_sent set.
    if (m_sent || m_done || m_request == nullptr)
        return;
    m_sent = true;
    // The device takes the request under session 1: in the header and in the body's "SessionID".
    int length = m_request->GetBodyLen();
    int sequence = -1;
    XData* packet = m_protocol->BuildPacket(CONNECT_REQUEST_ID, kRequestSession, m_request->GetBody(), length, 1,
                                            sequence, 0, 0, 0, 0);
    // Without memory for the packet nothing goes out, and the time-out reports the failure.
    if (packet == nullptr)
        return;
    // A reference of its own keeps the packet alive until Send has returned.
    packet->AddRef();
    Send(packet, packet->Data(), packet->Size(), 0, -1, 0);
    packet->Release();
}

int CNetConnectDevice::OnConnect(int result)
{
    if (result < 0)
        Finish(result, nullptr, 0, "");
    else
        SendRequest();
    return 0;
}

int CNetConnectDevice::OnDisConnect(int error)
{
    // A link that ends without a negative error is reported as EE_DISCONNECTED.
    Finish(error < 0 ? error : XBASIC::EE_DISCONNECTED, nullptr, 0, "");
    return 0;
}

int CNetConnectDevice::OnReady()
{
    SendRequest();
    return 0;
}

int CNetConnectDevice::OnRecvData(const char* data, int length)
{
    m_protocol->InputData(data, length);
    return 0;
}

int CNetConnectDevice::OnDPError(CDataParser*, int error, int)
{
    XB_Log(kNetConnectDeviceLogSource, __LINE__, 6, kNetConnectDeviceLogTag, "", "", "OnDPError",
           "[%s:%d][nError=%d]\r\n", CleanLogText(m_address.c_str()).c_str(), m_port, error);
    Finish(DEV_ERR_REPLY_UNREADABLE, nullptr, 0, "");
    return -1;
}

int CNetConnectDevice::OnDPProtocol(CDataParser*, const char*, int, int msgId, int, CXPtl* msg, int result,
                                    int sessionId, const char* name)
{
    // Other messages are passed over and the wait goes on. If the reply is no CQHDevPTL, Finish
    // gets null and reports the result with an empty body and the caller's sequence.
    if (msgId == CONNECT_MSG_REPLY)
        Finish(result, dynamic_cast<CQHDevPTL*>(msg), sessionId, name);
    return 0;
}

void CNetConnectDevice::Finish(int result, CQHDevPTL* reply, int sessionId, const char* name)
{
    if (m_done)
        return;
    // Set before Close, so that a disconnect event it brings about cannot produce a second report.
    m_done = true;
    // The reply object travels with the message because the data pointer leads to its body.
    XMSG* report = reply != nullptr
        ? XMSG::NewMsgFrom(GetHandle(), CONNECT_MSG_REPLY, reply->GetBodyLen(), result, sessionId, reply->GetBody(),
                           name, reply, reply->GetSequence())
        : XMSG::NewMsgFrom(GetHandle(), CONNECT_MSG_REPLY, 0, result, 0, nullptr, "", nullptr, m_seq);
    XBASIC::SendMsg(m_user, report);
    Close();
    // Comes last, since the report and Close still need the object's members.
    DestroySelf();
}

XHandle CreateNetConnectDevice(int port, const char* address)
{
    return (new CNetConnectDevice(port, address))->GetHandle();
}

}  // namespace ULVR_LIB
