// The TCP server's first-data path over a real loopback connection: a client connects, sends the
// fuzz input as it stands and closes its side; the server collects it, answers the connection-test
// marker, asks its accept callback (the registration server's) and hands over, refuses or gives up.
// The connection must end on the server's side every time, and nothing may be left open.
#include "sdk_runtime.h"

#include "base/HandleCalls.h"
#include "device/DASServer.h"
#include "device/DataCenter.h"
#include "net/NetServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::uint16_t g_port = 0;

void DecideAsRegistrationServer(int* handle, int, const sockaddr_in* peer, std::uint64_t, const char* bytes, int count,
                                std::uint64_t)
{
    *handle = ULVR_LIB::DecideDASConnection(bytes, count, ULVAR::PeerIPText(*peer), ntohs(peer->sin_port));
}

// Owns the server's results; nothing to do with them.
class Owner : public XBASIC::CMSGObject { };

void Start()
{
    StartSdkRuntime();
    // A port the kernel chooses: bound, read back, given to the server.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    g_port = ntohs(address.sin_port);
    close(probe);
    ULVAR::SListenParam param{};
    std::snprintf(param.address, sizeof param.address, "127.0.0.1");
    param.port = g_port;
    param.callback = &DecideAsRegistrationServer;
    param.flags = ULVAR::LISTEN_FLAG_TEST_AND_WATCH;
    auto* owner = new Owner;
    ULVAR::CreateTCPServer(owner->GetHandle(), &param);
}

int Connect()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(g_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        // The listener is opened by the server's first message, shortly after the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (Start(), true);
    (void)started;
    const int fd = Connect();
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    // The server's side ends: at once, after the test answer, or when the taker (a registered
    // device) is dropped below.
    char buffer[256];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
        // Destroyed outside the registry's lock: a device's handler may be waiting for it.
        ULVR_LIB::CDataCenter::ReleaseInstance();
        if (std::chrono::steady_clock::now() > end)
            std::abort();
    }
    close(fd);
    XBASIC::DrainReleaseQueue();
    return 0;
}
