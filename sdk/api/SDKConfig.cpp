#include "api/SDKConfig.h"

#include "app/XSIPWorker.h"
#include "base/CrashReport.h"
#include "base/FileUtils.h"
#include "base/XLog.h"
#include "json/UlvJson.h"

#include <memory>

namespace ULVR_LIB {

void ApplySettings(const char* settingsPath, const char* logFile, int initLevel)
{
    char* raw = nullptr;
    if (OS::ReadWholeFile(settingsPath, &raw) <= 0) {
        // Linux default: the console only, no log file and no log server, unless asked for.
        if (initLevel > 0) {
            XB_LogInit(nullptr, logFile, "", 0, "", 0, initLevel);
            XB_LogSetLevel(1, initLevel);
        }
        XB_SetCrashReport(0);
        SetXSIPPeerRights(SXSIPPeerRights{});
        return;
    }
    const std::unique_ptr<char[]> text(raw);
    XBASIC::CUlvJson settings(text.get());
    const int net = settings.GetIntOfObjs("Log/NetEnbale", 0);
    const int console = settings.GetIntOfObjs("Log/UIEnbale", 0);
    const int file = settings.GetIntOfObjs("Log/FileEnbale", 0);
    const OS::SZString server = settings.GetStrOfObjs("Log/ServerIP", "");
    const int port = settings.GetIntOfObjs("Log/Port", 0);
    const int level = settings.GetIntOfObjs("Log/LogLevel", 5);
    int flags = 0;
    if (level > 0) {
        if (net != 0 && server.length() > 0 && port > 0)
            flags |= 4;
        if (console != 0)
            flags |= 1;
        if (file != 0)
            flags |= 2;
    }
    // What the log server may do to this machine: nothing unless the settings allow it.
    SetXSIPPeerRights(SXSIPPeerRights{settings.GetIntOfObjs("Log/PeerTimeSync", 0) != 0,
                                      settings.GetIntOfObjs("Log/PeerBackupConfig", 0) != 0});
    XB_LogInit(nullptr, logFile, server.c_str(), port, "", flags, level);
    XB_LogSetLevel(flags, level);
    // Off unless asked for: a library that replaces its host's signal handlers surprises it.
    XB_SetCrashReport(settings.GetIntOfObjs("CrashReport", 0) != 0 ? 1 : 0);
}

}  // namespace ULVR_LIB
