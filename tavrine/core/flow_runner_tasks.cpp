// The flow runner's task dispatcher, the runner of device steps, task endings, the device task
// handlers and the back-end selection with the firmware application.
#include "core/flow_runner.h"

#include "core/core_constants.h"
#include "model/log/log_sources.h"
#include "model/log/outside_text.h"
#include "device/sdk/exceptions.h"
#include "device/sdk/factory.h"
#include "device/sdk/ulvar.h"
#include "model/program/process_resources.h"
#include "model/tasks/task_parameters.h"
#include "model/tasks/task_variables.h"

#include <QHostAddress>

#include <cstdint>
#include <map>

namespace vars = tasks::vars;
namespace params = tasks::params;
namespace types = core_constants::task_types;

namespace {

// Gives an invalid variant both when the line has no current task and when the task lacks the
// parameter. Callers tell this by isValid() or take what the conversion yields, false for toBool()
// and 0 for toUInt().
QVariant task_param(const tasks::line& l, const QString& name)
{
    return l.has_current() ? l.current_task().params().value(name) : QVariant();
}

// A missing parameter arrives as an invalid variant, whose text is empty, so the result is a null
// QHostAddress.
QHostAddress address_param(const tasks::line& l, const QString& name)
{
    return flow_runner::address_value(task_param(l, name));
}

}  // namespace

QHostAddress flow_runner::address_value(const QVariant& v)
{
    // The stored type is tested first because QVariant has no built-in text conversion for a
    // QHostAddress. Other values are parsed as text, and text that is no address gives a null
    // QHostAddress.
    if (v.userType() == qMetaTypeId<QHostAddress>())
        return v.value<QHostAddress>();
    return QHostAddress(v.toString());
}

// Built on the first call and shared by all runners. A task type becomes runnable by its entry
// here; without one, dispatch_task fails the task as unknown.
const QMap<QString, flow_runner::handler>& flow_runner::dispatch_table()
{
    static const QMap<QString, handler> table{
        {types::apply_pack_firmware, &flow_runner::dt_apply_pack_firmware},
        {types::await_device, &flow_runner::dt_await_device},
        {types::change_ip, &flow_runner::dt_change_ip},
        {types::change_port, &flow_runner::dt_change_port},
        {types::change_subnet, &flow_runner::dt_change_subnet},
        {types::change_transfer_policy, &flow_runner::dt_change_transefer_policy},
        {types::check_updates, &flow_runner::dt_check_updates},
        {types::confirm, &flow_runner::dt_confirm},
        {types::dhcp, &flow_runner::dt_set_dhcp},
        {types::fix, &flow_runner::dt_fix_device},
        {types::flash, &flow_runner::dt_update},
        {types::identify, &flow_runner::dt_identify},
        {types::import_configuration, &flow_runner::dt_import_configuration},
        {types::reboot, &flow_runner::dt_reboot},
        {types::reset_configuration, &flow_runner::dt_reset_configuration},
        {types::set_language, &flow_runner::dt_set_language},
    };
    return table;
}

// Starts the handler of one task, in a fixed order: the stop check, the handler's lookup, the
// choice of a back-end, its linking, the call. The handler then has the duty to end the task or to
// start something that will.
void flow_runner::dispatch_task(const QString& type, const QString& ident)
{
    // A stopping run confirms what was flashed and starts nothing else.
    if (type != types::confirm && leave_undone(ident, tr("its task %1").arg(type)))
        return;
    // Looked up before the back-end is touched, so an unknown type neither creates nor replaces
    // one.
    const auto entry = dispatch_table().constFind(type);
    if (entry == dispatch_table().constEnd()) {
        // Nothing would ever end a task without a handler, and a batch run would wait for ever.
        fail_current_task(ident, tr("Unknown task: %1").arg(type), tr("Unknown task: %1").arg(type));
        return;
    }
    // A line without a back-end gets the legacy one. A line whose back-end does not list this type
    // among its operations is switched to the kind that back-end names as its fallback, and keeps
    // the present one when the answer is sdk::none.
    const backend_ptr backend = backend_of(ident);
    if (!backend) {
        // The result is not tested here. After a failure the line has no back-end, and the
        // handlers that need one fail the task themselves, as run_device_step and dt_identify do,
        // while dt_check_updates and dt_confirm can still do their work.
        ensure_backend(ident, sdk::legacy_type);
    } else if (!backend->supported_operations().contains(type)) {
        const sdk::type fallback = backend->fallback_type(type);
        if (fallback != sdk::none)
            ensure_backend(ident, fallback);
    }
    // A line run again keeps the back-end of its last run, which its end disconnected.
    if (const backend_ptr used = backend_of(ident))
        link_backend(ident, used);
    (this->*entry.value())(ident);
}

// Common path of the handlers that give the device one command. step only starts the operation and
// returns whether the back-end accepted it; an accepted task is still current when this returns.
// An empty status leaves the row's text as it is.
void flow_runner::run_device_step(const QString& ident, const QString& status, const step_fn& step,
                                  const QString& error, const after_fn& after)
{
    if (!status.isEmpty())
        set_row_status(ident, status, row_status::in_progress);
    const auto l = line_of(ident);
    // A holder of its own, so the back-end outlives the step even if the line's state lets go of
    // it meanwhile.
    const backend_ptr backend = backend_of(ident);
    if (!l || !backend) {
        fail_current_task(ident, tr("SDK init failed"), tr("System error"));
        return;
    }
    // The outcome goes to after, when one is given, before a refusal is handled: at that moment
    // the task is still the current one and its dependents are still in the line.
    const bool accepted = step(backend.get(), *l);
    if (after)
        after(accepted, *l);
    if (!accepted) {
        // A refused step has no signal to end it: end it here, or the flow would never end.
        fail_current_task(ident, error, error);
    }
}

// Ends the current task as failed. log_text goes to the log and result_text into the line's
// result, so the two can differ in detail. With the line already gone, the log entry is all that
// remains.
void flow_runner::fail_current_task(const QString& ident, const QString& log_text, const QString& result_text)
{
    log_line(flow_label(ident), log_text, log_sources::task_tags);
    const auto l = line_of(ident);
    if (!l)
        return;
    // The result and the cancelling must come before task_finished, which moves the line on: a
    // dependent task still in the line could otherwise be started after the failure.
    vars::set_result(*l, result_text, false);
    // The count is tested here so that a failing task without dependents does not log "No tasks to
    // cancel". finish_upgrade calls without this test and does log it.
    if (l->has_current() && l->dependent_count() > 0)
        cancel_dependent_tasks(ident);
    manager_.task_finished(ident);
}

void flow_runner::cancel_dependent_tasks(const QString& ident)
{
    const auto l = line_of(ident);
    if (!l || !l->has_current())
        return;
    // Taken before drop_dependents, because the names and their number are still needed for the
    // log afterwards.
    const QMap<QString, QString> dependents = l->dependents();
    if (dependents.isEmpty()) {
        log_line(flow_label(ident), tr("No tasks to cancel"), log_sources::task_tags);
        return;
    }
    log_line(flow_label(ident), tr("Cancelling tasks: %1").arg(dependents.values().join(QStringLiteral(", "))),
             log_sources::task_tags);
    // The count comes from the removal itself and may differ from the list: two removed out of
    // three listed reads "Tasks cancelled 2/3".
    const int removed = l->drop_dependents();
    log_line(flow_label(ident), tr("Tasks cancelled %1/%2").arg(removed).arg(dependents.size()),
             log_sources::task_tags);
}

// Returns true when the line holds an initialised back-end of the wanted kind. One of the same
// kind is kept as it is; another kind is unlinked and replaced. After a failed creation or init
// the line has no back-end, not the former one.
bool flow_runner::ensure_backend(const QString& ident, sdk::type kind)
{
    const auto l = line_of(ident);
    if (!l)
        return false;
    tasks::line_state& state = l->state();
    const backend_ptr current = state.backend;
    if (current && state.backend_kind == kind)
        return true;
    if (current) {
        unlink_backend(ident);
        current->drop_tmp_file();
        // The old back-end goes now; its destructor waits for its queue thread to end.
        state.backend.reset();
        // Reset along with the pointer, so that a failure below does not leave the kind of a
        // back-end the line no longer has; begin_flash reads this field to report a change.
        state.backend_kind = sdk::none;
    }
    backend_ptr created;
    // A failed creation is logged with the exception's text. A failed init below is reported by
    // the return value alone, so the caller has to say something.
    try {
        created.reset(sdk::create(kind));
    } catch (const sdk::creating_exception& e) {
        log_line(flow_label(ident), e.message(), log_sources::task_tags);
        return false;
    }
    if (!created->init(ident, vars::device_of(*l)))
        return false;
    // The state is filled in only after init has succeeded. dispatch_task links the line's
    // back-end again before calling the handler, so on that path link_backend runs twice for a new
    // one.
    link_backend(ident, created);
    state.backend = created;
    state.backend_kind = kind;
    return true;
}

// Empty when the line has no offer as well as when the offer lists nothing, so callers test
// isEmpty() before first().
client::update_resp::firmware_list flow_runner::offered_firmware(const tasks::line& l)
{
    return l.state().offer ? l.state().offer->updates : client::update_resp::firmware_list();
}

// The first offered firmware decides. Without an offer, as can happen with pack firmware, an empty
// name is looked up with legacy_type as the default.
sdk::type flow_runner::wanted_sdk_type(const tasks::line& l) const
{
    const auto offered = offered_firmware(l);
    const QString name = offered.isEmpty() ? QString() : offered.first().sdk_type;
    return static_cast<sdk::type>(sdk::type_from_name(name, sdk::legacy_type));
}

void flow_runner::flash_firmware(const QString& ident, const QByteArray& data)
{
    // One downloaded file can be what thousands of lines wait for: their uploads begin in the
    // order asked, a few milliseconds a turn. A line that has moved on by then is left alone.
    const QString task = current_task_uuid(ident);
    // The captured data shares its bytes with the caller's QByteArray, so many queued lines do not
    // multiply the firmware in memory. The task's uuid is captured too, since ident alone would
    // still match after the line went on to another task.
    reports_.queue([this, ident, data, task] {
        if (current_task_is(ident, task))
            begin_flash(ident, data);
    });
}

void flow_runner::log_library_notes()
{
    for (const QString& note : sdk::ulvar::take_library_notes())
        log_.session_log_line(QStringLiteral("UlvarSDK"), note);
}

// Prepares the upload: checks that it may begin, reserves nothing but tests for free descriptors,
// switches the back-end, writes the temporary file where one is used, then hands over to
// start_upload. It is also its own retry after a wait, so the checks run again from the top.
void flow_runner::begin_flash(const QString& ident, const QByteArray& data)
{
    const auto l = line_of(ident);
    if (!l)
        return;
    // The firmware may arrive after the run was stopped, or the update service be switched off
    // (nothing could confirm it then): the upload has not begun yet.
    if (leave_undone(ident, tr("its upload")) || service_->refuse_unconfirmable_flash(ident))
        return;
    const sdk::type wanted = wanted_sdk_type(*l);
    // The upload needs descriptors of its own (its connection or a device library's session, the
    // firmware file; a library being loaded, its own): without them it waits for another line to
    // end, as the start of a queue thread does, rather than failing inside a library.
    const std::uint64_t needed = process_resources::descriptors_per_line +
        (wanted == sdk::legacy_type ? 0 : process_resources::descriptors_per_library);
    if (process_resources::free_descriptors() < needed) {
        // False means that the line could not be put to wait; nothing would call back later, so
        // the task is failed at once.
        if (!wait_for_open_files(ident, [this, ident, data] { begin_flash(ident, data); })) {
            const QString text = tr("No upload could begin for the device: the limit of open files is reached");
            fail_current_task(ident, text, text);
        }
        return;
    }
    log_line(flow_label(ident), tr("Now using %1 functionality").arg(sdk::type_name(wanted)), log_sources::task_tags);
    // Read before ensure_backend, which overwrites backend_kind; read afterwards it would equal
    // the wanted kind and the change would go unlogged.
    const sdk::type used = l->state().backend_kind;
    const bool ready = ensure_backend(ident, wanted);
    // Logged before the result is tested, so that the notes of a library appear also when its
    // back-end failed to start.
    log_library_notes();
    if (!ready) {
        fail_current_task(ident, tr("SDK init failed"), tr("System error"));
        return;
    }
    if (used != wanted)
        log_line(flow_label(ident),
                 tr("Now changing used functionality from %1 to %2").arg(sdk::type_name(used), sdk::type_name(wanted)),
                 log_sources::task_tags);
    const backend_ptr backend = backend_of(ident);
    // Back-ends that flash from a file get the firmware written now; the others receive the bytes
    // directly in start_upload.
    if (backend->uses_tmp_file()) {
        try {
            // Writing fails in two ways, false for an I/O error and an exception for a content
            // mismatch. Both drop the file and end the task, as no upload follows that could do
            // so.
            if (!backend->write_tmp_file(data, true)) {
                backend->drop_tmp_file();
                fail_current_task(ident, tr("File I/O failed"), tr("Input-output error"));
                return;
            }
        } catch (const sdk::tmp_file_exception&) {
            backend->drop_tmp_file();
            fail_current_task(ident, tr("Temporary file data mismatch"), tr("Input-output error"));
            return;
        }
    }
    start_upload(ident, data);
}

// Called by begin_flash and kept in uploads_ as a step that can be run again, so it looks up the
// line and the back-end afresh and repeats the stop check.
void flow_runner::start_upload(const QString& ident, const QByteArray& data)
{
    const auto l = line_of(ident);
    const backend_ptr backend = backend_of(ident);
    if (!l || !l->has_current() || !backend)
        return;
    // A line that waited for open files with its firmware in place may see the run stop first,
    // or the update service switched off.
    if (leave_undone(ident, tr("its upload")) || service_->refuse_unconfirmable_flash(ident)) {
        // begin_flash has already written the file by now, so leaving here has to remove it.
        backend->drop_tmp_file();
        return;
    }
    // Stored before the flash call, so that the entry exists for whatever the back-end does during
    // it. The task's uuid ties the step to this task, and a later upload of the same line replaces
    // the entry.
    uploads_.insert(ident, task_step{l->current_task().uuid(), [this, ident, data] { start_upload(ident, data); }});
    // The path is left empty because write_tmp_file has already given this back-end its file.
    const bool accepted = backend->uses_tmp_file() ? backend->flash_file(QString()) : backend->flash(data);
    if (!accepted) {
        backend->drop_tmp_file();
        fail_current_task(ident, tr("Failed to upgrade: %1").arg(tr("the upgrade was refused")),
                          tr("Failed to upgrade: %1").arg(tr("the upgrade was refused")));
    }
}

// Turns the back-end's reports into the row's text, which changes with each report, and into one
// log line as a stage begins. The stage is kept under the task's uuid, so a later task of the line
// starts from its own.
void flow_runner::show_flash_progress(const QString& ident, sdk::prototype::flash_progress_type stage, uint current,
                                      uint total)
{
    const auto l = line_of(ident);
    if (!l || !l->has_current())
        return;
    const QString task = l->current_task().uuid();
    tasks::line_state& state = l->state();
    const tasks::upgrade_stage shown = state.stage_of(task);
    QString text;
    if (stage == sdk::prototype::flash_progress_type::sending) {
        // Only an idle task enters uploading. A sending report that comes after upgrading began
        // changes the row's text but does not set the stage back or log again.
        if (shown == tasks::upgrade_stage::idle) {
            state.set_stage(task, tasks::upgrade_stage::uploading);
            log_line(flow_label(ident), tr("Now uploading the file"), log_sources::task_tags);
        }
        text = tr("Uploading: %1%").arg(sdk::sending_percent(state.backend_kind, current, total));
    } else {
        // Tested against upgrading rather than uploading, so a device that reports no sending at
        // all still gets its log line.
        if (shown != tasks::upgrade_stage::upgrading) {
            state.set_stage(task, tasks::upgrade_stage::upgrading);
            log_line(flow_label(ident), tr("Now upgrading the device"), log_sources::task_tags);
        }
        // In this stage current is shown as a percentage as it stands, 40 giving "Upgrading: 40%",
        // and total is not used.
        text = tr("Upgrading: %1%").arg(current);
    }
    set_row_status(ident, text, row_status::in_progress);
}

// Ends a flash task with the device's outcome. text is the reason for a failure and is not used on
// success.
void flow_runner::finish_upgrade(const QString& ident, bool success, const QString& text)
{
    const auto l = line_of(ident);
    if (!l)
        return;
    // Back to idle, so that the same task run again logs the start of its upload anew.
    if (l->has_current())
        l->state().set_stage(l->current_task().uuid(), tasks::upgrade_stage::idle);
    const QString message = success ? tr("Done upgrading") : tr("Failed to upgrade: %1").arg(text);
    log_line(flow_label(ident), message, log_sources::task_tags);
    vars::set_result(*l, message, success);
    set_row_status(ident, message, success ? row_status::success : row_status::failure);
    if (const backend_ptr backend = backend_of(ident))
        backend->drop_tmp_file();
    // Said before the line goes on: ending the task starts the next one (the confirmation) or
    // ends the flow, which the log must not show ahead of this task's end.
    log_line(flow_label(ident), success ? tr("Task completed") : tr("Task failed"), log_sources::task_tags);
    if (success) {
        // The line takes over the version just flashed, which dt_check_updates sends as the
        // device's version in a later request. Without an offer the stored version stays.
        const auto offered = offered_firmware(*l);
        if (!offered.isEmpty())
            vars::set_text(*l, vars::version, offered.first().firmware);
    } else {
        // Done before task_finished, so that a confirmation depending on this flash is not started
        // after a failure.
        cancel_dependent_tasks(ident);
    }
    manager_.task_finished(ident);
}

// Does not go through run_device_step: it sets no row status, and a missing back-end gets the same
// texts as a refused request.
void flow_runner::dt_identify(const QString& ident)
{
    const backend_ptr backend = backend_of(ident);
    if (!backend || !backend->identify())
        fail_current_task(ident, tr("Can't get the device information"), tr("Unable to continue"));
}

void flow_runner::dt_await_device(const QString& ident)
{
    run_device_step(
        ident, tr("Awaiting device..."),
        [](sdk::prototype* b, tasks::line& l) {
            // An absent timeout becomes 60, while one given as 0 is passed on as 0.
            const QVariant timeout = task_param(l, params::timeout);
            return b->await(address_param(l, params::address), timeout.isValid() ? timeout.toFloat() : 60.0f);
        },
        tr("Device is gone."));
}

void flow_runner::dt_change_ip(const QString& ident)
{
    // The line keeps the old address until the device has confirmed the change (on_sdk_done).
    run_device_step(
        ident, tr("Changing IP-address..."),
        [](sdk::prototype* b, tasks::line& l) {
            // Without a subnet parameter the back-end gets a null address in its place.
            const QVariant subnet = task_param(l, params::subnet);
            return b->change_ip(address_param(l, params::address),
                                subnet.isValid() ? address_param(l, params::subnet) : QHostAddress());
        },
        tr("Can't change the IP-address of the device."));
}

void flow_runner::dt_change_port(const QString& ident)
{
    run_device_step(
        ident, tr("Changing port..."),
        [](sdk::prototype* b, tasks::line& l) {
            // A missing or non-numeric value becomes port 0. The cast keeps the low 16 bits, so
            // the task must carry a number up to 65535.
            return b->change_port(task_param(l, params::port_type).toString(),
                                  static_cast<quint16>(task_param(l, params::port_value).toUInt()));
        },
        tr("Can't change the port number"));
}

void flow_runner::dt_change_subnet(const QString& ident)
{
    run_device_step(
        ident, tr("Changing subnet mask..."),
        [](sdk::prototype* b, tasks::line& l) { return b->change_subnet(address_param(l, params::subnet)); },
        tr("Can't change the subnet mask"));
}

void flow_runner::dt_change_transefer_policy(const QString& ident)
{
    run_device_step(
        ident, tr("Changing transfer policy..."),
        [](sdk::prototype* b, tasks::line& l) {
            // The task type's own name is also the name of the device operation, so the two must
            // stay the same.
            return b->execute_named(types::change_transfer_policy, {task_param(l, params::policy).toString()}, true,
                                    true, true, true);
        },
        tr("Can't change the transfer policy"));
}

void flow_runner::dt_set_dhcp(const QString& ident)
{
    const auto l = line_of(ident);
    // Read ahead of the step because the status and error texts depend on it too. A missing line
    // counts as disabling here, but run_device_step then stops before the command.
    const bool enable = l && task_param(*l, params::enable).toBool();
    run_device_step(
        ident, enable ? tr("Enabling DHCP...") : tr("Disabling DHCP..."),
        [enable](sdk::prototype* b, tasks::line&) { return b->set_dhcp(enable); },
        enable ? tr("Can't enable DHCP") : tr("Can't disable DHCP"));
}

void flow_runner::dt_fix_device(const QString& ident)
{
    // An absent force parameter means false.
    run_device_step(
        ident, tr("Fixing..."),
        [](sdk::prototype* b, tasks::line& l) { return b->fix(task_param(l, params::force).toBool()); },
        tr("Can't fix the device."));
}

void flow_runner::dt_import_configuration(const QString& ident)
{
    run_device_step(
        ident, tr("Configuration import..."),
        [](sdk::prototype* b, tasks::line& l) {
            return b->import_configuration(task_param(l, params::file).toString());
        },
        tr("Can't import device configuration"));
}

void flow_runner::dt_reboot(const QString& ident)
{
    run_device_step(
        ident, tr("Rebooting..."), [](sdk::prototype* b, tasks::line&) { return b->reboot(); },
        tr("Can't reboot the device."));
}

void flow_runner::dt_reset_configuration(const QString& ident)
{
    run_device_step(
        ident, tr("Resetting configuration..."),
        [](sdk::prototype* b, tasks::line& l) {
            sdk::parameters options;
            // Put in even when the task lacks the parameter, as false, so the back-end finds the
            // key in both cases.
            options.insert(QStringLiteral("network_only"), task_param(l, params::network_only).toBool());
            return b->reset_configuration(options);
        },
        tr("Can't reset the device configuration."));
}

void flow_runner::dt_set_language(const QString& ident)
{
    run_device_step(
        ident, tr("Setting the language..."),
        [](sdk::prototype* b, tasks::line& l) { return b->set_language(task_param(l, params::language).toString()); },
        tr("Can't set the language"));
}

// Works through the update service, not the back-end. The request is made up from the line's
// variables, so what identification stored there has to be in place first.
void flow_runner::dt_check_updates(const QString& ident)
{
    const auto l = line_of(ident);
    if (!l)
        return;
    set_row_status(ident, tr("Checking updates..."), row_status::in_progress);
    const endpoint e = vars::endpoint_of(*l);
    client::device_info info;
    info.kind = e.mtype;
    info.hardware = vars::text(*l, vars::hardware);
    info.version = vars::text(*l, vars::version);
    info.build = vars::text(*l, vars::build);
    info.mac = e.mac;
    info.host = e.host;
    info.port = e.port;
    info.force_update = task_param(*l, params::force_update).toBool();
    const QString serial = vars::text(*l, vars::serial);
    // A refused request brings no answer that could end the task, so it is failed here. The
    // message is logged twice, under the core's prefix and under the flow's label.
    if (!service_->request_update(ident, serial, info)) {
        log_line(core_constants::core_prefix, tr("Can't check updates for the \"%1\"").arg(log_text::shortened(serial)),
                 log_sources::core_tags);
        fail_current_task(ident, tr("Can't check updates for the \"%1\"").arg(log_text::shortened(serial)),
                          tr("Execution interrupted"));
    }
}

// Handler of the flash type. The firmware comes from the cache or from a download of the first
// offered version; a line with no offer fails at once.
void flow_runner::dt_update(const QString& ident)
{
    const auto l = line_of(ident);
    if (!l)
        return;
    set_row_status(ident, tr("Downloading update..."), row_status::in_progress);
    const QString serial = vars::text(*l, vars::serial);
    const auto offered = offered_firmware(*l);
    if (offered.isEmpty()) {
        fail_current_task(ident, tr("No firmware to apply"), tr("No firmware to apply"));
        return;
    }
    const QString version = offered.first().firmware;
    // Cached by version, so lines that need the same one can share a download. An empty array
    // means that it is not there yet.
    const QByteArray cached = service_->cached_firmware(version);
    if (!cached.isEmpty()) {
        flash_firmware(ident, cached);
        return;
    }
    // The task stays current after this call; the upload has to be started when the data is there.
    service_->request_download(ident, serial, version);
}

// The one type that dispatch_task lets through while a run is stopping, so it must not rely on the
// run still being active.
void flow_runner::dt_confirm(const QString& ident)
{
    const auto l = line_of(ident);
    if (!l)
        return;
    const QString serial = vars::text(*l, vars::serial);
    if (!service_->request_confirm(ident, serial)) {
        fail_current_task(ident, tr("Can't confirm the update for the \"%1\"").arg(log_text::shortened(serial)),
                          tr("Execution interrupted"));
    }
}

void flow_runner::dt_apply_pack_firmware(const QString& ident)
{
    const auto l = line_of(ident);
    if (!l)
        return;
    // The data comes with the line, so neither an offer nor the cache is consulted. From here the
    // path is that of a downloaded firmware, including the choice of back-end by wanted_sdk_type.
    flash_firmware(ident, vars::pack_firmware_of(*l));
}
