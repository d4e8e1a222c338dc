// Device answers as the stand-in libraries read them: a NETIP header, then a JSON body whose
// "Ret" and "SessionID" they take.
#include "platform/netip/netip_link.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < netip_link::header_size)
        return 0;
    const netip_link::header h = netip_link::decode(data);
    const std::string body(reinterpret_cast<const char*>(data) + netip_link::header_size,
                           size - netip_link::header_size);
    netip_link::json_ret(body);
    netip_link::session_of(h, body);
    return 0;
}
