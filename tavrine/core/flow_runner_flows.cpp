// The flow runner's device-table status, flows, scans and firmware packs.
#include "core/flow_runner.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "model/log/outside_text.h"
#include "model/packs/pack.h"
#include "model/program/settings_store.h"
#include "model/tasks/task_variables.h"

#include <QHostAddress>

namespace vars = tasks::vars;

// Keeps three things in step under one ident: the flow in manager_, the variables on its line, and
// a row in model_, which may be absent, in which case the flows work without a table. A discovered
// device becomes a task element, then a line with its keys, variables and back-end, and last a
// row. Tasks are put on lines first and run afterwards. A scan clears the flows and rows before it
// starts, so it is refused while the queue is running. Firmware packs find their lines by the
// serial that the device itself has reported.
QString flow_runner::flow_label(const QString& ident) const
{
    const auto l = line_of(ident);
    if (!l)
        return ident;
    return log_text::shortened(endpoint::to_string(vars::endpoint_of(*l), true, false));
}

void flow_runner::set_row_status(const QString& ident, const QString& text, row_status status)
{
    if (!model_)
        return;
    model_->update_status(ident, text);
    QColor colour;
    switch (status) {
    case row_status::failure:
        colour = QColor::fromRgb(255, 225, 220);
        break;
    case row_status::success:
        colour = QColor::fromRgb(220, 255, 225);
        break;
    case row_status::in_progress:
        colour = QColor::fromRgb(255, 255, 225);
        break;
    }
    model_->update_color(ident, colour);
}

void flow_runner::set_row_serial(const QString& ident, const QString& text)
{
    if (model_)
        model_->update_serial(ident, text);
}

void flow_runner::set_row_summary(const QString& ident, const QString& text)
{
    if (model_)
        model_->update_summary(ident, text);
}

std::shared_ptr<tasks::line> flow_runner::line_of(const QString& ident) const
{
    return manager_.flow(ident);
}

// Resolving a text can yield an ident that no flow has, so the result is checked against the
// manager. An empty string means no such line.
QString flow_runner::find_line(const QString& text) const
{
    const QString ident = manager_.resolve_ident(text);
    return manager_.contains(ident) ? ident : QString();
}

void flow_runner::start_line(const QString& ident)
{
    if (refused_after_stop({ident}))
        return;
    manager_.enqueue({ident});
    manager_.start_flow(ident);
}

// A selection type other than all or inverted clears the selection. Inversion works from the flag
// on the line, not from the row's check mark; both are then set to the same state.
void flow_runner::select_lines(model_structures::selection_type type)
{
    for (const QString& ident : manager_.flow_idents()) {
        const auto l = manager_.flow(ident);
        if (!l)
            continue;
        bool state = false;
        if (type == model_structures::selection_type::all)
            state = true;
        else if (type == model_structures::selection_type::inverted)
            state = !vars::is_selected(*l);
        vars::set_selected(*l, state);
        if (model_)
            model_->set_checked(ident, state);
    }
}

void flow_runner::remove_line(const QString& ident)
{
    manager_.remove_flow(ident);
    if (model_)
        model_->remove(ident);
}

void flow_runner::change_endpoint(const QString& ident, const endpoint& e)
{
    const auto l = manager_.flow(ident);
    if (!l)
        return;
    vars::set_endpoint(*l, e);
    // The stored device is read back and only its address and login fields are replaced, so the
    // rest, such as the MAC address, survives the change.
    device d = vars::device_of(*l);
    d.host = e.host;
    d.port = e.port;
    d.user = e.user;
    d.password = e.password;
    d.password_encrypted = e.password_encrypted;
    vars::set_device(*l, d);
    if (model_)
        model_->update_display(ident, endpoint::to_string(e, false, behaviour_.short_address));
    // A back-end that already exists is handed the changed device as well; setting the line's
    // variables alone would not tell it.
    if (const std::shared_ptr<sdk::prototype> backend = l->state().backend)
        backend->update_device(d);
}

backend_ptr flow_runner::backend_of(const QString& ident) const
{
    const auto l = line_of(ident);
    return l ? l->state().backend : backend_ptr();
}

QString flow_runner::current_task_uuid(const QString& ident) const
{
    const auto l = line_of(ident);
    return l && l->has_current() ? l->current_task().uuid() : QString();
}

// An empty uuid is refused first: current_task_uuid returns an empty string for an unknown or idle
// line, and the two would otherwise match.
bool flow_runner::current_task_is(const QString& ident, const QString& uuid) const
{
    return !uuid.isEmpty() && current_task_uuid(ident) == uuid;
}

namespace {

// Two lines that name one address and port reach one device; names and address texts are
// compared in their usual form.
QString address_key(const endpoint& e)
{
    // QHostAddress looks no names up, so it is null for a host name, which is then only trimmed
    // and lower-cased: " Cam1 " with port 8000 gives "address:cam1:8000".
    const QHostAddress address(e.host);
    const QString host = address.isNull() ? e.host.trimmed().toLower() : address.toString();
    // Both values go in through one arg call. An IPv6 host with a scope, such as fe80::1%2, holds
    // a place marker of its own, and a second chained arg would put the port there too.
    return QStringLiteral("address:%1:%2").arg(host, QString::number(e.port));
}

}  // namespace

void flow_runner::add_task_element(const task_element& e)
{
    const auto l = manager_.add_flow(e.ident);
    // The address key is known from the start; the serial key joins it in on_sdk_data_available,
    // once the device has answered.
    manager_.add_device_key(e.ident, address_key(e.endpoint));
    vars::set_selected(*l, true);
    vars::set_endpoint(*l, e.endpoint);
    vars::set_text(*l, vars::ident, e.ident);
    vars::set_device(*l, e.device);
    // flow_label reads the endpoint from the line, so this has to come after set_endpoint.
    log_line(flow_label(e.ident), tr("Introduced: flow ident %1").arg(e.ident), log_sources::task_tags);
    ensure_backend(e.ident, static_cast<sdk::type>(sdk::type_for_device(endpoint::to_device(e.endpoint))));
    if (model_) {
        main_model::record r;
        r.ident = e.ident;
        r.display = endpoint::to_string(e.endpoint, false, behaviour_.short_address);
        r.mac = e.endpoint.mac;
        const first_texts first = row_first_texts();
        r.summary = first.summary;
        r.status = first.status;
        model_->append(r);
    }
}

// These texts also serve as marks: retranslate_rows takes a row that still shows one of them as
// having nothing newer to tell.
flow_runner::first_texts flow_runner::row_first_texts()
{
    return {tr("No information"), tr("Added")};
}

// The caller must take the old texts before the language changes, since tr gives the new ones by
// now. Summary and status are compared separately, so a row with a real summary but the first
// status gets only its status replaced.
void flow_runner::retranslate_rows(const first_texts& before)
{
    if (!model_)
        return;
    const first_texts now = row_first_texts();
    for (int row = 0; row < model_->rowCount(); ++row) {
        const main_model::record& r = model_->at(row);
        if (r.summary == before.summary)
            model_->update_summary(r.ident, now.summary);
        if (r.status == before.status)
            model_->update_status(r.ident, now.status);
    }
}

// The address and login are copied into the endpoint as well, because add_task_element builds the
// address key, the back-end type and the display text from the endpoint, not from the device.
void flow_runner::add_discovered_device(const device& d)
{
    task_element e = task_element::with_new_ident();
    e.device = d;
    e.endpoint.mac = d.mac.to_string();
    e.endpoint.host = d.host;
    e.endpoint.port = d.port;
    e.endpoint.user = d.user;
    e.endpoint.password = d.password;
    e.endpoint.password_encrypted = d.password_encrypted;
    e.endpoint.mtype = static_cast<std::uint16_t>(d.kind);
    add_task_element(e);
}

void flow_runner::add_task(const QString& ident, const tasks::task& t)
{
    if (const auto l = line_of(ident))
        l->add_task(t);
}

// Refusal is decided for the whole selection before a line gets a task. The follow-up is built
// from the finished first task, parameters included, and is placed right after it on the same
// line. With hold set, the tasks stay on their lines and nothing is queued or run here.
void flow_runner::add_task_to_selected(const QString& type, const QMap<QString, QVariant>& params,
                                       const std::function<tasks::task(const QString&, const tasks::task&)>& follow_up,
                                       bool hold)
{
    const QStringList idents = selected_idents();
    if (refused_after_stop(idents))
        return;
    for (const QString& ident : idents) {
        tasks::task t(type);
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            t.set_param(it.key(), it.value());
        add_task(ident, t);
        if (follow_up)
            add_task(ident, follow_up(ident, t));
    }
    if (!hold) {
        manager_.enqueue(idents);
        manager_.run(false, 0);
        update_run_status();
    }
}

QStringList flow_runner::selected_idents() const
{
    QStringList result;
    for (const QString& ident : manager_.flow_idents()) {
        const auto l = line_of(ident);
        if (l && vars::is_selected(*l))
            result.append(ident);
    }
    return result;
}

// The match is exact, letter case included, against the serial as the device reported it; the
// upper-case form is only for the table. A line whose device has not reported yet is passed over,
// the first match wins, and an empty string means none.
QString flow_runner::flow_by_serial(const QString& serial) const
{
    for (const QString& ident : manager_.flow_idents()) {
        const auto l = line_of(ident);
        if (l && vars::has(*l, vars::serial) && vars::text(*l, vars::serial) == serial)
            return ident;
    }
    return {};
}

// This marks the failure and cancels the dependent tasks but does not end the current one: the
// caller does that with task_finished afterwards. The summary goes back to its first text, so a
// change of language still reaches it.
void flow_runner::device_info_failed(const QString& ident)
{
    log_line(flow_label(ident), tr("Can't get the device information"), log_sources::task_tags);
    set_row_status(ident, tr("Unable to continue"), row_status::failure);
    set_row_summary(ident, row_first_texts().summary);
    if (const auto l = line_of(ident))
        vars::set_result(*l, tr("Unable to continue"), false);
    cancel_dependent_tasks(ident);
}

// While a line is running nothing is touched and the answer is false; otherwise rows and flows go
// together.
bool flow_runner::clear_devices()
{
    if (manager_.running_count() != 0)
        return false;
    if (model_)
        model_->clear();
    manager_.clear();
    return true;
}

void flow_runner::start_scan(bool counted, quint64 count)
{
    // Refused in a warning box in the window, in the log without one.
    const auto refuse = [this](const QString& title, const QString& text) {
        if (front_end* const front = windows())
            front->show_message(front_end::box::warning, title, text);
        else
            log_line(core_constants::core_prefix, text, log_sources::core_tags);
    };
    if (manager_.running_count() > 0) {
        refuse(tr("The queue is busy"),
               tr("Unable to run scan while the queue is active. Wait for the queue to finish and try again."));
        return;
    }
    if (scanner_.is_running()) {
        refuse(tr("Already launched"), tr("Wait for the scan to finish or cancel it."));
        return;
    }
    // The result needs no look, as a running queue has already been turned away above.
    clear_devices();
    // A continuous scan adds each device as it is reported, a single one adds them all in
    // on_scanner_done.
    if (counted)
        scanner_.scan_continuous(count);
    else
        scanner_.scan_once();
    scan_idle_ = false;
    // The message is passed as a function, so it captures its values by copy and does not depend
    // on this call's variables.
    if (front_end* const front = windows())
        front->show_status_message([counted, count] {
            return counted ? tr("Searching for %1 devices...").arg(count) : tr("Searching for devices...");
        });
}

// A pack entry's name is compared with the serials of the lines. Entries without a line are listed
// as disabled, or left out when only_with_flow is set.
model_structures::device_list flow_runner::pack_targets(const firmware_pack::pack& pack, bool only_with_flow) const
{
    model_structures::device_list list;
    for (const firmware_pack::hardware_entry& h : pack.hardware_list()) {
        model_structures::device_entry row;
        row.text = h.name;
        row.index = static_cast<quint8>(h.index);
        row.info = pack.sdk_type(pack.version_at(row.index));
        row.enabled = !flow_by_serial(h.name).isEmpty();
        row.checked = true;
        if (row.enabled || !only_with_flow)
            list.entries.append(row);
    }
    return list;
}

// Each target passed in is applied whatever its checked flag says, so the caller passes just the
// chosen ones. False means the run was refused; true does not promise that a line got a task.
bool flow_runner::apply_firmware_pack(const firmware_pack::pack& pack, const model_structures::device_list& targets)
{
    QStringList idents;
    for (const model_structures::device_entry& target : targets.entries)
        idents.append(flow_by_serial(target.text));
    if (refused_after_stop(idents))
        return false;
    lock_for_run();
    for (const model_structures::device_entry& target : targets.entries) {
        const QString version = pack.version_at(target.index);
        const QByteArray data = service_->pack_firmware(pack, version);
        // A target whose firmware comes back empty is skipped, and the others still go ahead.
        if (data.isEmpty())
            continue;
        // Unlike flow_by_serial, which stops at the first match, this reaches every line with the
        // target's serial.
        for (const QString& ident : manager_.flow_idents()) {
            const auto l = line_of(ident);
            if (!l || vars::text(*l, vars::serial) != target.text)
                continue;
            vars::set(*l, vars::pack_firmware, data);
            QString sdk_type = pack.sdk_type(version);
            // The pack's own type comes first, then the setting, and "legacy" when neither is
            // given.
            if (sdk_type.isEmpty())
                sdk_type = host_.settings()
                               .value(core_constants::keys::firmware_pack_functionality, QStringLiteral("legacy"))
                               .toString();
            client::update_resp::firmware f;
            f.firmware = version;
            f.type = 0;
            f.sdk_type = sdk_type;
            // The pack offers its firmware as the update service would; the status is not read.
            l->state().offer = std::make_shared<const client::update_resp>(client::update_resp{QString(), {f}});
            add_task(ident, tasks::task(core_constants::task_types::apply_pack_firmware));
        }
    }
    manager_.run(false, 0);
    update_run_status();
    return true;
}
