// The TCP server's first-data path over a real loopback connection: a client connects, sends the
// fuzz input as it stands and closes its side; the server collects it, answers the connection-test
// marker, asks its accept callback (the registration server's) and hands over, refuses or gives up.
// The connection must end on the server's side every time, and nothing may be left open.
#include "registration_server.h"

#include "base/HandleCalls.h"
#include "device/DataCenter.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::uint16_t port = fuzz_support::StartRegistrationServer();
    const int fd = fuzz_support::ConnectToServer(port);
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
