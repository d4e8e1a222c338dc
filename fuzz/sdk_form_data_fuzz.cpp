// Builds multipart text parts from arbitrary names and texts and reads them through arbitrary
// buffer sizes: the bytes always add up to the declared size, and no name can end its quotes or
// start a line of its own.
#include "proto/FormData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    const int bufferSize = 2 + data[0] % 200;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = rest.find('\0');
    const std::string name = rest.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    NSXPTL::CFormStringData part(nullptr, 0, name.c_str(), text.c_str(), 0);
    const int total = part.Open();
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    std::string bytes;
    for (int n = 0; (n = part.Read(buffer.data(), bufferSize)) > 0;)
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    if (static_cast<int>(bytes.size()) != total)
        std::abort();
    const std::string escaped = NSXPTL::EscapeFormName(name.c_str()).c_str();
    if (escaped.find_first_of("\"\r\n") != std::string::npos)
        std::abort();
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos || bytes.substr(0, headEnd).find_first_of("\r\n") != std::string::npos)
        std::abort();
    return 0;
}
