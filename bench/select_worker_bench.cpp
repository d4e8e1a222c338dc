// The select worker with 1,000 idle sockets and 10 active ones, after the library's own start:
// - idle: CPU time of the whole process per second of wall time while nothing happens, as a share
//   of one core (target: under 2%);
// - echo round trip: the owner's handler sends 32 bytes through the worker to a peer that echoes
//   them and sends the next ones when they are back as message 31, as a device session does; the
//   time per round trip as a ratio to the same round trip over a plain blocking socket pair in the
//   same run (target: 2 or less).
#include "done_signal.h"
#include "process_load.h"
#include "ratio_reporter.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/XBasic.h"
#include "base/XData.h"
#include "net/NetSelectWoker.h"
#include "support/loopback_listener.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kIdleSockets = 1000;
constexpr int kActiveSockets = 10;
constexpr std::size_t kMessage = 32;
// Round trips per benchmark iteration, on one socket.
constexpr int kChain = 100;

struct Pair {
    int near;
    int far;
};

Pair LoopbackPair(int listener, std::uint16_t port)
{
    Pair pair{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), -1};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(pair.near, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::perror("connect");
    pair.far = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return pair;
}

// Sends a message, and the next each time the echo is back, until its chain is done.
class Owner : public XBASIC::CMSGObject {
public:
    void Chain(XHandle entry, int roundTrips)
    {
        m_entry = entry;
        m_left = roundTrips;
        Send();
    }
    int OnMsg(XMSG* msg) override
    {
        if (msg->id == XBASIC::XMSG_SOCKET_DATA) {
            m_pending += static_cast<std::size_t>(msg->param1);
            while (m_pending >= kMessage) {
                m_pending -= kMessage;
                if (--m_left > 0)
                    Send();
                else
                    done.Signal();
            }
        }
        return XBASIC::CMSGObject::OnMsg(msg);
    }
    done_signal done;

private:
    void Send()
    {
        static const char message[kMessage] = {};
        ULVAR::SIOItem* item = SKT_NewSendItem();
        item->SetData(message, kMessage, nullptr);
        item->sendId = -1;
        SKT_SelectSend(m_entry, item);
    }

    XHandle m_entry = 0;
    std::atomic<int> m_left{0};
    std::size_t m_pending = 0;
};

// Echoes whatever comes on its sockets, blocking, on a thread of its own.
class EchoPeers {
public:
    explicit EchoPeers(std::vector<int> sockets) : m_sockets(std::move(sockets))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoPeers()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run()
    {
        std::vector<pollfd> fds;
        for (int fd : m_sockets)
            fds.push_back(pollfd{fd, POLLIN, 0});
        char buffer[4096];
        while (!m_stop) {
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (const pollfd& p : fds) {
                if ((p.revents & POLLIN) == 0)
                    continue;
                const ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    send(p.fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        }
    }
    std::vector<int> m_sockets;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Fixture {
    std::vector<Pair> idle;
    std::vector<Pair> active;
    std::vector<Owner*> owners;
    std::vector<XHandle> entries;
    Owner* idleOwner = nullptr;
};

Fixture* g_fixture = nullptr;

void BM_EchoRoundTrip_BlockingPair(benchmark::State& state)
{
    // A loopback TCP pair, as the worker's sockets are.
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 1);
    const Pair tcp = LoopbackPair(listener, port);
    close(listener);
    EchoPeers echo({tcp.far});
    char message[kMessage] = {};
    for (auto _ : state) {
        for (int i = 0; i < kChain; ++i) {
            send(tcp.near, message, kMessage, MSG_NOSIGNAL);
            std::size_t got = 0;
            while (got < kMessage) {
                const ssize_t n = recv(tcp.near, message + got, kMessage - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
        }
    }
    close(tcp.near);
    close(tcp.far);
}
BENCHMARK(BM_EchoRoundTrip_BlockingPair)->UseRealTime();

void BM_EchoRoundTrip_SelectWorker(benchmark::State& state)
{
    Fixture& f = *g_fixture;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t i = next;
        next = (next + 1) % kActiveSockets;
        f.owners[i]->Chain(f.entries[i], kChain);
        f.owners[i]->done.Await();
    }
}
BENCHMARK(BM_EchoRoundTrip_SelectWorker)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    raise_descriptor_limit();

    SKT_InstallSelectWorker();
    XB_Init(nullptr);
    Fixture f;
    g_fixture = &f;
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 128);

    f.idleOwner = new Owner;
    for (int i = 0; i < kIdleSockets; ++i) {
        f.idle.push_back(LoopbackPair(listener, port));
        XHandle entry;
        SKT_AddToSelect(entry, f.idle.back().near, f.idleOwner->GetHandle(), 0);
    }
    std::vector<int> peers;
    for (int i = 0; i < kActiveSockets; ++i) {
        f.active.push_back(LoopbackPair(listener, port));
        f.owners.push_back(new Owner);
        XHandle entry;
        SKT_AddToSelect(entry, f.active.back().near, f.owners.back()->GetHandle(), 0);
        f.entries.push_back(entry);
        peers.push_back(f.active.back().far);
    }
    close(listener);

    const double idleShare = idle_cpu_share(3.0);

    ratio_reporter reporter;
    {
        EchoPeers echo(peers);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }

    for (Pair& p : f.idle) {
        SKT_CloseSelectSocket(p.near);
        close(p.far);
    }
    for (Pair& p : f.active) {
        SKT_CloseSelectSocket(p.near);
        close(p.far);
    }
    for (Owner* owner : f.owners)
        XBASIC::DestroyObject(owner->GetHandle(), 0);
    XBASIC::DestroyObject(f.idleOwner->GetHandle(), 0);
    XB_UnInit();

    std::printf("idle with %d sockets: %.2f%% of one core (target under 2%%)\n", kIdleSockets + kActiveSockets,
                idleShare * 100.0);
    const double worker = reporter.time_of("BM_EchoRoundTrip_SelectWorker/real_time");
    const double blocking = reporter.time_of("BM_EchoRoundTrip_BlockingPair/real_time");
    // Times per iteration in nanoseconds; an iteration is kChain round trips.
    if (worker > 0 && blocking > 0)
        std::printf("echo round trip: select worker %.1f us / blocking pair %.1f us = %.2f (target 2 "
                    "or less)\n",
                    worker / kChain / 1000, blocking / kChain / 1000, worker / blocking);
    return 0;
}
