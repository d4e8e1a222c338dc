// The client message object over the completion port (net type 3), after the library's own start:
// - echo round trip: the client's handler sends 32 bytes to a peer that echoes them and sends the
//   next ones when they are back, as a device session does; the time per round trip as a ratio to
//   the same round trip over a plain blocking socket pair in the same run (target: 2 or less);
// - throughput: one client sends 1 GiB in 256 KiB sends to a reading peer, keeping 4 MiB queued
//   (below the 5 MB limit); as a ratio to one plain blocking socket pair moving the same bytes
//   (target: 0.7 or more);
// - idle: CPU time of the whole process per second of wall time with 1,000 connected clients and
//   nothing to do, as a share of one core (target: none to speak of; their timers still tick).
#include "done_signal.h"
#include "process_load.h"
#include "ratio_reporter.h"

#include "base/HandleCalls.h"
#include "base/XBasic.h"
#include "base/XData.h"
#include "net/NetSelectWoker.h"
#include "net/UlvarClient.h"
#include "net/UlvarLib.h"
#include "support/loopback_listener.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMessage = 32;
constexpr int kChain = 100;
constexpr std::int64_t kBulkBytes = std::int64_t(1) << 30;
constexpr int kChunk = 256 * 1024;
constexpr int kChunksInFlight = 16;
constexpr int kIdleClients = 1000;

int ConnectLoopback(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::perror("connect");
    return fd;
}

// A client whose handler runs the benchmark's traffic: an echo chain, or a bulk send that keeps
// a fixed number of chunks queued and sends the next one as each completes.
class BenchClient : public CUlvarClient {
public:
    BenchClient() : CUlvarClient(NET_TYPE_IOEVENT_TCP, 4096) { }

    int OnConnect(int result) override
    {
        if (result >= 0)
            ++connected();
        return 0;
    }
    int OnDisConnect(int) override { return 0; }
    int OnReady() override { return 0; }
    int OnRecvData(const char*, int length) override
    {
        m_pending += static_cast<std::size_t>(length);
        while (m_pending >= kMessage) {
            m_pending -= kMessage;
            if (--m_left > 0)
                SendCopy(m_message, kMessage, 0, -1, 0);
            else
                done.Signal();
        }
        return 0;
    }
    int OnSendResult(int result, XBASIC::IReferable*, int) override
    {
        if (result == 0 && m_bulkLeft > 0)
            SendChunk();
        return 0;
    }
    int OnMsg(XMSG* msg) override
    {
        if (msg->id == kStartChain) {
            m_left = kChain;
            SendCopy(m_message, kMessage, 0, -1, 0);
            return 0;
        }
        if (msg->id == kStartBulk) {
            m_bulkLeft = kBulkBytes;
            for (int i = 0; i < kChunksInFlight && m_bulkLeft > 0; ++i)
                SendChunk();
            return 0;
        }
        return CUlvarClient::OnMsg(msg);
    }

    static constexpr int kStartChain = 3101;
    static constexpr int kStartBulk = 3102;
    static std::atomic<int>& connected()
    {
        static std::atomic<int> n{0};
        return n;
    }
    done_signal done;

private:
    void SendChunk()
    {
        static const std::vector<char> chunk(kChunk, 'b');
        m_bulkLeft -= kChunk;
        // The chunk stays alive for the whole run: no data object is needed.
        Send(nullptr, chunk.data(), kChunk, 0, 1, 0);
    }

    char m_message[kMessage] = {};
    int m_left = 0;
    std::size_t m_pending = 0;
    std::int64_t m_bulkLeft = 0;
};

// Echoes what comes on one socket, blocking, on a thread of its own.
class EchoPeer {
public:
    explicit EchoPeer(int fd) : m_fd(fd)
    {
        m_thread = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                send(m_fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        });
    }
    ~EchoPeer()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }

private:
    int m_fd;
    std::thread m_thread;
};

// Reads the given number of bytes and signals.
void Drain(int fd, std::int64_t bytes, done_signal& done)
{
    std::vector<char> buffer(kChunk);
    std::int64_t got = 0;
    while (got < bytes) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        got += n;
    }
    done.Signal();
}

void BM_EchoRoundTrip_BlockingPair(benchmark::State& state)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 1);
    const int near = ConnectLoopback(port);
    EchoPeer echo(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    close(listener);
    char message[kMessage] = {};
    for (auto _ : state) {
        for (int i = 0; i < kChain; ++i) {
            send(near, message, kMessage, MSG_NOSIGNAL);
            std::size_t got = 0;
            while (got < kMessage) {
                const ssize_t n = recv(near, message + got, kMessage - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
        }
    }
    close(near);
}
BENCHMARK(BM_EchoRoundTrip_BlockingPair)->UseRealTime();

void BM_EchoRoundTrip_Client(benchmark::State& state)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 1);
    auto* client = new BenchClient;
    const int before = BenchClient::connected().load();
    client->ConnectTo("127.0.0.1", port, 0, 0, 0, 0);
    EchoPeer echo(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    close(listener);
    while (BenchClient::connected().load() == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
        XBASIC::SendMsg(client->GetHandle(), XMSG::NewMsg(BenchClient::kStartChain));
        client->done.Await();
    }
    XBASIC::DestroyObject(client->GetHandle(), 0);
}
BENCHMARK(BM_EchoRoundTrip_Client)->UseRealTime();

void BM_Throughput_BlockingPair(benchmark::State& state)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 1);
    const int near = ConnectLoopback(port);
    const int far = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    const std::vector<char> chunk(kChunk, 'b');
    for (auto _ : state) {
        done_signal done;
        std::thread reader([&] { Drain(far, kBulkBytes, done); });
        for (std::int64_t sent = 0; sent < kBulkBytes;) {
            const ssize_t n = send(near, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        done.Await();
        reader.join();
    }
    close(near);
    close(far);
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
}
BENCHMARK(BM_Throughput_BlockingPair)->UseRealTime()->Iterations(3);

void BM_Throughput_Client(benchmark::State& state)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 1);
    auto* client = new BenchClient;
    const int before = BenchClient::connected().load();
    client->ConnectTo("127.0.0.1", port, 0, 0, 0, 0);
    const int far = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    while (BenchClient::connected().load() == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
        done_signal done;
        std::thread reader([&] { Drain(far, kBulkBytes, done); });
        XBASIC::SendMsg(client->GetHandle(), XMSG::NewMsg(BenchClient::kStartBulk));
        done.Await();
        reader.join();
    }
    XBASIC::DestroyObject(client->GetHandle(), 0);
    close(far);
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
}
BENCHMARK(BM_Throughput_Client)->UseRealTime()->Iterations(3);

// CPU share of one core while kIdleClients connected clients have nothing to do.
double IdleShare()
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, kIdleClients);
    std::vector<BenchClient*> clients;
    std::vector<int> peers;
    const int before = BenchClient::connected().load();
    for (int i = 0; i < kIdleClients; ++i) {
        clients.push_back(new BenchClient);
        clients.back()->ConnectTo("127.0.0.1", port, 0, 0, 0, 0);
    }
    while (static_cast<int>(peers.size()) < kIdleClients)
        peers.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    close(listener);
    while (BenchClient::connected().load() - before < kIdleClients)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double share = idle_cpu_share(4.0);
    for (BenchClient* client : clients)
        XBASIC::DestroyObject(client->GetHandle(), 0);
    for (int fd : peers)
        close(fd);
    return share;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    raise_descriptor_limit();

    SKT_InstallSelectWorker();
    XB_Init(nullptr);
    ULVAR_Init(nullptr);

    const double idle = IdleShare();
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    ULVAR_UnInit();
    XB_UnInit();

    std::printf("idle with %d connected clients: %.2f%% of one core\n", kIdleClients, idle * 100.0);
    const double client = reporter.time_of("BM_EchoRoundTrip_Client/real_time");
    const double blocking = reporter.time_of("BM_EchoRoundTrip_BlockingPair/real_time");
    if (client > 0 && blocking > 0)
        std::printf("echo round trip: client %.1f us / blocking pair %.1f us = %.2f (target 2 or less)\n",
                    client / kChain / 1000, blocking / kChain / 1000, client / blocking);
    const double bulkClient = reporter.time_of("BM_Throughput_Client/iterations:3/real_time");
    const double bulkPair = reporter.time_of("BM_Throughput_BlockingPair/iterations:3/real_time");
    if (bulkClient > 0 && bulkPair > 0)
        std::printf("1 GiB through one connection: client %.0f ms / blocking pair %.0f ms, throughput "
                    "ratio %.2f (target 0.7 or more)\n",
                    bulkClient / 1e6, bulkPair / 1e6, bulkPair / bulkClient);
    return 0;
}
