#include "model/program/settings_store.h"

#include <QCoreApplication>

#include <cerrno>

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

QStringList joined(QStringList own, const QStringList& more)
{
    for (const QString& entry : more)
        if (!own.contains(entry))
            own.append(entry);
    own.sort();
    return own;
}

// The files are opened here only to learn why they cannot be read: QSettings takes such a file as
// empty. A user's file not made yet is no failure.
file_failure unread_user_file(const QString& path)
{
    const file_failure failure = file_failure::of_path(path);
    return failure.error_number() == ENOENT ? file_failure() : failure;
}

}  // namespace

settings_store::settings_store(const QString& user_path, const QString& site_path)
    : user_failure_(unread_user_file(user_path)), user_(user_path, QSettings::IniFormat), site_path_(site_path)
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

settings_store::~settings_store() = default;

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

QVariant settings_store::value(const QString& key, const QVariant& fallback) const
{
    if (user_.contains(key) || !site_)
        return user_.value(key, fallback);
    return site_->value(key, fallback);
}

void settings_store::setValue(const QString& key, const QVariant& value)
{
    if (!user_.contains(key) && site_ && site_->contains(key) && same_stored_value(site_->value(key), value))
        return;
    user_.setValue(key, value);
}

bool settings_store::contains(const QString& key) const
{
    return user_.contains(key) || (site_ && site_->contains(key));
}

void settings_store::remove(const QString& key)
{
    user_.remove(key);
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

QStringList settings_store::childKeys() const
{
    return site_ ? joined(user_.childKeys(), site_->childKeys()) : user_.childKeys();
}

QStringList settings_store::childGroups() const
{
    return site_ ? joined(user_.childGroups(), site_->childGroups()) : user_.childGroups();
}

QStringList settings_store::allKeys() const
{
    return site_ ? joined(user_.allKeys(), site_->allKeys()) : user_.allKeys();
}

void settings_store::sync()
{
    user_.sync();
}
