// Feeds arbitrary bytes to the SDK's inflaters (zlib, gzip, bare deflate): they never crash, never
// produce more than their cap, and what they produce is what they say; a round trip of the bytes
// through the compressors gives them back.
#include "base/Compress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::int64_t kCap = 1 << 20;

const bool g_capped = [] {
    XBASIC::SetUncompressLimit(kCap);
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const int count = static_cast<int>(size);
    for (auto inflate : {&XBASIC::ZUncompress, &XBASIC::ZUncompressZlib}) {
        XData out;
        const int n = inflate(data, count, out);
        if (n > kCap || (n > 0 && out.Size() != n) || (n <= 0 && out.Size() != 0))
            std::abort();
    }
    std::vector<char> buffer(4096);
    std::size_t capacity = buffer.size();
    XBASIC::GZInflate(data, count, buffer.data(), &capacity);
    if (capacity > buffer.size())
        std::abort();

    XData packed;
    if (size > 0 && size <= 65536 && XBASIC::GZCompress(data, count, packed) > 0) {
        XData back;
        if (XBASIC::ZUncompress(packed.Data(), packed.Size(), back) != count ||
            std::memcmp(back.Data(), data, size) != 0)
            std::abort();
    }
    return 0;
}
