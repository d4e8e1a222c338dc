/*
 * Works on texts the caller owns, mostly byte by byte through the C string functions, and keeps no
 * state between calls, so they can come in any order. The prefix and suffix tests meet in one
 * comparison, MatchAt, the number readers share NumberStart, and RandomStr draws through
 * RandomBelow. Splitting host and port goes through StrArray, changing character sets through
 * sys::convert_charset. Searches return pointers into the caller's text, which last no longer than
 * that text; other results go into a buffer or SZString passed in, or come back as new values.
 */
#include "strings/StrUtils.h"

#include "strings/StrArray.h"

#include "platform/sys/charset.h"
#include "platform/sys/random.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace OS {

namespace {

// ASCII upper and lower case differ only in bit 0x20: 'A' is 0x41, 'a' 0x61. Requiring t to be a
// letter keeps pairs such as '@' (0x40) and '`' (0x60) apart.
bool SameLetterNoCase(char s, char t)
{
    if (s == t)
        return true;
    const bool letter = (t >= 'a' && t <= 'z') || (t >= 'A' && t <= 'Z');
    return letter && (s ^ 0x20) == t;
}

// Both texts must have n readable bytes, which the callers check by length first. With n 0 it is
// true, so an empty prefix or suffix matches.
bool MatchAt(const char* s, const char* t, std::size_t n, bool no_case)
{
    for (std::size_t i = 0; i < n; ++i)
        if (no_case ? !SameLetterNoCase(s[i], t[i]) : s[i] != t[i])
            return false;
    return true;
}

int StartWith(const char* s, const char* t, bool no_case)
{
    if (!s || !t)
        return s ? 1 : 0;
    const std::size_t n = std::strlen(t);
    return std::strlen(s) >= n && MatchAt(s, t, n, no_case) ? 1 : 0;
}

int EndWith(const char* s, const char* t, bool no_case)
{
    if (!s || !t)
        return s ? 1 : 0;
    const std::size_t ls = std::strlen(s), lt = std::strlen(t);
    // For "file.txt" and ".txt" the comparison starts at 8 - 4 = 4. The length test comes first,
    // as the unsigned difference would wrap for a longer t.
    return ls >= lt && MatchAt(s + ls - lt, t, lt, no_case) ? 1 : 0;
}

// One random byte below limit (a multiple of the range), from the kernel's source.
unsigned RandomBelow(unsigned range)
{
    // Bytes from limit up are drawn again, or low results would come up more often: for 26 the
    // limit is 256 - 22 = 234, nine full ranges. The range must lie within 1 to 256: 0 divides by
    // zero, and a larger one gives limit 0 and no end.
    const unsigned limit = 256 - 256 % range;
    for (;;) {
        unsigned char byte;
        // A failed draw is repeated like a rejected one, so the call returns only once a byte has
        // been delivered.
        if (sys::random_bytes(&byte, 1) && byte < limit)
            return byte % range;
    }
}

// For a text that does not start with a digit: the first digit or '-' (null when none). A "0x"
// number there is read into hex, and is_hex set.
const char* NumberStart(const char* s, unsigned& hex, bool& is_hex)
{
    is_hex = false;
    if (!s)
        return nullptr;
    while (*s && !(*s >= '0' && *s <= '9') && *s != '-')
        ++s;
    if (!*s)
        return nullptr;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // Cleared first, so that "0x" without a hex digit behind it reads as 0.
        hex = 0;
        std::sscanf(s + 2, "%x", &hex);
        is_hex = true;
    }
    return s;
}

}  // namespace

int StrStartWith(const char* s, const char* t)
{
    return StartWith(s, t, false);
}

int StrStartWithNoCase(const char* s, const char* t)
{
    return StartWith(s, t, true);
}

int StrEndWith(const char* s, const char* t)
{
    return EndWith(s, t, false);
}

int StrEndWithNoCase(const char* s, const char* t)
{
    return EndWith(s, t, true);
}

const char* StrStrNoCase(const char* s, const char* w, int n)
{
    if (!s || !w)
        return nullptr;
    const std::size_t length = std::strlen(s), word = std::strlen(w);
    // Limits where a match may start, not where it ends: "abc" in "xxabc" with n 3 is found at 2
    // and runs past the third character.
    const std::size_t starts = n <= 0 || static_cast<std::size_t>(n) >= length ? length : static_cast<std::size_t>(n);
    if (starts < word)
        return nullptr;
    if (word == 0)
        return s;
    for (std::size_t i = 0; i < starts; ++i) {
        // What is left only gets shorter, so no later start can fit either; this also keeps s[i +
        // k] inside the text.
        if (length - i < word)
            return nullptr;
        std::size_t k = 0;
        // Looser than SameLetterNoCase: '[' (91) and '{' (123) match here too.
        while (k < word && (s[i + k] == w[k] || std::abs(s[i + k] - w[k]) == 32))
            ++k;
        if (k == word)
            return s + i;
    }
    return nullptr;
}

const char* MemFind(const char* b, int n, const char* p, int m)
{
    if (!b || !p || n <= 0 || m <= 0 || m > n)
        return nullptr;
    // Zero bytes are ordinary data here. The last start is n - m: with n 5 and m 2 the loop tries
    // 0 to 3.
    for (int i = 0; i <= n - m; ++i)
        if (std::memcmp(b + i, p, static_cast<std::size_t>(m)) == 0)
            return b + i;
    return nullptr;
}

const char* MemFindStr(const char* b, int n, const char* p)
{
    // An empty p has length 0 and so gives null, while StrStrNoCase finds an empty word at the
    // start.
    return p ? MemFind(b, n, p, static_cast<int>(std::strlen(p))) : nullptr;
}

const char* FindLineEnd(const char* s, int* length)
{
    if (!s)
        return nullptr;
    const char* hit = std::strpbrk(s, "\r\n");
    if (!hit)
        return nullptr;
    // Reading hit[1] stays within the text, since at worst it is the closing NUL.
    const int n = hit[0] == '\r' && hit[1] == '\n' ? 2 : 1;
    if (length)
        *length = n;
    return hit + n;
}

const char* NextLine(const char* s)
{
    return FindLineEnd(s, nullptr);
}

char* TrimSpace(char* s)
{
    if (!s)
        return s;
    std::size_t first = 0, end = std::strlen(s);
    while (first < end && s[first] == ' ')
        ++first;
    while (end > first && s[end - 1] == ' ')
        --end;
    // Source and target overlap, hence memmove. For a text of blanks only, first equals end,
    // nothing moves and the text becomes empty.
    std::memmove(s, s + first, end - first);
    s[end - first] = '\0';
    return s;
}

char* TrimSpaceQuotes(char* s)
{
    TrimSpace(s);
    if (!s)
        return s;
    const std::size_t n = std::strlen(s);
    // A lone quote must not count as both opening and closing, hence n > 1. Blanks inside the
    // quotes stay, as trimming came before.
    if (n > 1 && s[0] == '"' && s[n - 1] == '"') {
        std::memmove(s, s + 1, n - 2);
        s[n - 2] = '\0';
    }
    return s;
}

int SplitPath(const char* path, SZString& drive, SZString& folder, SZString& name, SZString& ext)
{
    if (!path || !*path)
        return -1;
    const std::size_t length = std::strlen(path);
    if (length >= 256)
        return -1;
    const char* rest = path;
    // A path starting with '/' has no drive, and a backslash in it is an ordinary character.
    // Otherwise "C:\dir\a.txt" gives "C:", "\dir\", "a" and ".txt": the folder keeps its last
    // separator and the extension its dot.
    if (path[0] != '/' && length >= 2 && path[1] == ':') {
        drive.SetValueLen(path, 2);
        rest = path + 2;
    } else {
        drive = "";
    }
    const char* last_sep = nullptr;
    for (const char* p = rest; *p; ++p)
        if (*p == '/' || (path[0] != '/' && *p == '\\'))
            last_sep = p;
    const char* file = last_sep ? last_sep + 1 : rest;
    folder.SetValueLen(rest, static_cast<int>(file - rest));
    // Searched in the file part only, so dots in folder names do not count; "a.tar.gz" splits into
    // "a.tar" and ".gz".
    const char* dot = std::strrchr(file, '.');
    if (!dot) {
        name = file;
        ext = "";
    } else {
        name.SetValueLen(file, static_cast<int>(dot - file));
        ext = dot;
    }
    return 0;
}

int ParseHostPort(const char* text, char* host, int* port)
{
    if (!text || !host)
        return -1;
    StrArray items(text, ":");
    if (items.GetCount() == 0)
        return -2;
    const char* first = items.GetAt(0);
    if (std::strlen(first) > 4 && std::strchr(first, '.'))
        StrCopy(host, first, 32);
    else
        host[0] = '\0';
    // The port is read only from exactly two items; one item, or three and more, give 0.
    if (port)
        *port = items.GetCount() == 2 ? std::atoi(items.GetAt(1)) : 0;
    return 0;
}

const char* StrAfterLastUnderscore(const char* s)
{
    if (!s)
        return "";
    const char* last = std::strrchr(s, '_');
    // "a_b_c" gives "c"; with nothing behind the last underscore, as in "abc_", the whole text
    // comes back.
    return last && last[1] ? last + 1 : s;
}

char* RandomStr(char* buf, int n)
{
    if (!buf || n <= 0)
        return buf;
    for (int i = 0; i < n; ++i) {
        // The kind is drawn before the character, so a given digit comes up with odds of 1 in 30,
        // a given letter with 1 in 78.
        switch (RandomBelow(3)) {
        case 0:
            buf[i] = static_cast<char>('A' + RandomBelow(26));
            break;
        case 1:
            buf[i] = static_cast<char>('a' + RandomBelow(26));
            break;
        default:
            buf[i] = static_cast<char>('0' + RandomBelow(10));
            break;
        }
    }
    buf[n] = '\0';
    return buf;
}

const char* ConvertCharset(const char* from, const char* to, const char* text, SZString& out)
{
    if (!from || !to || !text)
        return out.c_str();
    // The names are compared exactly, case included, so "UTF-8" matches no pair.
    const std::string pair = std::string(from) + ">" + to;
    const std::size_t length = std::strlen(text);
    std::vector<char> converted;
    if (pair == "ansi>utf-8" || pair == "utf-8>ansi") {
        out = text;  // the local 8-bit text is UTF-8
    } else if (pair == "ansi>unicode") {
        if (!sys::convert_charset("UTF-8", "UTF-16LE", text, length, converted))
            return out.c_str();
        // The output adopts the wide text with its 16-bit terminator; its length stops at the
        // first zero byte, so callers read it as a wide text.
        char* wide = new char[converted.size() + 2];
        std::memcpy(wide, converted.data(), converted.size());
        wide[converted.size()] = wide[converted.size() + 1] = '\0';
        out.PointToStr(wide);
    } else if (pair == "gbk>utf-8" || pair == "gb2312>utf-8") {
        if (sys::convert_charset("GBK", "UTF-8", text, length, converted))
            out.SetValueLen(converted.data(), static_cast<int>(converted.size()));
    } else if (pair == "utf-8>gbk") {
        if (sys::convert_charset("UTF-8", "GBK", text, length, converted))
            out.SetValueLen(converted.data(), static_cast<int>(converted.size()));
    }
    return out.c_str();
}

const char* SetStrRange(const char* first, const char* end, SZString& out)
{
    // The range is half-open: end itself is not copied. A null or reversed range empties out.
    if (!first || !end || first >= end)
        return out.SetValue("");
    return out.SetValueLen(first, static_cast<int>(end - first));
}

SZString IntToStr(int value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d", value);
    return SZString(text);
}

SZString Int64ToStr(long long value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld", value);
    return SZString(text);
}

char* ScanAfter(const char* text, const char* pattern, char* out, const char* format, const char* def)
{
    const char* hit = text && pattern ? std::strstr(text, pattern) : nullptr;
    // The size of out is not known here: the width in format and the length of def must fit it,
    // and format must store exactly one item, as text.
    if (hit && out && format && std::sscanf(hit + std::strlen(pattern), format, out) == 1)
        return out;
    if (!out)
        return nullptr;
    if (def) {
        std::strcpy(out, def);
        return out;
    }
    out[0] = '\0';
    return nullptr;
}

int IntAfter(const char* text, const char* pattern, int def)
{
    // Room for the 32 characters of "%32s" and the NUL. def stands in only when no item follows
    // the pattern; an item that is no number gives 0.
    char value[33];
    return ScanAfter(text, pattern, value, "%32s", nullptr) ? std::atoi(value) : def;
}

char* StrDup(const char* s)
{
    if (!s)
        return nullptr;
    const std::size_t n = std::strlen(s);
    char* copy = new char[n + 1];
    // The n + 1 bytes include the NUL. The caller releases the copy with delete[].
    std::memcpy(copy, s, n + 1);
    return copy;
}

void StrReplaceAllInPlace(std::string& s, const char* from, const char* to)
{
    if (!from || !*from)
        return;
    // Copied before the first change, because from or to may point into s itself.
    const std::string old_text(from), new_text(to ? to : "");
    std::size_t at = 0;
    while ((at = s.find(old_text, at)) != std::string::npos) {
        s.replace(at, old_text.size(), new_text);
        // Going on behind the inserted text keeps it from being searched again: "a" to "aa" turns
        // "aba" into "aabaa" and ends.
        at += new_text.size();
    }
}

std::string TextOfBuffer(const char* buffer, int n)
{
    if (buffer == nullptr || n <= 0)
        return std::string();
    return std::string(buffer, strnlen(buffer, static_cast<std::size_t>(n)));
}

std::string TrimmedText(const char* text)
{
    const std::string s = text != nullptr ? text : "";
    const char* blanks = " \t\r\n";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    // A character that is no blank exists here, so the last one is found too: "  ab " has first 2
    // and last 3, which gives 2 characters.
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string StrReplaceAll(const std::string& s, const char* from, const char* to)
{
    std::string copy = s;
    StrReplaceAllInPlace(copy, from, to);
    return copy;
}

int StrToInt(const char* s)
{
    // "0x1F" at the very start goes to atoi and gives 0; behind other text, as in "id 0x1F", it is
    // read as hex and gives 31.
    if (s && *s >= '0' && *s <= '9')
        return std::atoi(s);
    unsigned hex = 0;
    bool is_hex = false;
    const char* number = NumberStart(s, hex, is_hex);
    return !number ? 0 : is_hex ? static_cast<int>(hex) : std::atoi(number);
}

float StrToFloat(const char* s)
{
    if (s && *s >= '0' && *s <= '9')
        return static_cast<float>(std::atof(s));
    unsigned hex = 0;
    bool is_hex = false;
    const char* number = NumberStart(s, hex, is_hex);
    return !number ? 0 : is_hex ? static_cast<float>(hex) : static_cast<float>(std::atof(number));
}

int StrCopy(char* dest, const char* src, int n)
{
    if (!dest || n < 1)
        return -1;
    if (!src) {
        std::memset(dest, 0, static_cast<std::size_t>(n));
        return 0;
    }
    const std::size_t length = std::strlen(src);
    // Since n is at least 1, n - 1 cannot wrap. The result is the full source length, so a value
    // of n or more means the text was cut: "hello" with n 4 leaves "hel" and returns 5.
    const std::size_t copied = length < static_cast<std::size_t>(n) - 1 ? length : static_cast<std::size_t>(n) - 1;
    std::memcpy(dest, src, copied);
    dest[copied] = '\0';
    return static_cast<int>(length);
}

const char* StrStr(const char* s, const char* w)
{
    // Neither text may be null: strstr gets both unchecked.
    return std::strstr(s, w);
}

const char* StrChr(const char* s, int c)
{
    return std::strchr(s, c);
}

}  // namespace OS
