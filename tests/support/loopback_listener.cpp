#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <utility>
#include <vector>

int listen_on_loopback_at(std::uint16_t port, int backlog)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A port already taken fails here; the descriptor is closed first, since a caller who gets -1
    // has nothing to close.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

int listen_on_loopback(std::uint16_t& port, int backlog)
{
    // Port 0 lets the kernel choose. The number is known only after the bind, so it is read back
    // with getsockname; `port` stays untouched on failure.
    const int listener = listen_on_loopback_at(0, backlog);
    if (listener < 0)
        return -1;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

namespace {

// Whether a socket of this type can be bound to every address at this port, without address reuse,
// so that any socket holding the port stands in the way.
bool bindable(int type, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

}  // namespace

std::uint16_t port_outside_ephemeral_range()
{
    // These values stand if the file cannot be opened, because extraction from a failed stream
    // leaves its targets alone. They give the spans 10000-32767 and 61000-65535.
    unsigned low = 32768;
    unsigned high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low >> high;
    // Below the range from 10000 (clear of the well-known and registered ports services use), then
    // above it.
    std::vector<std::pair<unsigned, unsigned>> spans;
    if (low > 10000)
        spans.emplace_back(10000, low - 1);
    if (high < 65535)
        spans.emplace_back(high + 1, 65535);
    if (spans.empty())
        return 0;
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto& span = spans[random() % spans.size()];
        // The + 1 keeps the last port reachable: 61000-65535 holds 4536 ports, so the remainder
        // runs from 0 to 4535.
        const auto port = static_cast<std::uint16_t>(span.first + random() % (span.second - span.first + 1));
        // TCP and UDP ports are separate, so each needs its own probe.
        if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port))
            return port;
    }
    return 0;
}
