// The common machinery of a media channel that carries one session over a TCP link of its own
// beside the device's command link: the open handshake with the device object, the link (its own
// connect or an adopted one), the claim, the start and stop requests through the device, the
// delivery of media to the user handle (media the device sealed with the payload cipher read back
// first, or the session ends), the 2 s watchdog and the teardown. Subclasses supply the request
// texts and NETIP ids.
//
// Threads: everything runs as messages on the channel's own handler, one at a time; other threads
// only post messages to its handle (5010 stop, 15000 send).
#pragma once

#include "base/DataParser.h"
#include "device/NetDevice.h"
#include "device/ProtocolNetIP.h"
#include "media/MediaLosses.h"
#include "media/STDStream.h"
#include "media/SealedMedia.h"
#include "media/SealedStream.h"
#include "net/UlvarClient.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ULVR_LIB {

// Messages of a media channel of its own; those it exchanges with the device session (open,
// stop, gone, state) are the session's DEV_MSG_ ids.
enum : int {
    CHN_MSG_DESTROYED = 5003,
    CHN_MSG_START_ANSWER = 12300,
    CHN_MSG_STOP_ANSWER = 12301,
    CHN_MSG_REQUEST_ANSWER = 12306,
    CHN_MSG_STATE = 13002,
    CHN_MSG_SEND_PTL = 15000,
};

// States of a channel.
enum ChnState : int {
    CHN_IDLE = 0,
    CHN_OPENED = 1,
    CHN_FAILED = 2,
    CHN_CONNECTING = 3,
    CHN_LINK_UP = 4,
    CHN_CLAIMED = 5,
    CHN_CLAIM_ACCEPTED = 6,
    CHN_START_SENT = 7,
    CHN_STREAMING = 8,
};

// Integer attribute of a channel that holds its device's handle.
constexpr int kChnAttrDevice = 20000;
// The largest unit of a channel's link and of its frame parser.
constexpr int kChnMaxUnit = 4000000;

// NETIP ids of the media a channel's link carries.
bool IsLinkMediaId(int id);

// Gives the link a back-end to the device (a TCP one of its own, or one of the device's transport
// kind) with the media socket buffers and, unless the device opens the link itself (mode 1), posts
// the connect to the device's host and port. Whether a back-end exists. The link's own handler.
bool StartDeviceLink(CUlvarClient& link, XHandle device, int mode);
// Packs the message, applies the framer's payload cipher and queues the bytes on the link; the
// send's result. The link's own handler.
int SendPtlOnLink(CUlvarClient& link, CProtocolNetIP& framer, CQHDevPTL* packet);
// A stop request that carries a newer session's open message (attached, its handle in p1): the
// message goes to the device for that session, or back to it with -1239510 when the device is gone.
void PassOpenToSuccessor(XMSG* request, XHandle device, XHandle self);
// Logs why a media session ends on media the device sealed with the payload cipher: the device,
// the session's handle, the message id and the reason (a CSealedStream code). Any thread.
void LogSealedEnd(XHandle device, XHandle session, int msgId, int reason);
// A media channel that ends with a stop request still queued or waiting for its device (the device
// logged out, the library stops) has stopped all the same: the asker is answered with 0 now rather
// than at its own time-out. Other messages are left alone. The channel's handler or its destruction.
void AnswerDroppedStop(XBASIC::CMSGObject& channel, XMSG* msg);

class CSubChannel : public CUlvarClient, public IDataParserUser {
public:
    // Watchdog rules in seconds.
    static constexpr int kTickMs = 2000;
    static constexpr int kQuietS = 4;
    static constexpr int kRestartS = 10;
    static constexpr int kSessionChangeS = 19;
    static constexpr int kStuckS = 12;
    static constexpr int kLongestSilenceS = 28800;
    static constexpr int kStopWaitMs = 5000;

    CSubChannel(XHandle user, XHandle device, int parseFlag);
    ~CSubChannel() override;

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;
    void OnDropMsg(XMSG* msg) override;
    int ReplyMsgEx(XMSG* msg, int param1, int param2, int param3, const char* text, const void* data,
                   XData* buffer) override;
    int OnConnect(int result) override;
    int OnDisConnect(int error) override;
    int OnReady() override;
    int OnRecvData(const char* data, int length) override;
    void OnTimer(std::uint64_t nowMs) override;

    int OnDPError(CDataParser* parser, int error, int value) override;
    int OnDPProtocol(CDataParser* parser, const char* body, int bodyLength, int msgId, int replyKey, CXPtl* msg,
                     int result, int sessionId, const char* name) override;

protected:
    virtual void SetState(int state);
    // Delivers one media unit of the link to the user handle; negative for a failure of the data.
    virtual int OnData(int id, const char* data, int length);
    // The same for a body the device sealed with the payload cipher, its padding behind the data:
    // parsed frames are read back where the frame stream allows it. 0, or a negative
    // CSealedStream code when the data cannot be told from the padding: the session then ends.
    virtual int OnSealedData(int id, const char* data, int length);
    virtual int OnOpen(XMSG* msg);
    virtual int SendClaim() = 0;
    virtual int SendRequest(int key) = 0;
    virtual int SendStart(int key) = 0;
    virtual int SendStop(int key) = 0;
    virtual void Start();
    virtual void Stop(XMSG* request, int result);

    // Packs the message, applies the device's payload cipher and queues it on the link.
    int SendPtl(CQHDevPTL* packet);
    void Restart();

    // The device's session id (0 without a session).
    int DeviceSession() const;
    // Reads the device's session id as the claimed one; below lowest: -1 and nothing sent. Else
    // the claim of msgId with the text goes on the link under that session: 0, or the send's code.
    int SendClaimText(int msgId, const char* text, int lowest);
    // The same test of the session, then the "Request" of msgId posted to the device.
    int PostSessionRequest(int msgId, const char* text, int key, int lowest);
    // Posts a request of msgId with the text to the device; the answer comes as answerId with p4 =
    // key. The post's result.
    int PostRequest(int msgId, const char* text, int key, int answerId);

    void SetNoDataLimit(int seconds) { m_noDataLimit = seconds; }
    // Media bodies of the link go to the frame parser piece by piece as they arrive, without
    // waiting for their whole message (parsed delivery on a link without payload cipher only).
    void SetPieceDelivery() { m_pieceDelivery = true; }
    // Posts the parsed frames held since the last call to the user: one frame as its own message,
    // several as one CFrameBatch, and notes the time of the bytes received since. Runs at the end of
    // every message this class handles; a subclass that feeds the link itself calls it after its
    // input.
    void HandFramesOver();

private:
    int HandleMsg(XMSG* msg);
    // Parses the bytes and holds the frames for HandFramesOver; negative for a failure of the data.
    int DeliverParsed(int id, const char* data, int length);
    // Holds the frames the parser has for HandFramesOver, with flush its held-back last unit too.
    void HoldFrames(int id, bool flush);
    // Drops what the link's framer and the message cutting hold.
    void ResetLink();
    // Cuts the link's bytes into NETIP messages beside the framer: a media body that goes to the
    // frame parser in pieces, every other byte to the framer.
    void CutLink(const char* data, int length);
    void OnOpenMsg(XMSG* msg);
    void OnStartAnswer(XMSG* msg);
    void OnStopRequest(XMSG* msg);
    // Delivery status of the last post to the user: the user handle is gone.
    void StopWhenUserGone(int posted);
    // Hands the exact frames over, logs why and ends the session (EndOnSealed), after the start's
    // answer when that is still awaited.
    void EndSealed(int id, int reason);
    // Stops the session with state 2 and ULVR_EE_MEDIA_SEALED as its last error, once.
    void EndOnSealed();
    // The units the sealed reading still holds are passed over, and every loss not yet logged is
    // logged: before the session's end, or its stop's answer, reaches its caller, who may end the
    // library on it.
    void TellLossesLeft();
    void TellDeviceGone();

    int m_mode = 0;
    int m_openRequest = 0;
    std::unique_ptr<CProtocolNetIP> m_framer;
    int m_claimedSession = 0;
    std::map<int, int> m_listeners;
    std::uint64_t m_lastActivity = 0;
    std::uint64_t m_lastReceive = 0;
    // Bytes came in the message being handled; HandFramesOver notes the time.
    bool m_receivedUnstamped = false;
    std::uint64_t m_lastStart = 0;
    int m_state = CHN_IDLE;
    int m_streamError = 0;
    int m_noDataLimit = 0;
    XHandle m_device;
    int m_parseFlag = 0;
    std::unique_ptr<CSTDStream> m_frameParser;
    // NETIP id of the media last given to the frame parser.
    int m_parsedId = 0;
    // What the parsed session passed over of its stream, for the log; before m_sealed, which tells it.
    std::unique_ptr<CMediaLosses> m_losses;
    // The sealed media of a parsed session, from its first sealed body on; read anew on each link.
    std::unique_ptr<CSealedMedia> m_sealed;
    // The session ends on sealed media: nothing more of the link reaches the user.
    bool m_sealedEnded = false;
    bool m_sealedEndAsked = false;
    // Frames parsed since the last HandFramesOver (one reference each), of the media id m_framesId:
    // one message between threads per receive of the link, not per frame.
    std::vector<NSXPTL::FRAME_INFO*> m_frames;
    int m_framesId = 0;
    bool m_pieceDelivery = false;
    // The message being cut: the header's bytes so far, then its body bytes still to come.
    char m_linkHead[kNetIPHeadLen] = {};
    int m_linkHeadHave = 0;
    int m_bodyLeft = 0;
    int m_bodyId = 0;
    bool m_bodyToParser = false;
    // Counts ResetLink calls, so that a reset inside a delivery ends the bytes of that input.
    std::uint32_t m_linkResets = 0;
};

}  // namespace ULVR_LIB
