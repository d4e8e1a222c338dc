/*
 * Splits text into items and keeps key/value pairs parsed from such text. StrArray holds one
 * private copy of the text, overwrites separators with NULs and lets its items point into that
 * copy, so the items live only until the next Split, assignment or destruction. StrEqualComma uses
 * it twice, first to cut the text into pieces and then to cut each piece at "=", and stores the
 * results in a map that the setters, getters and ToString share.
 */
#include "strings/StrArray.h"

#include "strings/StrUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace OS {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

StrArray::StrArray(const char* text, const char* separator)
{
    Split(text, separator);
}

StrArray::~StrArray()
{
    Clear();
}

StrArray::StrArray(const StrArray& other)
{
    CopyFrom(other);
}

StrArray& StrArray::operator=(const StrArray& other)
{
    if (this != &other) {
        Clear();
        CopyFrom(other);
    }
    return *this;
}

// Expects an empty target, as it overwrites both pointers without freeing them.
void StrArray::CopyFrom(const StrArray& other)
{
    if (other.m_text == nullptr)
        return;
    m_textSize = other.m_textSize;
    m_text = new char[m_textSize];
    // The copy goes by size because the text holds NULs between its items. Each item pointer is
    // then rebased: one at offset 4 of the other text becomes m_text + 4.
    std::memcpy(m_text, other.m_text, m_textSize);
    m_count = other.m_count;
    if (m_count > 0) {
        m_items = new char*[static_cast<std::size_t>(m_count)];
        for (int i = 0; i < m_count; ++i)
            m_items[i] = m_text + (other.m_items[i] - other.m_text);
    }
}

void StrArray::Clear()
{
    delete[] m_items;
    delete[] m_text;
    m_items = nullptr;
    m_text = nullptr;
    m_textSize = 0;
    m_count = 0;
}

int StrArray::Split(const char* text, const char* separator)
{
    // This frees the current items, so text must not point at one of them.
    Clear();
    if (!text || !separator || !*text || !*separator)
        return 0;
    const std::size_t length = std::strlen(text);
    m_textSize = length + 4;
    m_text = new char[m_textSize]();
    std::memcpy(m_text, text, length);

    std::vector<char*> items;
#if defined(ULVJSON_LIBRARY)
    // The library splits at every separator text and keeps at most 128 items.
    constexpr std::size_t kMaxItems = 128;
    const bool normal = false;
#else
    constexpr std::size_t kMaxItems = static_cast<std::size_t>(-1);
    const bool normal = std::strcmp(separator, "STR_SPLIT_NORMAL") == 0;
#endif
    // In this mode a run of blanks counts as one separator and yields no empty items: "  a  b "
    // gives "a" and "b". The blank that ends an item becomes its NUL on the next turn of the outer
    // loop.
    if (normal) {
        char* p = m_text;
        while (*p) {
            while (*p && IsBlank(*p))
                *p++ = '\0';
            if (!*p)
                break;
            items.push_back(p);
            while (*p && !IsBlank(*p))
                ++p;
        }
    } else {
        const std::size_t step = std::strlen(separator);
        char* item = m_text;
        char* hit;
        // Empty items are kept at the front and between separators, but not at the end: "a,,b,"
        // split at "," gives "a", "" and "b". Once kMaxItems is reached, the remaining text is
        // dropped.
        while (items.size() < kMaxItems && (hit = std::strstr(item, separator)) != nullptr) {
            *hit = '\0';
            items.push_back(item);
            item = hit + step;
        }
        if (*item && items.size() < kMaxItems)
            items.push_back(item);
    }
    m_count = static_cast<int>(items.size());
    if (m_count > 0) {
        m_items = new char*[items.size()];
        std::memcpy(m_items, items.data(), items.size() * sizeof(char*));
    }
    return m_count;
}

char* StrArray::GetAt(int i) const
{
    return i < 0 || i >= m_count ? nullptr : m_items[i];
}

const char* StrArray::GetValueOfKey(const char* key, const char* def, char c) const
{
    if (!key)
        return def;
    const std::size_t n = std::strlen(key);
    for (int i = 0; i < m_count; ++i) {
        // Equal first n bytes mean the item is at least n long, so index n is at worst its NUL.
        // Checking c there stops key "ab" from matching "abc=1". The first match wins and its
        // value is returned untrimmed.
        if (std::strncmp(m_items[i], key, n) == 0 && m_items[i][n] == c)
            return m_items[i] + n + 1;
    }
    return def;
}

int StrArray::GetIntOfKey(const char* key, int def, char c) const
{
    const char* value = GetValueOfKey(key, nullptr, c);
    // def is for a missing key only; a value that is empty or not numeric gives 0.
    return value ? std::atoi(value) : def;
}

const char* StrArray::GetValueOfKey(SZString& out, const char* key, char c) const
{
    // The loop runs on after a match, so the last duplicate wins: items "a=1" and "a=2" give "2",
    // where the overload above gives "1". With no match out keeps its content, which lets a caller
    // preset a default. Blanks before c count as part of the key.
    for (int i = 0; key && i < m_count; ++i) {
        const char* hit = std::strchr(m_items[i], c);
        if (!hit)
            continue;
        const std::size_t before = static_cast<std::size_t>(hit - m_items[i]);
        if (std::strlen(key) == before && std::strncmp(m_items[i], key, before) == 0)
            out.SetTrim(hit + 1, static_cast<int>(std::strlen(hit + 1)));
    }
    return out.c_str();
}

StrEqualComma::StrEqualComma(const char* text, const char* separator) : m_separator(separator)
{
    if (text && *text)
        Parse(text);
}

// Adds to the pairs already held, and a later duplicate replaces an earlier one.
int StrEqualComma::Parse(const char* text)
{
    StrArray pieces(text, m_separator.c_str());
    for (int i = 0; i < pieces.GetCount(); ++i) {
        StrArray parts(pieces.GetAt(i), "=");
        // "k=" yields one part and "k=a=b" three, so both are skipped, while "=v" is stored under
        // an empty key.
        if (parts.GetCount() != 2)
            continue;
        m_pairs[SZString(TrimSpace(parts.GetAt(0)))] = TrimSpaceQuotes(parts.GetAt(1));
    }
    return 0;
}

int StrEqualComma::SetValue(const char* key, const char* value)
{
    if (!key)
        return 0;
    // A null value removes the pair, while an empty text is stored as a value.
    if (value)
        m_pairs[SZString(key)] = value;
    else
        m_pairs.erase(SZString(key));
    return 0;
}

int StrEqualComma::SetValueFmt(int size, const char* key, const char* format, ...)
{
    // size includes the NUL, so longer output is cut to size - 1 characters. Formatting into a
    // separate buffer lets an argument point at the value being replaced.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 256));
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return SetValue(key, buffer.data());
}

int StrEqualComma::SetValueInt(const char* key, int value)
{
    return SetValueFmt(32, key, "%d", value);
}

int StrEqualComma::SetValueInt64(const char* key, long long value)
{
    return SetValueFmt(32, key, "%lld", value);
}

int StrEqualComma::SetValueFloat(const char* key, double value)
{
    return SetValueFmt(32, key, "%f", value);
}

// The result points into the map, so use it before that pair is changed or erased.
const SZString* StrEqualComma::Find(const char* key) const
{
    if (!key)
        return nullptr;
    const auto it = m_pairs.find(SZString(key));
    return it == m_pairs.end() ? nullptr : &it->second;
}

const char* StrEqualComma::GetValue(const char* key, const char* def) const
{
    const SZString* value = Find(key);
    return value ? value->c_str() : def;
}

int StrEqualComma::GetValueInt(const char* key, int def) const
{
    const SZString* value = Find(key);
    // An empty stored value counts as missing here and in the other numeric getters, whereas
    // GetValue returns it as it is.
    return value && value->length() ? std::atoi(value->c_str()) : def;
}

long long StrEqualComma::GetValueInt64(const char* key, long long def) const
{
    const SZString* value = Find(key);
    return value && value->length() ? std::atoll(value->c_str()) : def;
}

double StrEqualComma::GetValueFloat(const char* key, double def) const
{
    const SZString* value = Find(key);
    return value && value->length() ? std::atof(value->c_str()) : def;
}

// Nothing bounds the writing: buffer must hold GetTextSize() bytes, taken with the same pairs. The
// separator also follows the last pair, so a=1 and b=2 with ";" take 8 characters plus the NUL,
// matching the computed size of 9.
char* StrEqualComma::ToString(char* buffer) const
{
    char* p = buffer;
    for (const auto& [key, value] : m_pairs) {
        for (const char* text : {key.c_str(), "=", value.c_str(), m_separator.c_str()}) {
            const std::size_t n = std::strlen(text);
            std::memcpy(p, text, n);
            p += n;
        }
    }
    *p = '\0';
    return buffer;
}

int StrEqualComma::GetTextSize() const
{
    std::uint64_t size = 1;
    for (const auto& [key, value] : m_pairs)
        size += key.length() + 1 + value.length() + m_separator.length();
    return static_cast<int>(size);
}

}  // namespace OS
