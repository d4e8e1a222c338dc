// A device that registers by itself, played from the input over a real loopback connection to the
// registration server: the input's first NETIP message is the registration (1008) the device sends
// as it connects; after the server's answer (or its close) the device sends the rest as it stands
// (any bytes, whole or broken messages) and closes its side. The registration's fields reach the
// device session that takes the connection, and the rest what a registered session reads. The
// seeds are registrations as devsim sends them, with and without its key, followed by its answers.
// The session must take whatever comes and let the connection go.
#include "netip_stream.h"
#include "registration_server.h"
#include "wait_readable.h"

#include "base/HandleCalls.h"
#include "device/DataCenter.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace {

// Whether the server's side of fd ended within timeoutMs; what it sent before is dropped.
bool ClosedByServer(int fd, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        if (!WaitReadable(fd, 50))
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::uint16_t port = fuzz_support::StartRegistrationServer();
    const int fd = fuzz_support::ConnectToServer(port);
    const std::size_t first = fuzz_support::MessageLength(data, size);
    // The rest follows the server's answer to the registration, as a device's next messages do; a
    // server that has not answered within 200 ms (it waits for more, or decides slowly) gets it all
    // the same.
    if (fuzz_support::SendAll(fd, data, first) && first < size) {
        WaitReadable(fd, 200);
        fuzz_support::SendAll(fd, data + first, size - first);
    }
    shutdown(fd, SHUT_WR);
    // The session that took the connection ends it once it has read the end; one still holding it
    // after that is dropped with the devices registered (outside the registry's lock: a device's
    // handler may be waiting for it).
    if (!ClosedByServer(fd, 2000)) {
        ULVR_LIB::CDataCenter::ReleaseInstance();
        if (!ClosedByServer(fd, 20000))
            std::abort();
    }
    ULVR_LIB::CDataCenter::ReleaseInstance();
    close(fd);
    XBASIC::DrainReleaseQueue();
    return 0;
}
