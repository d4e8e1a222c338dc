#include "model/json/outside_json.h"

#include <QSet>
#include <QString>
#include <vector>

namespace json {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text a string token stands for, decoded the way Qt's parser decodes it (an unknown
// escape stands for the character itself). Text that Qt refuses (broken UTF-8, a short \u)
// may decode to anything: Qt fails the whole document at that string anyway.
QString decode_string(const char* begin, const char* end)
{
    QString out;
    const char* run = begin;
    for (const char* p = begin; p < end; ++p) {
        if (*p != '\\')
            continue;
        out += QString::fromUtf8(run, int(p - run));
        ++p;
        if (p == end)
            break;
        switch (*p) {
        case 'b':
            out += QLatin1Char('\b');
            break;
        case 'f':
            out += QLatin1Char('\f');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'u': {
            int unit = 0;
            int digits = 0;
            for (; digits < 4 && p + 1 < end && hex_value(p[1]) >= 0; ++digits, ++p)
                unit = unit * 16 + hex_value(p[1]);
            out += QChar(ushort(unit));
            break;
        }
        default:
            out += QLatin1Char(*p);
            break;
        }
        run = p + 1;
    }
    if (run < end)
        out += QString::fromUtf8(run, int(end - run));
    return out;
}

// One open object or array; an object remembers its keys and whether a key is due next.
struct frame {
    bool object = false;
    bool key_due = false;
    QSet<QString> keys;
};

}  // namespace

refusal refusal_of(const QByteArray& text)
{
    const char* const data = text.constData();
    const char* const end = data + text.size();
    const auto at = [data](refusal::kind what, const char* where) { return refusal{what, int(where - data)}; };
    std::vector<frame> open;
    for (const char* p = data; p < end; ++p) {
        switch (*p) {
        case '{':
            open.push_back(frame{true, true, {}});
            break;
        case '[':
            open.push_back(frame{});
            break;
        case '}':
        case ']':
            // A mismatched bracket ends what Qt reads; the end of the top-level value too.
            if (open.empty() || open.back().object != (*p == '}'))
                return {};
            open.pop_back();
            if (open.empty())
                return {};
            break;
        case ',':
            if (!open.empty() && open.back().object)
                open.back().key_due = true;
            break;
        case '"': {
            const char* const start = p;
            ++p;
            const char* const first = p;
            for (; p < end && *p != '"'; ++p) {
                if (*p == '\\' && end - p > 1)
                    ++p;  // the escaped character, which must not be a raw control character either
                if (static_cast<unsigned char>(*p) < 0x20)
                    return at(refusal::kind::control_character, p);
            }
            if (p == end)
                return {};  // unterminated: Qt stops here
            if (!open.empty() && open.back().key_due) {
                frame& object = open.back();
                object.key_due = false;
                const QString key = decode_string(first, p);
                if (object.keys.contains(key))
                    return at(refusal::kind::repeated_key, start);
                object.keys.insert(key);
            }
            break;
        }
        default:
            break;
        }
    }
    return {};
}

QJsonDocument from_outside(const QByteArray& text, QJsonParseError* error)
{
    const refusal refused = refusal_of(text);
    if (refused.what != refusal::kind::none) {
        if (error) {
            error->error = QJsonParseError::IllegalValue;
            error->offset = refused.offset;
        }
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(text, error);
}

}  // namespace json
