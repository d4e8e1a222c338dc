// Network-settings changes of the legacy back-end: what it hands to the older device library
// (through a recording table of entry points) and, with the stand-in library, what reaches a
// simulated device as a network change without login.
#include "backend_probe.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <atomic>

using test_support::backend_probe;
using test_support::devsim_device;
using test_support::devsim_fixture;
using test_support::make_legacy;

namespace {

// Upper limit for one wait on an outcome. It leaves room for changes that have to queue behind one
// another.
constexpr int network_outcome_ms = 20000;

// How many network changes are inside the library at once, and the most there ever were.
std::atomic<int> changes_inside{0};
// Only ever raised during a test, and set back to 0 in SetUp. The counter above needs no reset,
// because each call takes its own increment back.
std::atomic<int> most_changes_inside{0};
// How long each fake change stays inside the library; 0 means no sleep. It is atomic like the
// counters, because the fake entry points can run on several threads at once.
std::atomic<int> change_duration_ms{0};

// Both script and log of the fake library: a test sets the two result fields before a call and
// reads the counts, arguments and record after the outcome has arrived.
struct recorded_library {
    int init_calls = 0;
    int init_result = 1;
    int set_network_calls = 0;
    int set_network_result = 1;
    int login_calls = 0;
    QList<int> arguments;
    SDK_CONFIG_NET_COMMON_V3 record{};
    QStringList current_hosts;  // what ordinal 14 was given, one per call
};
// Global because the entry points are plain functions without a context argument through which a
// test could pass its own object.
recorded_library recorded;

std::int32_t fake_init(std::int32_t, std::int32_t)
{
    ++recorded.init_calls;
    return recorded.init_result;
}
std::int32_t fake_connect_time(std::int32_t, std::int32_t)
{
    return 1;
}
// Only counts the call and leaves the output arguments untouched. The await test uses the count to
// show that no login was tried.
std::int32_t fake_login(const char*, std::int32_t, const char*, const char*, brevik_device_info*, std::int32_t*,
                        std::int32_t)
{
    ++recorded.login_calls;
    return 0;
}
std::int32_t fake_logout(std::int32_t)
{
    return 1;
}
std::int32_t fake_set_network(std::int32_t command, std::int32_t channel, void* record, std::int32_t size,
                              std::int32_t wait_ms)
{
    // Counted before the sleep and the lock below, so that calls waiting for either still count as
    // being inside.
    const int inside = ++changes_inside;
    int most = most_changes_inside.load();
    // Raises the maximum without a lock. If another thread stores a value in between, the exchange
    // fails and reloads most: with inside 2 and a new maximum of 3 the loop ends and keeps the 3.
    while (inside > most && !most_changes_inside.compare_exchange_weak(most, inside)) {
    }
    // Sleeps outside the lock, so overlapping calls really spend this time side by side.
    if (change_duration_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(change_duration_ms.load()));
    {
        static std::mutex record_lock;
        std::lock_guard<std::mutex> guard(record_lock);
        ++recorded.set_network_calls;
        recorded.arguments = {command, channel, size, wait_ms};
        // Copies the whole struct whatever the size argument says, so the caller must pass a
        // complete record. The size itself is kept in arguments for the tests to check.
        std::memcpy(&recorded.record, record, sizeof recorded.record);
    }
    --changes_inside;
    return recorded.set_network_result;
}

std::int32_t fake_set_network_at(const char* current_host, std::int32_t command, std::int32_t channel, void* record,
                                 std::int32_t size, std::int32_t wait_ms)
{
    // Done outside the record lock, so a test that installs this entry point must run its changes
    // one after another. The rest goes through fake_set_network, whose counters therefore cover
    // both entry points.
    recorded.current_hosts.append(QString::fromLatin1(current_host));
    return fake_set_network(command, channel, record, size, wait_ms);
}

class legacy_library_calls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recording is global and outlives a test. Assigning a fresh one clears the counts and
        // sets both scripted results back to 1.
        recorded = recorded_library{};
        most_changes_inside = 0;
        change_duration_ms = 0;
        api.init = fake_init;
        api.set_connect_time = fake_connect_time;
        api.login = fake_login;
        api.logout = fake_logout;
        api.set_network = fake_set_network;
        sdk::legacy::use_library(api);
    }
    // Puts the resolved library back, because the tests further down talk to simulated devices and
    // must not run into the fakes.
    void TearDown() override { sdk::legacy::use_library(sdk::brevik_api::resolve()); }

    sdk::brevik_api api;  // without ordinal 14 unless a test adds it

    // Builds a back-end on a known device record. The adjust function runs before init, so the
    // back-end starts with the changed values and not with the defaults.
    std::unique_ptr<sdk::legacy> backend(const std::function<void(device&)>& adjust = {})
    {
        auto b = std::make_unique<sdk::legacy>();
        b->set_timeouts(test_support::patient_timeouts());
        device d;
        // Deliberately not the same as the record's HostIP below. This tells apart the host where
        // the device answers and the address written into the settings.
        d.host = "127.0.0.1";
        d.user = "admin";
        d.password = "secret";
        d.net.HostIP = QHostAddress("10.1.2.3").toIPv4Address();
        d.net.Submask = QHostAddress("255.255.0.0").toIPv4Address();
        d.net.GateWay = QHostAddress("10.1.0.1").toIPv4Address();
        d.net.TCPPort = 34567;
        std::strcpy(d.net.MAC, "00:12:aa:bb:cc:dd");
        if (adjust)
            adjust(d);
        // An EXPECT and not an ASSERT, since a function that returns a value cannot use the fatal
        // form. The test goes on even if init failed.
        EXPECT_TRUE(b->init("line", d));
        return b;
    }

    // Text that does not parse as IPv4 becomes 0, so a typing mistake in a table would look like a
    // zero address.
    static std::uint32_t ip(const char* text) { return QHostAddress(QString::fromLatin1(text)).toIPv4Address(); }
};

TEST_F(legacy_library_calls, start_up_failure_is_retried_by_the_next_init)
{
    recorded.init_result = 0;
    sdk::legacy a;
    EXPECT_FALSE(a.init("a", device{}));
    recorded.init_result = 1;
    sdk::legacy b;
    EXPECT_TRUE(b.init("b", device{}));
    sdk::legacy c;
    EXPECT_TRUE(c.init("c", device{}));
    // The failed init of a and the retry of b make two calls, and c adds none because start-up has
    // already succeeded. The count also relies on start-up being open again when the test begins,
    // whatever ran before it.
    EXPECT_EQ(recorded.init_calls, 2);
}

TEST_F(legacy_library_calls, network_record_reaches_the_library_in_its_layout)
{
    auto b = backend();
    backend_probe probe(b.get());
    b->change_port("http", 8080);
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    EXPECT_EQ(probe.done, 1);
    // In the order in which fake_set_network stores them: command, channel, record size and wait
    // in milliseconds. The size of 308 pins the layout that the library is given.
    EXPECT_EQ(recorded.arguments, (QList<int>{20, -1, 308, 1000}));
    const SDK_CONFIG_NET_COMMON_V3& r = recorded.record;
    EXPECT_EQ(r.HostIP, swap_bytes32(ip("10.1.2.3")));
    EXPECT_EQ(r.Submask, swap_bytes32(ip("255.255.0.0")));
    EXPECT_EQ(r.GateWay, swap_bytes32(ip("10.1.0.1")));
    // Unlike the addresses, the port goes into the record without a byte swap.
    EXPECT_EQ(r.HttpPort, 8080);
    EXPECT_STREQ(r.MAC, "00:12:aa:bb:cc:dd");
    // The change travels without a login, so the credentials have to be inside the record itself.
    EXPECT_STREQ(r.Username, "admin");
    EXPECT_STREQ(r.Password, "secret");
    EXPECT_EQ(r.legacy_flag, 1);
    // The port change leaves the stored record as it was.
    EXPECT_EQ(b->stored_device().net.HttpPort, 0);
}

TEST_F(legacy_library_calls, encrypted_password_is_not_handed_to_the_library)
{
    auto b = backend([](device& d) {
        d.password = "Ab3dE6gH";
        d.password_encrypted = true;
    });
    backend_probe probe(b.get());
    b->change_port("ssl", 443);
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    const char zeros[64] = {};
    // Compares all 64 bytes and not just the text, so remains of the password behind a leading
    // zero byte would be found too.
    EXPECT_EQ(std::memcmp(recorded.record.Password, zeros, 64), 0);
}

TEST_F(legacy_library_calls, library_results_map_to_success_or_failure)
{
    // Neither the sign nor zero decides the result: 1 succeeds and 2 fails, -10005 and -11401
    // succeed and -1 fails. Only listed values count as success.
    const QList<QPair<int, bool>> cases{{0, true}, {1, true}, {-10005, true}, {-11401, true}, {-1, false}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        recorded.set_network_result = c.first;
        auto b = backend();
        backend_probe probe(b.get());
        b->change_port("netip_udp", 34000);
        ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
        EXPECT_EQ(probe.done, c.second ? 1 : 0);
        if (!c.second) {
            ASSERT_EQ(probe.failures.size(), 1);
            // Each operation has its own error number: 8 for a port, 5 for an address, 17 for a
            // subnet and 18 for a fix.
            EXPECT_EQ(probe.failures[0].error, 8);
            EXPECT_EQ(probe.failures[0].text, "Can't change the device's port");
        }
    }
}

TEST_F(legacy_library_calls, unknown_port_kind_fails_without_a_library_call)
{
    auto b = backend();
    backend_probe probe(b.get());
    b->change_port("rtsp", 554);
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 8);
    // Read after the outcome has arrived, so a late call cannot slip past the check.
    EXPECT_EQ(recorded.set_network_calls, 0);
}

TEST_F(legacy_library_calls, address_change_sends_the_mask_rules_and_updates_the_record)
{
    struct ip_case {
        const char* name;
        const char* stored_mask;
        QHostAddress mask;
        const char* sent_mask;
        const char* stored_after;
    };
    const QList<ip_case> cases{
        {"null mask keeps the stored one", "255.255.0.0", QHostAddress(), "255.255.0.0", "255.255.0.0"},
        {"null mask over a zero mask", "0.0.0.0", QHostAddress(), "255.255.255.0", "0.0.0.0"},
        {"given mask", "255.255.0.0", QHostAddress("255.255.255.128"), "255.255.255.128", "255.255.255.128"},
        {"given zero mask", "255.255.0.0", QHostAddress("0.0.0.0"), "255.255.255.0", "255.255.255.0"},
    };
    for (const ip_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = backend([&](device& d) { d.net.Submask = ip(c.stored_mask); });
        backend_probe probe(b.get());
        b->change_ip(QHostAddress("10.9.8.7"), c.mask);
        ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
        EXPECT_EQ(probe.done, 1);
        EXPECT_EQ(recorded.record.HostIP, swap_bytes32(ip("10.9.8.7")));
        EXPECT_EQ(recorded.record.Submask, swap_bytes32(ip(c.sent_mask)));
        // A successful change moves the host to connect to and the address in the stored settings
        // together. If one lagged behind, later operations would use mixed addresses.
        EXPECT_EQ(b->stored_device().host, "10.9.8.7");
        EXPECT_EQ(b->stored_device().net.HostIP, ip("10.9.8.7"));
        EXPECT_EQ(b->stored_device().net.Submask, ip(c.stored_after));
    }

    recorded.set_network_result = -1;
    auto b = backend();
    backend_probe probe(b.get());
    b->change_ip(QHostAddress("10.9.8.7"), QHostAddress());
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 5);
    EXPECT_EQ(b->stored_device().host, "127.0.0.1");
}

TEST_F(legacy_library_calls, rescue_and_subnet_changes)
{
    struct fix_case {
        const char* name;
        bool full;
        const char* stored_mask;
        const char* sent_ip;
        const char* sent_mask;
        const char* sent_gateway;
    };
    const QList<fix_case> cases{
        {"full", true, "255.255.255.128", "192.168.1.123", "255.255.255.0", "192.168.1.1"},
        {"mask with empty last octets", false, "255.255.0.0", "10.1.2.3", "255.255.255.0", "10.1.0.1"},
        {"usable mask kept", false, "255.255.255.128", "10.1.2.3", "255.255.255.128", "10.1.0.1"},
        {"zero mask", false, "0.0.0.0", "10.1.2.3", "255.255.255.0", "10.1.0.1"},
    };
    for (const fix_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = backend([&](device& d) { d.net.Submask = ip(c.stored_mask); });
        backend_probe probe(b.get());
        b->fix(c.full);
        ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
        EXPECT_EQ(probe.done, 1);
        EXPECT_EQ(recorded.record.HostIP, swap_bytes32(ip(c.sent_ip)));
        EXPECT_EQ(recorded.record.Submask, swap_bytes32(ip(c.sent_mask)));
        EXPECT_EQ(recorded.record.GateWay, swap_bytes32(ip(c.sent_gateway)));
        EXPECT_EQ(b->stored_device().net.Submask, ip(c.stored_mask)) << "fix changed the stored record";
    }

    // A subnet change treats the record differently from an address change: the new mask is stored
    // even though the library reports failure.
    recorded.set_network_result = -1;
    auto b = backend();
    backend_probe probe(b.get());
    b->change_subnet(QHostAddress("255.0.0.0"));
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 17);
    EXPECT_EQ(b->stored_device().net.Submask, ip("255.0.0.0")) << "the mask stays also after a failed call";
}

TEST_F(legacy_library_calls, await_without_time_left_gives_up_at_once)
{
    // -0.001 s is -1 ms, which a deadline would take as "never".
    for (float seconds : {-0.001f, -5.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        // Cleared for each row, so that a login in one row does not also fail the rows after it.
        recorded.login_calls = 0;
        auto b = backend();
        backend_probe probe(b.get());
        // The not-a-number row matters because such a value compares false with everything: a
        // plain check for seconds <= 0 would let it through.
        b->await(QHostAddress("127.0.0.1"), seconds);
        ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
        ASSERT_EQ(probe.failures.size(), 1);
        EXPECT_EQ(probe.failures[0].error, 20);
        // Giving up means that not even one login attempt is made, also for exactly 0 seconds.
        EXPECT_EQ(recorded.login_calls, 0);
    }
}

TEST_F(legacy_library_calls, address_changes_refuse_what_is_not_a_usable_ipv4_address)
{
    // A refusal has to happen before the library is called, and it must leave the stored record
    // untouched. Each row names the error number of its own operation.
    struct refusal {
        const char* name;
        std::function<void(sdk::legacy&)> call;
        int error;
        std::uint32_t stored_address;  // HostIP of the stored record
    };
    const std::uint32_t usable = ip("10.1.2.3");
    const QList<refusal> cases{
        {"IPv6 address", [](sdk::legacy& b) { b.change_ip(QHostAddress("fe80::1"), QHostAddress()); }, 5, usable},
        {"null address", [](sdk::legacy& b) { b.change_ip(QHostAddress(), QHostAddress()); }, 5, usable},
        {"any address", [](sdk::legacy& b) { b.change_ip(QHostAddress("0.0.0.0"), QHostAddress()); }, 5, usable},
        {"IPv6 mask", [](sdk::legacy& b) { b.change_ip(QHostAddress("10.9.8.7"), QHostAddress("ffff::")); }, 5, usable},
        {"null mask", [](sdk::legacy& b) { b.change_subnet(QHostAddress()); }, 17, usable},
        {"zero mask", [](sdk::legacy& b) { b.change_subnet(QHostAddress("0.0.0.0")); }, 17, usable},
        {"IPv6 subnet", [](sdk::legacy& b) { b.change_subnet(QHostAddress("ffff:ffff::")); }, 17, usable},
        {"port without an address", [](sdk::legacy& b) { b.change_port("http", 8080); }, 8, 0},
        {"fix without an address", [](sdk::legacy& b) { b.fix(false); }, 18, 0},
        {"named change to IPv6",
         [](sdk::legacy& b) {
             // Called by name, the address arrives in a QVariant. It must meet the same check and
             // give the same error 5 as a direct call.
             b.execute_named("change_ip", {QVariant::fromValue(QHostAddress("::1"))}, true, false, false, true);
         },
         5, usable},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = backend([&](device& d) { d.net.HostIP = c.stored_address; });
        // Taken from the back-end after init, so the comparison below covers just what the refused
        // call might have altered.
        const device before = b->stored_device();
        backend_probe probe(b.get());
        c.call(*b);
        ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
        ASSERT_EQ(probe.failures.size(), 1);
        EXPECT_EQ(probe.failures[0].error, c.error);
        EXPECT_TRUE(probe.failures[0].text.contains("is not a usable IPv4 address"))
            << probe.failures[0].text.toStdString();
        EXPECT_EQ(probe.done, 0);
        EXPECT_EQ(recorded.set_network_calls, 0);
        const device after = b->stored_device();
        EXPECT_EQ(after.host, before.host);
        EXPECT_EQ(std::memcmp(&after.net, &before.net, sizeof after.net), 0);
    }

    // The full rescue needs no stored address: it sends its own.
    auto b = backend([](device& d) { d.net.HostIP = 0; });
    backend_probe probe(b.get());
    // The counterpart of the row with fix(false), which fails with error 18 on the same missing
    // address.
    b->fix(true);
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    EXPECT_EQ(probe.done, 1);
}

TEST_F(legacy_library_calls, one_network_change_at_a_time_whatever_its_kind)
{
    // Holds every call inside the library for 150 ms. Without the delay the calls could finish too
    // quickly to overlap, and the test would pass even with no exclusion between them.
    change_duration_ms = 150;
    std::vector<std::unique_ptr<sdk::legacy>> backends;
    std::vector<std::unique_ptr<backend_probe>> probes;
    for (int i = 0; i < 4; ++i) {
        backends.push_back(backend());
        probes.push_back(std::make_unique<backend_probe>(backends.back().get()));
    }
    // The four changes are started without waiting in between, each on its own back-end. The
    // exclusion must therefore hold across objects and across the kinds of change, not just within
    // one back-end.
    backends[0]->change_ip(QHostAddress("10.9.8.7"), QHostAddress());
    backends[1]->change_port("http", 8080);
    backends[2]->change_subnet(QHostAddress("255.255.255.0"));
    backends[3]->fix(false);
    for (auto& probe : probes) {
        ASSERT_TRUE(probe->wait_outcome(network_outcome_ms));
        EXPECT_EQ(probe->done, 1);
    }
    EXPECT_EQ(recorded.set_network_calls, 4);
    // The maximum must be exactly 1: 0 would mean that no call was seen, and 2 that two changes
    // overlapped.
    EXPECT_EQ(most_changes_inside.load(), 1);
}

TEST_F(legacy_library_calls, every_network_change_goes_to_the_address_the_device_answers_at_now)
{
    api.set_network_at = fake_set_network_at;
    // Installs the table once more, now with ordinal 14 filled in. The tests that leave it out
    // exercise the path through ordinal 13.
    sdk::legacy::use_library(api);
    struct change_case {
        const char* name;
        std::function<void(sdk::legacy&)> run;
        const char* sent_host;  // the record's HostIP
    };
    // The last column varies with the kind of change, while the host that the call is sent to
    // stays the same for every row. Mixing the two up would send a new address's change to where
    // the device is not yet.
    const QList<change_case> cases{
        {"address", [](sdk::legacy& b) { b.change_ip(QHostAddress("10.9.8.7"), QHostAddress()); }, "10.9.8.7"},
        {"port", [](sdk::legacy& b) { b.change_port("netip_tcp", 34000); }, "10.1.2.3"},
        {"subnet", [](sdk::legacy& b) { b.change_subnet(QHostAddress("255.255.255.0")); }, "10.1.2.3"},
        {"rescue", [](sdk::legacy& b) { b.fix(true); }, "192.168.1.123"},
        {"mask repair", [](sdk::legacy& b) { b.fix(false); }, "10.1.2.3"},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.current_hosts.clear();
        // This host appears in no record that is sent, so finding it in the log proves that it
        // came from the stored host and not from HostIP.
        auto b = backend([](device& d) { d.host = "127.0.0.44"; });
        backend_probe probe(b.get());
        c.run(*b);
        ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
        EXPECT_EQ(probe.done, 1);
        // Compares the whole list, so a second call for the same change would fail the test as
        // well.
        EXPECT_EQ(recorded.current_hosts, QStringList{"127.0.0.44"});
        EXPECT_EQ(recorded.record.HostIP, swap_bytes32(ip(c.sent_host)));
    }

    // After a confirmed address change the next change goes to the new address; a stored host
    // that is no IPv4 address leaves the library only the record's address (ordinal 13).
    recorded.current_hosts.clear();
    auto b = backend([](device& d) { d.host = "127.0.0.44"; });
    backend_probe probe(b.get());
    b->change_ip(QHostAddress("127.0.0.45"), QHostAddress());
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    // Without the reset, the outcome of the address change could satisfy the wait for the port
    // change.
    probe.reset();
    b->change_port("http", 8080);
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    // The address change itself still goes to the old address. Only the change after it uses the
    // new one.
    EXPECT_EQ(recorded.current_hosts, (QStringList{"127.0.0.44", "127.0.0.45"}));

    recorded.current_hosts.clear();
    // The fake for ordinal 14 forwards to the one for ordinal 13, so the counter already includes
    // the earlier changes. One more call with no host logged shows that ordinal 13 was used
    // directly.
    const int before = recorded.set_network_calls;
    auto named = backend([](device& d) { d.host = "dvr.example"; });
    backend_probe named_probe(named.get());
    named->change_port("http", 8080);
    ASSERT_TRUE(named_probe.wait_outcome(network_outcome_ms));
    EXPECT_EQ(named_probe.done, 1);
    EXPECT_TRUE(recorded.current_hosts.isEmpty());
    EXPECT_EQ(recorded.set_network_calls, before + 1);
}

// With the stand-in library, against a simulated device on loopback.
class legacy_network_change : public ::testing::Test {
protected:
    // Returns a back-end that has already identified its device, because a change is built from
    // the stored record. The probe here ends with the function, so each test attaches a new one.
    std::unique_ptr<sdk::legacy> identified(const devsim_device& dev)
    {
        auto b = make_legacy(dev);
        backend_probe probe(b.get());
        b->identify();
        EXPECT_TRUE(probe.wait_outcome(network_outcome_ms));
        EXPECT_EQ(probe.data.size(), 1);
        return b;
    }

    devsim_fixture sim;
};

TEST_F(legacy_network_change, address_change_moves_the_device_and_the_backend_follows)
{
    // The second device is a bystander: it shows that a change is taken by the addressed device
    // and not by its neighbour.
    ASSERT_TRUE(sim.start_random(2)) << sim.error().toStdString();
    const devsim_device& dev = sim.device(0);
    auto b = identified(dev);
    // Nothing but the back-end's stored record tells the library where the device is now.
    const QString new_address = dev.address.left(dev.address.lastIndexOf('.') + 1) + "200";
    backend_probe probe(b.get());
    b->change_ip(QHostAddress(new_address), QHostAddress("255.255.0.0"));
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    ASSERT_EQ(probe.done, 1) << (probe.failures.isEmpty() ? "" : probe.failures[0].text.toStdString());
    EXPECT_EQ(sim.state(dev.id).value("address").toString(), new_address);
    EXPECT_EQ(b->stored_device().host, new_address);
    // Only the matching device took it.
    EXPECT_EQ(sim.state(sim.device(1).id).value("address").toString(), sim.device(1).address);
    const QJsonArray datagrams = sim.record(dev.id).value("datagrams").toArray();
    // Exactly one datagram may arrive; a repeated send would be counted here.
    ASSERT_EQ(datagrams.size(), 1);
    EXPECT_EQ(datagrams[0].toObject().value("id").toInt(), 1532);

    probe.reset();
    // Identifying again uses the updated host, so it proves more than the stored text: the device
    // must really answer at the new address.
    b->identify();
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    EXPECT_EQ(probe.data.size(), 1) << "the back-end does not reach the device at its new address";
}

TEST_F(legacy_network_change, port_change_reaches_the_device_at_its_stored_address)
{
    ASSERT_TRUE(sim.start_random(1)) << sim.error().toStdString();
    const devsim_device& dev = sim.device(0);
    auto b = identified(dev);
    backend_probe probe(b.get());
    b->change_port("netip_udp", 34999);
    ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
    EXPECT_EQ(probe.done, 1);
    // The check reads the device's own settings, so it also covers which field the port kind
    // netip_udp ends up in.
    EXPECT_EQ(sim.state(dev.id).value("net_common").toObject().value("UDPPort").toInt(), 34999);
}

TEST_F(legacy_network_change, library_sends_a_change_only_to_a_usable_current_address)
{
    ASSERT_TRUE(sim.start_random(1)) << sim.error().toStdString();
    const devsim_device& dev = sim.device(0);
    // Calls the library directly, without a back-end that would fill or check the record. The
    // function types must match the ordinals, since the cast checks nothing, and init has to come
    // before the first change.
    const auto init = reinterpret_cast<brevik_init_fn>(brevik_ordinal(1));
    const auto set_network_at = reinterpret_cast<brevik_set_network_at_fn>(brevik_ordinal(14));
    ASSERT_TRUE(init && set_network_at);
    ASSERT_EQ(init(0, 0), 1);
    SDK_CONFIG_NET_COMMON_V3 record;
    // Clears every byte first, so fields not set below are zero and the copied MAC text has its
    // terminator.
    std::memset(&record, 0, sizeof record);
    const QByteArray mac = dev.mac.toLatin1();
    // Copies at most one byte less than the field holds, which keeps the last byte zero as the end
    // of the text.
    std::memcpy(record.MAC, mac.constData(), std::min<std::size_t>(mac.size(), sizeof record.MAC - 1));
    std::strcpy(record.Username, dev.user.toLatin1().constData());
    std::strcpy(record.Password, dev.password.toLatin1().constData());
    record.HostIP = swap_bytes32(QHostAddress(dev.address).toIPv4Address());
    record.Submask = swap_bytes32(QHostAddress("255.255.255.0").toIPv4Address());
    record.HttpPort = 8090;
    record.legacy_flag = 1;
    // Where nobody listens the wait runs out; a text that is no IPv4 address sends nothing.
    const QString nobody = dev.address.left(dev.address.lastIndexOf('.') + 1) + "239";
    // Not one of these hosts may yield a success. The first three are no usable address; the last
    // is well formed but belongs to nobody, so this call lasts its 200 ms.
    for (const QByteArray& host :
         {QByteArray("not an address"), QByteArray("0.0.0.0"), QByteArray("::1"), nobody.toLatin1()}) {
        SCOPED_TRACE(host.constData());
        EXPECT_EQ(set_network_at(host.constData(), BREVIK_NETWORK_SETTINGS, -1, &record, sizeof record, 200), -1);
    }
    EXPECT_EQ(set_network_at(nullptr, BREVIK_NETWORK_SETTINGS, -1, &record, sizeof record, 200), -1);
    // The result of -1 alone would not show whether something was sent, so the device's log and
    // its port are checked too.
    EXPECT_TRUE(sim.record(dev.id).value("datagrams").toArray().isEmpty());
    EXPECT_NE(sim.state(dev.id).value("net_common").toObject().value("HttpPort").toInt(), 8090);

    // The same record now succeeds, with just the host and the wait changed, which shows that the
    // earlier refusals were not caused by its contents.
    EXPECT_EQ(
        set_network_at(dev.address.toLatin1().constData(), BREVIK_NETWORK_SETTINGS, -1, &record, sizeof record, 2000),
        1);
    EXPECT_EQ(sim.state(dev.id).value("net_common").toObject().value("HttpPort").toInt(), 8090);
}

TEST_F(legacy_network_change, refused_or_unanswered_changes_fail_within_the_wait)
{
    struct refusal {
        const char* name;
        QJsonObject faults;
        QString password;
        bool applied;  // a silent device still takes the change; it only does not say so
    };
    ASSERT_TRUE(sim.start_random(1)) << sim.error().toStdString();
    const devsim_device& dev = sim.device(0);
    const QList<refusal> cases{
        {"wrong password", QJsonObject{}, "not-the-password", false},
        {"silent device", QJsonObject{{"silence", QJsonArray{1532}}}, dev.password, true},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = identified(dev);
        device d = b->stored_device();
        // Replaced after the identification, which needs the right password to fill the stored
        // record.
        d.password = c.password;
        b->update_device(d);
        ASSERT_TRUE(sim.clear_faults(dev.id));
        // The faults come after the identification as well, so they affect the change and nothing
        // before it.
        ASSERT_TRUE(sim.set_faults(dev.id, c.faults));
        backend_probe probe(b.get());
        QElapsedTimer t;
        t.start();
        // Each row uses its own port, so a value left on the device by one row cannot be taken for
        // the result of the other.
        const int port = c.applied ? 8082 : 8081;
        b->change_port("http", port);
        ASSERT_TRUE(probe.wait_outcome(network_outcome_ms));
        ASSERT_EQ(probe.failures.size(), 1);
        EXPECT_EQ(probe.failures[0].error, 8);
        // Within the change's own wait, far from the minute another change's could hold it.
        EXPECT_LT(t.elapsed(), 30000);
        // The port must match exactly when the row says the change was applied. The silent device
        // has taken it although the back-end reports error 8, so this failure means unconfirmed,
        // not unchanged.
        EXPECT_EQ(sim.state(dev.id).value("net_common").toObject().value("HttpPort").toInt() == port, c.applied);
    }
}

}  // namespace
