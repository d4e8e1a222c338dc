#include "base/XLogItem.h"

#include <cstdio>

namespace XBASIC {

namespace {

// Length of the well-formed UTF-8 sequence at p, or 0.
int Utf8Length(const unsigned char* p)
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
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void AppendMember(std::string& out, const char* name, const char* text, bool always)
{
    if (!always && (text == nullptr || *text == '\0'))
        return;
    out += '"';
    out += name;
    out += "\":\"";
    AppendJsonEscaped(out, text);
    out += "\",";
}

}  // namespace

void AppendJsonEscaped(std::string& out, const char* text)
{
    if (text == nullptr)
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            const int length = Utf8Length(p);
            if (length == 0) {
                out += "\\ufffd";
                ++p;
                continue;
            }
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
            p += length;
            continue;
        }
        ++p;
    }
}

CXLogItem::CXLogItem(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
                     const char* key, const char* time)
    : priority(priority), tag(tag != nullptr ? tag : ""), type(type != nullptr ? type : ""),
      object(object != nullptr ? object : ""), key(key != nullptr ? key : ""), time(time != nullptr ? time : "")
{
    char source[64];
    std::snprintf(source, sizeof source, "%s:%d", file != nullptr ? file : "", line);
    src = source;
}

std::string CXLogItem::ToJson(const char* user) const
{
    std::string out = "{";
    AppendMember(out, "User", user, false);
    AppendMember(out, "Src", src.c_str(), false);
    out += "\"Prio\":" + std::to_string(priority) + ",";
    AppendMember(out, "Tag", tag.c_str(), false);
    AppendMember(out, "Type", type.c_str(), false);
    AppendMember(out, "Obj", object.c_str(), false);
    AppendMember(out, "Key", key.c_str(), false);
    AppendMember(out, "Value", value.c_str(), true);
    out += "\"Time\":\"";
    AppendJsonEscaped(out, time.c_str());
    out += "\"}\r\n";
    return out;
}

}  // namespace XBASIC
