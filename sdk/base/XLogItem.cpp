#include "base/XLogItem.h"

#include "base/XLogRecycler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace XBASIC {

namespace {

// Length of the well-formed UTF-8 sequence at p (ending before end), or 0.
int Utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    int length;
    unsigned minimum;
    unsigned code;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, minimum = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, minimum = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, minimum = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Bytes that go into a JSON string as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> MakePlainTable()
{
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

// Room for any text escaped: a byte becomes at most 6 ("\u00XX" or "\ufffd").
constexpr std::size_t kEscapedPerByte = 6;

// Whether none of the eight bytes in word needs escaping (each is printable ASCII but the quote
// and the backslash): the classic tests for a byte below a bound and for a zero byte, which never
// miss a byte that matches.
bool PlainWord(std::uint64_t word)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    auto anyZero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    const bool anyControl = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
    return !anyControl && (word & kHighs) == 0 && !anyZero(word ^ (kOnes * '"')) && !anyZero(word ^ (kOnes * '\\')) &&
        !anyZero(word ^ (kOnes * 0x7F));
}

// Writes text escaped at out, which has room for it; returns the end.
char* WriteJsonEscaped(char* out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end) {
        // Plain bytes eight at a time, then byte by byte up to the next one to escape.
        std::uint64_t word;
        while (end - p >= 8 && (std::memcpy(&word, p, 8), PlainWord(word))) {
            std::memcpy(out, p, 8);
            out += 8;
            p += 8;
        }
        const unsigned char* run = p;
        while (p < end && kPlain[*p])
            ++p;
        if (p != run) {
            std::memcpy(out, run, static_cast<std::size_t>(p - run));
            out += p - run;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = static_cast<char>(c);
        } else if (c == '\n') {
            *out++ = '\\';
            *out++ = 'n';
        } else if (c == '\r') {
            *out++ = '\\';
            *out++ = 'r';
        } else if (c == '\t') {
            *out++ = '\\';
            *out++ = 't';
        } else if (c < 0x20 || c == 0x7F) {
            std::memcpy(out, "\\u00", 4);
            out[4] = kHex[c >> 4];
            out[5] = kHex[c & 0xF];
            out += 6;
        } else {
            const int sequence = Utf8Length(p, end);
            if (sequence == 0) {
                std::memcpy(out, "\\ufffd", 6);
                out += 6;
                ++p;
                continue;
            }
            std::memcpy(out, p, static_cast<std::size_t>(sequence));
            out += sequence;
            p += sequence;
            continue;
        }
        ++p;
    }
    return out;
}

template <std::size_t N>
char* WriteLiteral(char* out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// "name":"text", with its comma; nothing for an empty text unless always.
template <std::size_t N>
char* WriteMember(char* out, const char (&name)[N], std::string_view text, bool always)
{
    if (!always && text.empty())
        return out;
    *out++ = '"';
    out = WriteLiteral(out, name);
    out = WriteLiteral(out, "\":\"");
    out = WriteJsonEscaped(out, text);
    return WriteLiteral(out, "\",");
}

// Freed records kept for the next ones. A record whose value grew past kLargestKeptValue is freed,
// so the store never holds more than about 256 small buffers per text.
constexpr std::size_t kLargestKeptValue = 4096;
using Recycler = CXLogRecycler<CXLogItem, 256>;

}  // namespace

void AppendJsonEscaped(std::string& out, const char* text)
{
    if (text == nullptr)
        return;
    const std::string_view view(text);
    const std::size_t start = out.size();
    out.resize(start + view.size() * kEscapedPerByte);
    const char* end = WriteJsonEscaped(&out[start], view);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

CXLogItem::CXLogItem(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
                     const char* key, const char* time)
{
    Fill(file, line, priority, tag, type, object, key, time);
}

void CXLogItem::Fill(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
                     const char* key, const char* time)
{
    auto text = [](const char* t) { return t != nullptr ? t : ""; };
    this->priority = priority;
    char source[kLogSourceSize];
    FormatLogSource(source, file, line);
    src = source;
    this->tag = text(tag);
    this->type = text(type);
    this->object = text(object);
    this->key = text(key);
    value.clear();
    this->time = text(time);
}

CXLogItem* CXLogItem::Create(const char* file, int line, int priority, const char* tag, const char* type,
                             const char* object, const char* key, const char* time)
{
    CXLogItem* item = Recycler::Take();
    if (item == nullptr)
        return new CXLogItem(file, line, priority, tag, type, object, key, time);
    item->Fill(file, line, priority, tag, type, object, key, time);
    return item;
}

void CXLogItem::OnLastRelease()
{
    Recycler::Keep(this, value.capacity() <= kLargestKeptValue);
}

std::string CXLogItem::ToJson(const char* user) const
{
    std::string out;
    AppendJson(out, user);
    return out;
}

void CXLogItem::AppendJson(std::string& out, const char* user) const
{
    AppendJsonLine(out, user != nullptr ? user : "", src, priority, tag, type, object, key, value, time);
}

void FormatLogSource(char (&out)[kLogSourceSize], const char* file, int line)
{
    // As "%s:%d" cut to the buffer, without the cost of a formatted print on every record.
    constexpr std::size_t kLimit = kLogSourceSize - 1;
    const std::size_t fileLength = file != nullptr ? std::min(std::strlen(file), kLimit) : 0;
    if (fileLength != 0)
        std::memcpy(out, file, fileLength);
    char number[16];
    number[0] = ':';
    const auto printed = std::to_chars(number + 1, number + sizeof number, line);
    const auto numberLength = std::min(static_cast<std::size_t>(printed.ptr - number), kLimit - fileLength);
    std::memcpy(out + fileLength, number, numberLength);
    out[fileLength + numberLength] = '\0';
}

std::size_t JsonLineRoom(std::string_view user, std::string_view src, std::string_view tag, std::string_view type,
                         std::string_view object, std::string_view key, std::string_view value, std::string_view time)
{
    // The names, quotes, commas, braces, the number and CR LF need less than 128 bytes.
    return 128 +
        kEscapedPerByte *
        (user.size() + src.size() + tag.size() + type.size() + object.size() + key.size() + value.size() + time.size());
}

char* WriteJsonLine(char* out, std::string_view user, std::string_view src, int priority, std::string_view tag,
                    std::string_view type, std::string_view object, std::string_view key, std::string_view value,
                    std::string_view time)
{
    char* p = out;
    *p++ = '{';
    p = WriteMember(p, "User", user, false);
    p = WriteMember(p, "Src", src, false);
    p = WriteLiteral(p, "\"Prio\":");
    p = std::to_chars(p, p + 16, priority).ptr;
    *p++ = ',';
    p = WriteMember(p, "Tag", tag, false);
    p = WriteMember(p, "Type", type, false);
    p = WriteMember(p, "Obj", object, false);
    p = WriteMember(p, "Key", key, false);
    p = WriteMember(p, "Value", value, true);
    p = WriteLiteral(p, "\"Time\":\"");
    p = WriteJsonEscaped(p, time);
    return WriteLiteral(p, "\"}\r\n");
}

void AppendJsonLine(std::string& out, std::string_view user, std::string_view src, int priority, std::string_view tag,
                    std::string_view type, std::string_view object, std::string_view key, std::string_view value,
                    std::string_view time)
{
    const std::size_t start = out.size();
    out.resize(start + JsonLineRoom(user, src, tag, type, object, key, value, time));
    const char* end = WriteJsonLine(&out[start], user, src, priority, tag, type, object, key, value, time);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace XBASIC
