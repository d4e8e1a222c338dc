// The completion service on real loopback sockets: one completion per operation, delivered later
// on the dispatcher and in order per socket; whole sends; closing through the service; owners
// that are gone; tokens of closed sockets; stop.
#include "../net/LoopbackPeers.h"

#include "platform/sys/completion_port.h"
#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using sdktest::ConnectedPair;
using sdktest::IsOpen;
using sdktest::ReadExactly;
using sdktest::WriteAll;

// Depth of submissions under way on this thread, to catch a delivery inside one.
thread_local int submitting = 0;

// A copy of the operation's results taken during the delivery. Tests reuse or submit a record
// again after that, so its fields may have changed by the time they look.
struct Delivered {
    std::uint32_t key;
    sys::io_socket socket;
    sys::io_overlapped* op;
    sys::io_operation operation;
    long transferred;
    int error;
    std::uint32_t thread;
    bool inside_submission;
};

// Records deliveries and releases; keys in `gone` have no owner any more. A hook may act inside a
// delivery (on the dispatcher).
class Recorder {
public:
    // Returning false tells the service that the key has no owner; the operation then comes back
    // through Release instead. A delivery is recorded only after its hook has returned, so a test
    // that sees it in WaitFor also sees all that the hook did.
    static bool Deliver(void* context, const sys::io_completion& done)
    {
        auto* self = static_cast<Recorder*>(context);
        std::function<void(const Delivered&)> hook;
        {
            std::lock_guard<std::mutex> hold(self->m_mutex);
            if (self->m_gone.count(done.key) != 0)
                return false;
            // The hook is copied under the lock and called without it. It may then submit
            // operations or use the recorder, which would deadlock if the mutex, which is not
            // recursive, were still held.
            hook = self->m_hook;
        }
        // Read before the hook runs, since the hook might submit the same record again. The
        // submission depth is the one of the thread that delivers.
        const Delivered d{done.key,
                          done.socket,
                          done.op,
                          done.op->operation(),
                          done.op->transferred(),
                          done.op->error(),
                          sys::current_thread_id(),
                          submitting > 0};
        if (hook)
            hook(d);
        {
            std::lock_guard<std::mutex> hold(self->m_mutex);
            self->m_delivered.push_back(d);
        }
        self->m_changed.notify_all();
        return true;
    }
    // Called in place of a delivery: for owners that are gone and for operations still pending
    // when the service stops.
    static void Release(void* context, sys::io_overlapped* op)
    {
        auto* self = static_cast<Recorder*>(context);
        {
            std::lock_guard<std::mutex> hold(self->m_mutex);
            self->m_released.push_back(op);
        }
        self->m_changed.notify_all();
    }

    // Must come before the operation whose refusal is wanted, since a delivery that has already
    // passed the check goes through.
    void Gone(std::uint32_t key)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_gone.insert(key);
    }
    void SetHook(std::function<void(const Delivered&)> hook)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_hook = std::move(hook);
    }
    // Waits (without sleeping on a guess) until at least n deliveries and r releases happened.
    bool WaitFor(std::size_t n, std::size_t r = 0)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The minute is only a bound for a failing test. Both counts are totals since the start of
        // the test, not since the last wait, so a second step waits for 2 and not for 1.
        return m_changed.wait_for(hold, std::chrono::minutes(1),
                                  [&] { return m_delivered.size() >= n && m_released.size() >= r; });
    }
    std::vector<Delivered> Deliveries()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_delivered;
    }
    std::vector<sys::io_overlapped*> Released()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_released;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivered> m_delivered;
    std::vector<sys::io_overlapped*> m_released;
    std::set<std::uint32_t> m_gone;
    std::function<void(const Delivered&)> m_hook;
};

class CompletionPortTest : public testing::Test {
protected:
    // The recorder is the context pointer that both callbacks get back, so it must outlive the
    // running service.
    void SetUp() override { ASSERT_EQ(port.start(&Recorder::Deliver, &Recorder::Release, &recorder), 0); }
    void TearDown() override
    {
        // Stopped first, so that no callback runs while the peers are closed and the fixture is
        // taken apart.
        port.stop();
        for (int fd : m_peers)
            close(fd);
    }

    // Our end of a loopback connection attached under key; the peer's end in peer.
    sys::io_socket Attached(std::uint32_t key, int& peer)
    {
        // The service takes the first descriptor and closes it by close() or stop(). The fixture
        // keeps the second one and closes it in TearDown, so tests must not close it themselves.
        const sdktest::SocketPair pair = ConnectedPair();
        peer = pair.second;
        m_peers.push_back(peer);
        return port.attach(pair.first, key);
    }

    // Raises the depth of this thread for the length of the call. A completion delivered from
    // within the call would see a depth above 0, whereas one on another thread reads that thread's
    // own counter.
    template <typename Submit>
    int Submitting(Submit submit)
    {
        ++submitting;
        const int r = submit();
        --submitting;
        return r;
    }

    // Members are destroyed in reverse order, so the port goes before the recorder that its
    // callbacks use.
    Recorder recorder;
    sys::completion_port port;

private:
    std::vector<int> m_peers;
};

void SetSendBuffer(int fd, int bytes)
{
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes), 0);
}

// The same seed gives the same bytes in each run. Varied content shows lost, doubled or swapped
// pieces, which a block of one repeated byte would hide.
std::string Pattern(std::size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    std::minstd_rand random(seed);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST_F(CompletionPortTest, send_that_finishes_at_once_is_delivered_later_on_the_dispatcher)
{
    int peer = -1;
    const sys::io_socket s = Attached(1, peer);
    ASSERT_TRUE(s.valid());
    sys::io_overlapped op;
    const std::string text = "hello";
    ASSERT_EQ(Submitting([&] { return port.send(s, &op, text.data(), text.size()); }), 0);
    ASSERT_TRUE(recorder.WaitFor(1));
    const Delivered d = recorder.Deliveries().at(0);
    // The send could finish inside the call, as five bytes fit the socket buffer, yet its
    // completion has to come from another thread.
    EXPECT_NE(d.thread, sys::current_thread_id());
    EXPECT_FALSE(d.inside_submission);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.transferred, 5);
    EXPECT_EQ(ReadExactly(peer, 5), text);
}

TEST_F(CompletionPortTest, operation_submitted_inside_a_delivery_is_not_delivered_inside_its_submission)
{
    int peer = -1;
    const sys::io_socket s = Attached(1, peer);
    sys::io_overlapped first;
    sys::io_overlapped second;
    const std::string text = "ab";
    // The hook runs on the dispatcher, so the second send is submitted on the very thread that
    // delivers. Delivering it straight away would nest it in the submission and record a depth of
    // 1.
    recorder.SetHook([&](const Delivered& d) {
        if (d.op == &first) {
            EXPECT_EQ(Submitting([&] { return port.send(s, &second, text.data() + 1, 1); }), 0);
        }
    });
    ASSERT_EQ(port.send(s, &first, text.data(), 1), 0);
    ASSERT_TRUE(recorder.WaitFor(2));
    const std::vector<Delivered> all = recorder.Deliveries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].op, &first);
    EXPECT_EQ(all[1].op, &second);
    EXPECT_FALSE(all[1].inside_submission);
    EXPECT_EQ(ReadExactly(peer, 2), text);
}

TEST_F(CompletionPortTest, send_larger_than_the_socket_buffer_completes_once_with_every_byte)
{
    int peer = -1;
    const sys::io_socket s = Attached(1, peer);
    SetSendBuffer(s.fd, 65536);
    const std::string bytes = Pattern(8 << 20, 7);
    sys::io_overlapped op;
    std::string got;
    // The reader has to run while the send is under way: 8 MiB do not fit the buffers, so the
    // operation can finish only as the peer takes bytes.
    std::thread reader([&] { got = ReadExactly(peer, bytes.size()); });
    ASSERT_EQ(port.send(s, &op, bytes.data(), bytes.size()), 0);
    reader.join();
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_TRUE(got == bytes);
    const std::vector<Delivered> all = recorder.Deliveries();
    // Partial writes stay inside the service: there is one completion for the whole 8,388,608
    // bytes, not one for each piece the socket took.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].transferred, static_cast<long>(bytes.size()));
    EXPECT_EQ(all[0].error, 0);
}

TEST_F(CompletionPortTest, completions_of_one_socket_arrive_in_submission_order)
{
    int peer = -1;
    const sys::io_socket s = Attached(1, peer);
    SetSendBuffer(s.fd, 65536);
    // 200 sends of 10000 bytes make 2,000,000, far more than the send buffer, so sends queue up
    // behind one another.
    constexpr int kSends = 200;
    const std::string block = Pattern(10000, 3);
    // Each record is allocated by itself, because the service keeps its address while it is
    // pending and a growing vector would move the elements.
    std::vector<std::unique_ptr<sys::io_overlapped>> ops;
    std::string expected;
    std::string got;
    std::thread reader([&] { got = ReadExactly(peer, block.size() * kSends); });
    for (int i = 0; i < kSends; ++i) {
        ops.push_back(std::make_unique<sys::io_overlapped>());
        ASSERT_EQ(port.send(s, ops.back().get(), block.data(), block.size()), 0);
        expected += block;
    }
    reader.join();
    ASSERT_TRUE(recorder.WaitFor(kSends));
    const std::vector<Delivered> all = recorder.Deliveries();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kSends));
    for (int i = 0; i < kSends; ++i)
        EXPECT_EQ(all[i].op, ops[i].get()) << i;
    EXPECT_TRUE(got == expected);
}

TEST_F(CompletionPortTest, receive_gets_the_bytes_and_then_zero_when_the_peer_closes)
{
    int peer = -1;
    const sys::io_socket s = Attached(1, peer);
    char buffer[64];
    sys::io_overlapped op;
    // Submitted before any data exists, so the operation has to wait inside the service and is
    // completed by the peer's write.
    ASSERT_EQ(port.receive(s, &op, buffer, sizeof buffer), 0);
    WriteAll(peer, "ping");
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Deliveries()[0].transferred, 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    // Ends only the peer's sending direction. The receive then completes with 0 bytes and no
    // error, which is how an orderly end differs from a failure.
    shutdown(peer, SHUT_WR);
    ASSERT_EQ(port.receive(s, &op, buffer, sizeof buffer), 0);
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(recorder.Deliveries()[1].transferred, 0);
    EXPECT_EQ(recorder.Deliveries()[1].error, 0);
}

TEST_F(CompletionPortTest, close_fails_every_pending_operation_in_order_and_then_closes_the_descriptor)
{
    int peer = -1;
    const sys::io_socket s = Attached(1, peer);
    SetSendBuffer(s.fd, 65536);
    char buffer[64];
    sys::io_overlapped receive;
    sys::io_overlapped send;
    const std::string bytes = Pattern(8 << 20, 5);  // more than the peer will ever take unread
    ASSERT_EQ(port.receive(s, &receive, buffer, sizeof buffer), 0);
    ASSERT_EQ(port.send(s, &send, bytes.data(), bytes.size()), 0);
    // The descriptor is already closed when the call returns, while the completions of the two
    // pending operations may still be on their way.
    ASSERT_EQ(port.close(s), 0);
    EXPECT_FALSE(port.is_current(s));
    EXPECT_FALSE(IsOpen(s.fd));
    ASSERT_TRUE(recorder.WaitFor(2));
    const std::vector<Delivered> all = recorder.Deliveries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].op, &receive);
    EXPECT_EQ(all[0].error, sys::io_closed);
    EXPECT_EQ(all[1].op, &send);
    EXPECT_EQ(all[1].error, sys::io_closed);
    // A send that was cut off reports fewer bytes than asked; some may have left before the close.
    EXPECT_LT(all[1].transferred, static_cast<long>(bytes.size()));
    // The peer sees the connection end.
    std::string rest;
    char chunk[65536];
    ssize_t n;
    // Bytes sent before the close can still be read, so the peer drains them first. The loop ends
    // on 0 for an orderly end or on -1 for a reset, and both count as the end.
    while ((n = recv(peer, chunk, sizeof chunk, 0)) > 0)
        rest.append(chunk, static_cast<std::size_t>(n));
    EXPECT_LE(n, 0);
    EXPECT_EQ(port.close(s), -1);
}

TEST_F(CompletionPortTest, owner_that_is_gone_gets_nothing_its_operations_are_released_and_its_socket_closed)
{
    int peer = -1;
    const sys::io_socket s = Attached(7, peer);
    // Marked before anything is submitted, so not a single completion can reach the owner.
    recorder.Gone(7);
    char buffer[64];
    sys::io_overlapped receive;
    sys::io_overlapped send;
    SetSendBuffer(s.fd, 65536);
    const std::string bytes = Pattern(8 << 20, 9);
    ASSERT_EQ(port.send(s, &send, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(port.receive(s, &receive, buffer, sizeof buffer), 0);
    // The send stays stuck because nobody reads, so this byte completes the receive. Its refused
    // delivery makes the service close the socket, and that brings back the pending send as well.
    WriteAll(peer, "x");
    ASSERT_TRUE(recorder.WaitFor(0, 2));
    EXPECT_TRUE(recorder.Deliveries().empty());
    std::vector<sys::io_overlapped*> released = recorder.Released();
    // The order of the two releases is left open, so both lists are sorted before they are
    // compared.
    std::sort(released.begin(), released.end());
    std::vector<sys::io_overlapped*> expected{&receive, &send};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(released, expected);
    EXPECT_FALSE(port.is_current(s));
    char chunk[65536];
    ssize_t n;
    while ((n = recv(peer, chunk, sizeof chunk, 0)) > 0) {
    }
    EXPECT_LE(n, 0);
}

TEST_F(CompletionPortTest, token_of_a_closed_socket_never_reaches_the_socket_that_reuses_its_number)
{
    int peer1 = -1;
    const sys::io_socket old = Attached(1, peer1);
    ASSERT_EQ(port.close(old), 0);
    // The lowest free number is the one just closed: the next socket gets it.
    int peer2 = -1;
    const sys::io_socket now = Attached(2, peer2);
    ASSERT_EQ(now.fd, old.fd);
    // A token is the descriptor number together with a serial. The number alone would let an old
    // token act on the new connection.
    ASSERT_NE(now.serial, old.serial);

    char buffer[16];
    sys::io_overlapped op;
    // A refused submission leaves the record free, which is why the same one can be submitted on
    // the new socket below.
    EXPECT_EQ(port.receive(old, &op, buffer, sizeof buffer), -1);
    EXPECT_EQ(port.send(old, &op, "x", 1), -1);
    EXPECT_EQ(port.close(old), -1);
    EXPECT_TRUE(port.is_current(now));
    ASSERT_EQ(port.send(now, &op, "y", 1), 0);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Deliveries()[0].key, 2u);
    EXPECT_EQ(ReadExactly(peer2, 1), "y");
}

TEST_F(CompletionPortTest, refused_submissions_are_never_delivered)
{
    int peer = -1;
    const sys::io_socket s = Attached(1, peer);
    char buffer[16];
    sys::io_overlapped op;
    ASSERT_EQ(port.receive(s, &op, buffer, sizeof buffer), 0);
    // Still pending: the same record cannot be submitted twice.
    EXPECT_EQ(port.receive(s, &op, buffer, sizeof buffer), -1);
    EXPECT_EQ(port.receive(s, nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(port.receive(sys::io_socket{}, &op, buffer, sizeof buffer), -1);
    // One byte completes the one receive that was taken. A refused call that had been queued all
    // the same could show up as a further delivery.
    WriteAll(peer, "z");
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Deliveries().size(), 1u);
}

TEST_F(CompletionPortTest, connect_completes_against_a_listener_and_fails_against_a_refusing_port)
{
    std::uint16_t listening = 0;
    const int listener = listen_on_loopback(listening, 4);
    sdktest::RefusingPort refusing;
    struct Case {
        std::uint16_t port;
        bool connects;
    };
    const Case cases[] = {{listening, true}, {refusing.Port(), false}};
    std::size_t n = 0;
    for (const Case& c : cases) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sys::io_socket s = port.attach(fd, 3);
        ASSERT_TRUE(s.valid());
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(c.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sys::io_overlapped op;
        // The submission succeeds for both ports. The refusal arrives later as the error of the
        // completion, so callers have to look there and not only at the return value.
        ASSERT_EQ(port.connect(s, &op, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The total grows by one for each case: the first waits for 1 delivery and the second for
        // 2, and back() is then the newest.
        ASSERT_TRUE(recorder.WaitFor(++n));
        const Delivered d = recorder.Deliveries().back();
        EXPECT_EQ(d.operation, sys::io_operation::connect);
        EXPECT_EQ(d.error, c.connects ? 0 : ECONNREFUSED);
        port.close(s);
    }
    close(listener);
}

TEST_F(CompletionPortTest, accept_hands_over_the_connection_and_closes_it_when_the_owner_is_gone)
{
    std::uint16_t listening = 0;
    const int listener = listen_on_loopback(listening, 4);
    // From here on the service owns the listener, so the test does not close it.
    const sys::io_socket s = port.attach(listener, 4);
    ASSERT_TRUE(s.valid());
    sys::io_overlapped op;
    ASSERT_EQ(port.accept(s, &op), 0);
    const int client = sdktest::ConnectLoopback(listening);
    ASSERT_TRUE(recorder.WaitFor(1));
    const Delivered d = recorder.Deliveries()[0];
    ASSERT_EQ(d.error, 0);
    // For an accept, the transferred value is the new descriptor and not a byte count. The
    // receiver of the delivery owns it and has to close it.
    const int accepted = static_cast<int>(d.transferred);
    EXPECT_TRUE(IsOpen(accepted));
    EXPECT_EQ(reinterpret_cast<const sockaddr_in&>(op.peer()).sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    close(accepted);
    close(client);

    recorder.Gone(4);
    ASSERT_EQ(port.accept(s, &op), 0);
    const int second = sdktest::ConnectLoopback(listening);
    // One delivery from the first accept plus one release from the second, as the totals keep
    // counting.
    ASSERT_TRUE(recorder.WaitFor(1, 1));
    // The connection nobody took is closed: the client sees its end.
    char byte;
    EXPECT_EQ(recv(second, &byte, 1, 0), 0);
    close(second);
}

TEST_F(CompletionPortTest, datagrams_go_out_and_come_in_with_their_sender)
{
    // No port is set, so the kernel picks one, and getsockname finds out where to send.
    auto bound_udp = [] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    const int left = bound_udp();
    const int right = bound_udp();
    sockaddr_in right_address{};
    socklen_t length = sizeof right_address;
    getsockname(right, reinterpret_cast<sockaddr*>(&right_address), &length);
    const sys::io_socket l = port.attach(left, 1);
    const sys::io_socket r = port.attach(right, 2);
    char buffer[64] = {};
    sys::io_overlapped receive;
    sys::io_overlapped send;
    ASSERT_EQ(port.receive_from(r, &receive, buffer, sizeof buffer), 0);
    ASSERT_EQ(port.send_to(l, &send, "datagram", 8, reinterpret_cast<sockaddr*>(&right_address), sizeof right_address),
              0);
    // The two operations belong to different sockets, and order is kept only within one socket, so
    // the test waits for both and then looks at each record by itself.
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(receive.transferred(), 8);
    EXPECT_EQ(std::string(buffer, 8), "datagram");
    // Both sides are in network byte order: the peer of a received datagram is its sender, here
    // the left socket.
    EXPECT_EQ(reinterpret_cast<const sockaddr_in&>(receive.peer()).sin_port, htons(sdktest::LocalPort(left)));
    EXPECT_EQ(send.transferred(), 8);
}

TEST_F(CompletionPortTest, stop_releases_pending_operations_and_closes_every_socket)
{
    int peer = -1;
    const sys::io_socket s = Attached(1, peer);
    char buffer[16];
    sys::io_overlapped op;
    ASSERT_EQ(port.receive(s, &op, buffer, sizeof buffer), 0);
    port.stop();
    // Stopping hands a pending operation back through Release and not as a delivery with an error.
    // The checks need no wait, since the releases are done when stop() returns.
    EXPECT_TRUE(recorder.Deliveries().empty());
    ASSERT_EQ(recorder.Released().size(), 1u);
    EXPECT_EQ(recorder.Released()[0], &op);
    EXPECT_EQ(recv(peer, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(port.receive(s, &op, buffer, sizeof buffer), -1);
    EXPECT_FALSE(port.attach(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), 1).valid());
    // A second stop, and a start after it, work as on a fresh service.
    port.stop();
    ASSERT_EQ(port.start(&Recorder::Deliver, &Recorder::Release, &recorder), 0);
    // Starting a service that already runs succeeds as well.
    EXPECT_EQ(port.start(&Recorder::Deliver, &Recorder::Release, &recorder), 0);
}

// Threads submit sends and receives on shared sockets and close them at random while peers
// answer: every operation that was taken is delivered or released exactly once.
TEST_F(CompletionPortTest, every_taken_operation_ends_once_under_concurrent_submits_and_closes)
{
    constexpr int kSockets = 16;
    constexpr int kThreads = 4;
    constexpr int kOpsPerThread = 400;
    struct Shared {
        sys::io_socket socket;
        int peer;
    };
    std::vector<Shared> sockets;
    for (int i = 0; i < kSockets; ++i) {
        int peer = -1;
        // Braces evaluate their items from left to right, so Attached has filled in peer before
        // its value is stored next to the token.
        sockets.push_back(Shared{Attached(100 + i, peer), peer});
        // The thread below serves all peers in turn and must not block on one that has nothing to
        // read.
        fcntl(peer, F_SETFL, O_NONBLOCK);
    }
    std::atomic<int> taken{0};
    // One record and one buffer for each step of each thread, 1600 in all. None is used twice, so
    // a record seen twice at the end can only mean a doubled completion.
    std::vector<std::unique_ptr<sys::io_overlapped>> ops(kThreads * kOpsPerThread);
    std::vector<std::unique_ptr<char[]>> buffers(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        ops[i] = std::make_unique<sys::io_overlapped>();
        buffers[i] = std::make_unique<char[]>(512);
    }
    std::atomic<bool> done{false};
    std::thread peers([&] {
        char chunk[4096];
        while (!done.load()) {
            for (const Shared& s : sockets) {
                while (recv(s.peer, chunk, sizeof chunk, 0) > 0) {
                }
                // The other end may be closed at any moment, so the signal is turned off and the
                // result is ignored.
                send(s.peer, "abc", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Fixed seeds repeat each thread's choices, though not how the threads interleave.
            // They start at 1, because this generator treats 0 like 1 and two threads would then
            // choose alike.
            std::minstd_rand random(static_cast<unsigned>(t + 1));
            for (int i = 0; i < kOpsPerThread; ++i) {
                const Shared& s = sockets[random() % kSockets];
                // Gives each thread a range of its own: thread 2 at step 5 uses record 2 * 400 + 5
                // = 805.
                const std::size_t k = static_cast<std::size_t>(t * kOpsPerThread + i);
                int r = -1;
                // Of eight values one closes, three receive and four send. Nothing is attached
                // again, so later submissions on a closed socket are refused with -1 and do not
                // count as taken.
                switch (random() % 8) {
                case 0:
                    port.close(s.socket);
                    continue;
                case 1:
                case 2:
                case 3:
                    r = port.receive(s.socket, ops[k].get(), buffers[k].get(), 512);
                    break;
                default:
                    r = port.send(s.socket, ops[k].get(), buffers[k].get(), 512);
                    break;
                }
                if (r == 0)
                    ++taken;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Receives still waiting for data would otherwise stay pending; closing ends them with an
    // error completion. Sockets that a thread has already closed just refuse the call.
    for (const Shared& s : sockets)
        port.close(s.socket);
    // The count is final, as all submitting threads have been joined. No key was marked as gone,
    // so every taken operation has to arrive as a delivery.
    ASSERT_TRUE(recorder.WaitFor(static_cast<std::size_t>(taken.load())));
    done = true;
    peers.join();
    std::map<sys::io_overlapped*, int> seen;
    for (const Delivered& d : recorder.Deliveries())
        ++seen[d.op];
    for (sys::io_overlapped* op : recorder.Released())
        ++seen[op];
    // A lost operation makes the map smaller than the count, and a doubled one gives an entry
    // above 1, so both checks are needed.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(taken.load()));
    for (const auto& entry : seen)
        EXPECT_EQ(entry.second, 1);
}

}  // namespace
