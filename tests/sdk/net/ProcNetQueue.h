// What the kernel lists of a socket in /proc/net/tcp or /proc/net/udp: the bytes waiting in its
// receive queue. Any thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace sdktest {

// Which port of a listed socket picks it.
enum class ProcNetEnd { local, remote };

// The receive queue of the first socket in table (a /proc/net file) whose local or remote port is
// port and, when state is not empty, whose state (hex, "01" established) is state; -1 when none is.
inline long ProcNetReceiveQueue(const char* table, ProcNetEnd end, std::uint16_t port, const std::string& state = "")
{
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, listedState, queues;
        fields >> slot >> local >> remote >> listedState >> queues;
        const std::string& address = end == ProcNetEnd::local ? local : remote;
        const auto colon = address.find(':');
        if (colon == std::string::npos || std::stoul(address.substr(colon + 1), nullptr, 16) != port ||
            (!state.empty() && listedState != state))
            continue;
        return static_cast<long>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return -1;
}

}  // namespace sdktest
