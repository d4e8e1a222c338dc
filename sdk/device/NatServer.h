// What the NAT-traversal and the P2P transports share: the table of open library sessions with
// the owner (a client object) of each, the queue of sends that the pump writes into the sessions,
// and the library callbacks that turn into messages to the session's owner.
//
// Threads: any thread. The session table and its one-entry cache sit under the session lock; the
// pending sends under the send lock; the active sends belong to the pump's thread. Messages are
// posted after the locks are left.
#pragma once

#include "include/UlvarSDK.h"

#include "base/Lock.h"
#include "base/XHandle.h"
#include "net/IOItem.h"

#include <atomic>
#include <list>
#include <map>

namespace ULVR_LIB {

// The three callbacks a transport library calls, and three unused slots: the record of the
// exported NAT-traversal interface, which the P2P library takes as well.
using SNatCallbacks = ULVR_NatCallbacks;

// Net types of the transport back-ends.
enum : int {
    NET_TYPE_P2P = 5,
    NET_TYPE_XTS = 6,
    NET_TYPE_XTC = 7,
};

enum : int {
    // The transport's library did not start: a connect ends with this at once.
    NAT_ERR_NOT_STARTED = -1005,
    // The library gave session 0.
    NAT_ERR_NO_SESSION = -1007,
};

class CNatServer {
public:
    // The library's send: bytes written (above 0), or 0 or less when the send failed.
    using SendFn = int (*)(int session, const char* bytes, int length, int flag);

    explicit CNatServer(SendFn send) : m_send(send) { }
    virtual ~CNatServer();
    CNatServer(const CNatServer&) = delete;
    CNatServer& operator=(const CNatServer&) = delete;

    // 1 when the library runs (started now or before), 0 otherwise.
    virtual int Start() = 0;
    bool IsStarted() const { return m_started.load() != 0; }

    void AddSession(int session, XHandle owner);
    // Only when the session belongs to owner.
    void RemoveSession(int session, XHandle owner);
    // The owner of the session, 0 when none.
    XHandle GetSessionOwner(int session);
    // The owner of the session, 0 when none; the session leaves the table.
    XHandle TakeSession(int session);

    // Takes the item (stamped with its owner and session); 10.
    int QueueSend(ULVAR::SIOItem* item);
    // Moves the pending sends behind the active ones and writes each once: a finished item is
    // reported to its owner (56 sent or failed with a send id, 57 sent or 36 failed without one)
    // and freed. The number of active items at the start of the pass.
    int PumpSends();

    // The library's callbacks, against this server's table.
    void OnConnected(int session);
    void OnClosed(int session, int reason);
    void OnData(int session, const char* bytes, int length);

protected:
    std::atomic<int> m_started{0};
    XBASIC::CLock m_startLock;

private:
    void FreeSendItem(ULVAR::SIOItem* item);

    SendFn m_send;
    XBASIC::CLock m_sessionLock;
    std::map<int, XHandle> m_sessions;
    int m_cachedSession = -2;
    XHandle m_cachedOwner = 0;
    XBASIC::CLock m_sendLock;
    std::list<ULVAR::SIOItem*> m_pending;
    std::list<ULVAR::SIOItem*> m_active;
};

// The callback record of a transport library, leading to the server that Get gives.
template <typename Server, Server& (*Get)()>
SNatCallbacks NatCallbacksOf()
{
    SNatCallbacks callbacks{};
    callbacks.pfnConnected = [](int32_t session) { Get().OnConnected(session); };
    callbacks.pfnClosed = [](int32_t session, int32_t reason) { Get().OnClosed(session, reason); };
    callbacks.pfnData = [](int32_t session, const char* bytes, int32_t length) {
        Get().OnData(session, bytes, length);
    };
    return callbacks;
}

}  // namespace ULVR_LIB
