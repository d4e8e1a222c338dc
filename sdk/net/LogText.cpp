/*
 * Turns raw bytes into one line of printable ASCII, so that a line feed becomes \x0A.
 */
#include "net/LogText.h"

#include <cstdio>

namespace ULVAR {

std::string EscapeLogText(const char* bytes, std::size_t count, std::size_t maxLength)
{
    std::string out;
    if (bytes == nullptr)
        return out;
    // The limit counts input bytes: 128 of them can give 512 characters.
    for (std::size_t i = 0; i < count && i < maxLength; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace ULVAR
