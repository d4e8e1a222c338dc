/*
 * Chooses between a single bind and a walk through a port range, whose starting point moves on
 * with each call by way of a counter under the lock.
 */
#include "net/PortRange.h"

#include "base/TickClock.h"

#include "platform/sys/sockets.h"

namespace ULVAR {

namespace {

int BindPort(XSOCKET socket, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = INADDR_ANY;
    address.sin_port = sys::to_network16(static_cast<std::uint16_t>(port));
    return sys::bind_socket(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

int CPortRange::Bind(XSOCKET socket, int port, int start, int end)
{
    const bool useRange = port <= 0 && start > 0 && end >= start;
    if (useRange)
        return BindInRange(socket, start, end);
    return BindPort(socket, port) == 0 ? port : -1;
}

int CPortRange::BindInRange(XSOCKET socket, int start, int end)
{
    const int n = (end - start + 1) % 63336;
    std::uint64_t offset;
    {
        XBASIC::CAutoLock guard(&m_lock);
        if (!m_started) {
            // Seeding from the tick clock lets a restarted process begin at another place in the
            // range.
            m_counter = OS::GetTickSeconds();
            m_started = true;
        }
        offset = m_counter++ % 0x7fff;
    }
    // The walk wraps at the end of the range: for 30000 to 30009 with offset 7 it tries 30007,
    // 30008, 30009, then 30000 up to 30006.
    for (int i = 0; i < n; ++i) {
        const int port = static_cast<int>(((offset + static_cast<std::uint64_t>(i)) % static_cast<std::uint64_t>(n) +
                                           static_cast<std::uint64_t>(start)) %
                                          0xffff);
        if (BindPort(socket, port) == 0)
            return port;
    }
    return -1;
}

}  // namespace ULVAR
