// The document's path members in the SDK: paths resolved through a cache of the last parent part,
// so that runs of paths below one parent ("Log/LogLevel", "Log/Port", ...) walk it once.
#include "json/UlvJson.h"

#include "json/JsonNode.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace XBASIC {

namespace {

// The last path item as the index rule reads it: plain first, then "name[n]".
cJSON* ResolveLast(cJSON* parent, const char* item)
{
    int index;
    cJSON* found = JsonPath::GetItemWithIndex(parent, item, static_cast<int>(std::strlen(item)), &index);
    return found != nullptr && index >= 0 ? cJSON_GetArrayItem(found, index) : found;
}

}  // namespace

void CUlvJson::ResetLookup()
{
    m_pathCache[0] = '\0';
    m_cachedParent = nullptr;
}

cJSON* CUlvJson::GetJson(const char* path)
{
    if (path == nullptr || *path == '\0')
        return m_root;
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return cJSON_GetObjectItem(m_root, path);
    if (slash == path)
        return ResolveLast(m_root, path + 1);

    const std::size_t parentLength = static_cast<std::size_t>(slash - path);
    cJSON* parent;
    if (m_cachedParent != nullptr && parentLength < sizeof m_pathCache &&
        std::strncmp(m_pathCache, path, parentLength) == 0 && m_pathCache[parentLength] == '\0') {
        parent = m_cachedParent;
    } else {
        parent = JsonPath::Walk(m_root, path, static_cast<int>(parentLength));
        m_cachedParent = parent;
        // A longer parent part empties the cache, so that no later path can match a cut copy.
        if (parentLength <= kPathCacheSize - 2) {
            std::memcpy(m_pathCache, path, parentLength);
            m_pathCache[parentLength] = '\0';
        } else {
            m_pathCache[0] = '\0';
            m_cachedParent = nullptr;
        }
    }
    return parent != nullptr ? ResolveLast(parent, slash + 1) : nullptr;
}

int CUlvJson::GetIntOfObjs(const char* path, int def)
{
    return ToInt(GetJson(path), def);
}

double CUlvJson::GetDoubleOfObjs(const char* path, double def)
{
    return ToDouble(GetJson(path), def);
}

int CUlvJson::GetBoolOfObjs(const char* path, int def)
{
    return ToBool(GetJson(path), def != 0) ? 1 : 0;
}

OS::SZString CUlvJson::GetStrOfObjs(const char* path, const char* def)
{
    return ToString(GetJson(path), def);
}

const char* CUlvJson::GetStrPtrOfObjs(const char* path, const char* def)
{
    cJSON* node = GetJson(path);
    return GetJsonType(node) == JSON_TYPE_STRING && node->valuestring != nullptr ? node->valuestring : def;
}

cJSON* CUlvJson::ParentForSet(const char* path, std::string* last)
{
    if (path == nullptr || *path == '\0')
        return nullptr;
    // cJSON prints and deletes trees recursively: no path may make the tree deeper than a parsed
    // text can be.
    if (std::count(path, path + std::strlen(path), '/') >= CJSON_NESTING_LIMIT)
        return nullptr;
    if (m_root == nullptr)
        m_root = cJSON_CreateObject();
    // Split as OS::StrArray splits: a trailing '/' adds no empty item.
    std::size_t length = std::strlen(path);
    if (path[length - 1] == '/')
        --length;
    cJSON* node = m_root;
    std::size_t start = 0;
    for (std::size_t i = 0; i < length && node != nullptr; ++i) {
        if (path[i] != '/')
            continue;
        const std::string name(path + start, i - start);
        cJSON* member = cJSON_GetObjectItem(node, name.c_str());
        if (member == nullptr) {
            member = cJSON_CreateObject();
            if (member != nullptr && !cJSON_AddItemToObject(node, name.c_str(), member)) {
                cJSON_Delete(member);
                member = nullptr;
            }
        }
        node = member;
        start = i + 1;
    }
    last->assign(path + start, length - start);
    return node;
}

int CUlvJson::SetIntOfObjs(const char* path, int value)
{
    std::string last;
    cJSON* parent = ParentForSet(path, &last);
    if (parent == nullptr)
        return -1;
    return SetValue(parent, last.c_str(), value);
}

int CUlvJson::SetStrOfObjs(const char* path, const char* value)
{
    std::string last;
    cJSON* parent = ParentForSet(path, &last);
    if (parent == nullptr)
        return -1;
    return SetValue(parent, last.c_str(), value);
}

int CUlvJson::SetBoolOfObjs(const char* path, int value)
{
    return SetIntOfObjs(path, value);
}

}  // namespace XBASIC
