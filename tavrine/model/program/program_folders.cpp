/*
 * Turns file names into full paths: for a portable program mostly by joining them to the program
 * folder, otherwise mostly through QStandardPaths. The choice is fixed when a program_folders is
 * constructed. Paths meant for writing pass through writable_file_path and make_path to
 * folder_problem, which does the actual creating of folders. A folder that cannot be made does not
 * hold back the path, so the failure shows only when the file is opened.
 */
#include "model/program/program_folders.h"

#include "model/log/outside_text.h"
#include "model/program/file_failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

const QString settings_file_name = QStringLiteral("tq.config");
const QString cache_file_name = QStringLiteral("cache.tqpack");
const QString pack_file_pattern = QStringLiteral("*.tqpack");
const QString plugins_folder_name = QStringLiteral("plugins");

namespace {

bool is_at_or_under(const QString& path, const QString& root)
{
    // The added slash keeps the match to whole folder names: "/usr/bin" lies under "/usr",
    // "/usrlocal" does not. The root must therefore come without a slash at its end.
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

void append_packs(QStringList& out, const QString& folder, bool exclude_cache)
{
    const QDir dir(folder);
    // A missing folder gives an empty list. Unsorted, the packs of one folder come in no promised
    // order.
    const QFileInfoList entries = dir.entryInfoList(QStringList{pack_file_pattern}, QDir::Files, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        // Judged by name alone, so the cache file is left out in whichever folder it stands.
        if (exclude_cache && entry.fileName() == cache_file_name)
            continue;
        out.append(entry.absoluteFilePath());
    }
}

}  // namespace

QString program::find_folder()
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    // readlink cuts a long path silently and adds no closing NUL, so a result that fills the
    // buffer may be incomplete and counts as a failure.
    if (length <= 0 || std::size_t(length) >= sizeof target)
        return QCoreApplication::applicationDirPath();
    QString path = QFile::decodeName(QByteArray(target, int(length)));
    const QString replaced = QStringLiteral(" (deleted)");
    if (path.endsWith(replaced) && !QFileInfo::exists(path))
        path.chop(replaced.size());
    return QFileInfo(path).absolutePath();
}

bool program::is_portable_folder(const QString& program_folder)
{
    // Cleaned first, so that "/opt/" counts as "/opt" and "/usr/../home/u" as "/home/u". Symbolic
    // links are not resolved.
    const QString path = QDir::cleanPath(program_folder);
    return !is_at_or_under(path, QStringLiteral("/usr")) && !is_at_or_under(path, QStringLiteral("/opt"));
}

program_folders::program_folders(const QString& folder) : program_folders(folder, program::is_portable_folder(folder))
{
}

program_folders::program_folders(const QString& folder, bool portable) : folder_(folder), portable_(portable) { }

QString program_folders::data_file_path(const QString& name) const
{
    if (portable_)
        return QDir(folder_).absoluteFilePath(name);
    return writable_file_path(name, QStandardPaths::DataLocation);
}

QString program_folders::cache_file_path(const QString& name) const
{
    const QString path =
        portable_ ? QDir(folder_).absoluteFilePath(name) : writable_file_path(name, QStandardPaths::CacheLocation);
    if (path.isEmpty())
        return {};
    // Also makes subfolders that are part of the name: "a/b.bin" needs "a" inside the cache
    // folder.
    make_path(QFileInfo(path).absolutePath());
    return path;
}

QString program_folders::plugins_dir() const
{
    return QDir(folder_).absoluteFilePath(plugins_folder_name);
}

QString program_folders::config_file_path(const QString& name) const
{
    if (portable_)
        return QDir(folder_).absoluteFilePath(name);
    const QString existing = QStandardPaths::locate(QStandardPaths::DataLocation, name);
    if (!existing.isEmpty())
        return existing;
    // Qt lists the writable location first, so a file found nowhere is named in the user's own
    // folder.
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DataLocation);
    if (folders.isEmpty())
        return {};
    return QDir(folders.first()).absoluteFilePath(name);
}

QString program_folders::settings_file_path(const QString& name) const
{
    if (portable_)
        return QDir(folder_).absoluteFilePath(name);
    return writable_file_path(name, QStandardPaths::DataLocation);
}

QString program_folders::site_settings_file_path(const QString& name) const
{
    if (portable_)
        return {};
    const QString own = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DataLocation));
    // Both sides are compared cleaned, so another spelling of the user's folder is still skipped.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::DataLocation)) {
        if (QDir::cleanPath(folder) == own)
            continue;
        // Whatever stands under the name is the site's file: one that cannot be read (a folder,
        // a link that leads nowhere) is named with its cause, not passed over unsaid.
        const QFileInfo file(QDir(folder).absoluteFilePath(name));
        if (file.exists() || file.isSymLink())
            return file.absoluteFilePath();
    }
    return {};
}

QString program_folders::script_file_path(const QString& path) const
{
    if (portable_)
        return QDir(folder_).absoluteFilePath(path);
    // "a.lua" gives "." and "../a.lua" gives "..", both taken from the program folder;
    // "scripts/a.lua" gives "scripts" and stays relative to the current folder.
    const QString folder = QFileInfo(path).path();
    if (folder == QLatin1String(".") || folder == QLatin1String(".."))
        return QDir(folder_).absoluteFilePath(path);
    return path;
}

QStringList program_folders::list_pack_files(bool exclude_cache) const
{
    QStringList folders;
    if (!portable_)
        folders += QStandardPaths::standardLocations(QStandardPaths::DataLocation);
    folders += folder_;
    if (!exclude_cache && !portable_) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!cache.isEmpty())
            folders += cache;
    }
    QStringList packs;
    for (const QString& folder : folders)
        append_packs(packs, folder, exclude_cache);
    return packs;
}

QString program_folders::relative_to_app_dir(const QString& path, int max_up) const
{
    const QString relative = QDir(folder_).relativeFilePath(path);
    // From /home/u/tq, /home/u/fw/a.bin becomes "../fw/a.bin": one step up, kept with max_up 1,
    // while max_up 0 returns the full path.
    if (relative.count(QStringLiteral("../")) <= max_up)
        return relative;
    return path;
}

QString program_folders::app_dir_file_path(const QString& path) const
{
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(path))
        return path;
    return QDir::cleanPath(QDir(folder_).absoluteFilePath(path));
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
    // Emptiness is tested first, because QDir takes an empty name as the current folder, which
    // would pass as made.
    return !folder.isEmpty() && folder_problem(folder).isEmpty();
}

QString folder_problem(const QString& folder)
{
    // Made absolute, so that the climb through the parents ends at "/".
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QByteArray name = QFile::encodeName(clean);
    // The error comes in as an argument, read from errno before the calls in here can change it.
    const auto cannot = [&clean](int error) {
        return QCoreApplication::translate("program_folders", "the folder %1 cannot be made: %2")
            .arg(log_text::shortened(clean), file_failure::of_error(error).text());
    };
    struct stat status { };
    if (::stat(name.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? QString() : cannot(ENOTDIR);
    // Only a missing folder is worth making; a refused access, for instance, is reported as it is.
    if (errno != ENOENT)
        return cannot(errno);
    const QString parent = QFileInfo(clean).path();
    if (parent != clean) {
        // Climbs to the nearest folder that exists, then creates downwards as the calls return:
        // with only /home/u there, /home/u/.cache is made before /home/u/.cache/tq.
        const QString above = folder_problem(parent);
        if (!above.isEmpty())
            return above;
    }
    // Another program may make it at the same moment.
    if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST)
        return cannot(errno);
    return {};
}
