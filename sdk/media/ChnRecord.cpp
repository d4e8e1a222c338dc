/*
 * Runs a state machine for one recorded-media link and shares that link among the sessions
 * registered by channel. Registering the first session starts the link; connect results, claim
 * answers, the guard and the timer then move it on through SetState, which also tells the
 * sessions. Received bytes go through the framer to OnDPProtocol, which finds the session by
 * channel and posts it a copy. The state, the session map and the tick clocks are shared by these
 * paths without a lock, so they must stay on the object's own handler.
 */
#include "media/ChnRecord.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "device/NetDevice.h"
#include "media/OPPlayBack.h"
#include "media/SubChannel.h"

namespace ULVR_LIB {

namespace {

constexpr const char* kChnRecordLogSource = "Server/UlvarSDK/ChnRecord";
constexpr int kRecordRecvSize = 4096;
constexpr int kRecordRequestTimeoutMs = 10000;
constexpr int kRecordModeAdopted = 1;
// Set as the last error on entering REC_DOWN and cleared at REC_LINK_UP or REC_READY; another
// error value would survive both.
constexpr int kLinkDown = -1000;
constexpr int kBadChannel = -99999;

enum : int {
    ID_RECORD_REQUEST = 1420,
    ID_DATA = 1422,
    ID_RECORD_CLAIM = 1424,
    ID_CLAIM_ANSWER = 1425,
    ID_DOWNLOAD_DATA = 1426,
};

// A request of the connection: the default "OPPlayBack" with only its action set.
CQHDevPTL* NewRequest(int msgId, const char* action)
{
    ULVR_CFG::OPPlayBack request;
    request.Action = action;
    auto* packet = new CQHDevPTL(msgId, request.ToString());
    packet->SetName("OPPlayBack");
    // The caller owns this reference and must release the packet after sending it.
    packet->AddRef();
    return packet;
}

}  // namespace

CChnRecord::CChnRecord(XHandle device, int connectType, CDataEncDec* cipher)
    : CUlvarClient(NET_TYPE_NONE, kRecordRecvSize), m_mode(connectType),
      m_framer(CreateProtocolNetIP(this, kChnMaxUnit)), m_device(device)
{
    SetTypeName("ULVR_LIB::CChnRecord");
    m_framer->SetDataEncDec(cipher);
    StoreIntAttr(kChnAttrDevice, device.Value());
    StoreIntAttr(kRecAttrState, REC_IDLE);
    // Starting from the present keeps the first timer passes from taking the zero defaults for a
    // long silence.
    m_lastReceive = m_lastActivity = m_lastAttempt = OS::GetTickSeconds();
    SetTimer(kTickMs);
}

CChnRecord::~CChnRecord() = default;

int CChnRecord::Create(XHandle device, int connectType, CDataEncDec* cipher)
{
    return (new CChnRecord(device, connectType, cipher))->GetHandle().Value();
}

int CChnRecord::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case REC_MSG_REGISTER:
        OnRegister(msg);
        return 0;
    case REC_MSG_UNREGISTER:
        OnUnregister(msg);
        return 0;
    case DEV_MSG_PLAYBACK_END:
        OnEndMark(msg->param1);
        return 0;
    case REC_MSG_END_CHECK:
        OnEndCheck(msg->param1);
        return 0;
    case REC_MSG_STARTING: {
        // The sender must match: a session that has lost the channel must not cancel the end mark
        // of the one now holding it.
        const auto entry = m_sessions.find(msg->param1);
        if (entry != m_sessions.end() && entry->second.handle == msg->sender)
            entry->second.endPending = false;
        return 0;
    }
    case DEV_MSG_OPEN_PLAY_BY_TIME:
    case DEV_MSG_OPEN_DOWNLOAD_BY_TIME:
    case DEV_MSG_OPEN_DOWNLOAD_BY_NAME:
    case DEV_MSG_OPEN_PLAY_BY_NAME:
        return 0;
    case CHN_MSG_REQUEST_ANSWER:
        if (msg->param1 < 0)
            OnDisConnect(XBASIC::EE_PENDING_TIMEOUT);
        return 0;
    case DEV_MSG_STATE:
        if (msg->param1 == DEV_STATE_DISCONNECTED) {
            Close();
            SetState(REC_DOWN);
        } else if (msg->param1 == DEV_STATE_LOGGED_IN && m_state == REC_DOWN) {
            OnReady();
        }
        return 0;
    default:
        return CUlvarClient::OnMsg(msg);
    }
}

void CChnRecord::OnRegister(XMSG* msg)
{
    // Sessions whose object is gone are removed first, or they would go on blocking their channel
    // and any download.
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = XBASIC::IsObjExist(it->second.handle) ? std::next(it) : m_sessions.erase(it);
    const int channel = msg->param1;
    const int kind = msg->param2;
    int result = 0;
    if (channel < 0 || channel > kRecHighestChannel) {
        result = kBadChannel;
    } else if (kind == kRecKindDownload && !m_sessions.empty()) {
        result = kRecRefused;
    } else {
        // With playbacks on channels 0 and 1, a playback on 2 is taken, a second one on 1 is
        // refused, and a download is refused on any channel.
        for (const auto& entry : m_sessions)
            if (entry.second.kind == kRecKindDownload || entry.first == channel)
                result = kRecRefused;
    }
    const XHandle session = msg->sender;
    if (result == 0)
        m_sessions[channel] = SSession{session, kind};
    // The reply goes out ahead of the state notices below, so the session is sent its registration
    // result first.
    ReplyMsg(msg, result);
    if (result != 0)
        return;
    if (m_state == REC_IDLE) {
        SetState(REC_OPENED);
        SetState(REC_DOWN);
        Start();
    } else if (m_state == REC_READY) {
        // SetState tells changes alone, so a session joining a link that is already ready needs
        // its own notice to start.
        XBASIC::SendMsg(session, XMSG::NewMsgFrom(GetHandle(), CHN_MSG_STATE, REC_READY, 0));
    }
}

void CChnRecord::OnUnregister(XMSG* msg)
{
    const auto entry = m_sessions.find(msg->param1);
    if (entry != m_sessions.end() && entry->second.handle == msg->sender)
        m_sessions.erase(entry);
}

void CChnRecord::OnEndMark(int channel)
{
    const auto entry = m_sessions.find(channel);
    if (entry == m_sessions.end())
        return;
    // A repeated mark restarts the quiet time but posts no second check while one is pending.
    const bool checking = entry->second.endPending;
    entry->second.endPending = true;
    entry->second.quietSinceMs = OS::GetTickMs();
    if (!checking)
        XBASIC::SendDelayMsg(GetHandle(), XMSG::NewMsg(REC_MSG_END_CHECK, channel), kEndGraceMs);
}

void CChnRecord::OnEndCheck(int channel)
{
    const auto entry = m_sessions.find(channel);
    // The mark may have been cleared since by a restart or by an end within the data; the check
    // then has nothing to pass on.
    if (entry == m_sessions.end() || !entry->second.endPending)
        return;
    // For a mark at 10000 ms and last data at 11500, the check at 12000 finds 500 ms of quiet and
    // waits 1500 more; at 13500 the end goes out.
    const std::uint64_t quiet = OS::GetTickMs() - entry->second.quietSinceMs;
    if (quiet < static_cast<std::uint64_t>(kEndGraceMs)) {
        XBASIC::SendDelayMsg(GetHandle(), XMSG::NewMsg(REC_MSG_END_CHECK, channel),
                             kEndGraceMs - static_cast<int>(quiet));
        return;
    }
    entry->second.endPending = false;
    XBASIC::SendMsg(entry->second.handle, XMSG::NewMsgFrom(GetHandle(), REC_MSG_END, 0));
}

void CChnRecord::Start()
{
    // Stamped before the try, so a failed start also waits kRestartS before OnTimer repeats it.
    m_lastAttempt = OS::GetTickSeconds();
    if (StartDeviceLink(*this, m_device, m_mode))
        SetState(m_mode == kRecordModeAdopted ? REC_CLAIMING : REC_CONNECTING);
}

void CChnRecord::SetState(int state)
{
    bool tell = true;
    // Each pass enters one state and may name the next. After a connect in a mode other than
    // adopted, REC_LINK_UP is told and passes to REC_CLAIMING, which sends the claim; if that
    // fails, the link is closed and a third pass enters REC_DOWN.
    for (;;) {
        if (tell && state != m_state) {
            // Told before the switch below touches m_lastError, so the notice carries the error as
            // it stood before this state.
            for (const auto& entry : m_sessions)
                XBASIC::SendMsg(entry.second.handle, XMSG::NewMsgFrom(GetHandle(), CHN_MSG_STATE, state, m_lastError));
        }
        int next = -1;
        switch (state) {
        case REC_DOWN:
            m_framer->Reset();
            m_lastError = kLinkDown;
            break;
        case REC_CONNECTING:
            ArmConnectGuard();
            break;
        case REC_LINK_UP:
            if (m_lastError == kLinkDown)
                m_lastError = 0;
            m_framer->Reset();
            if (m_mode != kRecordModeAdopted)
                next = REC_CLAIMING;
            break;
        case REC_CLAIMING: {
            const int sent = m_mode == kRecordModeAdopted ? SendRequest() : SendClaim();
            if (sent < 0) {
                Close();
                next = REC_DOWN;
            }
            break;
        }
        case REC_READY:
            if (m_lastError == kLinkDown)
                m_lastError = 0;
            break;
        default:
            break;
        }
        // A REC_LINK_UP that passes straight on is not stored; m_state goes directly to the state
        // that follows.
        if (next < 0 || state != REC_LINK_UP) {
            m_state = state;
            StoreIntAttr(kRecAttrState, state);
        }
        if (next < 0)
            return;
        // The steps a state passes on to are not told again.
        tell = false;
        state = next;
    }
}

void CChnRecord::ArmConnectGuard()
{
    // At most one guard is pending; an earlier one left running would otherwise fire into the new
    // attempt.
    DropConnectGuard();
    XMSG* guard = XMSG::NewMsgFrom(GetHandle(), REC_MSG_CONNECT_GUARD);
    guard->AddRef();
    m_connectGuard = AddPendingMsg(guard, kConnectGuardMs, nullptr, 1);
    guard->Release();
}

void CChnRecord::DropConnectGuard()
{
    if (m_connectGuard == 0)
        return;
    // The guard may already have left the pending list; when it is still there, the taken
    // reference has to be released here.
    if (XBASIC::IReferable* taken = TakePendingMsg(m_connectGuard))
        taken->Release();
    m_connectGuard = 0;
}

int CChnRecord::ReplyMsgEx(XMSG* msg, int param1, int param2, int param3, const char* text, const void* data,
                           XData* buffer)
{
    if (msg != nullptr && msg->id == REC_MSG_CONNECT_GUARD) {
        // Forgotten first, so that a later DropConnectGuard does not look for a guard that is
        // finished.
        m_connectGuard = 0;
        if (param1 >= 0) {
            // A failed guard counts in REC_CLAIMING alone: reaching REC_READY does not drop the
            // guard, so it may still run out on a working link.
            SetState(REC_READY);
        } else if (m_state == REC_CLAIMING) {
            Close();
            SetState(REC_DOWN);
        }
        return 0;
    }
    return CUlvarClient::ReplyMsgEx(msg, param1, param2, param3, text, data, buffer);
}

int CChnRecord::ClaimSession()
{
    const int session = XBASIC::GetObjIntAttr(m_device, DEV_ATTR_SESSION_ID, 0);
    // Remembered so that OnTimer can notice when the device has logged in under another session.
    m_claimedSession = session;
    return session;
}

int CChnRecord::SendClaim()
{
    const int session = ClaimSession();
    // Without a login session the negative result makes SetState close the link and go to
    // REC_DOWN.
    if (session == 0)
        return -1;
    m_framer->SetSessionID(session);
    CQHDevPTL* claim = NewRequest(ID_RECORD_CLAIM, "Claim");
    claim->SetSessionID(session);
    claim->SetSequence(ID_RECORD_CLAIM);
    const int sent = SendPtlOnLink(*this, *m_framer, claim);
    claim->Release();
    return sent < 0 ? sent : 0;
}

int CChnRecord::SendRequest()
{
    const int session = ClaimSession();
    if (session == 0)
        return -1;
    CQHDevPTL* request = NewRequest(ID_RECORD_REQUEST, "Request");
    request->SetHeadByte12(0);
    // Goes by way of the device, not this link; the answer returns to OnMsg, where a negative
    // result counts as a disconnect.
    const int posted =
        PostPtlToDevice(m_device, GetHandle(), request, kRecordRequestTimeoutMs, 0, CHN_MSG_REQUEST_ANSWER);
    request->Release();
    return posted;
}

int CChnRecord::OnConnect(int result)
{
    SetState(result < 0 ? REC_DOWN : REC_LINK_UP);
    return 0;
}

int CChnRecord::OnDisConnect(int)
{
    SetState(REC_DOWN);
    return 0;
}

int CChnRecord::OnReady()
{
    SetState(REC_LINK_UP);
    return 0;
}

int CChnRecord::OnRecvData(const char* data, int length)
{
    m_lastActivity = m_lastReceive = OS::GetTickSeconds();
    m_framer->InputData(data, length);
    return 0;
}

int CChnRecord::OnDPProtocol(CDataParser* parser, const char* body, int bodyLength, int msgId, int, CXPtl* msg,
                             int result, int, const char*)
{
    if (parser != m_framer.get())
        return 0;
    auto* packet = static_cast<CQHDevPTL*>(msg);
    switch (msgId) {
    case ID_DATA:
    case ID_DOWNLOAD_DATA: {
        const auto entry = m_sessions.find(packet->GetHeadByte12());
        // Data for a channel with no registered session is dropped.
        if (entry == m_sessions.end())
            break;
        SSession& target = entry->second;
        // Data goes out before the end, so a last block that carries the end flag still reaches
        // the session.
        if (bodyLength > 0)
            OnData(target.handle, msgId, body, bodyLength, packet->IsDeciphered());
        if (packet->GetHead()->byte13 != 0 || bodyLength <= 0) {
            // This end replaces a pending mark; clearing it stops the waiting check from sending a
            // second one.
            target.endPending = false;
            XBASIC::SendMsg(target.handle, XMSG::NewMsgFrom(GetHandle(), REC_MSG_END, bodyLength > 0 ? bodyLength : 0));
        } else if (target.endPending) {
            // Late data pushes the end back by a full grace period.
            target.quietSinceMs = OS::GetTickMs();
        }
        break;
    }
    case ID_RECORD_CLAIM: {
        if (CQHDevPTL* answer = MakeReplyWithRet(packet, 100)) {
            answer->AddRef();
            SendPtlOnLink(*this, *m_framer, answer);
            answer->Release();
        }
        SetState(REC_READY);
        break;
    }
    case ID_CLAIM_ANSWER:
        if (result < 0) {
            // A refusal arriving after the link left REC_CLAIMING is ignored and cannot take down
            // a ready link.
            if (m_state == REC_CLAIMING) {
                Close();
                SetState(REC_DOWN);
            }
        } else {
            SetState(REC_READY);
        }
        break;
    default:
        break;
    }
    return 0;
}

int CChnRecord::OnData(XHandle session, int msgId, const char* data, int length, bool sealed)
{
    auto* copy = new XData(data, length, 1);
    return XBASIC::SendMsg(
        session, XMSG::NewMsgFrom(GetHandle(), REC_MSG_DATA, length, msgId, sealed ? 1 : 0, copy->Data(), "", copy));
}

int CChnRecord::OnDPError(CDataParser*, int, int)
{
    XB_Log(kChnRecordLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "", "%s-%d\r\n",
           "ULVR_LIB::CChnRecord::OnDPError", 140);
    return -1;
}

void CChnRecord::OnTimer(std::uint64_t nowMs)
{
    CUlvarClient::OnTimer(nowMs);
    // The clocks compared below hold seconds, while the timer hands in milliseconds.
    const std::uint64_t now = nowMs / 1000u;
    if (m_state == REC_IDLE)
        return;
    const int session = XBASIC::GetObjIntAttr(m_device, DEV_ATTR_SESSION_ID, 0);
    // No session means the device is logged out: the link goes down, and no restart is tried until
    // a session id is back.
    if (session == 0) {
        if (m_state != REC_DOWN) {
            Close();
            SetState(REC_DOWN);
        }
        return;
    }
    if (m_sessions.empty() && now - m_lastActivity > static_cast<std::uint64_t>(kIdleCloseS)) {
        Close();
        // A guard left pending could otherwise report into the idle state; from REC_IDLE the next
        // registration starts the link anew.
        DropConnectGuard();
        SetState(REC_IDLE);
        return;
    }
    if (m_state == REC_DOWN) {
        // Checked every 5 s: after an attempt made on a tick, the tick at 5 s is too early and the
        // one at 10 s starts again.
        if (now - m_lastAttempt > static_cast<std::uint64_t>(kRestartS))
            Start();
        return;
    }
    if (m_state == REC_READY) {
        // Silence alone does not end a ready link; the device's session must also differ from the
        // claimed one.
        if (now - m_lastReceive > static_cast<std::uint64_t>(kSessionChangeS) && session != m_claimedSession)
            OnDisConnect(XBASIC::EE_PENDING_TIMEOUT);
        return;
    }
    if (now - m_lastAttempt > static_cast<std::uint64_t>(kStuckS)) {
        // Restamped so the restart waits kRestartS from here instead of following on the next
        // tick.
        m_lastAttempt = now;
        SetState(REC_DOWN);
    }
}

}  // namespace ULVR_LIB
