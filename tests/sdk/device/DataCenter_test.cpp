// The device registry: the device table with objects destroyed elsewhere, the LAN search cache
// with its ageing and the re-check of old entries against real listeners on loopback, and the
// re-check made without holding the registry's lock.
#include "SessionHarness.h"
#include "StatusTestPeers.h"
#include "../base/HeldTickClock.h"

#include "device/DataCenter.h"
#include "support/full_backlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

// A listening socket on 127.0.0.1 that nobody accepts from.
struct Listener {
    explicit Listener(int backlog = 16)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        listen(fd, backlog);
    }
    ~Listener() { close(fd); }
    int fd = -1;
    int port = 0;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort()
{
    Listener gone;
    return gone.port;
}

int Update(std::initializer_list<ULVR_DevSearchInfo> records)
{
    const std::vector<ULVR_DevSearchInfo> all(records);
    XBASIC::CAutoLock guard;
    return CDataCenter::Instance(guard)->UpdateSearchResults(all.data(), static_cast<int>(all.size()));
}

class DataCenterTest : public SessionTest {
protected:
    void TearDown() override
    {
        CDataCenter::ReleaseInstance();
        SessionTest::TearDown();
    }
};

TEST_F(DataCenterTest, devices_destroyed_elsewhere_leave_the_table_and_are_made_anew)
{
    XHandle first = 0;
    {
        XBASIC::CAutoLock guard;
        first = CDataCenter::Instance(guard)->GetDevice("cam-1")->handle;
    }
    EXPECT_TRUE(XBASIC::IsObjExist(first));
    EXPECT_EQ(XBASIC::GetObjIntAttr(first, DEV_ATTR_SESSION_ID, -1), 0);
    XBASIC::DestroyObject(first, 0);
    XHandle second = 0;
    {
        XBASIC::CAutoLock guard;
        CDataCenter* registry = CDataCenter::Instance(guard);
        EXPECT_EQ(registry->FindDevice("cam-1"), nullptr);
        second = registry->GetDevice("cam-1")->handle;
        EXPECT_EQ(registry->GetDevice("cam-1")->handle, second) << "found, not made again";
        EXPECT_EQ(registry->AddDevice(second, "cam-2")->handle, second);
        EXPECT_EQ(registry->FindDevice("cam-1"), nullptr) << "renamed";
        EXPECT_NE(registry->FindDevice("cam-2"), nullptr);
    }
    EXPECT_NE(second, first);
    CDataCenter::ReleaseInstance();
    EXPECT_FALSE(XBASIC::IsObjExist(second)) << "released with the registry";
    CDataCenter::ReleaseInstance();
}

TEST_F(DataCenterTest, init_keeps_the_sdk_object_and_makes_the_message_centre_once)
{
    SessionCaller* sdkObject = NewCaller();
    const SDataCenterInit pair{3, sdkObject->GetHandle()};
    {
        XBASIC::CAutoLock guard;
        CDataCenter* registry = CDataCenter::Instance(guard);
        EXPECT_EQ(registry->Init(nullptr), -1);
        EXPECT_EQ(GetDCMSGCenterHandle().Value(), 0) << "a refused init changes nothing";
        EXPECT_EQ(registry->Init(&pair), 0);
    }
    const XHandle centre = GetDCMSGCenterHandle();
    EXPECT_TRUE(XBASIC::IsObjExist(centre));
    EXPECT_EQ(GetSDKObjHandle(), sdkObject->GetHandle());
    {
        XBASIC::CAutoLock guard;
        EXPECT_EQ(CDataCenter::Instance(guard)->Init(&pair), 0);
    }
    EXPECT_EQ(GetDCMSGCenterHandle(), centre);
    CDataCenter::ReleaseInstance();
    EXPECT_FALSE(XBASIC::IsObjExist(centre));
    EXPECT_EQ(GetDCMSGCenterHandle().Value(), 0);
}

TEST_F(DataCenterTest, the_search_cache_keeps_one_entry_per_mac_only_for_usable_records_and_for_30_s)
{
    Listener device;
    const int port = device.port;
    Update({LanRecord("00:12:aa", "sn-one", port, "127.0.0.1"), LanRecord("00:12:aa", "sn-one", port, "127.0.0.2"),
            LanRecord("", "sn-no-mac", port), LanRecord("00:12:bb", "sn-no-port", 0)});
    ULVR_DevSearchInfo out{};
    ASSERT_EQ(CDataCenter::GetSearchedDevice("sn-one", out, 0), 0);
    char ip[32] = {};
    inet_ntop(AF_INET, &out.uHostIP, ip, sizeof ip);
    EXPECT_STREQ(ip, "127.0.0.2") << "the second record of the MAC replaced the first";
    EXPECT_EQ(CDataCenter::GetSearchedDevice("sn-no-mac", out, 0), XBASIC::EE_DISCONNECTED);
    EXPECT_EQ(CDataCenter::GetSearchedDevice("sn-no-port", out, 0), XBASIC::EE_DISCONNECTED);
    EXPECT_EQ(CDataCenter::GetSearchedDevice("", out, 0), XBASIC::EE_DISCONNECTED);

    Advance(31);
    Update({});
    EXPECT_EQ(CDataCenter::GetSearchedDevice("sn-one", out, 0), XBASIC::EE_DISCONNECTED) << "aged out";
    Update({LanRecord("00:12:aa", "sn-one", port)});
    {
        XBASIC::CAutoLock guard;
        CDataCenter::Instance(guard)->DelSearchedDevice("sn-one");
    }
    EXPECT_EQ(CDataCenter::GetSearchedDevice("sn-one", out, 0), XBASIC::EE_DISCONNECTED);
}

TEST_F(DataCenterTest, an_old_entry_is_returned_while_its_device_accepts_and_removed_when_it_refuses)
{
    // The probes' limit passes only when the test moves the clock: the listener's acceptance and
    // the closed port's refusal decide, however late a busy machine runs a probe.
    HeldTickClock held;
    auto alive = std::make_unique<Listener>();
    const int port = alive->port;
    Update({LanRecord("00:12:01", "sn-alive", port), LanRecord("00:12:02", "sn-gone", ClosedPort())});
    Advance(31);
    ULVR_DevSearchInfo out{};
    EXPECT_EQ(CDataCenter::GetSearchedDevice("sn-alive", out, 0), 0);
    EXPECT_EQ(out.nTCPPort, port);
    EXPECT_EQ(CDataCenter::GetSearchedDevice("sn-gone", out, 0), XBASIC::EE_DISCONNECTED);

    // The re-check renewed the entry: the next lookup needs no connection (the listener is gone).
    alive.reset();
    EXPECT_EQ(CDataCenter::GetSearchedDevice("sn-alive", out, 0), 0);
    EXPECT_EQ(out.nTCPPort, port);
}

TEST_F(DataCenterTest, the_re_check_of_an_old_entry_does_not_hold_the_registry_lock)
{
    // A listener whose accept queue is full: the probe's SYN is dropped, and so are the kernel's
    // retries of it.
    test_support::full_backlog full;
    ASSERT_TRUE(full.ok());
    Update({LanRecord("00:12:03", "sn-slow", full.port())});
    Advance(31);
    std::atomic<bool> lookupDone{false};
    std::future<int> lookup;
    std::future<bool> taking;
    // The probe's 1,200 ms pass only when this test moves the clock, so the probe still waits
    // when the registry is taken, however late a busy machine runs the threads that take it.
    HeldTickClock held;
    lookup = std::async(std::launch::async, [&] {
        ULVR_DevSearchInfo out{};
        const int result = CDataCenter::GetSearchedDevice("sn-slow", out, 0);
        lookupDone = true;
        return result;
    });
    ASSERT_TRUE(full.wait_for_dropped_syn(60000, [&] { return lookupDone.load(); })) << "the lookup never probed";
    // Taken on a thread of its own: a registry held across the probe comes free only once the
    // probe has given up, which is only after the clock moves below. Whether the probe still waited
    // is read while the registry is held.
    taking = std::async(std::launch::async, [&] {
        XBASIC::CAutoLock guard;
        CDataCenter::Instance(guard)->FindDevice("anything");
        return full.syn_waiting();
    });
    const bool taken = taking.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    sys::advance_tick_for_test(CDataCenter::kProbeTimeoutMs);
    EXPECT_EQ(lookup.get(), XBASIC::EE_DISCONNECTED) << "the probe gives up after its limit on the tick clock";
    const bool probeWaited = taking.get();
    EXPECT_TRUE(taken && probeWaited) << "the registry was taken only once the probe had given up";
}

}  // namespace
