/*
 * Turns 16-bit PCM into G.711 bytes. A-law reduces each sample to a magnitude and looks its code
 * up in a table that PositiveALaw fills once, on first use; mu-law is worked out afresh for each
 * sample. Both encoders take a zero or negative length as no samples and still return 1.
 */
#include "media/G711.h"

#include <array>

namespace ULVR_LIB {

namespace {

// The A-law code (even bits inverted, bit 7 set) of the positive 13-bit value v.
unsigned char PositiveALaw(int v)
{
    static constexpr int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int segment = 0;
    while (segment < 8 && v > kSegmentEnd[segment])
        ++segment;
    if (segment >= 8)
        return 0x7F ^ 0xD5;
    // Sample 1000 arrives as 1000 / 16 * 2 = 124, which falls in segment 2 with mantissa 15, and
    // 0x2F ^ 0xD5 gives 0xFA.
    const int mantissa = segment < 2 ? (v >> 1) & 0x0F : (v >> segment) & 0x0F;
    return static_cast<unsigned char>(((segment << 4) | mantissa) ^ 0xD5);
}

// The codes of the 2048 positive magnitudes / 16.
const std::array<unsigned char, 2048>& ALawTable()
{
    static const std::array<unsigned char, 2048> table = [] {
        std::array<unsigned char, 2048> t{};
        for (int i = 0; i < 2048; ++i)
            t[static_cast<std::size_t>(i)] = PositiveALaw(i << 1);
        return t;
    }();
    return table;
}

}  // namespace

int EncodeG711ALaw(const std::int16_t* samples, unsigned char* out, int byteLength, int* outCount)
{
    const auto& table = ALawTable();
    const int n = byteLength > 0 ? byteLength / 2 : 0;
    for (int i = 0; i < n; ++i) {
        const int sample = samples[i];
        if (sample >= 0) {
            out[i] = table[static_cast<std::size_t>(sample >> 4)];
        } else {
            // -32768 would negate to 32768 and index entry 2048, one past the table's end.
            const int magnitude = sample == -32768 ? 32767 : -sample;
            out[i] = static_cast<unsigned char>(table[static_cast<std::size_t>(magnitude >> 4)] & 0x7F);
        }
    }
    if (outCount != nullptr)
        *outCount = n;
    return 1;
}

unsigned char LinearToULaw(std::int16_t sample)
{
    constexpr int kBias = 132;
    constexpr int kClip = 32635;
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (sign != 0)
        value = -value;
    // Clipping keeps the biased value at 32767 or less, so its top bit is never above mask 0x4000.
    if (value > kClip)
        value = kClip;
    value += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    // For sample 1000 the biased value is 1132, giving exponent 3 and mantissa 1, and ~0x31 leaves
    // 0xCE.
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    return static_cast<unsigned char>(~(sign | (exponent << 4) | mantissa));
}

int EncodeG711ULaw(const std::int16_t* samples, unsigned char* out, int byteLength, int* outCount)
{
    const int n = byteLength > 0 ? byteLength / 2 : 0;
    for (int i = 0; i < n; ++i)
        out[i] = LinearToULaw(samples[i]);
    if (outCount != nullptr)
        *outCount = n;
    return 1;
}

}  // namespace ULVR_LIB
