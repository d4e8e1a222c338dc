// One device session: the connection to a device, the NETIP login with its encryption
// negotiation, keep-alive, the session time-out and reconnection with growing delays, the state
// notices (12500) to its listeners, and every request, reply and unsolicited packet that passes
// between the SDK and the device. The only path from a device's socket to its NETIP parser.
//
// Threads: everything runs in the object's message handler, one message at a time; other threads
// reach it only by posting messages to its handle (PostPtlToDevice and the ids below).
#pragma once

#include "base/DataParser.h"
#include "base/Lock.h"
#include "device/ProtocolNetIP.h"
#include "include/UlvarSDK.h"
#include "net/UlvarClient.h"
#include "strings/SZString.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ULVR_LIB {

// Messages of the device session.
enum : int {
    DEV_MSG_CHANNEL_GONE = 5002,
    DEV_MSG_ALARM_CLOSED = 5003,
    DEV_MSG_CHANNEL_STOP = 5010,
    DEV_MSG_ALARM_LISTEN = 5011,
    DEV_MSG_PTZ_TICK = 118,
    DEV_MSG_LOGIN = ULVR_MSG_LOGIN,
    DEV_MSG_OPEN_REAL = 12002,
    DEV_MSG_OPEN_FACE = 12003,
    DEV_MSG_OPEN_TALK = 12007,
    DEV_MSG_OPEN_PLAY_BY_TIME = 12004,
    DEV_MSG_OPEN_DOWNLOAD_BY_TIME = 12005,
    DEV_MSG_OPEN_DOWNLOAD_BY_NAME = 12006,
    DEV_MSG_OPEN_PLAY_BY_NAME = 12012,
    // The device's end of a playback (NETIP 1423), passed to the playback connection with p1 = the
    // channel of its header byte 12.
    DEV_MSG_PLAYBACK_END = 1423,
    DEV_MSG_CMD_FIRST = 12100,
    DEV_MSG_CMD_LAST = 12499,
    DEV_MSG_STATE = ULVR_MSG_DEV_STATE,
    DEV_MSG_SEND_RAW = 15000,
    DEV_MSG_SEND_PTL = 20000,
    DEV_MSG_UPGRADE_RECEIVER = 20005,
    DEV_MSG_PORT_LISTEN = 20007,
    DEV_MSG_PORT_UNLISTEN = 20008,
    DEV_MSG_PORT_DATA = ULVR_MSG_TRANS_COM_DATA,
    DEV_MSG_PTZ_START = 20012,
    DEV_MSG_PTZ_STOP = 20013,
    DEV_MSG_FILE_SEND_RECEIVER = 20014,
    DEV_MSG_CLOUD_RECEIVER = 20015,
    DEV_MSG_EXPORT_RECEIVER = 20021,
    // A block of a file transfer registered as receiver (param4 the window): sent at once while
    // fewer than the window of the sender's blocks wait for their acknowledgement, else held and
    // sent by the session itself when an acknowledgement of 0 or more for that receiver arrives. A
    // negative one, the sender's (un)registering as receiver and a lost connection drop what is held.
    DEV_MSG_SEND_BLOCK = 20022,
};

// Session states (12500 reports 6 and 2 only).
enum DevState : int {
    DEV_STATE_CREATED = 0,
    DEV_STATE_CONNECT = 1,
    DEV_STATE_DISCONNECTED = ULVR_DEV_STATE_LOST,
    DEV_STATE_CONNECTING = 3,
    DEV_STATE_LOGGING_IN = 4,
    DEV_STATE_LOGGED_IN = ULVR_DEV_STATE_LOGGED_IN,
};

// Attributes of the session object.
enum : int {
    DEV_ATTR_DEVICE_TYPE = 1025,
    DEV_ATTR_CHANNELS = 1026,
    DEV_ATTR_SESSION_ID = ULVR_ATTR_DEV_SESSION_ID,
    DEV_ATTR_HOST = ULVR_ATTR_DEV_HOST,
    DEV_ATTR_PORT = ULVR_ATTR_DEV_PORT,
    DEV_ATTR_CONNECT_TYPE = ULVR_ATTR_DEV_CONNECT_TYPE,
    // Pointer attribute: the query message (param1 a media request id, param2 a channel, param3 a
    // stream) comes back with the handle of the channel object that serves such a request in its
    // sender (0 when none). Any thread.
    DEV_ATTR_CHANNEL_QUERY = 11001,
};

// Result codes of the session.
enum : int {
    // The device's password was refused (its "Ret" 203).
    DEV_ERR_BAD_PASSWORD = -70203,
    // A reply that could not be deciphered or read as the JSON it must be: never a success.
    DEV_ERR_REPLY_UNREADABLE = -99973,
    // A device command without the packet to send.
    DEV_ERR_NO_PACKET = -99974,
};

// Connection types of the login record.
enum : int {
    DEV_CONNECT_DIRECT = 0,
    DEV_CONNECT_REGISTERED = 1,
    DEV_CONNECT_P2P = 2,
    DEV_CONNECT_XTS = 3,
    DEV_CONNECT_XTC = 4,
    // The transport is chosen from what the status checker knows of the id.
    DEV_CONNECT_AUTO = 100,
};

class CNetDevice : public CUlvarClient, public IDataParserUser {
public:
    // Session rules in seconds.
    static constexpr int kKeepAliveS = 30;
    static constexpr int kSilenceS = 50;
    static constexpr int kBadPasswordDelayS = 600;
    static constexpr int kRetryStepS = 30;
    static constexpr int kRetryMaxS = 180;
    static constexpr int kRetrySoonS = 10;
    static constexpr int kDefaultPort = 34567;
    // A status answer starts a connect at once when the last attempt is older than this.
    static constexpr int kStatusRetryS = 10;

    explicit CNetDevice(int connectType);
    ~CNetDevice() override;

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;
    int OnConnect(int result) override;
    int OnDisConnect(int error) override;
    int OnReady() override;
    int OnRecvData(const char* data, int length) override;
    void OnTimer(std::uint64_t nowMs) override;
    void* GetPtrAttr(int key, void* def) override;

    int OnDPError(CDataParser* parser, int error, int value) override;
    int OnDPProtocol(CDataParser* parser, const char* body, int bodyLength, int msgId, int replyKey, CXPtl* msg,
                     int result, int sessionId, const char* name) override;

private:
    struct SPendingRequest {
        int pendingId;
        int replyId;  // kAnyReply for any
        std::string name;  // empty for any
    };

    void SetState(int state);
    void NotifyState(int state);
    // Encrypts (unless it is a login) and sends a built packet; a null packet is ignored.
    void SendPacket(XData* packet);
    // Numbers the packet when it has no sequence, sets the session id, packs, encrypts and sends
    // it. The sequence, or a negative code when nothing was sent.
    int SendPtl(CQHDevPTL* packet);
    int ConnectDevice();
    // For connection type 100: the type of the first online kind (IP with the address the checker
    // learned for a serial, then "xts", "xtc", P2P); -1, with a status query of the id registered,
    // when none is online.
    int ChooseConnection(std::string& host, int& port);
    // A status query's answer (13013): connects again when it names a kind.
    void OnStatusAnswer(XMSG* msg);
    // What a login reply tells of the device.
    struct SLoginInfo {
        int channels = 0;
        OS::SZString type;
    };
    void OnLoggedIn();
    // Reads the device's channel count ("ChannelNum" + "ExtraChannel") and type from a login
    // reply. The counts are only reported: whatever the device says, the sum is taken without
    // overflow and held to what an int carries.
    static SLoginInfo ReadLoginInfo(CQHDevPTL* packet);
    // Stores what an accepted login reply sets (session id, channel count, device type), before the
    // login's caller is answered: a caller told that the login succeeded reads them at once.
    void StoreLoginInfo(int sessionId, const SLoginInfo& info);
    void OnLoginReply(int result, const SLoginInfo& info);
    void OnProbeAnswer(CQHDevPTL* packet, int result, int replyKey);
    // An active registration (1008) on a connection the server handed over: answers it (1009) and
    // reports the device (13008); false when it is refused or not one of a registered device.
    bool OnRegistration(CQHDevPTL* packet);

    void OnLoginRequest(XMSG* msg);
    void OnCommand(XMSG* msg);
    void OnAlarmListen(XMSG* msg);
    void OnReceiver(XMSG* msg, XHandle& receiver);
    void OnPtz(XMSG* msg);
    // A media channel's open message: registered and answered, or handed to the channel of the
    // same kind that it replaces.
    void OnChannelOpen(XMSG* msg);
    // A playback or download session's open message: the device's playback connection is made on
    // first use and its handle answered in p2; one session per channel number.
    void OnRecordOpen(XMSG* msg);
    // Hands an older registered channel of the same kind the new channel's open message (it stops
    // and passes the message back here); whether one was found.
    bool ReplaceOlderChannel(XMSG* msg);
    void SendPtz(bool stop);
    void StopPtzTimer();

    void AddPendingRequest(XMSG* msg, int timeoutMs, int key, int replyId, const char* name);
    // Answers every pending request that the packet matches; whether any was. Each learns result,
    // or asItCame when it takes any body as its answer (EAnswerRead::AsItCame).
    // *requester (when given): who asked for what the packet answered, 0 when nobody did.
    bool AnswerPending(CQHDevPTL* packet, int msgId, int replyKey, int result, int asItCame, const char* name,
                       XHandle* requester = nullptr);
    // The request goes back to its sender with the result and, when given, the reply packet.
    void AnswerRequest(XMSG* request, int result, CQHDevPTL* reply);
    // Fails every pending request but the login with the code: they belong to a link that ended.
    void FailPendingRequests(int code);
    void ForwardToReceiver(XHandle receiver, int msgId, int result, const char* body, int bodyLength, CQHDevPTL* packet,
                           bool withData);
    void OnSendBlock(XMSG* msg);
    // An acknowledgement forwarded to the receiver opens the window of its blocks.
    void OnBlockAck(XHandle receiver, int result);
    // Whether blocks of the receiver's transfer were sent and not yet acknowledged, or wait to go.
    bool BlocksInFlight(XHandle receiver) const;
    // Frees the held blocks of one sender, or of every sender for 0, and closes their windows;
    // forget removes the windows as well (a transfer that registers or unregisters starts afresh).
    void DropBlockWindows(int sender, bool forget);

    const char* Host() const { return m_login.szHost; }
    int ConnectType() const { return m_login.nConnectType; }

    std::unique_ptr<CProtocolNetIP> m_protocol;
    ULVR_LoginParam m_login{};
    int m_state = DEV_STATE_CREATED;
    int m_lastResult = 0;
    int m_channels = 0;
    std::set<int> m_stateListeners;
    struct SMediaChannel {
        int kind;
        int param1;
        int param2;
    };
    // The media channels on their own links, by handle; they hear the session's state too. The
    // handler alone changes them and the playback connection, under this lock, because the channel
    // query reads them from the registration server's thread.
    XBASIC::CLock m_channelLock;
    std::map<int, SMediaChannel> m_mediaChannels;
    struct SPortListener {
        int channel;
        int receiver;
    };
    // Serial-port data (NETIP 1581 or 1583) goes to the receiver registered for its id.
    std::map<int, SPortListener> m_portListeners;
    std::map<int, SPendingRequest> m_pending;
    struct SBlockWindow {
        int size = 1;
        int inFlight = 0;
        std::deque<CQHDevPTL*> held;  // one reference each
        // Ended by a refused block or a lost connection: what the transfer had read ahead and
        // posted before it heard of the end is dropped, never sent.
        bool closed = false;
    };
    // The transfers' blocks by sender: handing the next block to the socket on the acknowledgement
    // itself spares each block two hand-overs between the session and the transfer.
    std::map<int, SBlockWindow> m_blockWindows;
    int m_pendingLogin = 0;
    std::uint64_t m_lastKeepAliveS = 0;
    std::uint64_t m_lastRecvS = 0;
    std::uint64_t m_lastConnectS = 0;
    std::uint32_t m_retryCount = 0;
    int m_retryDelayS = 60;
    XHandle m_alarmListener = 0;
    XHandle m_upgradeReceiver = 0;
    XHandle m_fileSendReceiver = 0;
    XHandle m_cloudReceiver = 0;
    XHandle m_exportReceiver = 0;
    int m_ptzChannel = 0;
    int m_ptzStep = 0;
    std::string m_ptzCommand;
    std::uint64_t m_lastPtzS = 0;
    int m_ptzTimer = 0;
    // The link that carries the recorded media of every playback and download session.
    XHandle m_playback = 0;
};

// Makes the playback connection of a device (device handle, connect type, payload cipher) and
// answers its handle, or a negative code. The media layer, which this layer may not name, sets it
// before it opens a playback or download session. Any thread.
using PlaybackConnectionMaker = int (*)(XHandle device, int connectType, CDataEncDec* cipher);
void SetPlaybackConnectionMaker(PlaybackConnectionMaker maker);

// The channel object of the device that serves a media request (request id 12002 with its channel
// and stream 0 main or 1 extra; 12003 and 12007 by id alone; any other id: the playback
// connection), through the device's channel query; 0 when none or the device is gone. Any thread.
XHandle GetDevChannelHandle(XHandle device, int requestId, int channel, int stream);

// Whether the object is a device session: what a device handle names.
bool IsNetDevice(const XBASIC::CMSGObject* object);

// Posts a device command (msgId 12100-12499) or a packet to send without reply (20000) from
// sender: param2 = the expected reply id, param3 = the time-out, string = the command name, the
// packet attached. Only a device session takes it: when the device is gone, or the handle names
// another object, the sender gets the message back with param1 = the failure (EE_OBJ_NOT_EXIST).
// The post result. Any thread.
int PostPtlToDevice(XHandle device, XHandle sender, CQHDevPTL* packet, int timeoutMs, int param4, int msgId);

// Gives the client the back-end of a transport connection type (2 P2P, 3 "xts", 4 "xtc") unless it
// has that net type already; the client's net type afterwards. Its owner's thread.
int SetDevNetObject(CUlvarClient& client, int connectType);

}  // namespace ULVR_LIB
