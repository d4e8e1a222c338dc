/*
 * Provides the in-place trimming helper and the owned byte string that uses it. Construction and
 * assignment from text end in SetValueLen, growth happens in append and Reserve, and SetTrim hands
 * a finished buffer to PointToStr. They share one invariant: a non-null m_text has room for at
 * least m_capacity + 1 bytes and holds a NUL at m_length. Copies and comparisons go through
 * c_str(), so they stop at the first NUL byte even when m_length counts more.
 */
#include "strings/SZString.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace OS {

namespace {

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// buf needs room for n + 1 bytes: when nothing is trimmed, kept equals n and the closing NUL lands
// in buf[n].
char* TrimStr(char* buf, int n, int quotes)
{
    if (!buf)
        return nullptr;
    if (n < 1) {
        buf[0] = '\0';
        return buf;
    }
    int first = 0, last = n - 1;
    while (first <= last && IsTrimmed(buf[first]))
        ++first;
    while (last >= first && IsTrimmed(buf[last]))
        --last;
    // Quotes are looked at once the outer blanks are gone, and blanks inside them stay. For the 7
    // bytes blank, quote, blank, a, blank, quote, blank, first and last go from 1 and 5 to 2 and
    // 4, which keeps 3 bytes. An opening quote without a closing one is kept.
    if (quotes && first <= last && buf[first] == '"') {
        if (first == last) {
            first = last + 1;  // a lone double quote
        } else if (buf[last] == '"') {
            ++first;
            --last;
        }
    }
    const int kept = last >= first ? last - first + 1 : 0;
    if (kept > 0)
        std::memmove(buf, buf + first, static_cast<std::size_t>(kept));
    buf[kept] = '\0';
    return buf;
}

}  // namespace OS

ULVJSON_STRING_NAMESPACE_BEGIN

SZString::SZString(const char* s)
{
    SetValue(s);
}

SZString::SZString(const SZString& o)
{
    SetValue(o.c_str());
}

SZString::~SZString()
{
    delete[] m_text;
}

const char* SZString::operator=(const char* s)
{
    return SetValue(s);
}

const char* SZString::operator=(const SZString& o)
{
    if (&o == this)
        return c_str();
    return SetValue(o.c_str());
}

bool SZString::operator==(const char* s) const
{
    return std::strcmp(c_str(), s ? s : "") == 0;
}

bool SZString::operator==(const SZString& o) const
{
    return std::strcmp(c_str(), o.c_str()) == 0;
}

bool SZString::operator!=(const SZString& o) const
{
    return std::strcmp(c_str(), o.c_str()) != 0;
}

bool SZString::operator<(const SZString& o) const
{
    return std::strcmp(c_str(), o.c_str()) < 0;
}

bool SZString::operator>(const SZString& o) const
{
    return std::strcmp(c_str(), o.c_str()) > 0;
}

int SZString::append(const char* s)
{
    if (!s)
        return static_cast<int>(m_length);
    const std::size_t n = std::strlen(s);
    return append(s, n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n));
}

int SZString::append(const char* p, int n)
{
    if (!p || n <= 0)
        return static_cast<int>(m_length);
    const std::uint64_t count = static_cast<std::uint64_t>(n);
#if defined(ULVJSON_LIBRARY)
    // The library allocates exactly the new length + 1 on every append.
    char* exact = new (std::nothrow) char[m_length + count + 1];
    if (!exact)
        return -1;
    if (m_length)
        std::memcpy(exact, m_text, m_length);
    std::memcpy(exact + m_length, p, count);  // p may point into the old buffer: freed after
    exact[m_length + count] = '\0';
    delete[] m_text;
    m_text = exact;
    m_length = m_capacity = m_length + count;
    return static_cast<int>(m_length);
#else
    // Five bytes appended to an empty string allocate 262 bytes and set the capacity to 261, so
    // later appends stay in place up to length 260; reaching 261 reallocates. memmove is used
    // because p may point into this string's own text.
    if (m_text && m_length + count < m_capacity) {
        std::memmove(m_text + m_length, p, count);
        m_length += count;
        m_text[m_length] = '\0';
        return static_cast<int>(m_length);
    }
    // Every reallocation leaves 256 spare bytes, so short appends reallocate once per 256 bytes.
    const std::uint64_t size = m_length + count + 257;
    char* buffer = new (std::nothrow) char[size];
    // No member has changed yet, so a failed append leaves the old text whole.
    if (!buffer)
        return -1;
    if (m_text && m_length)
        std::memcpy(buffer, m_text, m_length);
    std::memcpy(buffer + m_length, p, count);  // p may point into the old buffer: freed after
    std::memset(buffer + m_length + count, 0, 257);
    delete[] m_text;
    m_text = buffer;
    m_length += count;
    m_capacity = m_length + 256;
    return static_cast<int>(m_length);
#endif
}

const char* SZString::c_str() const
{
    return m_text ? m_text : "";
}

int SZString::PointToStr(char* b)
{
    // The old buffer goes first, so b must not be this string's own buffer.
    delete[] m_text;
    if (!b) {
#if defined(ULVJSON_LIBRARY)
        m_text = new char[1]();
#else
        m_text = new char[4]();
#endif
        m_length = m_capacity = 0;
        return 0;
    }
    m_text = b;
    m_length = m_capacity = std::strlen(b);
    return static_cast<int>(m_length);
}

const char* SZString::SetValue(const char* s)
{
    if (!s)
        s = "";
    const std::size_t n = std::strlen(s);
    return SetValueLen(s, n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n));
}

const char* SZString::SetValueLen(const char* p, int n)
{
    if (n < 0 || (!p && n > 0))
        n = 0;
    if (!p)
        p = "";
    const std::uint64_t count = static_cast<std::uint64_t>(n);
#if defined(ULVJSON_LIBRARY)
    // The library allocates exactly the new length + 1 on every assignment.
    const bool reuse = false;
#else
    // Equality is enough here, since the buffer has one byte beyond its capacity for the NUL. A
    // shorter text keeps the larger buffer for later use.
    const bool reuse = m_text && m_capacity >= count;
#endif
    if (reuse) {
        std::memmove(m_text, p, count);
        m_text[count] = '\0';
        m_length = count;
        return m_text;
    }
    // Unlike the allocation in append, this one throws on failure. It comes before any member
    // changes, so the old text survives, and p may point into it until the delete below.
    char* buffer = new char[count + 1];
    std::memcpy(buffer, p, count);
    buffer[count] = '\0';
    delete[] m_text;
    m_text = buffer;
    m_length = m_capacity = count;
    return m_text;
}

const char* SZString::Trim(int quotes)
{
    if (!m_text)
        return "";
    OS::TrimStr(m_text, static_cast<int>(m_length), quotes);
    // The length is taken again from the text, so a NUL byte inside it ends the string there.
    m_length = std::strlen(m_text);
    return m_text;
}

int SZString::ToInt(int def) const
{
    // def stands in for an empty text only: a text without leading digits, such as "abc", gives 0.
    return m_length == 0 ? def : std::atoi(c_str());
}

int SZString::Reserve(int n)
{
    if (n >= 0 && static_cast<std::uint64_t>(n) == m_capacity)
        return 0;
    // A value between the length and the capacity is accepted and shrinks the buffer: with length
    // 5 and capacity 261, Reserve(10) leaves capacity 10.
    if (n < 0 || static_cast<std::uint64_t>(n) <= m_length)
        return -1;
    char* buffer = new (std::nothrow) char[static_cast<std::size_t>(n) + 1]();
    if (!buffer)
        return -1;
    if (m_text && m_length > 0)
        std::memcpy(buffer, m_text, m_length);
    else
        m_length = 0;
    delete[] m_text;
    m_text = buffer;
    m_capacity = static_cast<std::uint64_t>(n);
    return 0;
}

const char* SZString::SetTrim(const char* p, int n)
{
    if (!p || n <= 0)
        return SetValue("");
    // Working on a separate copy lets p point into this string, because PointToStr frees the old
    // text only after the trimming.
    char* buffer = new char[static_cast<std::size_t>(n) + 1];
    std::memcpy(buffer, p, static_cast<std::size_t>(n));
    buffer[n] = '\0';
    OS::TrimStr(buffer, n, 1);
    PointToStr(buffer);
    return m_text;
}

const char* SZString::SetNoBlank(const char* s)
{
    char kept[128];
    int k = 0;
    // The limit counts the characters read, dropped ones included, so 127 leading blanks give an
    // empty result whatever follows them.
    for (int i = 0; s && i < 127 && s[i]; ++i) {
        const char c = s[i];
        if (c != ' ' && c != '\'' && c != '"' && c != '\t' && c != '\r' && c != '\n')
            kept[k++] = c;
    }
    kept[k] = '\0';
    return SetValue(kept);
}

ULVJSON_STRING_NAMESPACE_END
