// The ITU-T G.711 encoders of the talk channel: 16-bit linear PCM to A-law and mu-law, one byte
// per sample, by table lookup. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace ULVR_LIB {

// Encodes byteLength / 2 samples (an odd last byte is ignored) into out; *outCount = that number.
// The A-law code of a sample is the table code of its magnitude / 16 (-32768 taken as 32767),
// with bit 7 set for a sample >= 0 and cleared for a negative one. 1.
int EncodeG711ALaw(const std::int16_t* samples, unsigned char* out, int byteLength, int* outCount);
// The mu-law code of one sample: magnitude plus bias 132, clipped to 32635, bits inverted.
unsigned char LinearToULaw(std::int16_t sample);
// LinearToULaw for each of byteLength / 2 samples; *outCount = that number. 1.
int EncodeG711ULaw(const std::int16_t* samples, unsigned char* out, int byteLength, int* outCount);

}  // namespace ULVR_LIB
