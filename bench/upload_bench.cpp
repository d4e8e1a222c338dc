// Firmware upload to one simulated device over loopback against two baselines measured in the
// same run: a plain TCP transfer of the same bytes (streaming, which no request/answer protocol
// reaches), and the protocol's own stop-and-wait ceiling (stop_and_wait.h). Prints the upload's
// throughput against both.
#include "ratio_reporter.h"
#include "stop_and_wait.h"

#include "netip_upload.h"
#include "support/devsim_fixture.h"
#include "support/loopback_listener.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

constexpr int firmware_size = 4 << 20;

QByteArray firmware()
{
    QByteArray bytes(firmware_size, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + 17);
    return bytes;
}

// A listener on 127.0.0.1 and the address a sender connects to; -1 when none could be made.
int loopback_listener(sockaddr_in& address)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return listener;
}

// The receiver reads everything until the sender shuts its side, then answers one byte, so
// that the sender's clock covers the whole transfer.
void plain_tcp_transfer(benchmark::State& state)
{
    const QByteArray bytes = firmware();
    sockaddr_in address{};
    const int listener = loopback_listener(address);
    if (listener < 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    for (auto _ : state) {
        std::thread receiver([listener] {
            const int peer = ::accept(listener, nullptr, nullptr);
            char buffer[65536];
            while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
            }
            ::send(peer, "k", 1, MSG_NOSIGNAL);
            ::close(peer);
        });
        const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
        qint64 sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(sender, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::shutdown(sender, SHUT_WR);
        char ack = 0;
        if (::recv(sender, &ack, 1, 0) != 1)
            state.SkipWithError("transfer not acknowledged");
        ::close(sender);
        receiver.join();
    }
    ::close(listener);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The ceiling of a stop-and-wait upload over loopback: the same chunks and answer sizes, with
// no framing, JSON or bookkeeping on either side.
void stop_and_wait_ceiling(benchmark::State& state)
{
    const QByteArray bytes = firmware();
    stop_and_wait::pair pair;
    if (!pair.usable()) {
        state.SkipWithError("no loopback listener");
        return;
    }
    for (auto _ : state) {
        if (!pair.upload(bytes)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void firmware_upload(benchmark::State& state)
{
    const QByteArray bytes = firmware();
    test_support::devsim_fixture sim;
    if (!sim.start_random(1,
                          [](QList<test_support::devsim_device>& list) { list[0].faults = quick_install_faults(); })) {
        state.SkipWithError(sim.error().toUtf8().constData());
        return;
    }
    netip_upload client;
    if (!client.connect(sim.device(0))) {
        state.SkipWithError("no login to the simulated device");
        return;
    }
    for (auto _ : state) {
        if (!client.upload(bytes)) {
            state.SkipWithError("upload failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(plain_tcp_transfer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stop_and_wait_ceiling)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(firmware_upload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto plain = reporter.seconds_per_iteration.find("plain_tcp_transfer/real_time");
    const auto ceiling = reporter.seconds_per_iteration.find("stop_and_wait_ceiling/real_time");
    const auto upload = reporter.seconds_per_iteration.find("firmware_upload/real_time");
    const auto end = reporter.seconds_per_iteration.end();
    if (upload == end || upload->second <= 0) {
        std::printf("ratio: not measured (run the upload and a baseline)\n");
        return 0;
    }
    if (plain != end)
        std::printf("upload throughput / plain TCP throughput for %d bytes: %.2f\n", firmware_size,
                    plain->second / upload->second);
    if (ceiling != end)
        std::printf("upload throughput / stop-and-wait ceiling for %d bytes: %.2f (target 0.5)\n", firmware_size,
                    ceiling->second / upload->second);
    return 0;
}
