// The functions of the device SDK (libUlvarSDK.so) that the ulvar back-end calls. The
// program loads the library from its own folder when a back-end first needs it, and only once it
// has passed its checks (checked_library.h), so that a missing or broken library fails the devices
// that need it instead of the whole program; a table of other functions can stand in for it
// (tests). load: any thread but the GUI thread (a trial may take its time limit).
#pragma once

#include "device/sdk/checked_library.h"
#include "sdk/include/UlvarSDK.h"

#include <QString>

#include <functional>

namespace sdk {

struct ulvar_api {
    decltype(&ULVR_Init) init = nullptr;
    decltype(&ULVR_DevLogin) login = nullptr;
    decltype(&ULVR_DevUpgrade) upgrade = nullptr;
    // Ends a device's session: the SDK would otherwise keep its connection, and reconnect it,
    // for the rest of the process.
    decltype(&ULVR_DevLogout) logout = nullptr;

    // The library's file name, as it lies in the program's folder.
    static QString file_name();
    // The library in folder, checked, loaded (and kept loaded) and resolved; when that fails (also
    // for an empty folder), an incomplete table, and error says what failed and where. trial_ms:
    // how long its trial load may take; stop_fd: ends the trial once readable, with stopped set;
    // note: given, on the calling thread, what the log is told of a library without its digest
    // (that its trial begins, that it passed and is used without one).
    static ulvar_api load(const QString& folder, QString* error, int trial_ms = checked_library::default_trial_ms,
                          int stop_fd = -1, bool* stopped = nullptr,
                          const std::function<void(const QString&)>& note = {});
    bool complete() const { return init && login && upgrade && logout; }
};

}  // namespace sdk
