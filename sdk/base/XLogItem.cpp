#include "base/XLogItem.h"

#include "base/SpinLock.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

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

// Bytes that go into a JSON string as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> MakePlainTable()
{
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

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

// Freed records kept for the next ones. A record whose value grew past kLargestKeptValue is freed,
// so the store never holds more than about kKeptItems small buffers per text.
constexpr std::size_t kKeptItems = 256;
constexpr std::size_t kLargestKeptValue = 4096;

struct ItemStore {
    CSpinLock lock;
    std::vector<CXLogItem*> items;
};

// Never destroyed: records may be released by SDK threads while the process exits.
ItemStore& Store()
{
    static auto* store = [] {
        auto* made = new ItemStore;
        made->items.reserve(kKeptItems);
        return made;
    }();
    return *store;
}

}  // namespace

void AppendJsonEscaped(std::string& out, const char* text)
{
    if (text == nullptr)
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        // Runs of plain bytes go in one append.
        const unsigned char* run = p;
        while (kPlain[*p])
            ++p;
        if (p != run)
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        const unsigned char c = *p;
        if (c == '\0')
            return;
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
{
    Fill(file, line, priority, tag, type, object, key, time);
}

void CXLogItem::Fill(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
                     const char* key, const char* time)
{
    auto text = [](const char* t) { return t != nullptr ? t : ""; };
    this->priority = priority;
    char source[64];
    std::snprintf(source, sizeof source, "%s:%d", text(file), line);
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
    CXLogItem* item = nullptr;
    {
        ItemStore& store = Store();
        CSpinHold hold(store.lock);
        if (!store.items.empty()) {
            item = store.items.back();
            store.items.pop_back();
        }
    }
    if (item == nullptr)
        return new CXLogItem(file, line, priority, tag, type, object, key, time);
    item->Fill(file, line, priority, tag, type, object, key, time);
    return item;
}

int CXLogItem::Release()
{
    const int n = DecRef();
    if (n < 0) {
        std::printf("Check Please Error(IReferable)!\n");
        std::fflush(stdout);
        return n;
    }
    if (n > 0)
        return n;
    if (value.capacity() <= kLargestKeptValue) {
        ItemStore& store = Store();
        CSpinHold hold(store.lock);
        if (store.items.size() < kKeptItems) {
            store.items.push_back(this);
            return 0;
        }
    }
    delete this;
    return 0;
}

std::string CXLogItem::ToJson(const char* user) const
{
    std::string out;
    AppendJson(out, user);
    return out;
}

void CXLogItem::AppendJson(std::string& out, const char* user) const
{
    out += '{';
    AppendMember(out, "User", user, false);
    AppendMember(out, "Src", src.c_str(), false);
    char number[16];
    const auto printed = std::to_chars(number, number + sizeof number, priority);
    out += "\"Prio\":";
    out.append(number, printed.ptr);
    out += ',';
    AppendMember(out, "Tag", tag.c_str(), false);
    AppendMember(out, "Type", type.c_str(), false);
    AppendMember(out, "Obj", object.c_str(), false);
    AppendMember(out, "Key", key.c_str(), false);
    AppendMember(out, "Value", value.c_str(), true);
    out += "\"Time\":\"";
    AppendJsonEscaped(out, time.c_str());
    out += "\"}\r\n";
}

}  // namespace XBASIC
