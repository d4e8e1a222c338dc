// What the core does with the main window's commands: the menu and toolbar actions, the device
// table's double click and tick boxes, the quick actions and the "Actions" and "Options" menus,
// and the help window's command links.
// The ui area connects each of the window's signals to the slot of the same name; a slot works
// on the task list or asks the front end for the windows and questions it needs. GUI thread.
#pragma once

#include "model/table/selection_type.h"
#include "scripting/commands.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class core;

class window_commands : public QObject {
    Q_OBJECT

public:
    explicit window_commands(core& owner);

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
    // A command link of the help window: with execute the command runs as a typed line of the
    // command language, without it the command waits in the console's input line.
    void on_help_cmd_clicked(const QString& command, bool execute);
    // A tick box of the device table changed: the line takes part in the next run or not.
    void on_window_model_selection_changed(const QString& ident, bool state);

private:
    core& core_;
};
