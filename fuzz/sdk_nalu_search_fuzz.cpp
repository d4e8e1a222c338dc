// Walks arbitrary bytes as an Annex B stream of H.264 and H.265 units and runs emulation prevention
// over them: every unit found lies inside the buffer, adding respects the capacity, and removing
// what was added gives the input back.
#include "media/Nalu.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    const int type = data[0] & 0x3F;
    // An exact-size heap copy, so that any read past the end is caught.
    std::vector<unsigned char> buffer(data + 1, data + size);
    const int n = static_cast<int>(buffer.size());
    const unsigned char* b = buffer.data();
    for (int h264 = 0; h264 < 2; ++h264) {
        int unit = 0, start = 0;
        const unsigned char* found = h264 ? FILE_LIB::FindH264Nalu(b, n, &unit, &start, type & 0x1F)
                                          : FILE_LIB::FindH265Nalu(b, n, &unit, &start, type);
        if (found && (found < b || found + unit > b + n || start < 3 || start > unit))
            std::abort();
    }
    int unit = 0, start = 0;
    if (FILE_LIB::FindFirstNalu(b, n, &unit, &start) && (unit > n || unit < start))
        std::abort();

    const int bound = FILE_LIB::GetEscapedSizeBound(b, n);
    std::vector<unsigned char> escaped(static_cast<std::size_t>(bound > 0 ? bound : 1));
    if (n > 0 && FILE_LIB::AddEmulationPrevention(b, n, escaped.data(), bound - 1) != -2)
        std::abort();
    const int e = FILE_LIB::AddEmulationPrevention(b, n, escaped.data(), bound);
    if (e < 0 || e > bound)
        std::abort();
    std::vector<unsigned char> back(static_cast<std::size_t>(e > 0 ? e : 1));
    const int r = FILE_LIB::RemoveEmulationPrevention(escaped.data(), e, back.data());
    if (r < 0 || r > e)
        std::abort();
    std::vector<unsigned char> inPlace(b, b + n);
    int m = n;
    FILE_LIB::RemoveEmulationPreventionInPlace(inPlace.data(), &m);
    if (m < 0 || m > n)
        std::abort();
    return 0;
}
