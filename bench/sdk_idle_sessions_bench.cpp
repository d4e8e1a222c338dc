// Logged-in device sessions with nothing to do, through the SDK's public interface against
// simulated devices (tools/devsim, a process of its own, so its CPU time is not counted):
// - the CPU share of one core the whole process uses with 1,000 sessions (goal under 2 %);
// - as a ratio: the CPU per session with 1,000 sessions over the CPU per session with 100 in the
//   same run (1 when an idle session costs the same however many there are; a timer that walks
//   every session at each wake-up makes it grow with the count).
// Beside each share, the times the process's threads went to sleep per second (each one a wake-up
// later): the count of cross-thread posts that wake a sleeping thread.
// A scripted run: it prints figures and never fails on time.
#include "process_load.h"

#include "UlvarSDK.h"
#include "sdk/device/DevsimPeer.h"

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kSmall = 100;
constexpr int kLarge = 1000;
constexpr double kSeconds = 6.0;

std::mutex loginMutex;
std::condition_variable loginChanged;
int loggedIn = 0;

int32_t OnResult(int32_t, int32_t id, int32_t p1, int32_t, int32_t, const char*, void*, int32_t, void*)
{
    if (id == ULVR_MSG_DEV_STATE && p1 == 6) {
        std::lock_guard<std::mutex> hold(loginMutex);
        ++loggedIn;
        loginChanged.notify_all();
    }
    return 0;
}

// Voluntary context switches of every thread of the process so far.
long Sleeps()
{
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    closedir(tasks);
    return total;
}

struct Idle {
    double share;
    double sleepsPerSecond;
};

Idle Measure()
{
    const long before = Sleeps();
    const auto start = std::chrono::steady_clock::now();
    const double share = idle_cpu_share(kSeconds);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Idle{share, static_cast<double>(Sleeps() - before) / seconds};
}

std::string Address(int i)
{
    return "127.78." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

// Starts devsim with n devices; false when it did not come up.
bool StartDevices(DevsimPeer& devsim, int n)
{
    std::string devices;
    for (int i = 0; i < n; ++i)
        devices += std::string(i > 0 ? "," : "") + R"({"id": "d)" + std::to_string(i) + R"(", "address": ")" +
            Address(i) + R"(", "user": "admin", "password": "secret"})";
    if (devsim.StartConfiguration(R"({"devices": [)" + devices + "]}"))
        return true;
    std::fprintf(stderr, "devsim: %s\n", devsim.Error().c_str());
    return false;
}

// Logs in n sessions (devices first..first+n-1) and waits until all are logged in.
bool LogIn(int first, int n)
{
    for (int i = first; i < first + n; ++i) {
        ULVR_LoginParam login{};
        std::snprintf(login.szHost, sizeof login.szHost, "%s", Address(i).c_str());
        login.nPort = 34567;
        std::snprintf(login.szUser, sizeof login.szUser, "admin");
        std::snprintf(login.szPassword, sizeof login.szPassword, "secret");
        if (ULVR_DevLogin(&login, 30000, i) <= 0)
            return false;
    }
    std::unique_lock<std::mutex> hold(loginMutex);
    return loginChanged.wait_for(hold, std::chrono::minutes(3), [&] { return loggedIn >= first + n; });
}

}  // namespace

int main()
{
    raise_descriptor_limit();
    DevsimPeer devsim;
    if (!StartDevices(devsim, kLarge))
        return 1;
    const ULVR_InitParam init{0, OnResult, nullptr};
    if (ULVR_Init(&init) != 0)
        return 1;
    const Idle bare = Measure();
    if (!LogIn(0, kSmall)) {
        std::fprintf(stderr, "the first %d sessions did not log in\n", kSmall);
        return 1;
    }
    const Idle small = Measure();
    if (!LogIn(kSmall, kLarge - kSmall)) {
        std::fprintf(stderr, "the %d sessions did not log in\n", kLarge);
        return 1;
    }
    const Idle large = Measure();
    ULVR_UnInit();

    std::printf("idle library without sessions: %.2f%% of one core, %.0f thread sleeps/s\n", bare.share * 100.0,
                bare.sleepsPerSecond);
    std::printf("idle with %d logged-in sessions: %.2f%% of one core, %.0f thread sleeps/s\n", kSmall,
                small.share * 100.0, small.sleepsPerSecond);
    std::printf("idle with %d logged-in sessions: %.2f%% of one core (goal under 2%%), %.0f thread sleeps/s\n", kLarge,
                large.share * 100.0, large.sleepsPerSecond);
    const double perSmall = (small.share - bare.share) / kSmall;
    const double perLarge = (large.share - bare.share) / kLarge;
    if (perSmall > 0)
        std::printf("CPU per idle session with %d sessions / with %d sessions: %.2f (1 = every session costs the "
                    "same)\n",
                    kLarge, kSmall, perLarge / perSmall);
    return 0;
}
