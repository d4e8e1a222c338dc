#include "model/program/settings_store.h"

#include "model/program/program_folders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Whether two values read back as the same text from the INI file: a value set in this run
// keeps its type (bool, int), the same value read from a file is text.
bool same_stored_value(const QVariant& a, const QVariant& b)
{
    if (a.userType() == b.userType())
        return a == b;
    if (a.userType() == QMetaType::QStringList || b.userType() == QMetaType::QStringList)
        return a.toStringList() == b.toStringList();
    return a.canConvert<QString>() && b.canConvert<QString>() && a.toString() == b.toString();
}

// The most bytes Qt's INI writer makes of a text: two for a character it may escape, six for
// one outside ASCII (written as "\xXXXX").
qint64 written_size(const QString& text)
{
    qint64 size = 0;
    for (const QChar c : text)
        size += c.unicode() < 0x80 ? 2 : 6;
    return size;
}

qint64 written_size(const QVariant& value)
{
    // Room for the type's mark ("@ByteArray(...)", "@Variant(...)") and the line's end.
    constexpr qint64 mark = 64;
    if (value.userType() == QMetaType::QByteArray)
        return mark + 4 * qint64(value.toByteArray().size());
    qint64 size = mark;
    for (const QString& part : value.toStringList())
        size += written_size(part) + 2;
    return size + written_size(value.toString());
}

// The files are opened here only to learn why they cannot be read: QSettings takes such a file as
// empty. A user's file not made yet is no failure.
file_failure unread_user_file(const QString& path)
{
    const file_failure failure = file_failure::of_path(path);
    return failure.error_number() == ENOENT ? file_failure() : failure;
}

// Whether anything (a file of any kind, a link) stands at path itself: a path through a file
// (ENOTDIR) or a missing folder has nothing there that a save could replace.
bool stands_at(const QString& path)
{
    struct stat status { };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

}  // namespace

settings_store::settings_store(const QString& user_path, const QString& site_path)
    : user_failure_(unread_user_file(user_path)), user_unread_(user_failure_.failed() && stands_at(user_path)),
      user_path_(user_path), user_(user_unread_ ? QString() : user_path, QSettings::IniFormat), site_path_(site_path)
{
    if (site_path.isEmpty())
        return;
    site_failure_ = file_failure::of_path(site_path);
    if (site_failure_.failed())
        return;
    site_ = std::make_unique<QSettings>(site_path, QSettings::IniFormat);
    // Qt parses the lines of a section only when a key of it is first asked for, and only then
    // learns of a malformed line: all are asked for here, so that the status covers the file.
    site_->allKeys();
    if (site_->status() != QSettings::NoError) {
        // Translated when asked for: the store is read before the translations are loaded.
        site_problem_ = site_->status() == QSettings::FormatError
            ? QStringLiteral(QT_TRANSLATE_NOOP("settings_store", "not a settings file in INI form"))
            : QStringLiteral(QT_TRANSLATE_NOOP("settings_store", "cannot be read"));
        site_.reset();
    }
}

settings_store::~settings_store()
{
    // Whoever was to hear of a failure may be gone by now.
    tell_failure_ = nullptr;
    sync();
}

QString settings_store::site_problem() const
{
    if (site_failure_.failed())
        return site_failure_.text();
    return QCoreApplication::translate("settings_store", site_problem_.toUtf8().constData());
}

QString settings_store::user_problem() const
{
    return user_failure_.text();
}

QString settings_store::full_key(const QString& key) const
{
    const QString prefix = user_.group();
    return prefix.isEmpty() ? key : prefix + QLatin1Char('/') + key;
}

settings_store::user_state settings_store::state_of(const QString& key, QVariant* value) const
{
    QVariant held;
    const auto unsaved = unsaved_.constFind(full_key(key));
    if (unsaved != unsaved_.cend()) {
        if (unsaved->removed)
            return user_state::none;
        held = unsaved->value;
    } else if (user_.contains(key)) {
        held = user_.value(key);
    } else {
        return user_state::none;
    }
    if (!held.isValid())
        return user_state::removed;
    if (value != nullptr)
        *value = held;
    return user_state::held;
}

QVariant settings_store::value(const QString& key, const QVariant& fallback) const
{
    QVariant held;
    switch (state_of(key, &held)) {
    case user_state::held:
        return held;
    case user_state::removed:
        return fallback;
    case user_state::none:
        break;
    }
    return site_ ? site_->value(key, fallback) : fallback;
}

void settings_store::setValue(const QString& key, const QVariant& value)
{
    const user_state state = state_of(key);
    if (state != user_state::held && site_ && site_->contains(key) && same_stored_value(site_->value(key), value)) {
        // Nothing changed for a key the user reads from the site; one the user had removed
        // follows the site again.
        if (state == user_state::removed)
            change_later(key, {true, QVariant()});
        return;
    }
    change_later(key, {false, value});
}

bool settings_store::contains(const QString& key) const
{
    switch (state_of(key)) {
    case user_state::held:
        return true;
    case user_state::removed:
        return false;
    case user_state::none:
        break;
    }
    return site_ && site_->contains(key);
}

void settings_store::remove(const QString& key)
{
    const auto under = [&key](const QString& candidate) {
        return key.isEmpty() || candidate == key || candidate.startsWith(key + QLatin1Char('/'));
    };
    QStringList held;
    QStringList removed;
    user_keys(held, removed);
    for (const QString& candidate : held + removed)
        if (under(candidate))
            change_later(candidate, {true, QVariant()});
    if (!site_)
        return;
    // The site's file is never written: the removal of its entries is the user's to keep.
    for (const QString& candidate : site_->allKeys())
        if (under(candidate))
            change_later(candidate, {false, QVariant()});
}

void settings_store::beginGroup(const QString& prefix)
{
    user_.beginGroup(prefix);
    if (site_)
        site_->beginGroup(prefix);
}

void settings_store::endGroup()
{
    user_.endGroup();
    if (site_)
        site_->endGroup();
}

void settings_store::user_keys(QStringList& held, QStringList& removed) const
{
    for (const QString& key : user_.allKeys()) {
        if (unsaved_.contains(full_key(key)))
            continue;
        (user_.value(key).isValid() ? held : removed).append(key);
    }
    const QString prefix = user_.group().isEmpty() ? QString() : user_.group() + QLatin1Char('/');
    for (auto it = unsaved_.cbegin(); it != unsaved_.cend(); ++it) {
        if (it->removed || !it.key().startsWith(prefix))
            continue;
        (it->value.isValid() ? held : removed).append(it.key().mid(prefix.size()));
    }
}

QStringList settings_store::allKeys() const
{
    QStringList keys;
    QStringList removed;
    user_keys(keys, removed);
    if (site_)
        for (const QString& key : site_->allKeys())
            if (!removed.contains(key))
                keys.append(key);
    keys.sort();
    keys.removeDuplicates();
    return keys;
}

QStringList settings_store::childKeys() const
{
    QStringList keys;
    for (const QString& key : allKeys())
        if (!key.contains(QLatin1Char('/')))
            keys.append(key);
    return keys;
}

QStringList settings_store::childGroups() const
{
    QStringList groups;
    for (const QString& key : allKeys())
        if (key.contains(QLatin1Char('/')))
            groups.append(key.section(QLatin1Char('/'), 0, 0));
    groups.removeDuplicates();
    return groups;
}

void settings_store::change_later(const QString& key, const change& c)
{
    unsaved_.insert(full_key(key), c);
    if (save_planned_ || QCoreApplication::instance() == nullptr)
        return;
    save_planned_ = true;
    QTimer::singleShot(0, &user_, [this] {
        save_planned_ = false;
        sync();
    });
}

bool settings_store::sync()
{
    if (unsaved_.isEmpty())
        return true;
    // What a file that could not be read holds is unknown here: a save would replace it with the
    // changes alone.
    if (user_unread_) {
        failed(QCoreApplication::translate("settings_store",
                                           "it could not be read (%1), and a save would replace what it holds")
                   .arg(user_failure_.text()));
        return false;
    }
    QString problem = room_problem();
    if (problem.isEmpty()) {
        // A writer of its own for each save: its status is this save's alone, and it shares the
        // file's contents with user_, which reads what it wrote.
        QSettings writer(user_path_, QSettings::IniFormat);
        for (auto it = unsaved_.cbegin(); it != unsaved_.cend(); ++it) {
            if (it->removed)
                writer.remove(it.key());
            else
                writer.setValue(it.key(), it->value);
        }
        writer.sync();
        if (writer.status() != QSettings::AccessError) {
            unsaved_.clear();
            save_failure_.clear();
            return true;
        }
        problem = write_problem();
    }
    failed(problem);
    return false;
}

QString settings_store::room_problem() const
{
    const QFileInfo file(user_path_);
    // Qt writes the whole file anew beside the old one before it takes its place.
    qint64 needed = file.exists() ? file.size() : 0;
    for (auto it = unsaved_.cbegin(); it != unsaved_.cend(); ++it)
        needed += written_size(it.key()) + (it->removed ? 0 : written_size(it->value));
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(needed) > limit.rlim_cur)
        return file_failure::of_error(EFBIG).text();
    struct statvfs disk { };
    if (::statvfs(QFile::encodeName(file.absolutePath()).constData(), &disk) != 0)
        return {};
    // Root may use the blocks kept back for it; the lock file takes a block of its own.
    const quint64 free_blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    if (quint64(needed) + 2 * disk.f_frsize > free_blocks * disk.f_frsize)
        return file_failure::of_error(ENOSPC).text();
    return {};
}

QString settings_store::write_problem() const
{
    const QFileInfo file(user_path_);
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    struct stat status { };
    if (::stat(folder.constData(), &status) != 0) {
        const int error = errno;
        if (error != ENOENT)
            return file_failure::of_error(error).text();
        // A folder that is not there is named by why it could not be made.
        const QString missing = folder_problem(file.absolutePath());
        if (!missing.isEmpty())
            return missing;
        if (::stat(folder.constData(), &status) != 0)
            return file_failure::of_error(errno).text();
    }
    if (!S_ISDIR(status.st_mode))
        return file_failure::of_error(ENOTDIR).text();
    // Qt writes a temporary file in the folder first.
    QByteArray probe = folder + "/.tq.config-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return file_failure::of_error(errno).text();
    ::close(fd);
    ::unlink(probe.constData());
    if (file.exists()) {
        const int existing =
            ::open(QFile::encodeName(file.absoluteFilePath()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (existing < 0)
            return file_failure::of_error(errno).text();
        ::close(existing);
    }
    return QCoreApplication::translate("settings_store", "the file could not be replaced");
}

void settings_store::failed(const QString& cause)
{
    save_failure_ = cause;
    if (const auto tell = std::exchange(tell_failure_, nullptr))
        tell(cause);
}
