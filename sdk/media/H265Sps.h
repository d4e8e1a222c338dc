// The picture size, profile and level of an H.265 stream, read from its sequence parameter set,
// and the fixed 23-byte head of its HEVC decoder configuration record. Pure functions, any thread.
#pragma once

#include "base/XData.h"

#include <cstdint>

namespace FILE_LIB {

struct H265SpsInfo {
    std::int32_t width;  // pic_width_in_luma_samples, not cropped
    std::int32_t height;  // pic_height_in_luma_samples, not cropped
    std::int32_t profile;  // general_profile_idc
    std::int32_t level;  // general_level_idc
};

// Reads the SPS payload (after the start code and the two-byte NAL header, emulation prevention
// bytes included) up to the end of its VUI. False for a payload under 20 bytes, a field out of its
// range, luma and chroma bit depths that differ, or an SPS that ends before its fields do; the
// fields read by then stay in info.
bool ParseH265Sps(const unsigned char* payload, int length, H265SpsInfo* info);
// ParseH265Sps of the first SPS unit (type 33) of an Annex B buffer: 0, or -1 when there is none
// or it cannot be read (width and height then 0).
int GetH265PictureSize(const unsigned char* buffer, int length, int* width, int* height);
// Replaces out's bytes with the 23-byte record head (version 1, the 12 general profile bytes,
// F0 00 FC, FC | chroma_format_idc, F8 | luma depth - 8, F8 | chroma depth - 8, 00 00 03 03) made
// from an SPS payload. False when the payload is missing or under 20 bytes (out untouched), or
// the SPS cannot be read that far (out then partly written).
bool BuildHevcConfigRecord(const XData* payload, XData* out);

}  // namespace FILE_LIB
