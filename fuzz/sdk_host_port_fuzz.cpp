// Feeds arbitrary texts to the host:port parser: the host always fits its 32 bytes and is either
// empty or the text's first part.
#include "strings/StrUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    char host[32 + 8];
    std::memset(host, 'G', sizeof host);  // guard bytes behind the 32 the parser may use
    int port = -1;
    const int result = OS::ParseHostPort(text.c_str(), host, &port);
    for (std::size_t i = 32; i < sizeof host; ++i)
        if (host[i] != 'G')
            std::abort();
    if (result == 0) {
        const std::size_t length = strnlen(host, 32);
        if (length >= 32)
            std::abort();
        if (length > 0 && std::strncmp(host, text.c_str(), length) != 0)
            std::abort();
    } else if (result != -2) {
        std::abort();
    }
    return 0;
}
