#include "device/sdk/ulvar_api.h"

#include "device/sdk/elf_extent.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLibrary>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sdk {

QString ulvar_api::file_name()
{
    return QStringLiteral("libUlvarSDK.so");
}

QString ulvar_api::cut_short(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened is not mapped either: the loader says why.
    if (fd < 0)
        return QString();
    struct stat status { };
    std::vector<unsigned char> head(head_bytes);
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        do
            got = ::pread(fd, head.data(), head.size(), 0);
        while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got < 0)
        return QString();
    const elf_extent extent =
        elf_extent::of(head.data(), static_cast<std::size_t>(got), static_cast<std::uint64_t>(status.st_size));
    if (extent.what != elf_extent::verdict::cut)
        return QString();
    return QCoreApplication::translate("sdk::ulvar", "%1 is cut short: it holds %2 of the %3 bytes its headers name")
        .arg(path)
        .arg(static_cast<qint64>(status.st_size))
        .arg(static_cast<quint64>(extent.needed));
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
    const QString cut = cut_short(path);
    if (!cut.isEmpty()) {
        *error = QCoreApplication::translate("sdk::ulvar", "the device SDK could not be loaded: %1").arg(cut);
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
