#include "model/program/program_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>

#include <unistd.h>

const QString settings_file_name = QStringLiteral("tq.config");
const QString cache_file_name = QStringLiteral("cache.tqpack");
const QString pack_file_pattern = QStringLiteral("*.tqpack");
const QString plugins_folder_name = QStringLiteral("plugins");

namespace {

QDir program_dir()
{
    return QDir(program::folder());
}

QString executable_folder()
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    if (length <= 0 || std::size_t(length) >= sizeof target)
        return QCoreApplication::applicationDirPath();
    QString path = QFile::decodeName(QByteArray(target, int(length)));
    const QString replaced = QStringLiteral(" (deleted)");
    if (path.endsWith(replaced) && !QFileInfo::exists(path))
        path.chop(replaced.size());
    return QFileInfo(path).absolutePath();
}

bool is_at_or_under(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

void append_packs(QStringList& out, const QString& folder, bool exclude_cache)
{
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QStringList{pack_file_pattern}, QDir::Files, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (exclude_cache && entry.fileName() == cache_file_name)
            continue;
        out.append(entry.absoluteFilePath());
    }
}

}  // namespace

bool is_portable()
{
    return program::is_portable_folder(program::folder());
}

QString program::folder()
{
    static const QString found = executable_folder();
    return found;
}

bool program::is_portable_folder(const QString& program_folder)
{
    const QString path = QDir::cleanPath(program_folder);
    return !is_at_or_under(path, QStringLiteral("/usr")) && !is_at_or_under(path, QStringLiteral("/opt"));
}

QString data_file_path(const QString& name, bool portable)
{
    if (portable)
        return program_dir().absoluteFilePath(name);
    return writable_file_path(name, QStandardPaths::DataLocation);
}

QString cache_file_path(const QString& name, bool portable)
{
    const QString path =
        portable ? program_dir().absoluteFilePath(name) : writable_file_path(name, QStandardPaths::CacheLocation);
    if (path.isEmpty())
        return {};
    make_path(QFileInfo(path).absolutePath());
    return path;
}

QString plugins_dir(bool)
{
    return program_dir().absoluteFilePath(plugins_folder_name);
}

QString config_file_path(const QString& name, bool portable)
{
    if (portable)
        return program_dir().absoluteFilePath(name);
    const QString existing = QStandardPaths::locate(QStandardPaths::DataLocation, name);
    if (!existing.isEmpty())
        return existing;
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DataLocation);
    if (folders.isEmpty())
        return {};
    return QDir(folders.first()).absoluteFilePath(name);
}

QString settings_file_path(const QString& name, bool portable)
{
    if (portable)
        return program_dir().absoluteFilePath(name);
    return writable_file_path(name, QStandardPaths::DataLocation);
}

QString site_settings_file_path(const QString& name, bool portable)
{
    if (portable)
        return {};
    const QString own = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DataLocation));
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::DataLocation)) {
        if (QDir::cleanPath(folder) == own)
            continue;
        const QFileInfo file(QDir(folder).absoluteFilePath(name));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

QString script_file_path(const QString& path, bool portable)
{
    if (portable)
        return program_dir().absoluteFilePath(path);
    const QString folder = QFileInfo(path).path();
    if (folder == QLatin1String(".") || folder == QLatin1String(".."))
        return program_dir().absoluteFilePath(path);
    return path;
}

QStringList list_pack_files(bool exclude_cache, bool portable)
{
    QStringList folders;
    if (!portable)
        folders += QStandardPaths::standardLocations(QStandardPaths::DataLocation);
    folders += program::folder();
    if (!exclude_cache && !portable) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!cache.isEmpty())
            folders += cache;
    }
    QStringList packs;
    for (const QString& folder : folders)
        append_packs(packs, folder, exclude_cache);
    return packs;
}

QString writable_file_path(const QString& name, QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    if (folder.isEmpty())
        return {};
    make_path(folder);
    return QDir(folder).absoluteFilePath(name);
}

bool make_path(const QString& folder)
{
    return QDir().mkpath(folder);
}

QString relative_to_app_dir(const QString& path, int max_up)
{
    const QString relative = program_dir().relativeFilePath(path);
    if (relative.count(QStringLiteral("../")) <= max_up)
        return relative;
    return path;
}

QString app_dir_file_path(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(path))
        return path;
    return QDir::cleanPath(program_dir().absoluteFilePath(path));
}
