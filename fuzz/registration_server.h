// The registration server of the fuzz targets that connect to it: a TCP server on 127.0.0.1, on a
// port the kernel chose, that answers the connection-test marker and decides each connection as
// the SDK's registration server does (a registration hands it to a device object). Started once
// per process, never stopped.
#pragma once

#include "sdk_runtime.h"

#include "device/DASServer.h"
#include "net/NetServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fuzz_support {

inline void DecideAsRegistrationServer(int* handle, int, const sockaddr_in* peer, std::uint64_t, const char* bytes,
                                       int count, std::uint64_t)
{
    *handle = ULVR_LIB::DecideDASConnection(bytes, count, ULVAR::PeerIPText(*peer), ntohs(peer->sin_port));
}

// Owns the server's results; nothing to do with them.
class ServerOwner : public XBASIC::CMSGObject { };

// Starts the SDK's runtime and the server; its port.
inline std::uint16_t StartRegistrationServer()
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
    const std::uint16_t port = ntohs(address.sin_port);
    close(probe);
    ULVAR::SListenParam param{};
    std::snprintf(param.address, sizeof param.address, "127.0.0.1");
    param.port = port;
    param.callback = &DecideAsRegistrationServer;
    param.flags = ULVAR::LISTEN_FLAG_TEST_AND_WATCH;
    auto* owner = new ServerOwner;
    ULVAR::CreateTCPServer(owner->GetHandle(), &param);
    return port;
}

// A connection to the server on 127.0.0.1:port.
inline int ConnectToServer(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        // The listener is opened by the server's first message, shortly after the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::abort();
}

}  // namespace fuzz_support
