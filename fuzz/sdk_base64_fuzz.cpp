// Feeds arbitrary texts to both Base64 decoders (sizes stay within what they report and allocate)
// and arbitrary bytes through both encoders and back.
#include "base/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs one input through two independent passes: first as Base64 text for the raw and the C-string
// decoder, then as plain bytes encoded two ways, whose texts must match and decode back to the
// input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int n = static_cast<int>(size);

    int reported = 0;
    char* raw = OS::Base64DecodeRaw(text.data(), n, &reported);
    // Integer division counts whole groups of four only: 10 characters require a reported size of
    // at least 10 / 4 * 3 + 2 = 8.
    if (n > 0 && (!raw || reported < n / 4 * 3 + 2))
        std::abort();
    delete[] raw;

    // Cut at the first NUL, because these two calls take no length.
    const std::string c_text = text.c_str();
    std::vector<char> out(static_cast<std::size_t>(OS::Base64DecodeLen(c_text.c_str())));
    const int got = OS::Base64DecodeTo(out.data(), c_text.c_str());
    // The range checks come first, so that indexing the terminator stays inside the buffer.
    if (got < 0 || static_cast<std::size_t>(got) >= out.size() || out[static_cast<std::size_t>(got)] != '\0')
        std::abort();

    std::vector<char> encoded(static_cast<std::size_t>(OS::Base64EncodeLen(n)));
    if (OS::Base64EncodeTo(encoded.data(), data, n) != static_cast<int>(encoded.size()))
        std::abort();
    OS::SZString first;
    OS::Base64Encode(data, n, first);
    if (std::strcmp(first.c_str(), encoded.data()) != 0)
        std::abort();
    XData decoded;
    OS::Base64Decode(first.c_str(), static_cast<int>(first.length()), decoded);
    // The size may exceed n here, so only the input's own bytes are compared.
    if (n > 0 && (decoded.Size() < n || std::memcmp(decoded.Data(), data, size) != 0))
        std::abort();
    std::vector<char> second(static_cast<std::size_t>(OS::Base64DecodeLen(encoded.data())));
    if (OS::Base64DecodeTo(second.data(), encoded.data()) != n || std::memcmp(second.data(), data, size) != 0)
        std::abort();
    return 0;
}
