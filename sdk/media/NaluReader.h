// A bit reader over one NAL unit (without its start code) that drops emulation prevention bytes
// as it fetches. Bytes past the end read as 0 and are never fetched; RanOut tells that it
// happened. A reader belongs to one caller.
#pragma once

#include <cstdint>

namespace FILE_LIB {

class CNaluReader {
public:
    // Starts on the unit's first byte (already fetched).
    CNaluReader(const unsigned char* data, int size);

    // The next byte after the one being consumed (an 03 after two zero bytes is skipped); 0 past
    // the end.
    std::uint8_t ReadByte();
    // u(n) (0 for n <= 0; at most 32 bits are kept).
    std::uint32_t ReadBits(int n);
    // ue(v); a code too long for 32 bits gives 0xFFFFFFFF and counts as running out.
    std::uint32_t ReadUE();
    // True once a read went past the end of the unit (or met a code too long).
    bool RanOut() const { return m_ranOut; }

private:
    const unsigned char* m_data;
    int m_size;
    int m_position = 0;
    int m_bitsLeft = 0;
    std::uint8_t m_current = 0;
    int m_zeroCount = 0;
    bool m_ranOut = false;
};

}  // namespace FILE_LIB
