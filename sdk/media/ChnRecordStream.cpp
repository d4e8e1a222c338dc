#include "media/ChnRecordStream.h"

#include "base/HandleCalls.h"
#include "base/OSUtils.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "base/XTimer.h"
#include "device/NetDevice.h"
#include "include/UlvarSDK.h"
#include "media/ChnRecord.h"
#include "media/SubChannel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ULVR_LIB {

namespace {

constexpr const char* kChnRecordStreamLogSource = "Server/UlvarSDK/ChnRecordStream";
constexpr int kRequestId = 1420;
constexpr int kStreamRequestTimeoutMs = 10000;
constexpr int kStreamOpenTimeoutMs = 10000;
constexpr const char* kTimeFormat = "%04d-%02d-%02d %02d:%02d:%02d";

// A "%d-%d-%d %d:%d:%d" text as local time in seconds; 0 when it lacks a field.
std::int64_t ParseTime(const char* text)
{
    OS::SXTime t{};
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second) != 6)
        return 0;
    return static_cast<std::int64_t>(t.ToTime());
}

// The record's texts as they are, cut at their field's end.
std::string Field(const char* text, std::size_t size)
{
    return std::string(text, strnlen(text, size));
}

// Action texts by kind: playback, download, collection download.
struct SActions {
    const char* start;
    const char* stop;
    const char* pause;
    const char* resume;
};
constexpr SActions kActions[] = {
    {"Start", "Stop", "Pause", "Continue"},
    {"DownloadStart", "DownloadStop", "DownloadPause", "DownloadContinue"},
    {"DownloadStartCollection", "DownloadStopCollection", "Pause", "Continue"},
};

}  // namespace

std::string FillOPPlayBack(ULVR_CFG::OPPlayBack& request, const SRecordStreamParam& record, const char* action)
{
    request.Action = action;
    const std::string start = Field(record.startTime, sizeof record.startTime);
    request.StartTime = start.c_str();
    request.EndTime = Field(record.endTime, sizeof record.endTime).c_str();
    request.Parameter.Channel = record.channel;
    request.Parameter.Stream_Type = record.streamType;
    request.Parameter.IntelligentPlayBackSpeed = record.intelSpeed;
    request.Parameter.IntelligentPlayBackEvent = Field(record.intelEvent, sizeof record.intelEvent).c_str();
    if (record.byName == 1) {
        request.Parameter.FileName = Field(record.fileName, sizeof record.fileName).c_str();
        request.Parameter.PlayMode = "ByName";
    } else {
        char name[128];
        std::snprintf(name, sizeof name, "%02d_%s", record.channel, start.c_str());
        request.Parameter.FileName = name;
        request.Parameter.PlayMode = "ByTime";
    }
    return request.ToString();
}

CChnRecordStream::CChnRecordStream(XHandle user, XHandle device, const SRecordStreamParam& record)
    : m_device(device), m_record(record)
{
    SetTypeName("ULVR_LIB::CChnRecordStream::CChnRecordStream");
    m_lastData = OS::GetTickSeconds();
    SetUserHandle(user);
    m_channel = record.channel;
    m_streamType = record.streamType;
    // The texts are the caller's: never read past their fields.
    m_record.startTime[sizeof m_record.startTime - 1] = '\0';
    m_record.endTime[sizeof m_record.endTime - 1] = '\0';
    m_record.fileName[sizeof m_record.fileName - 1] = '\0';
    m_record.intelEvent[sizeof m_record.intelEvent - 1] = '\0';
    const std::int64_t start = ParseTime(m_record.startTime);
    const std::int64_t end = ParseTime(m_record.endTime);
    if (start != 0 && end != 0) {
        m_startTime = start;
        m_endTime = end;
    }
    if (record.parseFlag == 1) {
        m_frameParser = std::make_unique<CSTDStream>(this, kChnMaxUnit);
        m_losses = std::make_unique<CMediaLosses>(device, GetHandle());
    }
    m_timer = XB_SetXTimer(GetHandle(), kTickMs, XMSG::NewMsg(REC_MSG_TICK), -1);
}

CChnRecordStream::~CChnRecordStream() = default;

int CChnRecordStream::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case DEV_MSG_OPEN_PLAY_BY_TIME:
    case DEV_MSG_OPEN_DOWNLOAD_BY_TIME:
    case DEV_MSG_OPEN_DOWNLOAD_BY_NAME:
    case DEV_MSG_OPEN_PLAY_BY_NAME:
        OnOpenAnswer(msg);
        return 0;
    case REC_MSG_REGISTER:
        if (m_openRequest != 0) {
            ReplyPendingMsg(m_openRequest, msg->param1);
            m_openRequest = 0;
        }
        if (msg->param1 < 0) {
            // The connection did not take this session: nothing to unregister.
            m_connection = 0;
            DestroySelf();
        }
        return 0;
    case CHN_MSG_STATE:
        // Ready again after the link came up anew: the stream starts over before the start goes out.
        if (msg->param1 == REC_READY && !StartStreamOver())
            return 0;
        SetState(msg->param1);
        return 0;
    case REC_MSG_DATA:
        OnData(msg);
        return 0;
    case REC_MSG_END: {
        // The last unit of the recording is complete: nothing follows it.
        int posted = 0;
        if (m_frameParser && m_runMode != RUN_ENDED &&
            ((m_sealed && !ReadSealed(nullptr, 0, posted)) || !DeliverFrames(msg->id, posted)))
            return 0;
        m_runMode = RUN_ENDED;
        SetState(REC_SESSION_ENDED);
        return 0;
    }
    case REC_MSG_TICK:
        OnTick();
        return 0;
    case REC_MSG_PAUSE:
        OnPause(msg);
        return 0;
    case REC_MSG_SEEK:
        OnSeek(msg);
        return 0;
    case REC_MSG_SPEED:
        if (m_runMode == RUN_PLAYING || m_runMode == RUN_PAUSED) {
            m_speed = msg->param1;
            SendSpeed(m_speed);
        }
        return 0;
    case REC_MSG_SEEK_STOP_ANSWER:
        OnSeekStopped(msg);
        return 0;
    case CHN_MSG_START_ANSWER:
        if (msg->param1 < 0)
            SetState(REC_DOWN);
        else if (m_state == REC_SESSION_START_SENT)
            SetState(REC_SESSION_PLAYING);
        return 0;
    case CHN_MSG_STOP_ANSWER: {
        // Only the answer to a stop the caller asked for closes the session: the stop before a
        // restart after a stall is answered too, and the playback goes on after it.
        XBASIC::IReferable* taken = msg->param4 > 0 ? TakePendingMsg(msg->param4) : nullptr;
        if (auto* request = dynamic_cast<XMSG*>(taken))
            Close(request);
        if (taken != nullptr)
            taken->Release();
        return 0;
    }
    case REC_MSG_PAUSE_ANSWER:
    case REC_MSG_CONTINUE_ANSWER:
    case REC_MSG_SPEED_ANSWER:
        if (msg->param4 > 0)
            ReplyPendingMsg(msg->param4, msg->param1);
        return 0;
    case DEV_MSG_CHANNEL_STOP:
        OnStop(msg);
        return 0;
    default:
        return CMSGObject::OnMsg(msg);
    }
}

void CChnRecordStream::OnOpenAnswer(XMSG* msg)
{
    msg->sender = GetUserHandle();
    if (msg->param1 < 0) {
        ReplyMsg(msg, msg->param1);
        DestroySelf();
        return;
    }
    m_kind = msg->id == DEV_MSG_OPEN_DOWNLOAD_BY_TIME || msg->id == DEV_MSG_OPEN_DOWNLOAD_BY_NAME ? kRecKindDownload
                                                                                                  : kRecKindPlay;
    m_requestId = msg->id;
    m_connection = msg->param2;
    m_openRequest = AddPendingMsg(msg, msg->param3 > 0 ? msg->param3 : kStreamOpenTimeoutMs, nullptr, 1);
    SetState(1);
    SetState(REC_DOWN);
    if (XBASIC::SendMsg(m_connection, XMSG::NewMsgFrom(GetHandle(), REC_MSG_REGISTER, m_channel, m_kind)) < 0) {
        m_connection = 0;
        ReplyPendingMsg(m_openRequest, XBASIC::EE_OBJ_NOT_EXIST);
        m_openRequest = 0;
        DestroySelf();
    }
}

void CChnRecordStream::SetState(int state)
{
    // A session that ended itself reports nothing after its end while its destruction comes.
    if (m_endedItself)
        return;
    if (state == REC_SESSION_ENDED && state != m_state)
        TellLossesLeft();
    for (;;) {
        if (state != m_state &&
            (state == REC_DOWN || state == REC_CONNECTING || state == REC_LINK_UP || state == REC_SESSION_PLAYING ||
             state == REC_SESSION_ENDED))
            XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), CHN_MSG_STATE, state, m_lastError));
        int next = -1;
        bool keep = true;
        switch (state) {
        case REC_READY:
            if (m_frameParser)
                m_frameParser->ClearFrames();
            if (m_runMode == RUN_PLAYING || m_runMode == RUN_PAUSED) {
                SendStart(m_openRequest);
                next = REC_SESSION_START_SENT;
                keep = false;
            }
            break;
        case REC_SESSION_PLAYING:
            if (m_runMode == RUN_PAUSED)
                SendPause(0, true);
            break;
        case REC_SESSION_ENDED:
            if (m_kind == kRecKindDownload) {
                m_state = state;
                m_endedItself = true;
                SendStop(-1, CHN_MSG_STOP_ANSWER);
                DestroySelf();
                return;
            }
            break;
        default:
            break;
        }
        if (keep)
            m_state = state;
        if (next < 0)
            return;
        state = next;
    }
}

void CChnRecordStream::OnData(XMSG* msg)
{
    m_lastData = OS::GetTickSeconds();
    m_mediaId = msg->param2;
    int posted = 0;
    if (msg->param3 == 1) {
        if (!ReadSealed(static_cast<const char*>(msg->pData), msg->param1, posted))
            return;
    } else if (m_frameParser) {
        if (m_frameParser->InputData(static_cast<const char*>(msg->pData), msg->param1) >= 0 &&
            !DeliverFrames(msg->param2, posted))
            return;
    } else {
        msg->id = msg->param2;
        msg->sender = GetHandle();
        posted = XBASIC::SendMsg(GetUserHandle(), msg);
    }
    StopWhenUserGone(posted);
}

bool CChnRecordStream::StopWhenUserGone(int posted)
{
    if (posted != XBASIC::EE_OBJ_NOT_EXIST || m_runMode == RUN_ENDED)
        return false;
    SendStop(-1, CHN_MSG_STOP_ANSWER);
    m_runMode = RUN_ENDED;
    DestroySelf();
    return true;
}

bool CChnRecordStream::DeliverFrames(int msgId, int& posted, bool whole)
{
    const int mediaId = msgId == REC_MSG_END ? m_mediaId : msgId;
    for (;;) {
        NSXPTL::FRAME_INFO* frame =
            msgId == REC_MSG_END || whole ? m_frameParser->PopFrameFlush() : m_frameParser->PopFrame();
        if (frame == nullptr)
            return true;
        if (frame->type == NSXPTL::FRAME_TYPE_VIDEO && frame->subtype == NSXPTL::FRAME_SUBTYPE_KEY) {
            if (frame->timeStamp / 1000 > 0)
                m_position = frame->timeStamp / 1000;
            // Without an end time the playback runs until the device's end or the caller's stop.
            if (m_endTime != 0 && m_state != REC_SESSION_ENDED && m_position > m_endTime + kEndMarginS) {
                frame->Release();
                EndByTime();
                return false;
            }
        }
        posted = XBASIC::SendMsg(
            GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), mediaId, frame->frameLength, 0, 1, frame->frame, "", frame));
        frame->Release();
    }
}

bool CChnRecordStream::ReadSealed(const char* body, int length, int& posted)
{
    // What comes after the end, the end on sealed media too, is no part of the session.
    if (m_runMode == RUN_ENDED)
        return false;
    if (!m_frameParser) {
        EndSealed(CSealedStream::SEALED_RAW);
        return false;
    }
    if (!m_sealed)
        m_sealed = std::make_unique<CSealedMedia>(*m_losses, kChnMaxUnit);
    int parsed = 0;
    const int read = body != nullptr ? m_sealed->Input(*m_frameParser, m_mediaId, body, length, parsed)
                                     : m_sealed->Finish(*m_frameParser, parsed);
    // The reader hands on whole units only: the last of them is a frame now, not once the next
    // unit's header has come.
    if (parsed >= 0 && !DeliverFrames(m_mediaId, posted, true))
        return false;
    // A last unit that two readings fit alike (the stream may be cut inside it) is lost, as told,
    // and the recording ends as one that ended.
    if (body == nullptr && read == CSealedStream::SEALED_TWO_READINGS)
        return true;
    if (read < 0) {
        // The units read back are whole, the one the parser holds until the next header too.
        if (DeliverFrames(REC_MSG_END, posted))
            EndSealed(read);
        return false;
    }
    return true;
}

void CChnRecordStream::EndSealed(int reason)
{
    LogSealedEnd(m_device, GetHandle(), m_mediaId, reason);
    // The session ends as a recording that ended does (state 9), the code as its last error: a
    // caller that waits for the states hears the end, and the code tells why it came early.
    m_lastError = ULVR_EE_MEDIA_SEALED;
    EndByTime();
}

void CChnRecordStream::EndByTime()
{
    if (m_kind != kRecKindDownload)
        SendStop(-1, CHN_MSG_STOP_ANSWER);
    m_runMode = RUN_ENDED;
    // A download sends its stop and ends in the state's own step.
    SetState(REC_SESSION_ENDED);
    if (m_kind != kRecKindDownload) {
        m_endedItself = true;
        DestroySelf();
    }
}

void CChnRecordStream::PassOverHeld()
{
    if (!m_frameParser)
        return;
    m_losses->StartOver(*m_frameParser, m_mediaId);
    if (m_sealed)
        m_sealed->Drop(m_frameParser.get());
}

bool CChnRecordStream::StartStreamOver()
{
    if (!m_frameParser || m_runMode == RUN_ENDED || m_endedItself)
        return true;
    PassOverHeld();
    int posted = 0;
    return DeliverFrames(m_mediaId, posted) && !StopWhenUserGone(posted);
}

void CChnRecordStream::OnTick()
{
    if (m_losses)
        m_losses->Tick();
    if (m_runMode != RUN_PLAYING || OS::GetTickSeconds() - m_lastData <= static_cast<std::uint64_t>(kStallS))
        return;
    if (XBASIC::GetObjIntAttr(m_device, DEV_ATTR_SESSION_ID, 0) == 0 ||
        XBASIC::GetObjIntAttr(m_connection, kRecAttrState, REC_IDLE) != REC_READY)
        return;
    // Stopped and started again from the position of the last key frame, the one the parser held
    // back too; the stop's answer carries no request and leaves the session as it is.
    if (!StartStreamOver())
        return;
    SendStop(-1, CHN_MSG_STOP_ANSWER);
    SetState(REC_READY);
    SendSpeed(m_speed);
    m_lastData = OS::GetTickSeconds();
}

void CChnRecordStream::OnPause(XMSG* msg)
{
    const bool pause = msg->param1 != 0;
    if ((m_runMode == RUN_PAUSED && !pause) || (m_runMode == RUN_PLAYING && pause)) {
        m_runMode = pause ? RUN_PAUSED : RUN_PLAYING;
        const int key = AddPendingMsg(msg, msg->param3 > 0 ? msg->param3 : kStreamRequestTimeoutMs, nullptr, 1);
        SendPause(key, pause);
        return;
    }
    ReplyMsg(msg, m_runMode);
}

void CChnRecordStream::OnSeek(XMSG* msg)
{
    if (m_runMode != RUN_PLAYING && m_runMode != RUN_PAUSED)
        return;
    const std::int64_t target = ParseTime(msg->GetStr());
    if (target == 0)
        return;
    m_position = target;
    SendStop(-1, REC_MSG_SEEK_STOP_ANSWER);
}

void CChnRecordStream::OnSeekStopped(XMSG* msg)
{
    // What was routed to the session before the seek is of the old position, and so are the
    // parser's frames, its held-back unit and its clock; what it holds of a unit not yet whole is
    // passed over (and told) as the start below has the device send again.
    CancelMsg(0, 0, REC_MSG_DATA, 0, 0, nullptr);
    if (m_frameParser) {
        m_frameParser->ClearFrames();
        m_frameParser->ResetStream();
    }
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), REC_MSG_SPEED_ANSWER, msg->param1));
    SendStart(-1);
}

void CChnRecordStream::OnStop(XMSG* msg)
{
    if (m_state < REC_SESSION_START_SENT) {
        Close(msg);
        return;
    }
    const int key = AddPendingMsg(msg, kStopWaitMs, nullptr, 1);
    SendStop(key, CHN_MSG_STOP_ANSWER);
}

int CChnRecordStream::SendOPPlayBack(int key, const char* action, int answerId)
{
    if (m_position > 0 && std::strcmp(action, "Start") == 0) {
        char text[64];
        OS::FormatTime(static_cast<std::uint64_t>(m_position), text, kTimeFormat);
        std::snprintf(m_record.startTime, sizeof m_record.startTime, "%.31s", text);
    }
    ULVR_CFG::OPPlayBack request;
    FillOPPlayBack(request, m_record, action);
    return PostOPPlayBack(request, key, answerId);
}

int CChnRecordStream::SendStart(int key)
{
    // What the device sends again (from a key unit) is read from its first unit on, not as the
    // rest of a unit before.
    PassOverHeld();
    // Before the request, so that the connection hears it ahead of any end mark of this sending.
    XBASIC::SendMsg(m_connection, XMSG::NewMsgFrom(GetHandle(), REC_MSG_STARTING, m_channel));
    return SendOPPlayBack(key, kActions[m_kind].start, CHN_MSG_START_ANSWER);
}

int CChnRecordStream::SendStop(int key, int answerId)
{
    return SendOPPlayBack(key, kActions[m_kind].stop, answerId);
}

int CChnRecordStream::SendPause(int key, bool pause)
{
    if (!pause)
        m_lastData = OS::GetTickSeconds();
    return SendOPPlayBack(key, pause ? kActions[m_kind].pause : kActions[m_kind].resume,
                          pause ? REC_MSG_PAUSE_ANSWER : REC_MSG_CONTINUE_ANSWER);
}

int CChnRecordStream::SendSpeed(int speed)
{
    ULVR_CFG::OPPlayBack request;
    request.Parameter.Value = std::abs(speed);
    FillOPPlayBack(request, m_record, speed > 0 ? "Fast" : "Slow");
    return PostOPPlayBack(request, -1, REC_MSG_SPEED_ANSWER);
}

int CChnRecordStream::PostOPPlayBack(ULVR_CFG::OPPlayBack& request, int key, int answerId)
{
    auto* packet = new CQHDevPTL(kRequestId, request.ToString());
    packet->AddRef();
    packet->SetName("OPPlayBack");
    packet->SetHeadByte12(m_channel & 0xFF);
    const int posted = PostPtlToDevice(m_device, GetHandle(), packet, kStreamRequestTimeoutMs, key, answerId);
    packet->Release();
    return posted;
}

void CChnRecordStream::Close(XMSG* request)
{
    const XHandle device = m_device;
    m_state = 0;
    TellGone();
    // Nothing more is read: the stop's answer follows what was, and what it passed over.
    m_runMode = RUN_ENDED;
    TellLossesLeft();
    if (request == nullptr)
        return;
    PassOpenToSuccessor(request, device, GetHandle());
    if (request->sender != GetHandle())
        ReplyMsg(request, 0);
    DestroySelf();
}

void CChnRecordStream::TellGone()
{
    if (m_connection.Value() != 0)
        XBASIC::SendMsg(m_connection, XMSG::NewMsgFrom(GetHandle(), REC_MSG_UNREGISTER, m_channel));
    m_connection = 0;
    if (m_device.Value() != 0)
        XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_CHANNEL_GONE));
    m_device = 0;
}

int CChnRecordStream::ReplyMsgEx(XMSG* msg, int param1, int param2, int param3, const char* text, const void* data,
                                 XData* buffer)
{
    if (msg != nullptr && msg->id == DEV_MSG_CHANNEL_STOP) {
        Close(msg);
        return 0;
    }
    return CMSGObject::ReplyMsgEx(msg, param1, param2, param3, text, data, buffer);
}

void CChnRecordStream::OnDropMsg(XMSG* msg)
{
    AnswerDroppedStop(*this, msg);
    CMSGObject::OnDropMsg(msg);
}

void CChnRecordStream::TellLossesLeft()
{
    if (m_sealed)
        m_sealed->Drop(nullptr);
    if (m_losses)
        m_losses->Tick(true);
}

void CChnRecordStream::OnDestroy(int value)
{
    // What came after the stop or the end, and a session destroyed without either.
    TellLossesLeft();
    XB_StopXTimer(m_timer);
    TellGone();
    CMSGObject::OnDestroy(value);
    XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), CHN_MSG_DESTROYED));
}

int CChnRecordStream::OnDPError(CDataParser*, int, int)
{
    XB_Log(kChnRecordStreamLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "", "%s-%d\r\n",
           "ULVR_LIB::CChnRecordStream::OnDPError", 611);
    return 0;
}

int CChnRecordStream::OnDPProtocol(CDataParser*, const char*, int, int, int, CXPtl*, int, int, const char*)
{
    return 0;
}

}  // namespace ULVR_LIB
