/*
 * Loads a JSON document from its file and saves it back, with two backup copies written ahead of
 * the main file when a backup folder is set. Callers reach either configuration through a lock
 * function, whose guard must outlive their use of the pointer. Load comes before Save, because it
 * sets the path that Save writes to.
 */
#include "app/XAPPConfig.h"

#include "base/FileUtils.h"
#include "base/OSUtils.h"

#include "platform/sys/files.h"

#include <cstdio>
#include <string>

namespace XBASIC {

namespace {

int ReplaceWhole(const std::string& path, const OS::SZString& text)
{
    return sys::replace_file(path.c_str(), text.c_str(), text.length()) ? static_cast<int>(text.length()) : 0;
}

struct GuardedConfig {
    CLock lock;
    CXAPPConfig config;
};

// Never destroyed: threads of the SDK may still reach them while the process ends.
GuardedConfig& AppConfig()
{
    static auto* config = new GuardedConfig;
    return *config;
}

GuardedConfig& PublicConfig()
{
    static auto* config = new GuardedConfig;
    return *config;
}

}  // namespace

int CXAPPConfig::Load(const char* path)
{
    m_path = path;
    char* data = nullptr;
    if (OS::ReadWholeFile(path, &data) > 0) {
        Parse(data);
        delete[] data;
    }
    if (GetJson(nullptr) == nullptr)
        Parse("{}");
    return 0;
}

void CXAPPConfig::SetBackup(const char* folder, const char* name)
{
    m_backupFolder = folder;
    m_name = name;
}

int CXAPPConfig::Save()
{
    if (GetJson(nullptr) == nullptr)
        Parse("{}");
    if (m_backupFolder.length() == 0)
        return ReplaceWhole(m_path.c_str(), ToString(GetJson(nullptr), ""));

    // A missing index gives 0 + 1 = 1, a stored 10 gives 11 and wraps to 1, and a stored -5 gives
    // -4, which also becomes 1.
    int index = GetIntOfObjs("ConfigBak/index", 0) + 1;
    if (index < 1 || index > kBackupCount)
        index = 1;
    // Index and time enter the document before its text is made, so every copy carries them and
    // the rotation continues after a restart.
    SetIntOfObjs("ConfigBak/index", index);
    char now[64];
    SetStrOfObjs("ConfigBak/time", OS::FormatTimeMs(now, 0, "%04d-%02d-%02d %02d:%02d:%02d-%03d"));

    const OS::SZString text = ToString(GetJson(nullptr), "");
    const std::string folder = std::string(m_backupFolder.c_str()) + m_name.c_str() + "_bak/";
    const std::string numbered = folder + "config_bak/" + m_name.c_str() + "_config_" + std::to_string(index) + ".ini";
    OS::MakeDirs(numbered.c_str());
    ReplaceWhole(numbered, text);
    ReplaceWhole(folder + m_name.c_str() + "_config.ini", text);
    // A failed backup does not stop this write, and only this one decides the result.
    return ReplaceWhole(m_path.c_str(), text);
}

}  // namespace XBASIC

XBASIC::CXAPPConfig* XAPP_LockAppConfig(XBASIC::CAutoLock& guard)
{
    guard.SetLock(&XBASIC::AppConfig().lock);
    return &XBASIC::AppConfig().config;
}

XBASIC::CXAPPConfig* XAPP_LockPublicConfig(XBASIC::CAutoLock& guard)
{
    guard.SetLock(&XBASIC::PublicConfig().lock);
    return &XBASIC::PublicConfig().config;
}
