#include "device/sdk/ulvar_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace sdk {

QString ulvar_api::file_name()
{
    return QStringLiteral("libUlvarSDK.so");
}

ulvar_api ulvar_api::load(const QString& folder, QString* error)
{
    // Without a folder the bare name would be looked for in the working folder.
    const QString path = folder.isEmpty() ? file_name() : QDir(folder).filePath(file_name());
    ulvar_api api;
    // Said plainly: the loader's own text for a missing file names the variants it tried.
    if (folder.isEmpty() || !QFileInfo(path).isFile()) {
        *error =
            QCoreApplication::translate("sdk::ulvar", "the device SDK could not be loaded: %1 is missing").arg(path);
        return api;
    }
    // Never unloaded: the library's threads may still call back while the process ends.
    QLibrary library(path);
    if (!library.load()) {
        *error = QCoreApplication::translate("sdk::ulvar", "the device SDK could not be loaded: %1")
                     .arg(library.errorString());
        return api;
    }
    api.init = reinterpret_cast<decltype(api.init)>(library.resolve("ULVR_Init"));
    api.login = reinterpret_cast<decltype(api.login)>(library.resolve("ULVR_DevLogin"));
    api.upgrade = reinterpret_cast<decltype(api.upgrade)>(library.resolve("ULVR_DevUpgrade"));
    api.logout = reinterpret_cast<decltype(api.logout)>(library.resolve("ULVR_DevLogout"));
    if (!api.complete())
        *error = QCoreApplication::translate("sdk::ulvar", "the device SDK %1 lacks the function %2")
                     .arg(path,
                          QLatin1String(!api.init          ? "ULVR_Init"
                                            : !api.login   ? "ULVR_DevLogin"
                                            : !api.upgrade ? "ULVR_DevUpgrade"
                                                           : "ULVR_DevLogout"));
    return api;
}

}  // namespace sdk
