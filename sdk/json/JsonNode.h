// The one adapter between the installed cJSON (bit-flag item types) and the SDK's item types 0 to
// 6, the functions the SDK adds to cJSON, and the path items both JSON classes share. No state;
// any thread, on nodes that the caller alone uses.
#pragma once

#include <cjson/cJSON.h>

// Item types as the SDK numbers them.
enum EJsonType : int {
    JSON_TYPE_INVALID = -1,  // a null node, a raw item, or flags that name no type
    JSON_TYPE_FALSE = 0,
    JSON_TYPE_TRUE = 1,
    JSON_TYPE_NULL = 2,
    JSON_TYPE_NUMBER = 3,
    JSON_TYPE_STRING = 4,
    JSON_TYPE_ARRAY = 5,
    JSON_TYPE_OBJECT = 6,
};

int GetJsonType(const cJSON* item);

// Functions the SDK adds to cJSON; each tolerates a null item and then does nothing. C++ linkage,
// so that they can never take the place of a function of the installed library.

// For a string item: replaces its text by a copy of text (allocated and freed with cJSON's hooks);
// other items and a null text change nothing.
void cJSON_SetStringValue(cJSON* item, const char* text);
// For a false or true item: true when flag is non-zero, else false; other items unchanged.
void cJSON_SetBoolValue(cJSON* item, int flag);
// Links item directly behind previous, which must be an item of array (normally its last, so that
// long arrays are built without walking them); without previous it appends. Keeps the installed
// library's rule that the first item's prev names the last item.
void cJSON_AddItemAfter(cJSON* array, cJSON* previous, cJSON* item);
cJSON* cJSON_GetFirstItem(cJSON* node);
cJSON* cJSON_GetNextItem(cJSON* item);
// True when the node is not an array or has no items.
bool cJSON_ArrayIsEmpty(const cJSON* node);
// An existing member gets the text (cJSON_SetStringValue); a missing one is added as a string. 0.
int cJSON_SetObjectString(cJSON* object, const char* name, const char* text);
// Copies the member's text, else def, else the empty text into buffer (cJSON_StrCopy); returns it.
char* cJSON_GetObjectString(cJSON* object, const char* name, char* buffer, int size, const char* def);
int cJSON_GetObjectInt(cJSON* object, const char* name, int def);
// The member's text inside the tree, or null.
const char* cJSON_GetObjectStringPtr(cJSON* object, const char* name);
// At most size - 1 characters and a NUL; a null text zero-fills the buffer and gives 0; -1 for a
// null buffer or a size below 1; else the text's length.
int cJSON_StrCopy(char* buffer, const char* text, int size);

namespace XBASIC {

// Path items ("name" or "name[n]") and the walks over them that both JSON classes use.
namespace JsonPath {

// Longest member name that an indexed item may carry (the name part is shorter than this).
constexpr int kMaxIndexedName = 128;

// For an item of at least four characters ending in "[digits]" behind a name of at least one
// character: the position of its '['; else -1.
int FindIndex(const char* item, int length);
// The digits behind the '[' at position open, saturated at the largest int.
int IndexAt(const char* item, int open);
// An item as a plain member name first; else, when it has an index and a short enough name part,
// the member of that name with *index set to the number. *index is -1 unless the index was used.
cJSON* GetItemWithIndex(cJSON* node, const char* item, int length, int* index);
// One step of the walk that enters arrays: the item is resolved with GetItemWithIndex; an array
// found is entered at the item's index, or at item 0 when the item had none.
cJSON* WalkStep(cJSON* node, const char* item, int length);
// One step of the walk that does not enter arrays by itself: an item with an index is the member of
// its name part followed by that member's item at the index; any other item a plain member name.
cJSON* MemberStep(cJSON* node, const char* item, int length);
// Every item of the path, step by step; a step that finds nothing ends the walk with null.
cJSON* Walk(cJSON* node, const char* path, int length);
cJSON* WalkMembers(cJSON* node, const char* path, int length);

// Calls item(text, length) for each item of the path split at '/' as OS::StrArray splits: empty
// items stay, except one behind a trailing '/'. Stops early when item returns false.
template <typename F>
void ForEachItem(const char* path, int length, F item)
{
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && path[i] != '/')
            continue;
        if (i == length && start == length)
            return;
        if (!item(path + start, i - start))
            return;
        start = i + 1;
    }
}

}  // namespace JsonPath
}  // namespace XBASIC
