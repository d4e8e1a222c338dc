/*
 * Writes SIP catalog XML bodies (query, keepalive, catalog response, notify and their items) and
 * finds the command type of a received body. The catalog texts are assembled directly in the
 * caller's buffer or in a std::string, while the query is built as a TinyXML document. An item
 * goes through SCatalogItem::Set and Format, and the resulting strings are then passed as an array
 * to the response or notify builder, which wraps them in head and tail. Received text passes a
 * nesting check before TinyXML parses it. The functions share only constant tables, so their state
 * lives in the caller's buffer, position and document.
 */
#include "proto/SIPCatalog.h"

#include "strings/StrUtils.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Longest command name, in characters, that SIP_FindCmdType copies out of a raw text; a longer one
// yields SIP_CMD_NONE.
constexpr int kMaxCmdTypeLength = 63;
const char kItemOpen[] = "<Item>\r\n";
const char kItemClose[] = "</Item>\r\n";
// Must equal the length of kItemClose without its NUL, because Format keeps exactly this much room
// free for the closing tag.
constexpr int kItemCloseLength = 9;
// The open and closing tags with the terminating NUL.
constexpr int kMinItemSize = 18;

// The declared encoding is why Format converts the item name to GBK, a superset of GB2312. Other
// texts are written in the bytes the caller passes.
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n";
// SIP_BuildQuery parses this as a skeleton and then replaces the content of all three children, so
// the values written here don't reach the finished query.
const char kQueryTemplate[] = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Query>\r\n<CmdType>Catalog</CmdType>\r\n"
                              "<SN>3</SN>\r\n<DeviceID>52011200011310000001</DeviceID>\r\n</Query>\r\n";
// Each tail closes the root that CatalogHead opened, so a "Response" head must be paired with this
// one and a "Notify" head with the next.
const char kResponseTail[] = "</DeviceList>\r\n</Response>\r\n";
const char kNotifyTail[] = "</DeviceList>\r\n</Notify>\r\n";

// Names are compared without regard to case, and a name with no row here maps to SIP_CMD_NONE.
const struct {
    const char* name;
    int code;
} kCmdTypes[] = {{"Keepalive", SIP_CMD_KEEPALIVE},       {"Catalog", SIP_CMD_CATALOG},
                 {"RecordInfo", SIP_CMD_RECORD_INFO},    {"DeviceControl", SIP_CMD_DEVICE_CONTROL},
                 {"PresetQuery", SIP_CMD_PRESET_QUERY},  {"Alarm", SIP_CMD_ALARM},
                 {"DeviceStatus", SIP_CMD_DEVICE_STATUS}};

// The text as XML character data: markup characters as entities, control characters XML does
// not allow left out.
std::string Escape(const char* text)
{
    // Works byte by byte, which is also right for GBK text: the second byte of a GBK character is
    // 0x40 or higher, while the five markup characters and the control characters all lie below
    // that. A null text gives an empty string.
    std::string out;
    for (const char* p = text; p != nullptr && *p != 0; ++p) {
        // Without the unsigned type, bytes from 0x80 up could be negative, fall below 0x20 in the
        // default case and be dropped, which would destroy non-ASCII names.
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (c >= 0x20 || c == '\t' || c == '\r' || c == '\n') {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Accepts ASCII names only: a letter or '_' first, then also digits, '-', '.' and ':'. The append
// functions write names unescaped, so this check keeps markup out of the tags.
bool IsXmlName(const char* name)
{
    if (name == nullptr || *name == 0) {
        return false;
    }
    for (const char* p = name; *p != 0; ++p) {
        char c = *p;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool other = (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
        if (!letter && !(p != name && other)) {
            return false;
        }
    }
    return true;
}

// Copies text when it fits within size with its NUL; else the empty text. Returns buffer.
char* CopyWhole(char* buffer, int size, const std::string& text)
{
    if (buffer == nullptr || size <= 0) {
        return buffer;
    }
    if (text.size() < static_cast<std::size_t>(size)) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    } else {
        buffer[0] = 0;
    }
    return buffer;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads a declaration "<?xml" (any case) at p in its plain form only: version, encoding and
// standalone attributes with quoted values free of '<' and '>', ended by "?>" or ">". Returns the
// character after it, or null for anything else (an odd declaration is where a reader's idea of a
// quoted value and ours could part).
const char* PlainDeclarationEnd(const char* p)
{
    // Steps over the five characters of "<?xml"; the caller has already matched them, so the read
    // stays inside the text.
    p += 5;
    for (;;) {
        // White space is required before each attribute but not before the end. So
        // version="1.0"encoding="gb2312" is refused, while version="1.0"?> is accepted.
        const bool spaced = IsSpace(*p);
        while (IsSpace(*p)) {
            ++p;
        }
        if (*p == '>') {
            return p + 1;
        }
        if (p[0] == '?' && p[1] == '>') {
            return p + 2;
        }
        std::size_t name = 0;
        for (const char* known : {"version", "encoding", "standalone"}) {
            const std::size_t n = std::strlen(known);
            // The character after the name must be a space or '=', otherwise a longer word such as
            // "versions" would pass as "version". At the end of the text nothing matches, name
            // stays 0 and the declaration is refused.
            if (strncasecmp(p, known, n) == 0 && (IsSpace(p[n]) || p[n] == '=')) {
                name = n;
            }
        }
        if (!spaced || name == 0) {
            return nullptr;
        }
        p += name;
        while (IsSpace(*p)) {
            ++p;
        }
        if (*p++ != '=') {
            return nullptr;
        }
        while (IsSpace(*p)) {
            ++p;
        }
        const char quote = *p;
        if (quote != '"' && quote != '\'') {
            return nullptr;
        }
        // Stops at the matching quote only, so the other kind of quote may appear inside the
        // value. The NUL test keeps the loop from running past an unterminated value.
        for (++p; *p != quote; ++p) {
            if (*p == 0 || *p == '<' || *p == '>') {
                return nullptr;
            }
        }
        ++p;
    }
}

// Whether the text's elements nest at most limit deep as TinyXML reads them: each construct is
// skipped the way TinyXML skips it (comments, CDATA, "<!" and "<?" texts and tags that start no
// element up to their end; element tags with their quoted values). Texts where the two readings
// could part are refused: a declaration that is not the plain first thing, '<' inside a tag, '>'
// inside a quoted value. An unterminated construct ends the scan (TinyXML stops there too).
bool NestsWithin(const char* p, int limit)
{
    int depth = 0;
    // True while only white space (or the byte order mark) has been passed, since a declaration is
    // accepted in that position alone.
    bool first = true;
    if (std::strncmp(p, "\xef\xbb\xbf", 3) == 0) {
        p += 3;
    }
    while (*p != 0) {
        if (*p != '<') {
            first = first && IsSpace(*p);
            ++p;
            continue;
        }
        const unsigned char next = static_cast<unsigned char>(p[1]);
        const char* end = nullptr;
        if (strncasecmp(p, "<?xml", 5) == 0) {
            if (!first) {
                return false;
            }
            p = PlainDeclarationEnd(p);
            if (p == nullptr) {
                return false;
            }
        } else if (std::strncmp(p, "<!--", 4) == 0) {
            // The search starts behind the opening four characters, so the dashes of "<!-->" can't
            // serve as the closing ones as well.
            end = std::strstr(p + 4, "-->");
            p = end != nullptr ? end + 3 : nullptr;
        } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
            end = std::strstr(p + 9, "]]>");
            p = end != nullptr ? end + 3 : nullptr;
        } else if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_' || next >= 0x7f) {
            // The depth is checked before a self-closing tag is recognised, so such a tag counts
            // at its own level. With limit 2, <a><b/><b/></a> runs 1, 2, 1, 2, 1, 0 and passes;
            // with limit 1 the first <b/> is refused.
            if (++depth > limit) {
                return false;
            }
            char quote = 0;
            const char* q = p + 1;
            for (; *q != 0 && (quote != 0 || *q != '>'); ++q) {
                if (*q == '<' || (quote != 0 && *q == '>')) {
                    return false;
                }
                if (quote != 0) {
                    // Inside quotes only the same quote character ends the value, so an apostrophe
                    // within double quotes changes nothing.
                    quote = *q == quote ? 0 : quote;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                }
            }
            if (*q == 0) {
                return true;
            }
            // Here q stands on the closing '>', so a '/' just before it marks an element without
            // content, which leaves the depth as it was.
            if (q[-1] == '/') {
                --depth;
            }
            p = q + 1;
        } else {
            // An end tag, "<!" and "<?" texts and a '<' that starts no element: up to the first '>'.
            if (next == '/' && depth > 0) {
                // The depth is kept from going below zero, otherwise surplus end tags at the start
                // would earn credit for deeper nesting later on.
                --depth;
            }
            end = std::strchr(p + 1, '>');
            p = end != nullptr ? end + 1 : nullptr;
        }
        if (p == nullptr) {
            return true;
        }
        first = false;
    }
    return true;
}

// Writes everything up to and including the opening DeviceList tag. sumNum and count are
// independent: SumNum carries the caller's total, Num the number of items handed over for this
// message. kind goes in unescaped, so it must be a plain element name.
std::string CatalogHead(const char* kind, int sn, const char* deviceId, int sumNum, int count, bool notify)
{
    std::string head = kXmlHead;
    head += std::string("<") + kind + ">\r\n<CmdType>Catalog</CmdType>\r\n<SN>" + std::to_string(sn) +
        "</SN>\r\n<DeviceID>" + Escape(deviceId) + "</DeviceID>\r\n";
    if (notify) {
        head += "<Status>OK</Status>\r\n";
    }
    head += "<SumNum>" + std::to_string(sumNum) + "</SumNum>\r\n<DeviceList Num=\"" + std::to_string(count) + "\">\r\n";
    return head;
}

// Returns the buffer only when all items went in. If some did not fit, the result is null although
// the buffer holds a properly closed body with the leading items, whose Num still gives the full
// count. If not even head and tail fit, the buffer is left empty.
char* BuildCatalog(char* buffer, int size, const std::string& head, const char* tail, const char* const* items,
                   int count)
{
    if (buffer == nullptr || size <= 0) {
        return nullptr;
    }
    const std::size_t tailLength = std::strlen(tail);
    const std::size_t limit = static_cast<std::size_t>(size);
    // The head needs room for the tail (and the NUL), or the body could not be closed.
    if (head.size() + tailLength >= limit) {
        buffer[0] = 0;
        return nullptr;
    }
    std::memcpy(buffer, head.c_str(), head.size());
    std::size_t written = head.size();
    int appended = 0;
    for (; appended < count; ++appended) {
        // A null item adds no text but counts as appended, so it does not make the result null.
        const char* item = items[appended] != nullptr ? items[appended] : "";
        std::size_t n = std::strlen(item);
        // Keeps room for the tail and its NUL after every item. With size 100, 50 characters
        // written and the 28-character response tail, an item of 21 still fits (99 plus the NUL)
        // and one of 22 does not.
        if (written + n + tailLength >= limit) {
            // Stops at the first item that does not fit, without trying later, shorter ones, so
            // the body holds an unbroken run from the start of the array.
            break;
        }
        std::memcpy(buffer + written, item, n);
        written += n;
    }
    // Copies the terminating NUL too; head and items were copied without one.
    std::memcpy(buffer + written, tail, tailLength + 1);
    return appended == count ? buffer : nullptr;
}

}  // namespace

int SIP_GetCmdTypeCode(const char* name)
{
    if (name == nullptr) {
        return SIP_CMD_NONE;
    }
    for (const auto& entry : kCmdTypes) {
        if (strcasecmp(entry.name, name) == 0) {
            return entry.code;
        }
    }
    return SIP_CMD_NONE;
}

// The document is emptied first, so refused text leaves it empty rather than holding an earlier
// message. Only a Notify or Response root is looked at, with Notify preferred; a Query root gives
// SIP_CMD_NONE even though the document is filled.
int SIP_GetXmlCmdType(const char* text, TiXmlDocument& doc)
{
    doc.Clear();
    // Must come before Parse: TinyXML descends recursively into child elements, so very deep
    // nesting would use up the stack.
    if (text == nullptr || !NestsWithin(text, kSIPMaxXmlDepth)) {
        return SIP_CMD_NONE;
    }
    doc.Parse(text);
    TiXmlElement* top = doc.FirstChildElement("Notify");
    if (top == nullptr) {
        top = doc.FirstChildElement("Response");
    }
    if (top == nullptr) {
        return SIP_CMD_NONE;
    }
    TiXmlElement* cmd = top->FirstChildElement("CmdType");
    const char* name = cmd != nullptr ? cmd->GetText() : nullptr;
    return SIP_GetCmdTypeCode(name != nullptr ? name : "");
}

// Finds the type by plain text search, without parsing, and therefore under any root element. The
// tags must match exactly, including case, and only the first <CmdType> counts. White space around
// the name is not trimmed, so it prevents a match.
int SIP_FindCmdType(const char* text)
{
    if (text == nullptr) {
        return SIP_CMD_NONE;
    }
    const char* open = std::strstr(text, "<CmdType>");
    if (open == nullptr) {
        return SIP_CMD_NONE;
    }
    open += 9;
    const char* close = std::strstr(open, "</CmdType>");
    if (close == nullptr || close == open || close - open > kMaxCmdTypeLength) {
        return SIP_CMD_NONE;
    }
    return SIP_GetCmdTypeCode(std::string(open, close).c_str());
}

int SIP_BuildQuery(TiXmlDocument& doc, const char* cmdType, int sn, const char* deviceId)
{
    doc.Clear();
    doc.Parse(kQueryTemplate);
    TiXmlElement* query = doc.FirstChildElement("Query");
    // Kept in a named variable because the table below holds only a pointer to its characters.
    const std::string snText = std::to_string(sn);
    const struct {
        const char* name;
        const char* value;
    } children[] = {{"CmdType", cmdType}, {"SN", snText.c_str()}, {"DeviceID", deviceId}};
    for (const auto& child : children) {
        TiXmlElement* element = query->FirstChildElement(child.name);
        if (element == nullptr) {
            element = static_cast<TiXmlElement*>(query->LinkEndChild(new TiXmlElement(child.name)));
        }
        // Removes the template's text first, so that the element ends up with the new text alone.
        // The document owns the linked nodes and frees them.
        element->Clear();
        // TinyXML escapes the text when the document is printed.
        element->LinkEndChild(new TiXmlText(child.value != nullptr ? child.value : ""));
    }
    return 0;
}

// Returns the buffer even when the message does not fit; the caller recognises that case by the
// empty text, not by a null result.
char* SIP_BuildKeepalive(char* buffer, int size, const char* deviceId, int sn)
{
    std::string text = std::string(kXmlHead) + "<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>" + std::to_string(sn) +
        "</SN>\r\n<DeviceID>" + Escape(deviceId) + "</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n";
    return CopyWhole(buffer, size, text);
}

// Reports a change of a single item, so SumNum and Num are fixed at 1. As with the keepalive, a
// message that does not fit leaves an empty text.
char* SIP_BuildCatalogEventNotify(char* buffer, int size, int sn, const char* deviceId, const char* itemDeviceId,
                                  const char* event)
{
    std::string text = std::string(kXmlHead) + "<Notify>\r\n<CmdType>Catalog</CmdType>\r\n<SN>" + std::to_string(sn) +
        "</SN>\r\n<DeviceID>" + Escape(deviceId) +
        "</DeviceID>\r\n<Status>OK</Status>\r\n<SumNum>1</SumNum>\r\n<DeviceList Num=\"1\">\r\n"
        "<Item>\r\n<DeviceID>" +
        Escape(itemDeviceId) + "</DeviceID>\r\n<Event>" + Escape(event) +
        "</Event>\r\n</Item>\r\n</DeviceList>\r\n</Notify>\r\n";
    return CopyWhole(buffer, size, text);
}

char* SIP_BuildCatalogResponse(char* buffer, int size, int sn, int sumNum, const char* deviceId,
                               const char* const* items, int count)
{
    return BuildCatalog(buffer, size, CatalogHead("Response", sn, deviceId, sumNum, count, false), kResponseTail, items,
                        count);
}

char* SIP_BuildCatalogNotify(char* buffer, int size, int sn, int sumNum, const char* deviceId, const char* const* items,
                             int count)
{
    return BuildCatalog(buffer, size, CatalogHead("Notify", sn, deviceId, sumNum, count, true), kNotifyTail, items,
                        count);
}

// Appends one element at *position and moves the position on to the new NUL. Null text, or empty
// text with skipEmpty set, writes nothing and still returns 0; other empty text is replaced by
// def. On -1 both buffer and position are unchanged, so the caller can carry on with another
// element.
int SIP_AppendXmlElement(char* buffer, int size, int* position, const char* name, const char* text, int skipEmpty,
                         const char* def)
{
    if (text == nullptr) {
        return 0;
    }
    if (*text == 0) {
        if (skipEmpty != 0) {
            return 0;
        }
        text = def != nullptr ? def : "";
    }
    if (buffer == nullptr || size <= 0 || position == nullptr || *position < 0 || !IsXmlName(name)) {
        return -1;
    }
    const std::string value = Escape(text);
    const std::size_t nameLength = std::strlen(name);
    // The 7 covers the brackets, the slash and the line end. For name "Event" and text "ADD" the
    // element takes 2 * 5 + 7 + 3 = 20 characters, and >= keeps one more for the NUL. The escaped
    // length is used because entities lengthen the text.
    if (static_cast<std::size_t>(*position) + 2 * nameLength + 7 + value.size() >= static_cast<std::size_t>(size)) {
        return -1;
    }
    std::string element = std::string("<") + name + ">" + value + "</" + name + ">\r\n";
    std::memcpy(buffer + *position, element.c_str(), element.size() + 1);
    *position += static_cast<int>(element.size());
    return 0;
}

int SIP_AppendXmlIntElement(char* buffer, int size, int* position, const char* name, int number)
{
    // The temporary string lives until the call returns, so its pointer stays valid throughout.
    return SIP_AppendXmlElement(buffer, size, position, name, std::to_string(number).c_str(), 0, nullptr);
}

int SIP_AppendXmlOpen(char* buffer, int size, int* position, const char* name)
{
    if (buffer == nullptr || size <= 0 || position == nullptr || *position < 0 || !IsXmlName(name)) {
        return -1;
    }
    const std::size_t nameLength = std::strlen(name);
    if (static_cast<std::size_t>(*position) + 2 * nameLength + 7 >= static_cast<std::size_t>(size)) {
        return -1;
    }
    // The tag takes the name plus 4 characters; the size given to snprintf includes the NUL, which
    // the position does not count, so the next append overwrites it.
    std::snprintf(buffer + *position, nameLength + 5, "<%s>\r\n", name);
    *position += static_cast<int>(nameLength + 4);
    return 0;
}

int SIP_AppendXmlClose(char* buffer, int size, int* position, const char* name)
{
    if (buffer == nullptr || size <= 0 || position == nullptr || *position < 0 || !IsXmlName(name)) {
        return -1;
    }
    const std::size_t nameLength = std::strlen(name);
    if (static_cast<std::size_t>(*position) + nameLength + 5 >= static_cast<std::size_t>(size)) {
        return -1;
    }
    std::snprintf(buffer + *position, nameLength + 6, "</%s>\r\n", name);
    *position += static_cast<int>(nameLength + 5);
    return 0;
}

// Updates only what is given: a null text or a negative number keeps the current value, while an
// empty text does overwrite it. Longitude and Latitude are not touched here.
void SCatalogItem::Set(const char* parentId, const char* deviceId, const char* name, const char* status,
                       const char* model, const char* manufacturer, const char* owner, const char* civilCode,
                       const char* address, int parental, int registerWay)
{
    const struct {
        OS::SZString* field;
        const char* value;
    } texts[] = {{&ParentID, parentId}, {&DeviceID, deviceId},   {&Name, name},
                 {&Status, status},     {&Model, model},         {&Manufacturer, manufacturer},
                 {&Owner, owner},       {&CivilCode, civilCode}, {&Address, address}};
    for (const auto& t : texts) {
        if (t.value != nullptr) {
            *t.field = t.value;
        }
    }
    if (parental >= 0) {
        Parental = parental;
    }
    if (registerWay >= 0) {
        RegisterWay = registerWay;
    }
}

// Writes the item as one <Item> element, closed even when some of its fields had to be left out. A
// buffer below 18 bytes gets an empty text. The result is the buffer in every case, so it does not
// tell whether fields are missing.
char* SCatalogItem::Format(char* buffer, int size, const char* event) const
{
    if (buffer == nullptr || size <= 0) {
        return buffer;
    }
    buffer[0] = 0;
    if (size < kMinItemSize) {
        return buffer;
    }
    std::memcpy(buffer, kItemOpen, sizeof(kItemOpen));
    // Excludes the NUL, so the first element overwrites it.
    int position = static_cast<int>(sizeof(kItemOpen)) - 1;
    // Elements are written below this limit so that the closing tag always has its room; an element
    // that does not fit is left out and the next one tried.
    const int limit = size - kItemCloseLength;
    SIP_AppendXmlElement(buffer, limit, &position, "DeviceID", DeviceID.c_str(), 0, nullptr);
    const bool hasEvent = event != nullptr && *event != 0;
    if (hasEvent) {
        SIP_AppendXmlElement(buffer, limit, &position, "Event", event, 1, nullptr);
    }
    // The full description goes out without an event or with exactly "ADD" or "UPDATE"; for any
    // other event, the item holds just DeviceID and Event.
    if (!hasEvent || std::strcmp(event, "UPDATE") == 0 || std::strcmp(event, "ADD") == 0) {
        OS::SZString gbkName;
        OS::ConvertCharset("utf-8", "gbk", Name.c_str(), gbkName);
        std::string civil = CivilCode.c_str();
        if (civil.empty()) {
            // An empty civil code is derived from the first nine characters of the device ID:
            // 52011200011310000001 gives 520112000. A shorter ID is taken whole, and if that is
            // empty too, the element is skipped.
            civil = std::string(DeviceID.c_str()).substr(0, 9);
        }
        const std::string parental = std::to_string(Parental);
        const std::string registerWay = std::to_string(RegisterWay);
        const struct {
            const char* name;
            const char* text;
            int skipEmpty;
            const char* def;
        } elements[] = {{"Name", gbkName.c_str(), 0, nullptr},
                        {"ParentID", ParentID.c_str(), 1, nullptr},
                        {"Status", Status.c_str(), 0, "ON"},
                        {"Model", Model.c_str(), 0, "Model"},
                        {"Manufacturer", Manufacturer.c_str(), 0, "Manufacturer"},
                        {"Owner", Owner.c_str(), 0, "Owner"},
                        {"CivilCode", civil.c_str(), 1, nullptr},
                        {"Address", Address.c_str(), 0, "Address"},
                        {"Parental", parental.c_str(), 0, nullptr},
                        {"RegisterWay", registerWay.c_str(), 0, nullptr},
                        {"Longitude", Longitude.c_str(), 0, "116.336"},
                        {"Latitude", Latitude.c_str(), 0, "39.942"}};
        for (const auto& e : elements) {
            SIP_AppendXmlElement(buffer, limit, &position, e.name, e.text, e.skipEmpty, e.def);
        }
    }
    // Always fits: an append leaves position at most at size - 10, and the closing tag with its
    // NUL takes 10 bytes. With the minimum size of 18, position is 8 and the buffer is filled
    // exactly.
    std::memcpy(buffer + position, kItemClose, sizeof(kItemClose));
    return buffer;
}
