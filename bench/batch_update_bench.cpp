// `tavrine --batch` updating 200 simulated devices with an 8 MiB image under the limits 8, 32
// and 0 (all at once): wall time, peak threads and peak memory of the program, and the wall time
// as a ratio to the ideal 200 x (time of one device) / limit. The firmware comes from the cache
// (a warm-up run fills it), so the runs measure the devices' side of the job.
#include "proc_status.h"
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
#include <sys/resource.h>
#include <cstdio>

namespace {

constexpr int device_count = 200;

struct run_figures {
    double seconds = 0;
    long peak_threads = 0;
    long peak_rss_kib = 0;
    int exit_code = -1;
    double cpu_seconds = 0;  // the program's own user + system time
};

double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
            devices.insert(d.serial, QJsonObject{{"status", "pending"},
                                                 {"firmware", QJsonArray{QJsonObject{{"file", "image"}}}}});
        if (!service.start(QJsonObject{{"firmware", QJsonObject{{"image", QJsonObject{{"size", 8 << 20}, {"seed", 9}}}}},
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
        QFile csv(dir.filePath(QStringLiteral("devices.csv")));
        csv.open(QIODevice::WriteOnly);
        for (int i = 0; i < devices; ++i) {
            const auto& d = devsim.device(i);
            csv.write(QStringLiteral("%1,%2,%3,%4\n").arg(d.address).arg(d.port).arg(d.user, d.password).toUtf8());
        }
        csv.close();

        run_figures f;
        QProcess p;
        p.setProcessEnvironment(service.installation_environment());
        p.setWorkingDirectory(dir.path());
        p.setStandardOutputFile(QProcess::nullDevice());
        const double cpu_before = children_cpu_seconds();
        QElapsedTimer timer;
        timer.start();
        p.start(program, {QStringLiteral("--batch"), csv.fileName()});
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
                    device_count, limit, f.seconds, f.cpu_seconds, f.peak_threads, f.peak_rss_kib / 1024.0,
                    f.exit_code, ideal, f.seconds / ideal, limit == 32 ? " (target <= 1.3)" : "");
    }
    return 0;
}
