// Many legacy back-ends uploading firmware at once to simulated devices on loopback: total
// time, peak threads, peak memory, and the time per device at 100 devices against 10.
#include "device/sdk/legacy.h"
#include "proc_status.h"
#include "support/devsim_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

long status_value(const char* key)
{
    return proc_status_value(QStringLiteral("self"), key);
}

// Keyed by device count. Each benchmark run stores its result here, and main reads both entries
// once the runs are over.
std::map<int, double> per_device_ms;

void bench_backends(benchmark::State& state)
{
    const int devices = int(state.range(0));
    // 4 << 20 bytes is 4 MiB, and the same buffer is passed to every back-end.
    const QByteArray firmware(4 << 20, '\x42');
    for (auto _ : state) {
        test_support::devsim_fixture sim;
        if (!sim.start_random(devices, [](QList<test_support::devsim_device>& l) {
                for (auto& d : l)
                    d.faults = QJsonObject{{"upgrade_reboot", false}, {"progress_interval_ms", 10}};
            })) {
            state.SkipWithError(sim.error().toUtf8().constData());
            return;
        }
        std::vector<std::unique_ptr<sdk::legacy>> backends;
        int finished = 0, failed = 0;
        // Receiver for the lambdas below. It lives on this thread, so signals emitted from other
        // threads are queued and run inside processEvents, and the plain int counters need no
        // lock. Being declared after the counters, it is destroyed before them, which drops the
        // connections first.
        QObject context;
        for (int i = 0; i < devices; ++i) {
            auto b = std::make_unique<sdk::legacy>();
            device d;
            d.host = sim.device(i).address;
            d.port = sim.device(i).port;
            d.user = sim.device(i).user;
            d.password = sim.device(i).password;
            b->init(sim.device(i).id, d);
            QObject::connect(b.get(), &sdk::prototype::flash_progress, &context,
                             [&](QString, sdk::prototype::flash_progress_type s, uint, uint) {
                                 if (s == sdk::prototype::flash_progress_type::done)
                                     ++finished;
                                 else if (s == sdk::prototype::flash_progress_type::failure)
                                     ++failed;
                             });
            QObject::connect(b.get(), &sdk::prototype::failed, &context, [&](QString, int, QString) { ++failed; });
            backends.push_back(std::move(b));
        }
        long peak_threads = 0;
        QElapsedTimer t;
        t.start();
        for (auto& b : backends)
            b->flash(firmware);
        // Ends when the reported outcomes reach the device count, or after 600,000 ms (ten
        // minutes) if some never report.
        while (finished + failed < devices && t.elapsed() < 600000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Sampled once per pass, so a spike between two passes can be missed.
            peak_threads = std::max(peak_threads, status_value("Threads:"));
            QThread::msleep(5);
        }
        // Read before the waits below, so the time the back-ends take to wind down is not counted.
        const double total_ms = double(t.elapsed());
        for (auto& b : backends)
            b->wait(60000);
        state.SetIterationTime(total_ms / 1000.0);
        state.counters["total_ms"] = total_ms;
        // For example, 100 devices done in 5,000 ms give 50 ms per device.
        state.counters["per_device_ms"] = total_ms / devices;
        state.counters["peak_threads"] = double(peak_threads);
        // VmHWM is the kernel's high-water mark for the whole process, so one read at the end is
        // enough, but a later run also includes the peak of earlier ones.
        state.counters["vm_hwm_kib"] = double(status_value("VmHWM:"));
        state.counters["failed"] = failed;
        per_device_ms[devices] = total_ms / devices;
    }
}

// Manual time makes the library report the value given to SetIterationTime, which leaves out
// starting the simulator and setting up the back-ends.
BENCHMARK(bench_backends)->Arg(10)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter can leave out either run. Checking count first keeps operator[] from
    // inserting a zero entry. With 100 ms per device at 10 and 50 ms at 100, the ratio printed is
    // 0.50.
    if (per_device_ms.count(10) && per_device_ms.count(100) && per_device_ms[10] > 0)
        std::printf("time per device, 100 devices against 10: %.2f (linear growth would keep it at 1.00 or below)\n",
                    per_device_ms[100] / per_device_ms[10]);
    return 0;
}
