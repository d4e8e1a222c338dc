// Reads arbitrary bytes as an H.264 SPS unit and as an Annex B buffer: the reader stays inside the
// bytes it was given and reports sizes only in range when it succeeds.
#include "media/H264Sps.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::vector<unsigned char> unit = {0, 0, 0, 1, 0x67};
    unit.insert(unit.end(), data, data + size);
    int w = 0, h = 0, r = 0;
    if (FILE_LIB::ParseH264Sps(unit.data(), static_cast<int>(unit.size()), &w, &h, &r) &&
        (w < 1 || w > 999999 || h < 1 || h > 999999 || r < 0 || r > 999))
        std::abort();
    std::vector<unsigned char> raw(data, data + size);
    FILE_LIB::GetH264PictureSize(raw.data(), static_cast<int>(raw.size()), &w, &h, &r);
    return 0;
}
