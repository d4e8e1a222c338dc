// The JSON document: one parsed cJSON tree reached by paths ("Log/LogLevel", "a/b[1]"), and the
// static operations that read any node as an int, double, bool or text and write values into it.
// No locks: a document (even reading, which updates its path cache) belongs to one thread at a
// time. Item types are numbered 0 false, 1 true, 2 null, 3 number, 4 string, 5 array, 6 object
// (EJsonType in json/JsonNode.h).
#pragma once

#include "strings/SZString.h"
#include "strings/UlvJsonExport.h"

#include <cjson/cJSON.h>

#include <string>

ULVJSON_DOC_NAMESPACE_BEGIN

// Nodes handed out belong to the document's tree: they stay valid until the next Parse, the
// document's destruction, or a change that deletes them. The path cache remembers the parent node
// of the last path read; a caller that deletes nodes of the tree through the static operations
// must Parse again before it reads by path.
class ULVJSON_API CUlvJson {
public:
    CUlvJson();
    // An empty document, then Parse(text).
    explicit CUlvJson(const char* text);
    // Copies own a duplicate of the tree; the path cache starts empty.
    CUlvJson(const CUlvJson& other);
    CUlvJson& operator=(const CUlvJson& other);
    virtual ~CUlvJson();

    // Replaces the tree by the parsed text and empties the path cache. 0, or -1 when the text does
    // not parse (the document then has no tree).
    int Parse(const char* text);
    // The node at the path; a null or empty path gives the root.
    cJSON* GetJson(const char* path);

#if defined(ULVJSON_LIBRARY)
    // The JSON library's older rules. A path without a trailing index is looked up with
    // GetObjectItem on the root; "name[n]" is item n of the array at name. The last lookup is
    // remembered (key and node) and reused for the same key; a path starting with '/' finds
    // nothing.
    int GetIntOfObjs(const char* path, int def);
    // The static GetIntOfObjs on the root (an int, not coerced to 0 or 1).
    int GetBoolOfObjs(const char* path, int def);
    // The static GetStrOfObjs on the root.
    OS::SZString GetStrOfObjs(const char* path, const char* def);
    // The JSON library keeps its path setters as they always were: they change nothing and
    // return 0. Write through GetJson and the static SetValue operations instead.
    int SetIntOfObjs(const char* path, int value);
    int SetStrOfObjs(const char* path, const char* value);
    int SetBoolOfObjs(const char* path, int value);
#else
    int GetIntOfObjs(const char* path, int def);
    double GetDoubleOfObjs(const char* path, double def);
    // 0 or 1.
    int GetBoolOfObjs(const char* path, int def);
    OS::SZString GetStrOfObjs(const char* path, const char* def);
    // The text inside the tree when the node is a string; else def.
    const char* GetStrPtrOfObjs(const char* path, const char* def);

    // Write the last item of the path as a member of its parent, creating missing parents as
    // objects (a document without a tree gets an empty object first). An existing number member
    // (or one of another type, whose type stays) gets the value; a missing one is added. 0, or -1
    // for an empty path or one of 1000 items or more (cJSON's nesting limit).
    int SetIntOfObjs(const char* path, int value);
    // An existing string member gets the text, a member of another type stays unchanged, a missing
    // one is added as a string. A null text changes nothing.
    int SetStrOfObjs(const char* path, const char* value);
    int SetBoolOfObjs(const char* path, int value);
#endif

    // Coercion of a node (a null node gives the default). The JSON library reads strings as
    // decimal only, numbers as a double from valueint unless it is 0, and prints without default.
    static int ToInt(cJSON* node, int def);
    static double ToDouble(cJSON* node, double def);
    static bool ToBool(cJSON* node, bool def);
    static OS::SZString ToString(cJSON* node, const char* def);
    // The node printed in the indented form into out (def when printing gives nothing); out's text.
    static const char* TransJsonToStr(OS::SZString& out, cJSON* node, const char* def);

    // The coercion of the named member; the default for a null node or name.
    static int GetValueToInt(cJSON* node, const char* name, int def);
    ULVJSON_LOCAL static double GetValueToDouble(cJSON* node, const char* name, double def);
    static bool GetValueToBool(cJSON* node, const char* name, bool def);
    static OS::SZString GetValueToStr(cJSON* node, const char* name, const char* def);
    ULVJSON_LOCAL static const char* GetValueToStrPtr(cJSON* node, const char* name, const char* def);

    // All items of the path but the last are walked from node; the last is read as a member name.
    static int GetIntOfObjs(cJSON* node, const char* path, int def);
    ULVJSON_LOCAL static double GetDoubleOfObjs(cJSON* node, const char* path, double def);
    static OS::SZString GetStrOfObjs(cJSON* node, const char* path, const char* def);
    // The node reached by walking every item of the path.
    static cJSON* GetObjectItem(cJSON* node, const char* path);

    // Member writes; each returns 0 (false for the bool form), also for a null node. The JSON
    // library replaces a member of any type by a new string when writing a text.
    static int SetValue(cJSON* node, const char* name, int value);
    static int SetValue(cJSON* node, const char* name, const char* value);
    static bool SetValue(cJSON* node, const char* name, bool value);
    // Type-directed writes into the node itself; 0.
    static int SetValue(cJSON* node, int value);
    ULVJSON_LOCAL static int SetValue(cJSON* node, double value);
    ULVJSON_LOCAL static int SetValue(cJSON* node, float value);
    static int SetValue(cJSON* node, const char* value);

    // Arrays: anything else has size 0, no items and type 2; the writers answer -1 for it.
    static int GetArraySize(cJSON* node);
    static cJSON* GetArrayItem(cJSON* node, int index);
    static int GetArrayType(cJSON* node);
    static int GetArrayValueToInt(cJSON* node, int index, int def);
    static OS::SZString GetArrayValueToStr(cJSON* node, int index, const char* def);
    static int AddItemToArray(cJSON* node, int value);
    static int AddItemToArray(cJSON* node, const char* value);
    static int DeleteItemFromArray(cJSON* node, int index);
    // 0 also when item index does not exist.
    static int SetArrayValue(cJSON* node, int index, int value);
    static int SetArrayValue(cJSON* node, int index, const char* value);
    // 1 when both are null, or both are the same scalar (numbers: valueint and valuedouble).
    static int IsEqual(cJSON* a, cJSON* b);

private:
    ULVJSON_LOCAL void ResetLookup();

    cJSON* m_root = nullptr;
#if defined(ULVJSON_LIBRARY)
    // One-entry lookup memory: the key of the last lookup and its node.
    OS::SZString m_lookupKey;
    cJSON* m_lookupNode = nullptr;
#else
    // The parent of a path to write, created as needed; null for an empty path.
    cJSON* ParentForSet(const char* path, std::string* last);

    // The parent part of the last path resolved through the cache and the node it gave.
    static constexpr int kPathCacheSize = 512;
    char m_pathCache[kPathCacheSize] = {};
    cJSON* m_cachedParent = nullptr;
#endif
};

ULVJSON_DOC_NAMESPACE_END

#if defined(ULVJSON_LIBRARY)
namespace XBASIC {
using ::CUlvJson;
}
#endif
