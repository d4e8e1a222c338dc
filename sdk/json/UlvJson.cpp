// The document's life and its static operations. The path members live in UlvJsonPaths.cpp (the
// SDK's path cache) and json/UlvJsonLookup.cpp (the JSON library's lookup memory). Where the JSON
// library keeps an older rule, the rule stands beside the SDK's under ULVJSON_LIBRARY.
#include "json/UlvJson.h"

#include "json/JsonNode.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// Owns one cJSON tree and converts its nodes to ints, doubles, bools and texts and back. Path
// readers walk to the parent node, member readers fetch the named child from it, and the coercions
// switch on that child's type, with the caller's default for what has no value. The constructors,
// assignment and Parse call ResetLookup once m_root is set, because the lookup state points into
// the tree. The static operations work on bare nodes and leave that state alone.
ULVJSON_DOC_NAMESPACE_BEGIN

namespace {

// Double to int as cJSON stores numbers: truncated, saturated, NaN as 0.
int TruncateToInt(double x)
{
    // NaN would fail both range tests below and reach the cast, which is undefined for it.
    if (std::isnan(x))
        return 0;
    // The range is tested before the cast because converting an out-of-range double is undefined.
    // 3e9 gives INT_MAX, -3e9 gives INT_MIN, and -2.9 reaches the cast and becomes -2.
    if (x >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (x <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(x);
}

// cJSON keeps each number in two fields and the coercions read one or the other, so both must
// change together: 2.7 is stored as 2.7 and 2.
void SetNumber(cJSON* node, double x)
{
    node->valuedouble = x;
    node->valueint = TruncateToInt(x);
}

// Writes a value into the node by the node's type: false and true take flag, numbers number,
// strings the text (made only for them); null, arrays and objects stay as they are.
template <typename Text>
void AssignByType(cJSON* node, bool flag, double number, Text text)
{
    switch (GetJsonType(node)) {
    case JSON_TYPE_FALSE:
    case JSON_TYPE_TRUE:
        cJSON_SetBoolValue(node, flag);
        break;
    case JSON_TYPE_NUMBER:
        SetNumber(node, number);
        break;
    case JSON_TYPE_STRING:
        // The temporary string lives until the call returns, which is enough because cJSON copies
        // the text.
        cJSON_SetStringValue(node, text().c_str());
        break;
    default:
        break;
    }
}

// s[1] is read only after a '0', so an empty text is not read past its terminator.
bool StartsWithHexPrefix(const char* s, char x)
{
    return s[0] == '0' && s[1] == x;
}

// Gives 0 when no hex digit follows the prefix: "0x1F" is 31, "0x" alone is 0.
unsigned ScanHex(const char* s, const char* format)
{
    unsigned value = 0;
    return std::sscanf(s, format, &value) == 1 ? value : 0;
}

// The result is the number itself, not just 0 or 1, so callers compare it with 0: "12" gives 12,
// "TRUE" 1 and "yes" 0 through atoi.
int StrToBool(const char* s)
{
    if (s == nullptr)
        return 0;
    if (strcasecmp(s, "true") == 0)
        return 1;
    if (strcasecmp(s, "false") == 0)
        return 0;
    if (StartsWithHexPrefix(s, 'x'))
        return static_cast<int>(ScanHex(s, "0x%x"));
    if (StartsWithHexPrefix(s, 'X'))
        return static_cast<int>(ScanHex(s, "0X%x"));
    return std::atoi(s);
}

// The array operations need this test because cJSON's size and item calls would also count and
// return the members of an object.
bool IsArray(const cJSON* node)
{
    return GetJsonType(node) == JSON_TYPE_ARRAY;
}

// The items of a path as OS::StrArray splits it at '/'.
using PathItems = std::vector<std::pair<const char*, int>>;

// Items are pointers with lengths, not copies, so the path must outlive the vector.
PathItems SplitPath(const char* path)
{
    PathItems items;
    if (path != nullptr)
        XBASIC::JsonPath::ForEachItem(path, static_cast<int>(std::strlen(path)), [&items](const char* item, int n) {
            items.emplace_back(item, n);
            return true;
        });
    return items;
}

// Walks all items but the last from node; *last gets the last item as a NUL-terminated name.
// False for a path without items.
bool WalkToLast(cJSON*& node, const char* path, std::string* last)
{
    // node is the caller's variable and is moved in place: "a/b/c" steps through a and b and
    // leaves "c" in last. If a step gives null the result is still true, and the member readers
    // answer the null node with the default.
    const PathItems items = SplitPath(path);
    if (items.empty())
        return false;
    for (std::size_t i = 0; i + 1 < items.size() && node != nullptr; ++i)
#if defined(ULVJSON_LIBRARY)
        node = XBASIC::JsonPath::MemberStep(node, items[i].first, items[i].second);
#else
        node = XBASIC::JsonPath::WalkStep(node, items[i].first, items[i].second);
#endif
    last->assign(items.back().first, static_cast<std::size_t>(items.back().second));
    return true;
}

}  // namespace

CUlvJson::CUlvJson()
{
    // In the library ResetLookup copies m_root into the lookup node, so it must run after m_root
    // has its value.
    ResetLookup();
}

CUlvJson::CUlvJson(const char* text)
{
    ResetLookup();
    // The result is dropped; after a failed parse GetJson(nullptr) returns null.
    Parse(text);
}

// The 1 asks for a deep copy, so each document deletes only its own nodes.
CUlvJson::CUlvJson(const CUlvJson& other) : m_root(other.m_root != nullptr ? cJSON_Duplicate(other.m_root, 1) : nullptr)
{
    ResetLookup();
}

CUlvJson& CUlvJson::operator=(const CUlvJson& other)
{
    // Without this, self-assignment would replace the tree by a copy and invalidate nodes already
    // handed out.
    if (this == &other)
        return *this;
    cJSON* copy = other.m_root != nullptr ? cJSON_Duplicate(other.m_root, 1) : nullptr;
    cJSON_Delete(m_root);
    m_root = copy;
    ResetLookup();
    return *this;
}

CUlvJson::~CUlvJson()
{
    cJSON_Delete(m_root);
}

int CUlvJson::Parse(const char* text)
{
    // The old tree goes before the text is read, so text must not point into a string of this
    // document, and a failed parse does not bring the old tree back.
    cJSON_Delete(m_root);
    m_root = text != nullptr ? cJSON_Parse(text) : nullptr;
    ResetLookup();
    return m_root != nullptr ? 0 : -1;
}

int CUlvJson::ToInt(cJSON* node, int def)
{
    switch (GetJsonType(node)) {
    case JSON_TYPE_FALSE:
        return 0;
    case JSON_TYPE_TRUE:
        return 1;
    case JSON_TYPE_NUMBER:
        // Fractions are cut off, so 2.9 reads as 2.
        return node->valueint;
    case JSON_TYPE_STRING:
#if defined(ULVJSON_LIBRARY)
        // The library reads decimal texts only, and a string without a text as 0.
        return node->valuestring != nullptr ? std::atoi(node->valuestring) : 0;
#else
        if (node->valuestring == nullptr)
            return def;
        // Only the lower-case prefix means hex here; "0X1F" goes to atoi, which stops at the X and
        // gives 0.
        if (StartsWithHexPrefix(node->valuestring, 'x'))
            return static_cast<int>(ScanHex(node->valuestring, "0x%x"));
        return std::atoi(node->valuestring);
#endif
    default:
        return def;
    }
}

double CUlvJson::ToDouble(cJSON* node, double def)
{
    switch (GetJsonType(node)) {
    case JSON_TYPE_FALSE:
        return 0.0;
    case JSON_TYPE_TRUE:
        return 1.0;
    case JSON_TYPE_NUMBER:
#if defined(ULVJSON_LIBRARY)
        // 2.5 has valueint 2 and reads as 2.0, while 0.5 has valueint 0 and keeps its fraction.
        return node->valueint != 0 ? node->valueint : node->valuedouble;
#else
        return node->valuedouble;
#endif
    case JSON_TYPE_STRING:
#if defined(ULVJSON_LIBRARY)
        return node->valuestring != nullptr ? std::atoi(node->valuestring) : 0;
#else
        // Like ToInt, so a text with a fraction reads as its integer part.
        if (node->valuestring == nullptr)
            return def;
        // The unsigned value is widened directly, so "0xFFFFFFFF" reads as 4294967295.0, where
        // ToInt gives -1.
        if (StartsWithHexPrefix(node->valuestring, 'x'))
            return ScanHex(node->valuestring, "0x%x");
        // atol, saturated instead of overflowing.
        return static_cast<double>(std::strtol(node->valuestring, nullptr, 10));
#endif
    default:
        return def;
    }
}

bool CUlvJson::ToBool(cJSON* node, bool def)
{
    switch (GetJsonType(node)) {
    case JSON_TYPE_FALSE:
        return false;
    case JSON_TYPE_TRUE:
        return true;
    case JSON_TYPE_NUMBER:
        // Judged by the integer part, so 0.5 reads as false.
        return node->valueint != 0;
    case JSON_TYPE_STRING:
        // The default serves only a string without a text; an empty or non-numeric one reads as
        // false.
        return node->valuestring != nullptr ? StrToBool(node->valuestring) != 0 : def;
    default:
        return def;
    }
}

OS::SZString CUlvJson::ToString(cJSON* node, const char* def)
{
    OS::SZString out;
    switch (GetJsonType(node)) {
    case JSON_TYPE_FALSE:
        out = "0";
        break;
    case JSON_TYPE_TRUE:
        out = "1";
        break;
    case JSON_TYPE_NUMBER: {
        // The longest int, "-2147483648", needs 12 bytes with its terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%d", node->valueint);
        out = text;
        break;
    }
    case JSON_TYPE_STRING:
        out = node->valuestring != nullptr ? node->valuestring : "";
        break;
    case JSON_TYPE_ARRAY:
    case JSON_TYPE_OBJECT:
        TransJsonToStr(out, node, def);
        break;
    default:
        out = def != nullptr ? def : "";
        break;
    }
    return out;
}

const char* CUlvJson::TransJsonToStr(OS::SZString& out, cJSON* node, const char* def)
{
    char* printed = node != nullptr ? cJSON_Print(node) : nullptr;
#if defined(ULVJSON_LIBRARY)
    // The library ignores the default: a node that prints as nothing gives the empty text.
    def = "";
#endif
    out = printed != nullptr ? printed : def != nullptr ? def : "";
    // The buffer comes from cJSON's allocator and so goes back through cJSON_free, after out has
    // taken the text.
    cJSON_free(printed);
    return out.c_str();
}

int CUlvJson::GetValueToInt(cJSON* node, const char* name, int def)
{
    // cJSON_GetObjectItem ignores case, so "port" also finds "Port". A missing member arrives at
    // the coercion as null and becomes the default.
    return node != nullptr && name != nullptr ? ToInt(cJSON_GetObjectItem(node, name), def) : def;
}

double CUlvJson::GetValueToDouble(cJSON* node, const char* name, double def)
{
    return node != nullptr && name != nullptr ? ToDouble(cJSON_GetObjectItem(node, name), def) : def;
}

bool CUlvJson::GetValueToBool(cJSON* node, const char* name, bool def)
{
    return node != nullptr && name != nullptr ? ToBool(cJSON_GetObjectItem(node, name), def) : def;
}

OS::SZString CUlvJson::GetValueToStr(cJSON* node, const char* name, const char* def)
{
    if (node == nullptr || name == nullptr)
        return OS::SZString(def != nullptr ? def : "");
    return ToString(cJSON_GetObjectItem(node, name), def);
}

const char* CUlvJson::GetValueToStrPtr(cJSON* node, const char* name, const char* def)
{
    const char* text = cJSON_GetObjectStringPtr(node, name);
    // A null default is returned as null, whereas GetValueToStr turns it into an empty text.
    return text != nullptr ? text : def;
}

int CUlvJson::GetIntOfObjs(cJSON* node, const char* path, int def)
{
    std::string last;
    // The condition runs first and moves node to the parent, so GetValueToInt gets the walked
    // node, not the caller's.
    return WalkToLast(node, path, &last) ? GetValueToInt(node, last.c_str(), def) : def;
}

double CUlvJson::GetDoubleOfObjs(cJSON* node, const char* path, double def)
{
    std::string last;
    return WalkToLast(node, path, &last) ? GetValueToDouble(node, last.c_str(), def) : def;
}

OS::SZString CUlvJson::GetStrOfObjs(cJSON* node, const char* path, const char* def)
{
    std::string last;
    if (!WalkToLast(node, path, &last))
        return OS::SZString(def != nullptr ? def : "");
    return GetValueToStr(node, last.c_str(), def);
}

cJSON* CUlvJson::GetObjectItem(cJSON* node, const char* path)
{
    if (path == nullptr)
        return node;
#if defined(ULVJSON_LIBRARY)
    return XBASIC::JsonPath::WalkMembers(node, path, static_cast<int>(std::strlen(path)));
#else
    return XBASIC::JsonPath::Walk(node, path, static_cast<int>(std::strlen(path)));
#endif
}

int CUlvJson::SetValue(cJSON* node, const char* name, int value)
{
    if (node == nullptr || name == nullptr)
        return 0;
    cJSON* member = cJSON_GetObjectItem(node, name);
    if (member != nullptr) {
        // Only the number fields change: a string member keeps its type and text, and ToInt goes
        // on reading that text.
        member->valuedouble = value;
        member->valueint = value;
        return 0;
    }
    cJSON* added = cJSON_CreateNumber(value);
    // The object owns the new node only if adding succeeds; otherwise it must be deleted here.
    if (added != nullptr && !cJSON_AddItemToObject(node, name, added))
        cJSON_Delete(added);
    return 0;
}

int CUlvJson::SetValue(cJSON* node, const char* name, const char* value)
{
    if (node == nullptr || name == nullptr || value == nullptr)
        return 0;
#if defined(ULVJSON_LIBRARY)
    // The library replaces a member of any type by a new string.
    cJSON* added = cJSON_CreateString(value);
    if (added == nullptr)
        return 0;
    // Replacing needs an existing member, hence the lookup. It deletes the old node, so pointers
    // to it become invalid.
    if (cJSON_GetObjectItem(node, name) != nullptr)
        cJSON_ReplaceItemInObject(node, name, added);
    else if (!cJSON_AddItemToObject(node, name, added))
        cJSON_Delete(added);
#else
    cJSON_SetObjectString(node, name, value);
#endif
    return 0;
}

bool CUlvJson::SetValue(cJSON* node, const char* name, bool value)
{
    // Stores the number 1 or 0, not a JSON boolean. The int operands select the int overload;
    // passing value itself would call this function again without end.
    SetValue(node, name, value ? 1 : 0);
    return false;
}

int CUlvJson::SetValue(cJSON* node, int value)
{
    AssignByType(node, value != 0, value, [value] { return std::to_string(value); });
    return 0;
}

int CUlvJson::SetValue(cJSON* node, double value)
{
    // The single-precision value of 1e-7: smaller magnitudes count as false.
    constexpr double kZero = 1.0000000116860974e-7;
    // The bounds are exclusive, so kZero itself counts as true, as does NaN, which fails both
    // comparisons. The threshold affects only booleans: a number node stores 1e-9 unchanged.
    AssignByType(node, !(value > -kZero && value < kZero), value, [value] {
        // Large enough for "%lf" of the largest double (309 digits and the fraction).
        char text[400];
        // Six decimals are written: 0.5 becomes "0.500000".
        std::snprintf(text, sizeof text, "%lf", value);
        return std::string(text);
    });
    return 0;
}

int CUlvJson::SetValue(cJSON* node, float value)
{
    return SetValue(node, static_cast<double>(value));
}

int CUlvJson::SetValue(cJSON* node, const char* value)
{
    // The flag goes by the text, not its number, so "00" and "false" count as true. A number node
    // takes what atoi reads: "2.5" stores 2.
    if (value != nullptr)
        AssignByType(node, *value != '\0' && std::strcmp(value, "0") != 0, std::atoi(value),
                     [value] { return std::string(value); });
    return 0;
}

int CUlvJson::GetArraySize(cJSON* node)
{
    return IsArray(node) ? cJSON_GetArraySize(node) : 0;
}

cJSON* CUlvJson::GetArrayItem(cJSON* node, int index)
{
    // cJSON follows the item list from the front, so high indexes cost more; an index out of range
    // gives null.
    return IsArray(node) ? cJSON_GetArrayItem(node, index) : nullptr;
}

int CUlvJson::GetArrayType(cJSON* node)
{
    // Only the first item decides: [1,"a"] answers 3, and an empty array answers the same as one
    // starting with null.
    cJSON* first = GetArrayItem(node, 0);
    return first != nullptr ? GetJsonType(first) : JSON_TYPE_NULL;
}

int CUlvJson::GetArrayValueToInt(cJSON* node, int index, int def)
{
    return IsArray(node) ? ToInt(cJSON_GetArrayItem(node, index), def) : def;
}

OS::SZString CUlvJson::GetArrayValueToStr(cJSON* node, int index, const char* def)
{
    if (!IsArray(node))
        return OS::SZString(def != nullptr ? def : "");
    return ToString(cJSON_GetArrayItem(node, index), def);
}

int CUlvJson::AddItemToArray(cJSON* node, int value)
{
    if (!IsArray(node))
        return -1;
    cJSON_AddItemToArray(node, cJSON_CreateNumber(value));
    return 0;
}

int CUlvJson::AddItemToArray(cJSON* node, const char* value)
{
    if (!IsArray(node))
        return -1;
    // A null text is added as an empty string, so the item count still grows.
    cJSON_AddItemToArray(node, cJSON_CreateString(value != nullptr ? value : ""));
    return 0;
}

int CUlvJson::DeleteItemFromArray(cJSON* node, int index)
{
    if (!IsArray(node))
        return -1;
    // Later items move down by one, so a loop that deletes several should run from the end. An
    // index out of range deletes nothing and still returns 0.
    cJSON_DeleteItemFromArray(node, index);
    return 0;
}

int CUlvJson::SetArrayValue(cJSON* node, int index, int value)
{
    if (!IsArray(node))
        return -1;
    // The item's type is kept: 7 written to a string item becomes "7", and an array or object item
    // stays unchanged.
    return SetValue(cJSON_GetArrayItem(node, index), value);
}

int CUlvJson::SetArrayValue(cJSON* node, int index, const char* value)
{
    if (!IsArray(node))
        return -1;
    return SetValue(cJSON_GetArrayItem(node, index), value);
}

int CUlvJson::IsEqual(cJSON* a, cJSON* b)
{
    if (a == nullptr || b == nullptr)
        return a == nullptr && b == nullptr ? 1 : 0;
    const int type = GetJsonType(a);
    if (type != GetJsonType(b))
        return 0;
    switch (type) {
    case JSON_TYPE_FALSE:
    case JSON_TYPE_TRUE:
    case JSON_TYPE_NULL:
        return 1;
    case JSON_TYPE_NUMBER:
        // Compared exactly, without tolerance.
        return a->valueint == b->valueint && a->valuedouble == b->valuedouble ? 1 : 0;
    case JSON_TYPE_STRING:
        return a->valuestring != nullptr && b->valuestring != nullptr &&
                std::strcmp(a->valuestring, b->valuestring) == 0
            ? 1
            : 0;
    // Arrays and objects are not compared by content; even the same node passed twice gives 0.
    default:
        return 0;
    }
}

ULVJSON_DOC_NAMESPACE_END
