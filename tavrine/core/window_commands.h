// What the core does with the main window's commands: the menu and toolbar actions, the device
// table's double click and tick boxes, the quick actions, the "Actions" and "Options" menus,
// the settings window's OK and Apply and the help window's command links; and with the answers
// of the task editor and the firmware-pack dialog. The ui area connects each of the windows'
// signals to the slot of the same name; a slot works on the task list, hands the menus' and the
// script toolbar's to the core's menus and command executor, or asks the front end for the
// windows and questions it needs. GUI thread.
#pragma once

#include "core/command_target.h"
#include "model/packs/device_list.h"
#include "model/records/endpoint.h"
#include "model/table/selection_type.h"
#include "scripting/commands.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class command_executor;
class core_menus;
class front_end;
namespace scripting {
class actions_db;
}

class window_commands : public QObject {
    Q_OBJECT

public:
    // commands, menus and quick_actions: the parts the script toolbar's and the menus' slots
    // hand over to; they outlive the slots.
    window_commands(const command_target& target, command_executor& commands, core_menus& menus,
                    scripting::actions_db& quick_actions);

public slots:
    void on_window_help();
    void on_window_settings();
    void on_window_cmdline();
    void on_window_error_list();
    void on_window_about();
    // Reads the CSV task file into the list; says so in a box when no device came of it.
    void on_window_import(const QString& file);
    // Writes the selected lines to the file; says so in a box when that fails.
    void on_window_export(const QString& file);
    void on_window_scan();
    // The user quits: the scripts stop (every wait of theirs ends), no device starts any more,
    // and the event loop ends once the flashed devices are confirmed (at once on a second quit).
    void on_window_quit();
    // Runs the lines of idents, or the ticked lines when idents is empty.
    void on_window_run_list(bool no_add, bool fetch_only, bool force_update, const QStringList& idents);
    void on_window_clear_list();
    void on_window_add_element();
    void on_window_edit_element(const QString& ident);
    void on_window_delete_element(const QString& ident);
    void on_window_copy_status(const QString& ident);
    void on_window_selection_request(model_structures::selection_type type);
    void on_window_lang();
    void on_window_apply_pack();
    void on_window_script_toolbar_action(const QString& uuid);
    void on_window_script_toolbar_btn(const QString& action);
    void on_window_action_menu_executed(scripting::commands cmd, const QVariantList& args);
    void on_window_option_menu_executed(const QString& cmd, const QVariantList& args, bool checked);
    // The settings window has stored its pages (OK or Apply): the core takes up what it uses.
    void on_settings_accepted();
    void on_settings_applied();
    // A command link of the help window: with execute the command runs as a typed line of the
    // command language, without it the command waits in the console's input line.
    void on_help_cmd_clicked(const QString& command, bool execute);
    // A tick box of the device table changed: the line takes part in the next run or not.
    void on_window_model_selection_changed(const QString& ident, bool state);

    // The task editor's devices: one new line each, in order.
    void on_task_edit_added(const QList<endpoint>& endpoints);
    // The task editor's answer for one line: its address and credentials, its device record,
    // its row and its back-end follow. A line removed meanwhile is left alone.
    void on_task_edit_edited(const QString& ident, const endpoint& e);
    // The ticked targets of one pack (targets.text is the pack file): their lines get the pack's
    // firmware. Nothing ticked queues nothing.
    void on_apply_pack_accepted(const model_structures::device_list& targets);

private:
    // The front end; null without windows.
    front_end* windows() const;
    // The box "Firmware package error" with one line per pack that did not load.
    void show_pack_errors(const QStringList& lines);

    command_target target_;
    command_executor& commands_;
    core_menus& menus_;
    scripting::actions_db& quick_actions_;
};
