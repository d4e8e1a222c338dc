// The data centre's UDP worker's receive path over real loopback datagrams: the fuzz input is cut
// into up to eight datagrams (the first byte chooses how many and from which of two senders), each
// goes through the worker's framer to the application's request callback, which answers it. Every
// request the callback sees must lie inside one datagram (no message is made of two datagrams),
// and a well-formed request sent after them must still be answered to its own sender.
#include "fuzz_datagrams.h"
#include "sdk_runtime.h"
#include "wait_readable.h"

#include "app/XDataCenter.h"
#include "app/XUDPDCWorker.h"
#include "base/HandleCalls.h"
#include "net/NetServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kProbeBody[] = R"({"Name":"Probe","SessionID":"0x00000001","Probe":{"id":1}})";

std::mutex g_lock;
// The datagrams of the input being run; the callback runs on the worker's thread.
std::vector<std::string> g_datagrams;

bool InsideOneDatagram(const char* body)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (std::strcmp(body, kProbeBody) == 0)
        return true;
    for (const std::string& datagram : g_datagrams)
        if (datagram.find(body) != std::string::npos)
            return true;
    return false;
}

NSXPTL::CXSIPProtocol* Answer(int, int, int, const char* body, NSXPTL::CXSIPProtocol* request)
{
    // A chunked or compressed body is decoded and so appears in no datagram as it stands.
    const bool verbatim =
        *request->GetHead("Transfer-Encoding", "") == '\0' && *request->GetHead("Content-Encoding", "") == '\0';
    if (body == nullptr || (verbatim && !InsideOneDatagram(body)))
        std::abort();
    return request->NewResponseWithBody(200, "OK", body);
}

// Takes the worker's bind result.
class Owner : public XBASIC::CMSGObject {
public:
    std::atomic<bool> bound{false};
    int OnMsg(XMSG* msg) override
    {
        if (msg->id == ULVAR::SERVER_MSG_LISTEN_RESULT && msg->param1 == 0)
            bound = true;
        return XBASIC::CMSGObject::OnMsg(msg);
    }
};

int g_port = 0;
int g_senders[2] = {-1, -1};
int g_prober = -1;

int LoopbackSocket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        std::abort();
    return fd;
}

void Start()
{
    StartSdkRuntime();
    auto* center = new CXDataCenter;
    SXAPPParam param;
    param.runbk = 1;
    param.dataCenter = center;
    param.udpRequestCallback = &Answer;
    CXDataCenter::StartInstance(param);
    // A port that was free a moment ago: the worker is final, so its bound port cannot be read.
    const int probe = LoopbackSocket();
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        std::abort();
    close(probe);
    g_port = ntohs(bound.sin_port);
    auto* owner = new Owner;
    new CXUDPDCWorker(owner->GetHandle(), g_port);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!owner->bound.load()) {
        if (std::chrono::steady_clock::now() > end)
            std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_senders[0] = LoopbackSocket();
    g_senders[1] = LoopbackSocket();
    g_prober = LoopbackSocket();
}

void SendTo(int fd, const std::string& datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(g_port));
    if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(datagram.size()))
        std::abort();
}

// Drops whatever replies reached a sender's socket.
void Drain(int fd)
{
    char buffer[65536];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (Start(), true);
    (void)started;
    if (size == 0)
        return 0;
    const std::vector<std::string> datagrams = FuzzDatagrams(data, size);
    const std::size_t count = datagrams.size();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_datagrams = datagrams;
    }
    for (std::size_t i = 0; i < count; ++i)
        SendTo(g_senders[(data[0] >> (3 + i % 5)) & 1], datagrams[i]);

    const std::string probe = std::string("MESSAGE sip:dc@127.0.0.1 SIP/2.0\r\nCall-ID: XCID_F_R_u_1_0_0_0_0\r\n"
                                          "CSeq: 1 MESSAGE\r\nContent-Length: ") +
        std::to_string(std::strlen(kProbeBody)) + "\r\n\r\n" + kProbeBody;
    SendTo(g_prober, probe);
    if (!WaitReadable(g_prober, 20000))
        std::abort();
    char buffer[65536];
    const ssize_t n = recv(g_prober, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        std::abort();
    buffer[n] = 0;
    // Only the probe is ever sent from this socket: what arrives is its answer (the body printed
    // anew).
    if (std::strncmp(buffer, "SIP/2.0 200", 11) != 0 || std::strstr(buffer, "\"Probe\"") == nullptr)
        std::abort();
    Drain(g_senders[0]);
    Drain(g_senders[1]);
    return 0;
}
