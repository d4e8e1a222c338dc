// Socket objects written directly on the completion port: CNetObject is a message object that owns
// one socket, its connection state, its generation and a 4,000-ms timer. The TCP server, the
// clients with a send queue (CNetClient, CNetTCP) and the port test (CTCPHitTest) build on it.
//
// Threads: every operation runs in the object's own handler (message 21/23 connect, 22/24
// disconnect, 1000 the timer); the completion port only posts messages.
#pragma once

#include "base/MSGObject.h"
#include "net/CompleteIO.h"
#include "net/IOItem.h"
#include "net/XTCP.h"
#include "strings/SZString.h"

#include <cstdint>

namespace ULVAR {

// Messages of the socket objects.
enum : int {
    NET_MSG_CONNECT = 21,
    NET_MSG_DISCONNECT = 22,
    NET_MSG_LISTEN = 23,
    NET_MSG_STOP = 24,
    NET_MSG_IGNORED = 45,
    NET_MSG_TIMER = 1000,
};

// Connection states (integer attribute -56394).
enum : int {
    NET_STATE_IDLE = 0,
    NET_STATE_TO_CONNECT = 1,
    NET_STATE_CONNECTING = 2,
    NET_STATE_CONNECTED = 3,
};

// Integer attributes the objects answer themselves.
enum : int {
    NET_ATTR_STATE = -56394,
    NET_ATTR_CREATED_S = -56392,
    NET_ATTR_LAST_CONNECT_S = -56391,
};

class CNetObject : public XBASIC::CMSGObject {
public:
    static constexpr int kTimerMs = 4000;
    static constexpr std::uint64_t kConnectLimitMs = 15000;
    static constexpr std::int64_t kReconnectMs = 10000;

    CNetObject(XHandle user, const char* typeName);
    ~CNetObject() override;

    int GetIntAttr(int key, int def) override;
    int OnMsg(XMSG* msg) override;
    void OnDropMsg(XMSG* msg) override;
    void OnDestroy(int value) override;

    // Closes the socket; a state other than idle becomes "to connect"; results of the attempts
    // before are stale from now on.
    virtual void DisConnect();
    // Takes the host (string, blanks removed), port (param1 > 0) and port range (param2, param3)
    // of a connect message, then connects.
    int ConnectByMsg(XMSG* msg);
    virtual int Connect();
    // 0 started (the result follows), or a negative code.
    virtual int StartConnect() = 0;
    virtual void OnStartConnect(int result);
    virtual void OnTimer(std::uint64_t nowMs);
    void SetReconnectTime(std::int64_t ms) { m_reconnectMs = ms; }

protected:
    // Closes the socket through the completion port when it was attached, else directly.
    void CloseSocket();
    // The receive item, made on first use; null while it belongs to the port.
    SIOItem* TakeItem(int opCode);
    // Whether a completion message carries the current item of the current generation; an item of
    // an older attempt is freed here.
    bool IsCurrentItem(XMSG* msg);
    // The item taken is ours again: its submission was refused.
    void GiveBackItem();

    XHandle m_serverHandle = 0;
    XSOCKET m_socket = XINVALID_SOCKET;
    sys::io_socket m_token;
    OS::SZString m_host;
    int m_port = 0;
    int m_rangeStart = 0;
    int m_rangeEnd = 0;
    int m_state = NET_STATE_IDLE;
    int m_generation = 1000;
    std::int64_t m_reconnectMs = kReconnectMs;
    std::uint64_t m_lastConnectMs = 0;
    std::uint64_t m_createdS = 0;

private:
    SIOItem* m_item = nullptr;
    bool m_itemArmed = false;
    int m_timer = 0;
};

}  // namespace ULVAR
