// `tavrine --batch` updating 200 simulated devices with an 8 MiB image.
// First under the limits 8, 32 and 0 (all at once): wall time, peak threads and peak memory of
// the program, and the wall time as a ratio to the ideal 200 x (time of one device) / limit.
// Then the upload itself, with devices that report the install at once: the aggregate upload at
// limit 32 against 32 stop-and-wait socket pairs moving the same images in the same run, and the
// program's CPU time per GiB uploaded against that of the tool's NETIP client uploading to one
// device. The firmware comes from the cache (a warm-up run fills it), so the runs measure the
// devices' side of the job; devsim serves the devices from several threads, so that it is not
// what limits them.
#include "netip_upload.h"
#include "proc_status.h"
#include "stop_and_wait.h"
#include "batch_task_file.h"
#include "support/devsim_fixture.h"
#include "support/servicesim_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr int device_count = 200;
constexpr int image_size = 8 << 20;
constexpr double gib = double(1 << 30);
constexpr int rounds = 3;

struct run_figures {
    double seconds = 0;
    long peak_threads = 0;
    long peak_rss_kib = 0;
    int exit_code = -1;
    double cpu_seconds = 0;  // the program's own user + system time
};

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Wall seconds for `pairs` stop-and-wait socket pairs to make `uploads` uploads of the image
// between them, each on a connection of its own; 0 when an upload failed.
double stop_and_wait_pairs(int pairs, int uploads, const QByteArray& image)
{
    std::vector<std::unique_ptr<stop_and_wait::pair>> pool;
    for (int i = 0; i < pairs; ++i) {
        pool.push_back(std::make_unique<stop_and_wait::pair>());
        if (!pool.back()->usable())
            return 0;
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> senders;
    for (auto& pair : pool)
        senders.emplace_back([&, p = pair.get()] {
            while (next++ < uploads)
                if (!p->upload(image))
                    failed = true;
        });
    for (std::thread& t : senders)
        t.join();
    return failed ? 0 : double(timer.nsecsElapsed()) / 1e9;
}

// CPU seconds per GiB of the tool's NETIP client uploading the image to one device at a time,
// measured on this thread, where the client runs; 0 when an upload failed. One device's upload
// runs where the scheduler put the two ends, which makes a single measure vary by several times:
// the client uploads to eight devices in turn, each served by another thread of the simulator.
double client_cpu_seconds_per_gib(const QList<test_support::devsim_device>& devices, const QByteArray& image)
{
    constexpr int targets = 8;
    constexpr int uploads = 4;
    double cpu = 0;
    for (int i = 0; i < targets && i < devices.size(); ++i) {
        netip_upload client;
        if (!client.connect(devices.at(i)))
            return 0;
        const double before = thread_cpu_seconds();
        for (int n = 0; n < uploads; ++n)
            if (!client.upload(image))
                return 0;
        cpu += thread_cpu_seconds() - before;
    }
    return cpu / (double(std::min<int>(targets, devices.size())) * uploads * image.size() / gib);
}

// CPU seconds of each thread of a process, by thread id.
std::map<QString, double> thread_cpu_seconds(qint64 pid)
{
    std::map<QString, double> seconds;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The fields after the parenthesised name: state is the 3rd field, utime the 14th, stime the 15th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            seconds[tid] =
                double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

long status_value(qint64 pid, const char* key)
{
    return proc_status_value(QString::number(pid), key);
}

class batch_bench {
public:
    bool prepare()
    {
        if (!devsim.start_random(device_count, [](QList<test_support::devsim_device>& l) {
                for (auto& d : l)
                    d.faults = QJsonObject{{"upgrade_reboot", false}, {"progress_interval_ms", 10}};
            })) {
            std::fprintf(stderr, "devsim: %s\n", qPrintable(devsim.error()));
            return false;
        }
        QJsonObject devices;
        for (const auto& d : devsim.devices())
            devices.insert(
                d.serial, QJsonObject{{"status", "pending"}, {"firmware", QJsonArray{QJsonObject{{"file", "image"}}}}});
        if (!service.start(
                QJsonObject{{"firmware", QJsonObject{{"image", QJsonObject{{"size", image_size}, {"seed", 9}}}}},
                            {"devices", devices}})) {
            std::fprintf(stderr, "servicesim: %s\n", qPrintable(service.error()));
            return false;
        }
        program = dir.filePath(QStringLiteral("tavrine"));
        return QFile::copy(QStringLiteral(TAVRINE_PROGRAM_PATH), program) &&
            QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    }

    run_figures run(int devices, int limit)
    {
        QFile config(dir.filePath(QStringLiteral("tq.config")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[General]\nlimit_concurrent_tasks=%1\n").arg(limit).toUtf8());
        config.close();
        const QString csv = dir.filePath(QStringLiteral("devices.csv"));
        if (!write_batch_task_file(csv, devsim, devices))
            return {};

        run_figures f;
        QProcess p;
        p.setProcessEnvironment(service.installation_environment());
        p.setWorkingDirectory(dir.path());
        p.setStandardOutputFile(QProcess::nullDevice());
        const double cpu_before = children_cpu_seconds();
        QElapsedTimer timer;
        timer.start();
        p.start(program, {QStringLiteral("--batch"), csv});
        p.waitForStarted();
        const qint64 pid = p.processId();
        while (!p.waitForFinished(20)) {
            f.peak_threads = std::max(f.peak_threads, status_value(pid, "Threads:"));
            f.peak_rss_kib = std::max(f.peak_rss_kib, status_value(pid, "VmHWM:"));
            if (timer.elapsed() > 600000) {
                p.kill();
                p.waitForFinished();
                return f;
            }
        }
        f.seconds = double(timer.nsecsElapsed()) / 1e9;
        f.cpu_seconds = children_cpu_seconds() - cpu_before;
        f.exit_code = p.exitCode();
        return f;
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
    batch_bench bench;
    if (!bench.prepare())
        return 1;
    bench.run(1, 0);  // fills the cache
    const run_figures one = bench.run(1, 0);
    std::printf("one device: %.2f s (exit code %d)\n", one.seconds, one.exit_code);
    for (int limit : {8, 32, 0}) {
        const run_figures f = bench.run(device_count, limit);
        const double ideal = device_count * one.seconds / (limit == 0 ? device_count : limit);
        std::printf("%d devices, limit %d: %.2f s (the program used %.2f s of CPU), peak %ld threads, peak RSS "
                    "%.1f MiB, exit code %d; ratio to the ideal %.2f s: %.2f%s\n",
                    device_count, limit, f.seconds, f.cpu_seconds, f.peak_threads, f.peak_rss_kib / 1024.0, f.exit_code,
                    ideal, f.seconds / ideal, limit == 32 ? " (target <= 1.3)" : "");
    }

    // The upload itself: devices report the install as soon as the image is in.
    for (const auto& d : bench.devsim.devices())
        if (!bench.devsim.set_faults(d.id, quick_install_faults())) {
            std::fprintf(stderr, "devsim: faults of %s not set\n", qPrintable(d.id));
            return 1;
        }
    QByteArray image(image_size, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 131 + 17);
    const double uploaded_gib = double(device_count) * image_size / gib;
    std::vector<double> throughputs, pair_ratios, cpu_ratios;
    for (int round = 1; round <= rounds; ++round) {
        const double client_cpu = client_cpu_seconds_per_gib(bench.devsim.devices(), image);
        const double pairs = stop_and_wait_pairs(32, device_count, image);
        const auto devsim_before = thread_cpu_seconds(bench.devsim.process_id());
        const run_figures f = bench.run(device_count, 32);
        // How busy the simulator was: its busiest thread near 100% would make it the limit.
        double devsim_total = 0, devsim_busiest = 0;
        for (const auto& [tid, seconds] : thread_cpu_seconds(bench.devsim.process_id())) {
            const auto before = devsim_before.find(tid);
            const double used = seconds - (before == devsim_before.end() ? 0 : before->second);
            devsim_total += used;
            devsim_busiest = std::max(devsim_busiest, used);
        }
        if (client_cpu <= 0 || pairs <= 0 || f.seconds <= 0 || f.exit_code != 0) {
            std::printf("round %d: not measured (client %.3f, pairs %.3f s, program exit code %d)\n", round, client_cpu,
                        pairs, f.exit_code);
            continue;
        }
        const double throughput = uploaded_gib * gib / f.seconds;
        const double cpu_per_gib = f.cpu_seconds / uploaded_gib;
        throughputs.push_back(throughput);
        pair_ratios.push_back(pairs / f.seconds);
        cpu_ratios.push_back(cpu_per_gib / client_cpu);
        std::printf("round %d: limit 32, %d x %d MiB in %.2f s: %.0f MB/s; 32 stop-and-wait pairs: %.2f s, %.0f MB/s; "
                    "program %.2f CPU s/GiB, one device's client %.2f CPU s/GiB; devsim %.2f CPU s, its busiest "
                    "thread busy %.0f%% of the run\n",
                    round, device_count, image_size >> 20, f.seconds, throughput / 1e6, pairs,
                    uploaded_gib * gib / pairs / 1e6, cpu_per_gib, client_cpu, devsim_total,
                    100 * devsim_busiest / f.seconds);
    }
    std::printf("aggregate upload at limit 32: %.0f MB/s (target >= 1000 on 8 cores); ratio to 32 stop-and-wait pairs: "
                "%.2f (target >= 0.5)\n",
                median(throughputs) / 1e6, median(pair_ratios));
    std::printf("program CPU per GiB uploaded / one device's client CPU per GiB: %.2f (target <= 1.5)\n",
                median(cpu_ratios));
    return 0;
}
