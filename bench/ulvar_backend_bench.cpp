// Firmware upgrades through the ulvar back-end (the device SDK, libUlvarSDK.so) against the legacy
// back-end's own upload of the same 8 MiB to the same simulated devices, in the same run:
// - one device: the time of the ulvar upgrade (from flash_file on the temporary file the core has
//   written: logged in, sent, installed) as a ratio to the legacy one (from flash with the bytes),
//   target at most 1.5, median of several alternating rounds; and how long each took until its
//   first block left (login and the device's consent);
// - 32 devices at once: the aggregate MB/s of each back-end side by side;
// - beside each, the CPU time per MiB of this process (every thread: the tool's, the SDK's) while the
//   back-end of one kind ran (the simulated devices run in a process of their own), and the share of
//   the thread that waits for the devices, as the tool's own thread does.
// A scripted run: it prints figures and never fails on time.
#include "device/sdk/legacy.h"
#include "device/sdk/ulvar.h"
#include "netip_upload.h"
#include "support/devsim_fixture.h"
#include "tavrine/device/sdk/backend_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int firmware_size = 8 << 20;
constexpr int rounds = 9;
constexpr int fleet = 32;
constexpr qint64 give_up_ms = 600000;

QByteArray firmware()
{
    QByteArray bytes(firmware_size, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + 17);
    return bytes;
}

enum class kind { legacy, ulvar };

struct timing {
    double total = -1;  // seconds until the last device ended; negative when any failed
    double first_block = 0;  // seconds until the first device's first block left
    double cpu = 0;  // CPU seconds of the whole process over the same span
    double main_cpu = 0;  // of it, the CPU seconds of the thread that waits for the devices (the tool's)
};

double cpu_seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Upgrades every device at once through back-ends of one kind.
timing upgrade_all(kind k, const test_support::devsim_fixture& sim, int devices, const QByteArray& image)
{
    QElapsedTimer t;
    timing result;
    std::vector<std::unique_ptr<sdk::prototype>> backends;
    int done = 0, failed = 0;
    QObject context;
    // Sleeps until the last device has ended: a loop that polled for events would keep this
    // thread busy and count its own spinning as the back-end's CPU time.
    QEventLoop wait;
    for (int i = 0; i < devices; ++i) {
        std::unique_ptr<sdk::prototype> b;
        if (k == kind::legacy)
            b = std::make_unique<sdk::legacy>();
        else
            b = std::make_unique<sdk::ulvar>();
        if (!b->init(sim.device(i).id, test_support::device_for(sim.device(i))))
            return result;
        QObject::connect(b.get(), &sdk::prototype::flash_progress, &context,
                         [&](QString, sdk::prototype::flash_progress_type s, uint, uint) {
                             if (s == sdk::prototype::flash_progress_type::sending && result.first_block == 0)
                                 result.first_block = double(t.nsecsElapsed()) / 1e9;
                             if (s == sdk::prototype::flash_progress_type::done)
                                 ++done;
                             else if (s == sdk::prototype::flash_progress_type::failure)
                                 ++failed;
                             if (done + failed >= devices)
                                 wait.quit();
                         });
        QObject::connect(b.get(), &sdk::prototype::failed, &context, [&](QString, int, QString) {
            if (++failed + done >= devices)
                wait.quit();
        });
        backends.push_back(std::move(b));
    }
    // As the core hands the firmware over: the ulvar kind gets a verified temporary file, written
    // before the clock starts (the core's work, the same for every kind that takes a file).
    if (k == kind::ulvar)
        for (auto& b : backends)
            if (!b->write_tmp_file(image, true))
                return result;
    const double cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double main_cpu_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    t.start();
    for (auto& b : backends) {
        if (k == kind::legacy)
            b->flash(image);
        else
            b->flash_file(QString());
    }
    QTimer::singleShot(give_up_ms, &wait, &QEventLoop::quit);
    if (done + failed < devices)
        wait.exec();
    if (failed == 0 && done == devices)
        result.total = double(t.nsecsElapsed()) / 1e9;
    result.cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    result.main_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - main_cpu_start;
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    sdk::ulvar_api linked;
    linked.init = &ULVR_Init;
    linked.login = &ULVR_DevLogin;
    linked.upgrade = &ULVR_DevUpgrade;
    linked.logout = &ULVR_DevLogout;
    sdk::ulvar::use_library(linked);

    test_support::devsim_fixture sim;
    if (!sim.start_random(fleet, [](QList<test_support::devsim_device>& list) {
            for (auto& d : list)
                d.faults = quick_install_faults();
        })) {
        std::fprintf(stderr, "devsim did not start: %s\n", qPrintable(sim.error()));
        return 1;
    }
    const QByteArray image = firmware();
    const double mib = double(firmware_size) / (1 << 20);

    std::vector<double> legacy_s, ulvar_s, legacy_first, ulvar_first, legacy_cpu, ulvar_cpu, legacy_main_cpu,
        ulvar_main_cpu;
    for (int r = 0; r < rounds; ++r) {
        const timing legacy = upgrade_all(kind::legacy, sim, 1, image);
        const timing ulvar = upgrade_all(kind::ulvar, sim, 1, image);
        if (legacy.total < 0 || ulvar.total < 0) {
            std::fprintf(stderr, "an upgrade of one device failed\n");
            return 1;
        }
        legacy_s.push_back(legacy.total);
        ulvar_s.push_back(ulvar.total);
        legacy_first.push_back(legacy.first_block);
        ulvar_first.push_back(ulvar.first_block);
        legacy_cpu.push_back(legacy.cpu);
        ulvar_cpu.push_back(ulvar.cpu);
        legacy_main_cpu.push_back(legacy.main_cpu);
        ulvar_main_cpu.push_back(ulvar.main_cpu);
    }
    const double legacy_one = median(legacy_s), ulvar_one = median(ulvar_s);
    std::printf("one %.0f MiB upgrade, median of %d: legacy %.3f s (first block after %.3f s), ulvar %.3f s (first "
                "block after %.3f s)\n",
                mib, rounds, legacy_one, median(legacy_first), ulvar_one, median(ulvar_first));
    std::printf("ulvar time against legacy: %.2f (target 1.50 or below)\n", ulvar_one / legacy_one);
    std::printf("CPU time per MiB, median (whole process): legacy %.2f ms, ulvar %.2f ms, ratio %.2f\n",
                median(legacy_cpu) * 1e3 / mib, median(ulvar_cpu) * 1e3 / mib, median(ulvar_cpu) / median(legacy_cpu));
    std::printf("of it on the waiting (tool's) thread, median: legacy %.2f ms, ulvar %.2f ms\n",
                median(legacy_main_cpu) * 1e3 / mib, median(ulvar_main_cpu) * 1e3 / mib);

    const timing legacy_all = upgrade_all(kind::legacy, sim, fleet, image);
    const timing ulvar_all = upgrade_all(kind::ulvar, sim, fleet, image);
    const double legacy_fleet = legacy_all.total, ulvar_fleet = ulvar_all.total;
    if (legacy_fleet < 0 || ulvar_fleet < 0) {
        std::fprintf(stderr, "an upgrade of the %d devices at once failed\n", fleet);
        return 1;
    }
    const double megabytes = double(fleet) * firmware_size / 1e6;
    std::printf("%d devices at once, %.0f MiB each: legacy %.1f MB/s (%.2f s), ulvar %.1f MB/s (%.2f s)\n", fleet, mib,
                megabytes / legacy_fleet, legacy_fleet, megabytes / ulvar_fleet, ulvar_fleet);
    std::printf("ulvar aggregate MB/s against legacy: %.2f\n", legacy_fleet / ulvar_fleet);
    std::printf("%d devices, CPU time per MiB (whole process): legacy %.2f ms, ulvar %.2f ms\n", fleet,
                legacy_all.cpu * 1e3 / (fleet * mib), ulvar_all.cpu * 1e3 / (fleet * mib));
    std::printf("%d devices, of it on the waiting (tool's) thread: legacy %.2f ms, ulvar %.2f ms\n", fleet,
                legacy_all.main_cpu * 1e3 / (fleet * mib), ulvar_all.main_cpu * 1e3 / (fleet * mib));
    return 0;
}
