// Cuts a fuzz input into datagrams for the targets that feed a UDP server: the first byte says how
// many (1 to 8), the rest is shared out in equal pieces, the last piece taking what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> FuzzDatagrams(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> datagrams;
    if (size == 0)
        return datagrams;
    const std::size_t count = data[0] % 8 + 1;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t piece = rest.size() / count;
    for (std::size_t i = 0; i < count; ++i)
        datagrams.push_back(rest.substr(i * piece, i + 1 == count ? std::string::npos : piece));
    return datagrams;
}
