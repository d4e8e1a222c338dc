// The one link per device that carries the recorded media of all its playback and download
// sessions: it claims the link with the device's login session (1424), keeps the sessions by
// channel number, routes each data packet (1422, 1426) by the channel in header byte 12, tells
// the sessions every change of its state, guards the connect (10 s), watches the link every 5 s
// and closes it when no session is left and nothing came for a minute.
// Threads: everything runs as messages on its own handler; the device and the sessions only post
// messages to its handle.
#pragma once

#include "base/DataParser.h"
#include "device/DevProtocol.h"
#include "device/ProtocolNetIP.h"
#include "include/UlvarSDK.h"
#include "net/UlvarClient.h"

#include <cstdint>
#include <map>
#include <memory>

namespace ULVR_LIB {

// Messages between the playback connection and its sessions.
enum : int {
    REC_MSG_CONNECT_GUARD = 5005,
    REC_MSG_REGISTER = 5006,
    REC_MSG_UNREGISTER = 5007,
    // {p1 length, p2 NETIP id, p3 1 when the device sealed it with the payload cipher, data a copy}
    REC_MSG_DATA = 5008,
    REC_MSG_END = 5009,
    // Its own: a channel's end mark is passed on once its data has been quiet for the grace.
    REC_MSG_END_CHECK = 5011,
    // From a session {p1 = channel}: it asks the device to start (again), so an end mark that
    // came before belongs to the sending before and is dropped.
    REC_MSG_STARTING = 5012,
};

// States of the playback connection (its integer attribute 11000).
enum RecState : int {
    REC_IDLE = 0,
    REC_OPENED = 1,
    REC_DOWN = 2,
    REC_CONNECTING = 3,
    REC_LINK_UP = 4,
    REC_CLAIMING = 5,
    REC_READY = 6,
};

// Integer attribute of the playback connection that holds its state.
constexpr int kRecAttrState = 11000;
// Session kinds of a registration.
constexpr int kRecKindPlay = 0;
constexpr int kRecKindDownload = 1;
// Registration refused: a download beside any other session, or a second session of a channel.
constexpr int kRecRefused = ULVR_EE_PLAYBACK_BUSY;
// The channel travels in one header byte: higher numbers cannot be routed.
constexpr int kRecHighestChannel = 255;

class CChnRecord : public CUlvarClient, public IDataParserUser {
public:
    static constexpr int kTickMs = 5000;
    static constexpr int kConnectGuardMs = 10000;
    static constexpr int kIdleCloseS = 60;
    static constexpr int kRestartS = 8;
    static constexpr int kSessionChangeS = 19;
    static constexpr int kStuckS = 12;
    // The device's end mark of a playback comes on its command link, the data on this link: the
    // end reaches the session only once no data of its channel came for this long after the mark,
    // so that a block sent before the mark but still on its way is not cut off.
    static constexpr int kEndGraceMs = 2000;

    CChnRecord(XHandle device, int connectType, CDataEncDec* cipher);
    ~CChnRecord() override;

    // The device's maker of its playback connection: the new object's handle.
    static int Create(XHandle device, int connectType, CDataEncDec* cipher);

    int OnMsg(XMSG* msg) override;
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
    // Posts one data block to the session (a copy), with whether it came sealed (its padding
    // behind the data); the post's result.
    virtual int OnData(XHandle session, int msgId, const char* data, int length, bool sealed);
    virtual int SendRequest();
    virtual int SendClaim();
    virtual void Start();

private:
    struct SSession {
        XHandle handle;
        int kind;
        // Set by the device's end mark until the end has been passed on.
        bool endPending = false;
        // Tick of the end mark, then of every data block after it.
        std::uint64_t quietSinceMs = 0;
    };

    void OnRegister(XMSG* msg);
    void OnUnregister(XMSG* msg);
    void OnEndMark(int channel);
    void OnEndCheck(int channel);
    void ArmConnectGuard();
    void DropConnectGuard();
    // Reads the device's session id as the claimed one; 0 without a session.
    int ClaimSession();

    int m_mode = 0;
    std::unique_ptr<CProtocolNetIP> m_framer;
    int m_claimedSession = 0;
    std::map<int, SSession> m_sessions;
    std::uint64_t m_lastReceive = 0;
    std::uint64_t m_lastActivity = 0;
    std::uint64_t m_lastAttempt = 0;
    int m_state = REC_IDLE;
    int m_lastError = 0;
    XHandle m_device;
    int m_connectGuard = 0;
};

}  // namespace ULVR_LIB
