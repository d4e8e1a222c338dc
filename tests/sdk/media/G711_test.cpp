// The G.711 encoders: known codes at the edges of the range, and whole sweeps checked against
// the standard's own decoding rules (every code decodes to a value near the sample, and codes
// follow the sample's order).
#include "media/G711.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using ULVR_LIB::EncodeG711ALaw;
using ULVR_LIB::EncodeG711ULaw;
using ULVR_LIB::LinearToULaw;

unsigned char ALaw(int sample)
{
    const auto s = static_cast<std::int16_t>(sample);
    unsigned char out = 0;
    int n = 0;
    EXPECT_EQ(EncodeG711ALaw(&s, &out, 2, &n), 1);
    EXPECT_EQ(n, 1);
    return out;
}

// The standard's decoding of an A-law code to a 16-bit value.
int DecodeALaw(unsigned char code)
{
    code ^= 0x55;
    int t = (code & 0x0F) << 4;
    const int segment = (code & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else if (segment == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (segment - 1);
    return (code & 0x80) ? t : -t;
}

// The standard's decoding of a mu-law code.
int DecodeULaw(unsigned char code)
{
    code = static_cast<unsigned char>(~code);
    int t = ((code & 0x0F) << 3) + 132;
    t <<= (code & 0x70) >> 4;
    return (code & 0x80) ? 132 - t : t - 132;
}

}  // namespace

TEST(G711, known_codes_at_zero_small_values_and_the_ends_of_the_range)
{
    const struct {
        int sample;
        unsigned char alaw, ulaw;
    } cases[] = {
        {0, 0xD5, 0xFF},      {1, 0xD5, 0xFF},      {3, 0xD5, 0xFF},  {4, 0xD5, 0xFE},
        {-1, 0x55, 0x7F},     {-3, 0x55, 0x7F},     {-4, 0x55, 0x7E}, {32767, 0xAA, 0x80},
        {-32767, 0x2A, 0x00}, {-32768, 0x2A, 0x00}, {16, 0xD4, 0xFD}, {-16, 0x54, 0x7D},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ALaw(c.sample), c.alaw) << c.sample;
        EXPECT_EQ(LinearToULaw(static_cast<std::int16_t>(c.sample)), c.ulaw) << c.sample;
    }
}

TEST(G711, every_sample_of_a_sweep_decodes_near_itself_and_codes_keep_the_order)
{
    int lastA = -1000000, lastU = -1000000;
    for (int s = -32768; s <= 32767; ++s) {
        const int a = DecodeALaw(ALaw(s));
        const int u = DecodeULaw(LinearToULaw(static_cast<std::int16_t>(s)));
        // The step of the largest segment is 1024 (A-law) and 1024 plus the clip (mu-law).
        EXPECT_LE(std::abs(a - s), 1024) << s;
        EXPECT_LE(std::abs(u - s), 1200) << s;
        EXPECT_GE(a, lastA) << s;
        EXPECT_GE(u, lastU) << s;
        lastA = a;
        lastU = u;
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(G711, an_odd_last_byte_is_ignored_and_the_count_is_half_the_bytes)
{
    const std::int16_t samples[3] = {0, 32767, -32768};
    std::vector<unsigned char> out(3, 0x11);
    int n = -1;
    EXPECT_EQ(EncodeG711ALaw(samples, out.data(), 5, &n), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out, (std::vector<unsigned char>{0xD5, 0xAA, 0x11}));
    out.assign(3, 0x11);
    EXPECT_EQ(EncodeG711ULaw(samples, out.data(), 6, &n), 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(out, (std::vector<unsigned char>{0xFF, 0x80, 0x00}));
    EXPECT_EQ(EncodeG711ULaw(samples, out.data(), 0, &n), 1);
    EXPECT_EQ(n, 0);
}
