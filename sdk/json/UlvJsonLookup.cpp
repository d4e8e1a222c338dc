// The document's path members as the JSON library keeps them: a one-entry memory of the last
// lookup instead of the SDK's path cache, and path setters that change nothing. Built only into
// libUlvJson.so (UlvJsonPaths.cpp is the SDK's).
#include "json/UlvJson.h"

#include "json/JsonNode.h"

#include <cstring>
#include <string>

void CUlvJson::ResetLookup()
{
    m_lookupKey = "";
    m_lookupNode = m_root;
}

cJSON* CUlvJson::GetJson(const char* path)
{
    if (path == nullptr)
        return m_root;
    const int length = static_cast<int>(std::strlen(path));
    const int open = XBASIC::JsonPath::FindIndex(path, length);
    if (open < 0) {
        if (!(m_lookupKey == path)) {
            m_lookupKey = path;
            m_lookupNode = GetObjectItem(m_root, path);
        }
        return m_lookupNode;
    }
    const std::string name(path, static_cast<std::size_t>(open));
    if (!(m_lookupKey == name.c_str())) {
        m_lookupKey = name.c_str();
        m_lookupNode = GetObjectItem(m_root, name.c_str());
    }
    // The items are counted now, not when the array was remembered: it may have grown or shrunk
    // since, and "name[n]" right after "name" must find its items too.
    return GetArrayItem(m_lookupNode, XBASIC::JsonPath::IndexAt(path, open));
}

int CUlvJson::GetIntOfObjs(const char* path, int def)
{
    if (path == nullptr)
        return def;
    const std::size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == ']')
        return ToInt(GetJson(path), def);
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return GetValueToInt(m_root, path, def);
    const std::string parent(path, static_cast<std::size_t>(slash - path));
    return GetValueToInt(GetJson(parent.c_str()), slash + 1, def);
}

int CUlvJson::GetBoolOfObjs(const char* path, int def)
{
    return GetIntOfObjs(m_root, path, def);
}

OS::SZString CUlvJson::GetStrOfObjs(const char* path, const char* def)
{
    return GetStrOfObjs(m_root, path, def);
}

int CUlvJson::SetIntOfObjs(const char*, int)
{
    return 0;
}

int CUlvJson::SetStrOfObjs(const char*, const char*)
{
    return 0;
}

int CUlvJson::SetBoolOfObjs(const char*, int)
{
    return 0;
}
