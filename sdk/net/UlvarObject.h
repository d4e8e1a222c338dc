// The socket back-end of a client message object: it owns one socket and does the socket work,
// while its owner (IUlvarOwner) keeps the connection state, the send queue and the timers. Net
// types: 1 select TCP, 2 select UDP, 3 completion-port TCP, 4 completion-port UDP.
//
// Threads: a back-end is driven by its owner on the owner's message thread only, so it needs no
// lock; socket threads reach it only through messages to the owner. The port counters of the
// range binding are shared and keep their own locks.
#pragma once

#include "base/Lock.h"
#include "base/XHandle.h"
#include "base/XMSG.h"
#include "net/IOItem.h"
#include "net/UlvarOwner.h"
#include "net/XTCP.h"
#include "strings/SZString.h"

#include <cstdint>

// Net types of the back-ends.
enum : int {
    NET_TYPE_NONE = 0,
    NET_TYPE_SELECT_TCP = 1,
    NET_TYPE_SELECT_UDP = 2,
    NET_TYPE_IOEVENT_TCP = 3,
    NET_TYPE_IOEVENT_UDP = 4,
};

// Result codes of the back-ends beyond those of the socket helpers.
enum : int {
    EE_NET_CONNECT_START = -1007,
    // A connect result of an earlier attempt (or another back-end) that must not be adopted.
    EE_NET_STALE_RESULT = -99999,
};

// Closes the socket of a connect result posted by a connect thread (one without an I/O item) that
// nobody takes: a stale one, or one left in the queue of an owner that is gone. Such a socket was
// handed to the thread and never closed since, so its number is still the one it was given.
void CloseUnclaimedConnectResult(XMSG* msg);

class CUlvarObject {
public:
    // The receive size is not used (the back-ends choose their own buffers).
    explicit CUlvarObject(int recvSize);
    virtual ~CUlvarObject();
    CUlvarObject(const CUlvarObject&) = delete;
    CUlvarObject& operator=(const CUlvarObject&) = delete;

    // Takes the connect parameters from a connect message (21 or 23).
    virtual int SetParam(XMSG* msg);
    virtual int CreateSocket() = 0;
    virtual int StartConnect() = 0;
    // Records the connected socket of message 25: -99999 for a result of another socket.
    virtual int OnConnect(XMSG* msg);
    virtual int Close();
    virtual int CloseOnError(int error) = 0;
    virtual int OnRecv(XMSG* msg);
    // Whether a socket event of the select worker (message 36) is the current connection's.
    virtual bool IsCurrentEvent(const XMSG* msg) const;
    virtual int OnSendDone(XMSG* msg);
    virtual void OnTimer(std::uint64_t nowMs);
    // 1 when the back-end took care of a message left in its destroyed owner's queue, else 0.
    virtual int OnDropMsg(XMSG* msg);
    virtual void OnDestroy(int value);
    virtual ULVAR::SIOItem* NewSendItem();
    virtual void FreeItem(ULVAR::SIOItem* item);
    // 10 in flight (its fate follows as a message), 0 sent, 2 would block, or a negative code.
    virtual int Send(ULVAR::SIOItem* item) = 0;
    virtual int GetNetType() = 0;
    virtual int StartRecv();
    // While paused nothing more is read from the socket (StartRecv arms nothing); what was read
    // before is still delivered. Completion-port back-ends only; the others ignore it.
    virtual void SetRecvPaused(bool paused);
    virtual void SetOwner(IUlvarOwner* owner);
    virtual void SetSendBufSize(int bytes);
    virtual void SetRecvBufSize(int bytes);

    int GetSocket() const { return m_socket; }
    const char* GetRemoteHost() const { return m_remoteHost.c_str(); }
    void SetRemoteHost(const char* host);
    int GetRemotePort() const { return m_remotePort; }
    void SetRemotePort(int port);
    const char* GetLocalIP() const { return m_localIP.c_str(); }
    int GetLocalPort() const { return m_localPort; }
    void SetTimeouts(int connectMs, int second, int third);
    void SetTypeName(const char* name);
    const char* GetTypeName() const { return m_typeName.c_str(); }
    void SetObjectName(const char* name);
    const char* GetObjectName() const { return m_objectName.c_str(); }
    int GetGeneration() const { return m_generation; }

protected:
    // A counter of the range binding: the first offset of each socket, shared by one family of
    // back-ends.
    struct SPortCounter {
        XBASIC::CLock lock;
        std::int64_t value = 0;
        bool started = false;
    };
    // How a family of back-ends reports socket set-up failures.
    enum class Diagnostics { console, log };

    // Makes a non-blocking IPv4 socket of the type, bound as the bind port or the port range
    // say, with the socket buffer sizes applied; hands it to the owner. 0, or -1006.
    int CreateBoundSocket(int type, SPortCounter& counter, Diagnostics diagnostics);
    // A generation no back-end of this process had before: results of older attempts never
    // match the current one, also across back-ends of one owner.
    void NextGeneration();

    XHandle m_ownerHandle;
    int m_ownerHandleValue = 0;
    IUlvarOwner* m_owner = nullptr;
    XSOCKET m_socket = XINVALID_SOCKET;
    OS::SZString m_remoteHost;
    int m_remotePort = 0;
    int m_localPort = 0;
    int m_bindPort = 0;
    int m_rangeStart = 0;
    int m_rangeEnd = 0;
    OS::SZString m_localIP;
    int m_sendBufSize = -1;
    int m_recvBufSize = -1;
    int m_connectTimeoutMs = 6000;
    int m_timeout2 = 0;
    int m_timeout3 = 0;
    int m_generation = 0;
    OS::SZString m_typeName;
    OS::SZString m_objectName;

private:
    // The port chosen in the range, or -1 when none binds.
    int BindInRange(XSOCKET s, SPortCounter& counter);
};
