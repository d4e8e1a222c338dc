// The functions of the device SDK (libUlvarSDK.so) that the ulvar back-end calls. The
// program loads the library from its own folder when a back-end first needs it, so that a
// missing or broken library fails the devices that need it instead of the whole program; a table
// of other functions can stand in for it (tests). Any thread.
#pragma once

#include "sdk/include/UlvarSDK.h"

#include <QString>

#include <cstddef>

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
    // The library in folder, loaded (and kept loaded) and resolved; when that fails (also for an
    // empty folder), an incomplete table, and error says what failed and where.
    static ulvar_api load(const QString& folder, QString* error);
    bool complete() const { return init && login && upgrade && logout; }

    // Why the library file at path must not be handed to the system loader, which would end the
    // process with SIGBUS on a file cut short; empty when its headers fit in it (or it is no
    // library, which the loader refuses by itself).
    static QString cut_short(const QString& path);
    // How much of the file's start is read for its headers.
    static constexpr std::size_t head_bytes = 65536;
};

}  // namespace sdk
