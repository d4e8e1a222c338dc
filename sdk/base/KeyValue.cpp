#include "base/KeyValue.h"

#include "base/FileUtils.h"
#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "base/XMSG.h"

#include "platform/sys/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace XBASIC {

namespace {

constexpr int kMaxFileSize = 0x200000;

std::string WithoutSpaces(const char* p, std::size_t n)
{
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != ' ')
            out += p[i];
    }
    return out;
}

}  // namespace

CKeyValue::CKeyValue(const char* path)
{
    SetFile(path);
}

CKeyValue::~CKeyValue()
{
    Clear();
}

int CKeyValue::SetFile(const char* path)
{
    Clear();
    if (path == nullptr || *path == '\0') {
        m_path = "";
        return 0;
    }
    OS::MakeDirs(path);
    m_path = path;
    XB_Log(__FILE__, __LINE__, 3, GetLogTag(), "", "", "", "CKeyValue::SetFile[%s]", path);
    std::string native(path);
    OS::SlashToBackslash(native.data());
    // Only a regular file is read, opened without waiting: a FIFO or a device at the path must not
    // hold the caller for ever. A file that grows past its size meanwhile is refused, not cut.
    const int size = OS::GetFileSize(native.c_str());
    if (size < 1 || size > kMaxFileSize)
        return 0;
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    const int got = OS::ReadFileInto(native.c_str(), text.data(), size);
    if (got <= 0)
        return 0;
    ParseText(text.data(), static_cast<std::size_t>(got));
    return 1;
}

int CKeyValue::SetText(const char* text)
{
    if (text == nullptr)
        return 0;
    ParseText(text, std::strlen(text));
    return 1;
}

void CKeyValue::ParseText(const char* text, std::size_t length)
{
    std::size_t start = 0;
    while (start < length) {
        std::size_t end = start;
        while (end < length && text[end] != '\r' && text[end] != '\n')
            ++end;
        const char* line = text + start;
        const std::size_t n = end - start;
        // Behind the line: CR LF, a lone CR or a lone LF.
        start = end + (end + 1 < length && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);

        if (n == 0 || line[0] == '#' || (n >= 2 && line[0] == '\\' && line[1] == '\\'))
            continue;
        const void* equals = std::memchr(line, '=', n);
        if (equals == nullptr)
            continue;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(equals) - line);
        std::string key = WithoutSpaces(line, at);
        std::string value = WithoutSpaces(line + at + 1, n - at - 1);
        if (value.size() > 1 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!value.empty() && (value.back() == ';' || value.back() == ','))
            value.pop_back();
        m_entries[key] = value;
    }
}

const char* CKeyValue::GetValue(const char* key, const char* def)
{
    const auto found = key != nullptr ? m_entries.find(key) : m_entries.end();
    if (found != m_entries.end())
        return found->second.c_str();
    return def != nullptr ? def : key;
}

const char* CKeyValue::GetKey(const char* value, const char* def)
{
    if (value != nullptr) {
        for (const auto& entry : m_entries) {
            if (entry.second == value)
                return entry.first.c_str();
        }
    }
    return def != nullptr ? def : value;
}

int CKeyValue::GetValueInt(const char* key, int def)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", def);
    const char* value = GetValue(key, text);
    return value != nullptr ? std::atoi(value) : def;
}

int CKeyValue::SetValue(const char* key, const char* value)
{
    if (key == nullptr)
        return 1;
    const auto found = m_entries.find(key);
    if (value == nullptr) {
        if (found == m_entries.end())
            return 1;
        m_entries.erase(found);
        return 0;
    }
    if (found != m_entries.end() && found->second == value)
        return 1;
    m_entries[key] = value;
    return 0;
}

int CKeyValue::SetValueInt(const char* key, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return SetValue(key, text);
}

int CKeyValue::Remove(const char* key)
{
    return key != nullptr && m_entries.erase(key) > 0 ? 0 : 1;
}

void CKeyValue::Clear()
{
    m_entries.clear();
}

void CKeyValue::ForEach(const std::function<void(const std::string& key, const std::string& value)>& visit) const
{
    for (const auto& entry : m_entries)
        visit(entry.first, entry.second);
}

int CKeyValue::Save()
{
    if (m_path.length() == 0)
        return -1;
    // Lines are written whole however long they are: a cut line would change the value read back.
    // An entry that would not read back as itself (a line break in key or value, an '=' in the key)
    // refuses the whole save: written, a value such as "cam\r\nHost=1.2.3.4" would become a key of
    // its own.
    std::string text;
    for (const auto& entry : m_entries) {
        if (entry.first.find_first_of("\r\n=") != std::string::npos ||
            entry.second.find_first_of("\r\n") != std::string::npos)
            return -1;
        text += entry.first;
        text += '=';
        text += entry.second;
        text += "\r\n";
    }
    return sys::replace_file(m_path.c_str(), text.data(), text.size()) ? 0 : -1;
}

int CKeyValue::SetDelayMsg(XHandle handle, int id, int param, int delayMs)
{
    if (m_pendingMsg != -1)
        CancelDelayMsg(m_pendingMsg);
    m_pendingMsg = SendDelayMsg(handle, XMSG::NewMsg(id, param), delayMs);
    return m_pendingMsg;
}

}  // namespace XBASIC
