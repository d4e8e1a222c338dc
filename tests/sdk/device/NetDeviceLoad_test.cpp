// Two hundred device sessions of one SDK instance against as many simulated devices in one devsim
// process: all log in, all upgrade a 1 MiB file, and idle sessions cost no thread and no
// descriptor beyond their one socket.
#include "../base/TempDir.h"
#include "DevsimPeer.h"
#include "SessionHarness.h"

#include "device/DevUpgrade.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

// Puts one SDK instance under load from a single test thread. One devsim process plays a device on
// each of many loopback addresses, a session logs in to each, and one shared caller gathers all
// their messages. Thread and descriptor counts from /proc, taken before the first session exists,
// are the baseline for the limits checked after the logins; the thread limit is checked again
// after the upgrades.
constexpr int kSessions = 200;

// Listing /proc/self/fd opens a descriptor of its own, which is in the count before and after and
// so cancels out. A folder that cannot be opened throws.
std::size_t Entries(const char* folder)
{
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

class NetDeviceLoadTest : public SessionTest { };

TEST_F(NetDeviceLoadTest, two_hundred_sessions_log_in_and_upgrade_without_a_thread_or_descriptor_per_idle_session)
{
    std::mt19937 random(std::random_device{}());
    const int net = 16 + static_cast<int>(random() % 200);
    std::vector<std::string> addresses;
    std::string devices;
    for (int i = 0; i < kSessions; ++i) {
        // Every login uses port 34567, so the address alone tells the devices apart: i = 0 gives
        // 127.net.1.1 and i = 199 gives 127.net.1.200.
        addresses.push_back("127." + std::to_string(net) + "." + std::to_string(1 + i / 250) + "." +
                            std::to_string(1 + i % 250));
        devices += std::string(i > 0 ? "," : "") + R"({"id": "d)" + std::to_string(i) + R"(", "address": ")" +
            addresses.back() +
            R"(", "user": "admin", "password": "secret", "faults": {"upgrade_reboot": false, "progress": [100],
               "upgrade_result": 100, "upload_md5": false, "progress_interval_ms": 1}})";
    }
    DevsimPeer peer;
    ASSERT_TRUE(peer.StartConfiguration(R"({"devices": [)" + devices + "]}")) << peer.Error();

    TempDir dir;
    const std::string firmware = dir / "firmware.bin";
    {
        // The inner scope closes the stream, so the whole file is written out before an upgrade
        // opens it.
        std::ofstream out(firmware, std::ios::binary);
        for (int i = 0; i < (1 << 20); ++i)
            out.put(static_cast<char>(i * 13));
    }

    SessionCaller* caller = NewCaller();
    const std::size_t threadsBefore = Entries("/proc/self/task");
    const std::size_t descriptorsBefore = Entries("/proc/self/fd");
    std::vector<XHandle> sessions;
    for (const std::string& address : addresses) {
        sessions.push_back(NewSession());
        ASSERT_GE(Login(sessions.back(), caller, address, 34567, "secret"), 0);
    }
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE, kSessions, 60000));
    for (const auto& answer : caller->EventsWithId(DEV_MSG_LOGIN))
        EXPECT_EQ(answer.param1, 0);
    // Needs exactly 200 states, so a missing login or an extra disconnection fails here.
    EXPECT_EQ(caller->States(), std::vector<int>(kSessions, DEV_STATE_LOGGED_IN));
    // Idle sessions: one socket each, and no thread of their own.
    EXPECT_LE(Entries("/proc/self/fd"), descriptorsBefore + kSessions + 8);
    // The 8 spare entries leave room for shared helpers; one thread per session would add 200.
    EXPECT_LE(Entries("/proc/self/task"), threadsBefore + 8);

    for (XHandle session : sessions)
        StartDevUpgrade(caller->GetHandle(), session, firmware.c_str());
    // Keyed by sender, so a session that reports its end twice still counts once, with its last
    // result.
    auto ended = [&] {
        std::map<int, int> ends;
        for (const auto& e : caller->EventsWithId(UPGRADE_MSG_REPORT))
            if (e.param1 == UPGRADE_STAGE_END)
                ends[e.sender] = e.param2;
        return ends;
    };
    ASSERT_TRUE(Eventually([&] { return ended().size() == static_cast<std::size_t>(kSessions); }, 120000));
    for (const auto& end : ended())
        EXPECT_EQ(end.second, UPGRADE_END_DONE);
    EXPECT_LE(Entries("/proc/self/task"), threadsBefore + 8);
}

}  // namespace
