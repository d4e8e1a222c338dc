/*
 * Turns what the user does in the windows into calls on the core, with hardly any state of its
 * own. Most slots are a single step: task lines, runs, scanning, settings and packs are reached
 * through target_, typed commands and the script toolbar through the executor, and menu entries
 * through core_menus. Lines are named by ident and looked up again on each call, so a signal about
 * a line that has since gone finds nothing to change. Installing a pack takes two slots:
 * on_window_apply_pack reads the packs and offers their targets, then on_apply_pack_accepted loads
 * the chosen file and applies it.
 */
#include "core/window_commands.h"

#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "core/front_end.h"
#include "core/menus.h"
#include "model/log/outside_text.h"
#include "model/packs/pack.h"
#include "model/packs/pack_loader.h"
#include "model/program/languages.h"
#include "model/tasks/task_manager.h"
#include "model/tasks/task_variables.h"
#include "scripting/actions_db.h"

#include <QLocale>
#include <QUuid>

namespace vars = tasks::vars;

namespace {

// One line of the box that lists the packs that did not load: the pack's error code, or why its
// file could not be read.
QString pack_error_line(const QString& path, const std::shared_ptr<firmware_pack::pack>& pack)
{
    // Both forms of the line carry the shortened path, while no_reader_cause gets the full one
    // because it has to look at the file itself.
    const QString name = log_text::shortened(path);
    if (!pack)
        return QStringLiteral("\"%1\": %2").arg(name, firmware_pack::no_reader_cause(path));
    return QStringLiteral("\"%1\": error code %2").arg(name, QString::number(pack->error()));
}

}  // namespace

// The target is kept as a copy, the other three as references. There is no QObject parent to
// delete this object, so whoever creates it also ends it.
window_commands::window_commands(const command_target& target, command_executor& commands, core_menus& menus,
                                 scripting::actions_db& quick_actions)
    : QObject(nullptr), target_(target), commands_(commands), menus_(menus), quick_actions_(quick_actions)
{
}

// Asked for anew at each use and never stored. The result can be null, so every caller tests it
// before using it.
front_end* window_commands::windows() const
{
    return target_.output.windows();
}

void window_commands::on_window_help()
{
    if (front_end* w = windows())
        w->show_window(front_end::window::help);
}

void window_commands::on_help_cmd_clicked(const QString& command, bool execute)
{
    // Running the command needs no front end, so this branch comes before windows() is asked. Each
    // click runs under a fresh uuid.
    if (execute) {
        commands_.execute_input_line(QUuid::createUuid(), scripting::script_type::command_language, command);
        return;
    }
    if (front_end* w = windows())
        w->console_set_input(command);
}

void window_commands::on_window_settings()
{
    if (front_end* w = windows())
        w->show_window(front_end::window::settings);
}

void window_commands::on_settings_accepted()
{
    target_.output.apply_settings();
}

void window_commands::on_settings_applied()
{
    target_.output.apply_settings();
}

void window_commands::on_window_cmdline()
{
    if (front_end* w = windows())
        w->show_window(front_end::window::console);
}

void window_commands::on_window_error_list()
{
    if (front_end* w = windows())
        w->show_window(front_end::window::problem_report);
}

void window_commands::on_window_about()
{
    if (front_end* w = windows())
        w->show_about();
}

void window_commands::on_window_import(const QString& file)
{
    // One imported device is enough to return without a box: if 1 line of 5 came in, the other 4
    // are not mentioned here.
    if (target_.runs.import_task_file(file).imported != 0)
        return;
    // The reasons are in the log, which the window may not show.
    if (front_end* w = windows())
        w->show_message(front_end::box::warning, tr("Task file import"),
                        tr("No device was imported from %1. The log tells why.").arg(file));
}

void window_commands::on_window_export(const QString& file)
{
    // Tested before the export so that an empty selection never reaches the box below, which would
    // blame the file.
    if (target_.lines.selected_idents().isEmpty()) {
        // The scripting API says "No selected tasks to export" itself.
        commands_.export_selected(file);
        return;
    }
    // A result of 0 is taken as a failed write, since the selection is known not to be empty at
    // this point.
    if (commands_.export_selected(file) != 0)
        return;
    if (front_end* w = windows())
        w->show_message(front_end::box::warning, tr("Task file export"),
                        tr("Unable to write the task list to %1").arg(file));
}

void window_commands::on_window_scan()
{
    target_.scanning.start_scan(false, 0);
}

// The order matters: scripts are stopped first, and only then is quit_runs given the callback that
// requests the exit. The callback captures this, so the object must still exist when it is called.
void window_commands::on_window_quit()
{
    // A script command may wait (on its devices, a sleep, a Lua chunk, an answer) in a loop of
    // its own under the program's: the program's loop would end only after it, and the script
    // would go on starting devices meanwhile. Its wait ends now and nothing more of it runs, no
    // device starts any more, and what is under way is cut off as the program ends, as without
    // a script.
    commands_.stop_scripts(tr("the program is quitting"));
    // Flashed devices are confirmed before the program ends, unless the user quits again.
    // Remembered when it comes before the loop runs (a script's command held the start-up).
    target_.runs.quit_runs([this] { commands_.request_exit(); });
}

void window_commands::on_window_run_list(bool no_add, bool fetch_only, bool force_update, const QStringList& idents)
{
    target_.runs.launch(no_add, fetch_only, force_update, false, 0, idents);
}

void window_commands::on_window_clear_list()
{
    target_.lines.clear_devices();
}

void window_commands::on_window_add_element()
{
    if (front_end* w = windows())
        w->open_task_editor();
}

void window_commands::on_window_edit_element(const QString& ident)
{
    // The line may have been removed since the click, and there may be no front end; the editor
    // opens only when both are there. It gets the ident along with the endpoint so that its answer
    // can name the same line.
    const auto l = target_.lines.line_of(ident);
    front_end* w = windows();
    if (l && w)
        w->open_task_editor(ident, vars::endpoint_of(*l));
}

void window_commands::on_window_delete_element(const QString& ident)
{
    target_.lines.remove_line(ident);
}

void window_commands::on_window_copy_status(const QString& ident)
{
    const auto l = target_.lines.line_of(ident);
    front_end* w = windows();
    // has_result is asked before result_of. A line without a result still makes the call, with an
    // empty text.
    if (l && w)
        w->copy_to_clipboard(vars::has_result(*l) ? vars::result_of(*l).text : QString());
}

void window_commands::on_window_selection_request(model_structures::selection_type type)
{
    target_.lines.select_lines(type);
}

void window_commands::on_window_lang()
{
    front_end* w = windows();
    if (w == nullptr)
        return;
    const QStringList names = language_names();
    // Preselects the language in use; the system locale's name is the fallback when none is set.
    const int current = language_index(ui_language_or(QLocale::system().name()));
    const QString chosen = w->choose_item(tr("Languages"), tr("Choose language"), names, current);
    if (chosen.isEmpty())
        return;
    // The dialog returns the displayed name, which is turned back into a code here. A name without
    // a code leaves the language as it was.
    const QString code = language_code(chosen);
    if (code.isEmpty())
        return;
    // Written before the output is told, so that whatever set_language sets off can already read
    // the new code.
    target_.settings.change_setting(core_constants::keys::language, code);
    target_.output.set_language(code);
}

void window_commands::on_window_apply_pack()
{
    front_end* w = windows();
    if (w == nullptr)
        return;
    const QStringList files = target_.settings.pack_files(true);
    if (files.isEmpty()) {
        w->show_message(front_end::box::information, tr("Firmware packages"),
                        tr("No firmware packages found. Check their location and try again."));
        return;
    }
    // Failures are collected and shown in one box instead of one box per file. With three files of
    // which one fails, the box has one error line and the dialog still gets three entries, one of
    // them marked failed.
    QStringList errors;
    QList<front_end::pack_entry> entries;
    for (const QString& file : files) {
        std::shared_ptr<firmware_pack::pack> pack;
        front_end::pack_entry entry;
        entry.path = file;
        // The pointer is new for each file, so a failed load can't show the previous pack's error
        // code.
        entry.failed = !target_.packs.load_pack(pack, file);
        if (entry.failed)
            errors.append(pack_error_line(file, pack));
        else
            entry.targets = target_.lines.pack_targets(*pack, false);
        // Set after the branch because assigning pack_targets replaces the whole list, text
        // included. A failed entry gets its path too; on_apply_pack_accepted loads the pack from
        // this text.
        entry.targets.text = file;
        entries.append(entry);
    }
    if (!errors.isEmpty())
        show_pack_errors(errors);
    w->show_packs(entries);
}

void window_commands::on_window_script_toolbar_action(const QString& uuid)
{
    commands_.on_window_script_toolbar_action(quick_actions_, uuid);
}

void window_commands::on_window_script_toolbar_btn(const QString& action)
{
    commands_.on_window_script_toolbar_btn(quick_actions_, action);
}

void window_commands::on_window_action_menu_executed(scripting::commands cmd, const QVariantList& args)
{
    menus_.on_window_action_menu_executed(cmd, args);
}

void window_commands::on_window_option_menu_executed(const QString& cmd, const QVariantList& args, bool checked)
{
    menus_.on_window_option_menu_executed(cmd, args, checked);
}

void window_commands::on_window_model_selection_changed(const QString& ident, bool state)
{
    if (const auto l = target_.lines.line_of(ident))
        vars::set_selected(*l, state);
}

void window_commands::on_task_edit_added(const QList<endpoint>& endpoints)
{
    for (const endpoint& e : endpoints) {
        // Each endpoint gets its own ident, so two equal endpoints still become two separate
        // elements. The device record is derived from the same endpoint, which keeps the two in
        // agreement.
        task_element element = task_element::with_new_ident();
        element.endpoint = e;
        element.device = endpoint::to_device(e);
        target_.lines.add_task_element(element);
    }
}

void window_commands::on_task_edit_edited(const QString& ident, const endpoint& e)
{
    target_.lines.change_endpoint(ident, e);
}

void window_commands::on_apply_pack_accepted(const model_structures::device_list& targets)
{
    if (targets.entries.isEmpty())
        return;
    // The pack is read again: the dialog holds only its targets.
    std::shared_ptr<firmware_pack::pack> pack;
    // The file may have changed or gone since the dialog was filled, so this load can fail even
    // though the first one succeeded.
    if (!target_.packs.load_pack(pack, targets.text)) {
        show_pack_errors({pack_error_line(targets.text, pack)});
        return;
    }
    // The pack goes in by reference, and this slot's own hold on it ends on return.
    target_.lines.apply_firmware_pack(*pack, targets);
}

void window_commands::show_pack_errors(const QStringList& lines)
{
    // The heading and the lines are joined by newlines: two failed packs give a text of three
    // lines. Without a front end nothing is shown.
    if (front_end* w = windows())
        w->show_message(front_end::box::critical, tr("Firmware package error"),
                        tr("Unable to load firmware packages:") + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
}
