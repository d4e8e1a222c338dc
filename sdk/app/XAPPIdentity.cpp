#include "app/XAPPIdentity.h"

#include "base/FileUtils.h"
#include "base/OSUtils.h"
#include "net/UlvarLib.h"

#include "platform/sys/files.h"
#include "platform/sys/random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kPathBytes = 260;

bool Absolute(const char* folder)
{
    return folder != nullptr && folder[0] == '/';
}

char* FilePath(char* buffer, const char* name)
{
    buffer[0] = '\0';
    const std::string folder = XAPP_DataFolder();
    if (!folder.empty() && folder.size() + std::strlen(name) < static_cast<std::size_t>(kPathBytes))
        std::snprintf(buffer, kPathBytes, "%s%s", folder.c_str(), name);
    return buffer;
}

// A file of the data folder opened and locked whole for as long as the object lives.
class LockedFile {
public:
    explicit LockedFile(char* (*pathOf)(char*))
    {
        pathOf(m_path);
        if (m_path[0] == '\0')
            return;
        OS::MakeDirs(m_path);
        m_handle = OS::LockFileByName(m_path);
    }
    ~LockedFile() { OS::UnlockFileHandle(m_handle); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool IsOpen() const { return m_handle >= 0; }

    // At most limit bytes from the start (the whole file for 0), up to the first NUL.
    std::string Read(std::size_t limit) const
    {
        std::string text;
        if (FILE* file = std::fopen(m_path, "rb")) {
            char chunk[4096];
            std::size_t n;
            while ((limit == 0 || text.size() < limit) && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                text.append(chunk, n);
            std::fclose(file);
        }
        if (limit != 0 && text.size() > limit)
            text.resize(limit);
        return text.c_str();
    }
    // Replaces the content in place (or appends with mode "ab"): the lock belongs to this file, so
    // it is never swapped for another one. A text that would pass the file-size limit is not
    // written at all (a write there would end the process): the file stays as it was.
    bool Write(const std::string& text, const char* mode = "wb") const
    {
        const auto status = std::strcmp(mode, "ab") == 0 ? sys::status_of(m_path) : std::nullopt;
        const auto size = static_cast<std::uint64_t>(status ? status->size : 0);
        if (sys::room_under_size_limit(size, text.size()) < text.size())
            return false;
        FILE* file = std::fopen(m_path, mode);
        if (file == nullptr)
            return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        return std::fclose(file) == 0 && written;
    }

private:
    char m_path[kPathBytes] = {};
    int m_handle = -1;
};

// The greatest MAC address text of the wired adapters, or 12 random hex digits.
std::string MachineText()
{
    std::vector<char> slots(ULVAR_MAC_SLOTS * ULVAR_MAC_SLOT_BYTES, '\0');
    const int count = ULVAR_GetMACs(slots.data());
    std::string best;
    for (int i = 0; i < count; ++i) {
        const std::string mac(&slots[static_cast<std::size_t>(i) * ULVAR_MAC_SLOT_BYTES]);
        if (mac > best)
            best = mac;
    }
    if (!best.empty())
        return best;
    unsigned char bytes[12] = {};
    sys::random_bytes(bytes, sizeof bytes);
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char byte : bytes)
        best += kHex[byte % 16];
    return best;
}

bool HasLineBreak(const char* text)
{
    return std::strpbrk(text, "\r\n") != nullptr;
}

// Whether a line of the file starts with key followed by '='; value non-null: by "=value" and the
// line's end.
bool HasKeyLine(const std::string& text, const std::string& key, const char* value)
{
    const std::string head = key + "=" + (value != nullptr ? std::string(value) + "\r\n" : std::string());
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, head.size(), head) == 0)
            return true;
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::string XAPP_DataFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder;
    if (Absolute(data)) {
        folder = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!Absolute(home))
            return std::string();
        folder = std::string(home) + "/.local/share";
    }
    if (folder.back() != '/')
        folder += '/';
    return folder + "Korbel/UlvarSDK/";
}

std::string XAPP_ConfigPath(const char* name)
{
    const std::string folder = XAPP_DataFolder();
    if (folder.empty() || name == nullptr)
        return std::string();
    return folder + name + "_config.ini";
}

char* XAPP_AppInfoPath(char* buffer)
{
    return FilePath(buffer, "AppInfo.ini");
}

char* XAPP_MACPath(char* buffer)
{
    return FilePath(buffer, "XMAC.ini");
}

char* XAPP_SUIDPath(char* buffer)
{
    return FilePath(buffer, "SUID.ini");
}

int XAPP_GetMAC(OS::SZString& out)
{
    LockedFile file(XAPP_MACPath);
    std::string text = file.IsOpen() ? file.Read(63) : std::string();
    if (text.empty()) {
        text = MachineText();
        if (file.IsOpen())
            file.Write(text);
    }
    out = text.c_str();
    return 0;
}

int XAPP_GetSUID(OS::SZString& out)
{
    LockedFile file(XAPP_SUIDPath);
    if (!file.IsOpen()) {
        char now[64];
        out = OS::FormatTimeMs(now, 0, "%04d%02d%02d%02d%02d%02d%03d");
        return 0;
    }
    std::string text = file.Read(255);
    if (text.empty()) {
        const std::uint64_t ms = OS::GetCurrentTimeMs();
        const time_t seconds = static_cast<time_t>(ms / 1000);
        struct tm parts { };
        OS::LocalTime(&seconds, &parts);
        unsigned char random = 0;
        sys::random_bytes(&random, 1);
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "%02d%02d%02d%02d%02d%02d%02X%02X", (parts.tm_year + 1900) % 100,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                      static_cast<unsigned>(ms & 0xFF), random);
        text = (MachineText() + suffix).substr(0, 255);
        file.Write(text);
    }
    out = text.c_str();
    return 0;
}

int XAPP_SetSUID(const char* text)
{
    LockedFile file(XAPP_SUIDPath);
    // The whole content is replaced: a shorter identifier must not keep the tail of a longer one.
    return file.IsOpen() && file.Write(text != nullptr ? text : "") ? 0 : -1;
}

int XAPP_GetAppInfoKey(OS::SZString& key, const char* name, const char* value)
{
    if (name == nullptr || value == nullptr || HasLineBreak(name) || HasLineBreak(value) ||
        std::strchr(name, '=') != nullptr)
        return -99999;
    OS::SZString suid;
    XAPP_GetSUID(suid);
    LockedFile file(XAPP_AppInfoPath);
    if (!file.IsOpen())
        return -1;
    const std::string text = file.Read(0);
    const std::string first = std::string(suid.c_str()) + "-" + name;
    // Keys are taken in order, so the first free one ends the search; a key that already holds
    // the value is the registration asked for.
    std::string result;
    for (int n = 0; n <= 9999 && result.empty(); ++n) {
        const std::string candidate = n == 0 ? first : first + "-" + std::to_string(n);
        if (HasKeyLine(text, candidate, value)) {
            key = candidate.c_str();
            return 0;
        }
        if (!HasKeyLine(text, candidate, nullptr))
            result = candidate;
    }
    if (result.empty())
        return -1;
    if (!file.Write(result + "=" + value + "\r\n", "ab"))
        return -1;
    key = result.c_str();
    return 0;
}
