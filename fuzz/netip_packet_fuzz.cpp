// Feeds arbitrary bytes to the NETIP packet parser: whatever it accepts must serialise back to
// exactly the bytes it was given, and nothing may be read or written outside either buffer.
#include "device/netip/packet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint32_t announced = netip::packet::peek_payload_length(data, size);
    if (size < netip::packet::header_size && announced != 0)
        std::abort();

    netip::packet p(1000, "previous", 8);
    const netip::packet before = p;
    if (!p.parse(data, size)) {
        if (!p.same_header(before) || std::memcmp(p.payload(), before.payload(), 8) != 0)
            std::abort();
        return 0;
    }
    if (size != netip::packet::header_size + announced || p.length() != announced)
        std::abort();

    std::vector<std::uint8_t> out(size);
    std::size_t written = out.size();
    if (!p.serialize(out.data(), written) || written != size || std::memcmp(out.data(), data, size) != 0)
        std::abort();

    // One byte less room must be refused without a write.
    std::vector<std::uint8_t> tight(size - 1, 0xA5);
    std::size_t room = tight.size();
    if (p.serialize(tight.data(), room) || room != size - 1)
        std::abort();
    for (std::uint8_t b : tight) {
        if (b != 0xA5)
            std::abort();
    }
    return 0;
}
