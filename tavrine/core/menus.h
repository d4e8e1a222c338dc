// What the core does with the main window's "Actions" and "Options" menus: the menu options
// it holds (the choices commands follow too), and the tasks an action adds to the selected
// lines. The menus themselves are the window's. GUI thread.
#pragma once

#include "core/command_target.h"
#include "core/menu_choices.h"
#include "scripting/commands.h"
#include "scripting/menu_options.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

class macro_player;

class core_menus final : public menu_choices {
public:
    // Reads the options from the tool's settings.
    explicit core_menus(const command_target& target);
    core_menus(const core_menus&) = delete;
    core_menus& operator=(const core_menus&) = delete;
    // The command language that plays the macros of "Assign addresses in sequence", once at
    // start; it outlives the menus.
    void use_macros(macro_player& macros) { macros_ = &macros; }

    dynmenu::menu_options& options() { return options_; }
    const dynmenu::menu_options& options() const override { return options_; }

    void on_window_action_menu_executed(scripting::commands cmd, const QVariantList& args);
    // Sets the option and saves all options.
    void on_window_option_menu_executed(const QString& ident, const QVariantList& args, bool checked);

private:
    // Adds a task of the type to every selected line, with a reboot after it when asked;
    // starts them at once when "autorun_tasks" is on.
    void request_line_tasks(const QString& type, const QVariantMap& params, bool reboot_after);
    // Asks the port for the named kind ("NETIP TCP", "NETIP UDP", "SSL", "HTTP") and adds a
    // "change_port" task to every selected line, started at once.
    void ask_port_change(const QString& name);
    void log(const QString& text);

    command_target target_;
    macro_player* macros_ = nullptr;
    dynmenu::menu_options options_;
};
