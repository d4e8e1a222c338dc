/*
 * Measures at most maxLength bytes, counting null as empty, and leaves the escaping to
 * EscapeLogText.
 */
#include "device/CleanLogText.h"

#include "net/LogText.h"

#include <cstring>

namespace ULVR_LIB {

std::string CleanLogText(const char* text, std::size_t maxLength)
{
    return ULVAR::EscapeLogText(text, text != nullptr ? strnlen(text, maxLength) : 0, maxLength);
}

}  // namespace ULVR_LIB
