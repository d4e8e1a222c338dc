#include "scripting/menu_options.h"

#include "model/program/settings_store.h"

#include <algorithm>

namespace dynmenu {

namespace {

const QString group = QStringLiteral("Extended/menu_options");
const QString reboot_group = QStringLiteral("reboot_after");

void read_bool(settings_store& settings, const char* key, bool& field)
{
    field = settings.value(QLatin1String(key), field).toBool();
}

// A switch the user changed from what the settings read: stored, or removed when it is back at
// its default (which holds also where the site's file gives another value). One that did not
// change is left alone, so that a value it reads from the site's file keeps following the site.
template <typename T>
void write_if_changed(settings_store& settings, const char* key, const T& value, const T& stored,
                      const T& default_value)
{
    if (value == stored)
        return;
    if (value == default_value) {
        settings.remove(QLatin1String(key));
    } else {
        settings.setValue(QLatin1String(key), value);
    }
}

// "24" and "16" for the two masks the menu offers; any other mask as its dotted text, which
// load_options reads back as the same mask (an empty text would come back as no mask at all).
QString mask_text(const QHostAddress& mask)
{
    if (mask == QHostAddress(QStringLiteral("255.255.255.0"))) {
        return QStringLiteral("24");
    }
    if (mask == QHostAddress(QStringLiteral("255.255.0.0"))) {
        return QStringLiteral("16");
    }
    return mask.toString();
}

QString filter_text(QStringList filters)
{
    std::sort(filters.begin(), filters.end());
    return filters.join(QLatin1Char(','));
}

}  // namespace

menu_options load_options(settings_store& settings)
{
    menu_options options;
    settings.beginGroup(group);
    read_bool(settings, "reset_only_network", options.reset_only_network);
    settings.beginGroup(reboot_group);
    read_bool(settings, "transfer_policy", options.reboot_after.transfer_policy);
    read_bool(settings, "language", options.reboot_after.language);
    read_bool(settings, "config", options.reboot_after.config);
    settings.endGroup();
    read_bool(settings, "wait_after_reboot", options.wait_after_reboot);
    if (settings.contains(QStringLiteral("subnet_mask"))) {
        const QString mask = settings.value(QStringLiteral("subnet_mask")).toString();
        if (mask == QLatin1String("16")) {
            options.subnet_mask = QHostAddress(QStringLiteral("255.255.0.0"));
        } else if (mask == QLatin1String("24")) {
            options.subnet_mask = QHostAddress(QStringLiteral("255.255.255.0"));
        } else {
            options.subnet_mask = QHostAddress(mask);
        }
    }
    read_bool(settings, "check_mask", options.check_mask);
    read_bool(settings, "register_devices", options.register_devices);
    read_bool(settings, "register_macs", options.register_macs);
    if (settings.contains(QStringLiteral("log_filter"))) {
        const QVariant stored = settings.value(QStringLiteral("log_filter"));
        // A list saved as text (one filter, or "a,b" as the file writes it) comes back as one.
        QStringList filters = stored.toStringList();
        if (filters.size() == 1) {
            filters = filters.first().split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        options.log_filter = filters;
    }
    read_bool(settings, "autorun_tasks", options.autorun_tasks);
    settings.endGroup();
    return options;
}

void save_options(settings_store& settings, const menu_options& options)
{
    const menu_options defaults;
    const menu_options stored = load_options(settings);
    settings.beginGroup(group);
    write_if_changed(settings, "reset_only_network", options.reset_only_network, stored.reset_only_network,
                     defaults.reset_only_network);
    settings.beginGroup(reboot_group);
    write_if_changed(settings, "transfer_policy", options.reboot_after.transfer_policy,
                     stored.reboot_after.transfer_policy, defaults.reboot_after.transfer_policy);
    write_if_changed(settings, "language", options.reboot_after.language, stored.reboot_after.language,
                     defaults.reboot_after.language);
    write_if_changed(settings, "config", options.reboot_after.config, stored.reboot_after.config,
                     defaults.reboot_after.config);
    settings.endGroup();
    write_if_changed(settings, "wait_after_reboot", options.wait_after_reboot, stored.wait_after_reboot,
                     defaults.wait_after_reboot);
    write_if_changed(settings, "subnet_mask", mask_text(options.subnet_mask), mask_text(stored.subnet_mask),
                     mask_text(defaults.subnet_mask));
    write_if_changed(settings, "check_mask", options.check_mask, stored.check_mask, defaults.check_mask);
    write_if_changed(settings, "register_devices", options.register_devices, stored.register_devices,
                     defaults.register_devices);
    write_if_changed(settings, "register_macs", options.register_macs, stored.register_macs, defaults.register_macs);
    write_if_changed(settings, "log_filter", filter_text(options.log_filter), filter_text(stored.log_filter),
                     filter_text(defaults.log_filter));
    write_if_changed(settings, "autorun_tasks", options.autorun_tasks, stored.autorun_tasks, defaults.autorun_tasks);
    settings.endGroup();
}

}  // namespace dynmenu
