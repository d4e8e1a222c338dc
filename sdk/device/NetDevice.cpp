#include "device/NetDevice.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/WipeSecret.h"
#include "base/XLog.h"
#include "base/XTimer.h"
#include "device/CleanLogText.h"
#include "device/DataCenter.h"
#include "device/DataEncDec.h"
#include "device/DevStatusChecker.h"
#include "device/NetXTS.h"
#include "device/QHNetP2P.h"
#include "device/SDKAttr.h"
#include "json/UlvJson.h"
#include "strings/StrUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace ULVR_LIB {

namespace {

constexpr const char* kNetDeviceLogSource = "Server/UlvarSDK/NetDevice";
constexpr const char* kNetDeviceLogTag = "SDK_LOG";
constexpr int kMaxPacket = 4000000;
constexpr int kRecvSize = 4096;
// The key of a pending request that waits for no sequence, and the reply id that stands for any.
constexpr int kNoKey = -1013245;
constexpr int kAnyReply = -1013245;
constexpr int kDefaultTimeoutMs = 10000;
constexpr std::uint32_t kRetryWrap = 0xFFFFF;
constexpr int kPtzPeriodMs = 300;
constexpr std::uint64_t kPtzRunS = 15;
constexpr std::size_t kMaxPtzCommand = 63;
constexpr int kDisconnected = -1000;

// NETIP ids the dispatcher knows.
enum : int {
    ID_LOGIN_REPLY = 1001,
    ID_KEEPALIVE_REPLY = 1007,
    ID_REGISTRATION = 1008,
    ID_PROBE_ANSWER = 1414,
    ID_BY_TIME_REPLY = 1445,  // the recordings of a search by time, handed on as bytes
    ID_ALARM = 1504,
    ID_UPGRADE_ACK = 1523,
    ID_UPGRADE_PROGRESS = 1524,
    ID_UPGRADE_RESULT = 1527,
    ID_SNAP_REPLY = 1561,  // the picture itself, no JSON
    ID_CLOUD_PROGRESS = 2006,
    ID_FILE_SEND = 3503,
    ID_EXPORT_DATA = 3505,
};

// A handle that names a receiver: 0, -1 and the default value name none.
bool Named(XHandle handle)
{
    return handle.Value() != 0 && handle.Value() != -1 && handle.Value() != XHandle::kDefault;
}

// Bodies that are bytes, never JSON: media, exported file data, the transparent serial channel, a
// snapshot and the answer to a search by time.
bool IsRawBody(int msgId)
{
    switch (msgId) {
    case 1412:
    case 1422:
    case 1426:
    case 1432:
    case 1433:
    case 1581:
    case 1583:
    case ID_BY_TIME_REPLY:
    case ID_SNAP_REPLY:
    case ID_EXPORT_DATA:
        return true;
    default:
        return false;
    }
}

// The bytes of a reply's body that its requester gets. A body that came under the payload cipher
// ends with 1 to 16 zero bytes of padding and carries no length: a text answer (the login's, or one
// its request says is a text) ends at its NUL and loses them; any other body keeps every byte it
// came with, since zero bytes of the device's own at its end cannot be told from the padding.
int AnswerLength(const XMSG* request, const CQHDevPTL& reply)
{
    const auto* asked = dynamic_cast<const CQHDevPTL*>(request->pObject);
    const bool text = request->id == DEV_MSG_LOGIN || (asked != nullptr && asked->GetAnswerForm() == EAnswerForm::Text);
    if (!text || !reply.IsDeciphered())
        return reply.GetBodyLen();
    return DecipheredTextLength(reply.GetBody(), reply.GetBodyLen());
}

// Whether the request's requester takes any body as the answer, as it came.
bool TakesAnyBody(const XMSG* request)
{
    const auto* asked = dynamic_cast<const CQHDevPTL*>(request->pObject);
    return asked != nullptr && asked->GetAnswerRead() == EAnswerRead::AsItCame;
}

// Whether a packet reads as what it must be: a JSON body for every id that carries one (a body
// that could not be deciphered stays Base64 and fails here), and for the login reply a body with
// its "Ret". The encryption answer is read by the login builder itself (it may come under the
// fixed key).
bool Readable(int msgId, const char* body, int n)
{
    if (IsRawBody(msgId) || msgId == ID_PROBE_ANSWER)
        return true;
    const std::string text = OS::TextOfBuffer(body, n);
    if (text.empty()) {
        // An empty body is all NULs. A NUL followed by other bytes is what a reply sealed under
        // another key deciphers to now and then: garbage, not an empty answer.
        for (int i = 0; body != nullptr && i < n; ++i) {
            if (body[i] != '\0')
                return false;
        }
        return msgId != ID_LOGIN_REPLY;
    }
    if (!IsCompleteJson(text.c_str()))
        return false;
    XBASIC::CUlvJson json;
    if (json.Parse(text.c_str()) != 0)
        return false;
    return msgId != ID_LOGIN_REPLY || json.GetJson("Ret") != nullptr;
}

}  // namespace

CNetDevice::CNetDevice(int connectType)
    : CUlvarClient(NET_TYPE_NONE, kRecvSize), m_protocol(CreateProtocolNetIP(this, kMaxPacket))
{
    SetTypeName("ULVR_LIB::CNetDevice");
    m_login.nConnectType = connectType;
    StoreIntAttr(DEV_ATTR_SESSION_ID, 0);
    m_lastConnectS = OS::GetTickSeconds();
}

CNetDevice::~CNetDevice()
{
    StopPtzTimer();
    XBASIC::WipeSecret(m_login.szPassword, sizeof m_login.szPassword);
}

int CNetDevice::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case DEV_MSG_LOGIN:
        OnLoginRequest(msg);
        return 0;
    case CDevStatusChecker::MSG_QUERY_ANSWER:
        OnStatusAnswer(msg);
        return 0;
    case XBASIC::XMSG_PENDING_TIMEOUT: {
        // The request is answered with -99991 by the base; its entry goes with it.
        const int key = msg->IdHandle();
        for (auto it = m_pending.begin(); it != m_pending.end();)
            it = it->second.pendingId == key ? m_pending.erase(it) : std::next(it);
        if (key != 0 && key == m_pendingLogin)
            m_pendingLogin = 0;
        return CUlvarClient::OnMsg(msg);
    }
    case DEV_MSG_SEND_RAW:
        if (auto* packet = dynamic_cast<CQHDevPTL*>(msg->pObject)) {
            XData* bytes = packet->Pack();
            Send(packet, bytes->Data(), bytes->Size(), 0, -1, 0);
        }
        return 0;
    case DEV_MSG_SEND_PTL:
        if (auto* packet = dynamic_cast<CQHDevPTL*>(msg->pObject))
            SendPtl(packet);
        return 0;
    case DEV_MSG_SEND_BLOCK:
        OnSendBlock(msg);
        return 0;
    case DEV_MSG_ALARM_LISTEN:
        OnAlarmListen(msg);
        return 0;
    case DEV_MSG_UPGRADE_RECEIVER:
        OnReceiver(msg, m_upgradeReceiver);
        return 0;
    case DEV_MSG_FILE_SEND_RECEIVER:
        OnReceiver(msg, m_fileSendReceiver);
        return 0;
    case DEV_MSG_CLOUD_RECEIVER:
        OnReceiver(msg, m_cloudReceiver);
        return 0;
    case DEV_MSG_EXPORT_RECEIVER:
        OnReceiver(msg, m_exportReceiver);
        return 0;
    case DEV_MSG_PTZ_START:
    case DEV_MSG_PTZ_STOP:
    case DEV_MSG_PTZ_TICK:
        OnPtz(msg);
        return 0;
    case DEV_MSG_OPEN_REAL:
    case DEV_MSG_OPEN_FACE:
    case DEV_MSG_OPEN_TALK:
        OnChannelOpen(msg);
        return 0;
    case DEV_MSG_OPEN_PLAY_BY_TIME:
    case DEV_MSG_OPEN_DOWNLOAD_BY_TIME:
    case DEV_MSG_OPEN_DOWNLOAD_BY_NAME:
    case DEV_MSG_OPEN_PLAY_BY_NAME:
        OnRecordOpen(msg);
        return 0;
    case DEV_MSG_CHANNEL_GONE: {
        XBASIC::CAutoLock hold(&m_channelLock);
        m_mediaChannels.erase(msg->sender.Value());
        return 0;
    }
    case DEV_MSG_PORT_LISTEN:
        m_portListeners[msg->param2] = SPortListener{msg->sender.Value(), msg->param3};
        ReplyMsg(msg, 0);
        return 0;
    case DEV_MSG_PORT_UNLISTEN:
        for (auto it = m_portListeners.begin(); it != m_portListeners.end();)
            it = it->second.channel == msg->sender.Value() ? m_portListeners.erase(it) : std::next(it);
        return 0;
    default:
        if (msg->id >= DEV_MSG_CMD_FIRST && msg->id <= DEV_MSG_CMD_LAST) {
            OnCommand(msg);
            return 0;
        }
        return CUlvarClient::OnMsg(msg);
    }
}

void CNetDevice::OnDestroy(int value)
{
    if (Named(m_alarmListener))
        XBASIC::SendMsg(m_alarmListener, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_ALARM_CLOSED));
    m_alarmListener = 0;
    m_pending.clear();
    m_pendingLogin = 0;
    DropBlockWindows(0, true);
    StopPtzTimer();
    // The media sessions live on links of their own: without their device they would keep those
    // links and the user's callbacks going.
    std::vector<int> channels;
    XHandle playback = 0;
    {
        XBASIC::CAutoLock hold(&m_channelLock);
        for (const auto& entry : m_mediaChannels)
            channels.push_back(entry.first);
        m_mediaChannels.clear();
        playback = m_playback;
        m_playback = 0;
    }
    for (const int channel : channels)
        XBASIC::DestroyObjectAsyn(channel);
    if (Named(playback))
        XBASIC::DestroyObjectAsyn(playback);
    CUlvarClient::OnDestroy(value);
}

void CNetDevice::OnLoginRequest(XMSG* msg)
{
    const XHandle requester = msg->param2;
    if (requester.Value() != 0) {
        // A caller of its own takes the place of the SDK message object among the listeners.
        const XHandle sdkObject = GetSDKObjHandle();
        if (sdkObject.Value() != 0 && sdkObject != requester)
            m_stateListeners.erase(sdkObject.Value());
        SetUserHandle(requester);
        m_stateListeners.insert(requester.Value());
    }
    // The record is taken only whole: a shorter buffer is not read past its end.
    if (msg->pData != nullptr && msg->param1 >= static_cast<int>(sizeof m_login)) {
        XBASIC::WipeSecret(m_login.szPassword, sizeof m_login.szPassword);
        std::memcpy(&m_login, msg->pData, sizeof m_login);
        m_login.szHost[sizeof m_login.szHost - 1] = '\0';
        m_login.szUser[sizeof m_login.szUser - 1] = '\0';
        m_login.szPassword[sizeof m_login.szPassword - 1] = '\0';
    }
    m_retryCount = 0;
    if (ConnectType() == DEV_CONNECT_REGISTERED && m_state == DEV_STATE_LOGGED_IN) {
        ReplyMsg(msg, 0);
        NotifyState(DEV_STATE_LOGGED_IN);
        return;
    }
    const int timeoutMs = msg->param3 < 1 ? kDefaultTimeoutMs : msg->param3;
    AddPendingRequest(msg, timeoutMs, kNoKey, ConnectType() == DEV_CONNECT_REGISTERED ? 1008 : ID_LOGIN_REPLY, "");
    m_pendingLogin = m_pending[kNoKey].pendingId;
    SetState(DEV_STATE_CONNECT);
}

void CNetDevice::OnCommand(XMSG* msg)
{
    auto* packet = dynamic_cast<CQHDevPTL*>(msg->pObject);
    if (packet == nullptr) {
        ReplyMsg(msg, DEV_ERR_NO_PACKET);
        return;
    }
    const int timeoutMs = msg->param3 > 0 ? msg->param3 : kDefaultTimeoutMs;
    if (m_state != DEV_STATE_LOGGED_IN) {
        m_retryCount = 0;
        m_retryDelayS = kRetrySoonS;
    }
    packet->SetSequence(-1);
    const int sequence = SendPtl(packet);
    if (sequence < 0) {
        ReplyMsg(msg, sequence);
        return;
    }
    AddPendingRequest(msg, timeoutMs, static_cast<int>((static_cast<unsigned>(sequence) + 1) & ~3u), kAnyReply, "");
}

void CNetDevice::AddPendingRequest(XMSG* msg, int timeoutMs, int key, int replyId, const char* name)
{
    const int pendingId = AddPendingMsg(msg, timeoutMs, nullptr, 1);
    // One entry per key: the request it replaces is answered by its own time-out.
    m_pending[key] = SPendingRequest{pendingId, replyId, name != nullptr ? name : ""};
}

bool CNetDevice::AnswerPending(CQHDevPTL* packet, int msgId, int replyKey, int result, int asItCame, const char* name,
                               XHandle* requester)
{
    const std::string packetName = name != nullptr ? name : "";
    bool answered = false;
    if (requester != nullptr)
        *requester = XHandle(0);
    for (;;) {
        auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const auto& entry) {
            return (entry.first != kNoKey && entry.first == replyKey) ||
                (entry.second.replyId != kAnyReply && entry.second.replyId == msgId) ||
                (!entry.second.name.empty() && entry.second.name == packetName);
        });
        if (it == m_pending.end())
            break;
        const int pendingId = it->second.pendingId;
        m_pending.erase(it);
        if (pendingId == m_pendingLogin)
            m_pendingLogin = 0;
        XBASIC::IReferable* request = TakePendingMsg(pendingId);
        if (request == nullptr)
            continue;
        if (auto* message = dynamic_cast<XMSG*>(request)) {
            if (requester != nullptr)
                *requester = message->sender;
            AnswerRequest(message, TakesAnyBody(message) ? asItCame : result, packet);
        }
        request->Release();
        answered = true;
    }
    return answered;
}

void CNetDevice::AnswerRequest(XMSG* request, int result, CQHDevPTL* reply)
{
    if (request->sender == GetHandle())
        return;
    request->param1 = result;
    if (reply != nullptr) {
        request->param2 = AnswerLength(request, *reply);
        request->param3 = reply->GetMsgId();
        request->SetStr(reply->GetName());
        request->pData = reply->GetBody();
        request->SetObject(reply);
    }
    const XHandle target = request->sender;
    request->sender = GetHandle();
    XBASIC::SendMsg(target, request);
}

void CNetDevice::FailPendingRequests(int code)
{
    std::vector<int> ids;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.pendingId == m_pendingLogin) {
            ++it;
            continue;
        }
        ids.push_back(it->second.pendingId);
        it = m_pending.erase(it);
    }
    for (int id : ids)
        ReplyPendingMsg(id, code);
}

int CNetDevice::SendPtl(CQHDevPTL* packet)
{
    if (packet->GetSequence() == -1)
        packet->SetSequence(m_protocol->NextSequence());
    packet->SetSessionID(GetIntAttr(DEV_ATTR_SESSION_ID, 0));
    XData* bytes = packet->Pack();
    const int encrypted = m_protocol->EncryptPacket(bytes);
    if (encrypted < 0)
        return encrypted;
    Send(packet, bytes->Data(), bytes->Size(), 0, -1, 0);
    return packet->GetSequence();
}

void CNetDevice::SendPacket(XData* packet)
{
    if (packet == nullptr)
        return;
    packet->AddRef();
    const SNetIPHead head = ReadNetIPHead(packet->Data());
    if (head.msgId == 1000 || m_protocol->EncryptPacket(packet) == 0)
        Send(packet, packet->Data(), packet->Size(), 0, -1, 0);
    packet->Release();
}

void CNetDevice::SetState(int state)
{
    if (state == DEV_STATE_DISCONNECTED && m_pendingLogin != 0) {
        const int pendingLogin = m_pendingLogin;
        m_pendingLogin = 0;
        for (auto it = m_pending.begin(); it != m_pending.end();)
            it = it->second.pendingId == pendingLogin ? m_pending.erase(it) : std::next(it);
        ReplyPendingMsg(pendingLogin, m_lastError != 0 ? m_lastError : XBASIC::EE_DISCONNECTED);
    }
    for (;;) {
        // A listener told that the session is lost may read the session id at once, on its own thread.
        if (state == DEV_STATE_DISCONNECTED)
            StoreIntAttr(DEV_ATTR_SESSION_ID, 0);
        if (state != m_state && (state == DEV_STATE_LOGGED_IN || m_state == DEV_STATE_LOGGED_IN))
            NotifyState(state == DEV_STATE_LOGGED_IN ? DEV_STATE_LOGGED_IN : DEV_STATE_DISCONNECTED);
        const int previous = m_state;
        bool again = false;
        switch (state) {
        case DEV_STATE_CONNECT:
            m_protocol->ResetSession();
            m_retryCount = 0;
            m_retryDelayS = kRetrySoonS;
            again = ConnectDevice() >= 0;
            break;
        case DEV_STATE_DISCONNECTED: {
            if (++m_retryCount > kRetryWrap)
                m_retryCount = 1;
            const std::uint64_t grown = (static_cast<std::uint64_t>(m_retryCount) + 1) * kRetryStepS;
            m_retryDelayS = m_lastResult == DEV_ERR_BAD_PASSWORD
                ? kBadPasswordDelayS
                : static_cast<int>(std::min<std::uint64_t>(grown, kRetryMaxS));
            m_lastResult = kDisconnected;
            FailPendingRequests(XBASIC::EE_DISCONNECTED);
            DropBlockWindows(0, false);
            m_state = state;
            again = previous == DEV_STATE_LOGGED_IN && ConnectType() != DEV_CONNECT_REGISTERED && ConnectDevice() >= 0;
            break;
        }
        case DEV_STATE_LOGGING_IN:
            m_protocol->ResetSession();
            if (m_lastResult == kDisconnected)
                m_lastResult = 0;
            if (ConnectType() != DEV_CONNECT_REGISTERED) {
                if (GetSDKIntAttr(SDK_ATTR_ENCRYPTED_LOGIN, 1) != 0) {
                    CQHDevPTL* probe = NewMonitorClaimProbe();
                    probe->AddRef();
                    XData* bytes = probe->Pack();
                    if (m_protocol->EncryptPacket(bytes) == 0)
                        Send(probe, bytes->Data(), bytes->Size(), 0, -1, 0);
                    probe->Release();
                } else {
                    int sequence = -1;
                    XData* login = m_protocol->BuildLogin(sequence, m_login.szUser, m_login.szPassword, nullptr,
                                                          nullptr, 0, 0, nullptr);
                    SendPacket(login);
                }
            }
            break;
        case DEV_STATE_LOGGED_IN:
            m_lastKeepAliveS = OS::GetTickSeconds();
            m_retryCount = 0;
            break;
        default:
            break;
        }
        m_state = state;
        if (!again)
            return;
        state = DEV_STATE_CONNECTING;
    }
}

void CNetDevice::NotifyState(int state)
{
    auto notify = [&](XHandle to) {
        XBASIC::SendMsg(to, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_STATE, state, m_lastResult, m_channels));
    };
    for (int listener : m_stateListeners)
        notify(listener);
    for (const auto& channel : m_mediaChannels)
        notify(channel.first);
    for (const auto& port : m_portListeners)
        notify(port.second.channel);
    if (Named(m_playback))
        notify(m_playback);
    // A file on its way ends with the link it travels on.
    for (const XHandle receiver : {m_fileSendReceiver, m_exportReceiver})
        if (Named(receiver))
            notify(receiver);
    if (Named(m_upgradeReceiver)) {
        notify(m_upgradeReceiver);
        if (state == DEV_STATE_LOGGED_IN)
            m_upgradeReceiver = 0;
    }
}

int CNetDevice::ConnectDevice()
{
    m_lastConnectS = OS::GetTickSeconds();
    Close();
    m_protocol->ResetSession();
    // Nothing of the last link is used on the next one: its requests fail here.
    FailPendingRequests(XBASIC::EE_DISCONNECTED);
    std::string host = m_login.szHost;
    int port = m_login.nPort;
    int type = ConnectType();
    if (type == DEV_CONNECT_AUTO) {
        type = ChooseConnection(host, port);
        if (type < 0)
            return -1;
    }
    StoreStrAttr(DEV_ATTR_HOST, host.c_str());
    StoreIntAttr(DEV_ATTR_PORT, port);
    // Reconnection follows the session's own schedule, never the client's fixed interval.
    SetReconnectTime(0);
    if (type == DEV_CONNECT_P2P || type == DEV_CONNECT_XTS || type == DEV_CONNECT_XTC) {
        StoreIntAttr(DEV_ATTR_CONNECT_TYPE, type);
        SetDevNetObject(*this, type);
        XBASIC::SendMsg(GetHandle(), XMSG::NewMsg(XMSG_NET_CONNECT, 0, 0, 0, nullptr, host.c_str()));
        return 0;
    }
    if (type != DEV_CONNECT_DIRECT && type != DEV_CONNECT_REGISTERED)
        return -1;
    StoreIntAttr(DEV_ATTR_CONNECT_TYPE, type);
    // Every connection gets a back-end of its own: nothing the last one left with the completion
    // port (a receive still armed on the closed socket) is ever taken up again.
    SetNetType(NET_TYPE_IOEVENT_TCP, kRecvSize);
    if (type == DEV_CONNECT_REGISTERED)
        return 0;
    XBASIC::SendMsg(GetHandle(),
                    XMSG::NewMsg(XMSG_NET_CONNECT, port > 0 ? port : kDefaultPort, 0, 0, nullptr, host.c_str()));
    return 0;
}

int CNetDevice::ChooseConnection(std::string& host, int& port)
{
    const char* id = m_login.szHost;
    const int online = CDevStatusChecker::GetOnlineMask(id);
    auto has = [online](int kind) { return (online & (1 << kind)) != 0; };
    if (has(CDevStatusChecker::KIND_IP)) {
        if (IsDevSerialNumber(id)) {
            XBASIC::CAutoLock guard;
            if (CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard))
                checker->GetServerAddress(host, id, port, CDevStatusChecker::KIND_IP);
        }
        return DEV_CONNECT_DIRECT;
    }
    if (has(CDevStatusChecker::KIND_XTS))
        return DEV_CONNECT_XTS;
    if (has(CDevStatusChecker::KIND_XTC))
        return DEV_CONNECT_XTC;
    if (has(CDevStatusChecker::KIND_P2P) || has(CDevStatusChecker::KIND_P2P_V0))
        return DEV_CONNECT_P2P;
    // Reachable by no kind yet: ask, and connect again when the answer names one.
    CDevStatusChecker::GetDevServerStatus(id, GetHandle(), 0, 0, -1);
    return -1;
}

void CNetDevice::OnStatusAnswer(XMSG* msg)
{
    if (msg->param1 <= 0 || m_state == DEV_STATE_CREATED || m_state == DEV_STATE_LOGGED_IN ||
        ConnectType() == DEV_CONNECT_REGISTERED)
        return;
    const bool idle = m_state == DEV_STATE_CONNECT || m_state == DEV_STATE_DISCONNECTED;
    if ((idle || OS::GetTickSeconds() - m_lastConnectS > kStatusRetryS) && ConnectDevice() >= 0)
        SetState(DEV_STATE_CONNECTING);
}

int CNetDevice::OnConnect(int result)
{
    if (result < 0) {
        m_lastError = result;
        SetState(DEV_STATE_DISCONNECTED);
    } else {
        SetState(DEV_STATE_LOGGING_IN);
    }
    return 0;
}

int CNetDevice::OnDisConnect(int error)
{
    XB_Log(kNetDeviceLogSource, __LINE__, 4, kNetDeviceLogTag, "", "", "OnDisConnect", "[%s:%d][nError=%d]\r\n",
           CleanLogText(Host()).c_str(), m_login.nPort, error);
    m_lastError = error;
    if (m_state == DEV_STATE_LOGGED_IN)
        m_lastResult = error;
    SetState(DEV_STATE_DISCONNECTED);
    return 0;
}

int CNetDevice::OnReady()
{
    SetState(DEV_STATE_LOGGING_IN);
    return 0;
}

int CNetDevice::OnRecvData(const char* data, int length)
{
    m_lastRecvS = OS::GetTickSeconds();
    m_protocol->InputData(data, length);
    return 0;
}

int CNetDevice::OnDPError(CDataParser*, int error, int)
{
    XB_Log(kNetDeviceLogSource, __LINE__, 6, kNetDeviceLogTag, "", "", "OnDPError",
           "CNetDevice::OnDPError[%s:%d][nError=%d]\r\n", CleanLogText(Host()).c_str(), m_login.nPort, error);
    SetState(DEV_STATE_LOGGING_IN);
    return -1;
}

void CNetDevice::OnTimer(std::uint64_t nowMs)
{
    CUlvarClient::OnTimer(nowMs);
    const std::uint64_t now = nowMs / 1000u;
    if (m_state != DEV_STATE_CREATED && m_state != DEV_STATE_LOGGED_IN && ConnectType() != DEV_CONNECT_REGISTERED) {
        if (now - m_lastConnectS > static_cast<std::uint64_t>(m_retryDelayS) && ConnectDevice() >= 0)
            SetState(DEV_STATE_CONNECTING);
        return;
    }
    if (m_state != DEV_STATE_LOGGED_IN)
        return;
    if (now - m_lastRecvS > static_cast<std::uint64_t>(kSilenceS)) {
        // A device busy writing its new firmware says nothing for a while; one that still owes
        // acknowledgements of blocks is silent because the link is gone.
        if (Named(m_upgradeReceiver) && XBASIC::IsObjExist(m_upgradeReceiver) && !BlocksInFlight(m_upgradeReceiver)) {
            m_lastRecvS = now;
            return;
        }
        Close();
        XB_Log(kNetDeviceLogSource, __LINE__, 3, kNetDeviceLogTag, "", "", "OnTimer",
               "OnDisConnect_Timeout[%s:%d][%d/%d/%d]\r\n", CleanLogText(Host()).c_str(), m_login.nPort,
               static_cast<int>(now), static_cast<int>(m_lastRecvS), static_cast<int>(now - m_lastRecvS));
        OnDisConnect(XBASIC::EE_PENDING_TIMEOUT);
        return;
    }
    if (now - m_lastKeepAliveS > static_cast<std::uint64_t>(kKeepAliveS)) {
        int sequence = -1;
        SendPacket(m_protocol->BuildKeepAlive(sequence));
        m_lastKeepAliveS = now;
    }
}

int CNetDevice::OnDPProtocol(CDataParser*, const char* body, int bodyLength, int msgId, int replyKey, CXPtl* msg,
                             int result, int sessionId, const char* name)
{
    auto* packet = static_cast<CQHDevPTL*>(msg);
    // A body that is no JSON where its id carries JSON is no answer to whoever reads it as JSON: a
    // stale key's garbage would pass for success. Who takes any body (a raw request, the caller's
    // own command, a message nobody asked for) is told what the body says as it came, 0 without a
    // "Ret": such garbage cannot be told from a device's own bytes there. A body the cipher could
    // not decipher is no answer to anyone.
    const bool readable = Readable(msgId, body, bodyLength);
    const int asItCame = readable || !packet->IsUndecipherable() ? result : DEV_ERR_REPLY_UNREADABLE;
    if (!readable) {
        result = DEV_ERR_REPLY_UNREADABLE;
        sessionId = 0;
    }
    const SLoginInfo login = msgId == ID_LOGIN_REPLY && result >= 0 ? ReadLoginInfo(packet) : SLoginInfo();
    m_lastResult = result;
    // A refused registration answers no login of the caller's with success: the refusal does.
    if (msgId == ID_REGISTRATION && !OnRegistration(packet))
        return 0;
    // The caller answered below reads the session as soon as it hears of it, on its own thread.
    if (msgId == ID_LOGIN_REPLY && result >= 0)
        StoreLoginInfo(sessionId, login);
    XHandle requester(0);
    bool consumed = AnswerPending(packet, msgId, replyKey, result, asItCame, name, &requester);
    switch (msgId) {
    case ID_REGISTRATION:
        OnLoggedIn();
        consumed = true;
        break;
    case ID_LOGIN_REPLY:
        OnLoginReply(result, login);
        consumed = true;
        break;
    case ID_KEEPALIVE_REPLY:
        // A session whose answers cannot be read is no session: start again with fresh keys.
        if (result == DEV_ERR_REPLY_UNREADABLE && m_state == DEV_STATE_LOGGED_IN) {
            Close();
            OnDisConnect(DEV_ERR_REPLY_UNREADABLE);
        }
        consumed = true;
        break;
    case ID_PROBE_ANSWER:
        OnProbeAnswer(packet, result, replyKey);
        consumed = true;
        break;
    case DEV_MSG_PLAYBACK_END:
        if (Named(m_playback))
            XBASIC::SendMsg(m_playback, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_PLAYBACK_END, packet->GetHeadByte12()));
        consumed = true;
        break;
    case 1411:
    case 1421:
    case 1431:
    case 2061:
        consumed = true;
        break;
    case ID_ALARM:
        if (Named(m_alarmListener)) {
            const std::string text = OS::TextOfBuffer(body, bodyLength);
            XBASIC::SendMsg(
                m_alarmListener,
                XMSG::NewMsgFrom(GetHandle(), ID_ALARM, static_cast<int>(text.size()), 0, 0, nullptr, text.c_str()));
            consumed = true;
        }
        break;
    case ID_UPGRADE_ACK:
        OnBlockAck(m_upgradeReceiver, result);
        ForwardToReceiver(m_upgradeReceiver, msgId, result, body, bodyLength, packet, false);
        break;
    case ID_UPGRADE_PROGRESS:
    case ID_UPGRADE_RESULT:
        ForwardToReceiver(m_upgradeReceiver, msgId, result, body, bodyLength, packet, false);
        break;
    case ID_CLOUD_PROGRESS:
        ForwardToReceiver(m_cloudReceiver, msgId, result, body, bodyLength, packet, false);
        break;
    case ID_FILE_SEND:
        OnBlockAck(m_fileSendReceiver, result);
        ForwardToReceiver(m_fileSendReceiver, msgId, result, body, bodyLength, packet, false);
        break;
    case ID_EXPORT_DATA:
        // The answer to the closing read of an export that has ended is no piece of the next one.
        if (!Named(requester) || requester == m_exportReceiver)
            ForwardToReceiver(m_exportReceiver, msgId, result, body, bodyLength, packet, true);
        break;
    case 1581:
    case 1583: {
        // Without a serial-port receiver for the id an empty answer is dropped and one with data
        // reaches the user.
        const auto port = m_portListeners.find(msgId);
        if (port != m_portListeners.end()) {
            XBASIC::SendMsg(port->second.receiver,
                            XMSG::NewMsg(DEV_MSG_PORT_DATA, bodyLength, msgId, 0, body, nullptr, packet));
            consumed = true;
        } else if (bodyLength <= 0) {
            consumed = true;
        }
        break;
    }
    default:
        break;
    }
    if (!consumed && Named(GetUserHandle()))
        XBASIC::SendMsg(
            GetUserHandle(),
            XMSG::NewMsgFrom(GetHandle(), msgId, bodyLength, asItCame, sessionId, body, name, packet, replyKey));
    return 0;
}

void CNetDevice::ForwardToReceiver(XHandle receiver, int msgId, int result, const char* body, int bodyLength,
                                   CQHDevPTL* packet, bool withData)
{
    if (!Named(receiver))
        return;
    // With the data goes whether it came under the cipher: its padding is no part of it.
    XMSG* forward = withData
        ? XMSG::NewMsgFrom(GetHandle(), msgId, result, bodyLength, packet->IsDeciphered() ? 1 : 0, body, "", packet)
        : XMSG::NewMsgFrom(GetHandle(), msgId, result, 0, 0, nullptr, OS::TextOfBuffer(body, bodyLength).c_str());
    XBASIC::SendMsg(receiver, forward);
}

CNetDevice::SLoginInfo CNetDevice::ReadLoginInfo(CQHDevPTL* packet)
{
    XBASIC::CUlvJson json(OS::TextOfBuffer(packet->GetBody(), packet->GetBodyLen()).c_str());
    const std::int64_t total =
        static_cast<std::int64_t>(json.GetIntOfObjs("ChannelNum", 0)) + json.GetIntOfObjs("ExtraChannel", 0);
    SLoginInfo info;
    info.channels = static_cast<int>(
        std::clamp<std::int64_t>(total, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    info.type = json.GetStrOfObjs("DeviceType ", "");
    if (json.GetJson("DeviceType ") == nullptr)
        info.type = json.GetStrOfObjs("DeviceType", "");
    return info;
}

void CNetDevice::StoreLoginInfo(int sessionId, const SLoginInfo& info)
{
    m_channels = info.channels;
    StoreIntAttr(DEV_ATTR_SESSION_ID, sessionId);
    StoreIntAttr(DEV_ATTR_CHANNELS, m_channels);
    StoreStrAttr(DEV_ATTR_DEVICE_TYPE, info.type.c_str());
    m_protocol->SetSessionID(sessionId);
}

void CNetDevice::OnLoginReply(int result, const SLoginInfo& info)
{
    if (result < 0) {
        XB_Log(kNetDeviceLogSource, __LINE__, 4, kNetDeviceLogTag, "", "", "OnLoginReply",
               "[%s:%d] login refused [%d]\r\n", CleanLogText(Host()).c_str(), m_login.nPort, result);
        StoreIntAttr(DEV_ATTR_SESSION_ID, 0);
        Close();
        SetState(DEV_STATE_DISCONNECTED);
        return;
    }
    XB_Log(kNetDeviceLogSource, __LINE__, 4, kNetDeviceLogTag, "", "", "OnLoginReply",
           "[%s:%d] logged in, type [%s], channels %d\r\n", CleanLogText(Host()).c_str(), m_login.nPort,
           CleanLogText(info.type.c_str()).c_str(), m_channels);
    OnLoggedIn();
}

void CNetDevice::OnProbeAnswer(CQHDevPTL* packet, int result, int replyKey)
{
    int error = 0;
    XData* login =
        m_protocol->BuildProbeReplyLogin(packet, result, replyKey, m_login.szUser, m_login.szPassword, &error);
    if (login == nullptr && error < 0) {
        // A login that cannot be built (a refused key, a downgrade, an encryption failure) ends the
        // attempt with its own code rather than leaving the caller to wait for a time-out.
        XB_Log(kNetDeviceLogSource, __LINE__, 4, kNetDeviceLogTag, "", "", "OnProbeAnswer",
               "[%s:%d] no login built [%d]\r\n", CleanLogText(Host()).c_str(), m_login.nPort, error);
        m_lastError = error;
        Close();
        SetState(DEV_STATE_DISCONNECTED);
        return;
    }
    SendPacket(login);
}

void CNetDevice::OnLoggedIn()
{
    SetState(DEV_STATE_LOGGED_IN);
    if (Named(m_alarmListener))
        XBASIC::SendMsg(GetHandle(), XMSG::NewMsgFrom(m_alarmListener, DEV_MSG_ALARM_LISTEN));
}

void CNetDevice::OnAlarmListen(XMSG* msg)
{
    m_alarmListener = Named(msg->sender) ? msg->sender : XHandle(0);
    if (m_state != DEV_STATE_LOGGED_IN)
        return;
    int sequence = -1;
    SendPacket(Named(m_alarmListener) ? m_protocol->BuildAlarmSubscribe(sequence)
                                      : m_protocol->BuildAlarmUnsubscribe(sequence));
}

void CNetDevice::OnSendBlock(XMSG* msg)
{
    auto* packet = dynamic_cast<CQHDevPTL*>(msg->pObject);
    if (packet == nullptr)
        return;
    SBlockWindow& window = m_blockWindows[msg->sender.Value()];
    if (window.closed)
        return;
    window.size = std::max(1, msg->param4);
    if (window.held.empty() && window.inFlight < window.size) {
        ++window.inFlight;
        SendPtl(packet);
        return;
    }
    packet->AddRef();
    window.held.push_back(packet);
}

void CNetDevice::OnBlockAck(XHandle receiver, int result)
{
    const auto it = Named(receiver) ? m_blockWindows.find(receiver.Value()) : m_blockWindows.end();
    if (it == m_blockWindows.end())
        return;
    SBlockWindow& window = it->second;
    // A refused block ends the transfer: nothing more of it may follow.
    if (result < 0) {
        DropBlockWindows(receiver.Value(), false);
        return;
    }
    if (window.inFlight > 0)
        --window.inFlight;
    while (window.inFlight < window.size && !window.held.empty()) {
        CQHDevPTL* next = window.held.front();
        window.held.pop_front();
        ++window.inFlight;
        SendPtl(next);
        next->Release();
    }
}

bool CNetDevice::BlocksInFlight(XHandle receiver) const
{
    const auto it = m_blockWindows.find(receiver.Value());
    return it != m_blockWindows.end() && !it->second.closed && (it->second.inFlight > 0 || !it->second.held.empty());
}

void CNetDevice::DropBlockWindows(int sender, bool forget)
{
    for (auto it = m_blockWindows.begin(); it != m_blockWindows.end();) {
        if (sender != 0 && it->first != sender) {
            ++it;
            continue;
        }
        SBlockWindow& window = it->second;
        for (CQHDevPTL* held : window.held)
            held->Release();
        window.held.clear();
        window.inFlight = 0;
        window.closed = true;
        it = forget ? m_blockWindows.erase(it) : std::next(it);
    }
}

void CNetDevice::OnReceiver(XMSG* msg, XHandle& receiver)
{
    // A transfer starts and ends with a window of its own.
    if (Named(msg->sender))
        DropBlockWindows(msg->sender.Value(), true);
    if (msg->param1 == 1)
        receiver = msg->sender;
    else if (msg->param1 == -1 && receiver == msg->sender)
        receiver = 0;
}

void CNetDevice::OnPtz(XMSG* msg)
{
    switch (msg->id) {
    case DEV_MSG_PTZ_START:
        m_ptzChannel = msg->param1;
        m_ptzStep = msg->param2;
        m_ptzCommand = std::string(msg->GetStr()).substr(0, kMaxPtzCommand);
        SendPtz(false);
        m_lastPtzS = OS::GetTickSeconds();
        if (m_ptzTimer == 0)
            m_ptzTimer = XB_SetXTimer(GetHandle(), kPtzPeriodMs, XMSG::NewMsg(DEV_MSG_PTZ_TICK), -1);
        break;
    case DEV_MSG_PTZ_STOP:
        if (m_ptzTimer != 0 && msg->param1 == m_ptzChannel) {
            SendPtz(true);
            StopPtzTimer();
        }
        break;
    default:
        // A tick of a timer already ended may still be queued.
        if (m_ptzTimer == 0)
            break;
        if (OS::GetTickSeconds() - m_lastPtzS <= kPtzRunS) {
            SendPtz(false);
        } else {
            SendPtz(true);
            StopPtzTimer();
        }
        break;
    }
}

namespace {

bool IsRecordOpen(int id)
{
    return id == DEV_MSG_OPEN_PLAY_BY_TIME || id == DEV_MSG_OPEN_DOWNLOAD_BY_TIME ||
        id == DEV_MSG_OPEN_DOWNLOAD_BY_NAME || id == DEV_MSG_OPEN_PLAY_BY_NAME;
}

std::atomic<PlaybackConnectionMaker> playbackMaker{nullptr};

}  // namespace

void SetPlaybackConnectionMaker(PlaybackConnectionMaker maker)
{
    playbackMaker.store(maker);
}

void* CNetDevice::GetPtrAttr(int key, void* def)
{
    if (key != DEV_ATTR_CHANNEL_QUERY || def == nullptr)
        return CUlvarClient::GetPtrAttr(key, def);
    auto* query = static_cast<XMSG*>(def);
    const int request = query->param1;
    XHandle found = 0;
    XBASIC::CAutoLock hold(&m_channelLock);
    if (request == DEV_MSG_OPEN_REAL || request == DEV_MSG_OPEN_FACE || request == DEV_MSG_OPEN_TALK) {
        for (const auto& entry : m_mediaChannels) {
            const SMediaChannel& c = entry.second;
            if (c.kind == request &&
                (request != DEV_MSG_OPEN_REAL || (c.param1 == query->param2 && c.param2 == query->param3))) {
                found = entry.first;
                break;
            }
        }
    } else {
        found = m_playback;
    }
    query->sender = found;
    return query;
}

XHandle GetDevChannelHandle(XHandle device, int requestId, int channel, int stream)
{
    // The media request a connection brings, as the registration server builds it.
    constexpr int kMediaRequest = 20006;
    XMSG* query = XMSG::NewMsgFrom(0, kMediaRequest, requestId, channel, stream);
    query->AddRef();
    XBASIC::GetObjPtrAttr(device, DEV_ATTR_CHANNEL_QUERY, query);
    const XHandle found = query->sender.Value() > 0 ? query->sender : XHandle(0);
    query->Release();
    return found;
}

bool CNetDevice::ReplaceOlderChannel(XMSG* msg)
{
    const XHandle channel = msg->sender;
    for (auto it = m_mediaChannels.begin(); it != m_mediaChannels.end(); ++it) {
        const SMediaChannel& entry = it->second;
        // Recorded media: one session per channel number, whatever its kind.
        const bool same = IsRecordOpen(msg->id) ? IsRecordOpen(entry.kind) && entry.param1 == msg->param1
                                                : entry.kind == msg->id &&
                (msg->id != DEV_MSG_OPEN_REAL || (entry.param1 == msg->param1 && entry.param2 == msg->param2));
        if (!same || it->first == channel.Value())
            continue;
        if (XBASIC::SendMsg(it->first,
                            XMSG::NewMsg(DEV_MSG_CHANNEL_STOP, channel.Value(), 0, 0, nullptr, nullptr, msg)) >= 0)
            return true;
        // A channel that is gone without saying so leaves its place to the new one.
        XBASIC::CAutoLock hold(&m_channelLock);
        m_mediaChannels.erase(it);
        return false;
    }
    return false;
}

void CNetDevice::OnChannelOpen(XMSG* msg)
{
    const XHandle channel = msg->sender;
    if (ReplaceOlderChannel(msg))
        return;
    {
        XBASIC::CAutoLock hold(&m_channelLock);
        m_mediaChannels[channel.Value()] = SMediaChannel{msg->id, msg->param1, msg->param2};
    }
    msg->param1 = 0;
    msg->param2 = GetIntAttr(DEV_ATTR_CONNECT_TYPE, ConnectType());
    msg->SetObject(m_protocol->GetDataEncDec());
    msg->sender = GetHandle();
    XBASIC::SendMsg(channel, msg);
}

void CNetDevice::OnRecordOpen(XMSG* msg)
{
    const XHandle session = msg->sender;
    if (!XBASIC::IsObjExist(m_playback)) {
        const PlaybackConnectionMaker make = playbackMaker.load();
        const int made = make != nullptr
            ? make(GetHandle(), GetIntAttr(DEV_ATTR_CONNECT_TYPE, ConnectType()), m_protocol->GetDataEncDec())
            : XBASIC::EE_OBJ_NOT_EXIST;
        {
            // The query takes the table lock before this one: nothing is posted while it is held.
            XBASIC::CAutoLock hold(&m_channelLock);
            m_playback = made > 0 ? made : 0;
        }
        if (made <= 0) {
            msg->param1 = made < 0 ? made : XBASIC::EE_OBJ_NOT_EXIST;
            msg->sender = GetHandle();
            XBASIC::SendMsg(session, msg);
            return;
        }
    }
    if (ReplaceOlderChannel(msg))
        return;
    {
        XBASIC::CAutoLock hold(&m_channelLock);
        m_mediaChannels[session.Value()] = SMediaChannel{msg->id, msg->param1, msg->param2};
    }
    msg->param1 = 0;
    msg->param2 = m_playback.Value();
    msg->sender = GetHandle();
    XBASIC::SendMsg(session, msg);
}

void CNetDevice::SendPtz(bool stop)
{
    int sequence = -1;
    SendPacket(m_protocol->BuildPTZControl(sequence, m_ptzChannel, m_ptzStep, m_ptzCommand.c_str(), stop ? 1 : 0));
}

void CNetDevice::StopPtzTimer()
{
    XB_StopXTimer(m_ptzTimer);
}

int SetDevNetObject(CUlvarClient& client, int connectType)
{
    const int current = client.GetNetType();
    if (connectType == DEV_CONNECT_P2P && current != NET_TYPE_P2P)
        client.SetNetObject(std::make_unique<CQHNetP2P>());
    else if (connectType == DEV_CONNECT_XTS && current != NET_TYPE_XTS)
        client.SetNetObject(std::make_unique<CNetXTS>("xts"));
    else if (connectType == DEV_CONNECT_XTC && current != NET_TYPE_XTC)
        client.SetNetObject(std::make_unique<CNetXTS>("xtc"));
    return client.GetNetType();
}

bool IsNetDevice(const XBASIC::CMSGObject* object)
{
    return dynamic_cast<const CNetDevice*>(object) != nullptr;
}

int PostPtlToDevice(XHandle device, XHandle sender, CQHDevPTL* packet, int timeoutMs, int param4, int msgId)
{
    if (packet == nullptr)
        return XBASIC::EE_BAD_PARAM;
    XMSG* msg = XMSG::NewMsgFrom(sender, msgId, 0, packet->GetMsgId() + 1, timeoutMs, nullptr, packet->GetName(),
                                 packet, param4);
    msg->AddRef();
    // The command's id and packet mean something to a device session only: another object would
    // take them for a message of its own.
    const int posted = XBASIC::SendMsgToKind(device, IsNetDevice, msg);
    if (posted < 0) {
        msg->param1 = posted;
        msg->sender = device;
        XBASIC::SendMsg(sender, msg);
    }
    msg->Release();
    return posted;
}

}  // namespace ULVR_LIB
