// What a device sends, in the fuzz targets that play one from their input: NETIP messages one after
// another, each as long as its header says, and the loop that sends bytes whole.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace fuzz_support {

// The length of the NETIP message at the start of bytes as its header says; at most size (all of
// it when the header is cut short or announces more).
inline std::size_t MessageLength(const std::uint8_t* bytes, std::size_t size)
{
    constexpr std::size_t head = 20;
    if (size < head)
        return size;
    const std::uint64_t body =
        bytes[16] | std::uint64_t{bytes[17]} << 8 | std::uint64_t{bytes[18]} << 16 | std::uint64_t{bytes[19]} << 24;
    return body > size - head ? size : head + static_cast<std::size_t>(body);
}

// Sends all of bytes; false when the connection takes no more.
inline bool SendAll(int fd, const std::uint8_t* bytes, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace fuzz_support
