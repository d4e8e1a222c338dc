/*
 * Reads a legacy credential anew from the settings on each call, so a changed path counts from the
 * next one; a mutex guards the path alone.
 */
#include "device/sdk/legacy_settings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <memory>

namespace sdk {

namespace {

QMutex file_lock;
QString settings_file;

QString setting(const char* key, const QString& fallback)
{
    QString path;
    {
        // Released before the file access, which set_legacy_settings_file then need not wait for.
        QMutexLocker guard(&file_lock);
        path = settings_file;
    }
    const std::unique_ptr<QSettings> settings =
        path.isEmpty() ? std::make_unique<QSettings>() : std::make_unique<QSettings>(path, QSettings::IniFormat);
    // A key stored empty comes back empty; the fallback serves only a missing one.
    return settings->value(QStringLiteral("Legacy/") + QLatin1String(key), fallback).toString();
}

}  // namespace

void set_legacy_settings_file(const QString& path)
{
    QMutexLocker guard(&file_lock);
    settings_file = path;
}

QString legacy_fallback_password()
{
    return setting("fallback_password", QStringLiteral("pelto"));
}

QString legacy_poll_user()
{
    return setting("poll_user", QStringLiteral("admin"));
}

QString legacy_poll_password()
{
    return setting("poll_password", QString());
}

}  // namespace sdk
