// Logged-in device sessions with nothing to do, through the SDK's public interface against
// simulated devices (tools/devsim, a process of its own, so its CPU time is not counted):
// - the CPU share of one core the whole process uses with 1,000 sessions (goal under 2 %);
// - as a ratio: the CPU per session with 1,000 sessions over the CPU per session with 100 in the
//   same run (1 when an idle session costs the same however many there are; a timer that walks
//   every session at each wake-up makes it grow with the count).
// A scripted run: it prints figures and never fails on time.
#include "process_load.h"

#include "UlvarSDK.h"
#include "sdk/device/DevsimPeer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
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
    const double bare = idle_cpu_share(kSeconds);
    if (!LogIn(0, kSmall)) {
        std::fprintf(stderr, "the first %d sessions did not log in\n", kSmall);
        return 1;
    }
    const double small = idle_cpu_share(kSeconds);
    if (!LogIn(kSmall, kLarge - kSmall)) {
        std::fprintf(stderr, "the %d sessions did not log in\n", kLarge);
        return 1;
    }
    const double large = idle_cpu_share(kSeconds);
    ULVR_UnInit();

    std::printf("idle library without sessions: %.2f%% of one core\n", bare * 100.0);
    std::printf("idle with %d logged-in sessions: %.2f%% of one core\n", kSmall, small * 100.0);
    std::printf("idle with %d logged-in sessions: %.2f%% of one core (goal under 2%%)\n", kLarge, large * 100.0);
    const double perSmall = (small - bare) / kSmall;
    const double perLarge = (large - bare) / kLarge;
    if (perSmall > 0)
        std::printf("CPU per idle session with %d sessions / with %d sessions: %.2f (1 = every session costs the "
                    "same)\n",
                    kLarge, kSmall, perLarge / perSmall);
    return 0;
}
