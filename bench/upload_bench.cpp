// Firmware upload to one simulated device over loopback against a plain TCP transfer of the
// same bytes over loopback, measured in the same run. Prints the ratio of their throughputs.
#include "ratio_reporter.h"

#include "device/netip/dvr_networking.h"
#include "device/netip/password_text.h"
#include "support/devsim_fixture.h"
#include "support/loopback_listener.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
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

// The receiver reads everything until the sender shuts its side, then answers one byte, so
// that the sender's clock covers the whole transfer.
void plain_tcp_transfer(benchmark::State& state)
{
    const QByteArray bytes = firmware();
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4);
    if (listener < 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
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
            const ssize_t n = ::send(sender, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent),
                                     MSG_NOSIGNAL);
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

void firmware_upload(benchmark::State& state)
{
    const QByteArray bytes = firmware();
    test_support::devsim_fixture sim;
    if (!sim.start_random(1, [](QList<test_support::devsim_device>& list) {
            list[0].faults = QJsonObject{
                {"upgrade_reboot", false}, {"progress", QJsonArray{515}}, {"progress_interval_ms", 0}};
        })) {
        state.SkipWithError(sim.error().toUtf8().constData());
        return;
    }
    dvr_networking client;
    if (!client.connect_to(sim.device(0).address, sim.device(0).port) ||
        !client.login(sim.device(0).user, netip::password_text(sim.device(0).password))) {
        state.SkipWithError("no login to the simulated device");
        return;
    }
    const auto read_data = [&bytes](char* buffer, std::uint64_t offset, std::uint64_t& length) {
        const auto total = static_cast<std::uint64_t>(bytes.size());
        if (buffer == nullptr && offset == 0 && length == 0) {
            length = total;
            return true;
        }
        if (offset > total)
            return false;
        length = std::min(length, total - offset);
        std::memcpy(buffer, bytes.constData() + offset, length);
        return true;
    };
    const auto report_progress = [](dvr_networking::upgrade_task_progress_type, std::uint8_t) {};
    for (auto _ : state) {
        if (!client.upgrade_firmware(read_data, report_progress)) {
            state.SkipWithError("upload failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(plain_tcp_transfer)->Unit(benchmark::kMillisecond)->UseRealTime();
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
    const auto upload = reporter.seconds_per_iteration.find("firmware_upload/real_time");
    if (plain == reporter.seconds_per_iteration.end() || upload == reporter.seconds_per_iteration.end() ||
        upload->second <= 0) {
        std::printf("ratio: not measured (run both cases)\n");
        return 0;
    }
    std::printf("upload throughput / plain TCP throughput for %d bytes: %.2f\n", firmware_size,
                plain->second / upload->second);
    return 0;
}
