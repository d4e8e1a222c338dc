/*
 * Pins down the start code search, the adding and removing of emulation prevention bytes, and two
 * ways of reading bits, all on small hand-made byte arrays. The search tests check the returned
 * pointer, the unit's length and the size of its start code together. Escaping is compared with
 * fixed bytes first and then by a round trip over many short units. CNaluReader keeps its own
 * position and skips emulation bytes as it reads, while the BitReader functions advance a bit
 * position that the caller holds; with both, running out of data is a separate question.
 */
#include "media/BitReader.h"
#include "media/Nalu.h"
#include "media/NaluReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace FILE_LIB;

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char* At(const Bytes& b)
{
    return b.data();
}

}  // namespace

TEST(Nalu, first_unit_and_a_unit_of_a_type_are_found_with_their_lengths)
{
    const Bytes b = {0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41};
    int length = -1, start = -1;
    EXPECT_EQ(FindFirstNalu(At(b), 10, &length, &start), At(b));
    EXPECT_EQ(start, 3);
    EXPECT_EQ(length, 5);
    // The low five bits of 0x41 give type 1. Its unit begins at offset 5 with a four-byte start
    // code, so start is 4, and the length of 5 counts the code as well as the header.
    EXPECT_EQ(FindH264Nalu(At(b), 10, &length, &start, 1), At(b) + 5);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(start, 4);
    // A search that finds nothing clears both outputs, so results of the search before do not
    // linger.
    EXPECT_EQ(FindH264Nalu(At(b), 10, &length, &start, 7), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(start, 0);
}

TEST(Nalu, buffer_without_a_start_code_has_no_unit)
{
    const Bytes b = {0, 0, 2, 0x65, 0, 0, 1, 0x41};
    // The odd 77 tells an output set to zero from one left alone: on failure FindFirstNalu clears
    // start but keeps length, while FindH265Nalu clears length.
    int length = 77, start = 77;
    // The start code at offset 4 does not help: FindFirstNalu wants one at the very beginning.
    EXPECT_EQ(FindFirstNalu(At(b), 8, &length, &start), nullptr);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(FindH265Nalu(At(b), 8, &length, &start, 1), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(Nalu, start_code_at_the_very_end_is_no_unit_and_is_not_read_past)
{
    // The NAL header of the last start code would lie beyond the buffer.
    const Bytes b = {0, 0, 1, 0x09, 0x10, 0, 0, 1};
    int length = 0, start = 0;
    EXPECT_EQ(FindH264Nalu(At(b), 8, &length, &start, 5), nullptr);
    const Bytes four = {0, 0, 0, 1};
    EXPECT_EQ(FindH265Nalu(At(four), 4, &length, &start, 0), nullptr);
}

TEST(Nalu, next_start_code_search_prefers_the_four_byte_form_and_needs_offset_three)
{
    struct Case {
        Bytes b;
        int length;
    };
    // Each length runs from the unit's own start code to the next one, or to the end of the
    // buffer. In the third case four zeros precede the 1: the next code takes the last three, so
    // the first zero stays with the unit and the length is 5. In the fifth the next code begins
    // right at offset 3, the earliest place it may.
    const Case cases[] = {
        {{0, 0, 1, 0x67, 0, 0, 1, 0x68}, 4},       {{0, 0, 1, 0x67, 0x11, 0, 0, 0, 1, 0x68}, 5},
        {{0, 0, 1, 0x67, 0, 0, 0, 0, 1, 0x68}, 5}, {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 2, 0, 0}, 11},
        {{0, 0, 1, 0x00, 0x00, 0x01}, 3},          {{0, 0, 1, 0x67, 0x01, 0x01, 0x00, 0x01}, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NaluLength(c.b.data(), static_cast<int>(c.b.size())), c.length);
}

TEST(Nalu, emulation_prevention_is_added_and_removed_as_the_standard_says)
{
    // After 00 00 both the 03 and the later 01 need an 03 put before them, so 10 bytes become 12.
    // The leading start code is left as it is.
    const Bytes raw = {0, 0, 1, 0x67, 0, 0, 3, 0, 0, 1};
    EXPECT_TRUE(NeedEmulationPrevention(At(raw), 10));
    const Bytes clean = {0, 0, 1, 0x67, 1, 2};
    EXPECT_FALSE(NeedEmulationPrevention(At(clean), 6));
    Bytes out(static_cast<std::size_t>(GetEscapedSizeBound(At(raw), 10)));
    const int n = AddEmulationPrevention(At(raw), 10, out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), Bytes({0, 0, 1, 0x67, 0, 0, 3, 3, 0, 0, 3, 1}));

    const Bytes escaped = {0, 0, 1, 0x67, 0, 0, 3, 3, 0x55, 0x66, 0x77};
    Bytes back(escaped.size());
    const int m = RemoveEmulationPrevention(At(escaped), 11, back.data());
    EXPECT_EQ(Bytes(back.begin(), back.begin() + m), Bytes({0, 0, 1, 0x67, 0, 0, 3, 0x55, 0x66, 0x77}));
    // The start code between two units is no escape sequence, so nothing is removed and the length
    // stays 10.
    const Bytes twoUnits = {0, 0, 1, 0x67, 0x10, 0, 0, 1, 0x68, 0x20};
    Bytes same(twoUnits.size());
    EXPECT_EQ(RemoveEmulationPrevention(At(twoUnits), 10, same.data()), 10);
    EXPECT_EQ(same, twoUnits);
}

TEST(Nalu, adding_emulation_prevention_never_writes_past_the_capacity)
{
    const Bytes raw = {0, 0, 1, 0x67, 0, 0, 0, 0, 0, 0, 0, 1};
    const int bound = GetEscapedSizeBound(At(raw), 12);
    // Every capacity below the bound is refused with -2, even one the real result might fit, and
    // the 0xEE fill shows that not a byte was written. The -1 covers a negative capacity, which
    // must not turn into a huge unsigned size.
    for (int capacity = -1; capacity < bound; ++capacity) {
        Bytes out(static_cast<std::size_t>(bound), 0xEE);
        EXPECT_EQ(AddEmulationPrevention(At(raw), 12, out.data(), capacity), -2) << capacity;
        EXPECT_EQ(out, Bytes(static_cast<std::size_t>(bound), 0xEE));
    }
    Bytes out(static_cast<std::size_t>(bound));
    const int n = AddEmulationPrevention(At(raw), 12, out.data(), bound);
    ASSERT_GT(n, 0);
    EXPECT_LE(n, bound);
    Bytes back(static_cast<std::size_t>(n));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + RemoveEmulationPrevention(out.data(), n, back.data())), raw);
    // No input gives 0, which a caller can tell from the -2 of a buffer that is too small.
    EXPECT_EQ(AddEmulationPrevention(nullptr, 12, out.data(), bound), 0);
    EXPECT_EQ(AddEmulationPrevention(At(raw), 0, out.data(), bound), 0);
}

TEST(Nalu, add_then_remove_gives_back_every_zero_heavy_unit)
{
    // Every unit of 0-7 payload bytes drawn from {00, 01, 02, 03, 04}.
    for (int length = 0; length <= 7; ++length) {
        // There are 5 to the power of length payloads, 97,656 over all the lengths.
        int count = 1;
        for (int i = 0; i < length; ++i)
            count *= 5;
        for (int code = 0; code < count; ++code) {
            Bytes raw = {0, 0, 1, 0x65};
            // The digits of code in base 5, lowest first, are the payload: code 7 at length 2
            // gives 02 01.
            for (int i = 0, c = code; i < length; ++i, c /= 5)
                raw.push_back(static_cast<unsigned char>(c % 5));
            raw.push_back(0x80);  // a unit ends in its trailing bits
            const int n = static_cast<int>(raw.size());
            Bytes escaped(static_cast<std::size_t>(GetEscapedSizeBound(At(raw), n)));
            const int e = AddEmulationPrevention(At(raw), n, escaped.data(), static_cast<int>(escaped.size()));
            ASSERT_GT(e, 0);
            Bytes back(static_cast<std::size_t>(e));
            const int r = RemoveEmulationPrevention(escaped.data(), e, back.data());
            ASSERT_EQ(Bytes(back.begin(), back.begin() + r), raw) << "code " << code << " length " << length;
            // The in-place form gets the payload alone, without the three-byte start code and the
            // header byte.
            Bytes inPlace(escaped.begin() + 4, escaped.begin() + e);
            int m = static_cast<int>(inPlace.size());
            RemoveEmulationPreventionInPlace(inPlace.data(), &m);
            ASSERT_EQ(Bytes(inPlace.begin(), inPlace.begin() + m), Bytes(raw.begin() + 4, raw.end()));
        }
    }
}

TEST(Nalu, in_place_removal_counts_zeros_afresh_after_each_removed_byte)
{
    // The first 03 goes and the count of zeros starts again, so the last 03 has a single zero
    // counted before it and stays. Counting over the output instead would see three zeros and drop
    // it.
    Bytes b = {0, 0, 3, 0, 3};
    int n = 5;
    RemoveEmulationPreventionInPlace(b.data(), &n);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + n), Bytes({0, 0, 0, 3}));
    Bytes worst;
    for (int i = 0; i < 1000; ++i)
        worst.insert(worst.end(), {0, 0, 3});
    n = static_cast<int>(worst.size());
    RemoveEmulationPreventionInPlace(worst.data(), &n);
    EXPECT_EQ(n, 2000);
}

TEST(CNaluReader, skips_the_emulation_byte_and_reads_zero_past_the_end)
{
    const Bytes b = {0, 0, 3, 1};
    CNaluReader r(At(b), 4);
    EXPECT_EQ(r.ReadBits(8), 0u);
    EXPECT_EQ(r.ReadBits(8), 0u);
    EXPECT_EQ(r.ReadBits(8), 1u);
    // Using up exactly the last byte is not running out; only the reads after it are.
    EXPECT_FALSE(r.RanOut());
    EXPECT_EQ(r.ReadBits(8), 0u);
    EXPECT_EQ(r.ReadBits(32), 0u);
    EXPECT_TRUE(r.RanOut());
}

TEST(CNaluReader, exp_golomb_codes_read_as_the_standard_says)
{
    // 1 010 011 00100 0001000 -> ue 0, 1, 2, 3, 7
    const Bytes b = {0xA6, 0x41, 0x00};
    // The five codes take 19 of the 24 bits, so the reader has not run out after them.
    CNaluReader r(At(b), 3);
    EXPECT_EQ(r.ReadUE(), 0u);
    EXPECT_EQ(r.ReadUE(), 1u);
    EXPECT_EQ(r.ReadUE(), 2u);
    EXPECT_EQ(r.ReadUE(), 3u);
    EXPECT_EQ(r.ReadUE(), 7u);
    EXPECT_FALSE(r.RanOut());
    // Zero bits up to the end: the code never ends.
    const Bytes zeros(40, 0);
    CNaluReader z(zeros.data(), 40);
    z.ReadUE();
    EXPECT_TRUE(z.RanOut());
}

TEST(BitReader, exp_golomb_and_signed_values_read_as_the_standard_says)
{
    // 1 010 011 00100 -> ue 0 1 2 3 and se 0 1 -1 2
    const Bytes b = {0xA6, 0x40};
    std::uint32_t pos = 0;
    EXPECT_EQ(ReadUE(At(b), 2, &pos), 0u);
    EXPECT_EQ(ReadUE(At(b), 2, &pos), 1u);
    EXPECT_EQ(ReadUE(At(b), 2, &pos), 2u);
    EXPECT_EQ(ReadUE(At(b), 2, &pos), 3u);
    // The codes are 1, 3, 3 and 5 bits long, 12 together.
    EXPECT_EQ(pos, 12u);
    // The same bits again, now signed: odd values map to positive numbers and even ones to
    // negative, so 1, 2, 3 become 1, -1, 2.
    pos = 0;
    EXPECT_EQ(ReadSE(At(b), 2, &pos), 0);
    EXPECT_EQ(ReadSE(At(b), 2, &pos), 1);
    EXPECT_EQ(ReadSE(At(b), 2, &pos), -1);
    EXPECT_EQ(ReadSE(At(b), 2, &pos), 2);
    EXPECT_FALSE(BitsRanOut(2, pos));
}

TEST(BitReader, reads_past_the_buffer_give_zero_and_say_so)
{
    const Bytes b = {0xFF};
    std::uint32_t pos = 4;
    // Four ones are left from bit 4 on; the missing low four bits read as zero, which gives 0xF0.
    EXPECT_EQ(ReadBits(8, At(b), 1, &pos), 0xF0u);
    EXPECT_TRUE(BitsRanOut(1, pos));
    pos = 0;
    const Bytes zeros = {0, 0, 0, 0, 0, 0};
    // With no 1 in 48 bits the result is all ones, and BitsRanOut confirms that it is no decoded
    // value.
    EXPECT_EQ(ReadUE(zeros.data(), 6, &pos), 0xFFFFFFFFu);
    EXPECT_TRUE(BitsRanOut(6, pos));
    pos = 7;
    const Bytes one = {0x01};
    ReadUE(one.data(), 1, &pos);  // the 1 is the last bit: a code of length 0 still fits
    EXPECT_FALSE(BitsRanOut(1, pos));
    const Bytes tail = {0x02};
    pos = 0;
    ReadUE(tail.data(), 1, &pos);  // six zeros, a 1, then six value bits that are not there
    EXPECT_TRUE(BitsRanOut(1, pos));
}

TEST(BitReader, scaling_list_with_delta_minus_8_uses_the_default_matrix)
{
    // se(-8) = ue(16) = 0000 1 0001
    const Bytes b = {0x08, 0x80};
    std::uint32_t pos = 0;
    int list[16];
    int useDefault = 0;
    // The running scale starts at 8, and 8 - 8 = 0 at the first entry selects the default. No
    // further deltas are read, so the position stops after this one nine-bit code.
    ReadScalingList(list, 16, &useDefault, At(b), 2, &pos);
    EXPECT_EQ(useDefault, 1);
    for (int v : list)
        EXPECT_EQ(v, 8);
    EXPECT_EQ(pos, 9u);
}
