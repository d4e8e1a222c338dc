// Bytes from outside (a peer, a device), fit for a log line: printable ASCII as it is, every other
// byte and the backslash as \xHH, at most a given number of bytes. No state: any thread.
#pragma once

#include <cstddef>
#include <string>

namespace ULVAR {

std::string EscapeLogText(const char* bytes, std::size_t count, std::size_t maxLength = 128);

}  // namespace ULVAR
