// The host's network adapters as the SDK asks for them: each adapter's name, kind and hardware
// address, and the IPv4 addresses of the adapters that are up. Read afresh on every call; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sys {

struct network_adapter {
    std::string name;
    // A wired Ethernet adapter (an Ethernet link that is not a wireless one).
    bool ethernet;
    std::array<std::uint8_t, 6> mac;
};

// Adapters with a six-byte hardware address, in the order of their interface index. Empty when
// the list cannot be read.
std::vector<network_adapter> network_adapters();

// Dotted IPv4 addresses of the adapters that are up, loopback excepted, in interface order.
std::vector<std::string> local_ipv4_addresses();

}  // namespace sys
