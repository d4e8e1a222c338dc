#include "model/log/outside_text.h"

#include <QByteArray>

namespace log_text {

namespace {

// Length of the well-formed UTF-8 sequence at text[at], or 0 when the byte there starts none
// (a stray continuation byte, an overlong form, a surrogate, a value above U+10FFFF, a cut end).
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return length;
}

void append_hex(std::string& out, const char* prefix, unsigned value)
{
    static const char digits[] = "0123456789abcdef";
    out += prefix;
    out += digits[(value >> 4) & 0xf];
    out += digits[value & 0xf];
}

// The code point of a well-formed sequence of 2 to 4 bytes.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length)
{
    const auto byte = [&text](std::size_t i) { return char32_t(static_cast<unsigned char>(text[i])); };
    char32_t value = byte(at) & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (byte(at + i) & 0x3f);
    return value;
}

// C1 controls, the characters that change the direction of the text around them (a device's
// name written after a right-to-left override shows its line backwards) and the line and
// paragraph separators, which break a line as a line feed does.
bool is_hidden_control(char32_t c)
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
        (c >= 0x2066 && c <= 0x2069);
}

// What stands at text[at] once escaped; the number of bytes it takes from the text.
std::size_t escape_one(std::string_view text, std::size_t at, std::string& out)
{
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = sequence_length(text, at);
    if (length == 0) {
        append_hex(out, "\\x", c);
        return 1;
    }
    if (length == 1) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f)
            append_hex(out, "\\x", c);
        else
            out += char(c);
        return 1;
    }
    const char32_t point = code_point(text, at, length);
    if (is_hidden_control(point)) {
        append_hex(out, "\\u", unsigned(point >> 8));
        append_hex(out, "", unsigned(point & 0xff));
    } else {
        out.append(text.substr(at, length));
    }
    return length;
}

bool is_plain(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f) {
            ++at;
            continue;
        }
        const std::size_t length = sequence_length(text, at);
        if (length < 2 || is_hidden_control(code_point(text, at, length)))
            return false;
        at += length;
    }
    return true;
}

}  // namespace

std::string escape_controls(std::string_view utf8)
{
    if (is_plain(utf8))
        return std::string(utf8);
    std::string out;
    out.reserve(utf8.size() + 16);
    for (std::size_t at = 0; at < utf8.size();)
        at += escape_one(utf8, at, out);
    return out;
}

QString escape_controls(const QString& text)
{
    bool plain = true;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || is_hidden_control(u)) {
            plain = false;
            break;
        }
    }
    if (plain)
        return text;
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(escape_controls(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
}

QString shortened(const QString& text)
{
    if (text.size() <= shown_length)
        return text;
    static const QString gap = QStringLiteral("...");
    constexpr int tail = (shown_length - 3) / 3;
    int head_end = shown_length - 3 - tail;
    if (text.at(head_end - 1).isHighSurrogate())
        --head_end;
    int tail_start = text.size() - tail;
    if (text.at(tail_start).isLowSurrogate())
        ++tail_start;
    return text.left(head_end) + gap + text.mid(tail_start);
}

}  // namespace log_text
