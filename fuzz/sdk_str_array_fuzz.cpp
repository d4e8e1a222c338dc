// Splits arbitrary texts at arbitrary separators (the first byte gives the separator's length, 0
// meaning "STR_SPLIT_NORMAL") and checks that the items put back together give the text again;
// also runs the key lookups and the key=value parser over the same input.
#include "strings/StrArray.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t sep_length = data[0] % 4;
    if (size < 1 + sep_length)
        return 0;
    // Texts end at their first NUL, as every caller's texts do.
    std::string separator(reinterpret_cast<const char*>(data + 1), sep_length);
    separator = separator.c_str();
    std::string text(reinterpret_cast<const char*>(data + 1 + sep_length), size - 1 - sep_length);
    text = text.c_str();
    const bool normal = sep_length == 0;
    if (normal)
        separator = "STR_SPLIT_NORMAL";

    OS::StrArray array(text.c_str(), separator.c_str());
    const int count = array.GetCount();
    if (count < 0 || array.GetAt(count) != nullptr || array.GetAt(-1) != nullptr)
        std::abort();
    if (text.empty() || separator.empty()) {
        if (count != 0)
            std::abort();
        return 0;
    }
    std::string joined;
    for (int i = 0; i < count; ++i) {
        const char* item = array.GetAt(i);
        if (!item)
            std::abort();
        if (normal) {
            if (!*item)
                std::abort();
            for (const char* p = item; *p; ++p)
                if (IsBlank(*p))
                    std::abort();
            joined += item;
        } else {
            if (i > 0)
                joined += separator;
            joined += item;
        }
    }
    if (!normal) {
        // A trailing separator adds no empty item: put it back when the text ended with one.
        if (joined != text && joined + separator != text)
            std::abort();
    } else {
        std::string compact;
        for (const char c : text)
            if (!IsBlank(c))
                compact += c;
        if (compact != joined)
            std::abort();
    }

    array.GetValueOfKey("key", "def", '=');
    array.GetIntOfKey("key", 0, ':');
    OS::SZString out;
    array.GetValueOfKey(out, "key", '=');

    OS::StrEqualComma pairs(text.c_str(), normal ? "," : separator.c_str());
    std::vector<char> printed(static_cast<std::size_t>(pairs.GetTextSize()));
    pairs.ToString(printed.data());
    if (std::strlen(printed.data()) + 1 != printed.size())
        std::abort();
    return 0;
}
