// The store file of CNetDataShare: a "DataKey=type,id,name" line and a "DataValue=<Base64>" line
// per key, each ended by CR LF, in data type, object id and key index order. Loading also takes
// lines ended by LF alone and passes over blank lines (a file edited by hand).
#include "app/NetDataShare.h"

#include "base/Base64.h"
#include "base/FileUtils.h"
#include "base/XData.h"
#include "base/XLog.h"

#include "platform/sys/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace XBASIC {

namespace {

constexpr std::string_view kKeyPrefix = "DataKey=";
constexpr std::string_view kValuePrefix = "DataValue=";

// A decimal int followed by a comma at the start of text; moves text past the comma.
bool TakeInt(std::string_view& text, int& out)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma > 11)
        return false;
    const std::string digits(text.substr(0, comma));
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (errno != 0 || end != digits.c_str() + digits.size() || value < INT_MIN || value > INT_MAX)
        return false;
    out = static_cast<int>(value);
    text.remove_prefix(comma + 1);
    return true;
}

struct Pair {
    int type = 0;
    int id = 0;
    std::string name;
    std::string_view encoded;
};

// One key's two lines; false for a pair that does not read (loading ends there).
bool ReadPair(std::string_view keyLine, std::string_view valueLine, Pair& out)
{
    if (keyLine.substr(0, kKeyPrefix.size()) != kKeyPrefix || valueLine.substr(0, kValuePrefix.size()) != kValuePrefix)
        return false;
    keyLine.remove_prefix(kKeyPrefix.size());
    if (!TakeInt(keyLine, out.type) || !TakeInt(keyLine, out.id) || keyLine.empty())
        return false;
    // The rest of the line is the name, blanks included, as the writer wrote it.
    out.name.assign(keyLine.data(), keyLine.size());
    if (out.name.find('\0') != std::string::npos)
        return false;
    out.encoded = valueLine.substr(kValuePrefix.size());
    return true;
}

// Standard Base64 as the writer makes it: whole groups of four, "=" only to pad the last one.
bool IsBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        const bool padding =
            c == '=' && (i == text.size() - 1 || (i == text.size() - 2 && text[text.size() - 1] == '='));
        if (!letter && !padding)
            return false;
    }
    return true;
}

// The file's lines without their ends (CR LF or LF) and without the blank ones, each with its
// number in the file.
std::vector<std::pair<int, std::string_view>> TextLines(std::string_view text)
{
    std::vector<std::pair<int, std::string_view>> lines;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.emplace_back(number, line);
    }
    return lines;
}

// A name the file can carry: not empty, no line break.
bool Storable(const char* name)
{
    return *name != '\0' && std::strpbrk(name, "\r\n") == nullptr;
}

}  // namespace

int CNetDataShare::SaveFile(const char* path)
{
    if (path == nullptr || *path == '\0')
        return -1;
    CAutoLock hold(&m_dataLock);
    std::string text;
    for (const auto& [type, objects] : m_data) {
        for (const auto& [id, entry] : objects) {
            for (const auto& [index, item] : entry) {
                const char* name = item.Name().c_str();
                if (!Storable(name)) {
                    std::printf("SaveFile: key %d/%d/%s skipped: its name cannot be stored\r\n", type, id,
                                PrintableText(name).c_str());
                    continue;
                }
                OS::SZString encoded;
                OS::Base64Encode(item.value.c_str(), static_cast<int>(item.value.length()), encoded);
                text += kKeyPrefix;
                text += std::to_string(type) + "," + std::to_string(id) + "," + name + "\r\n";
                text += kValuePrefix;
                text += encoded.c_str();
                text += "\r\n";
            }
        }
    }
    OS::MakeDirs(path);
    // A new file beside the target, on disk before it is renamed over it: a crash or a full disk
    // leaves the old file whole, and two stores saving at once do not share a scratch file.
    return sys::replace_file(path, text.data(), text.size()) ? 0 : -1;
}

int CNetDataShare::LoadFile(const char* path)
{
    CAutoLock hold(&m_dataLock);
    char* data = nullptr;
    const int size = OS::ReadWholeFile(path, &data);
    if (size <= 0)
        return -1;
    const std::string content(data, static_cast<std::size_t>(size));
    delete[] data;

    const std::vector<std::pair<int, std::string_view>> lines = TextLines(content);
    bool first = true;
    int lastType = 0;
    int lastId = 0;
    int loaded = 0;
    for (std::size_t at = 0; at < lines.size(); at += 2) {
        Pair pair;
        const char* fault = nullptr;
        if (at + 1 >= lines.size())
            fault = "a key without its value";
        else if (!ReadPair(lines[at].second, lines[at + 1].second, pair))
            fault = "not a key and its value";
        else if (!IsBase64(pair.encoded))
            fault = "a value that is not Base64";
        if (fault != nullptr) {
            // What loaded so far stays; the rest of the file is not read, and a later save would
            // write the store without it: where and why is said.
            XB_Log("NetDataShareFile.cpp", __LINE__, 3, nullptr, "", "", "LoadFile",
                   "loading of %s stopped at line %d (%s) after %d keys\r\n", PrintableText(path).c_str(),
                   lines[at].first, fault, loaded);
            break;
        }
        ++loaded;
        XData decoded;
        const std::string encoded(pair.encoded);
        OS::Base64Decode(encoded.c_str(), static_cast<int>(encoded.size()), decoded);
        // Values are texts: the decoded bytes up to the first NUL.
        const char* value = decoded.Data() != nullptr ? decoded.Data() : "";

        SShareEntry& entry = m_data[pair.type][pair.id];
        if (first || pair.type != lastType || pair.id != lastId)
            PostObjectNew(-1, pair.type, pair.id);
        first = false;
        lastType = pair.type;
        lastId = pair.id;

        int index = 0;
        SShareItem* item = entry.Find(pair.name.c_str(), &index);
        const bool existed = item != nullptr;
        if (!existed)
            item = &entry.Add(pair.name.c_str(), &index);
        const bool relink = pair.name == "XParentId" && (!existed || std::strcmp(item->value.c_str(), value) != 0);
        item->value = value;
        item->updateTime = static_cast<std::uint32_t>(Now());
        if (relink)
            LinkParent(pair.type, pair.id, entry, index, value);
        std::printf("%d/%d/%s=%s\r\n", pair.type, pair.id, PrintableText(pair.name.c_str()).c_str(),
                    PrintableText(encoded.c_str()).c_str());
        PostKeyWritten(-1, 1, pair.type, pair.id, pair.name.c_str(), value);
    }
    return 0;
}

}  // namespace XBASIC
