/*
 * Fills the gaps in a user's settings from a second INI file, single keys at the top level and
 * whole groups below it.
 */
#include "model/program/settings_defaults.h"

#include <QFileInfo>
#include <QSettings>

void take_site_defaults(QSettings& user, const QString& site_path)
{
    if (site_path.isEmpty() || !QFileInfo(site_path).isReadable())
        return;
    QSettings site(site_path, QSettings::IniFormat);
    const QStringList own_groups = user.childGroups();
    for (const QString& key : site.childKeys())
        if (!user.contains(key))
            user.setValue(key, site.value(key));
    for (const QString& group : site.childGroups()) {
        if (own_groups.contains(group))
            continue;
        site.beginGroup(group);
        // Keys listed inside a group lack its name, so it is put back in front.
        for (const QString& key : site.allKeys())
            user.setValue(group + QLatin1Char('/') + key, site.value(key));
        site.endGroup();
    }
}
