/*
 * Copies each text into its own buffer, so the list never depends on the caller's strings after
 * construction or Init.
 */
#include "base/XString.h"

#include <cstring>

XString::XString(const char* s1, const char* s2, const char* s3, const char* s4, const char* s5, const char* s6,
                 const char* s7, const char* s8)
{
    const char* const all[] = {s1, s2, s3, s4, s5, s6, s7, s8};
    int count = 0;
    // With "a", nullptr, "b" the count is 1 and "b" is left out.
    while (count < 8 && all[count] != nullptr)
        ++count;
    Init(count, all);
}

int XString::Init(int count, const char* const* strings)
{
    m_strings.clear();
    for (int i = 0; i < count && strings != nullptr; ++i) {
        const char* text = strings[i] != nullptr ? strings[i] : "";
        const std::size_t length = std::strlen(text);
        std::unique_ptr<char[]> copy(new char[length + 1]);
        // The extra byte is the closing NUL: "abc" takes 4 bytes.
        std::memcpy(copy.get(), text, length + 1);
        m_strings.push_back(std::move(copy));
    }
    return count;
}

const char* XString::Get(int index) const
{
    // The range is checked while the index is still signed, since -1 would become a huge position
    // after the cast.
    return index >= 0 && index < Count() ? m_strings[static_cast<std::size_t>(index)].get() : nullptr;
}
