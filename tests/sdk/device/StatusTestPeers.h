// What the device status tests share: a LAN search record as the search fills it, and a socket
// bound to a fixed port on an address of 127.0.0.0/8 of its own, so that nothing else here holds
// the port. Test thread only.
#pragma once

#include "include/UlvarSDK.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace sdktest {

inline ULVR_DevSearchInfo LanRecord(const char* mac, const char* serial, int port, const char* ip = "127.0.0.1")
{
    ULVR_DevSearchInfo record{};
    std::snprintf(record.szMAC, sizeof record.szMAC, "%s", mac);
    std::snprintf(record.szSN, sizeof record.szSN, "%s", serial);
    record.nTCPPort = port;
    inet_pton(AF_INET, ip, &record.uHostIP);
    return record;
}

// A socket of the type (with the flags) bound to the port on a random address of 127.0.0.0/8,
// whose text goes to ip; -1 when none was free in 50 tries.
inline int BindOwnLoopback(int type, int port, std::string& ip)
{
    std::random_device seed;
    for (int attempt = 0; attempt < 50; ++attempt) {
        ip = "127." + std::to_string(1 + seed() % 250) + "." + std::to_string(seed() % 250) + "." +
            std::to_string(1 + seed() % 250);
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

}  // namespace sdktest
