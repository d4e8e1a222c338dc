// One playback or download session of recorded video, by time or by file name: it registers with
// the device's playback connection, asks the device to start, pause, continue, change speed, seek
// and stop ("OPPlayBack" over the command link), cuts what the connection routes to it into frames
// when asked (data the device sealed with the payload cipher read back first, or the session ends),
// keeps the position of the last key frame, ends by the device's end mark or by its end time, and
// restarts from the position when the data stalls.
// Threads: everything runs as messages on its own handler; the exports, the device and the
// playback connection only post messages to its handle.
#pragma once

#include "base/DataParser.h"
#include "base/MSGObject.h"
#include "media/MediaLosses.h"
#include "media/OPPlayBack.h"
#include "media/STDStream.h"
#include "media/SealedMedia.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ULVR_LIB {

// The request of a session as the exports fill it.
struct SRecordStreamParam {
    std::int32_t channel;
    std::int32_t streamType;
    std::int32_t byName;  // 1: by file name; else by time
    char startTime[32];  // "%d-%d-%d %d:%d:%d"
    char endTime[32];
    std::uint8_t reserved[64];
    char fileName[64];
    std::int32_t parseFlag;  // 1: parsed frames
    char intelEvent[64];
    std::int32_t intelSpeed;
};

static_assert(sizeof(SRecordStreamParam) == 276, "the session's request is 276 bytes");
static_assert(offsetof(SRecordStreamParam, fileName) == 140, "file name at 140");
static_assert(offsetof(SRecordStreamParam, parseFlag) == 204, "parse flag at 204");
static_assert(offsetof(SRecordStreamParam, intelEvent) == 208, "event at 208");
static_assert(offsetof(SRecordStreamParam, intelSpeed) == 272, "speed at 272");

// Messages of a session besides the connection's.
enum : int {
    REC_MSG_TICK = 8,
    REC_MSG_PAUSE = 13003,
    REC_MSG_SEEK = 13004,
    REC_MSG_SPEED = 13005,
    REC_MSG_PAUSE_ANSWER = 12302,
    REC_MSG_CONTINUE_ANSWER = 12303,
    REC_MSG_SPEED_ANSWER = 12304,
    REC_MSG_SEEK_STOP_ANSWER = 12305,
};

// Session states besides the connection's 2-6 it takes over.
enum : int {
    REC_SESSION_START_SENT = 7,
    REC_SESSION_PLAYING = 8,
    REC_SESSION_ENDED = 9,
};

// Fills the request with the session's record and the action; its text.
std::string FillOPPlayBack(ULVR_CFG::OPPlayBack& request, const SRecordStreamParam& record, const char* action);

class CChnRecordStream : public XBASIC::CMSGObject, public IDataParserUser {
public:
    // Run modes.
    enum RunMode : int { RUN_PLAYING = 1, RUN_PAUSED = 2, RUN_ENDED = 3 };
    static constexpr int kTickMs = 1000;
    static constexpr int kStallS = 8;
    // A playback ends once its key frames pass the end time by more than this.
    static constexpr int kEndMarginS = 16;
    static constexpr int kStopWaitMs = 2000;

    CChnRecordStream(XHandle user, XHandle device, const SRecordStreamParam& record);
    ~CChnRecordStream() override;

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;
    void OnDropMsg(XMSG* msg) override;
    int ReplyMsgEx(XMSG* msg, int param1, int param2, int param3, const char* text, const void* data,
                   XData* buffer) override;

    int OnDPError(CDataParser* parser, int error, int value) override;
    int OnDPProtocol(CDataParser* parser, const char* body, int bodyLength, int msgId, int replyKey, CXPtl* msg,
                     int result, int sessionId, const char* name) override;

private:
    void SetState(int state);
    void OnOpenAnswer(XMSG* msg);
    void OnData(XMSG* msg);
    void OnTick();
    void OnPause(XMSG* msg);
    void OnSeek(XMSG* msg);
    void OnSeekStopped(XMSG* msg);
    void OnStop(XMSG* msg);
    // Delivers the parsed frames (whole: the data given to the parser ended with a whole unit, the
    // last one a frame too); false when the session ended on the way.
    bool DeliverFrames(int msgId, int& posted, bool whole = false);
    // The device sends the stream again from a key unit (after a stall, on a new link, after a
    // seek): what the parser holds of a unit not known whole is passed over, and so are the units a
    // sealed reading holds, each told and a fault in the stream; the whole unit the parser held
    // back is queued as a frame.
    void PassOverHeld();
    // Before the start after a stall or on a new link: PassOverHeld, and the frame it queued handed
    // on now, ahead of the start: a key frame among it is the position to go on from, and one past
    // the end time ends the playback rather than start it again. False when the session ended.
    bool StartStreamOver();
    // The last post to the user found its handle gone: the device is asked to stop and the session
    // ends. Whether it did.
    bool StopWhenUserGone(int posted);
    // Reads a body the device sealed with the payload cipher (null: the end of the data) into the
    // frame parser and delivers the frames; false when the session ended on the way.
    bool ReadSealed(const char* body, int length, int& posted);
    // Logs why, stops the device and ends as EndByTime does, ULVR_EE_MEDIA_SEALED as the last
    // error that its state 9 carries.
    void EndSealed(int reason);
    // A key frame past the end time: the device is asked to stop, state 9, and the session ends.
    void EndByTime();
    int SendOPPlayBack(int key, const char* action, int answerId);
    int SendStart(int key);
    int SendStop(int key, int answerId);
    int SendPause(int key, bool pause);
    int SendSpeed(int speed);
    // Posts the request (NETIP 1420, header byte 12 = the channel) to the device.
    int PostOPPlayBack(ULVR_CFG::OPPlayBack& request, int key, int answerId);
    void Close(XMSG* request);
    // The units the sealed reading still holds are passed over, and every loss not yet logged is
    // logged: before the session's end, or its stop's answer, reaches its caller, who may end the
    // library on it.
    void TellLossesLeft();
    void TellGone();

    std::unique_ptr<CSTDStream> m_frameParser;
    // What the parsed session passed over of its stream, for the log; before m_sealed, which tells it.
    std::unique_ptr<CMediaLosses> m_losses;
    // The sealed media of a parsed session, from its first sealed body on; read anew from each start.
    std::unique_ptr<CSealedMedia> m_sealed;
    int m_runMode = RUN_PLAYING;
    int m_kind = 0;
    int m_requestId = 0;
    XHandle m_connection = 0;
    int m_channel = 0;
    int m_streamType = 0;
    int m_openRequest = 0;
    int m_lastError = 0;
    std::uint64_t m_lastData = 0;
    int m_state = 0;
    XHandle m_device;
    SRecordStreamParam m_record;
    std::int64_t m_position = 0;
    std::int64_t m_startTime = 0;
    std::int64_t m_endTime = 0;
    int m_speed = 0;
    int m_timer = 0;
    // Reached state 9 and asked for its own destruction.
    bool m_endedItself = false;
    // NETIP id of the last data (1422 playback, 1426 download), for frames completed at the end.
    int m_mediaId = 1422;
};

}  // namespace ULVR_LIB
