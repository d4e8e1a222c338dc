/*
 * Runs the select worker against real loopback sockets and checks the messages it posts back to a
 * socket's owner. A test registers a socket for an owner, acts as the remote peer, and polls the
 * events the owner has recorded, because the worker does its part on a thread of its own. Sends
 * travel as items whose payload object counts its own end, so the tests also see when the worker
 * lets a buffer go. A socket handed to the worker is closed by request through
 * SKT_CloseSelectSocket, while the peer's end is closed directly. The remaining tests look at the
 * worker's loop itself: its periodic functions, its sleep and what wakes it.
 */
#include "LoopbackPeers.h"
#include "NetRuntime.h"

#include "net/NetSelectWoker.h"

#include "platform/sys/clock.h"
#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

using namespace XBASIC;
using sdktest::Numbered;
using sdktest::SocketOwner;
using sdktest::WaitFor;

namespace {

// Keeps its text alive and counts its own end: the data object of a send item.
class Payload : public XBASIC::CXObject {
public:
    // ended may be null for tests that don't watch the release. Otherwise the counter must outlive
    // the item, since the worker may drop the payload well after the send call returned.
    explicit Payload(std::string text, std::atomic<int>* ended = nullptr) : bytes(std::move(text)), m_ended(ended) { }
    ~Payload() override
    {
        if (m_ended != nullptr)
            ++*m_ended;
    }
    // The item holds a bare pointer into this string, so it must not be changed once SetData has
    // been called.
    std::string bytes;

private:
    std::atomic<int>* m_ended;
};

// The buffer points into the payload's own string and the payload is handed over with it, so the
// bytes last as long as the item does, whatever happens to text. Callers that send datagrams
// overwrite opCode and set peer before queuing the item.
ULVAR::SIOItem* NewItem(const std::string& text, int sendId, std::atomic<int>* ended = nullptr)
{
    auto* payload = new Payload(text, ended);
    ULVAR::SIOItem* item = SKT_NewSendItem();
    item->SetData(payload->bytes.data(), static_cast<int>(payload->bytes.size()), payload);
    item->sendId = sendId;
    item->opCode = ULVAR::IO_TCP_SEND;
    return item;
}

// The worker takes plain function pointers, which can't capture a test's locals, so the counts
// live at namespace scope. They are atomic because the worker writes them while the test reads.
std::atomic<int> g_calls{0};
std::atomic<int> g_fenceCalls{0};

int CountingCallback()
{
    ++g_calls;
    return 0;
}

// A second function with its own count, so that passes can still be observed after
// CountingCallback has been removed.
int FenceCallback()
{
    ++g_fenceCalls;
    return 0;
}

// 0 means that the worker has not run RecordWorkerThread yet.
std::atomic<std::uint32_t> g_workerThread{0};

int RecordWorkerThread()
{
    g_workerThread = sys::current_thread_id();
    return 0;
}

// Records the kernel id of the thread that destroys it.
class DestroyedOn : public XBASIC::CXObject {
public:
    // Keeps a reference, so the variable must live until the object is destroyed, which may happen
    // on another thread.
    explicit DestroyedOn(std::atomic<std::uint32_t>& thread) : m_thread(thread) { }
    ~DestroyedOn() override { m_thread = sys::current_thread_id(); }

private:
    std::atomic<std::uint32_t>& m_thread;
};

// Whether the thread waits for events without a time-out, as the kernel shows its current system
// call (number, then the arguments: descriptor, events, their count, the time-out).
bool WaitsWithoutLimit(std::uint32_t thread)
{
    // Linux gives the system call number in decimal and its arguments in hexadecimal. For a thread
    // that is not blocked the file holds the word "running" instead, so reading the number fails
    // and the answer is false.
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    std::string descriptor, events, count, timeout;
    if (!(call >> number >> descriptor >> events >> count >> timeout))
        return false;
    // The C library may enter the kernel through either call for the same wait.
    if (number != SYS_epoll_wait && number != SYS_epoll_pwait)
        return false;
    // The time-out is an int shown as a whole register, so -1 may appear as 0xffffffff or
    // 0xffffffffffffffff; masking to 32 bits makes both match. A limit of 1000 ms shows as 0x3e8
    // and gives false.
    return (std::stoull(timeout, nullptr, 16) & 0xffffffffu) == 0xffffffffu;
}

class SelectTest : public sdktest::NetTest {
protected:
    // The worker's thread once it sleeps without a time-out (0 when it never did): the orphans an
    // earlier test may have left are closed first, as they keep the worker passing.
    std::uint32_t IdleWorkerThread()
    {
        // An earlier test's worker may have left its id here; without the reset the wait below
        // would end at once with the id of a thread that is gone.
        g_workerThread = 0;
        SKT_AddSelectCallback(&RecordWorkerThread);
        const bool seen = WaitFor([] { return g_workerThread != 0; });
        // Removed before the wait for sleep: while a periodic function is registered the worker
        // keeps making passes and would not block without a limit.
        SKT_RemoveSelectCallback(&RecordWorkerThread);
        if (!seen)
            return 0;
        sys::advance_tick_for_test(61000);  // past the minute after which an orphan is closed
        const std::uint32_t worker = g_workerThread;
        return WaitFor([&] { return WaitsWithoutLimit(worker); }) ? worker : 0;
    }
    // Registers the first end of a fresh loopback connection for owner; the test keeps the other.
    struct Registered {
        // Closed by a request to the worker, which also sets the variable passed to it to
        // XINVALID_SOCKET.
        XSOCKET socket;
        // Never known to the worker; the test closes it itself.
        int peer;
        XHandle entry;
    };
    Registered Register(SocketOwner* owner)
    {
        sdktest::SocketPair pair = sdktest::ConnectedPair();
        Registered r{pair.first, pair.second, 0};
        // Fills in r.entry, the handle that sends are addressed to. The last argument is 0 for the
        // TCP sockets here and 1 for the UDP ones further down.
        SKT_AddToSelect(r.entry, r.socket, owner->GetHandle(), 0);
        return r;
    }
};

}  // namespace

TEST_F(SelectTest, received_bytes_arrive_as_message_31_and_3_mb_come_in_pieces_of_at_most_1_mb)
{
    SocketOwner* owner = NewOwner();
    Registered r = Register(owner);
    sdktest::WriteAll(r.peer, "hello");
    ASSERT_TRUE(WaitFor([&] { return owner->Received() == "hello"; }));
    const auto first = owner->EventsWithId(XMSG_SOCKET_DATA)[0];
    EXPECT_EQ(first.param1, 5);
    EXPECT_EQ(first.param2, 0);
    EXPECT_EQ(first.param3, r.socket);

    const std::string big = Numbered(3 * 1024 * 1024);
    std::thread writer([&] { sdktest::WriteAll(r.peer, big); });
    // The 5 bytes of "hello" are still part of what the owner has recorded.
    ASSERT_TRUE(WaitFor([&] { return owner->Received().size() == 5 + big.size(); }));
    writer.join();
    EXPECT_TRUE(owner->Received() == "hello" + big);
    for (const auto& e : owner->EventsWithId(XMSG_SOCKET_DATA))
        EXPECT_LE(e.param1, 1048576);
    // One message for "hello" and at least three for the rest: 3,145,728 bytes at no more than
    // 1,048,576 each.
    EXPECT_GE(owner->EventsWithId(XMSG_SOCKET_DATA).size(), 4u);
    SKT_CloseSelectSocket(r.socket);
    close(r.peer);
}

TEST_F(SelectTest, a_megabyte_sent_in_pieces_reaches_the_peer_in_order_and_each_piece_is_reported)
{
    SocketOwner* owner = NewOwner();
    Registered r = Register(owner);
    const std::string data = Numbered(1024 * 1024);
    constexpr std::size_t kPiece = 65536;
    std::atomic<int> ended{0};
    std::string received;
    // Reads while the pieces are being queued, since the socket buffers need not hold the whole
    // megabyte. The extra 3000 bytes are the three unreported pieces sent last.
    std::thread reader([&] { received = sdktest::ReadExactly(r.peer, data.size() + 3000); });
    // 1,048,576 / 65,536 gives 16 pieces with the ids 1 to 16.
    for (std::size_t i = 0; i < data.size() / kPiece; ++i)
        ASSERT_EQ(SKT_SelectSend(r.entry, NewItem(data.substr(i * kPiece, kPiece), static_cast<int>(i + 1), &ended)),
                  10);
    // Pieces that want no report are counted in message 57 instead.
    for (int i = 0; i < 3; ++i)
        SKT_SelectSend(r.entry, NewItem(std::string(1000, 'q'), -1, &ended));
    // received is a plain string filled by the reader thread, so it is looked at only after the
    // join.
    reader.join();
    EXPECT_TRUE(received == data + std::string(3000, 'q'));
    ASSERT_TRUE(WaitFor([&] { return owner->EventsWithId(XMSG_SEND_ITEM_DONE).size() == 16; }));
    int expectedId = 1;
    for (const auto& done : owner->EventsWithId(XMSG_SEND_ITEM_DONE)) {
        EXPECT_EQ(done.param1, EE_SKT_SENT);
        EXPECT_EQ(done.param2, static_cast<int>(kPiece));
        EXPECT_EQ(done.param3, r.socket);
        EXPECT_EQ(done.param4, expectedId++);
    }
    // The bytes are summed because the three pieces may be counted together or in several
    // messages.
    ASSERT_TRUE(WaitFor([&] {
        int total = 0;
        for (const auto& e : owner->EventsWithId(XMSG_SENT_BYTES))
            total += e.param1;
        return total == 3000;
    }));
    // 16 reported pieces and 3 unreported ones.
    ASSERT_TRUE(WaitFor([&] { return ended == 19; })) << "every payload is released";
    EXPECT_EQ(SKT_SelectSend(0x7ABCDEF, NewItem("x", 1)), EE_OBJ_NOT_EXIST);
    SKT_CloseSelectSocket(r.socket);
    close(r.peer);
}

TEST_F(SelectTest, a_peer_that_sends_and_closes_gives_its_data_first_and_then_message_36)
{
    SocketOwner* owner = NewOwner();
    Registered r = Register(owner);
    sdktest::WriteAll(r.peer, "last words");
    close(r.peer);
    ASSERT_TRUE(WaitFor([&] { return !owner->EventsWithId(XMSG_SOCKET_ERROR).empty(); }));
    const auto events = owner->Events();
    // There is no further wait: the error has been recorded, so bytes missing now would mean that
    // it overtook the data.
    EXPECT_EQ(owner->Received(), "last words");
    const auto error = owner->EventsWithId(XMSG_SOCKET_ERROR)[0];
    EXPECT_EQ(error.param1, EE_SKT_RECV);
    EXPECT_EQ(error.param3, r.socket);
    EXPECT_EQ(error.param4, -1);
    // Starts at a value other than 0, so that the 0 below can only come from the lookup.
    XHandle entry = 1;
    SKT_GetSelectHandle(entry, r.socket);
    EXPECT_EQ(entry, 0) << "a read error takes the entry out";
    SKT_CloseSelectSocket(r.socket);
}

// A datagram larger than UDP can carry fails at once, whoever tries it; the worker reports it.
TEST_F(SelectTest, a_send_that_fails_is_reported_by_56_and_then_36_with_minus_1002)
{
    SocketOwner* owner = NewOwner();
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(9);
    XHandle entry = 0;
    SKT_AddToSelect(entry, udp, owner->GetHandle(), 1);
    // An IPv4 datagram carries at most 65,507 bytes, so 70,000 are refused for their size and
    // nothing needs to listen on the port.
    ULVAR::SIOItem* item = NewItem(std::string(70000, 'u'), 7);
    item->opCode = ULVAR::IO_UDP_SEND;
    item->peer = to;
    SKT_SelectSend(entry, item);
    ASSERT_TRUE(WaitFor([&] { return owner->EventsWithId(XMSG_SOCKET_ERROR).size() == 1; }));
    const auto events = owner->Events();
    // Message 36 comes last, so once it is there the list is complete: the item's report and the
    // socket's error, in that order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, XMSG_SEND_ITEM_DONE);
    EXPECT_EQ(events[0].param1, EE_SKT_SEND);
    EXPECT_EQ(events[0].param2, 70000);
    EXPECT_EQ(events[0].param4, 7);
    EXPECT_EQ(events[1].id, XMSG_SOCKET_ERROR);
    EXPECT_EQ(events[1].param1, EE_SKT_SEND);
    EXPECT_EQ(events[1].param4, -1);
    // The close request overwrites its argument, so it gets a copy of the constant.
    XSOCKET closing = udp;
    SKT_CloseSelectSocket(closing);
}

// An empty datagram is a datagram: it used to count as an error that removed the socket.
TEST_F(SelectTest, udp_datagrams_empty_ones_included_arrive_with_their_sender)
{
    SocketOwner* owner = NewOwner();
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the two binds below can share this address and the kernel picks a
    // different port for each.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to = local;
    to.sin_port = htons(sdktest::LocalPort(receiver));
    XHandle entry = 0;
    SKT_AddToSelect(entry, receiver, owner->GetHandle(), 1);
    for (const char* datagram : {"", "after"})
        sendto(sender, datagram, std::strlen(datagram), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(WaitFor([&] { return owner->EventsWithId(XMSG_SOCKET_DATA).size() == 2; }));
    EXPECT_TRUE(owner->EventsWithId(XMSG_SOCKET_ERROR).empty());
    const auto empty = owner->EventsWithId(XMSG_SOCKET_DATA)[0];
    EXPECT_EQ(empty.param1, 0);
    // The size of the sender's sockaddr_in, which follows the data in the message's bytes.
    EXPECT_EQ(empty.param2, 16);
    EXPECT_EQ(empty.param3, receiver);
    // 0 bytes of payload, 4 bytes between it and the address, and 16 of address.
    ASSERT_EQ(empty.bytes.size(), 20u);
    sockaddr_in from{};
    // Copied out because an address inside a byte string need not be aligned for sockaddr_in.
    std::memcpy(&from, empty.bytes.data() + 4, sizeof from);
    EXPECT_EQ(ntohs(from.sin_port), sdktest::LocalPort(sender));
    const auto after = owner->EventsWithId(XMSG_SOCKET_DATA)[1];
    EXPECT_EQ(after.bytes.substr(0, 5), "after");
    EXPECT_EQ(after.bytes[5], '\0');

    // Sends through the worker go to each item's address, an empty one too.
    sockaddr_in back{};
    back.sin_family = AF_INET;
    back.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    back.sin_port = htons(sdktest::LocalPort(sender));
    for (const std::string& text : {std::string(), std::string("reply")}) {
        ULVAR::SIOItem* item = NewItem(text, 3);
        item->opCode = ULVAR::IO_UDP_SEND;
        item->peer = back;
        SKT_SelectSend(entry, item);
    }
    char buffer[16];
    // On a datagram socket 0 means an empty datagram, not a closed peer. The calls block, so they
    // also wait for the worker to send.
    EXPECT_EQ(recv(sender, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(recv(sender, buffer, sizeof buffer, 0), 5);
    XSOCKET closing = receiver;
    SKT_CloseSelectSocket(closing);
    close(sender);
}

// The owner is gone but its close request may still come: the worker shuts the socket down and
// stops watching it, and only that request (or a minute) closes it, so the request can never
// close a newer socket that was given the same number.
TEST_F(SelectTest, a_socket_of_a_destroyed_owner_goes_quiet_and_its_late_close_hits_only_it)
{
    auto* gone = new SocketOwner;
    gone->AddRef();
    Registered old = Register(gone);
    DestroyObject(gone->GetHandle(), 0);
    gone->Release();
    sdktest::WriteAll(old.peer, "anyone there?");
    char byte;
    // Blocks until the worker has shut the socket down; 0 is the end of the stream.
    EXPECT_EQ(recv(old.peer, &byte, 1, 0), 0) << "shut down by the worker";
    EXPECT_TRUE(sdktest::IsOpen(old.socket)) << "but still open: its number is not free";

    SocketOwner* next = NewOwner();
    Registered fresh = Register(next);
    EXPECT_NE(fresh.socket, old.socket);
    // A copy, because the request overwrites its argument and the old number is still needed
    // below.
    XSOCKET late = old.socket;
    SKT_CloseSelectSocket(late);
    // If both had the same number, an open descriptor would say nothing about the old socket, so
    // the wait ends in that case too.
    ASSERT_TRUE(WaitFor([&] { return !sdktest::IsOpen(old.socket) || old.socket == fresh.socket; }));
    sdktest::WriteAll(fresh.peer, "still here");
    ASSERT_TRUE(WaitFor([&] { return next->Received() == "still here"; }));
    SKT_CloseSelectSocket(fresh.socket);
    close(fresh.peer);
    close(old.peer);
}

TEST_F(SelectTest, an_orphan_nobody_closes_is_closed_after_a_minute)
{
    auto* gone = new SocketOwner;
    gone->AddRef();
    Registered old = Register(gone);
    DestroyObject(gone->GetHandle(), 0);
    gone->Release();
    sdktest::WriteAll(old.peer, "x");
    char byte;
    // Waits until the worker has given the socket up before the clock is moved; the minute has to
    // pass after that point, not before it.
    EXPECT_EQ(recv(old.peer, &byte, 1, 0), 0);
    sys::advance_tick_for_test(61000);
    ASSERT_TRUE(WaitFor([&] { return !sdktest::IsOpen(old.socket); }));
    close(old.peer);
}

TEST_F(SelectTest, closing_through_the_worker_frees_queued_items_without_a_report)
{
    SocketOwner* owner = NewOwner();
    Registered r = Register(owner);
    std::atomic<int> ended{0};
    // Far more than the socket buffers usually take while the peer reads only 1000 bytes, so this
    // item stays partly sent and the next one waits behind it.
    SKT_SelectSend(r.entry, NewItem(std::string(64 * 1024 * 1024, 'z'), 1, &ended));
    SKT_SelectSend(r.entry, NewItem("never", 2, &ended));
    ASSERT_TRUE(WaitFor([&] { return sdktest::ReadExactly(r.peer, 1000).size() == 1000; }));
    // Kept because the close request resets r.socket.
    const int fd = r.socket;
    SKT_CloseSelectSocket(r.socket);
    EXPECT_EQ(r.socket, XINVALID_SOCKET);
    // Both the item in progress and the one not yet started are released.
    ASSERT_TRUE(WaitFor([&] { return ended == 2 && !sdktest::IsOpen(fd); }));
    EXPECT_TRUE(owner->EventsWithId(XMSG_SEND_ITEM_DONE).empty());
    close(r.peer);
}

TEST_F(SelectTest, periodic_functions_run_once_per_pass_until_removed)
{
    // The counts are the process's: from 0 for each run of the test in one process, or the waits
    // below would be over before a single pass.
    g_calls = 0;
    g_fenceCalls = 0;
    SKT_AddSelectCallback(&CountingCallback);
    ASSERT_TRUE(WaitFor([] { return g_calls > 3; }));
    SKT_RemoveSelectCallback(&CountingCallback);
    // A later registration is applied in a later pass than the removal.
    SKT_AddSelectCallback(&FenceCallback);
    ASSERT_TRUE(WaitFor([] { return g_fenceCalls > 0; }));
    // Read after the fence has run, so the removal has already been applied. With fences at 1 the
    // wait below ends at 4 or more, which leaves several passes in which a function still
    // registered would have raised g_calls.
    const int calls = g_calls;
    const int fences = g_fenceCalls;
    ASSERT_TRUE(WaitFor([&] { return g_fenceCalls > fences + 2; }));
    EXPECT_EQ(g_calls, calls);
    SKT_RemoveSelectCallback(&FenceCallback);
}

TEST_F(SelectTest, an_idle_worker_sleeps_without_a_time_out_and_an_object_queued_for_release_wakes_it_at_once)
{
    const std::uint32_t worker = IdleWorkerThread();
    ASSERT_NE(worker, 0u);
    std::atomic<std::uint32_t> destroyedOn{0};
    auto* object = new DestroyedOn(destroyedOn);
    // This is the only reference, and ReleaseLater hands it to the queue, so the object ends where
    // the queue is emptied.
    object->AddRef();
    XBASIC::ReleaseLater(object);
    ASSERT_TRUE(WaitFor([&] { return destroyedOn != 0; }));
    EXPECT_EQ(destroyedOn, worker);
    // Emptying the queue must not leave the worker polling with a time-out.
    EXPECT_TRUE(WaitFor([&] { return WaitsWithoutLimit(worker); }));
}

TEST_F(SelectTest, a_socket_added_while_the_worker_sleeps_without_a_time_out_is_served_at_once)
{
    // Makes sure the worker is blocked without a limit, so that only being woken by the new
    // registration can get the socket served.
    ASSERT_NE(IdleWorkerThread(), 0u);
    SocketOwner* owner = NewOwner();
    Registered r = Register(owner);
    sdktest::WriteAll(r.peer, "awake");
    ASSERT_TRUE(WaitFor([&] { return owner->Received() == "awake"; }));
    SKT_CloseSelectSocket(r.socket);
    close(r.peer);
}

// Descriptor numbers above 1,024 are beyond what select can watch; poll has no such bound.
TEST_F(SelectTest, two_thousand_sockets_with_descriptors_above_1024_are_served)
{
    constexpr int kSockets = 2000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends live in this process: 2 * 2000 descriptors and 200 to spare make 4200.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kSockets + 200)
        GTEST_SKIP() << "the descriptor limit is below " << 2 * kSockets + 200;
    const rlimit saved = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2 * kSockets + 200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    SocketOwner* owner = NewOwner();
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 128);
    std::vector<Registered> all;
    for (int i = 0; i < kSockets; ++i) {
        Registered r{sdktest::ConnectLoopback(port), -1, 0};
        // Taking each connection right after it was made keeps the backlog from filling and pairs
        // the two ends.
        r.peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(r.peer, 0);
        SKT_AddToSelect(r.entry, r.socket, owner->GetHandle(), 0);
        all.push_back(r);
    }
    close(listener);
    EXPECT_GT(all.back().socket, 1024);
    for (const Registered& r : all)
        sdktest::WriteAll(r.peer, "1");
    // The socket number serves as the send id, which tells the reports of different sockets apart.
    for (Registered& r : all)
        SKT_SelectSend(r.entry, NewItem("2", r.socket));
    ASSERT_TRUE(WaitFor(
        [&] {
            return owner->EventsWithId(XMSG_SOCKET_DATA).size() == kSockets &&
                owner->EventsWithId(XMSG_SEND_ITEM_DONE).size() == kSockets;
        },
        20000));
    // A set drops repeats, so 2000 reports with 2000 different ids mean one for each socket.
    std::set<int> reported;
    for (const auto& e : owner->EventsWithId(XMSG_SEND_ITEM_DONE))
        reported.insert(e.param4);
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(kSockets));
    EXPECT_EQ(reported.count(all.back().socket), 1u);
    for (Registered& r : all) {
        char byte = 0;
        EXPECT_EQ(recv(r.peer, &byte, 1, 0), 1);
        EXPECT_EQ(byte, '2');
        SKT_CloseSelectSocket(r.socket);
        close(r.peer);
    }
    // The limit belongs to the whole process and would otherwise stay raised for the tests that
    // follow.
    setrlimit(RLIMIT_NOFILE, &saved);
}
