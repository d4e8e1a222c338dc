// The LAN device search. The reply parser and the address texts run anywhere; searches broadcast,
// so the *_in_namespace cases run only inside the network namespace tools/netns-run makes (ctest
// runs them so), against devsim's UDP responder and a responder of the test's own.
#include "../net/LoopbackPeers.h"
#include "DevsimPeer.h"
#include "support/private_namespace.h"

#include "../base/RunOnTestClock.h"
#include "../base/HeldTickClock.h"
#include "UlvarSDK.h"
#include "device/DevSearcher.h"
#include "net/UlvarLib.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using ULVR_LIB::CDevSearcher;
using ULVR_LIB::DevSearchList;

namespace {

constexpr int kSearchPort = 34569;
// The longest wait the search keeps (strictly between 2,000 and 10,000 ms): the peers' answers have
// that long to come, and a case that needs the wait over moves the tick clock past it.
constexpr int kWaitMs = 9999;

std::uint32_t Address(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

ULVR_DevSearchInfo Parsed(std::string body, int* result = nullptr)
{
    ULVR_DevSearchInfo record{};
    const int r = ULVR_LIB::ParseDevSearchReply(body.data(), static_cast<int>(body.size()), record);
    if (result != nullptr)
        *result = r;
    return record;
}

TEST(DevSearchReply, fills_the_record_from_the_net_common_members)
{
    const ULVR_DevSearchInfo r = Parsed(R"({"network.netcommon":{"HostName":"cam","HostIP":"0x0A01A8C0",)"
                                        R"("Submask":"255.255.255.0","GateWay":"0x0101A8C0","HttpPort":80,)"
                                        R"("TCPPort":34567,"SSLPort":8443,"UDPPort":34568,"TCPMaxConn":10,)"
                                        R"("MonMode":"TCP","MaxBps":40,"UseHSDownLoad":7,"MAC":"00:12:2c:aa:bb:cc",)"
                                        R"("SN":"SN123","DeviceType":2,"ChannelNum":4},"Ret":100})");
    EXPECT_STREQ(r.szHostName, "cam");
    EXPECT_EQ(r.uHostIP, Address("192.168.1.10"));
    EXPECT_EQ(r.uSubmask, Address("255.255.255.0"));
    EXPECT_EQ(r.uGateWay, Address("192.168.1.1"));
    EXPECT_EQ(r.nHttpPort, 80);
    EXPECT_EQ(r.nTCPPort, 34567);
    EXPECT_EQ(r.nSSLPort, 8443);
    EXPECT_EQ(r.nUDPPort, 34568);
    EXPECT_EQ(r.nTCPMaxConn, 10);
    EXPECT_STREQ(r.szMonMode, "TCP");
    EXPECT_EQ(r.nMaxBps, 40);
    EXPECT_EQ(r.bUseHSDownLoad, 1);
    EXPECT_STREQ(r.szMAC, "00:12:2c:aa:bb:cc");
    EXPECT_STREQ(r.szSN, "SN123");
    EXPECT_EQ(r.nDeviceType, 2);
    EXPECT_EQ(r.nChannelNum, 4);
}

TEST(DevSearchReply, mends_the_leading_zero_device_type_and_nothing_else)
{
    std::string body = R"({"NetWork.NetCommon":{"SN":"S1","DeviceType" : 00,"MAC":"m"}})";
    ULVR_DevSearchInfo record{};
    EXPECT_EQ(ULVR_LIB::ParseDevSearchReply(body.data(), 0, record), 1);
    EXPECT_STREQ(record.szSN, "S1");
    EXPECT_EQ(record.nDeviceType, 0);
    EXPECT_NE(body.find(R"("DeviceType" :  0,)"), std::string::npos) << "mended in the caller's text";

    int result = -1;
    const ULVR_DevSearchInfo other = Parsed(R"({"NetWork.NetCommon":{"SN":"S1","ChannelNum" : 01,}})", &result);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(other.szSN, "");
}

TEST(DevSearchReply, texts_are_cut_to_their_fields_and_missing_parts_stay_zero)
{
    const std::string longName(100, 'n');
    const ULVR_DevSearchInfo r =
        Parsed(R"({"NetWork.NetCommon":{"HostName":")" + longName + R"(","MonMode":")" + longName + R"("}})");
    EXPECT_EQ(std::string(r.szHostName), longName.substr(0, 63));
    EXPECT_EQ(std::string(r.szMonMode), longName.substr(0, 31));
    const ULVR_DevSearchInfo none = Parsed(R"({"Ret":100})");
    const ULVR_DevSearchInfo zero{};
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0);
    int result = -1;
    Parsed("not json", &result);
    EXPECT_EQ(result, 0);
}

TEST(DevSearchReply, address_texts_in_every_form_devices_write)
{
    struct Case {
        const char* text;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"192.168.1.10", Address("192.168.1.10")},
        {"0x0A01A8C0", Address("192.168.1.10")},
        {"0X0A01A8C0", Address("192.168.1.10")},
        {"167880896", Address("192.168.1.10")},  // 0x0A01A8C0 in decimal
        {"300.1.1.1", Address("44.1.1.1")},  // each number cut to its low byte
        {"1..2.3", 0},
        {"1.2.3", 1},  // not four parts: read as one decimal number
        {"camera", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ULVR_LIB::IPStrToInt(c.text), c.expected) << (c.text != nullptr ? c.text : "null");
}

// One datagram: the 20-byte NETIP header with the id and the body with its NUL.
std::string Datagram(std::uint16_t id, const std::string& body)
{
    std::string bytes(20, '\0');
    bytes[0] = '\xFF';
    bytes[14] = static_cast<char>(id & 0xFF);
    bytes[15] = static_cast<char>(id >> 8);
    const std::uint32_t length = body.empty() ? 0 : static_cast<std::uint32_t>(body.size() + 1);
    std::memcpy(&bytes[16], &length, 4);
    if (!body.empty())
        bytes += body + '\0';
    return bytes;
}

std::string Reply(const std::string& members)
{
    return R"({"NetWork.NetCommon":{)" + members + R"(},"Ret":100})";
}

// Port 34569 at an address given in host order.
sockaddr_in AtSearchPort(std::uint32_t address)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kSearchPort);
    at.sin_addr.s_addr = htonl(address);
    return at;
}

// Answers every search request by broadcasting its datagrams to port 34569, as devices do.
class Responder {
public:
    explicit Responder(std::vector<std::string> answers) : m_answers(std::move(answers))
    {
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in any = AtSearchPort(INADDR_ANY);
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        EXPECT_EQ(pipe2(m_stop, O_CLOEXEC), 0);
        m_thread = std::thread([this] { Run(); });
    }
    ~Responder()
    {
        const char one = 1;
        EXPECT_EQ(write(m_stop[1], &one, 1), 1);
        m_thread.join();
        close(m_socket);
        close(m_stop[0]);
        close(m_stop[1]);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    int Requests() const { return m_requests.load(); }
    // Answers every later request with this datagram too.
    void Add(std::string answer)
    {
        std::lock_guard<std::mutex> hold(m_answersLock);
        m_answers.push_back(std::move(answer));
    }
    // Waits for the count of requests to pass n (a minute at most).
    bool WaitForMoreThan(int n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_requests.load() <= n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    void Run()
    {
        sockaddr_in everyone = AtSearchPort(INADDR_BROADCAST);
        for (;;) {
            pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {m_socket, POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0)
                continue;
            if (fds[0].revents != 0)
                return;
            char buffer[2048];
            const ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
            if (n != 20 || static_cast<unsigned char>(buffer[14]) != 0xFA || buffer[15] != 0x05)
                continue;
            ++m_requests;
            std::lock_guard<std::mutex> hold(m_answersLock);
            for (const std::string& answer : m_answers)
                sendto(m_socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&everyone),
                       sizeof everyone);
        }
    }

    std::mutex m_answersLock;
    std::vector<std::string> m_answers;
    int m_socket = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

std::set<std::string> Serials(const DevSearchList& list)
{
    std::set<std::string> serials;
    for (const ULVR_DevSearchInfo& r : list)
        serials.insert(r.szSN);
    return serials;
}

const ULVR_DevSearchInfo* Find(const DevSearchList& list, const char* serial)
{
    for (const ULVR_DevSearchInfo& r : list)
        if (std::strcmp(r.szSN, serial) == 0)
            return &r;
    return nullptr;
}

class DevSearch_in_namespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test_support::in_private_namespace())
            GTEST_SKIP() << "broadcasts: run under tools/netns-run";
        // A search of an earlier case may have ended less than a second ago.
        sys::advance_tick_for_test(1000);
    }
};

// Three devsim devices and a responder that answers with a device twice (the first answer
// wins), one that writes "DeviceType" : 00, one without serial number, a datagram of only a
// header, one with another id, one whose reported address differs from where it answers from
// but which takes a TCP connection there, and one that takes none.
TEST_F(DevSearch_in_namespace, finds_each_device_once_checks_addresses_and_answers_from_its_cache)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.StartConfiguration(R"({"discovery": {"port": 34569, "any": true, "broadcast_answers": true},
        "devices": [
          {"address": "127.77.0.1", "serial": "SIM1", "mac": "00:12:2c:77:00:01"},
          {"address": "127.77.0.2", "serial": "SIM2", "mac": "00:12:2c:77:00:02"},
          {"address": "127.77.0.3", "serial": "SIM3", "mac": "00:12:2c:77:00:03"}]})"))
        << devsim.Error();
    // The probe's listener on every address: where the search connects shows in the accepted
    // sockets' own addresses.
    const int probeListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(probeListener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(probeListener, 8), 0);
    const int probePort = sdktest::LocalPort(probeListener);
    const std::string port = std::to_string(probePort);
    sdktest::RefusingPort closed;
    std::vector<std::string> answers{
        Datagram(1531,
                 Reply(R"("SN":"SN-A","MAC":"AA:00:00:00:00:01","HostName":"first",)"
                       R"("HostIP":"0x0100D50A","TCPPort":34567,"DeviceType" : 00,"ChannelNum":2)")),
        Datagram(1531, Reply(R"("SN":"SN-A","MAC":"AA:00:00:00:00:01","HostName":"second")")),
        Datagram(1531, Reply(R"("SN":"","MAC":"AA:00:00:00:00:09")")),
        Datagram(1531, ""),
        Datagram(1532, Reply(R"("SN":"SN-WRONG-ID","MAC":"AA:00:00:00:00:08")")),
        Datagram(1531, Reply(R"("SN":"SN-PROBE","MAC":"AA:00:00:00:00:02","HostIP":"0x0100007F","TCPPort":)" + port)),
        Datagram(1531,
                 Reply(R"("SN":"SN-FAR","MAC":"AA:00:00:00:00:03","HostIP":"10.213.0.99","TCPPort":)" +
                       std::to_string(closed.Port()))),
    };
    Responder responder(answers);

    DevSearchList list;
    XBASIC::CKeyValue replies;
    EXPECT_EQ(CDevSearcher::SearchDevices(list, replies, "", "", 1, kWaitMs), 6);

    // From now on the network also has SN-NEW. Within 1,000 ms of the tick clock the same six
    // records come from the cache: a search that asked the network would find the seventh. The
    // clock stands from the first search's return until the cached searches are done, however long
    // a busy machine takes for them. (A request of the first search may still be on its way to the
    // responder; what it brings is never read.)
    DevSearchList again;
    XBASIC::CKeyValue againReplies;
    DevSearchList cachedNew;
    {
        sdktest::HeldTickClock held;
        responder.Add(Datagram(1531, Reply(R"("SN":"SN-NEW","MAC":"AA:00:00:00:00:04","HostIP":"0x0100D50A")")));
        EXPECT_EQ(CDevSearcher::SearchDevices(again, againReplies, "", "", 1, kWaitMs), 6);
        EXPECT_EQ(CDevSearcher::SearchBySN(cachedNew, "SN-NEW", 1, kWaitMs), 0)
            << "a filtered search within 1,000 ms is answered from the cache too";
    }
    EXPECT_EQ(Serials(again), Serials(list));
    EXPECT_STREQ(againReplies.GetValue("SN-FAR_AA:00:00:00:00:03", ""),
                 replies.GetValue("SN-FAR_AA:00:00:00:00:03", ""));

    EXPECT_EQ(Serials(list), (std::set<std::string>{"SIM1", "SIM2", "SIM3", "SN-A", "SN-PROBE", "SN-FAR"}));
    const ULVR_DevSearchInfo* a = Find(list, "SN-A");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->szHostName, "first");
    EXPECT_EQ(a->nDeviceType, 0);
    EXPECT_EQ(a->nChannelNum, 2);
    EXPECT_EQ(a->uHostIP, Address("10.213.0.1"));
    EXPECT_EQ(Find(list, "SN-PROBE")->uHostIP, Address("10.213.0.1")) << "reachable where it answered from";
    EXPECT_EQ(Find(list, "SN-FAR")->uHostIP, Address("10.213.0.99")) << "unreachable there: its own address";
    EXPECT_EQ(Find(list, "SIM2")->uHostIP, Address("127.77.0.2"));
    EXPECT_EQ(Find(list, "SIM2")->nTCPPort, 34567);
    EXPECT_NE(std::string(replies.GetValue("SN-PROBE_AA:00:00:00:00:02", "")).find("SN-PROBE"), std::string::npos);

    // The search connected once, to the source address, never to the address the reply named.
    std::vector<std::string> connectedTo;
    for (int fd; (fd = accept4(probeListener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(fd)) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        char text[32] = {};
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        connectedTo.push_back(text);
    }
    close(probeListener);
    EXPECT_EQ(connectedTo, std::vector<std::string>{"10.213.0.1"});

    // Later, a filtered search asks the network again and ends with its first match.
    sys::advance_tick_for_test(1000);
    DevSearchList one;
    EXPECT_EQ(CDevSearcher::SearchBySN(one, "SN-NEW", 1, kWaitMs), 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_STREQ(one[0].szSN, "SN-NEW");
    DevSearchList both;
    XBASIC::CKeyValue bothReplies;
    EXPECT_EQ(CDevSearcher::SearchDevices(both, bothReplies, "AA:00:00:00:00:02", "SN-PROBE", 1, kWaitMs), 1);
    EXPECT_STREQ(both.at(0).szSN, "SN-PROBE");

    // The replies kept are those of the last search that asked the network; what earlier searches
    // found is gone.
    OS::SZString json;
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson("SN-PROBE", "AA:00:00:00:00:02", json), 1);
    EXPECT_NE(std::string(json.c_str()).find("SN-PROBE"), std::string::npos);
    OS::SZString bySerial;
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson("SN-PROBE", nullptr, bySerial), 1);
    OS::SZString byMac;
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson(nullptr, "AA:00:00:00:00:02", byMac), 1);
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson(nullptr, nullptr, byMac), 0);
    OS::SZString earlier;
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson("SN-FAR", "AA:00:00:00:00:03", earlier), 0);
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson("SIM1", nullptr, earlier), 0);
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson(nullptr, "AA:00:00:00:00:04", earlier), 0);
}

// Runs a search on a thread of its own while the test moves the clock.
std::future<int> SearchOnThread(int waitMs, const char* serial)
{
    return std::async(std::launch::async, [waitMs, serial] {
        DevSearchList list;
        return CDevSearcher::SearchBySN(list, serial, 1, waitMs);
    });
}

bool Ended(std::future<int>& search)
{
    return search.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

// Before, a search with nothing to read slept a millisecond at a time: a thousand wake-ups a second
// for as long as it waited.
TEST_F(DevSearch_in_namespace, a_search_with_nothing_to_read_sleeps_until_a_datagram_comes)
{
    constexpr int kSearchMs = 2100;
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    DevSearchList list;
    EXPECT_EQ(CDevSearcher::SearchBySN(list, nullptr, 1, kSearchMs), 0);
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    // A wake-up every 50 ms and one broadcast a second make about fifty; a 1 ms sleep, even one a
    // busy machine stretches to 5 ms, makes over four hundred.
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 200);
}

// Nobody answers: whether the search still runs after the clock moved shows in its next request
// (each round of requests is two datagrams here: from veth0's address and from the any-address).
TEST_F(DevSearch_in_namespace, wait_outside_two_to_ten_seconds_becomes_four_seconds)
{
    struct Case {
        int waitMs;
        int stillRunsAtMs;
        int endedAtMs;
    };
    const Case cases[] = {{2000, 3000, 4100},  {2001, 1000, 2100}, {9999, 9000, 10100},
                          {10000, 3000, 4100}, {0, 3000, 4100},    {-5, 3000, 4100}};
    Responder listener({});
    for (const Case& c : cases) {
        const int before = listener.Requests();
        // The search starts after this reading: the clock moved to stillRunsAtMs past it is within
        // the wait however long the machine took to start the search and send its first requests.
        const std::uint64_t start = sys::tick_ms();
        std::future<int> search = SearchOnThread(c.waitMs, nullptr);
        ASSERT_TRUE(listener.WaitForMoreThan(before + 1)) << c.waitMs;
        const std::uint64_t stillRuns = start + static_cast<std::uint64_t>(c.stillRunsAtMs);
        const std::uint64_t now = sys::tick_ms();
        sys::advance_tick_for_test(stillRuns > now ? stillRuns - now : 0);
        ASSERT_TRUE(listener.WaitForMoreThan(before + 2)) << c.waitMs << ": ended too early";
        sys::advance_tick_for_test(static_cast<std::uint64_t>(c.endedAtMs - c.stillRunsAtMs));
        ASSERT_TRUE(Ended(search)) << c.waitMs << ": still running";
        EXPECT_EQ(search.get(), 0);
        sys::advance_tick_for_test(1000);
    }
}

TEST_F(DevSearch_in_namespace, filtered_search_without_a_match_ends_at_its_deadline)
{
    Responder responder({Datagram(1531, Reply(R"("SN":"OTHER","MAC":"AA:00:00:00:00:05")"))});
    const int before = responder.Requests();
    std::future<int> search = SearchOnThread(kWaitMs, "MISSING");
    ASSERT_TRUE(responder.WaitForMoreThan(before));
    sys::advance_tick_for_test(kWaitMs + 1);
    ASSERT_TRUE(Ended(search));
    EXPECT_EQ(search.get(), 0);
}

// The bytes waiting in the receive queues of the UDP sockets bound to port 34569 (the search's),
// read from the kernel's table of this namespace; -1 when no socket is bound there.
long QueuedAtSearchPort()
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    long queued = -1;
    while (std::getline(table, line)) {
        char local[64] = {};
        char remote[64] = {};
        unsigned state = 0;
        unsigned long tx = 0;
        unsigned long rx = 0;
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %lx:%lx", local, remote, &state, &tx, &rx) != 5)
            continue;
        const char* port = std::strchr(local, ':');
        if (port != nullptr && std::strtol(port + 1, nullptr, 16) == kSearchPort)
            queued = (queued < 0 ? 0 : queued) + static_cast<long>(rx);
    }
    return queued;
}

// A peer that sends search replies nobody asked for to 127.0.0.1:34569, each naming a new device,
// on a thread of its own: every intervalMs one, or (0) as fast as the search takes them, until it
// has sent count or is stopped.
class ReplyFlood {
public:
    ReplyFlood(int count, int intervalMs, std::string extraMembers)
        : m_count(count), m_intervalMs(intervalMs), m_extra(std::move(extraMembers))
    {
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_thread = std::thread([this] { Run(); });
    }
    ~ReplyFlood()
    {
        Stop();
        close(m_socket);
    }
    ReplyFlood(const ReplyFlood&) = delete;
    ReplyFlood& operator=(const ReplyFlood&) = delete;

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int Sent() const { return m_sent.load(); }
    static std::string Serial(int i) { return "FLOOD" + std::to_string(i); }

private:
    void Run()
    {
        sockaddr_in search = AtSearchPort(INADDR_LOOPBACK);
        for (int i = 0; i < m_count && !m_stop; ++i) {
            // Only once the search listens, and never more than its queue holds (looked at every 32
            // datagrams, each well under 2 KB of the queue): every datagram sent is one the search
            // reads.
            const bool look = i == 0 || (m_intervalMs == 0 && i % 32 == 0);
            for (long queued = look ? QueuedAtSearchPort() : 0; (queued < 0 || queued > 65536) && !m_stop;
                 queued = QueuedAtSearchPort())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            char mac[32];
            std::snprintf(mac, sizeof mac, "EE:00:00:00:%02X:%02X", (i >> 8) & 0xFF, i & 0xFF);
            const std::string datagram =
                Datagram(1531, Reply(R"("SN":")" + Serial(i) + R"(","MAC":")" + mac + R"(",)" + m_extra));
            sendto(m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&search), sizeof search);
            ++m_sent;
            if (m_intervalMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_intervalMs));
        }
    }

    int m_count;
    int m_intervalMs;
    std::string m_extra;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

// Before, a peer naming a new device every 200 ms kept the search, and the search lock that every
// other search waits for, for as long as it kept sending.
TEST_F(DevSearch_in_namespace, a_peer_naming_new_devices_for_ever_cannot_hold_the_search_beyond_twice_its_wait)
{
    ReplyFlood peer(1000000, 200, R"("HostIP":"127.0.0.1")");
    std::future<int> search = std::async(std::launch::async, [] {
        DevSearchList list;
        return CDevSearcher::SearchBySN(list, nullptr, 1, kWaitMs);
    });
    // Once it has taken six devices, the clock moves past twice the wait; the peer goes on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(peer.Sent() > 5 && QueuedAtSearchPort() == 0) && std::chrono::steady_clock::now() < until &&
           search.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    sys::advance_tick_for_test(2 * kWaitMs + 1);
    const bool ended = Ended(search);
    peer.Stop();
    ASSERT_TRUE(ended) << "still searching past twice its wait";
    EXPECT_GT(search.get(), 5);
}

// Before, the blocking export's search lasted up to 8 s while the export waited 6 s: one peer
// naming a new device every 200 ms made it report none, hiding the real ones.
TEST_F(DevSearch_in_namespace, blocking_export_reports_the_devices_found_within_its_wait_despite_a_flood)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.StartConfiguration(R"({"discovery": {"port": 34569, "any": true, "broadcast_answers": true},
        "devices": [{"address": "127.78.0.1", "serial": "SIM-REAL", "mac": "00:12:2c:78:00:01"}]})"))
        << devsim.Error();
    const ULVR_InitParam init{0, nullptr, nullptr};
    ASSERT_EQ(ULVR_Init(&init), 0);
    ReplyFlood peer(1000000, 200, R"("HostIP":"127.0.0.1")");
    std::vector<ULVR_DevSearchInfo> found(64);
    const int n = ULVR_SearchDevicesSyn(found.data(), static_cast<int>(found.size()));
    peer.Stop();
    sdktest::RunOnTestClock(ULVR_UnInit);
    ASSERT_GT(n, 0) << "the devices found reach the caller";
    found.resize(static_cast<std::size_t>(n));
    EXPECT_NE(Find(found, "SIM-REAL"), nullptr);
}

// Before, a flood's devices were all taken, and every reply was kept in a map that no later search
// emptied.
TEST_F(DevSearch_in_namespace, a_flood_of_devices_is_capped_and_its_replies_go_with_the_next_search)
{
    constexpr int kDevices = 4500;
    // The longest wait a search keeps, so that a slow sender (a loaded machine, a sanitizer) still
    // gets every device out before the search's end; once every datagram is sent and read, the
    // wait is moved past on the tick clock, so the case lasts only as long as the sender needs.
    constexpr int kFloodWaitMs = 9999;
    {
        ReplyFlood flood(kDevices, 0, R"("HostIP":"127.0.0.1")");
        std::atomic<bool> searched{false};
        std::thread ender([&] {
            while (!searched && !(flood.Sent() == kDevices && QueuedAtSearchPort() == 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!searched)
                sys::advance_tick_for_test(kFloodWaitMs + 1);
        });
        DevSearchList list;
        XBASIC::CKeyValue replies;
        EXPECT_EQ(CDevSearcher::SearchDevices(list, replies, "", "", 1, kFloodWaitMs), 4096);
        searched = true;
        ender.join();
        flood.Stop();
        EXPECT_EQ(flood.Sent(), kDevices);
        EXPECT_STREQ(list.front().szSN, ReplyFlood::Serial(0).c_str());
        EXPECT_STREQ(list.back().szSN, ReplyFlood::Serial(4095).c_str()) << "the first 4,096 are kept";
        OS::SZString kept;
        EXPECT_EQ(ULVR_LIB::GetSearchedDevJson(ReplyFlood::Serial(7).c_str(), nullptr, kept), 1);
    }
    sys::advance_tick_for_test(1000);
    Responder one({Datagram(1531, Reply(R"("SN":"ONE","MAC":"AA:00:00:00:00:11")"))});
    DevSearchList list;
    EXPECT_EQ(CDevSearcher::SearchBySN(list, nullptr, 1, kWaitMs), 1);
    OS::SZString gone;
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson(ReplyFlood::Serial(7).c_str(), nullptr, gone), 0);
    EXPECT_EQ(ULVR_LIB::GetSearchedDevJson("ONE", nullptr, gone), 1);
}

// Before, every reply whose address differed from its source cost a TCP connect of up to 1.5 s to
// wherever the datagram claimed to come from.
TEST_F(DevSearch_in_namespace, address_checks_are_bounded_per_search)
{
    sdktest::LoopbackServer listener(sdktest::LoopbackServer::Mode::sink);
    ReplyFlood peer(12, 0, R"("HostIP":"10.213.0.99","TCPPort":)" + std::to_string(listener.Port()));
    DevSearchList list;
    XBASIC::CKeyValue replies;
    EXPECT_EQ(CDevSearcher::SearchDevices(list, replies, "", "", 1, kWaitMs), 12);
    peer.Stop();
    int checked = 0;
    for (const ULVR_DevSearchInfo& record : list)
        checked += record.uHostIP == Address("127.0.0.1") ? 1 : 0;
    EXPECT_EQ(checked, 4) << "the first four were checked and found where they answered from";
    // The listener's thread takes the connections a moment after the search made them.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         listener.Accepted() < 4 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(listener.Accepted(), 4);
}

class ULVAR_in_namespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test_support::in_private_namespace())
            GTEST_SKIP() << "broadcasts: run under tools/netns-run";
    }
};

TEST_F(ULVAR_in_namespace, mac_addresses_are_those_of_the_ethernet_links)
{
    // The namespace has lo and veth0; only veth0 is Ethernet. (The kernel's answer for this
    // namespace: /sys shows the host's links.)
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "veth0");
    ASSERT_EQ(ioctl(probe, SIOCGIFHWADDR, &request), 0);
    close(probe);
    char expected[13] = {};
    const auto* hw = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    std::snprintf(expected, sizeof expected, "%02X%02X%02X%02X%02X%02X", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
    char macs[ULVAR_MAC_SLOTS * ULVAR_MAC_SLOT_BYTES];
    std::memset(macs, 'x', sizeof macs);
    ASSERT_EQ(ULVAR_GetMACs(macs), 1);
    EXPECT_EQ(std::string(macs), expected);
    EXPECT_EQ(ULVAR_GetMACs(nullptr), 0);
}

TEST_F(ULVAR_in_namespace, broadcast_leaves_from_every_local_address_and_the_any_address)
{
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const int port = sdktest::LocalPort(receiver);
    EXPECT_EQ(ULVAR_BroadcastUDP(port, "hello", 5, "255.255.255.255", 0), 2);
    int received = 0;
    for (pollfd entry{receiver, POLLIN, 0}; received < 2 && poll(&entry, 1, 60000) > 0;) {
        char buffer[16];
        if (recv(receiver, buffer, sizeof buffer, 0) == 5 && std::memcmp(buffer, "hello", 5) == 0)
            ++received;
    }
    EXPECT_EQ(received, 2);
    EXPECT_EQ(ULVAR_BroadcastUDP(port, "hello", 5, "not an address", 0), 0);
    close(receiver);
}

}  // namespace
