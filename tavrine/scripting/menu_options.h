// The switches of the menu "Options" that steer how the core builds and runs device tasks, kept
// in the settings group "Extended/menu_options". The file holds only switches that differ from
// their defaults. Plain value; load and save on the thread that owns the settings store.
#pragma once

#include <QHostAddress>
#include <QStringList>

class settings_store;

namespace dynmenu {

struct menu_options {
    struct reboot_after_switches {
        bool transfer_policy = false;
        bool language = true;
        bool config = true;

        bool operator==(const reboot_after_switches& o) const
        {
            return transfer_policy == o.transfer_policy && language == o.language && config == o.config;
        }
    };

    bool reset_only_network = false;
    reboot_after_switches reboot_after;
    bool wait_after_reboot = false;
    QHostAddress subnet_mask{QStringLiteral("255.255.255.0")};
    bool check_mask = true;
    bool register_devices = true;
    bool register_macs = true;
    QStringList log_filter{QStringLiteral("core"), QStringLiteral("tasks")};
    bool autorun_tasks = true;

    bool operator==(const menu_options& o) const
    {
        return reset_only_network == o.reset_only_network && reboot_after == o.reboot_after &&
            wait_after_reboot == o.wait_after_reboot && subnet_mask == o.subnet_mask && check_mask == o.check_mask &&
            register_devices == o.register_devices && register_macs == o.register_macs && log_filter == o.log_filter &&
            autorun_tasks == o.autorun_tasks;
    }
};

menu_options load_options(settings_store& settings);
void save_options(settings_store& settings, const menu_options& options);

}  // namespace dynmenu
