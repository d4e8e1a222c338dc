// Firmware update and pack commands: check and flash through the update service, repair
// devices, apply a local firmware pack and list the packs found on this computer.
#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "model/log/outside_text.h"
#include "model/packs/pack.h"
#include "model/program/file_failure.h"
#include "model/tasks/task_manager.h"
#include "model/tasks/task_parameters.h"
#include "scripting/sapi.h"

#include <QFileInfo>

void command_executor::wait_while_running()
{
    // Through the scripting API's wait, which ends when the scripts are stopped.
    api_->sapi_wait([this] { return target_.runs.running_count() > 0; });
}

command_executor::result command_executor::cmd_check_devices(const call& c)
{
    // Only the three mode words are accepted: a mistyped "fetch" must not flash every device.
    const QString& word = c.args.at(0);
    task_runs::run_mode mode = task_runs::run_mode::update;
    if (word == QLatin1String("fetch"))
        mode = task_runs::run_mode::fetch_only;
    else if (word == QLatin1String("force"))
        mode = task_runs::run_mode::force_update;
    else if (word != QLatin1String("check"))
        return fail(c, tr("Unknown check mode: %1").arg(word));

    QStringList idents = c.args.mid(1);
    if (!idents.isEmpty() && idents.at(0) == QLatin1String("all"))
        idents = target_.lines.selected_idents();
    for (auto it = idents.begin(); it != idents.end();) {
        if (target_.lines.line_of(*it)) {
            ++it;
            continue;
        }
        line(c,
             QStringLiteral("<div style='font-style: italic; color: gray;'>%1</div>")
                 .arg(tr("Skipping unknown device: %1").arg(*it).toHtmlEscaped()));
        it = idents.erase(it);
    }
    const bool jobs = c.params.contains(QStringLiteral("jobs"));
    if (!idents.isEmpty())
        target_.runs.run_list(false, mode, idents, jobs, jobs ? c.params.value(QStringLiteral("jobs")).toUInt() : 0);
    const bool ran = target_.runs.running_count() > 0;
    wait_while_running();
    if (ran && !scripts_stopped_)
        print(QStringLiteral("<div style='color: gray;'>%1</div>").arg(tr("Done")));
    return {true, QString()};
}

command_executor::result command_executor::cmd_fix_devices(const call& c)
{
    target_.lines.add_task_to_selected(core_constants::task_types::fix,
                                       {{tasks::params::force, c.params.contains(QStringLiteral("force"))}}, {}, false);
    return {true, QString()};
}

command_executor::result command_executor::cmd_apply_pack(const call& c)
{
    const QString& name = c.args.at(0);
    if (name == QLatin1String("cache"))
        return fail(c, tr("Unable to use cache as firmware package"));
    std::shared_ptr<firmware_pack::pack> pack;
    const QString file = name + QStringLiteral(".tqpack");
    if (!target_.packs.load_pack(pack, file) || !pack) {
        const file_failure unread = file_failure::of_path(file);
        return fail(c,
                    unread.failed()
                        ? tr("Error loading firmware package %1: %2").arg(log_text::shortened(file), unread.text())
                        : tr("Error loading firmware package"));
    }
    model_structures::device_list targets = target_.lines.pack_targets(*pack, true);
    const QStringList wanted = c.args.mid(1);
    if (!wanted.isEmpty()) {
        QList<model_structures::device_entry> kept;
        for (const model_structures::device_entry& e : targets.entries)
            if (wanted.contains(e.text))
                kept.append(e);
        targets.entries = kept;
    }
    if (targets.entries.isEmpty())
        return fail(c, tr("No target devices available"));
    for (const model_structures::device_entry& e : targets.entries)
        line(c, QStringLiteral("<div style='color: blue;'>%1</div>").arg(e.text.toUpper().toHtmlEscaped()));
    if (!target_.lines.apply_firmware_pack(*pack, targets))
        return fail(c, tr("Error applying firmware package"));
    return {true, name};
}

command_executor::result command_executor::cmd_describe_pack(const call& c)
{
    return fail(c, tr("Command disabled"));
}

command_executor::result command_executor::cmd_list_packs(const call& c)
{
    const bool portable = target_.settings.portable();
    for (const QString& file : target_.settings.pack_files(true)) {
        const QString entry = file.endsWith(QLatin1String(".tqpack")) ? file.chopped(7) : file;
        const QString name = QFileInfo(entry).fileName();
        line(c, (portable ? name : QStringLiteral("%1 [%2]").arg(name, entry)).toHtmlEscaped());
    }
    return {true, QString()};
}
