// The UDP server's receive path over real loopback datagrams: the fuzz input is cut into up to
// eight datagrams (the first byte chooses how many), a peer sends them to a running server that
// echoes every datagram to its sender, and each must come back whole and in order.
#include "fuzz_datagrams.h"
#include "sdk_runtime.h"
#include "wait_readable.h"

#include "base/HandleCalls.h"
#include "net/NetServer.h"
#include "net/NetUDPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_port{0};

class EchoServer : public ULVAR::CNetUDPServer {
public:
    explicit EchoServer(XHandle owner) : CNetUDPServer(owner, "EchoServer") { }

protected:
    int OnConnect(int result) override
    {
        if (result == 0)
            g_port = ntohs(m_localAddress.sin_port);
        return 0;
    }
    int OnDisConnect(int) override { std::abort(); }
    int OnRecvFrom(const char* data, int length, const sockaddr_in& from) override
    {
        SendToCopy(data, length, &from, 0, -1, 0);
        return 0;
    }
};

// Owns the server's bind result; nothing to do with it.
class Owner : public XBASIC::CMSGObject { };

int g_peer = -1;

void Start()
{
    StartSdkRuntime();
    auto* owner = new Owner;
    auto* server = new EchoServer(owner->GetHandle());
    XBASIC::SendMsg(server->GetHandle(), XMSG::NewMsg(ULVAR::NET_MSG_CONNECT, 0, 0, 0, nullptr, "127.0.0.1"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_port.load() == 0) {
        if (std::chrono::steady_clock::now() > end)
            std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(g_peer, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (Start(), true);
    (void)started;
    if (size == 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(g_port.load()));
    for (const std::string& datagram : FuzzDatagrams(data, size)) {
        if (sendto(g_peer, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(datagram.size()))
            std::abort();
        if (!WaitReadable(g_peer, 20000))
            std::abort();
        char buffer[8192];
        const ssize_t n = recv(g_peer, buffer, sizeof buffer, 0);
        const std::size_t expected = std::min<std::size_t>(datagram.size(), ULVAR::CNetClient::kRecvBufferBytes);
        if (n != static_cast<ssize_t>(expected) || datagram.compare(0, expected, buffer, expected) != 0)
            std::abort();
    }
    return 0;
}
