/*
 * Takes bits one at a time and builds the number decoders on that: ReadUE counts leading zeros and
 * fetches the rest with ReadBits, ReadSE gives its result a sign, and ReadScalingList adds up
 * ReadSE's deltas. The caller's position is the only state carried between calls.
 */
#include "media/BitReader.h"

namespace FILE_LIB {

namespace {

std::uint32_t BitAt(const unsigned char* buffer, int length, std::uint32_t position)
{
    // Counted in 64 bits because length * 8 can overflow an int.
    if (static_cast<std::uint64_t>(position) >= static_cast<std::uint64_t>(length > 0 ? length : 0) * 8)
        return 0;
    return buffer[position >> 3] >> (7 - (position & 7)) & 1;
}

}  // namespace

std::uint32_t ReadBits(int n, const unsigned char* buffer, int length, std::uint32_t* position)
{
    if (n <= 0 || !position)
        return 0;
    if (n > 32)
        n = 32;
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value = value << 1 | BitAt(buffer, length, (*position)++);
    return value;
}

std::uint32_t ReadUE(const unsigned char* buffer, int length, std::uint32_t* position)
{
    if (!position)
        return 0;
    int zeros = 0;
    const std::uint64_t end = static_cast<std::uint64_t>(length > 0 ? length : 0) * 8;
    while (*position < end && BitAt(buffer, length, *position) == 0) {
        ++zeros;
        ++*position;
        if (zeros > 31) {
            *position = static_cast<std::uint32_t>(length > 0 ? length : 0) * 8 + 1;
            return 0xFFFFFFFFu;
        }
    }
    // Skips the 1 that ends the zeros. For 00101, two zeros and the rest 01 give 4 - 1 + 1 = 4.
    ++*position;
    const std::uint32_t rest = ReadBits(zeros, buffer, length, position);
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + rest);
}

std::int32_t ReadSE(const unsigned char* buffer, int length, std::uint32_t* position)
{
    const std::uint32_t k = ReadUE(buffer, length, position);
    // Codes 1, 2, 3, 4 become 1, -1, 2, -2.
    if (k & 1)
        return static_cast<std::int32_t>((static_cast<std::uint64_t>(k) + 1) / 2);
    return -static_cast<std::int32_t>(k / 2);
}

void ReadScalingList(int* list, int size, int* useDefault, const unsigned char* buffer, int length,
                     std::uint32_t* position)
{
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            const std::int64_t delta = ReadSE(buffer, length, position);
            // The second modulo keeps negative sums within 0 to 255: 8 - 10 gives 254.
            nextScale = static_cast<int>(((lastScale + delta + 256) % 256 + 256) % 256);
            if (useDefault)
                *useDefault = j == 0 && nextScale == 0;
        }
        // After a 0 no more deltas are read and the last scale repeats, so a useDefault set at the
        // first entry stays set.
        const int entry = nextScale == 0 ? lastScale : nextScale;
        if (list)
            list[j] = entry;
        lastScale = entry;
    }
}

}  // namespace FILE_LIB
