// The update-service client against servicesim on loopback: 1,000 update queries made at once
// and answered one at a time (requests per second, and the share of one CPU that this process
// spends meanwhile: the client's work, since servicesim runs in a process of its own), and one
// 64 MiB firmware download through the client against plain HTTP downloads of the same bytes
// from the same server: one over a bare socket into a ready buffer (what curl does), one through
// Qt's network access manager as an application would fetch a file. The firmware is enciphered
// for the client's session in advance and served from memory to all three, so the ratios
// measure the client's own work (receiving, deciphering, checking). Prints both download ratios
// (target: 1.5 or less against the Qt download).
#include "services/client.h"

#include "support/servicesim_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Main also gives this size to the simulator as that of the "big" firmware, and client_download
// accepts nothing of another length.
constexpr int query_count = 1000;
constexpr int firmware_size = 64 * 1024 * 1024;
// The same number serves as the client's session, as the nonce main has the simulator encipher
// with, and as the last part of the plain download path. The three must agree, or the bytes
// prepared in advance are not the ones asked for.
constexpr quint64 session_number = 4242;

// Set by main once its fixture exists, and valid until main returns; the helpers below dereference
// it without a check.
test_support::servicesim_fixture* sim = nullptr;
QString firmware_md5;
// Size of the enciphered firmware as the simulator reports it. Both plain downloads must deliver
// exactly this many bytes to count.
int envelope_size = 0;
// Totals over the iterations of firmware_download. They live outside it because main forms the
// ratios after the benchmarks have run; each completed iteration adds to all three, so the
// iteration count cancels out.
double socket_seconds = 0;
double plain_seconds = 0;
double client_seconds = 0;

// Adds user and system time over all threads of the process, so only the difference of two calls
// is of use. 1 s and 250,000 µs in sum give 1.25.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<client::client> make_client()
{
    auto service = std::make_unique<client::client>();
    service->setup(QStringLiteral("00112233445566778899aabbccddeeff"), sim->install_id, session_number,
                   sim->install_key, false);
    service->set_server(QHostAddress::LocalHost, sim->port());
    return service;
}

client::device_info bench_device()
{
    client::device_info info;
    info.kind = 1;
    info.hardware = QStringLiteral("HI3516EV300_85H50AI");
    info.version = QStringLiteral("V5.00.R02.000529B2.10010.346624.0000000");
    info.build = QStringLiteral("2021-06-01 10:00:00");
    info.mac = QStringLiteral("00:12:41:aa:bb:cc");
    info.host = QStringLiteral("127.0.0.1");
    info.port = 34567;
    return info;
}

void update_queries(benchmark::State& state)
{
    auto service = make_client();
    int answered = 0;
    int failed = 0;
    QEventLoop loop;
    QObject::connect(service.get(), &client::client::update_found, [&] {
        // Both handlers count before they compare, so whichever outcome comes last ends the loop:
        // 997 answers and 3 failures also make 1,000. Without failures in the sum, one failed
        // query would leave the loop waiting.
        if (++answered + failed == query_count)
            loop.quit();
    });
    QObject::connect(service.get(), &client::client::failed, [&] {
        if (answered + ++failed == query_count)
            loop.quit();
    });
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        // Done before the clocks start, so clearing the simulator's record is not charged to the
        // client.
        sim->clear_requests();
        answered = failed = 0;
        QElapsedTimer timer;
        const double cpu_before = cpu_seconds();
        timer.start();
        // Ten serial numbers take turns, so each is asked about 100 times per iteration. The clock
        // covers making the requests as well as waiting for their answers.
        for (int i = 0; i < query_count; ++i)
            service->request_update(QStringLiteral("SN-BENCH-%1").arg(i % 10), bench_device());
        loop.exec();
        const double elapsed = timer.nsecsElapsed() / 1e9;
        cpu += cpu_seconds() - cpu_before;
        wall += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (failed)
        state.SkipWithError("some queries failed");
    // Divided by hand, since wall already sums the iterations: 3 iterations in 1.5 s give 3,000 /
    // 1.5 = 2,000 requests per second.
    state.counters["requests_per_second"] = benchmark::Counter(double(query_count) * state.iterations() / wall);
    // 0.6 CPU seconds over 1.5 s of wall time give 0.4, that is 40% of one CPU.
    state.counters["client_cpu_share"] = benchmark::Counter(cpu / wall);
}
BENCHMARK(update_queries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double plain_download(QNetworkAccessManager& network)
{
    QElapsedTimer timer;
    timer.start();
    QNetworkReply* reply = network.get(
        QNetworkRequest(QUrl(sim->base_url() + "_plain/" + firmware_md5 + "/" + QString::number(session_number))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Read before the clock is stopped, so copying the body out of the reply is part of the
    // measured time.
    const QByteArray data = reply->readAll();
    const double elapsed = timer.nsecsElapsed() / 1e9;
    reply->deleteLater();
    // Size is the only test of success: an error page or a broken transfer has another length and
    // yields -1, which firmware_download takes as a failure.
    return data.size() == envelope_size ? elapsed : -1;
}

// HTTP/1.1 GET over a bare socket: headers, then exactly Content-Length bytes into one buffer.
double socket_download()
{
    QElapsedTimer timer;
    // Started before connecting, so the time includes setting up a new connection on each call.
    timer.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, sim->port());
    if (!socket.waitForConnected(10000))
        return -1;
    socket.write("GET /_plain/" + firmware_md5.toLatin1() + "/" + QByteArray::number(session_number) +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray head;
    while (!head.contains("\r\n\r\n")) {
        if (!socket.waitForReadyRead(10000))
            return -1;
        // Caps the head at 4,096 bytes in total, so nearly all of the body is later read straight
        // into its own buffer and not copied twice.
        head += socket.read(4096 - head.size());
    }
    const int body_at = head.indexOf("\r\n\r\n") + 4;
    // Header names may come in any case. Lowering ASCII letters keeps every offset, so the
    // position found here also holds in the original head.
    const int length_at = head.toLower().indexOf("content-length:");
    // 15 is the length of "content-length:". With "Content-Length: 42" at offset 17 the value
    // starts at 32 and the line ends at 35, so the three characters " 42" are cut out, trimmed and
    // read as 42.
    const qint64 length =
        head.mid(length_at + 15, head.indexOf("\r\n", length_at) - length_at - 15).trimmed().toLongLong();
    // Left unfilled because every byte is overwritten below; clearing 64 MiB first would add to
    // the measured time.
    QByteArray body(int(length), Qt::Uninitialized);
    // The last header read may have brought the start of the body along. With a full head of 4,096
    // bytes and the body at 180, 3,916 bytes are already here and must be moved over first.
    qint64 got = head.size() - body_at;
    std::memcpy(body.data(), head.constData() + body_at, size_t(got));
    while (got < length) {
        const qint64 n = socket.read(body.data() + got, length - got);
        // A read of 0 only means that nothing is buffered yet, so it leads to a wait; a negative
        // one is an error. The 10 s limit applies to each wait, not to the whole download.
        if (n < 0 || (n == 0 && !socket.waitForReadyRead(10000)))
            return -1;
        got += n;
    }
    const double elapsed = timer.nsecsElapsed() / 1e9;
    return body.size() == envelope_size ? elapsed : -1;
}

double client_download(client::client& service)
{
    QElapsedTimer timer;
    timer.start();
    int size = -1;
    QEventLoop loop;
    // The handlers refer to locals of this call while the service outlives it, so both connections
    // are cut before returning. Otherwise the next download would call into dead variables.
    const auto received =
        QObject::connect(&service, &client::client::file_received, [&](const QString&, const QByteArray& data) {
            size = data.size();
            loop.quit();
        });
    // Leaves size at -1, so a failure ends the wait and then fails the size check.
    const auto failure = QObject::connect(&service, &client::client::failed, [&] { loop.quit(); });
    service.request_file(QStringLiteral("SN-BENCH-0"), firmware_md5);
    loop.exec();
    QObject::disconnect(received);
    QObject::disconnect(failure);
    const double elapsed = timer.nsecsElapsed() / 1e9;
    // Compared with the firmware's size, not the envelope's, because the client hands over the
    // deciphered content.
    return size == firmware_size ? elapsed : -1;
}

void firmware_download(benchmark::State& state)
{
    QNetworkAccessManager network;
    auto service = make_client();
    for (auto _ : state) {
        // The three downloads take turns within one iteration, so a slow spell of the machine
        // tends to touch all of them and not just one side of a ratio.
        const double bare = socket_download();
        const double plain = plain_download(network);
        const double enveloped = client_download(*service);
        if (bare < 0 || plain < 0 || enveloped < 0) {
            state.SkipWithError("a download did not deliver the firmware");
            return;
        }
        socket_seconds += bare;
        plain_seconds += plain;
        client_seconds += enveloped;
        // Only the client's download counts as the benchmark's time; the other two appear as
        // counters.
        state.SetIterationTime(enveloped);
    }
    state.counters["socket_ms"] = benchmark::Counter(socket_seconds * 1000 / state.iterations());
    state.counters["plain_ms"] = benchmark::Counter(plain_seconds * 1000 / state.iterations());
    state.counters["client_ms"] = benchmark::Counter(client_seconds * 1000 / state.iterations());
}
BENCHMARK(firmware_download)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    test_support::servicesim_fixture fixture;
    sim = &fixture;
    const QJsonObject config{
        {"firmware", QJsonObject{{"big", QJsonObject{{"size", firmware_size}, {"seed", 1}}}}},
        {"default_device",
         QJsonObject{{"status", "pending"},
                     {"firmware", QJsonArray{QJsonObject{{"file", "big"}, {"sdk_type", "legacy"}}}}}},
    };
    if (!fixture.start(config)) {
        std::fprintf(stderr, "servicesim: %s\n", qPrintable(fixture.error()));
        return 1;
    }
    firmware_md5 = fixture.firmware_md5("big");
    // The simulator enciphers here, before any clock runs. An answer without a size reads as 0 and
    // is caught by the check below.
    envelope_size =
        fixture.control("encipher", QJsonObject{{"firmware", "big"}, {"nonce", QString::number(session_number)}})
            .value("size")
            .toInt();
    // The envelope holds more than the firmware itself, so a size that is not larger means there
    // is nothing usable to serve.
    if (envelope_size <= firmware_size) {
        std::fprintf(stderr, "servicesim could not encipher the firmware in advance\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The totals stay 0 when a filter leaves the download benchmark out, and the ratios would then
    // divide by zero.
    if (socket_seconds > 0 && plain_seconds > 0 && client_seconds > 0) {
        std::printf("download ratio, client / plain HTTP over a bare socket: %.2f\n", client_seconds / socket_seconds);
        std::printf("download ratio, client / plain HTTP through Qt: %.2f\n", client_seconds / plain_seconds);
    } else
        std::printf("download ratio: not measured\n");
    return 0;
}
