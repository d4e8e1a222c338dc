// Writes syntax elements bit by bit (u(n), ue(v), se(v)) and wraps them as an Annex B NAL unit
// with its own emulation prevention: for parameter sets crafted field by field in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media_test {

class BitWriter {
public:
    BitWriter& u(int n, std::uint64_t value)
    {
        for (int i = n - 1; i >= 0; --i)
            bits_.push_back((value >> i & 1) != 0);
        return *this;
    }
    BitWriter& ue(std::uint32_t value)
    {
        const std::uint64_t v = std::uint64_t{value} + 1;
        int length = 0;
        while ((v >> length) > 1)
            ++length;
        u(length, 0);
        return u(length + 1, v);
    }
    BitWriter& se(std::int32_t value)
    {
        return ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value));
    }
    // The bytes of the bits with rbsp_trailing_bits.
    std::vector<std::uint8_t> rbsp() const
    {
        std::vector<bool> bits = bits_;
        bits.push_back(true);
        while (bits.size() % 8)
            bits.push_back(false);
        std::vector<std::uint8_t> out(bits.size() / 8);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i])
                out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        return out;
    }
    // 00 00 00 01, the header bytes, then the RBSP with an 03 after every 00 00 that a byte 00 to
    // 03 follows.
    std::string nal(const std::vector<std::uint8_t>& header) const
    {
        std::string out("\0\0\0\1", 4);
        out.append(header.begin(), header.end());
        int zeros = 0;
        for (std::uint8_t b : rbsp()) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(static_cast<char>(b));
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

}  // namespace media_test
