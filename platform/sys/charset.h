// Conversion of texts between character sets by name ("UTF-8", "UTF-16LE", "GBK", ...).
// No state; any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace sys {

// Converts length bytes of text from one character set to another into out (no NUL added). A
// byte that cannot be converted becomes '?' in the target set, and conversion goes on behind it.
// False, with out untouched, when the system does not know the pair.
bool convert_charset(const char* from, const char* to, const char* text, std::size_t length, std::vector<char>& out);

}  // namespace sys
