/*
 * Holds a text file as a list of lines in memory and edits it there. Open fills the list, the
 * getters and setters search and change it, and the disk is written only by Save. Lookups go
 * through FindKey, so when a key occurs twice, its first line is the one read and changed.
 */
#include "base/GenConfigFile.h"

#include "base/FileUtils.h"
#include "strings/StrArray.h"
#include "strings/StrUtils.h"

#include "platform/sys/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace OS {

int CGenConfigFile::Open(const char* path)
{
    m_lines.clear();
    // The path is kept even when the read below fails, so keys set after that are saved under this
    // path.
    m_path = path != nullptr ? path : "";
    char* raw = nullptr;
    if (ReadWholeFile(path, &raw) <= 0)
        return -1;
    std::unique_ptr<char[]> text(raw);
    StrArray lines(text.get(), kLineEnd);
    for (int i = 0; i < lines.GetCount(); ++i)
        m_lines.push_back(Line{lines.GetAt(i), "", "", LineKind::AsRead});
    return static_cast<int>(m_lines.size());
}

int CGenConfigFile::Save(const char* backup)
{
    if (m_path.length() == 0)
        return -1;
    // Without its backup the old file is not overwritten.
    if (backup != nullptr && *backup != '\0' && CopyFileByCmd(m_path.c_str(), backup, 0) != 0)
        return -1;
    std::string text;
    for (const Line& line : m_lines) {
        if (line.kind == LineKind::Set) {
            text += line.key.c_str();
            text += '=';
            text += line.value.c_str();
        } else {
            text += line.text.c_str();
        }
        text += kLineEnd;
    }
    return sys::replace_file(m_path.c_str(), text.data(), text.size()) ? 0 : -1;
}

CGenConfigFile::Line* CGenConfigFile::FindKey(const char* key)
{
    const std::size_t n = std::strlen(key);
    for (Line& line : m_lines) {
        // The match is exact from the start of the line: "Port" finds "Port=80", but not "Ports=1"
        // or " Port=80". Looking at text[n] stays inside the text, because n equal characters came
        // before it.
        const char* text = line.text.c_str();
        if (std::strncmp(text, key, n) == 0 && text[n] == '=')
            return &line;
    }
    return nullptr;
}

const char* CGenConfigFile::GetValue(const char* key, char* buffer, int size, const char* def)
{
    if (key == nullptr || *key == '\0')
        return def;
    if (buffer == nullptr || size < 1)
        return nullptr;
    const Line* line = FindKey(key);
    if (line == nullptr) {
        if (def == nullptr)
            return nullptr;
        StrCopy(buffer, def, size);
        return buffer;
    }
    // Skips the key and its '=': in "Port=80" the value starts at 4 + 1 = 5. The cut comes before
    // the trim, so leading blanks use up buffer space.
    StrCopy(buffer, line->text.c_str() + std::strlen(key) + 1, size);
    TrimStr(buffer, static_cast<int>(std::strlen(buffer)), 1);
    return buffer;
}

int CGenConfigFile::GetValueInt(const char* key, int def)
{
    char buffer[32];
    // Only a missing key gives def; a value that does not start with a number gives 0.
    return GetValue(key, buffer, sizeof buffer, nullptr) != nullptr ? std::atoi(buffer) : def;
}

int CGenConfigFile::SetValue(const char* key, const char* value)
{
    if (key == nullptr || *key == '\0' || value == nullptr || std::strpbrk(key, "\r\n=") != nullptr ||
        std::strpbrk(value, "\r\n") != nullptr)
        return -1;
    const std::string text = std::string(key) + "=" + value;
    Line* line = FindKey(key);
    if (line == nullptr) {
        m_lines.push_back(Line{text.c_str(), key, value, LineKind::Set});
        return 0;
    }
    // text must change along with key and value: FindKey reads text, while Save writes key and
    // value.
    line->text = text.c_str();
    line->key = key;
    line->value = value;
    line->kind = LineKind::Set;
    return 0;
}

int CGenConfigFile::SetValueInt(const char* key, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    return SetValue(key, text);
}

}  // namespace OS
