// The SDK's one string type: an owned, NUL-terminated byte string with spare room after appends
// and in-place reuse on assignment (the JSON library's build allocates exactly, every time). It
// never interprets the bytes.
#pragma once

#include "strings/UlvJsonExport.h"

#include <cstdint>

namespace OS {

// Trims blanks, tabs, CR and LF at both ends of the first n bytes of buf (n < 1: empty text) and,
// with quotes set, one pair of enclosing double quotes; moves the rest to the start and ends it
// with a NUL. Returns buf (null for null).
char* TrimStr(char* buf, int n, int quotes);

}  // namespace OS

ULVJSON_STRING_NAMESPACE_BEGIN

// No locks: a string belongs to one thread at a time.
class ULVJSON_API SZString {
public:
    SZString() = default;
    SZString(const char* s);  // NOLINT: converts like a text
    SZString(const SZString& o);
    virtual ~SZString();

    const char* operator=(const char* s);
    const char* operator=(const SZString& o);

    bool operator==(const char* s) const;
    bool operator==(const SZString& o) const;
    bool operator!=(const SZString& o) const;
    bool operator<(const SZString& o) const;
    bool operator>(const SZString& o) const;

    // Appends up to the NUL of s; null appends nothing. Returns the new length, -1 without memory.
    int append(const char* s);
    // Appends n bytes; a null p or n <= 0 changes nothing. Returns the new length, -1 without memory.
    int append(const char* p, int n);

    // Never null.
    const char* c_str() const;
    std::uint64_t length() const { return m_length; }
    std::uint64_t capacity() const { return m_capacity; }

    // Frees the buffer and adopts b (from new[]): length = capacity = strlen(b). A null b gives a
    // fresh empty buffer with capacity 0. Returns the length.
    int PointToStr(char* b);
    // The JSON library exports none of the members below.
    ULVJSON_LOCAL const char* SetValue(const char* s);
    ULVJSON_LOCAL const char* SetValueLen(const char* p, int n);
    // TrimStr over the text; nothing for a string without a buffer.
    ULVJSON_LOCAL const char* Trim(int quotes);
    ULVJSON_LOCAL int ToInt(int def) const;
    // Room for n bytes: 0, or -1 when n <= length (n equal to the capacity changes nothing).
    ULVJSON_LOCAL int Reserve(int n);
    // The n bytes trimmed with quotes; the empty text for a null p or n <= 0.
    ULVJSON_LOCAL const char* SetTrim(const char* p, int n);
    // The first 127 characters of s without blanks, quotes, tabs, CR and LF.
    ULVJSON_LOCAL const char* SetNoBlank(const char* s);

private:
    char* m_text = nullptr;
    std::uint64_t m_length = 0;
    std::uint64_t m_capacity = 0;
};

ULVJSON_STRING_NAMESPACE_END

#if defined(ULVJSON_LIBRARY)
namespace OS {
using ::SZString;
}
#endif
