// The set-up of ULVR_Init from the settings file "SDKConfig.ini" (a JSON text whose object "Log"
// holds the logging keys below): logging and the crash report. Called under the SDK lock of
// ULVR_Init.
#pragma once

namespace ULVR_LIB {

// Reads "Log/NetEnbale", "Log/UIEnbale", "Log/FileEnbale" (0), "Log/ServerIP" (""), "Log/Port" (0)
// and "Log/LogLevel" (5) and starts the log client with the log file and the flags they ask for:
// above level 0, 4 for the network (with a server and port), 1 for the console, 2 for the file.
// Without a settings file and with initLevel above 0, logging goes to the console only at that
// level; with initLevel 0 or less nothing is started. The log client must be registered first.
// "CrashReport" (0) other than 0 switches the crash report on (XB_SetCrashReport), 0 off.
// "Log/PeerTimeSync" and "Log/PeerBackupConfig" (0) other than 0 let the log server set the
// machine's clock and read the application configuration (secrets left out); without settings
// both are off.
void ApplySettings(const char* settingsPath, const char* logFile, int initLevel);

}  // namespace ULVR_LIB
