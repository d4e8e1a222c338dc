/*
 * Reads the picture size and frame rate out of an H.264 sequence parameter set. GetH264PictureSize
 * finds the unit in a buffer, and ParseH264Sps walks its bit fields in order through one shared
 * bit position, so fields whose values are not needed must still be read to reach the later ones.
 * Running out of bits is checked at a few points rather than after each read, and the computed
 * size is stored only after the last of them.
 */
#include "media/H264Sps.h"

#include "media/BitReader.h"
#include "media/Nalu.h"

#include <cstdint>
#include <cstring>

namespace FILE_LIB {

namespace {

constexpr int kSpsType = 7;
constexpr int kLargestUnit = 5000000;
constexpr int kBytesRead = 1024;

bool HasChromaFields(int profile)
{
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

// A null out is skipped, and a value outside the 32-bit range is stored as 0 rather than cut.
void Store(int* out, std::int64_t value)
{
    if (out)
        *out = value >= INT32_MIN && value <= INT32_MAX ? static_cast<int>(value) : 0;
}

}  // namespace

bool ParseH264Sps(const unsigned char* unit, int length, int* width, int* height, int* frameRate)
{
    // Zeroed first, so that a unit rejected early does not leave the caller's old values behind.
    Store(width, 0);
    Store(height, 0);
    Store(frameRate, 0);
    if (!unit || length < 4 || length > kLargestUnit)
        return false;
    const int start = StartCodeLength(unit, length);
    if (start == 0 || start >= length || (unit[start] & 0x1F) != kSpsType)
        return false;

    unsigned char work[kBytesRead];
    // At most the first 1024 bytes, start code included, are looked at: a 2000-byte unit with a
    // 4-byte start code gives 1020.
    int n = (length < kBytesRead ? length : kBytesRead) - start;
    std::memcpy(work, unit + start, static_cast<std::size_t>(n));
    // An emulation prevention byte left in would shift the fields after it by 8 bits. The removal
    // edits in place, hence the copy.
    RemoveEmulationPreventionInPlace(work, &n);
    // NAL header, profile_idc, constraint flags and level_idc.
    if (n < 4)
        return false;
    const int profile = work[1];
    std::uint32_t pos = 32;
    ReadUE(work, n, &pos);  // seq_parameter_set_id
    // Profiles without this field imply 4:2:0, which is code 1.
    std::uint32_t chromaFormat = 1;
    if (HasChromaFields(profile)) {
        chromaFormat = ReadUE(work, n, &pos);
        // The value later indexes the four-entry crop tables.
        if (chromaFormat > 3)
            return false;
        if (chromaFormat == 3)
            ReadBits(1, work, n, &pos);
        ReadUE(work, n, &pos);  // bit_depth_luma_minus8
        ReadUE(work, n, &pos);  // bit_depth_chroma_minus8
        ReadBits(1, work, n, &pos);  // qpprime_y_zero_transform_bypass_flag
        if (ReadBits(1, work, n, &pos)) {
            int list[64];
            // The scaling lists go into a scratch array only to move the position past them.
            for (int i = 0; i < 8 && !BitsRanOut(n, pos); ++i)
                if (ReadBits(1, work, n, &pos))
                    ReadScalingList(list, i < 6 ? 16 : 64, nullptr, work, n, &pos);
        }
    }
    ReadUE(work, n, &pos);  // log2_max_frame_num_minus4
    const std::uint32_t pocType = ReadUE(work, n, &pos);
    if (pocType == 0) {
        ReadUE(work, n, &pos);
    } else if (pocType == 1) {
        ReadBits(1, work, n, &pos);
        ReadSE(work, n, &pos);
        ReadSE(work, n, &pos);
        // At most 255 offsets exist; a larger count is no SPS, and reading it would only spin.
        const std::uint32_t cycle = ReadUE(work, n, &pos);
        if (cycle > 255)
            return false;
        for (std::uint32_t i = 0; i < cycle && !BitsRanOut(n, pos); ++i)
            ReadSE(work, n, &pos);
    }
    ReadUE(work, n, &pos);  // num_ref_frames
    ReadBits(1, work, n, &pos);  // gaps_in_frame_num_value_allowed_flag
    // Widened before the 1 is added, since a 32-bit 0xFFFFFFFF would wrap to 0.
    const std::int64_t widthInMbs = std::int64_t{ReadUE(work, n, &pos)} + 1;
    const std::int64_t heightInMapUnits = std::int64_t{ReadUE(work, n, &pos)} + 1;
    const int frameMbsOnly = static_cast<int>(ReadBits(1, work, n, &pos));
    if (!frameMbsOnly)
        ReadBits(1, work, n, &pos);  // mb_adaptive_frame_field_flag
    ReadBits(1, work, n, &pos);  // direct_8x8_inference_flag
    std::int64_t crop[4] = {0, 0, 0, 0};
    const bool cropping = ReadBits(1, work, n, &pos) != 0;
    if (cropping)
        for (std::int64_t& c : crop)
            c = ReadUE(work, n, &pos);
    if (BitsRanOut(n, pos))
        return false;

    if (ReadBits(1, work, n, &pos)) {
        // An aspect_ratio_idc of 255 is followed by an explicit ratio of two 16-bit numbers.
        if (ReadBits(1, work, n, &pos) && ReadBits(8, work, n, &pos) == 255)
            ReadBits(32, work, n, &pos);
        if (ReadBits(1, work, n, &pos))
            ReadBits(1, work, n, &pos);
        if (ReadBits(1, work, n, &pos)) {
            ReadBits(4, work, n, &pos);
            if (ReadBits(1, work, n, &pos))
                ReadBits(24, work, n, &pos);
        }
        if (ReadBits(1, work, n, &pos)) {
            ReadUE(work, n, &pos);
            ReadUE(work, n, &pos);
        }
        if (ReadBits(1, work, n, &pos)) {
            const auto unitsInTick = static_cast<std::int32_t>(ReadBits(32, work, n, &pos));
            const auto timeScale = static_cast<std::int32_t>(ReadBits(32, work, n, &pos));
            const bool fixed = ReadBits(1, work, n, &pos) != 0;
            if (BitsRanOut(n, pos))
                return false;
            if (fixed && unitsInTick > 0) {
                // A frame spans two ticks: time scale 50 with 1 unit gives 25, and 60000 with 1001
                // gives 29 because the division truncates.
                const std::int64_t rate = std::int64_t{timeScale} / (2 * std::int64_t{unitsInTick});
                if (rate >= 1 && rate <= 999)
                    Store(frameRate, rate);
            }
        }
        if (BitsRanOut(n, pos))
            return false;
    }

    // Without frame_mbs_only_flag a map unit covers two macroblock rows, so both the height and
    // the vertical crop double.
    const int f = 2 - frameMbsOnly;
    std::int64_t w = widthInMbs * 16;
    std::int64_t h = f * heightInMapUnits * 16;
    if (cropping) {
        static const int kCropX[4] = {1, 2, 2, 1};
        static const int kCropY[4] = {1, 2, 1, 1};
        // Crop offsets count in steps set by the chroma format. For progressive 1080p in 4:2:0, 68
        // map units give 1088 rows, and a bottom crop of 4 takes off 2 * 4, leaving 1080.
        w -= kCropX[chromaFormat] * (crop[0] + crop[1]);
        h -= kCropY[chromaFormat] * f * (crop[2] + crop[3]);
    }
    Store(width, w);
    Store(height, h);
    return w >= 1 && w <= 999999 && h >= 1 && h <= 999999;
}

int GetH264PictureSize(const unsigned char* buffer, int length, int* width, int* height, int* frameRate)
{
    Store(width, 0);
    Store(height, 0);
    int unitLength = 0;
    int startLength = 0;
    const unsigned char* sps = FindH264Nalu(buffer, length, &unitLength, &startLength, kSpsType);
    if (!sps)
        return -1;
    int rate = 0;
    const bool read = ParseH264Sps(sps, unitLength, width, height, &rate);
    if (frameRate)
        *frameRate = rate;
    // -2 means a parameter set was found but rejected, while -1 above means none was found.
    return read ? 0 : -2;
}

}  // namespace FILE_LIB
