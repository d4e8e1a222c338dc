// Firmware upgrades through the SDK's device session to simulated devices (tools/devsim), as
// ratios against a baseline measured in the same run:
// - one 64 MiB upgrade against the same bytes sent with the protocol's window of four blocks
//   over a bare loopback socket, each message in one send (throughput ratio, target at least 0.7;
//   the two take turns twice and the faster run of each counts);
// - 200 concurrent 8 MiB upgrades: aggregate MB/s and the SDK's CPU seconds per GiB, beside the
//   single upgrade's CPU seconds per GiB.
// A scripted run: it prints figures and never fails on time.
#include "sdk/device/DevsimPeer.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/SelectWorker.h"
#include "base/XIndex.h"
#include "base/XTimer.h"
#include "device/DevUpgrade.h"
#include "device/NetDevice.h"
#include "device/PasswordHash.h"
#include "net/CompleteIO.h"
#include "net/NetSelectWoker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ULVR_LIB;
using Clock = std::chrono::steady_clock;

constexpr const char* kQuickInstall =
    R"("faults": {"upgrade_reboot": false, "progress": [100], "upgrade_result": 100, "upload_md5": false,
                  "progress_interval_ms": 0})";

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The baseline: the protocol's exchange written by hand on a blocking socket.
class BareLink {
public:
    bool Connect(const std::string& address, int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~BareLink()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Send(std::uint16_t id, std::uint32_t sequence, const char* body, std::uint32_t length, int last = 0)
    {
        char header[20] = {};
        header[0] = static_cast<char>(0xFF);
        header[1] = 1;
        std::memcpy(header + 4, &m_session, 4);
        std::memcpy(header + 8, &sequence, 4);
        header[13] = static_cast<char>(last);
        std::memcpy(header + 14, &id, 2);
        std::memcpy(header + 16, &length, 4);
        // Header and body in one send, as the SDK sends a message: two sends would wake the device
        // twice per message and make the baseline, not the SDK, the slow side.
        m_out.assign(header, sizeof header);
        m_out.append(body, length);
        return All(m_out.data(), m_out.size(), true);
    }
    bool SendText(std::uint16_t id, const std::string& text)
    {
        return Send(id, 0, text.c_str(), static_cast<std::uint32_t>(text.size()) + 1);
    }
    // The next message's id (0 on failure); the header's session is kept after a login.
    int Receive()
    {
        char header[20];
        if (!All(header, 20, false))
            return 0;
        std::uint16_t id = 0;
        std::uint32_t length = 0;
        std::memcpy(&id, header + 14, 2);
        std::memcpy(&length, header + 16, 4);
        if (id == 1001)
            std::memcpy(&m_session, header + 4, 4);
        m_body.resize(length);
        return length == 0 || All(m_body.data(), length, false) ? id : 0;
    }

private:
    bool All(char* data, std::size_t n, bool out)
    {
        while (n > 0) {
            const ssize_t done = out ? send(m_fd, data, n, MSG_NOSIGNAL) : recv(m_fd, data, n, 0);
            if (done <= 0)
                return false;
            data += done;
            n -= static_cast<std::size_t>(done);
        }
        return true;
    }

    int m_fd = -1;
    std::uint32_t m_session = 0;
    std::vector<char> m_body;
    std::string m_out;
};

// Seconds from the first block to the device's result, or a negative value on failure.
double BareUpload(const std::string& address, const std::vector<char>& image)
{
    BareLink link;
    char hash[9];
    EncryptPasswordMD5(hash, "secret");
    if (!link.Connect(address, 34567) ||
        !link.SendText(1000,
                       std::string(R"({"EncryptType": "MD5", "LoginType": "DVRIP-Web", "PassWord": ")") + hash +
                           R"(", "UserName": "admin"})") ||
        link.Receive() != 1001 ||
        !link.SendText(1520,
                       R"({"Name": "OPSystemUpgrade", "OPSystemUpgrade": {"Action": "Start", "Type": "System"}})") ||
        link.Receive() != 1521)
        return -1;
    const auto start = Clock::now();
    const std::size_t block = CDevUpgrade::kBlockSize;
    std::size_t offset = 0;
    std::uint32_t sequence = 0;
    bool finished = false;
    auto next = [&] {
        const std::size_t n = std::min(block, image.size() - offset);
        const bool last = n != block;
        link.Send(1522, sequence++, image.data() + offset, static_cast<std::uint32_t>(n), last ? 1 : 0);
        offset += n;
        finished = last;
    };
    for (int i = 0; i < CDevUpgrade::kWindow && !finished; ++i)
        next();
    for (;;) {
        const int id = link.Receive();
        if (id == 0)
            return -1;
        if (id == 1527)
            return Seconds(start);
        if (id == 1523 && !finished)
            next();
    }
}

class Caller : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (msg->id == DEV_MSG_STATE && msg->param1 == DEV_STATE_LOGGED_IN)
            ++m_loggedIn;
        if (msg->id == UPGRADE_MSG_REPORT && msg->param1 == UPGRADE_STAGE_END &&
            (msg->param2 == UPGRADE_END_DONE || msg->param2 < 0)) {
            ++m_ended;
            m_failed += msg->param2 < 0 ? 1 : 0;
        }
        m_changed.notify_all();
        return XBASIC::CMSGObject::OnMsg(msg);
    }
    bool WaitLoggedIn(int n)
    {
        return Wait([&] { return m_loggedIn >= n; });
    }
    bool WaitEnded(int n)
    {
        return Wait([&] { return m_ended >= n; });
    }
    int Failed()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_failed;
    }

private:
    template <class F>
    bool Wait(F ready)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::minutes(5), ready);
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_loggedIn = 0, m_ended = 0, m_failed = 0;
};

XHandle LogIn(Caller* caller, const std::string& address)
{
    auto* device = new CNetDevice(DEV_CONNECT_DIRECT);
    ULVR_LoginParam login{};
    std::snprintf(login.szHost, sizeof login.szHost, "%s", address.c_str());
    login.nPort = 34567;
    std::snprintf(login.szUser, sizeof login.szUser, "admin");
    std::snprintf(login.szPassword, sizeof login.szPassword, "secret");
    auto* record = new XData(reinterpret_cast<const char*>(&login), sizeof login, 1);
    XBASIC::SendMsg(device->GetHandle(),
                    XMSG::NewMsgFrom(caller->GetHandle(), DEV_MSG_LOGIN, sizeof login, caller->GetHandle().Value(),
                                     30000, record->Data(), nullptr, record));
    return device->GetHandle();
}

std::string WriteImage(const std::string& path, const std::vector<char>& image)
{
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    return path;
}

std::vector<char> Image(std::size_t size)
{
    std::vector<char> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<char>((i * 31) ^ (i >> 12));
    return image;
}

}  // namespace

int main()
{
    XMSG::SetPoolSize(4096);
    XBASIC::CreateRunDriver(4);
    XBASIC::CreateXTimer();
    XBASIC::CMSGObject::Init();
    SKT_InstallSelectWorker();
    XBASIC::InitReleaseQueue();
    XBASIC::StartSelectWorker();
    ULVAR::StartCompleteIO();

    char folder[] = "/tmp/ulvar-upgrade-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    const double gib = 1024.0 * 1024.0 * 1024.0;

    // One 64 MiB upgrade: bare socket, then the SDK, against the same device.
    const std::vector<char> big = Image(std::size_t{64} << 20);
    const std::string bigPath = WriteImage(std::string(folder) + "/big.bin", big);
    DevsimPeer one;
    if (!one.Start(kQuickInstall)) {
        std::fprintf(stderr, "devsim: %s\n", one.Error().c_str());
        return 1;
    }
    // Taken in turns, twice each, the faster of each kept: every acknowledgement wakes a thread on
    // both sides, so other load on the machine slows a whole run; one such run, or the order of
    // the two, must not decide the ratio.
    constexpr int kRounds = 2;
    auto* caller = new Caller;
    caller->AddRef();
    const XHandle session = LogIn(caller, one.Address());
    caller->WaitLoggedIn(1);
    double bare = -1;
    double sdk = -1;
    double sdkCpu = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double bareRound = BareUpload(one.Address(), big);
        bare = round == 0 || bareRound < 0 ? bareRound : std::min(bare, bareRound);
        const double cpuBefore = CpuSeconds();
        const auto start = Clock::now();
        StartDevUpgrade(caller->GetHandle(), session, bigPath.c_str());
        caller->WaitEnded(round + 1);
        const double sdkRound = Seconds(start);
        sdkCpu += CpuSeconds() - cpuBefore;
        sdk = round == 0 ? sdkRound : std::min(sdk, sdkRound);
    }
    const double singleCpuPerGib = sdkCpu / (static_cast<double>(big.size()) * kRounds / gib);
    XBASIC::DestroyObject(session, 0);
    std::printf("64 MiB upgrade, the faster of %d: bare socket %.3f s, SDK %.3f s%s\n", kRounds, bare, sdk,
                caller->Failed() != 0 ? " (FAILED)" : "");
    if (bare > 0 && sdk > 0)
        std::printf("ratio SDK/bare throughput: %.2f (target >= 0.70)\n", bare / sdk);
    std::printf("single upgrade: %.3f CPU s per GiB\n", singleCpuPerGib);

    // 200 concurrent 8 MiB upgrades to as many devices.
    constexpr int kDevices = 200;
    const std::vector<char> small = Image(std::size_t{8} << 20);
    const std::string smallPath = WriteImage(std::string(folder) + "/small.bin", small);
    std::string devices;
    std::vector<std::string> addresses;
    for (int i = 0; i < kDevices; ++i) {
        addresses.push_back("127.77." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
        devices += std::string(i > 0 ? "," : "") + R"({"id": "d)" + std::to_string(i) + R"(", "address": ")" +
            addresses.back() + R"(", "user": "admin", "password": "secret", )" + kQuickInstall + "}";
    }
    DevsimPeer many;
    if (!many.StartConfiguration(R"({"devices": [)" + devices + "]}")) {
        std::fprintf(stderr, "devsim: %s\n", many.Error().c_str());
        return 1;
    }
    auto* manyCaller = new Caller;
    manyCaller->AddRef();
    std::vector<XHandle> sessions;
    for (const std::string& address : addresses)
        sessions.push_back(LogIn(manyCaller, address));
    manyCaller->WaitLoggedIn(kDevices);
    const double manyCpuBefore = CpuSeconds();
    const auto manyStart = Clock::now();
    for (XHandle each : sessions)
        StartDevUpgrade(manyCaller->GetHandle(), each, smallPath.c_str());
    manyCaller->WaitEnded(kDevices);
    const double wall = Seconds(manyStart);
    const double bytes = static_cast<double>(small.size()) * kDevices;
    std::printf("200 x 8 MiB upgrades: %.3f s, %.1f MB/s aggregate, %.3f CPU s per GiB (single: %.3f)%s\n", wall,
                bytes / 1e6 / wall, (CpuSeconds() - manyCpuBefore) / (bytes / gib), singleCpuPerGib,
                manyCaller->Failed() != 0 ? " (FAILURES)" : "");
    for (XHandle each : sessions)
        XBASIC::DestroyObject(each, 0);
    XBASIC::DestroyObject(caller->GetHandle(), 0);
    XBASIC::DestroyObject(manyCaller->GetHandle(), 0);
    caller->Release();
    manyCaller->Release();
    std::remove(bigPath.c_str());
    std::remove(smallPath.c_str());
    rmdir(folder);
    return 0;
}
