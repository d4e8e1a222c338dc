// An answer to the network change without login as any host on the network may send it: the
// datagram read for the device a settings record names, whatever the header announces.
#include "device/ModifyDevNetCommon.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the MAC the record names, the rest is the datagram.
    if (size < 1)
        return 0;
    ULVR_DevNetCommonParam asked{};
    std::strcpy(asked.szMAC, (data[0] & 1) != 0 ? "00:12:2c:00:00:01" : "");
    if ((data[0] & 2) != 0)
        std::memset(asked.szDvrMac, 'a', sizeof asked.szDvrMac);
    // An exact-size copy, so that a read past the datagram is seen.
    const std::vector<char> datagram(data + 1, data + size);
    int ret = -12345;
    const ULVR_LIB::ENetCommonAnswer kind =
        ULVR_LIB::ReadNetCommonAnswer(datagram.data(), static_cast<int>(datagram.size()), asked, 7, ret);
    if (kind != ULVR_LIB::ENetCommonAnswer::Answer && ret != 0)
        std::abort();
    return 0;
}
