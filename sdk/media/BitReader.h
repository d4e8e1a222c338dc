// Exp-Golomb and fixed-length reads from a byte buffer whose emulation prevention bytes are gone,
// at a bit position the caller owns (bit 0 is the top bit of byte 0). Bits past the buffer read
// as 0 and are never fetched; the position still moves on, so a position above length * 8 tells
// the caller that the data ran out. Pure functions, any thread.
#pragma once

#include <cstdint>

namespace FILE_LIB {

// True when a read went past the buffer (or met an exp-Golomb code too long for 32 bits).
inline bool BitsRanOut(int length, std::uint32_t position)
{
    return static_cast<std::uint64_t>(position) > static_cast<std::uint64_t>(length > 0 ? length : 0) * 8;
}

// ue(v). A code of more than 31 leading zeros is no 32-bit value: 0xFFFFFFFF, and the position is
// put past the end.
std::uint32_t ReadUE(const unsigned char* buffer, int length, std::uint32_t* position);
// se(v).
std::int32_t ReadSE(const unsigned char* buffer, int length, std::uint32_t* position);
// u(n) for n of 0 to 32 (0 for n <= 0; n above 32 reads 32).
std::uint32_t ReadBits(int n, const unsigned char* buffer, int length, std::uint32_t* position);
// The H.264 scaling_list() of size entries into list; *useDefault set as the syntax says.
void ReadScalingList(int* list, int size, int* useDefault, const unsigned char* buffer, int length,
                     std::uint32_t* position);

}  // namespace FILE_LIB
