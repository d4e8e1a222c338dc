// Feeds arbitrary texts to the SDK's number readers: they never crash, and a text that starts
// with a digit reads as atoi reads it.
#include "strings/StrUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int value = OS::StrToInt(text.c_str());
    OS::StrToFloat(text.c_str());
    if (!text.empty() && text[0] >= '0' && text[0] <= '9' && value != std::atoi(text.c_str()))
        std::abort();
    if (text.find_first_of("-0123456789") == std::string::npos && value != 0)
        std::abort();
    return 0;
}
