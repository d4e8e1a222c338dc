/*
 * Hands out the bits of one unit, most significant first, from a one-byte cache refilled only when
 * its bits are used up. Single bits and Exp-Golomb codes both go through the same byte fetch, so
 * emulation prevention bytes are dropped in one place.
 */
#include "media/NaluReader.h"

namespace FILE_LIB {

CNaluReader::CNaluReader(const unsigned char* data, int size) : m_data(data), m_size(data && size > 0 ? size : 0)
{
    if (m_size > 0) {
        m_current = m_data[0];
        m_position = 1;
        m_bitsLeft = 8;
        m_zeroCount = m_current == 0 ? 1 : 0;
    }
}

std::uint8_t CNaluReader::ReadByte()
{
    if (m_position >= m_size) {
        m_ranOut = true;
        return 0;
    }
    const std::uint8_t b = m_data[m_position++];
    // Of 00 00 03 01 the caller gets 00 00 01: the 03 is passed over and the zero count restarts
    // after it.
    if (b != 0) {
        m_zeroCount = 0;
    } else if (++m_zeroCount == 2 && m_position < m_size && m_data[m_position] == 3) {
        ++m_position;
        m_zeroCount = 0;
    }
    return b;
}

std::uint32_t CNaluReader::ReadBits(int n)
{
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        if (m_bitsLeft == 0) {
            m_current = ReadByte();
            m_bitsLeft = 8;
        }
        --m_bitsLeft;
        value = value << 1 | (m_current >> m_bitsLeft & 1);
    }
    return value;
}

std::uint32_t CNaluReader::ReadUE()
{
    int zeros = 0;
    // Zero bits are counted only while unread bytes remain, so a run of zeros at the end stops.
    while (m_position < m_size || m_bitsLeft > 0) {
        if (ReadBits(1))
            break;
        if (++zeros > 31) {
            m_ranOut = true;
            return 0xFFFFFFFFu;
        }
    }
    // Bits 00101: two zeros, the 1, then 01 give 4 - 1 + 1 = 4.
    const std::uint32_t rest = ReadBits(zeros);
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + rest);
}

}  // namespace FILE_LIB
