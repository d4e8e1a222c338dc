/*
 * Runs one media session of a device over a link of its own and posts what it receives to the user
 * handle. SetState takes the session from the link through claim and start to streaming, and
 * OnTimer fails a silent or stuck one and starts a failed one again. Received bytes are cut into
 * messages, whose media bodies go through a frame parser if there is one and are copied raw
 * otherwise. Parsed frames gather in m_frames while a message is handled and are handed over at
 * its end. A stop closes the link, tells the device and answers the asker before the object
 * destroys itself.
 */
#include "media/SubChannel.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "device/NetDevice.h"
#include "include/UlvarSDK.h"
#include "media/FrameBatch.h"

#include <algorithm>
#include <cstring>

namespace ULVR_LIB {

namespace {

constexpr const char* kSubChannelLogSource = "Server/UlvarSDK/SubChannel";
constexpr int kRecvSize = 4096;
constexpr int kSendBufBytes = 1024;
constexpr int kRecvBufBytes = 0x20000;
constexpr int kOpenTimeoutMs = 10000;
constexpr int kRequestTimeoutMs = 10000;
// The device's connect type through the active-registration server: the device opens the link.
constexpr int kModeAdopted = 1;
constexpr int kNoSession = -1000;
constexpr int kBadData = -99994;

}  // namespace

// CutLink and OnDPProtocol both decide by this list, so a media body is treated as media whether
// it passes the framer by or comes through it. An id outside it, such as 1413, goes on to the
// switch in OnDPProtocol.
bool IsLinkMediaId(int id)
{
    switch (id) {
    case 1412:
    case 1422:
    case 1432:
    case 1433:
    case 2064:
    case 3016:
        return true;
    default:
        return false;
    }
}

CSubChannel::CSubChannel(XHandle user, XHandle device, int parseFlag)
    : CUlvarClient(NET_TYPE_NONE, kRecvSize), m_framer(CreateProtocolNetIP(this, kChnMaxUnit)), m_device(device),
      m_parseFlag(parseFlag)
{
    // The clocks start at the present, so that OnTimer counts silence from the creation of the
    // session and not from zero.
    m_lastStart = m_lastActivity = m_lastReceive = OS::GetTickSeconds();
    SetUserHandle(user);
    m_listeners[user.Value()] = 0;
    StoreIntAttr(kChnAttrDevice, device.Value());
    // The parser and the loss account exist together or not at all: SetState and OnSealedData use
    // m_losses after testing the parser alone.
    if (m_parseFlag == 1) {
        m_frameParser = std::make_unique<CSTDStream>(this, kChnMaxUnit);
        m_losses = std::make_unique<CMediaLosses>(device, GetHandle());
    }
    SetTimer(kTickMs);
}

CSubChannel::~CSubChannel()
{
    // Frames popped from the parser but not yet handed over still own a reference each.
    for (NSXPTL::FRAME_INFO* frame : m_frames)
        frame->Release();
}

int CSubChannel::OnMsg(XMSG* msg)
{
    // One message may bring many slices of input; handing over after it lets the frames of all of
    // them go to the user as one batch.
    const int result = HandleMsg(msg);
    HandFramesOver();
    return result;
}

int CSubChannel::HandleMsg(XMSG* msg)
{
    switch (msg->id) {
    case DEV_MSG_OPEN_REAL:
    case DEV_MSG_OPEN_FACE:
    case DEV_MSG_OPEN_TALK:
        OnOpenMsg(msg);
        return 0;
    case CHN_MSG_START_ANSWER:
        OnStartAnswer(msg);
        return 0;
    case CHN_MSG_REQUEST_ANSWER:
        // Only a refusal answers the pending message here. A result of 0 or more leaves it
        // waiting, since the open is answered in OnStartAnswer.
        if (msg->param1 < 0)
            ReplyPendingMsg(msg->param4, msg->param1);
        return 0;
    case CHN_MSG_STOP_ANSWER: {
        // The taken message carries a reference that is given back after Stop, which still reads
        // the request. If nothing is pending under the key, Stop gets null and closes the link
        // without answering or destroying.
        XBASIC::IReferable* taken = TakePendingMsg(msg->param4);
        auto* request = dynamic_cast<XMSG*>(taken);
        Stop(request, msg->param1);
        if (taken != nullptr)
            taken->Release();
        return 0;
    }
    case DEV_MSG_CHANNEL_STOP:
        OnStopRequest(msg);
        return 0;
    case DEV_MSG_STATE:
        if (msg->param1 == DEV_STATE_DISCONNECTED) {
            Close();
            SetState(CHN_FAILED);
        } else if (msg->param1 == DEV_STATE_LOGGED_IN && m_state == CHN_FAILED) {
            OnReady();
        }
        return 0;
    case CHN_MSG_SEND_PTL:
        if (auto* packet = dynamic_cast<CQHDevPTL*>(msg->pObject))
            SendPtl(packet);
        return 0;
    default:
        return CUlvarClient::OnMsg(msg);
    }
}

void CSubChannel::OnOpenMsg(XMSG* msg)
{
    m_mode = msg->param2;
    // Answers go to the sender of a message, so the user is put there first, for the refusal just
    // below as for the pending answer later.
    msg->sender = GetUserHandle();
    if (msg->param1 < 0) {
        ReplyMsg(msg, msg->param1);
        DestroySelf();
        return;
    }
    // The wait is the opener's own if it gave one: param3 of 5000 waits 5000 ms, while 0 or less
    // waits kOpenTimeoutMs. The key is kept, as the claim, the start and a refusal refer to the
    // request by it.
    m_openRequest = AddPendingMsg(msg, msg->param3 > 0 ? msg->param3 : kOpenTimeoutMs, nullptr, 1);
    const int opened = OnOpen(msg);
    if (opened < 0) {
        ReplyPendingMsg(m_openRequest, opened);
        return;
    }
    // Without a cipher object in the message this sets null, and only then may CutLink pass media
    // bodies around the framer.
    m_framer->SetDataEncDec(dynamic_cast<CDataEncDec*>(msg->pObject));
    Start();
}

void CSubChannel::OnStartAnswer(XMSG* msg)
{
    if (msg->param1 < 0) {
        Close();
        // Set ahead of SetState, which puts the error into the message for the listeners.
        m_streamError = msg->param1;
        SetState(CHN_FAILED);
    } else {
        SetState(CHN_STREAMING);
    }
    XBASIC::IReferable* taken = TakePendingMsg(msg->param4);
    if (auto* request = dynamic_cast<XMSG*>(taken)) {
        // ReplyMsgEx sends the request itself back and ignores its text and data arguments, so
        // what the answer brought has to be put into the request beforehand.
        request->param2 = msg->param2;
        request->param3 = msg->param3;
        request->pData = msg->pData;
        request->SetObject(msg->pObject);
        ReplyMsgEx(request, msg->param1, msg->param2, msg->param3, "", nullptr, nullptr);
    }
    if (taken != nullptr)
        taken->Release();
    // EndSealed left the end open while the start was unanswered; the caller has its answer now,
    // so the end may follow.
    if (m_sealedEnded)
        EndOnSealed();
}

void CSubChannel::OnStopRequest(XMSG* msg)
{
    // Before the start is sent there is no stream for the device to stop, so the session ends at
    // once. Later the request waits under a key until CHN_MSG_STOP_ANSWER brings it to Stop.
    if (m_state < CHN_START_SENT) {
        Stop(msg, 0);
        return;
    }
    SetState(CHN_IDLE);
    const int key = AddPendingMsg(msg, kStopWaitMs, nullptr, 1);
    SendStop(key);
}

int CSubChannel::OnOpen(XMSG*)
{
    SetState(CHN_OPENED);
    // If the Start that follows finds no back-end, the session stays in CHN_FAILED, the state from
    // which OnTimer tries again.
    SetState(CHN_FAILED);
    return 0;
}

void CSubChannel::Start()
{
    // Noted even if the start fails, so that OnTimer leaves kRestartS seconds between two
    // attempts.
    m_lastStart = OS::GetTickSeconds();
    if (StartDeviceLink(*this, m_device, m_mode))
        SetState(m_mode == kModeAdopted ? CHN_CLAIMED : CHN_CONNECTING);
}

bool StartDeviceLink(CUlvarClient& link, XHandle device, int mode)
{
    link.Close();
    // An adopted link is opened by the device, so there is nothing to reconnect from this side and
    // the time is 0.
    link.SetReconnectTime(mode == kModeAdopted ? 0 : CSubChannel::kRestartS * 1000);
    // Every link gets a back-end of its own, of the kind of the device's own connection.
    const int connectType = XBASIC::GetObjIntAttr(device, DEV_ATTR_CONNECT_TYPE, DEV_CONNECT_DIRECT);
    // Plain TCP serves direct and registered devices, and also a connect type for which no
    // back-end was found.
    if (SetDevNetObject(link, connectType) == NET_TYPE_NONE || connectType == DEV_CONNECT_DIRECT ||
        connectType == DEV_CONNECT_REGISTERED)
        link.SetNetType(NET_TYPE_IOEVENT_TCP, kRecvSize);
    CUlvarObject* backend = link.GetNetObject();
    if (backend == nullptr)
        return false;
    backend->SetSendBufSize(kSendBufBytes);
    backend->SetRecvBufSize(kRecvBufBytes);
    if (mode != kModeAdopted) {
        OS::SZString host;
        XBASIC::GetObjStrAttr(device, DEV_ATTR_HOST, host);
        const int port = XBASIC::GetObjIntAttr(device, DEV_ATTR_PORT, CNetDevice::kDefaultPort);
        // The connect is posted to the link's own handle and not made here, so true means that a
        // back-end is ready, not that the link is up.
        XBASIC::SendMsg(link.GetHandle(), XMSG::NewMsg(XMSG_NET_CONNECT, port, 0, 0, nullptr, host.c_str()));
    }
    return true;
}

void CSubChannel::SetState(int state)
{
    // One call may run through several states, a loop instead of recursion. If the claim cannot be
    // sent, CHN_LINK_UP leads to CHN_CLAIMED and then CHN_FAILED before the return; m_state is set
    // after each pass, so that the next one compares with the state just left.
    for (;;) {
        // Listeners hear of entering and leaving CHN_STREAMING alone. Whatever state follows
        // streaming is told as CHN_FAILED, so a change to CHN_IDLE reads as a failure with
        // m_streamError, or with the sealed code once sealed media ended the session.
        if (state != m_state && (state == CHN_STREAMING || m_state == CHN_STREAMING)) {
            for (const auto& listener : m_listeners)
                XBASIC::SendMsg(listener.first,
                                XMSG::NewMsgFrom(GetHandle(), CHN_MSG_STATE,
                                                 state == CHN_STREAMING ? CHN_STREAMING : CHN_FAILED,
                                                 m_sealedEnded ? ULVR_EE_MEDIA_SEALED : m_streamError));
        }
        int next = -1;
        switch (state) {
        case CHN_FAILED:
            ResetLink();
            break;
        case CHN_LINK_UP:
            m_streamError = 0;
            if (m_frameParser) {
                m_frameParser->ClearFrames();
                // The stream starts over on the new link, no continuation of the old one's: the old
                // link's last whole unit is handed on, what the parser held of a unit not known whole
                // is passed over, and so are the units a sealed reading held, each told and a fault
                // in the stream; then the clock is forgotten.
                m_losses->StartOver(*m_frameParser, m_parsedId);
                if (m_sealed)
                    m_sealed->Drop(m_frameParser.get());
                HoldFrames(m_parsedId, true);
                m_frameParser->ResetStream();
            }
            ResetLink();
            if (m_mode != kModeAdopted)
                next = CHN_CLAIMED;
            break;
        case CHN_CLAIMED: {
            // An adopted session has no claim to make on its link and sends its request at once.
            // Either way a negative result closes the link and fails the session.
            const int sent = m_mode == kModeAdopted ? SendRequest(m_openRequest) : SendClaim();
            if (sent < 0) {
                Close();
                next = CHN_FAILED;
            }
            break;
        }
        case CHN_CLAIM_ACCEPTED:
            m_streamError = 0;
            SendStart(m_openRequest);
            // The session stays in CHN_START_SENT until OnStartAnswer or the watchdog moves it on.
            next = CHN_START_SENT;
            break;
        default:
            break;
        }
        m_state = state;
        if (next < 0)
            return;
        state = next;
    }
}

int CSubChannel::OnConnect(int result)
{
    if (result >= 0) {
        m_lastActivity = OS::GetTickSeconds();
        SetState(CHN_LINK_UP);
    } else {
        SetState(CHN_FAILED);
    }
    return 0;
}

int CSubChannel::OnDisConnect(int)
{
    SetState(CHN_FAILED);
    return 0;
}

int CSubChannel::OnReady()
{
    SetState(CHN_LINK_UP);
    return 0;
}

int CSubChannel::OnRecvData(const char* data, int length)
{
    // The time of the receive is read once, when the message that brought the bytes ends (in
    // HandFramesOver), not for every slice of them: the watchdog counts in seconds.
    m_receivedUnstamped = true;
    if (m_pieceDelivery && m_frameParser)
        CutLink(data, length);
    else
        m_framer->InputData(data, length);
    return 0;
}

// Forgets a half-read header or body, so that the next link begins at a header. The count tells a
// CutLink still running that the bytes in its hands belong to the old stream.
void CSubChannel::ResetLink()
{
    m_framer->Reset();
    m_linkHeadHave = 0;
    m_bodyLeft = 0;
    m_bodyToParser = false;
    ++m_linkResets;
}

// Cuts the link into headers and bodies itself, so that media bodies reach the parser slice by
// slice without being gathered first. With 5000 body bytes due and 4096 received, all 4096 go on
// and m_bodyLeft is 904; the next receive delivers those and then reads a header.
void CSubChannel::CutLink(const char* data, int length)
{
    // The received bytes are read by headers and copies spread over the whole input, each read
    // stalling on a cold line in turn; asked for all at once, the lines come over together (as
    // many as one receive of the link brings: more would push each other out of the cache).
    const int ahead = std::min(length, kRecvSize);
    for (int at = 0; at < ahead; at += 64)
        __builtin_prefetch(data + at);
    const std::uint32_t resets = m_linkResets;
    while (length > 0) {
        if (m_bodyLeft > 0) {
            const int take = std::min(length, m_bodyLeft);
            if (!m_bodyToParser) {
                m_framer->InputData(data, take);
            } else if (DeliverParsed(m_bodyId, data, take) < 0) {
                OnDPError(m_framer.get(), kBadData, kBadData);
            }
            // An error may have restarted the link. The counters were then cleared by ResetLink,
            // so taking this slice off m_bodyLeft would spoil them, and the rest of the input is
            // dropped.
            if (m_linkResets != resets)
                return;
            m_bodyLeft -= take;
            data += take;
            length -= take;
            continue;
        }
        // A header may be spread over several receives; what has come waits in m_linkHead until
        // kNetIPHeadLen bytes are there.
        const int take = std::min(length, kNetIPHeadLen - m_linkHeadHave);
        std::memcpy(m_linkHead + m_linkHeadHave, data, static_cast<std::size_t>(take));
        m_linkHeadHave += take;
        data += take;
        length -= take;
        if (m_linkHeadHave < kNetIPHeadLen)
            return;
        m_linkHeadHave = 0;
        const SNetIPHead head = ReadNetIPHead(m_linkHead);
        // The bound is tested on the unsigned length, so a huge value fails here and the casts to
        // int below cannot turn it negative.
        const bool fits =
            head.head == 0xFF && head.bodyLength <= static_cast<std::uint32_t>(kChnMaxUnit - kNetIPHeadLen);
        m_bodyId = head.msgId;
        // An empty media body takes the framer's way, since OnData posts a message of its own for
        // it, and so does a link with a cipher, whose bodies the framer has to see.
        m_bodyToParser =
            fits && head.bodyLength > 0 && IsLinkMediaId(head.msgId) && m_framer->GetDataEncDec() == nullptr;
        if (m_bodyToParser) {
            m_bodyLeft = static_cast<int>(head.bodyLength);
            continue;
        }
        // The framer reads every other message; a header it refuses ends this input as its own
        // refusal does.
        m_framer->InputData(m_linkHead, kNetIPHeadLen);
        if (!fits || m_linkResets != resets) {
            m_bodyLeft = 0;
            return;
        }
        // The framer has the header already and gets the body in slices through the loop above. A
        // length of 0 makes the next bytes a header again.
        m_bodyLeft = static_cast<int>(head.bodyLength);
    }
}

int CSubChannel::OnDPProtocol(CDataParser* parser, const char* body, int bodyLength, int msgId, int, CXPtl* msg,
                              int result, int, const char*)
{
    if (parser != m_framer.get()) {
        XB_Log(kSubChannelLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "",
               ">>>>>>>>>>>>>>>Stream_OnDPProtocol__Error<<<<<<<<<<<<<<<<<\r\n");
        return 0;
    }
    if (IsLinkMediaId(msgId)) {
        // Once a sealed message could not be read, later media is ignored while the end is under
        // way.
        if (m_sealedEnded)
            return 0;
        // A deciphered body has a reader of its own, and a negative result from it ends the
        // session instead of restarting the link.
        if (static_cast<CQHDevPTL*>(msg)->IsDeciphered()) {
            const int read = OnSealedData(msgId, body, bodyLength);
            if (read < 0)
                EndSealed(msgId, read);
            return 0;
        }
        const int delivered = bodyLength > 0 ? OnData(msgId, body, bodyLength) : OnData(msgId, nullptr, bodyLength);
        if (delivered < 0)
            OnDPError(m_framer.get(), delivered, kBadData);
        return 0;
    }
    switch (msgId) {
    case 1413:
    case 1434:
    case 2062: {
        auto* request = static_cast<CQHDevPTL*>(msg);
        // These messages are requests from the device: they are answered with 100 and count as an
        // accepted claim, just like a good result in the group below.
        CQHDevPTL* answer = MakeReplyWithRet(request, 100);
        if (answer != nullptr) {
            answer->AddRef();
            SendPtl(answer);
            answer->Release();
        }
        SetState(CHN_CLAIM_ACCEPTED);
        break;
    }
    case 1414:
    case 1425:
    case 1435:
    case 2063:
        if (result < 0) {
            Close();
            // The refusal is told twice: kept as the stream's error and given to the opener as the
            // answer to its pending request.
            m_streamError = result;
            SetState(CHN_FAILED);
            ReplyPendingMsg(m_openRequest, result);
        } else {
            SetState(CHN_CLAIM_ACCEPTED);
        }
        break;
    default:
        break;
    }
    return 0;
}

int CSubChannel::OnDPError(CDataParser*, int, int)
{
    XB_Log(kSubChannelLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "", "%s-%d\r\n",
           "ULVR_LIB::CSubChannel::OnDPError", 202);
    // A session that is not streaming yet keeps its link after a fault and goes on waiting for its
    // answer, with OnTimer as the limit.
    if (m_state == CHN_STREAMING)
        Restart();
    return -1;
}

int CSubChannel::OnData(int id, const char* data, int length)
{
    const XHandle user = GetUserHandle();
    int posted = 0;
    if (length <= 0) {
        // Without data the length itself, 0 or negative, is the whole news and travels in param1.
        posted = XBASIC::SendMsg(user, XMSG::NewMsgFrom(GetHandle(), id, length, 0, 0));
    } else if (m_frameParser) {
        return DeliverParsed(id, data, length);
    } else {
        // The user reads the message after this call has returned, when the receive buffer may
        // hold other bytes, so the message carries a copy.
        auto* copy = new XData(data, length, 1);
        posted = XBASIC::SendMsg(user, XMSG::NewMsgFrom(GetHandle(), id, length, 0, 0, copy->Data(), "", copy));
    }
    StopWhenUserGone(posted);
    return 0;
}

int CSubChannel::OnSealedData(int id, const char* data, int length)
{
    if (!m_frameParser)
        return CSealedStream::SEALED_RAW;
    if (!m_sealed)
        m_sealed = std::make_unique<CSealedMedia>(*m_losses, kChnMaxUnit);
    m_parsedId = id;
    int parsed = 0;
    // Two results come back: parsed is the parser's and leads to OnDPError, while read is the
    // reader's and goes to the caller, which ends the session if it is negative.
    const int read = m_sealed->Input(*m_frameParser, id, data, length, parsed);
    // The reader hands on whole units only: the last of them is a frame now, not once the next
    // unit's header has come.
    if (parsed < 0)
        OnDPError(m_framer.get(), kBadData, kBadData);
    else
        HoldFrames(id, true);
    return read;
}

void CSubChannel::EndSealed(int id, int reason)
{
    m_sealedEnded = true;
    // Every unit read back is whole, the last one too, which the parser holds until the next
    // header: they all reach the user ahead of the end.
    if (m_frameParser)
        HoldFrames(id, true);
    HandFramesOver();
    LogSealedEnd(m_device, GetHandle(), id, reason);
    // A session waiting for the device's answer to its start ends once that answer came: its
    // caller hears the open answer before the end.
    if (m_state != CHN_START_SENT)
        EndOnSealed();
}

void CSubChannel::EndOnSealed()
{
    // The timer, the start's answer and EndSealed may each get here, but the end is told and asked
    // for once.
    if (m_sealedEndAsked)
        return;
    m_sealedEndAsked = true;
    TellLossesLeft();
    // The end is the stop's state 2 with the code as the last error; a streaming channel says so
    // as the stop takes it out of streaming, any other here.
    if (m_state != CHN_STREAMING) {
        for (const auto& listener : m_listeners)
            XBASIC::SendMsg(listener.first,
                            XMSG::NewMsgFrom(GetHandle(), CHN_MSG_STATE, CHN_FAILED, ULVR_EE_MEDIA_SEALED));
    }
    // Posted and not called, because this may run inside a callback of the framer, and a direct
    // stop would close the link beneath it.
    XBASIC::SendMsg(GetHandle(), XMSG::NewMsg(DEV_MSG_CHANNEL_STOP));
}

void LogSealedEnd(XHandle device, XHandle session, int msgId, int reason)
{
    OS::SZString host;
    XBASIC::GetObjStrAttr(device, DEV_ATTR_HOST, host);
    const int port = XBASIC::GetObjIntAttr(device, DEV_ATTR_PORT, CNetDevice::kDefaultPort);
    XB_Log(kSubChannelLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "",
           "[%s:%d] media session %d ends with %d: the device seals its messages %d with the payload cipher, and "
           "%s\r\n",
           CleanLogText(host.c_str()).c_str(), port, session.Value(), ULVR_EE_MEDIA_SEALED, msgId,
           CSealedStream::Reason(reason));
}

int CSubChannel::DeliverParsed(int id, const char* data, int length)
{
    // Kept for a later flush: when a new link comes up, SetState hands on the last unit under this
    // id.
    m_parsedId = id;
    if (m_frameParser->InputData(data, length) < 0)
        return kBadData;
    HoldFrames(id, false);
    return 0;
}

void CSubChannel::HoldFrames(int id, bool flush)
{
    while (NSXPTL::FRAME_INFO* frame = flush ? m_frameParser->PopFrameFlush() : m_frameParser->PopFrame()) {
        // A batch goes out under a single message id. If frames of 1412 are held and one of 1422
        // comes, the first are posted before the new one is queued, which also keeps the order of
        // arrival.
        if (!m_frames.empty() && id != m_framesId)
            HandFramesOver();
        m_framesId = id;
        m_frames.push_back(frame);
    }
}

void CSubChannel::HandFramesOver()
{
    if (m_receivedUnstamped) {
        m_receivedUnstamped = false;
        m_lastActivity = m_lastReceive = OS::GetTickSeconds();
    }
    if (m_frames.empty())
        return;
    const XHandle user = GetUserHandle();
    int posted;
    // The two forms differ for the user: one frame of 900 bytes comes with param1 900 and its
    // data, three frames come with param1 3, null data and the batch as the object.
    if (m_frames.size() == 1) {
        NSXPTL::FRAME_INFO* frame = m_frames.front();
        posted = XBASIC::SendMsg(
            user, XMSG::NewMsgFrom(GetHandle(), m_framesId, frame->frameLength, 0, 1, frame->frame, "", frame));
        // The message holds the frame as its object, so the queue's own reference is given back.
        // The other branch releases nothing, as the references go with the batch.
        frame->Release();
    } else {
        CFrameBatch* batch = CFrameBatch::New(m_frames);
        posted = XBASIC::SendMsg(
            user,
            XMSG::NewMsgFrom(GetHandle(), m_framesId, static_cast<int>(m_frames.size()), 0, 1, nullptr, "", batch));
    }
    m_frames.clear();
    StopWhenUserGone(posted);
}

void CSubChannel::StopWhenUserGone(int posted)
{
    // The posted stop is handled as a message of its own, after the one in hand is finished.
    if (posted == XBASIC::EE_OBJ_NOT_EXIST)
        XBASIC::SendMsg(GetHandle(), XMSG::NewMsg(DEV_MSG_CHANNEL_STOP));
}

void CSubChannel::OnTimer(std::uint64_t nowMs)
{
    CUlvarClient::OnTimer(nowMs);
    if (m_losses)
        m_losses->Tick();
    const std::uint64_t now = nowMs / 1000u;
    if (m_state == CHN_IDLE)
        return;
    // Sealed media ended the session while it waited for the start's answer, and the watchdog
    // has given up that wait.
    if (m_sealedEnded && m_state != CHN_START_SENT) {
        EndOnSealed();
        return;
    }
    // Data came a moment ago, so the device need not be asked for its session.
    if (m_state == CHN_STREAMING && now - m_lastReceive < static_cast<std::uint64_t>(kQuietS))
        return;
    const int session = DeviceSession();
    // Without a session of the device there is nothing to claim, so the link fails and no restart
    // is tried until the device has one.
    if (session == 0) {
        if (m_state != CHN_FAILED)
            OnDisConnect(kNoSession);
        return;
    }
    if (m_state == CHN_FAILED) {
        if (now - m_lastStart > static_cast<std::uint64_t>(kRestartS))
            Start();
        return;
    }
    if (m_state == CHN_STREAMING) {
        // A new session of the device matters only once the stream has fallen silent; while data
        // comes, the old claim is left alone.
        const bool sessionChanged =
            now - m_lastActivity > static_cast<std::uint64_t>(kSessionChangeS) && session != m_claimedSession;
        // A limit of 0 or less turns this test off and leaves kLongestSilenceS as the last bound.
        // With a limit of 20, 20 seconds of silence pass it and 21 do not.
        const bool noData = m_noDataLimit > 0 && now - m_lastReceive > static_cast<std::uint64_t>(m_noDataLimit);
        const bool longSilence = now - m_lastReceive > static_cast<std::uint64_t>(kLongestSilenceS);
        if (sessionChanged || noData || longSilence)
            OnDisConnect(XBASIC::EE_PENDING_TIMEOUT);
        return;
    }
    if (now - m_lastStart > static_cast<std::uint64_t>(kStuckS)) {
        // Moves the start time on, so that the restart waits another kRestartS seconds and does
        // not come with the next tick.
        m_lastStart = now;
        OnDisConnect(XBASIC::EE_PENDING_TIMEOUT);
    }
}

void CSubChannel::Stop(XMSG* request, int)
{
    // TellDeviceGone clears m_device, and the successor's open message still has to go to that
    // device afterwards.
    const XHandle device = m_device;
    SetState(CHN_IDLE);
    Close();
    // The link is closed: nothing more is read, and the stop's answer follows what was.
    TellLossesLeft();
    TellDeviceGone();
    // Without a request there is nobody to answer, and the object stays alive, idle and without a
    // device.
    if (request == nullptr)
        return;
    PassOpenToSuccessor(request, device, GetHandle());
    ReplyMsg(request, 0);
    DestroySelf();
}

// Sees to it that whoever asked for a stop gets an answer even if the message is dropped
// unhandled, and does not wait in vain.
void AnswerDroppedStop(XBASIC::CMSGObject& channel, XMSG* msg)
{
    if (msg == nullptr)
        return;
    // A stop sent on to the device waits as the request of a pending time-out message.
    XMSG* request = msg->id == XBASIC::XMSG_PENDING_TIMEOUT ? dynamic_cast<XMSG*>(msg->pObject) : msg;
    if (request == nullptr || request->id != DEV_MSG_CHANNEL_STOP)
        return;
    const XHandle asker = request->sender;
    // The channel's own stops and the device's hand-overs to a successor ask nobody to be told.
    if (asker.Value() == 0 || asker == channel.GetHandle())
        return;
    channel.ReplyMsg(request, 0);
}

void PassOpenToSuccessor(XMSG* request, XHandle device, XHandle self)
{
    // The successor gets its open message through the device, after this object's 5002: the
    // device registers it and answers it as any new one.
    const XHandle successor = request->param1;
    auto* open = dynamic_cast<XMSG*>(request->pObject);
    if (open == nullptr || successor.Value() == 0 || successor == self)
        return;
    open->sender = successor;
    // If the device cannot take the message, the successor gets its own open back with an error in
    // param1. The message is still there to send, as request holds it as its object.
    if (XBASIC::SendMsg(device, open) < 0) {
        open->param1 = XBASIC::EE_OBJ_NOT_EXIST;
        XBASIC::SendMsg(successor, open);
    }
}

int CSubChannel::ReplyMsgEx(XMSG* msg, int param1, int param2, int param3, const char*, const void*, XData*)
{
    if (msg == nullptr)
        return 0;
    // An answer to a stop means that the waiting is over: Stop closes the session and sends the
    // actual reply itself.
    if (msg->id == DEV_MSG_CHANNEL_STOP) {
        Stop(msg, param1);
        return 0;
    }
    if (msg->sender == GetHandle())
        return 0;
    msg->param1 = param1;
    msg->param2 = param2;
    msg->param3 = param3;
    // The message is reused as its own answer, so the target must be read before the sender is
    // overwritten with this handle.
    const XHandle target = msg->sender;
    msg->sender = GetHandle();
    return XBASIC::SendMsg(target, msg);
}

void CSubChannel::TellDeviceGone()
{
    if (m_device.Value() != 0)
        XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_CHANNEL_GONE));
    // Cleared so that the device is told once, although both Stop and OnDestroy come through here.
    m_device = 0;
}

void CSubChannel::OnDropMsg(XMSG* msg)
{
    AnswerDroppedStop(*this, msg);
    CUlvarClient::OnDropMsg(msg);
}

void CSubChannel::TellLossesLeft()
{
    // Dropped first, because the sealed reader reports into m_losses and the closing tick should
    // include what it still held.
    if (m_sealed)
        m_sealed->Drop(nullptr);
    if (m_losses)
        m_losses->Tick(true);
}

void CSubChannel::OnDestroy(int value)
{
    // What came after the stop or the end, and a session destroyed without either.
    TellLossesLeft();
    TellDeviceGone();
    CUlvarClient::OnDestroy(value);
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), CHN_MSG_DESTROYED));
}

int CSubChannel::SendPtl(CQHDevPTL* packet)
{
    return SendPtlOnLink(*this, *m_framer, packet);
}

int SendPtlOnLink(CUlvarClient& link, CProtocolNetIP& framer, CQHDevPTL* packet)
{
    XData* bytes = packet->Pack();
    // The packed bytes are ciphered in place, so the send below carries what this call left in
    // them; on a failure nothing is sent.
    const int encrypted = framer.EncryptPacket(bytes);
    if (encrypted < 0)
        return encrypted;
    return link.Send(packet, bytes->Data(), bytes->Size(), 0, -1, 0);
}

void CSubChannel::Restart()
{
    Close();
    // Passing through CHN_FAILED resets the framing, and by the changed m_linkResets a CutLink
    // further up the stack knows to drop the rest of the old bytes.
    SetState(CHN_FAILED);
    Start();
}

int CSubChannel::DeviceSession() const
{
    return XBASIC::GetObjIntAttr(m_device, DEV_ATTR_SESSION_ID, 0);
}

int CSubChannel::SendClaimText(int msgId, const char* text, int lowest)
{
    const int session = DeviceSession();
    // Noted before the check, so that OnTimer compares against the session last tried. With lowest
    // at 1, a session of 0 sends nothing and returns -1.
    m_claimedSession = session;
    if (session < lowest)
        return -1;
    m_framer->SetSessionID(session);
    auto* claim = new CQHDevPTL(msgId, text);
    claim->AddRef();
    claim->SetSessionID(session);
    claim->SetSequence(1414);
    const int sent = SendPtl(claim);
    claim->Release();
    return sent < 0 ? sent : 0;
}

int CSubChannel::PostSessionRequest(int msgId, const char* text, int key, int lowest)
{
    const int session = DeviceSession();
    m_claimedSession = session;
    if (session < lowest)
        return -1;
    m_framer->SetSessionID(session);
    // Unlike SendClaimText, this goes by way of the device object and not over the session's own
    // link; the answer returns as CHN_MSG_REQUEST_ANSWER.
    return PostRequest(msgId, text, key, CHN_MSG_REQUEST_ANSWER);
}

int CSubChannel::PostRequest(int msgId, const char* text, int key, int answerId)
{
    auto* request = new CQHDevPTL(msgId, text);
    // The reference held here keeps the packet alive until the post has returned, whatever its
    // result.
    request->AddRef();
    const int posted = PostPtlToDevice(m_device, GetHandle(), request, kRequestTimeoutMs, key, answerId);
    request->Release();
    return posted;
}

}  // namespace ULVR_LIB
