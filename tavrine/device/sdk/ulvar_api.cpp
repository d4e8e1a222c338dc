#include "device/sdk/ulvar_api.h"

#include "device/sdk/checked_library.h"

#include <QCoreApplication>
#include <QDir>

#include <dlfcn.h>

namespace sdk {

QString ulvar_api::file_name()
{
    return QStringLiteral("libUlvarSDK.so");
}

ulvar_api ulvar_api::load(const QString& folder, QString* error, int trial_ms, int stop_fd, bool* stopped,
                          const std::function<void(const QString&)>& note)
{
    ulvar_api api;
    // Without a folder the bare name would be looked for in the working folder.
    if (folder.isEmpty()) {
        *error = QCoreApplication::translate("sdk::ulvar", "the device SDK could not be loaded: %1 is missing")
                     .arg(file_name());
        return api;
    }
    const QDir dir(folder);
    const QString path = dir.filePath(file_name());
    checked_library::trial trial;
    trial.symbols = {"ULVR_Init", "ULVR_DevLogin", "ULVR_DevUpgrade", "ULVR_DevLogout"};
    trial.limit_ms = trial_ms;
    // Damage in the library's start ends the trial, not the tool, which starts it next.
    trial.start = true;
    trial.stop_fd = stop_fd;
    // Its start and stop on trial take some seconds at each start of the tool, which the log
    // explains.
    if (note)
        trial.trying = [&note, &path](const QString& digest_path) {
            note(QCoreApplication::translate("sdk::ulvar",
                                             "the device SDK %1 has no digest file beside it (%2): it is started and "
                                             "stopped on trial in a process of its own before it is used, which takes "
                                             "some seconds")
                     .arg(path, digest_path));
        };
    const checked_library::outcome loaded = checked_library::load(path, trial);
    if (stopped)
        *stopped = loaded.stopped;
    if (!loaded.handle) {
        // Said plainly: the loader's own text for a missing file names the variants it tried.
        *error = loaded.missing
            ? QCoreApplication::translate("sdk::ulvar", "the device SDK could not be loaded: %1 is missing").arg(path)
            : QCoreApplication::translate("sdk::ulvar", "the device SDK could not be loaded: %1").arg(loaded.cause);
        return api;
    }
    api.init = reinterpret_cast<decltype(api.init)>(::dlsym(loaded.handle, "ULVR_Init"));
    api.login = reinterpret_cast<decltype(api.login)>(::dlsym(loaded.handle, "ULVR_DevLogin"));
    api.upgrade = reinterpret_cast<decltype(api.upgrade)>(::dlsym(loaded.handle, "ULVR_DevUpgrade"));
    api.logout = reinterpret_cast<decltype(api.logout)>(::dlsym(loaded.handle, "ULVR_DevLogout"));
    if (!api.complete())
        *error = QCoreApplication::translate("sdk::ulvar", "the device SDK %1 lacks the function %2")
                     .arg(path,
                          QLatin1String(!api.init          ? "ULVR_Init"
                                            : !api.login   ? "ULVR_DevLogin"
                                            : !api.upgrade ? "ULVR_DevUpgrade"
                                                           : "ULVR_DevLogout"));
    else if (loaded.tried && note)
        note(QCoreApplication::translate("sdk::ulvar",
                                         "the device SDK %1 passed its trial and is used without a "
                                         "digest file")
                 .arg(path));
    return api;
}

}  // namespace sdk
