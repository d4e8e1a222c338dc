// What a larger fleet costs `tavrine --batch` per device, so that work growing with the fleet
// shows as a ratio. First the program's CPU seconds per GiB uploaded at 200 and at 2,000
// devices in the same run (target: 2,000 against 200 at most 1.2). Then the update service's
// requests per second inside a 500-device run against the client alone sending the same 500
// update queries (target: at least 0.8); the service holds each answer 20 ms, as a real one
// takes its time, so the queries queue up in both and the rate is the client's. Beside each
// rate, the client's own time per request (its mean) against the goal of 2 ms: from the moment
// servicesim hands one answer's last bytes to its socket to the moment the kernel receives the
// next request there, so that neither servicesim's hold, nor its work, nor its thread's wait to
// run and read the request counts. The firmware comes from the cache (a one-device run fills
// it first), so only update queries and confirmations reach the service during the runs. An
// argument names another build of the program to measure instead of the one built beside the
// benchmark.
#include "services/client.h"
#include "batch_task_file.h"
#include "support/devsim_fixture.h"
#include "support/servicesim_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int small_fleet = 200;
constexpr int large_fleet = 2000;
constexpr int service_fleet = 500;
constexpr int image_size = 4 << 20;
constexpr int answer_delay_ms = 20;
constexpr double gib = double(1 << 30);
constexpr double own_time_goal_ms = 2.0;

QJsonObject offered_image(int delay_ms)
{
    QJsonObject behaviour{{"status", "pending"}, {"firmware", QJsonArray{QJsonObject{{"file", "image"}}}}};
    if (delay_ms > 0)
        behaviour.insert("faults", QJsonObject{{"any", QJsonObject{{"delay_ms", delay_ms}}}});
    return behaviour;
}

struct run_figures {
    int exit_code = -1;
    double seconds = 0;
    double cpu_seconds = 0;  // the program's own user + system time
};

class fleet_bench {
public:
    bool prepare(const QString& measured)
    {
        // A /24 holds 250 devices: the fleet spreads over several random prefixes.
        QList<test_support::devsim_device> fleet;
        QStringList prefixes;
        while (fleet.size() < large_fleet) {
            const QString prefix = test_support::devsim_fixture::random_prefix();
            if (prefixes.contains(prefix))
                continue;
            prefixes.append(prefix);
            for (test_support::devsim_device d :
                 test_support::devsim_fixture::make_devices(std::min(250, large_fleet - int(fleet.size())), prefix)) {
                d.id = QStringLiteral("p%1%2").arg(prefixes.size()).arg(d.id);
                d.faults = QJsonObject{{"upgrade_reboot", false}, {"progress_interval_ms", 10}};
                fleet.append(d);
            }
        }
        if (!devsim.start(fleet)) {
            std::fprintf(stderr, "devsim: %s\n", qPrintable(devsim.error()));
            return false;
        }
        // Every serial is offered the image: the default device answers them all.
        if (!service.start(
                QJsonObject{{"firmware", QJsonObject{{"image", QJsonObject{{"size", image_size}, {"seed", 5}}}}},
                            {"default_device", offered_image(0)}})) {
            std::fprintf(stderr, "servicesim: %s\n", qPrintable(service.error()));
            return false;
        }
        program = dir.filePath(QStringLiteral("tavrine"));
        return QFile::copy(measured, program) &&
            QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    }

    run_figures run(int devices)
    {
        const QString csv = dir.filePath(QStringLiteral("devices.csv"));
        if (!write_batch_task_file(csv, devsim, devices))
            return {};
        run_figures f;
        QProcess p;
        p.setProcessEnvironment(service.installation_environment());
        p.setWorkingDirectory(dir.path());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        const double cpu_before = children_cpu_seconds();
        QElapsedTimer timer;
        timer.start();
        p.start(program, {QStringLiteral("--batch"), csv});
        if (!p.waitForStarted() || !p.waitForFinished(1800000)) {
            p.kill();
            p.waitForFinished();
            return f;
        }
        f.seconds = double(timer.nsecsElapsed()) / 1e9;
        f.cpu_seconds = children_cpu_seconds() - cpu_before;
        f.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return f;
    }

    // CPU seconds per GiB uploaded of a run of `devices`; 0 when the run did not succeed.
    double cpu_per_gib(int devices)
    {
        const run_figures f = run(devices);
        const double uploaded = double(devices) * image_size / gib;
        std::printf("%d devices: %.1f s, exit code %d, the program used %.1f CPU s: %.2f CPU s per GiB uploaded\n",
                    devices, f.seconds, f.exit_code, f.cpu_seconds, f.cpu_seconds / uploaded);
        std::fflush(stdout);
        return f.exit_code == 0 ? f.cpu_seconds / uploaded : 0;
    }

    // Requests per second as the service saw them arrive, while update queries were waiting:
    // every request from the first update query to the last one counts, confirmations that
    // lines sent between them too, as they take their turn in the same queue.
    double request_rate()
    {
        const QJsonArray seen = service.requests();
        double first = 0, last = 0;
        for (const QJsonValue& r : seen)
            if (r.toObject().value("kind").toString() == QLatin1String("update")) {
                const double t = r.toObject().value("time").toDouble();
                first = first == 0 ? t : std::min(first, t);
                last = std::max(last, t);
            }
        int inside = 0;
        for (const QJsonValue& r : seen) {
            const double t = r.toObject().value("time").toDouble();
            if (t >= first && t <= last)
                ++inside;
        }
        return last > first && inside > 1 ? double(inside - 1) / (last - first) : 0;
    }

    // The client's own time between servicesim's answers and the requests that follow them, in
    // the same span as request_rate; "what" names the measurement. With the service's own time
    // per request (from a request's arrival to its answer, less the hold) for scale, and the part
    // of it that servicesim's thread took to read a request that had arrived.
    void print_own_time(const char* what)
    {
        struct span {
            double arrived, answered, read;
            bool operator<(const span& o) const { return arrived < o.arrived; }
        };
        std::vector<span> spans;
        double first = 0, last = 0;
        for (const QJsonValue& v : service.requests()) {
            const QJsonObject r = v.toObject();
            if (!r.contains("answered"))
                continue;
            spans.push_back(
                {r.value("arrived").toDouble(), r.value("answered").toDouble(), r.value("read").toDouble()});
            if (r.value("kind").toString() == QLatin1String("update")) {
                first = first == 0 ? spans.back().arrived : std::min(first, spans.back().arrived);
                last = std::max(last, spans.back().arrived);
            }
        }
        std::sort(spans.begin(), spans.end());
        std::vector<double> own, service_own, read_late;
        for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
            if (spans[i].arrived < first || spans[i + 1].arrived > last)
                continue;
            service_own.push_back((spans[i].answered - spans[i].arrived) * 1000.0 - answer_delay_ms);
            read_late.push_back((spans[i].read - spans[i].arrived) * 1000.0);
            // Only a request that came after the answer before it is on the one-at-a-time path.
            if (spans[i + 1].arrived >= spans[i].answered)
                own.push_back((spans[i + 1].arrived - spans[i].answered) * 1000.0);
        }
        if (own.empty()) {
            std::printf("%s: the client's own time per request not measured\n", what);
            return;
        }
        const auto mean = [](const std::vector<double>& v) {
            double sum = 0;
            for (double x : v)
                sum += x;
            return v.empty() ? 0.0 : sum / double(v.size());
        };
        // The ratio is taken of the mean: inside a run every line has made its query long before
        // the answers ahead of it are in, so the long gaps of the first second are time the
        // client spent on a request that was waiting, and they count.
        std::sort(own.begin(), own.end());
        std::printf("%s: the client's own time per request mean %.2f ms (p50 %.2f, p90 %.2f, p99 %.2f, max %.2f, "
                    "over %zu requests), servicesim's own %.2f ms (%.2f of it before it read a request); own time "
                    "mean / goal of %.0f ms: %.2f (target <= 1)\n",
                    what, mean(own), own[own.size() / 2], own[own.size() * 9 / 10], own[own.size() * 99 / 100],
                    own.back(), own.size(), mean(service_own), mean(read_late), own_time_goal_ms,
                    mean(own) / own_time_goal_ms);
    }

    // The client alone, asking for every serial of the service fleet at once.
    double client_alone_rate()
    {
        client::client alone;
        alone.setup(QStringLiteral("00112233445566778899aabbccddeeff"), service.install_id, 4242, service.install_key,
                    false);
        alone.set_server(QHostAddress::LocalHost, service.port());
        int ended = 0;
        QEventLoop loop;
        const auto one_ended = [&] {
            if (++ended == service_fleet)
                loop.quit();
        };
        QObject::connect(&alone, &client::client::update_found, one_ended);
        QObject::connect(&alone, &client::client::failed, one_ended);
        service.clear_requests();
        client::device_info info;
        info.kind = 1;
        info.hardware = QStringLiteral("HI3516EV300_85H50AI");
        info.version = QStringLiteral("V5.00.R02.000529B2.10010.346624.0000000");
        for (int i = 0; i < service_fleet; ++i)
            alone.request_update(devsim.device(i).serial, info);
        loop.exec();
        return request_rate();
    }

    test_support::devsim_fixture devsim;
    test_support::servicesim_fixture service;
    QTemporaryDir dir;
    QString program;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fleet_bench bench;
    if (!bench.prepare(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(TAVRINE_PROGRAM_PATH)))
        return 1;
    const run_figures warm = bench.run(1);
    std::printf("one device, filling the cache: %.1f s, exit code %d\n", warm.seconds, warm.exit_code);

    const double small = bench.cpu_per_gib(small_fleet);
    const double large = bench.cpu_per_gib(large_fleet);
    if (small > 0 && large > 0)
        std::printf("CPU per GiB at %d devices / at %d devices: %.2f (target <= 1.2)\n", large_fleet, small_fleet,
                    large / small);
    else
        std::printf("CPU per GiB ratio not measured: a run failed\n");

    if (!bench.service.set_default_device(offered_image(answer_delay_ms))) {
        std::fprintf(stderr, "servicesim: the answer delay was not set\n");
        return 1;
    }
    const double alone = bench.client_alone_rate();
    std::printf("client alone: %d update queries at %.1f requests per second (answers held %d ms)\n", service_fleet,
                alone, answer_delay_ms);
    bench.print_own_time("client alone");
    bench.service.clear_requests();
    const run_figures f = bench.run(service_fleet);
    const double inside = bench.request_rate();
    std::printf("inside a %d-device run (%.1f s, exit code %d): %.1f requests per second while update queries waited\n",
                service_fleet, f.seconds, f.exit_code, inside);
    bench.print_own_time("inside the run");
    if (alone > 0 && inside > 0 && f.exit_code == 0)
        std::printf("requests per second inside the run / the client alone: %.2f (target >= 0.8)\n", inside / alone);
    else
        std::printf("request rate ratio not measured: a run failed\n");
    return 0;
}
