/*
 * Maps cJSON's type flags to the SDK's item numbers, edits nodes in place and resolves
 * slash-separated paths. The editing functions test types through GetJsonType, so flag bits beside
 * the type do not disturb them. For paths, FindIndex and IndexAt take an item such as "a[2]"
 * apart, one of two step functions resolves it against the current node, and Walk or WalkMembers
 * repeats that step until the path ends or a step finds nothing. The two walks differ in whether
 * an array is entered without an index.
 */
#include "json/JsonNode.h"

#include "strings/StrUtils.h"
#include "json/UlvJson.h"

#include <climits>
#include <cstring>
#include <string>

int GetJsonType(const cJSON* item)
{
    if (item == nullptr)
        return JSON_TYPE_INVALID;
    // The low byte holds the type; the bits above it are ownership flags such as
    // cJSON_IsReference.
    switch (item->type & 0xFF) {
    case cJSON_False:
        return JSON_TYPE_FALSE;
    case cJSON_True:
        return JSON_TYPE_TRUE;
    case cJSON_NULL:
        return JSON_TYPE_NULL;
    case cJSON_Number:
        return JSON_TYPE_NUMBER;
    case cJSON_String:
        return JSON_TYPE_STRING;
    case cJSON_Array:
        return JSON_TYPE_ARRAY;
    case cJSON_Object:
        return JSON_TYPE_OBJECT;
    default:
        return JSON_TYPE_INVALID;
    }
}

void cJSON_SetStringValue(cJSON* item, const char* text)
{
    if (item == nullptr || text == nullptr || GetJsonType(item) != JSON_TYPE_STRING)
        return;
    // The copy is made before the old text is freed, so text may point into it.
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(cJSON_malloc(length + 1));
    // Without memory the item keeps its old text.
    if (copy == nullptr)
        return;
    std::memcpy(copy, text, length + 1);
    // The text of a reference item belongs to someone else and must not be freed here.
    if ((item->type & cJSON_IsReference) == 0)
        cJSON_free(item->valuestring);
    item->valuestring = copy;
    // From now on the item owns its text; for a string item the flag says nothing else.
    item->type &= ~cJSON_IsReference;
}

void cJSON_SetBoolValue(cJSON* item, int flag)
{
    const int type = GetJsonType(item);
    if (type != JSON_TYPE_FALSE && type != JSON_TYPE_TRUE)
        return;
    // Only the type byte changes; losing the higher flags would make cJSON_Delete misjudge who
    // owns the key.
    item->type = (item->type & ~0xFF) | (flag != 0 ? cJSON_True : cJSON_False);
}

void cJSON_AddItemAfter(cJSON* array, cJSON* previous, cJSON* item)
{
    if (array == nullptr || item == nullptr)
        return;
    if (previous == nullptr) {
        cJSON_AddItemToArray(array, item);
        return;
    }
    item->prev = previous;
    item->next = previous->next;
    // Behind a middle item the follower must point back to the new one. Behind the last item the
    // first item's prev has to move instead: adding B to a list of only A makes A's prev and next
    // both B.
    if (previous->next != nullptr)
        previous->next->prev = item;
    else if (array->child != nullptr)
        array->child->prev = item;
    previous->next = item;
}

cJSON* cJSON_GetFirstItem(cJSON* node)
{
    return cJSON_GetArrayItem(node, 0);
}

cJSON* cJSON_GetNextItem(cJSON* item)
{
    return item != nullptr ? item->next : nullptr;
}

bool cJSON_ArrayIsEmpty(const cJSON* node)
{
    // A null node has no array type, so the test ends before child is read.
    return GetJsonType(node) != JSON_TYPE_ARRAY || node->child == nullptr;
}

int cJSON_SetObjectString(cJSON* object, const char* name, const char* text)
{
    if (object == nullptr || name == nullptr || text == nullptr)
        return 0;
    cJSON* member = cJSON_GetObjectItem(object, name);
    if (member != nullptr) {
        // A member that is not a string stays as it is, and the answer is still 0.
        cJSON_SetStringValue(member, text);
        return 0;
    }
    cJSON* added = cJSON_CreateString(text);
    // The object did not take the new item, so it is freed here.
    if (added != nullptr && !cJSON_AddItemToObject(object, name, added))
        cJSON_Delete(added);
    return 0;
}

const char* cJSON_GetObjectStringPtr(cJSON* object, const char* name)
{
    if (name == nullptr)
        return nullptr;
    cJSON* member = cJSON_GetObjectItem(object, name);
    return GetJsonType(member) == JSON_TYPE_STRING ? member->valuestring : nullptr;
}

int cJSON_GetObjectInt(cJSON* object, const char* name, int def)
{
    return XBASIC::CUlvJson::GetValueToInt(object, name, def);
}

char* cJSON_GetObjectString(cJSON* object, const char* name, char* buffer, int size, const char* def)
{
    const char* text = cJSON_GetObjectStringPtr(object, name);
    // A member holding the empty text yields that text; def is for a missing or non-string member.
    cJSON_StrCopy(buffer, text != nullptr ? text : def != nullptr ? def : "", size);
    return buffer;
}

int cJSON_StrCopy(char* buffer, const char* text, int size)
{
    return OS::StrCopy(buffer, text, size);
}

namespace XBASIC {
namespace JsonPath {

int FindIndex(const char* item, int length)
{
    if (length < 4 || item[length - 1] != ']')
        return -1;
    // Scans back over the digits. For "ab[12]" it stops at 2, the position of '['; "ab[]" fails
    // for lack of digits and "[12]" for lack of a name.
    int i = length - 2;
    while (i > 0 && item[i] >= '0' && item[i] <= '9')
        --i;
    if (i == length - 2 || item[i] != '[' || i == 0)
        return -1;
    return i;
}

int IndexAt(const char* item, int open)
{
    long long value = 0;
    for (const char* p = item + open + 1; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so a long run of digits cannot overflow the sum.
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

namespace {

// A member looked up by a name that is not NUL-terminated in the path.
cJSON* Member(cJSON* node, const char* name, int length)
{
    if (node == nullptr)
        return nullptr;
    // Reads the character behind the name, which must therefore be readable; a name that ends at
    // the NUL needs no copy.
    if (name[length] == '\0')
        return cJSON_GetObjectItem(node, name);
    std::string copy(name, static_cast<std::size_t>(length));
    return cJSON_GetObjectItem(node, copy.c_str());
}

}  // namespace

cJSON* GetItemWithIndex(cJSON* node, const char* item, int length, int* index)
{
    *index = -1;
    // The whole item is tried first, so a member really named "a[1]" wins over item 1 of a.
    cJSON* found = Member(node, item, length);
    if (found != nullptr)
        return found;
    const int open = FindIndex(item, length);
    if (open < 0 || open >= kMaxIndexedName)
        return nullptr;
    found = Member(node, item, open);
    if (found != nullptr)
        *index = IndexAt(item, open);
    return found;
}

cJSON* WalkStep(cJSON* node, const char* item, int length)
{
    int index;
    node = GetItemWithIndex(node, item, length, &index);
    // An index on something other than an array is ignored. With {"a":[5,6]}, "a" gives 5 and
    // "a[1]" gives 6.
    if (GetJsonType(node) == JSON_TYPE_ARRAY)
        node = cJSON_GetArrayItem(node, index >= 0 ? index : 0);
    return node;
}

// Unlike GetItemWithIndex it does not try an indexed item as a plain name first and sets no limit
// on the name part.
cJSON* MemberStep(cJSON* node, const char* item, int length)
{
    const int open = FindIndex(item, length);
    if (open < 0)
        return Member(node, item, length);
    node = Member(node, item, open);
    return node != nullptr ? cJSON_GetArrayItem(node, IndexAt(item, open)) : nullptr;
}

cJSON* Walk(cJSON* node, const char* path, int length)
{
    // The lambda moves node itself, so a path without items returns the starting node and a failed
    // step leaves null.
    ForEachItem(path, length, [&node](const char* item, int n) {
        node = WalkStep(node, item, n);
        return node != nullptr;
    });
    return node;
}

// With {"a":[{"b":1}]}, "a/b" finds nothing here although Walk reaches b; this walk needs
// "a[0]/b".
cJSON* WalkMembers(cJSON* node, const char* path, int length)
{
    ForEachItem(path, length, [&node](const char* item, int n) {
        node = MemberStep(node, item, n);
        return node != nullptr;
    });
    return node;
}

}  // namespace JsonPath
}  // namespace XBASIC
