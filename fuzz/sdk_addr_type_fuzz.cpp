// Feeds arbitrary texts to the address readers of the socket layer: the kind of an address text
// and the socket address made from it. Texts that read as host names are not resolved here (a
// fuzzer must never ask a name server).
#include "net/XTCP.h"

#include "strings/SZString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();
    const int kind = SKT_GetAddrType(s);
    const bool colon = std::strchr(s, ':') != nullptr;
    if ((kind == 2) != colon || kind < 1 || kind > 3)
        std::abort();
    if (kind == 1 && std::strspn(s, "0123456789.") != std::strlen(s))
        std::abort();

    OS::SZString clean;
    clean.SetNoBlank(s);
    if (clean.length() == 0 || SKT_GetAddrType(clean.c_str()) == 3)
        return 0;
    sockaddr_storage address{};
    const int family = SKT_MakeSockAddr(s, 80, &address, 0);
    if (family != SKT_AF_INET && family != SKT_AF_INET6 && family != EE_SKT_CONNECT)
        std::abort();
    return 0;
}
