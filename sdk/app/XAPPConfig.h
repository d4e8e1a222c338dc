// The application framework's two process-wide JSON configurations (the application's own and
// the public one), each with its lock, and their rotating numbered backups. A configuration is
// used only under its lock, taken into the caller's guard by XAPP_LockAppConfig or
// XAPP_LockPublicConfig; any thread.
#pragma once

#include "base/Lock.h"
#include "json/UlvJson.h"
#include "strings/SZString.h"

namespace XBASIC {

class CXAPPConfig : public CUlvJson {
public:
    CXAPPConfig() = default;
    ~CXAPPConfig() override = default;

    // Keeps the path and reads the file into the document (a file that parses replaces it). A
    // document left without a tree becomes an empty object, so that a missing or unparsable file
    // at the first load gives an empty configuration. 0.
    int Load(const char* path);
    // An empty folder: no backups. The folder text is put before the name as it is (end it with
    // a separator).
    void SetBackup(const char* folder, const char* name);
    // Writes the document's text to the path; with backups first to
    // "<folder><name>_bak/config_bak/<name>_config_<n>.ini" (n from 1 to 10 and round again,
    // kept in "ConfigBak/index" with the time in "ConfigBak/time") and
    // "<folder><name>_bak/<name>_config.ini". Each file is replaced whole (a new file beside it,
    // renamed over it once written), so a crash or a full disk leaves the old one. Returns the
    // bytes of the last write, 0 when it failed.
    int Save();

    const char* GetPath() const { return m_path.c_str(); }

    // The largest backup number; the one after it is 1 again.
    static constexpr int kBackupCount = 10;

private:
    OS::SZString m_path;
    OS::SZString m_backupFolder;
    OS::SZString m_name;
};

}  // namespace XBASIC

// Each leaves the lock the guard held, takes the configuration's lock into it and returns the
// configuration, which the caller uses until the guard ends. The configurations live until the
// process ends.
XBASIC::CXAPPConfig* XAPP_LockAppConfig(XBASIC::CAutoLock& guard);
XBASIC::CXAPPConfig* XAPP_LockPublicConfig(XBASIC::CAutoLock& guard);
