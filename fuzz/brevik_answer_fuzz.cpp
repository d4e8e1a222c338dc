// Device answers as the older-library stand-in reads them: a NETIP header, then a JSON body
// whose "Ret" and "SessionID" it takes.
#include "brevik_netip.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < brevik::header_size)
        return 0;
    const brevik::header h = brevik::decode(data);
    const std::string body(reinterpret_cast<const char*>(data) + brevik::header_size, size - brevik::header_size);
    brevik::json_ret(body);
    brevik::session_of(h, body);
    return 0;
}
