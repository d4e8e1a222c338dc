// The select worker: one process-wide thread that serves the sockets of the select back-ends over
// a readiness poller (epoll: a pass costs what is ready, not what is registered). It sends each
// socket's queued send items, reads what arrives, turns every event into a message to the
// socket's owner (31 received, 36 error, 56 send item finished, 57 bytes sent without report), and
// calls registered periodic functions once per pass (the release queue's drain among them). With nothing to do it
// sleeps until a descriptor or its wake-up descriptor fires: the release queue wakes it when an object is queued, while
// other periodic functions and orphaned sockets keep it passing every 50 ms. Messages 31 and 36 carry in their reserved
// field the tag the socket was registered with (its owner's connection generation), so an owner tells a closed
// connection's late events from those of a new socket with the same number. A socket whose owner holds more than
// kBacklogBytes of its received bytes undelivered is not read until the owner has taken half of them: a peer faster
// than its owner cannot fill memory. Other threads never touch its descriptor maps: they leave registrations that the
// worker applies at the start of its next pass. Removing and closing a socket also go through the worker, so it never
// polls a descriptor after it was closed (Linux reuses numbers at once).
#pragma once

#include "base/Lock.h"
#include "base/SelectWorker.h"
#include "base/XHandle.h"
#include "base/XIndex.h"
#include "base/XMSG.h"
#include "base/XThread.h"
#include "net/IOItem.h"
#include "net/XTCP.h"

#include "platform/sys/poller.h"
#include "platform/sys/sockets.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace XBASIC {

// Messages to a socket's owner (sender -1).
enum : int {
    XMSG_SOCKET_DATA = 31,
    XMSG_SOCKET_ERROR = 36,
    XMSG_SEND_ITEM_DONE = 56,
    XMSG_SENT_BYTES = 57,
};

// One registered socket. Its queue is touched under the socket table's lock of its handle.
struct SSelectSocket {
    std::list<ULVAR::SIOItem*> sendQueue;
    XHandle owner;
    XSOCKET socket;
    int udp;
    int tag;
};

// The received bytes of one registration that its owner has not yet taken: counted up by the worker
// as it posts them, down as the owner lets go of each message's data.
struct SReadBacklog {
    std::atomic<long> undelivered{0};
    // Set by the worker as it stops reading; whoever clears it asks the worker to read again.
    std::atomic<bool> paused{false};
    XSOCKET socket;
};

// Start and Stop: library start and stop. Every other operation: any thread.
class CNetSelectWoker : public CXObject {
public:
    // The process-wide worker, built on first use and never destroyed (other threads may reach
    // it while the process exits).
    static CNetSelectWoker& Instance();

    // 0, or -1 when the thread cannot be started. A second Start does nothing.
    int Start();
    // Ends the thread (waiting for its pass to end) and carries out the requests left behind.
    void Stop();
    // The function is called once per pass from the next pass on (until it is removed).
    int AddCallback(XSelectCallback callback);
    int RemoveCallback(XSelectCallback callback);

    // Undelivered bytes of one socket above which the worker stops reading it.
    static constexpr long kBacklogBytes = 0x500000;

    // Registers socket for reading and writing under a new entry (replacing an entry of the same
    // socket) with the tag its messages 31 and 36 carry; the entry handle.
    XHandle AddSocket(XSOCKET socket, XHandle owner, int udp, int tag = 0);
    // Takes the socket's entry out (its queued items are freed without a report) and stops
    // watching it for writing. 0, or -1 for socket -1.
    int RemoveSocket(XSOCKET socket);
    // RemoveSocket and stop reading; then the worker closes the socket gracefully.
    void RemoveAndClose(XSOCKET socket);
    // Appends item to the entry's queue: 10, or -1239510 when the handle names no entry (the item
    // stays the caller's then). An item queued behind nothing goes out at once from the calling
    // thread when the socket has room, and its report (56 or 57) is posted from there: call it
    // holding no object table's lock (message handlers hold none).
    int QueueSend(XHandle entry, ULVAR::SIOItem* item);
    // The entry handle of a registered socket, 0 when none.
    XHandle GetSocketHandle(XSOCKET socket);
    // Any thread: the owner has taken enough of the registration's bytes to be read again.
    void ResumeRead(const std::shared_ptr<SReadBacklog>& backlog);

private:
    enum class OpKind { set_write, set_read, clear_read, close, resume_read };
    struct PendingOp {
        OpKind kind;
        XSOCKET socket;
        XHandle handle;  // set_write: the entry (0 stops writing); set_read: the owner
        int udp;
        int tag;
        std::shared_ptr<SReadBacklog> backlog;  // set_read: a new one; resume_read: the one to resume
    };
    enum class SendOutcome { complete, partial, blocked, failed };
    struct ReadTarget {
        XHandle owner;
        int udp;
        int tag;
        std::shared_ptr<SReadBacklog> backlog;
        // Not read (nor watched for reading) while the owner's backlog is over the bound.
        bool paused;
    };
    // A socket whose owner is gone: no longer watched, shut down, closed when its owner's close
    // request arrives or after kOrphanMs.
    struct Orphan {
        std::uint64_t since;
    };

    CNetSelectWoker();
    void Queue(const PendingOp& op);
    static unsigned ThreadMain(void* arg);
    // The release queue's waker: a pass drains what was queued.
    static void WakeForRelease();
    void Run();
    // Whether an idle pass must still end after kIdleWaitMs: a periodic function other than the
    // release queue's drain, or an orphan to close in time.
    bool NeedsIdlePasses() const;
    // Worker thread (or a stopped worker's caller, under m_stateLock) only, from here on.
    void ApplyPending();
    bool ApplyOp(const PendingOp& op);
    // One send of the front item's rest; a complete item leaves the queue (its report, if it
    // wants one, is added to reports). Under the entry's lock.
    SendOutcome SendFront(SSelectSocket& entry, std::vector<XMSG*>& reports, long& untracked);
    void WriteReady(XSOCKET socket);
    void ReadReady(XSOCKET socket);
    void ReadUdp(XSOCKET socket, ReadTarget& target, int& error);
    void ReadTcp(XSOCKET socket, ReadTarget& target, int& error);
    // Posts the bytes as message 31 with the target's tag and counts them into its backlog,
    // stopping the reading when the backlog is over the bound; the send result.
    int PostData(XSOCKET socket, ReadTarget& target, const char* bytes, int length, int param2, int dataBytes);
    // Registers the socket's read and write interest with the poller as the maps now say.
    void UpdateInterest(XSOCKET socket);
    void Orphaned(XSOCKET socket);
    void CloseOrphansOlderThan(std::uint64_t ms);
    int RunCallbacks();
    void DeleteEntry(SSelectSocket* entry);

    CXIndexGroup m_sockets{10};
    CLock m_tableLock;
    std::map<XSOCKET, XHandle> m_socketMap;

    CLock m_registrationLock;
    std::vector<PendingOp> m_pending;
    std::map<XSelectCallback, int> m_pendingCallbacks;

    // Worker only.
    std::map<XSOCKET, XHandle> m_writeMap;
    std::map<XSOCKET, ReadTarget> m_readMap;
    std::set<XSelectCallback> m_callbacks;
    std::map<XSOCKET, Orphan> m_orphans;
    char* m_buffer = nullptr;

    // Start and Stop, and the stopped worker's application of requests.
    CLock m_stateLock;
    std::atomic<int> m_running{0};
    // The kernel id of the worker thread while it runs, 0 otherwise.
    std::atomic<std::uint32_t> m_workerThread{0};
    XThread m_thread;
    sys::wake_descriptor m_wake;
    sys::poller m_poller;
};

}  // namespace XBASIC

// Makes the select worker the one that library start and stop bring up and take down (its stop
// also empties the DNS cache). Call before XB_Init.
void SKT_InstallSelectWorker();

// The output handle is -1 for socket -1; otherwise AddSocket's entry handle. Returns 0.
int SKT_AddToSelect(XHandle& handle, XSOCKET socket, XHandle owner, int udp, int tag = 0);
// Stops watching the socket and has the worker close it; s becomes -1. The one way to close a
// socket that was added.
void SKT_CloseSelectSocket(XSOCKET& s);
// QueueSend: 10, or -1239510 when the handle names no entry.
int SKT_SelectSend(XHandle entry, ULVAR::SIOItem* item);
int SKT_GetSelectHandle(XHandle& handle, XSOCKET socket);
int SKT_AddSelectCallback(XBASIC::XSelectCallback callback);
int SKT_RemoveSelectCallback(XBASIC::XSelectCallback callback);
// A new send item registered in the send-item table (its handle is stored in it).
ULVAR::SIOItem* SKT_NewSendItem();
// Takes the item out of the table and deletes it (its buffer released); nothing when it is not
// there.
void SKT_FreeSendItem(XHandle itemHandle);
