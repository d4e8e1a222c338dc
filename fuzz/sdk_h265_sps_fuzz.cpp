// Reads arbitrary bytes as an H.265 SPS payload, as an Annex B buffer and as the source of an HEVC
// record head: the readers stay inside the bytes they were given.
#include "media/H265Sps.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::vector<unsigned char> payload(data, data + size);
    FILE_LIB::H265SpsInfo info{};
    FILE_LIB::ParseH265Sps(payload.data(), static_cast<int>(payload.size()), &info);
    XData in(reinterpret_cast<const char*>(data), static_cast<int>(size), 1);
    XData record;
    if (FILE_LIB::BuildHevcConfigRecord(&in, &record) && (record.Size() != 23 || record.Data()[0] != 1))
        std::abort();
    std::vector<unsigned char> unit = {0, 0, 0, 1, 0x42, 0x01};
    unit.insert(unit.end(), data, data + size);
    int w = 0, h = 0;
    FILE_LIB::GetH265PictureSize(unit.data(), static_cast<int>(unit.size()), &w, &h);
    return 0;
}
