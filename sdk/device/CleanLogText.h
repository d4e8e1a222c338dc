// Text from a device or a status server, fit for the log of this layer. Keeps no state: any thread.
#pragma once

#include <cstddef>
#include <string>

namespace ULVR_LIB {

// Printable ASCII as it is, every other byte as \xHH; at most maxLength bytes of the text are read.
std::string CleanLogText(const char* text, std::size_t maxLength = 128);

}  // namespace ULVR_LIB
