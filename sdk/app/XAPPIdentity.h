// The application framework's identity files in the SDK's data folder: "AppInfo.ini" (one key per
// registered application name and value), "XMAC.ini" (the machine text) and "SUID.ini" (the
// installation identifier). Each file is locked whole while it is read and written, so threads
// and processes take turns. Any thread.
#pragma once

#include "strings/SZString.h"

#include <string>

// The SDK's data folder, ending with '/': "$XDG_DATA_HOME/Korbel/UlvarSDK/", or
// "$HOME/.local/share/Korbel/UlvarSDK/" when XDG_DATA_HOME is unset or not absolute (so a test
// redirects it by setting XDG_DATA_HOME). Empty when neither gives an absolute folder. Read afresh
// on every call; the folder is not created here.
std::string XAPP_DataFolder();
// "<data folder><name>_config.ini", the place of an application's configuration file ("Public"
// for the public one); empty when there is no data folder.
std::string XAPP_ConfigPath(const char* name);

// The file's path in buffer (at least 260 bytes); the empty text when there is no data folder or
// the path would not fit. Returns buffer.
char* XAPP_AppInfoPath(char* buffer);
char* XAPP_MACPath(char* buffer);
char* XAPP_SUIDPath(char* buffer);

// The machine text: the content of "XMAC.ini", or when that is empty the greatest of the wired
// adapters' MAC addresses (12 upper-case hex digits), or 12 random hex digits from the system's
// random source without any; written into the file. 0.
int XAPP_GetMAC(OS::SZString& out);
// The installation identifier: the content of "SUID.ini", or when that is empty a new one (the
// machine text and 16 characters of the time and random bits), written into the file; the local
// time "YYYYMMDDhhmmssmmm" when the file cannot be opened. 0.
int XAPP_GetSUID(OS::SZString& out);
// Replaces the content of "SUID.ini" with text. 0, or -1 when the file cannot be written.
int XAPP_SetSUID(const char* text);
// The key of the registration (name, value): of "<SUID>-<name>" and "<SUID>-<name>-<n>" (n from 1
// to 9999) the one that already holds value, else the first free one, which is appended to
// "AppInfo.ini" as "key=value\r\n". 0; -99999 for a null name or value, or one that holds CR or
// LF (or a name that holds '='), which would break the file's lines; -1 when all 9999 are taken
// or the file cannot be opened (key unchanged).
int XAPP_GetAppInfoKey(OS::SZString& key, const char* name, const char* value);
