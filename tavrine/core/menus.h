// What the core does with the main window's "Actions" and "Options" menus: the menu options
// it holds, and the tasks an action adds to the selected lines. The menus themselves are the
// window's. GUI thread.
#pragma once

#include "scripting/commands.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVariantList>

class core;

namespace dynmenu {

// The switches of the "Options" menu.
struct menu_options {
    bool reset_only_network = false;
    bool reboot_after_transfer_policy = true;
    bool reboot_after_language = true;
    bool reboot_after_configuration_import = true;
    bool wait_after_reboot = false;
    // Null after an unknown mask was chosen.
    QHostAddress preferred_subnet{QStringLiteral("255.255.255.0")};
    bool check_subnet_on_ip_change = false;
    bool register_devices = false;
    bool register_macs = false;
    QStringList log_filter;
    bool autorun_tasks = false;
};

}  // namespace dynmenu

class core_menus {
public:
    explicit core_menus(core& owner);

    dynmenu::menu_options& options() { return options_; }
    const dynmenu::menu_options& options() const { return options_; }

    void on_window_action_menu_executed(scripting::commands cmd, const QVariantList& args);
    void on_window_option_menu_executed(const QString& ident, const QVariantList& args, bool checked);

private:
    // Adds a task of the type to every selected line, with a reboot after it when asked;
    // starts them at once when "autorun_tasks" is on.
    void request_line_tasks(const QString& type, const QVariantMap& params, bool reboot_after);
    // Plays the macro the processor variable names, or prints what is missing.
    void play_macro_of(const QString& variable, const QString& missing_text);
    void log(const QString& text);

    core& core_;
    dynmenu::menu_options options_;
};
