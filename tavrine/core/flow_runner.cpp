// The flow runner's building and end, the run list, task-list import, task-manager events, run
// status and settings application.
#include "core/flow_runner.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "device/sdk/ulvar.h"
#include "model/crypto/export_password_key.h"
#include "model/csv/csv_task_file.h"
#include "model/log/log_sources.h"
#include "model/log/outside_text.h"
#include "model/program/process_resources.h"
#include "model/program/settings_store.h"
#include "model/tasks/task_parameters.h"
#include "model/tasks/task_variables.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vars = tasks::vars;
namespace types = core_constants::task_types;

flow_runner::flow_runner(flow_host& host, log_sink& log, event_sink& events)
    : QObject(nullptr), host_(host), log_(log), events_(events)
{
    connect(&scanner_, &scanner::device_found, this,
            [this](const mac&, const device& dev) { on_scanner_device_found(dev); });
    connect(&scanner_, &scanner::device_lost, this, [this](const mac& address) { on_scanner_device_lost(address); });
    connect(&scanner_, &scanner::done, this, [this](bool interrupted) { on_scanner_done(interrupted); });
    connect(&manager_, &tasks::manager::flow_started, this,
            [this](const QString& ident) { on_task_manager_flow_started(ident); });
    connect(&manager_, &tasks::manager::flow_ended, this,
            [this](const QString& ident) { on_task_manager_flow_ended(ident); });
    connect(&manager_, &tasks::manager::task_running, this,
            [this](const QString& flow, const QString& name, const QString& uuid) {
                on_task_manager_task_running(flow, name, uuid);
            });
    connect(&manager_, &tasks::manager::flow_waiting, this,
            [this](const QString& flow, const QString& holder) { on_task_manager_flow_waiting(flow, holder); });
    // The device SDK's load and start hold every device that needs it: what takes long is said.
    connect(sdk::ulvar::notices(), &sdk::ulvar_notices::noted, this,
            [this](const QString& text) { log_line(core_constants::core_prefix, text, log_sources::core_tags); });
}

flow_runner::~flow_runner()
{
    // The quit's end reaches parts that may be gone already.
    quit_end_ = {};
    filter_.setSourceModel(nullptr);
    model_.reset();
    // Back-ends stop their queue threads in their destructors; drop them while the runner's
    // handlers still exist, before the lines go with the task manager.
    for (const QString& ident : manager_.flow_idents())
        if (const auto l = manager_.flow(ident))
            l->state().backend.reset();
}

void flow_runner::open_device_table()
{
    model_ = std::make_unique<main_model>();
    filter_.setSourceModel(model_.get());
}

void flow_runner::log_line(const QString& source, const QString& text, const QStringList& tags)
{
    log_.log_line(source, text, tags);
}

front_end* flow_runner::windows() const
{
    return host_.windows();
}

void flow_runner::set_client_disabled(bool disabled, const QString& cause)
{
    host_.set_client_disabled(disabled, cause);
}

flow_runner::task_file_import flow_runner::import_task_file(const QString& file)
{
    task_file_import result;
    const csv_import_result imported = import_csv(file);
    if (imported.failed) {
        log_line(core_constants::core_prefix, tr("%1: %2").arg(log_text::shortened(file), imported.error),
                 log_sources::core_tags);
        result.error = imported.error;
        return result;
    }
    for (const csv_message& m : imported.messages) {
        log_line(core_constants::core_prefix, tr("Line %1: %2").arg(m.line).arg(m.text), log_sources::core_tags);
        if (m.skipped)
            result.skipped.append({m.line, m.reason});
    }
    const QByteArray key = export_password_key(host_.settings());
    for (const csv_entry& entry : imported.entries) {
        const csv_decrypted_entry opened = csv::decrypt_csv_entry(entry, key);
        if (!opened.error.isEmpty()) {
            const QString text = tr("%1: %2").arg(log_text::shortened(entry.host), opened.error);
            log_line(core_constants::core_prefix, text, log_sources::core_tags);
            result.skipped.append({entry.line, text});
            continue;
        }
        task_element e = task_element::with_new_ident();
        e.endpoint = opened.ep;
        e.device = endpoint::to_device(opened.ep);
        add_task_element(e);
        ++result.imported;
    }
    std::stable_sort(
        result.skipped.begin(), result.skipped.end(),
        [](const task_runs::skipped_line& a, const task_runs::skipped_line& b) { return a.line < b.line; });
    log_line(core_constants::core_prefix, tr("Successfully imported %1 tasks").arg(result.imported),
             log_sources::core_tags);
    return result;
}

void flow_runner::launch(bool no_add, bool fetch_only, bool force_update, bool one_run, quint32 limit,
                         QStringList idents)
{
    if (idents.isEmpty())
        idents = selected_idents();
    if (host_.is_window_mode() && manager_.flow_count() == 0) {
        if (front_end* const front = windows())
            front->show_message(front_end::box::warning, tr("The list is empty"),
                                tr("No tasks. Import the task list or add a new one."));
        return;
    }
    if (host_.is_window_mode() && idents.isEmpty()) {
        if (front_end* const front = windows())
            front->show_message(front_end::box::warning, tr("Nothing is selected"),
                                tr("Select at least one task before launching."));
        return;
    }
    const run_mode mode =
        fetch_only ? run_mode::fetch_only : (force_update ? run_mode::force_update : run_mode::update);
    run_list(no_add, mode, idents, one_run, limit);
}

void flow_runner::run_list(bool no_add, run_mode mode, const QStringList& idents, bool one_run, quint32 limit)
{
    log_line(core_constants::core_prefix, tr("Launching %n tasks...", nullptr, idents.size()), log_sources::task_tags);
    // A run stopped before it began (a signal during the start-up) starts no device.
    if (refused_after_stop(idents))
        return;
    lock_for_run();
    manager_.enqueue(idents);
    if (!no_add) {
        for (const QString& ident : idents) {
            if (!manager_.contains(ident))
                continue;
            tasks::task identify(types::identify);
            tasks::task check = tasks::task::task_after(types::check_updates, identify);
            check.set_param(tasks::params::force_update, mode == run_mode::force_update);
            add_task(ident, identify);
            add_task(ident, check);
            if (mode != run_mode::fetch_only) {
                const tasks::task flash = tasks::task::task_after(types::flash, check);
                add_task(ident, flash);
                add_task(ident, tasks::task::task_after(types::confirm, flash));
            }
        }
    }
    bound_run_by_resources(idents.size(), one_run ? limit : manager_.limit());
    manager_.run(one_run, limit);
    update_run_status();
}

void flow_runner::bound_run_by_resources(int lines, quint32 limit)
{
    // Lines that are running already hold what they use: the bound is on top of them.
    const std::uint64_t running = manager_.running_count();
    const std::uint64_t capacity =
        std::clamp<std::uint64_t>(running + process_resources::more_lines_at_once(), 1, UINT32_MAX);
    manager_.set_capacity(std::uint32_t(capacity));
    if (capacity < running + std::uint64_t(lines) && (limit == 0 || capacity < limit))
        log_capacity(std::uint32_t(capacity));
}

void flow_runner::log_capacity(std::uint32_t capacity)
{
    log_line(core_constants::core_prefix,
             tr("At most %1 devices at once: the process can open no more files or start no more threads; the "
                "others wait for their turn")
                 .arg(capacity),
             log_sources::task_tags);
}

bool flow_runner::wait_for_open_files(const QString& ident, std::function<void()> begin)
{
    const auto l = line_of(ident);
    if (stopping_ || !l || !l->has_current() || !manager_.is_running(ident) || waiting_for_files_.contains(ident))
        return false;
    // Only the other lines that are at work hold descriptors that they will give back.
    if (lines_at_work() <= 1)
        return false;
    waiting_for_files_.insert(ident, task_step{l->current_task().uuid(), std::move(begin)});
    // What the process holds now is what it can hold: no further line starts ahead of this one.
    const std::uint32_t at_work = lines_at_work();
    const std::uint32_t holding = std::max<std::uint32_t>(at_work - std::min(at_work, backends_ending_), 1);
    const std::uint32_t capacity = manager_.capacity();
    if (capacity == 0 || holding < capacity) {
        manager_.set_capacity(holding);
        log_capacity(holding);
    }
    log_line(flow_label(ident), tr("Waits for another device to end: the process can open no more files"),
             log_sources::task_tags);
    return true;
}

std::uint32_t flow_runner::lines_at_work() const
{
    const std::uint64_t idle = std::uint64_t(waiting_for_files_.size()) + std::uint64_t(waiting_for_device_.size());
    const std::uint64_t holding = std::uint64_t(manager_.running_count()) + backends_ending_;
    return holding > idle ? std::uint32_t(std::min<std::uint64_t>(holding - idle, UINT32_MAX)) : 0;
}

void flow_runner::retry_lines_waiting_for_files()
{
    const QHash<QString, task_step> waiting = std::exchange(waiting_for_files_, {});
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        const QString ident = it.key();
        const task_step step = it.value();
        reports_.queue([this, ident, step] {
            if (line_of(ident) && manager_.is_running(ident) && current_task_is(ident, step.task))
                step.begin();
        });
    }
}

void flow_runner::retry_when_backend_idle(const QString& ended)
{
    const backend_ptr backend = backend_of(ended);
    if (!backend) {
        retry_lines_waiting_for_files();
        return;
    }
    // The back-end's queue thread may still be logging out and closing its connection: the core
    // thread goes on, and hears from the back-end once that is done.
    ++backends_ending_;
    const turn_queue::inlet to_core = reports_.entry();
    backend->notify_when_idle([this, to_core] {
        to_core.queue([this] {
            --backends_ending_;
            retry_lines_waiting_for_files();
        });
    });
}

void flow_runner::stop_run(const QString& reason)
{
    if (stopping_)
        return;
    stopping_ = true;
    log_line(core_constants::core_prefix,
             tr("Stopping (%1): no further device starts; uploads and installs under way are let end").arg(reason),
             log_sources::core_tags);
    leave_unstarted(manager_.drop_pending());
    leave_lines_not_under_way();
    // The confirmations go out one at a time, each up to its time-out: the run may go on for
    // minutes, and a second signal would leave them unsent.
    if (const int left = lines_confirming(QString()); left > 0)
        say_confirmations_left(left);
    update_run_status();
    if (manager_.running_count() == 0)
        host_.run_over(true);
}

void flow_runner::leave_lines_not_under_way()
{
    // A line waiting for the update service's check or download has nothing under way on its
    // device: it waits no longer (an answer that never comes would hold the run for the
    // request's whole time). A flashed device's confirmation still goes out, in its turn and
    // bounded by the request's time-out.
    const service_requests::given_up given_up = service_->give_up_checks_and_downloads();
    for (const QString& ident : given_up.checks)
        leave_undone(ident, tr("the update service answered"));
    for (const QString& ident : given_up.downloads)
        leave_undone(ident, tr("its firmware was downloaded"));
    // A line whose device has not yet let its back-end in has sent it nothing: it is left
    // undone rather than holding the end of the run for the login's wait (15 s in the device
    // SDK).
    for (const QString& ident : uploads_.keys()) {
        const backend_ptr backend = backend_of(ident);
        if (!backend || !current_task_is(ident, uploads_.value(ident).task) || !backend->give_up_unsent_upload())
            continue;
        backend->drop_tmp_file();
        leave_undone(ident, tr("its upload"));
    }
    // So is a line of any task whose device has not let its back-end in yet: a device that never
    // answers would hold the run for every attempt of the login.
    for (const QString& ident : manager_.flow_idents()) {
        const backend_ptr backend = backend_of(ident);
        if (manager_.is_running(ident) && backend && backend->give_up_login())
            leave_undone(ident, tr("the device let it in"));
    }
    // A line waiting for open files has not begun its task: it is left undone.
    retry_lines_waiting_for_files();
}

void flow_runner::quit_runs(const std::function<void()>& ended)
{
    if (quitting_) {
        // The second quit: the confirmations still waited for are left.
        if (quit_end_)
            end_quit();
        return;
    }
    quitting_ = true;
    // A run stopped already (the usage warning refused) has left what was not under way.
    if (!stopping_) {
        stopping_ = true;
        const QStringList pending = manager_.drop_pending();
        if (!pending.isEmpty() || manager_.running_count() > 0)
            log_line(core_constants::core_prefix,
                     tr("Quitting: no further device starts (%n device(s) never started); flashed devices are "
                        "confirmed first, and uploads and installs under way are cut off as the program ends",
                        nullptr, pending.size()),
                     log_sources::core_tags);
        leave_unstarted(pending);
        // Nothing may begin on a device that the program's end would cut off, nor a check hold
        // the confirmations behind it.
        leave_lines_not_under_way();
    }
    // Set only now: the lines left undone above end their flows, which must not end the quit.
    quit_end_ = ended;
    if (const int left = lines_confirming(QString()); left > 0)
        say_confirmations_left(left);
    else
        end_quit();
}

void flow_runner::end_quit()
{
    const std::function<void()> ended = std::exchange(quit_end_, {});
    if (!ended)
        return;
    for (const undone_device& d : devices_under_way())
        log_line(d.label, tr("Quitting: %1").arg(d.reason), log_sources::task_tags);
    ended();
}

int flow_runner::lines_confirming(const QString& except) const
{
    int count = 0;
    for (const QString& ident : manager_.flow_idents()) {
        if (ident == except || !manager_.is_running(ident))
            continue;
        const auto l = line_of(ident);
        if (l && l->has_current() && l->current_task().type() == core_constants::task_types::confirm)
            ++count;
    }
    return count;
}

void flow_runner::say_confirmations_left(int left)
{
    const service_requests::request_bounds bounds = service_->confirmation_bounds();
    const QString seconds = QString::number(qint64(left) * bounds.total_ms / 1000);
    confirmations_notice_ =
        (quitting_ ? tr("%n flashed device(s) still to be confirmed with the update service before the program "
                        "ends, one at a time: up to %1 s in all (a confirmation ends after %2 s without an answer "
                        "and after %3 s at most); quitting again leaves them unconfirmed",
                        nullptr, left)
                   : tr("%n flashed device(s) still to be confirmed with the update service, one at a time: up to %1 "
                        "s in all (a confirmation ends after %2 s without an answer and after %3 s at most); a "
                        "second signal leaves them unconfirmed",
                        nullptr, left))
            .arg(seconds, QString::number(bounds.idle_ms / 1000), QString::number(bounds.total_ms / 1000));
    log_line(core_constants::core_prefix, confirmations_notice_, log_sources::core_tags);
    // The window says it while it waits.
    if (quit_end_)
        update_run_status();
}

void flow_runner::confirmation_ended(const QString& ident, const QString& why)
{
    if (!stopping_)
        return;
    const int left = lines_confirming(ident);
    const QString outcome = why.isEmpty() ? tr("confirmed") : tr("not confirmed (%1)").arg(why);
    const QString rest = left == 0 ? tr("no device left to confirm")
                                   : tr("%n device(s) still to be confirmed, at most %1 s", nullptr, left)
                                         .arg(qint64(left) * service_->confirmation_bounds().total_ms / 1000);
    log_line(flow_label(ident), tr("Confirmation ended: %1; %2").arg(outcome, rest), log_sources::task_tags);
}

QList<undone_device> flow_runner::devices_under_way() const
{
    QList<undone_device> out;
    for (const QString& ident : manager_.flow_idents()) {
        const auto l = line_of(ident);
        if (!l || !manager_.is_running(ident) || !l->has_current())
            continue;
        const tasks::task& t = l->current_task();
        QString state;
        if (waiting_for_device_.contains(ident) || waiting_for_files_.contains(ident))
            state = tr("cut off before its task %1 began").arg(t.type());
        else if (l->state().stage_of(t.uuid()) == tasks::upgrade_stage::uploading)
            state = tr("its upload cut off: the device holds part of the image and was not updated");
        else if (l->state().stage_of(t.uuid()) == tasks::upgrade_stage::upgrading)
            state = tr("cut off while it installs the image: the install may still end on its own, unconfirmed");
        else if (t.type() == core_constants::task_types::confirm)
            state = tr("flashed, but not confirmed: cut off before the update service answered");
        else
            state = tr("cut off during its task %1").arg(t.type());
        out.append({flow_label(ident), state});
    }
    return out;
}

void flow_runner::leave_unstarted(const QStringList& idents)
{
    const QString text = tr("Not done: the run was stopped before it started");
    for (const QString& ident : idents) {
        if (const auto l = line_of(ident))
            vars::set_result(*l, text, false);
        set_row_status(ident, text, row_status::failure);
        undone_.append({flow_label(ident), tr("not started")});
        left_undone_.insert(ident);
        ++failed_flows_;
    }
}

bool flow_runner::refused_after_stop(const QStringList& idents)
{
    if (!stopping_)
        return false;
    QStringList idle;
    for (const QString& ident : idents)
        if (manager_.contains(ident) && !manager_.is_running(ident))
            idle.append(ident);
    leave_unstarted(idle);
    return true;
}

bool flow_runner::leave_undone(const QString& ident, const QString& what)
{
    if (!stopping_)
        return false;
    undone_.append({flow_label(ident), tr("stopped before %1").arg(what)});
    left_undone_.insert(ident);
    fail_current_task(ident, tr("Not done: the run was stopped before %1").arg(what),
                      tr("Not done: the run was stopped before %1").arg(what));
    return true;
}

void flow_runner::lock_for_run()
{
    if (front_end* const front = windows())
        front->set_task_actions_locked(true);
    if (model_)
        model_->set_locked(true);
}

void flow_runner::update_run_status()
{
    front_end* const front = windows();
    if (!front)
        return;
    const int running = manager_.running_count();
    if (running == 0) {
        front->set_task_actions_locked(false);
        if (model_)
            model_->set_locked(false);
        front->show_status_message([] { return tr("All tasks completed"); });
        return;
    }
    // The program ends once they are confirmed: that is what the window waits for.
    if (quit_end_) {
        front->show_status_message([notice = confirmations_notice_] { return notice; });
        return;
    }
    const int total = manager_.selected_count();
    const quint32 limit = manager_.limit();
    front->show_status_message([running, total, limit] {
        return limit != 0 ? tr("Running tasks: %1 out of %2 (limited to %3)").arg(running).arg(total).arg(limit)
                          : tr("Running tasks: %1 out of %2").arg(running).arg(total);
    });
}

void flow_runner::apply_settings()
{
    behaviour_.short_address =
        host_.settings().value(core_constants::keys::short_device_address_display, false).toBool();
    behaviour_.encrypt_on_export =
        host_.settings().value(core_constants::keys::encrypt_passwords_on_export, true).toBool();
    behaviour_.limit = host_.settings().value(core_constants::keys::limit_concurrent_tasks, 0).toUInt();
    behaviour_.functionality_change_policy =
        host_.settings().value(core_constants::keys::functionality_change_policy, 1).toUInt();
    manager_.set_limit(behaviour_.limit);
    if (!model_)
        return;
    for (const QString& ident : manager_.flow_idents())
        if (const auto l = line_of(ident))
            model_->update_display(ident, endpoint::to_string(vars::endpoint_of(*l), false, behaviour_.short_address));
}

void flow_runner::on_task_manager_flow_started(const QString& ident)
{
    const auto l = line_of(ident);
    log_line(flow_label(ident), tr("Started with %n tasks", nullptr, l ? l->queue_size() : 0), log_sources::task_tags);
    update_run_status();
}

void flow_runner::on_task_manager_flow_waiting(const QString& flow, const QString& holder)
{
    log_line(flow_label(flow), tr("Waits for %1, which works on the same device").arg(flow_label(holder)),
             log_sources::task_tags);
    waiting_for_device_.insert(flow);
    // The holder may itself wait for open files: once no line is at work, none would end and
    // free any, so the lines waiting for open files try again now (and fail when they must).
    if (lines_at_work() == 0)
        retry_lines_waiting_for_files();
}

void flow_runner::on_task_manager_task_running(const QString& flow, const QString& name, const QString& uuid)
{
    log_line(flow_label(flow), tr("Task %1 started").arg(name), log_sources::task_tags);
    // An install that the stop let end is confirmed after it: the run lasts longer by that.
    if (stopping_ && name == core_constants::task_types::confirm)
        say_confirmations_left(lines_confirming(QString()));
    waiting_for_device_.remove(flow);
    if (const auto l = line_of(flow))
        vars::set_selected(*l, true);
    if (model_)
        model_->set_checked(flow, true);
    // A run starts all its lines in one go, and each report starts a line's next task: the
    // tasks begin in the order they were announced, a few milliseconds a turn, behind the
    // reports already waiting. A task that is no longer the line's current one by then (its
    // line removed or replaced) is not begun.
    const std::weak_ptr<tasks::line> announced = line_of(flow);
    reports_.queue([this, flow, name, uuid, announced] {
        const auto l = line_of(flow);
        if (l && l == announced.lock() && manager_.is_running(flow) && current_task_is(flow, uuid))
            dispatch_task(name, flow);
    });
}

void flow_runner::finish_task(const QString& ident)
{
    manager_.task_finished(ident);
}

void flow_runner::on_task_manager_flow_ended(const QString& ident)
{
    unlink_backend(ident);
    log_line(flow_label(ident), tr("Flow ended"), log_sources::task_tags);
    waiting_for_device_.remove(ident);
    waiting_for_files_.remove(ident);
    uploads_.remove(ident);
    retry_when_backend_idle(ident);
    // A flow removed while running ends without its line.
    const auto l = line_of(ident);
    tasks::common_data r{tr("Done"), true};
    if (l && vars::has_result(*l))
        r = vars::result_of(*l);
    if (!r.ok)
        ++failed_flows_;
    // A batch run's end names them, beside those the stop left undone.
    if (!r.ok && !host_.is_window_mode() && l && !left_undone_.contains(ident))
        failed_.append({flow_label(ident), r.text});
    set_row_status(ident, r.text, r.ok ? row_status::success : row_status::failure);
    update_run_status();
    events_.raise_event(QStringLiteral("task_done"), {ident});
    if (quit_end_ && lines_confirming(QString()) == 0)
        end_quit();
    if (manager_.running_count() == 0) {
        service_->forget_run_firmware();
        log_line(core_constants::core_prefix, tr("-- all done --"), log_sources::core_tags);
        events_.raise_event(QStringLiteral("tasks_done"), {});
        host_.run_over(failed_flows_ > 0);
    }
}
