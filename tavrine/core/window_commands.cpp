#include "core/window_commands.h"

#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "core/front_end.h"
#include "core/menus.h"
#include "device/sdk/prototype.h"
#include "model/packs/pack.h"
#include "model/program/languages.h"
#include "model/program/program_folders.h"
#include "model/program/settings_store.h"
#include "model/table/main_model.h"
#include "model/tasks/task_manager.h"
#include "model/tasks/task_variables.h"
#include "scripting/actions_db.h"
#include "scripting/sapi.h"

#include <QCoreApplication>
#include <QLocale>
#include <QUuid>

namespace vars = tasks::vars;

namespace {

// One line of the box that lists the packs that did not load.
QString pack_error_line(const QString& path, const std::shared_ptr<firmware_pack::pack>& pack)
{
    return QStringLiteral("\"%1\": error code %2").arg(path).arg(pack ? pack->error() : -1);
}

}  // namespace

window_commands::window_commands(window_target& target) : QObject(nullptr), target_(target) { }

void window_commands::on_window_help()
{
    if (front_end* w = target_.windows())
        w->show_window(front_end::window::help);
}

void window_commands::on_help_cmd_clicked(const QString& command, bool execute)
{
    if (execute) {
        target_.commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language, command);
        return;
    }
    if (front_end* w = target_.windows())
        w->console_set_input(command);
}

void window_commands::on_window_settings()
{
    if (front_end* w = target_.windows())
        w->show_window(front_end::window::settings);
}

void window_commands::on_settings_accepted()
{
    target_.apply_settings();
}

void window_commands::on_settings_applied()
{
    target_.apply_settings();
}

void window_commands::on_window_cmdline()
{
    if (front_end* w = target_.windows())
        w->show_window(front_end::window::console);
}

void window_commands::on_window_error_list()
{
    if (front_end* w = target_.windows())
        w->show_window(front_end::window::problem_report);
}

void window_commands::on_window_about()
{
    if (front_end* w = target_.windows())
        w->show_about();
}

void window_commands::on_window_import(const QString& file)
{
    if (target_.import_task_file(file).imported != 0)
        return;
    // The reasons are in the log, which the window may not show.
    if (front_end* w = target_.windows())
        w->show_message(front_end::box::warning, tr("Task file import"),
                        tr("No device was imported from %1. The log tells why.").arg(file));
}

void window_commands::on_window_export(const QString& file)
{
    if (target_.selected_idents().isEmpty()) {
        // The scripting API says "No selected tasks to export" itself.
        target_.commands().api().sapi_devices_export(file, false);
        return;
    }
    if (target_.commands().api().sapi_devices_export(file, false) != 0)
        return;
    if (front_end* w = target_.windows())
        w->show_message(front_end::box::warning, tr("Task file export"),
                        tr("Unable to write the task list to %1").arg(file));
}

void window_commands::on_window_scan()
{
    target_.start_scan(false, 0);
}

void window_commands::on_window_quit()
{
    QCoreApplication::quit();
}

void window_commands::on_window_run_list(bool no_add, bool fetch_only, bool force_update, const QStringList& idents)
{
    target_.launch(no_add, fetch_only, force_update, false, 0, idents);
}

void window_commands::on_window_clear_list()
{
    target_.clear_devices();
}

void window_commands::on_window_add_element()
{
    if (front_end* w = target_.windows())
        w->open_task_editor();
}

void window_commands::on_window_edit_element(const QString& ident)
{
    const auto l = target_.task_manager().flow(ident);
    front_end* w = target_.windows();
    if (l && w)
        w->open_task_editor(ident, vars::endpoint_of(*l));
}

void window_commands::on_window_delete_element(const QString& ident)
{
    target_.task_manager().remove_flow(ident);
    if (main_model* m = target_.table_model())
        m->remove(ident);
}

void window_commands::on_window_copy_status(const QString& ident)
{
    const auto l = target_.task_manager().flow(ident);
    front_end* w = target_.windows();
    if (l && w)
        w->copy_to_clipboard(vars::has_result(*l) ? vars::result_of(*l).text : QString());
}

void window_commands::on_window_selection_request(model_structures::selection_type type)
{
    tasks::manager& m = target_.task_manager();
    main_model* table = target_.table_model();
    for (const QString& ident : m.flow_idents()) {
        const auto l = m.flow(ident);
        if (!l)
            continue;
        bool state = false;
        if (type == model_structures::selection_type::all)
            state = true;
        else if (type == model_structures::selection_type::inverted)
            state = !vars::is_selected(*l);
        vars::set_selected(*l, state);
        if (table)
            table->set_checked(ident, state);
    }
}

void window_commands::on_window_lang()
{
    front_end* w = target_.windows();
    if (w == nullptr)
        return;
    const QStringList names = language_names();
    const int current = language_index(ui_language_or(QLocale::system().name()));
    const QString chosen = w->choose_item(tr("Languages"), tr("Choose language"), names, current);
    if (chosen.isEmpty())
        return;
    const QString code = language_code(chosen);
    if (code.isEmpty())
        return;
    target_.settings().setValue(core_constants::keys::language, code);
    target_.set_language(code);
}

void window_commands::on_window_apply_pack()
{
    front_end* w = target_.windows();
    if (w == nullptr)
        return;
    const QStringList files = target_.folders().list_pack_files(true);
    if (files.isEmpty()) {
        w->show_message(front_end::box::information, tr("Firmware packages"),
                        tr("No firmware packages found. Check their location and try again."));
        return;
    }
    QStringList errors;
    QList<front_end::pack_entry> entries;
    for (const QString& file : files) {
        std::shared_ptr<firmware_pack::pack> pack;
        front_end::pack_entry entry;
        entry.path = file;
        entry.failed = !target_.load_pack(pack, file);
        if (entry.failed)
            errors.append(pack_error_line(file, pack));
        else
            entry.targets = target_.pack_targets(*pack, false);
        entry.targets.text = file;
        entries.append(entry);
    }
    if (!errors.isEmpty())
        show_pack_errors(errors);
    w->show_packs(entries);
}

void window_commands::on_window_script_toolbar_action(const QString& uuid)
{
    target_.commands().on_window_script_toolbar_action(target_.quick_actions(), uuid);
}

void window_commands::on_window_script_toolbar_btn(const QString& action)
{
    target_.commands().on_window_script_toolbar_btn(target_.quick_actions(), action);
}

void window_commands::on_window_action_menu_executed(scripting::commands cmd, const QVariantList& args)
{
    target_.menus().on_window_action_menu_executed(cmd, args);
}

void window_commands::on_window_option_menu_executed(const QString& cmd, const QVariantList& args, bool checked)
{
    target_.menus().on_window_option_menu_executed(cmd, args, checked);
}

void window_commands::on_window_model_selection_changed(const QString& ident, bool state)
{
    if (const auto l = target_.task_manager().flow(ident))
        vars::set_selected(*l, state);
}

void window_commands::on_task_edit_added(const QList<endpoint>& endpoints)
{
    for (const endpoint& e : endpoints) {
        task_element element = task_element::with_new_ident();
        element.endpoint = e;
        element.device = endpoint::to_device(e);
        target_.add_task_element(element);
    }
}

void window_commands::on_task_edit_edited(const QString& ident, const endpoint& e)
{
    const auto l = target_.task_manager().flow(ident);
    if (!l)
        return;
    vars::set_endpoint(*l, e);
    device d = vars::device_of(*l);
    d.host = e.host;
    d.port = e.port;
    d.user = e.user;
    d.password = e.password;
    d.password_encrypted = e.password_encrypted;
    vars::set_device(*l, d);
    if (main_model* m = target_.table_model())
        m->update_display(ident, endpoint::to_string(e, false, target_.behaviour_settings().short_address));
    if (const std::shared_ptr<sdk::prototype> backend = l->state().backend)
        backend->update_device(d);
}

void window_commands::on_apply_pack_accepted(const model_structures::device_list& targets)
{
    if (targets.entries.isEmpty())
        return;
    // The pack is read again: the dialog holds only its targets.
    std::shared_ptr<firmware_pack::pack> pack;
    if (!target_.load_pack(pack, targets.text)) {
        show_pack_errors({pack_error_line(targets.text, pack)});
        return;
    }
    target_.apply_firmware_pack(*pack, targets);
}

void window_commands::show_pack_errors(const QStringList& lines)
{
    if (front_end* w = target_.windows())
        w->show_message(front_end::box::critical, tr("Firmware package error"),
                        tr("Unable to load firmware packages:") + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
}
