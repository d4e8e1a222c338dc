// A LAN search reply as any host on the network may send it: the body parsed into a search record
// (with the DeviceType mend applied in place), and its address members as address texts.
#include "device/DevSearcher.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string body(reinterpret_cast<const char*>(data), size);
    ULVR_DevSearchInfo record{};
    ULVR_LIB::ParseDevSearchReply(body.data(), static_cast<int>(body.size()), record);
    // Texts are always terminated within their fields.
    for (const char* field : {record.szHostName, record.szMonMode, record.szMAC, record.szSN})
        if (std::string(field).size() >= 64)
            std::abort();
    if (std::string(record.szMonMode).size() >= 32)
        std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    ULVR_LIB::IPStrToInt(text.c_str());
    return 0;
}
