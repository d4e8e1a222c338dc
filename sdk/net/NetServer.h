// The TCP listening server of the completion port: accepts one connection at a time, waits for
// each new connection's first bytes, asks an accept callback which message object takes it and
// hands the socket over (message 37). It answers the connection-test marker "^$@#@$^" with "OK",
// bounds what a peer can make it hold (pending connections and answered tests, shared fairly
// between the peers' addresses; bytes and seconds before a decision; connections handed over in
// total and per address), drops connections the kernel reports in CLOSE_WAIT, and opens its
// listener again when it fails or vanishes from the kernel's table. An accept that fails for want
// of descriptors or memory is tried again a little later, with the listener kept open.
//
// Threads: CreateTCPServer from any thread; everything else runs in the server's handler. The
// accept callback is called on the server's thread.
#pragma once

#include "base/XData.h"
#include "net/NetObject.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ULVAR {

// The accept callback's answers besides a taker's handle.
enum : int {
    ACCEPT_REFUSE = 0,
    ACCEPT_MORE = -1,
    ACCEPT_ANSWERED = -2,
};

// The decision for a connection from peer with the count bytes received so far (count may be 0).
using AcceptCallback = void (*)(int* handle, int server, const sockaddr_in* peer, std::uint64_t socket,
                                const char* bytes, int count, std::uint64_t user);

enum : int {
    // Answer the connection-test marker and check the listening state in the kernel's table.
    LISTEN_FLAG_TEST_AND_WATCH = 1,
};

struct SListenParam {
    char address[128];
    int port;
    AcceptCallback callback;
    std::uint64_t user;
    int flags;
};

// Messages and attributes of the server.
enum : int {
    SERVER_MSG_TAKER_GONE = 13,
    SERVER_MSG_CLOSE_ANSWERED = 18,
    SERVER_MSG_SWEEP = 34,
    // Delayed to itself after an accept failed for want of a resource: the next accept.
    SERVER_MSG_RETRY_ACCEPT = 35,
    SERVER_MSG_LISTEN_RESULT = 43,
    SERVER_MSG_ADOPT = 37,
    SERVER_ATTR_PER_ADDRESS_LIMIT = -1000,
    SERVER_ATTR_TOTAL_LIMIT = -999,
    SERVER_ATTR_CLOSE_WAIT_FLOOD = -998,
};

// Result codes of opening the listener.
enum : int {
    EE_SERVER_BIND = -99984,
    EE_SERVER_ATTACH = -1015,
    EE_SERVER_LISTEN = -1014,
};

class CTCPNetServer : public CNetObject {
public:
    static constexpr int kBacklog = 128;
    static constexpr int kFirstDataSlack = 1600;
    static constexpr int kFirstDataLimitS = 15;
    static constexpr int kSweepMs = 20;
    // Connections waiting for their first data and answered connection tests (each holds a
    // descriptor) together. When they are this many, a new connection takes the place of the address
    // that holds the most, if that address holds more than the new connection's address then would:
    // its oldest answered test (already answered, it loses nothing but the rest of its delayed
    // close), else its oldest waiting connection; otherwise it is refused at once. One address alone
    // can fill the table, with waiting connections or with tests, but cannot keep others out of it.
    static constexpr std::size_t kMaxPending = 512;
    // The first and the longest pause before the accept after one that failed for want of a
    // resource (descriptors, memory); the pause doubles while the failures go on.
    static constexpr int kAcceptRetryFirstMs = 50;
    static constexpr int kAcceptRetryMaxMs = 1000;
    // Lines about what peers cause (refused, closed, timed out) are logged at most this often; the
    // ones left out are counted in the next.
    static constexpr std::uint64_t kPeerLogGapMs = 1000;
    static constexpr std::uint64_t kListenCheckMs = 20000;
    static constexpr std::uint64_t kListenLostS = 70;
    static constexpr std::uint64_t kRelistenMs = 10000;
    static constexpr std::uint64_t kCloseWaitCheckMs = 5000;
    static constexpr int kCloseWaitFlood = 1024;
    static constexpr int kAnswerCloseMs = 1000;

    CTCPNetServer(XHandle owner, const SListenParam* param);

    int OnMsg(XMSG* msg) override;
    void OnDropMsg(XMSG* msg) override;
    void OnDestroy(int value) override;
    int GetIntAttr(int key, int def) override;
    int StartConnect() override;
    void OnStartConnect(int result) override;
    void OnTimer(std::uint64_t nowMs) override;

private:
    struct SPending {
        XSOCKET socket;
        sockaddr_in peer;
        std::vector<char> buffer;
        int received;
        std::uint64_t acceptS;
    };
    struct SConnection {
        XSOCKET socket;
        std::uint64_t handedS;
        std::string peerIP;
        int peerPort;
        std::string localIP;
        int localPort;
    };

protected:
    // Who takes the connection from peer with the count bytes so far: a handle, or one of
    // ACCEPT_REFUSE, ACCEPT_MORE, ACCEPT_ANSWERED.
    virtual int CheckAcceptData(const sockaddr_in& peer, XSOCKET socket, const char* bytes, int count);
    // The address text of the log lines and the listen check (truncated to the record's size).
    void SetAddressText(const char* address);

private:
    int PostAccept();
    void OnAcceptDone(XMSG* msg);
    void OnAccept(const sockaddr_in& peer, XSOCKET socket);
    int DispatchAccept(const sockaddr_in& peer, XSOCKET socket, const char* bytes, int count);
    void AnswerConnectionTest(XSOCKET socket, const sockaddr_in& peer);
    // Room in the pending table for a connection from peer: true when there was room or a place
    // was freed (see kMaxPending).
    bool MakeRoomFor(const sockaddr_in& peer);
    void Hold(const sockaddr_in& peer);
    void Unhold(std::uint32_t address);
    void OnAcceptFailed(int error);
    // One line of what a peer caused, under the kPeerLogGapMs throttle.
    void LogPeerEvent(int line, const char* what, const std::string& ip, int port);
    // 1 to keep waiting, 0 when the pending connection is decided or closed.
    int RecvPending(SPending& pending);
    void Sweep();
    void StopSweep();
    void ApplyLimits(int taker);
    void DropConnection(int handle, const char* label);
    int CloseWaitCleanup();
    void OnListenResult(int result);

    SListenParam m_param{};
    AcceptCallback m_callback = nullptr;
    std::map<XSOCKET, SPending> m_pending;
    std::map<int, SConnection> m_connections;
    struct SAnswered {
        std::uint32_t address;
        // Numbers the tests in the order they were answered; the delayed close names it, so that a
        // close meant for a test that gave its place early never closes a later socket of the
        // same number.
        int serial;
    };
    // Answered connection tests until their delayed close.
    std::map<XSOCKET, SAnswered> m_answered;
    int m_answerSerial = 0;
    // What each peer address holds of the pending table (waiting connections and answered tests).
    std::map<std::uint32_t, std::size_t> m_held;
    int m_acceptRetryMs = 0;
    std::uint64_t m_lastPeerLogMs = 0;
    int m_unloggedPeerEvents = 0;
    SIOItem* m_acceptItem = nullptr;
    int m_sweepTimer = 0;
    std::uint64_t m_lastWorkingS = 0;
    std::uint64_t m_lastListenCheckMs = 0;
    std::uint64_t m_lastSweepMs = 0;
    std::uint64_t m_lastCloseWaitMs = 0;
    int m_perAddressLimit = 0;
    int m_totalLimit = 0;
    int m_closeWaitFlood = 0;
};

// A TCP server that hands every accepted connection to its owner at once (message 37 with no
// bytes), without waiting for data or answering the connection-test marker.
//
// Threads: ListenOnRange by the creator before the handle is given out (the object's first timer
// message comes 4 s after its construction); everything else as CTCPNetServer.
class CTCPNetServerToClinet : public CTCPNetServer {
public:
    explicit CTCPNetServerToClinet(XHandle owner);

    // Listens on a port of [start, end] (all local addresses; the text names the server in logs):
    // the port bound, or EE_SERVER_BIND (also for any other failure to listen). No message 43.
    int ListenOnRange(int start, int end, const char* address);

protected:
    int CheckAcceptData(const sockaddr_in& peer, XSOCKET socket, const char* bytes, int count) override;
};

// Creates a CTCPNetServerToClinet for owner listening on a port of [start, end]: its handle, with
// the port in *port; or, when it cannot listen, the negative code (also in *port) and no object.
// Any thread.
int CreateTCPServerToClient(XHandle owner, int start, int end, int* port, const char* address);

// Creates a server owned by owner (its listen results, message 43, go there) and asks it to
// listen; the server's handle. Any thread.
XHandle CreateTCPServer(XHandle owner, const SListenParam* param);

// The peer's dotted address text.
std::string PeerIPText(const sockaddr_in& peer);

}  // namespace ULVAR
