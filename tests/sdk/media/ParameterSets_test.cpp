// Parameter sets crafted field by field for the cases the encoders do not make (a cropped
// interlaced height, absurd counts, luma and chroma depths that differ, truncation).
#include "BitWriter.h"
#include "FrameUnits.h"

#include "media/H264Sps.h"
#include "media/H265Sps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace FILE_LIB;
using media_test::BitWriter;
using media_test::U;

namespace {

// The defaults describe 1920x1080: 120 macroblocks across make 1920, 68 down make 1088, and a
// bottom crop of 4 units of two lines takes off 8. With timing on, 50 / (2 * 1) gives 25 pictures
// a second.
struct H264Fields {
    int profile = 77;
    int widthMbsMinus1 = 119;
    int heightMapUnitsMinus1 = 67;
    int frameMbsOnly = 1;
    int cropBottom = 4;
    bool timing = false;
    std::uint32_t unitsInTick = 1, timeScale = 50;
    int fixedRate = 1;
    int pocType = 0;
    std::uint32_t pocCycle = 0;
};

// Writes the fields in the order the H.264 syntax reads them. Each conditional write must match
// the flag or value written before it, or every later field shifts.
std::string H264Sps(const H264Fields& f)
{
    BitWriter w;
    w.u(8, f.profile).u(8, 0).u(8, 40).ue(0);
    // Profile 100 carries chroma format, bit depths and two flags that profile 77 does not have.
    if (f.profile == 100)
        w.ue(1).ue(0).ue(0).u(1, 0).u(1, 0);
    w.ue(0).ue(f.pocType);
    if (f.pocType == 0) {
        w.ue(2);
    } else {
        w.u(1, 0).se(0).se(0).ue(f.pocCycle);
        // At most 300 offsets are written whatever count was announced, so a test can claim far
        // more than the unit holds.
        for (std::uint32_t i = 0; i < f.pocCycle && i < 300; ++i)
            w.se(1);
    }
    w.ue(1).u(1, 0).ue(f.widthMbsMinus1).ue(f.heightMapUnitsMinus1).u(1, f.frameMbsOnly);
    if (!f.frameMbsOnly)
        w.u(1, 0);
    w.u(1, 1).u(1, f.cropBottom ? 1 : 0);
    if (f.cropBottom)
        w.ue(0).ue(0).ue(0).ue(f.cropBottom);
    w.u(1, f.timing ? 1 : 0);
    if (f.timing)
        w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 1).u(32, f.unitsInTick).u(32, f.timeScale).u(1, f.fixedRate).u(1, 0);
    return w.nal({0x67});
}

// The defaults give equal 8-bit depths and 4:2:0 chroma; the picture size is fixed in
// H265SpsPayload.
struct H265Fields {
    int lumaMinus8 = 0;
    int chromaMinus8 = 0;
    int chromaFormat = 1;
    int profile = 1;
    std::uint32_t shortTermSets = 0;
};

// The payload after the two-byte NAL header.
std::string H265SpsPayload(const H265Fields& f)
{
    BitWriter w;
    w.u(4, 0).u(3, 0).u(1, 1);
    // Profile, compatibility and constraint bits and the level fill 96 bits, 12 bytes. Level 120
    // stands for 4.0, thirty times the number.
    w.u(2, 0).u(1, 0).u(5, f.profile).u(32, 0x60000000).u(4, 0x9).u(44, 0).u(8, 120);
    w.ue(0).ue(f.chromaFormat).ue(1920).ue(1080).u(1, 0).ue(f.lumaMinus8).ue(f.chromaMinus8);
    w.ue(4).u(1, 1).ue(4).ue(0).ue(0);
    w.ue(0).ue(3).ue(0).ue(3).ue(0).ue(0);
    w.u(1, 0).u(1, 0).u(1, 1).u(1, 0);
    w.ue(f.shortTermSets);
    // The cap of 70 lies above the 64 sets H.265 allows, so a count of 65 is still written out in
    // full.
    for (std::uint32_t i = 0; i < f.shortTermSets && i < 70; ++i) {
        // Only sets after the first carry the flag for prediction from an earlier set.
        if (i > 0)
            w.u(1, 0);
        w.ue(1).ue(0).ue(0).u(1, 1);
    }
    w.u(1, 0).u(1, 1).u(1, 0);
    // VUI with timing information.
    w.u(1, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(3, 0).u(1, 0).u(1, 1).u(32, 1).u(32, 25).u(1, 0).u(1, 0).u(1, 0);
    w.u(1, 0);
    const std::string nal = w.nal({0x42, 0x01});
    // Drops the four-byte start code and the two header bytes.
    return nal.substr(6);
}

}  // namespace

TEST(ParseH264Sps, sizes_crop_and_fields_as_the_standard_computes_them)
{
    struct Case {
        H264Fields f;
        int width, height, rate;
        bool ok;
    };
    auto with = [](auto change) {
        H264Fields f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {H264Fields{}, 1920, 1080, 0, true},
        {with([](H264Fields& f) {
             // Field coding doubles both the height and the crop unit: 34 * 16 * 2 = 1088, less 4
             // * 4 = 16, leaves 1072.
             f.frameMbsOnly = 0;
             f.heightMapUnitsMinus1 = 33;
         }),
         1920, 1072, 0, true},
        {with([](H264Fields& f) { f.timing = true; }), 1920, 1080, 25, true},
        {with([](H264Fields& f) {
             // 60000 / 2002 is 29.97, and the rate is cut down to 29.
             f.timing = true;
             f.unitsInTick = 1001;
             f.timeScale = 60000;
         }),
         1920, 1080, 29, true},
        {with([](H264Fields& f) {
             // Without the fixed rate flag the timing gives no rate.
             f.timing = true;
             f.fixedRate = 0;
         }),
         1920, 1080, 0, true},
        {with([](H264Fields& f) {
             // This would be 1000 pictures a second, which is reported as 0, unknown, while the
             // parse still succeeds.
             f.timing = true;
             f.timeScale = 2000;
         }),
         1920, 1080, 0, true},
        {with([](H264Fields& f) {
             // Twice this value wraps to 0 in 32 bits, so the divisor must not be computed that
             // way.
             f.timing = true;
             f.unitsInTick = 0x80000000u;
         }),
         1920, 1080, 0, true},
        {with([](H264Fields& f) { f.profile = 100; }), 1920, 1080, 0, true},
        {with([](H264Fields& f) {
             f.pocType = 1;
             f.pocCycle = 3;
         }),
         1920, 1080, 0, true},
        {with([](H264Fields& f) { f.cropBottom = 600; }), 1920, -112, 0, false},
    };
    for (const Case& c : cases) {
        const std::string sps = H264Sps(c.f);
        int w = -1, h = -1, r = -1;
        // The size is written even when it is refused: a crop of 600 units leaves 1088 - 1200 =
        // -112 lines, and the call returns false.
        EXPECT_EQ(ParseH264Sps(U(sps), static_cast<int>(sps.size()), &w, &h, &r), c.ok);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(r, c.rate);
    }
}

TEST(ParseH264Sps, another_unit_or_a_missing_start_code_fails_with_zero_outputs)
{
    std::string sps = H264Sps(H264Fields{});
    std::string pps = sps;
    // Index 4 is the NAL header after the four-byte start code; 0x68 makes the unit a picture
    // parameter set.
    pps[4] = 0x68;
    int w = -1, h = -1, r = -1;
    EXPECT_FALSE(ParseH264Sps(U(pps), static_cast<int>(pps.size()), &w, &h, &r));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(ParseH264Sps(U(sps) + 4, static_cast<int>(sps.size()) - 4, &w, &h, &r));
    const std::string lead = "\x11" + sps;
    // One stray byte before the start code is enough to fail. This function reports 0 for success
    // and -1 for failure, unlike the bool of ParseH264Sps.
    EXPECT_EQ(GetH264PictureSize(U(lead), static_cast<int>(lead.size()), &w, &h, &r), -1);
    EXPECT_EQ(GetH264PictureSize(U(sps), static_cast<int>(sps.size()), &w, &h, &r), 0);
    EXPECT_EQ(w, 1920);
}

TEST(ParseH264Sps, absurd_offset_count_and_truncation_fail_without_reading_past_the_unit)
{
    H264Fields f;
    // H264Sps writes only 300 of the 100,000 offsets announced here, so following the count would
    // lead off the end of the unit.
    f.pocType = 1;
    f.pocCycle = 100000;
    const std::string absurd = H264Sps(f);
    int w = 0, h = 0, r = 0;
    EXPECT_FALSE(ParseH264Sps(U(absurd), static_cast<int>(absurd.size()), &w, &h, &r));
    H264Fields timed;
    timed.timing = true;
    const std::string sps = H264Sps(timed);
    // A unit cut short either fails or, when every field read is still there, reads the same; a
    // heap copy of exactly the cut bytes lets the sanitizer catch a read past them.
    for (std::size_t cut = 5; cut < sps.size(); ++cut) {
        std::unique_ptr<unsigned char[]> copy(new unsigned char[cut]);
        std::memcpy(copy.get(), sps.data(), cut);
        if (ParseH264Sps(copy.get(), static_cast<int>(cut), &w, &h, &r)) {
            EXPECT_EQ(std::vector<int>({w, h, r}), std::vector<int>({1920, 1080, 25})) << cut;
        }
    }
    EXPECT_TRUE(ParseH264Sps(U(sps), static_cast<int>(sps.size()), &w, &h, &r));
    // Twelve bytes end inside the height field, so this cut has to fail, whereas the loop accepts
    // either outcome.
    EXPECT_FALSE(ParseH264Sps(U(sps), 12, &w, &h, &r));
}

TEST(ParseH265Sps, luma_and_chroma_depths_that_differ_are_refused_by_both_readers)
{
    H265Fields f;
    f.chromaMinus8 = 2;
    const std::string payload = H265SpsPayload(f);
    // A payload under 20 bytes is refused for its size alone; this makes sure that the depths
    // cause the refusals below.
    ASSERT_GE(payload.size(), 20u);
    H265SpsInfo info{};
    EXPECT_FALSE(ParseH265Sps(U(payload), static_cast<int>(payload.size()), &info));
    XData in(payload.data(), static_cast<int>(payload.size()), 1);
    XData record;
    EXPECT_FALSE(BuildHevcConfigRecord(&in, &record));
    // The explicit length of 6 keeps the zeros, at which a plain C string would end.
    const std::string unit = std::string("\0\0\0\1\x42\x01", 6) + payload;
    int w = -1, h = -1;
    EXPECT_EQ(GetH265PictureSize(U(unit), static_cast<int>(unit.size()), &w, &h), -1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    const std::string same = H265SpsPayload(H265Fields{});
    EXPECT_TRUE(ParseH265Sps(U(same), static_cast<int>(same.size()), &info));
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.profile, 1);
    EXPECT_EQ(info.level, 120);
    XData sameIn(same.data(), static_cast<int>(same.size()), 1);
    ASSERT_TRUE(BuildHevcConfigRecord(&sameIn, &record));
    ASSERT_EQ(record.Size(), 23);
    const std::string tail(record.Data() + 16, 7);
    // The set high bits are reserved. Below them are chroma format 1 and two depths of 8 stored as
    // 0; then come an average frame rate of 0, a 3 for four-byte unit lengths and a count of three
    // arrays.
    EXPECT_EQ(tail, std::string("\xFD\xF8\xF8\x00\x00\x03\x03", 7));
}

TEST(ParseH265Sps, out_of_range_counts_and_truncation_fail)
{
    H265Fields many;
    // One more than the limit of 64. All 65 sets are really in the payload, so the count is at
    // fault and not missing data.
    many.shortTermSets = 65;
    const std::string absurd = H265SpsPayload(many);
    H265SpsInfo info{};
    EXPECT_FALSE(ParseH265Sps(U(absurd), static_cast<int>(absurd.size()), &info));
    H265Fields four;
    four.shortTermSets = 4;
    const std::string sps = H265SpsPayload(four);
    EXPECT_TRUE(ParseH265Sps(U(sps), static_cast<int>(sps.size()), &info));
    int refused = 0;
    for (std::size_t cut = 20; cut < sps.size(); ++cut) {
        std::unique_ptr<unsigned char[]> copy(new unsigned char[cut]);
        std::memcpy(copy.get(), sps.data(), cut);
        if (ParseH265Sps(copy.get(), static_cast<int>(cut), &info))
            EXPECT_EQ(info.width, 1920) << cut;
        else
            ++refused;
    }
    // Shows that some cuts really were refused, so the loop did not pass merely because each one
    // parsed.
    EXPECT_GT(refused, 0);
    EXPECT_FALSE(ParseH265Sps(U(sps), 19, &info));
    XData tooShort(sps.data(), 19, 1);
    // A failed build must leave the caller's record as it was.
    XData untouched("keep", 4, 1);
    EXPECT_FALSE(BuildHevcConfigRecord(&tooShort, &untouched));
    EXPECT_EQ(std::string(untouched.Data(), 4), "keep");
}
