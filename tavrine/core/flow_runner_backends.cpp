// The flow runner's links to the lines' back-ends, and the reports of the back-ends and of the
// LAN scanner.
#include "core/flow_runner.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "model/log/outside_text.h"
#include "model/tasks/task_parameters.h"
#include "model/tasks/task_variables.h"

#include <QHostAddress>

namespace vars = tasks::vars;
namespace types = core_constants::task_types;

bool flow_runner::from_current_backend(const backend_ref& from, const QString& ident) const
{
    // A replaced back-end's reports still queued for the GUI thread belong to no task any more.
    // Compared by owner: a back-end made where a destroyed one lived is still another one.
    const backend_ptr backend = backend_of(ident);
    return backend && !backend.owner_before(from) && !from.owner_before(backend);
}

void flow_runner::link_backend(const QString& ident, const backend_ptr& backend)
{
    if (backend_links_.contains(ident))
        return;
    const backend_ref from = backend;
    sdk::prototype* b = backend.get();
    // Reports from the back-end's threads wait in reports_ and are handled on the GUI thread in
    // the order they came, a few milliseconds a turn, so 2,000 devices answering at once never
    // hold the window's input and paint behind them. One from the GUI thread is handled at once.
    const turn_queue::inlet to_core = reports_.entry();
    backend_links_.insert(
        ident,
        {connect(
             b, &sdk::prototype::done, this,
             [this, from, to_core](const QString& id) { to_core.hand_over([=] { on_sdk_done(from, id); }); },
             Qt::DirectConnection),
         connect(
             b, &sdk::prototype::failed, this,
             [this, from, to_core](const QString& id, int error, const QString& description) {
                 to_core.hand_over([=] { on_sdk_failed(from, id, error, description); });
             },
             Qt::DirectConnection),
         connect(
             b, &sdk::prototype::data_available, this,
             [this, from, to_core](const QString& id, const sdk::parameters& p) {
                 to_core.hand_over([=] { on_sdk_data_available(from, id, p); });
             },
             Qt::DirectConnection),
         connect(
             b, &sdk::prototype::flash_progress, this,
             [this, from, to_core](const QString& id, sdk::prototype::flash_progress_type stage, uint current,
                                   uint total) {
                 to_core.hand_over([=] { on_sdk_flash_progress(from, id, stage, current, total); });
             },
             Qt::DirectConnection),
         connect(
             b, &sdk::prototype::status_update, this,
             [this, from, to_core](const QString& id, const QString& status) {
                 to_core.hand_over([=] { on_sdk_status_update(from, id, status); });
             },
             Qt::DirectConnection)});
}

void flow_runner::unlink_backend(const QString& ident)
{
    for (const QMetaObject::Connection& c : backend_links_.take(ident))
        disconnect(c);
}

void flow_runner::on_sdk_done(const backend_ref& from, const QString& ident)
{
    if (!from_current_backend(from, ident))
        return;
    const auto l = line_of(ident);
    if (!l || !l->has_current())
        return;
    const tasks::task& t = l->current_task();
    if (t.type() == types::reset_configuration || t.type() == types::change_ip) {
        // The device has confirmed: only now does the line follow it to its new address.
        QHostAddress address(QStringLiteral("192.168.1.10"));
        QHostAddress subnet;
        if (t.type() == types::change_ip) {
            address = address_value(t.params().value(tasks::params::address));
            subnet = address_value(t.params().value(tasks::params::subnet));
        }
        device d = vars::device_of(*l);
        d.host = address.toString();
        d.net.HostIP = address.toIPv4Address();
        if (!subnet.isNull() && subnet.toIPv4Address() != 0)
            d.net.Submask = subnet.toIPv4Address();
        vars::set_device(*l, d);
        endpoint e = vars::endpoint_of(*l);
        e.host = address.toString();
        vars::set_endpoint(*l, e);
        if (model_)
            model_->update_display(ident, endpoint::to_string(e, false, behaviour_.short_address));
    }
    manager_.task_finished(ident);
}

void flow_runner::on_sdk_failed(const backend_ref& from, const QString& ident, int error, const QString& description)
{
    if (!from_current_backend(from, ident))
        return;
    if (error == sdk::prototype::no_open_files_error && wait_for_open_files(ident, step_not_begun(ident)))
        return;
    const QString text = tr("Error %1: %2").arg(error).arg(description);
    log_line(flow_label(ident), text, log_sources::task_tags);
    const auto l = line_of(ident);
    if (!l)
        return;
    vars::set_result(*l, text, false);
    set_row_status(ident, text, row_status::failure);
    cancel_dependent_tasks(ident);
    if (const backend_ptr backend = backend_of(ident))
        backend->drop_tmp_file();
    manager_.task_finished(ident);
}

std::function<void()> flow_runner::step_not_begun(const QString& ident)
{
    // An upload begins again with the firmware it was given, already checked and in place;
    // any other task's step is its handler, which has done nothing before the back-end.
    const auto upload = uploads_.constFind(ident);
    if (upload != uploads_.constEnd() && current_task_is(ident, upload->task))
        return upload->begin;
    const auto l = line_of(ident);
    const QString type = l && l->has_current() ? l->current_task().type() : QString();
    return [this, ident, type] { dispatch_task(type, ident); };
}

void flow_runner::on_sdk_data_available(const backend_ref& from, const QString& ident, const sdk::parameters& p)
{
    if (!from_current_backend(from, ident))
        return;
    const auto l = line_of(ident);
    if (!l)
        return;
    if (p.isEmpty()) {
        device_info_failed(ident);
        manager_.task_finished(ident);
        return;
    }
    const QString build = p.value(QStringLiteral("build")).toString();
    const QString hardware = p.value(QStringLiteral("hardware")).toString();
    const QString mac_text = p.value(QStringLiteral("mac")).toString();
    const QString serial = p.value(QStringLiteral("serial")).toString();
    const QString version = p.value(QStringLiteral("version")).toString();
    log_line(flow_label(ident),
             tr("Device serial: %1, hardware: %2, version: %3, build time: %4")
                 .arg(log_text::shortened(serial), log_text::shortened(hardware), log_text::shortened(version),
                      log_text::shortened(build)),
             log_sources::task_tags);
    endpoint e = vars::endpoint_of(*l);
    e.mac = mac_text;
    e.mtype = 1;
    vars::set_endpoint(*l, e);
    vars::set_text(*l, vars::version, version);
    vars::set_text(*l, vars::serial, serial);
    vars::set_text(*l, vars::hardware, hardware);
    vars::set_text(*l, vars::build, build);
    // Another line may reach the same device under another address: once the serial is known,
    // the two never work on it at once.
    if (!serial.isEmpty())
        manager_.add_device_key(ident, QStringLiteral("serial:%1").arg(serial));
    set_row_serial(ident, serial.toUpper());
    set_row_summary(ident, tr("%1 version %2, %3").arg(serial.toUpper(), version, build));
    manager_.task_finished(ident);
}

void flow_runner::on_sdk_flash_progress(const backend_ref& from, const QString& ident,
                                        sdk::prototype::flash_progress_type stage, uint current, uint total)
{
    if (!from_current_backend(from, ident))
        return;
    // A library loaded off the GUI thread starts once loaded, after the upload began.
    log_library_notes();
    using stage_t = sdk::prototype::flash_progress_type;
    switch (stage) {
    case stage_t::failure: {
        // The code alone says nothing, and "Error 0" reads as success: the back-end knows what
        // went wrong, and a code of 0 is no code at all.
        const backend_ptr backend = backend_of(ident);
        const QString cause = backend ? backend->failure_cause() : QString();
        const QString code = tr("Error %1").arg(current);
        if (cause.isEmpty())
            finish_upgrade(ident, false, current == 0 ? tr("no cause was reported") : code);
        else
            finish_upgrade(ident, false, current == 0 ? cause : tr("%1: %2").arg(code, cause));
        break;
    }
    case stage_t::sending:
    case stage_t::upgrading:
        show_flash_progress(ident, stage, current, total);
        break;
    // Steps of every upload that succeeds: the device has the whole image, then says it has
    // written it; what follows ends the upgrade.
    case stage_t::sending_complete:
        log_line(flow_label(ident), tr("The whole firmware is sent; the device installs it"), log_sources::task_tags);
        break;
    case stage_t::upgrading_complete:
        log_line(flow_label(ident), tr("The device reports its install finished (code %1)").arg(current),
                 log_sources::task_tags);
        break;
    case stage_t::done:
        finish_upgrade(ident, true, tr("Completed"));
        break;
    default:
        log_line(
            flow_label(ident),
            tr("Unhandled flash progress code %1: v1=%2, v2=%3").arg(static_cast<int>(stage)).arg(current).arg(total),
            log_sources::task_tags);
        break;
    }
}

void flow_runner::on_sdk_status_update(const backend_ref& from, const QString& ident, const QString& status)
{
    if (from_current_backend(from, ident))
        set_row_status(ident, status, row_status::in_progress);
}

void flow_runner::on_scanner_device_found(const device& dev)
{
    if (scanner_.is_continuous())
        add_discovered_device(dev);
}

void flow_runner::on_scanner_device_lost(const mac& address)
{
    for (const QString& ident : manager_.flow_idents()) {
        const auto l = line_of(ident);
        if (l && vars::has(*l, vars::device_record) && vars::device_of(*l).mac.to_string() == address.to_string()) {
            manager_.remove_flow(ident);
            if (model_)
                model_->remove(ident);
            return;
        }
    }
}

void flow_runner::on_scanner_done(bool interrupted)
{
    const auto devices = scanner_.devices();
    if (!scanner_.is_continuous())
        for (const device& d : devices)
            add_discovered_device(d);
    log_line(core_constants::core_prefix, tr("Found %n devices:", nullptr, devices.size()), log_sources::core_tags);
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        log_line(core_constants::core_prefix,
                 tr("* Device %1: %2").arg(it.key().to_string(), log_text::shortened(it.value().host)),
                 log_sources::core_tags);
    if (front_end* const front = windows())
        front->show_status_message(
            [found = devices.size()] { return tr("Imported %n found devices", nullptr, found); });
    scan_idle_ = true;
    events_.raise_event(QStringLiteral("scanner_done"), {});
    events_.raise_event(QStringLiteral("scanner_done"),
                        {interrupted ? QStringLiteral("manual") : QStringLiteral("autostop")});
}
