// The picture size and frame rate of an H.264 stream, read from its sequence parameter set.
// Pure functions, any thread.
#pragma once

namespace FILE_LIB {

// The cropped size and the frame rate (0 unless the VUI gives a fixed rate of 1 to 999) of one
// SPS unit given with its start code. False for another unit, a size outside 1 to 999,999, or an
// SPS that ends before its fields do; the outputs keep what was computed.
bool ParseH264Sps(const unsigned char* unit, int length, int* width, int* height, int* frameRate);
// ParseH264Sps of the first SPS unit of an Annex B buffer: 0, -2 when that unit cannot be read,
// -1 when no SPS unit comes before the first place without a start code (frameRate untouched).
int GetH264PictureSize(const unsigned char* buffer, int length, int* width, int* height, int* frameRate);

}  // namespace FILE_LIB
