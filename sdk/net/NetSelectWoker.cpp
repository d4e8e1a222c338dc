#include "net/NetSelectWoker.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/Referable.h"
#include "base/TickClock.h"
#include "base/XData.h"
#include "base/XMSG.h"
#include "net/DNSCache.h"

#include "platform/sys/clock.h"
#include "platform/sys/thread.h"

#include <cstring>

namespace XBASIC {

namespace {

constexpr std::size_t kReadLimit = 1048576;
// Room for a datagram of kReadLimit bytes, its zero byte and three more, and its sender.
constexpr std::size_t kBufferBytes = kReadLimit + 4 + sizeof(sockaddr_in);
constexpr int kSendAttempts = 8;
constexpr int kBusyActivity = 8;
// A pass that saw nothing waits this long for events while periodic functions or orphans need
// passes of their own; otherwise it waits for an event without limit.
constexpr int kIdleWaitMs = 50;
constexpr int kMaxDatagramsPerPass = 1024;
constexpr int kEventsPerPass = 256;
constexpr std::uint64_t kOrphanMs = 60000;
constexpr socklen_t kAddressLength = sizeof(sockaddr_in);

void FreeItem(ULVAR::SIOItem* item)
{
    GetIOItemTable().Remove(item->itemHandle);
    delete item;
}

// Received bytes posted to an owner: when the owner lets go of them they leave the registration's
// backlog, and a worker that stopped reading for it is asked to read again once half has gone.
class CReceivedData : public XData {
public:
    CReceivedData(const char* data, int length, std::shared_ptr<SReadBacklog> backlog, long counted)
        : XData(data, length, 1), m_backlog(std::move(backlog)), m_counted(counted)
    {
        m_backlog->undelivered.fetch_add(m_counted);
    }
    ~CReceivedData() override
    {
        const long left = m_backlog->undelivered.fetch_sub(m_counted) - m_counted;
        if (left <= CNetSelectWoker::kBacklogBytes / 2 && m_backlog->paused.exchange(false))
            CNetSelectWoker::Instance().ResumeRead(m_backlog);
    }
    CReceivedData(const CReceivedData&) = delete;
    CReceivedData& operator=(const CReceivedData&) = delete;

private:
    std::shared_ptr<SReadBacklog> m_backlog;
    long m_counted;
};

// What library start and stop see of the worker; its stop also empties the DNS cache.
class SelectService : public ISelectWorker {
public:
    int Start() override { return CNetSelectWoker::Instance().Start(); }
    void Stop() override
    {
        CNetSelectWoker::Instance().Stop();
        ClearDNSCache();
    }
    int AddCallback(XSelectCallback callback) override { return CNetSelectWoker::Instance().AddCallback(callback); }
    int RemoveCallback(XSelectCallback callback) override
    {
        return CNetSelectWoker::Instance().RemoveCallback(callback);
    }
};

}  // namespace

CNetSelectWoker::CNetSelectWoker()
{
    m_poller.watch(m_wake.descriptor(), true, false);
}

CNetSelectWoker& CNetSelectWoker::Instance()
{
    static CNetSelectWoker* const worker = [] {
        auto* w = new CNetSelectWoker;
        w->AddRef();
        return w;
    }();
    return *worker;
}

int CNetSelectWoker::Start()
{
    CAutoLock hold(&m_stateLock);
    if (m_running.load() != 0)
        return 0;
    if (!m_wake.valid() || !m_poller.valid())
        return -1;
    m_running.store(1);
    // The first pass drains what was queued while no worker ran (no wake-up came for it).
    SetReleaseQueueWaker(&CNetSelectWoker::WakeForRelease);
    m_wake.signal();
    if (m_thread.Start(&CNetSelectWoker::ThreadMain, this) == 0) {
        m_running.store(0);
        return -1;
    }
    return 0;
}

void CNetSelectWoker::Stop()
{
    CAutoLock hold(&m_stateLock);
    if (m_running.load() == 0)
        return;
    m_running.store(0);
    m_wake.signal();
    m_thread.Join();
    ApplyPending();
}

int CNetSelectWoker::AddCallback(XSelectCallback callback)
{
    {
        CAutoLock hold(&m_registrationLock);
        m_pendingCallbacks[callback] = 1;
    }
    m_wake.signal();
    return 0;
}

int CNetSelectWoker::RemoveCallback(XSelectCallback callback)
{
    {
        CAutoLock hold(&m_registrationLock);
        m_pendingCallbacks[callback] = 0;
    }
    m_wake.signal();
    return 0;
}

void CNetSelectWoker::Queue(const PendingOp& op)
{
    {
        CAutoLock hold(&m_registrationLock);
        m_pending.push_back(op);
    }
    m_wake.signal();
}

XHandle CNetSelectWoker::AddSocket(XSOCKET socket, XHandle owner, int udp, int tag)
{
    auto* entry = new SSelectSocket{{}, owner, socket, udp, tag};
    SSelectSocket* replaced = nullptr;
    XHandle handle;
    {
        CAutoLock hold(&m_tableLock);
        auto found = m_socketMap.find(socket);
        if (found != m_socketMap.end()) {
            replaced = static_cast<SSelectSocket*>(m_sockets.Remove(found->second));
            m_socketMap.erase(found);
        }
        handle = m_sockets.Add(entry);
        m_socketMap[socket] = handle;
    }
    Queue(PendingOp{OpKind::set_read, socket, owner, udp, tag, nullptr});
    Queue(PendingOp{OpKind::set_write, socket, handle, 0, 0, nullptr});
    if (replaced != nullptr)
        DeleteEntry(replaced);
    return handle;
}

int CNetSelectWoker::RemoveSocket(XSOCKET socket)
{
    if (socket == XINVALID_SOCKET)
        return -1;
    SSelectSocket* entry = nullptr;
    {
        CAutoLock hold(&m_tableLock);
        auto found = m_socketMap.find(socket);
        if (found != m_socketMap.end()) {
            entry = static_cast<SSelectSocket*>(m_sockets.Remove(found->second));
            m_socketMap.erase(found);
        }
    }
    if (entry != nullptr)
        DeleteEntry(entry);
    Queue(PendingOp{OpKind::set_write, socket, 0, 0, 0, nullptr});
    return 0;
}

void CNetSelectWoker::RemoveAndClose(XSOCKET socket)
{
    if (socket == XINVALID_SOCKET)
        return;
    Queue(PendingOp{OpKind::clear_read, socket, 0, 0, 0, nullptr});
    RemoveSocket(socket);
    Queue(PendingOp{OpKind::close, socket, 0, 0, 0, nullptr});
    // With no thread to serve the requests they are carried out here (Start waits for this); on
    // the worker's own last pass, Stop carries them out after it.
    if (m_running.load() == 0 && sys::current_thread_id() != m_workerThread.load()) {
        CAutoLock hold(&m_stateLock);
        if (m_running.load() == 0)
            ApplyPending();
    }
}

int CNetSelectWoker::QueueSend(XHandle entryHandle, ULVAR::SIOItem* item)
{
    auto* entry = static_cast<SSelectSocket*>(m_sockets.LockGet(entryHandle));
    if (entry == nullptr)
        return EE_OBJ_NOT_EXIST;
    const bool wasEmpty = entry->sendQueue.empty();
    const XSOCKET socket = entry->socket;
    const XHandle owner = entry->owner;
    entry->sendQueue.push_back(item);
    // Nothing queued before it: the item goes out at once from here if the socket has room (the
    // entry's lock keeps the socket from being closed meanwhile). What does not go out, or fails,
    // is left to the worker, which reports failures in order with the socket's other events.
    std::vector<XMSG*> reports;
    long untracked = 0;
    if (wasEmpty)
        SendFront(*entry, reports, untracked);
    const bool pending = !entry->sendQueue.empty();
    m_sockets.UnLock(entryHandle);
    // Posted after the entry's lock is left, as the worker does.
    for (XMSG* report : reports)
        SendMsg(owner, report);
    if (untracked > 0)
        SendMsg(owner, XMSG::NewMsg(XMSG_SENT_BYTES, static_cast<int>(untracked), 0, socket));
    if (wasEmpty && pending)
        Queue(PendingOp{OpKind::set_write, socket, entryHandle, 0, 0, nullptr});
    return 10;
}

void CNetSelectWoker::ResumeRead(const std::shared_ptr<SReadBacklog>& backlog)
{
    Queue(PendingOp{OpKind::resume_read, backlog->socket, 0, 0, 0, backlog});
}

XHandle CNetSelectWoker::GetSocketHandle(XSOCKET socket)
{
    CAutoLock hold(&m_tableLock);
    auto found = m_socketMap.find(socket);
    return found != m_socketMap.end() ? found->second : XHandle(0);
}

void CNetSelectWoker::DeleteEntry(SSelectSocket* entry)
{
    for (ULVAR::SIOItem* item : entry->sendQueue)
        FreeItem(item);
    delete entry;
}

unsigned CNetSelectWoker::ThreadMain(void* arg)
{
    static_cast<CNetSelectWoker*>(arg)->Run();
    return 0;
}

void CNetSelectWoker::WakeForRelease()
{
    Instance().m_wake.signal();
}

bool CNetSelectWoker::NeedsIdlePasses() const
{
    if (!m_orphans.empty())
        return true;
    for (XSelectCallback callback : m_callbacks)
        if (callback != &DrainReleaseQueue)
            return true;
    return false;
}

void CNetSelectWoker::ApplyPending()
{
    std::vector<PendingOp> ops;
    std::map<XSelectCallback, int> callbacks;
    {
        CAutoLock hold(&m_registrationLock);
        ops.swap(m_pending);
        callbacks = m_pendingCallbacks;
    }
    for (const PendingOp& op : ops)
        if (ApplyOp(op))
            UpdateInterest(op.socket);
    for (const auto& [callback, active] : callbacks) {
        if (active != 0)
            m_callbacks.insert(callback);
        else
            m_callbacks.erase(callback);
    }
}

bool CNetSelectWoker::ApplyOp(const PendingOp& op)
{
    switch (op.kind) {
    case OpKind::set_write:
        if (op.handle == 0)
            return m_writeMap.erase(op.socket) != 0;
        {
            // A request made before the socket's entry was taken out must not bring the socket
            // back: its number may belong to a new socket by now.
            CAutoLock hold(&m_tableLock);
            auto found = m_socketMap.find(op.socket);
            if (found == m_socketMap.end() || found->second != op.handle)
                return false;
        }
        m_writeMap[op.socket] = op.handle;
        return true;
    case OpKind::set_read: {
        m_orphans.erase(op.socket);
        auto backlog = std::make_shared<SReadBacklog>();
        backlog->socket = op.socket;
        m_readMap[op.socket] = ReadTarget{op.handle, op.udp, op.tag, std::move(backlog), false};
        return true;
    }
    case OpKind::resume_read: {
        // Only the registration that stopped: the number may have a new one by now.
        auto found = m_readMap.find(op.socket);
        if (found == m_readMap.end() || found->second.backlog != op.backlog || !found->second.paused)
            return false;
        found->second.paused = false;
        return true;
    }
    case OpKind::clear_read:
        return m_readMap.erase(op.socket) != 0;
    case OpKind::close: {
        m_readMap.erase(op.socket);
        m_writeMap.erase(op.socket);
        m_poller.forget(op.socket);
        XSOCKET socket = op.socket;
        if (m_orphans.erase(socket) != 0)
            sys::close_socket(socket);
        else
            SKT_CloseSocket(socket);
        return false;
    }
    }
    return false;
}

void CNetSelectWoker::UpdateInterest(XSOCKET socket)
{
    // A paused socket that is not written either leaves the poller: a hang-up is reported whatever
    // was asked for, and would wake the worker on every pass.
    const auto read = m_readMap.find(socket);
    m_poller.watch(socket, read != m_readMap.end() && !read->second.paused, m_writeMap.count(socket) != 0);
}

void CNetSelectWoker::Run()
{
    m_workerThread.store(sys::current_thread_id());
    m_buffer = new char[kBufferBytes];
    int lastActivity = 0;
    std::vector<sys::poll_event> events(kEventsPerPass);
    std::vector<XSOCKET> writable;
    std::vector<XSOCKET> readable;
    while (m_running.load() != 0) {
        ApplyPending();
        int timeout = -1;
        if (lastActivity >= kBusyActivity)
            timeout = 0;
        else if (lastActivity > 0)
            timeout = 1;
        else if (NeedsIdlePasses())
            timeout = kIdleWaitMs;
        int activity = 0;
        const int ready = m_poller.wait(events.data(), kEventsPerPass, timeout);
        if (ready < 0)
            sys::sleep_ms(1);  // a failing wait must not make the thread spin
        writable.clear();
        readable.clear();
        for (int i = 0; i < ready; ++i) {
            const sys::poll_event& e = events[static_cast<std::size_t>(i)];
            if (e.fd == m_wake.descriptor()) {
                m_wake.drain();
                continue;
            }
            if (e.writable || e.failed)
                writable.push_back(e.fd);
            if (e.readable || e.failed)
                readable.push_back(e.fd);
        }
        // Sends first, then receives, as the owners expect; each checks that the socket is still
        // watched, since an earlier event of this pass may have ended it.
        for (XSOCKET socket : writable) {
            if (m_writeMap.count(socket) != 0) {
                ++activity;
                WriteReady(socket);
            }
        }
        for (XSOCKET socket : readable) {
            const auto read = m_readMap.find(socket);
            if (read != m_readMap.end() && !read->second.paused) {
                ++activity;
                ReadReady(socket);
            }
        }
        activity += RunCallbacks();
        CloseOrphansOlderThan(kOrphanMs);
        lastActivity = activity;
    }
    delete[] m_buffer;
    m_buffer = nullptr;
    m_workerThread.store(0);
}

CNetSelectWoker::SendOutcome CNetSelectWoker::SendFront(SSelectSocket& entry, std::vector<XMSG*>& reports,
                                                        long& untracked)
{
    ULVAR::SIOItem* item = entry.sendQueue.front();
    const bool udp = entry.udp != 0;
    const std::size_t rest = item->buffer.len > item->bytesDone ? item->buffer.len - item->bytesDone : 0;
    const char* from = item->buffer.buf + item->bytesDone;
    long n = 0;
    if (udp)
        n = sys::send_bytes_to(entry.socket, from, rest, reinterpret_cast<const sockaddr*>(&item->peer),
                               kAddressLength);
    else if (rest > 0)
        n = sys::send_bytes(entry.socket, from, rest);
    // A UDP item of 0 bytes is an empty datagram; a TCP item of 0 bytes has nothing to send.
    const bool sent = n > 0 || (n == 0 && (udp || rest == 0));
    if (!sent)
        return n < 0 && sys::is_would_block(sys::last_error()) ? SendOutcome::blocked : SendOutcome::failed;
    item->bytesDone += static_cast<std::uint32_t>(n);
    if (item->sendId == -1)
        untracked += n;
    if (item->bytesDone < item->buffer.len)
        return SendOutcome::partial;
    entry.sendQueue.pop_front();
    if (item->sendId != -1)
        reports.push_back(XMSG::NewMsg(XMSG_SEND_ITEM_DONE, EE_SKT_SENT, static_cast<int>(item->buffer.len),
                                       entry.socket, nullptr, "", item->dataObject, item->sendId));
    FreeItem(item);
    return SendOutcome::complete;
}

void CNetSelectWoker::WriteReady(XSOCKET socket)
{
    const XHandle handle = m_writeMap[socket];
    auto* entry = static_cast<SSelectSocket*>(m_sockets.LockGet(handle));
    if (entry == nullptr) {
        // Removed or replaced since it was registered: the socket is not touched.
        m_writeMap.erase(socket);
        UpdateInterest(socket);
        return;
    }
    const XHandle owner = entry->owner;
    const int tag = entry->tag;
    std::vector<XMSG*> reports;
    long untracked = 0;
    int error = 0;
    for (int attempt = 0; attempt < kSendAttempts && !entry->sendQueue.empty(); ++attempt) {
        const SendOutcome outcome = SendFront(*entry, reports, untracked);
        if (outcome == SendOutcome::blocked)
            break;
        if (outcome == SendOutcome::failed) {
            error = EE_SKT_SEND;
            ULVAR::SIOItem* item = entry->sendQueue.front();
            entry->sendQueue.pop_front();
            reports.push_back(XMSG::NewMsg(XMSG_SEND_ITEM_DONE, EE_SKT_SEND, static_cast<int>(item->buffer.len), socket,
                                           nullptr, "", item->dataObject, item->sendId));
            FreeItem(item);
            break;
        }
    }
    const bool empty = entry->sendQueue.empty();
    m_sockets.UnLock(handle);

    // Posted after the entry's lock is left: a thread that holds an object table's lock may be
    // waiting for that lock in SKT_SelectSend.
    for (XMSG* report : reports)
        if (SendMsg(owner, report) == EE_OBJ_NOT_EXIST)
            error = EE_OBJ_NOT_EXIST;
    if (untracked > 0 &&
        SendMsg(owner, XMSG::NewMsg(XMSG_SENT_BYTES, static_cast<int>(untracked), 0, socket)) == EE_OBJ_NOT_EXIST)
        error = EE_OBJ_NOT_EXIST;
    if (!empty && error == 0)
        return;
    if (error < 0 && error != EE_OBJ_NOT_EXIST) {
        XMSG* failed = XMSG::NewMsg(XMSG_SOCKET_ERROR, error, 0, socket, nullptr, "", nullptr, -1);
        failed->reserved = tag;
        if (SendMsg(owner, failed) < 0)
            error = EE_OBJ_NOT_EXIST;
    }
    m_writeMap.erase(socket);
    UpdateInterest(socket);
    if (error == EE_OBJ_NOT_EXIST)
        Orphaned(socket);
}

void CNetSelectWoker::ReadReady(XSOCKET socket)
{
    ReadTarget& target = m_readMap[socket];
    int error = 0;
    if (target.udp != 0)
        ReadUdp(socket, target, error);
    else
        ReadTcp(socket, target, error);
    if (error == 0)
        return;
    const XHandle owner = target.owner;
    const int tag = target.tag;
    m_readMap.erase(socket);
    RemoveSocket(socket);
    m_writeMap.erase(socket);
    UpdateInterest(socket);
    if (error != EE_OBJ_NOT_EXIST) {
        XMSG* failed = XMSG::NewMsg(XMSG_SOCKET_ERROR, EE_SKT_RECV, 0, socket, nullptr, "", nullptr, -1);
        failed->reserved = tag;
        if (SendMsg(owner, failed) < 0)
            error = EE_OBJ_NOT_EXIST;
    }
    if (error == EE_OBJ_NOT_EXIST)
        Orphaned(socket);
}

int CNetSelectWoker::PostData(XSOCKET socket, ReadTarget& target, const char* bytes, int length, int param2,
                              int dataBytes)
{
    auto* data = new CReceivedData(bytes, length, target.backlog, dataBytes);
    XMSG* msg = XMSG::NewMsg(XMSG_SOCKET_DATA, dataBytes, param2, socket, data->Data(), "", data, 0);
    msg->reserved = target.tag;
    const int sent = SendMsg(target.owner, msg);
    SReadBacklog& backlog = *target.backlog;
    if (sent >= 0 && backlog.undelivered.load() > kBacklogBytes) {
        backlog.paused.store(true);
        // The owner may have let go of its bytes meanwhile without seeing the flag: then this
        // thread takes the flag back and reads on. A flag taken by the owner means that its
        // request to read again is on the way.
        if (backlog.undelivered.load() > kBacklogBytes / 2 || !backlog.paused.exchange(false)) {
            target.paused = true;
            UpdateInterest(socket);
        }
    }
    return sent;
}

void CNetSelectWoker::ReadTcp(XSOCKET socket, ReadTarget& target, int& error)
{
    std::size_t have = 0;
    while (have < kReadLimit) {
        const std::size_t room = kReadLimit - have;
        const long n = sys::receive_bytes(socket, m_buffer + have, room);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            // Less than asked for: drained for now. More (or the peer's end) shows at the next
            // pass, which saves a call that would only say "nothing".
            if (static_cast<std::size_t>(n) < room)
                break;
            continue;
        }
        if (n == 0 || !sys::is_would_block(sys::last_error()))
            error = EE_SKT_RECV;
        break;
    }
    if (have == 0)
        return;
    // The data goes first; an error seen after it (the peer closed) is reported afterwards.
    if (PostData(socket, target, m_buffer, static_cast<int>(have), 0, static_cast<int>(have)) < 0)
        error = EE_OBJ_NOT_EXIST;
}

void CNetSelectWoker::ReadUdp(XSOCKET socket, ReadTarget& target, int& error)
{
    for (int i = 0; i < kMaxDatagramsPerPass && !target.paused; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = kAddressLength;
        const long n =
            sys::receive_bytes_from(socket, m_buffer, kReadLimit, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (!sys::is_would_block(sys::last_error()))
                error = EE_SKT_RECV;
            return;
        }
        // n may be 0: an empty datagram is still a datagram. Layout: the bytes, a zero byte, three
        // more, then the sender's address (written into the spare room of the read buffer).
        const auto count = static_cast<std::size_t>(n);
        std::memset(m_buffer + count, 0, 4);
        std::memcpy(m_buffer + count + 4, &from, kAddressLength);
        if (PostData(socket, target, m_buffer, static_cast<int>(count + kAddressLength + 4),
                     static_cast<int>(kAddressLength), static_cast<int>(count)) < 0) {
            error = EE_OBJ_NOT_EXIST;
            return;
        }
    }
}

void CNetSelectWoker::Orphaned(XSOCKET socket)
{
    // The owner is gone, but its close request may still be on the way: closing now could let
    // that request close a new socket with the same number. The socket is shut down and no
    // longer watched; the request (or kOrphanMs) closes it.
    RemoveSocket(socket);
    m_readMap.erase(socket);
    m_writeMap.erase(socket);
    m_poller.forget(socket);
    m_orphans[socket] = Orphan{OS::GetTickMs()};
    sys::shutdown_both(socket);
}

void CNetSelectWoker::CloseOrphansOlderThan(std::uint64_t ms)
{
    if (m_orphans.empty())
        return;
    const std::uint64_t now = OS::GetTickMs();
    for (auto it = m_orphans.begin(); it != m_orphans.end();) {
        if (now - it->second.since >= ms) {
            sys::close_socket(it->first);
            it = m_orphans.erase(it);
        } else {
            ++it;
        }
    }
}

int CNetSelectWoker::RunCallbacks()
{
    int work = 0;
    for (XSelectCallback callback : m_callbacks)
        work += callback();
    return work;
}

}  // namespace XBASIC

using XBASIC::CNetSelectWoker;

void SKT_InstallSelectWorker()
{
    static XBASIC::SelectService* const service = new XBASIC::SelectService;
    XBASIC::SetSelectWorker(service);
}

int SKT_AddToSelect(XHandle& handle, XSOCKET socket, XHandle owner, int udp, int tag)
{
    if (socket == XINVALID_SOCKET) {
        handle = -1;
        return 0;
    }
    handle = CNetSelectWoker::Instance().AddSocket(socket, owner, udp, tag);
    return 0;
}

void SKT_CloseSelectSocket(XSOCKET& s)
{
    if (s == XINVALID_SOCKET)
        return;
    CNetSelectWoker::Instance().RemoveAndClose(s);
    s = XINVALID_SOCKET;
}

int SKT_SelectSend(XHandle entry, ULVAR::SIOItem* item)
{
    return CNetSelectWoker::Instance().QueueSend(entry, item);
}

int SKT_GetSelectHandle(XHandle& handle, XSOCKET socket)
{
    handle = CNetSelectWoker::Instance().GetSocketHandle(socket);
    return 0;
}

int SKT_AddSelectCallback(XBASIC::XSelectCallback callback)
{
    return CNetSelectWoker::Instance().AddCallback(callback);
}

int SKT_RemoveSelectCallback(XBASIC::XSelectCallback callback)
{
    return CNetSelectWoker::Instance().RemoveCallback(callback);
}

ULVAR::SIOItem* SKT_NewSendItem()
{
    auto* item = new ULVAR::SIOItem;
    item->itemHandle = XBASIC::GetIOItemTable().Add(item);
    return item;
}

void SKT_FreeSendItem(XHandle itemHandle)
{
    auto* item = static_cast<ULVAR::SIOItem*>(XBASIC::GetIOItemTable().Remove(itemHandle));
    if (item == nullptr)
        return;
    item->ReleaseBuffer();
    delete item;
}
