// Splits a text at a separator (or, with "STR_SPLIT_NORMAL", at runs of blanks, tabs, CR and LF)
// into items that point into the splitter's own copy; and the key=value parser built on it. The
// JSON library's build keeps at most 128 items and knows no "STR_SPLIT_NORMAL".
#pragma once

#include "strings/SZString.h"

#include <cstddef>
#include <map>

namespace OS {

// No locks. Items stay valid until the next Split or the destruction; callers may write into them.
class ULVJSON_API StrArray {
public:
    StrArray() = default;
    StrArray(const char* text, const char* separator);
    virtual ~StrArray();
    // Copies own a copy of the text with the items at the same places.
    StrArray(const StrArray& other);
    StrArray& operator=(const StrArray& other);

    // Returns the item count. Empty items between separators and before a leading separator stay;
    // a trailing separator adds no empty item. Null or empty text or separator: 0 items.
    int Split(const char* text, const char* separator);
    char* GetAt(int i) const;
    int GetCount() const { return m_count; }

    // The text after key and c in the first item that starts with key followed by c; def otherwise.
    // The JSON library exports none of the key lookups.
    ULVJSON_LOCAL const char* GetValueOfKey(const char* key, const char* def, char c) const;
    ULVJSON_LOCAL int GetIntOfKey(const char* key, int def, char c) const;
    // For every item holding c whose part before the first c equals key: out gets the part after
    // it, trimmed (SZString::SetTrim); the last match wins. Returns out's text.
    ULVJSON_LOCAL const char* GetValueOfKey(SZString& out, const char* key, char c) const;

private:
    ULVJSON_LOCAL void Clear();
    ULVJSON_LOCAL void CopyFrom(const StrArray& other);

    int m_count = 0;
    char** m_items = nullptr;
    char* m_text = nullptr;
    std::size_t m_textSize = 0;
};

// key=value pairs separated by a separator text, as in header parameters. No locks.
class StrEqualComma {
public:
    StrEqualComma(const char* text, const char* separator);
    virtual ~StrEqualComma() = default;

    // Pieces that split at "=" into exactly two parts add or replace a pair (key trimmed of
    // blanks, value of blanks and one pair of quotes); other pieces are ignored. Returns 0.
    int Parse(const char* text);
    // A null value removes the key. Returns 0.
    int SetValue(const char* key, const char* value);
    int SetValueFmt(int size, const char* key, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int SetValueInt(const char* key, int value);
    int SetValueInt64(const char* key, long long value);
    int SetValueFloat(const char* key, double value);
    const char* GetValue(const char* key, const char* def) const;
    int GetValueInt(const char* key, int def) const;
    long long GetValueInt64(const char* key, long long def) const;
    double GetValueFloat(const char* key, double def) const;
    // Every pair as key=value followed by the separator, in key order. buffer holds at least
    // GetTextSize() bytes.
    char* ToString(char* buffer) const;
    int GetTextSize() const;

private:
    const SZString* Find(const char* key) const;

    std::map<SZString, SZString> m_pairs;
    SZString m_separator;
};

}  // namespace OS
