// The flow runner: turns device entries into flows, runs each flow's due tasks on its line's
// back-end, ends them on the reports and service answers that conclude them, and shows the
// results in the log and the device table. Built and wired by the core; it reaches the rest of
// the tool through flow_host, the log through log_sink, the event handler through event_sink and
// the update service through service_requests, and is the lines, the runs and the LAN scan that
// commands act on. GUI thread, except log_line, which any thread may call.
#pragma once

#include "core/device_lines.h"
#include "core/device_scanning.h"
#include "core/event_sink.h"
#include "core/flow_host.h"
#include "core/log_sink.h"
#include "core/service_host.h"
#include "core/service_requests.h"
#include "core/task_runs.h"
#include "core/turn_queue.h"
#include "device/scanner.h"
#include "device/sdk/prototype.h"
#include "model/packs/device_list.h"
#include "model/records/task_element.h"
#include "model/table/main_model.h"
#include "model/tasks/task_manager.h"
#include "services/client.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

// A line's back-end; its destructor stops and waits for the back-end's queue thread.
using backend_ptr = std::shared_ptr<sdk::prototype>;
Q_DECLARE_METATYPE(backend_ptr)
// The back-end a report came from, as its connection to the runner knows it.
using backend_ref = std::weak_ptr<sdk::prototype>;

// A QObject only to be the context of its back-ends' connections.
class flow_runner final : public QObject,
                          public device_lines,
                          public task_runs,
                          public device_scanning,
                          public service_host {
    // The texts are the core's: they keep the translation context they always had.
    Q_DECLARE_TR_FUNCTIONS(core)

public:
    using behaviour = device_lines::behaviour;
    using run_mode = task_runs::run_mode;
    using task_file_import = task_runs::task_file_import;

    // Hears the task manager's and the scanner's reports from here on. log and events outlive
    // the runner.
    flow_runner(flow_host& host, log_sink& log, event_sink& events);
    // Drops the device table and the lines' back-ends (each waits for its queue thread).
    ~flow_runner() override;
    flow_runner(const flow_runner&) = delete;
    flow_runner& operator=(const flow_runner&) = delete;
    // The update service the lines' tasks ask, once at start before any line runs; it outlives
    // the runs.
    void use_service(service_requests& service) { service_ = &service; }

    // The runs (task_runs).
    task_file_import import_task_file(const QString& file) override;
    void launch(bool no_add, bool fetch_only, bool force_update, bool one_run, quint32 limit,
                QStringList idents) override;
    void run_list(bool no_add, run_mode mode, const QStringList& idents, bool one_run, quint32 limit) override;
    void start_line(const QString& ident) override;
    std::uint32_t running_count() const override { return manager_.running_count(); }
    std::uint32_t limit() const override { return manager_.limit(); }
    void set_limit(std::uint32_t n) override { manager_.set_limit(n); }
    // As stop_run, but the uploads and installs under way are cut off as the program ends, once
    // the flashed devices are confirmed; a second quit cuts those off too. Each device the end
    // cuts off is named in the log with the state it leaves it in.
    void quit_runs(const std::function<void()>& ended) override;
    // The window's quit has begun: a further one ends the program at once.
    bool quitting() const { return quitting_; }
    // Ends the run without cutting off a device: what is not under way is left undone, as a
    // failure; reason: for the log.
    void stop_run(const QString& reason);
    // What stop_run said of the flashed devices still to be confirmed (how many, how long it may
    // take); empty when there were none.
    const QString& confirmations_notice() const { return confirmations_notice_; }
    const QList<undone_device>& undone_devices() const { return undone_; }
    // The devices of a batch run whose flows ended failed but were not left undone by a stop,
    // each with its result.
    const QList<undone_device>& failed_devices() const { return failed_; }
    // The running lines whose current task is their confirmation.
    int lines_awaiting_confirmation() const { return lines_confirming(QString()); }
    // The devices that are being worked on now, each with what ending the process at once would
    // leave it in: a run cut off names them.
    QList<undone_device> devices_under_way() const;
    // Reads the behaviour settings and shows the device table by them.
    void apply_settings();
    // The texts a device-table row starts with, in the language installed now.
    struct first_texts {
        QString summary;
        QString status;
    };
    static first_texts row_first_texts();
    // Rows that still show the first texts as `before` gave them (in the language installed
    // until now) show them in the language installed now.
    void retranslate_rows(const first_texts& before);

    // The lines (device_lines).
    void add_task_element(const task_element& e) override;
    void add_task(const QString& ident, const tasks::task& t) override;
    void add_task_to_selected(const QString& type, const QMap<QString, QVariant>& params,
                              const std::function<tasks::task(const QString&, const tasks::task&)>& follow_up,
                              bool hold) override;
    QStringList selected_idents() const override;
    void select_lines(model_structures::selection_type type) override;
    bool clear_devices() override;
    void remove_line(const QString& ident) override;
    void change_endpoint(const QString& ident, const endpoint& e) override;
    std::shared_ptr<tasks::line> line_of(const QString& ident) const override;
    QStringList line_idents() const override { return manager_.flow_idents(); }
    int line_count() const override { return manager_.flow_count(); }
    QString find_line(const QString& text) const override;
    QString short_ident(const QString& ident) const override { return manager_.short_ident(ident); }
    model_structures::device_list pack_targets(const firmware_pack::pack& pack, bool only_with_flow) const override;
    bool apply_firmware_pack(const firmware_pack::pack& pack, const model_structures::device_list& targets) override;
    const behaviour& behaviour_settings() const override { return behaviour_; }

    // The LAN scan (device_scanning).
    void start_scan(bool counted, quint64 count) override;
    bool scan_finished() const override { return scan_idle_; }
    bool scan_running() const override { return scanner_.is_running(); }
    bool scan_continuous() const override { return scanner_.is_continuous(); }
    void interrupt_scan() override { scanner_.interrupt(); }

    tasks::manager& task_manager() { return manager_; }
    // The flows that ended without success since the start.
    int failed_flows() const { return failed_flows_; }
    ::scanner& device_scanner() { return scanner_; }
    // Builds the device table that the windows show (window mode).
    void open_device_table();
    // The device table as the windows show it (empty in batch mode).
    main_model_filter& device_table() { return filter_; }
    // The model behind it; null in batch mode.
    main_model* table_model() { return model_.get(); }

    // A task parameter that holds an address, as a QHostAddress or as its text.
    static QHostAddress address_value(const QVariant& v);

    // The service link's side of the flows (and line_of above).
    QString current_task_uuid(const QString& ident) const override;
    bool current_task_is(const QString& ident, const QString& uuid) const override;
    void finish_task(const QString& ident) override;
    // After a stop: says how the line's confirmation ended and how many are left.
    void confirmation_ended(const QString& ident, const QString& why) override;
    void fail_current_task(const QString& ident, const QString& log_text, const QString& result_text) override;
    void cancel_dependent_tasks(const QString& ident) override;
    void flash_firmware(const QString& ident, const QByteArray& data) override;
    void log_line(const QString& source, const QString& text, const QStringList& tags) override;
    void set_client_disabled(bool disabled, const QString& cause = QString()) override;
    front_end* windows() const override;

private:
    // A device-table row's state, shown by the colour of its Operation column.
    enum class row_status : int { failure = 0, success = 1, in_progress = 2 };

    // The scanner's and the task manager's reports.
    void on_scanner_device_found(const device& dev);
    void on_scanner_device_lost(const mac& address);
    void on_scanner_done(bool interrupted);
    void on_task_manager_flow_started(const QString& ident);
    void on_task_manager_flow_ended(const QString& ident);
    void on_task_manager_task_running(const QString& flow, const QString& name, const QString& uuid);
    void on_task_manager_flow_waiting(const QString& flow, const QString& holder);

    void update_run_status();
    QString flow_label(const QString& ident) const;
    void set_row_status(const QString& ident, const QString& text, row_status status);
    void set_row_serial(const QString& ident, const QString& text);
    void set_row_summary(const QString& ident, const QString& text);

    void add_discovered_device(const device& d);
    QString flow_by_serial(const QString& serial) const;
    void device_info_failed(const QString& ident);

    // Dispatch and endings.
    void dispatch_task(const QString& type, const QString& ident);
    // After stop_run: each flow of idents is a failure left undone without having started.
    void leave_unstarted(const QStringList& idents);
    // After a stop no line starts, nor takes a further task, whatever asks for it (a menu's action
    // while the lines under way end, a script's command): true then, and each of idents that is
    // not under way is left unstarted.
    bool refused_after_stop(const QStringList& idents);
    // After stop_run: ends the current task unrun, and with it the flow; true when it did.
    bool leave_undone(const QString& ident, const QString& what);
    // As the run stops or the program quits: every line that has nothing under way on its device
    // (waiting for the service's check or download, for its device to let it in, for open files)
    // is left undone; the confirmations of flashed devices still go out.
    void leave_lines_not_under_way();
    // The quit waits no longer: the devices still under way are named with what the end leaves
    // them in, and the quit's end runs.
    void end_quit();
    // The running lines whose current task is their confirmation, but for except.
    int lines_confirming(const QString& except) const;
    // After stop_run: how many flashed devices are still to be confirmed, how long that may take
    // at most and that a second signal leaves them unconfirmed.
    void say_confirmations_left(int left);

    // Back-ends and firmware.
    bool ensure_backend(const QString& ident, sdk::type kind);
    sdk::type wanted_sdk_type(const tasks::line& l) const;
    // The firmware offered to the line ("new_version"); empty when none was.
    static client::update_resp::firmware_list offered_firmware(const tasks::line& l);
    void begin_flash(const QString& ident, const QByteArray& data);
    // What the device SDK printed as it started, into the session log, once.
    void log_library_notes();
    // Hands the firmware, checked and (for a kind that reads a file) in its temporary file, to
    // the line's back-end; the same again when the back-end could not begin it.
    void start_upload(const QString& ident, const QByteArray& data);
    void show_flash_progress(const QString& ident, sdk::prototype::flash_progress_type stage, uint current, uint total);
    void finish_upgrade(const QString& ident, bool success, const QString& text);

    using handler = void (flow_runner::*)(const QString&);
    static const QMap<QString, handler>& dispatch_table();

    // Disables the task actions and locks the device table while a run lasts.
    void lock_for_run();
    // No more lines run at once than the open files and threads left allow (a thread that finds
    // no descriptor for its event loop ends the process); logs when that holds lines back.
    // limit: the concurrency limit the run is under, 0 for none.
    void bound_run_by_resources(int lines, quint32 limit);
    void log_capacity(std::uint32_t capacity);
    // A line whose step (begin) could not begin for want of open files waits with its current
    // task until another line ends, and fewer lines run at once from then on; false when no
    // other line could give descriptors back (or the run stops), and the line must fail instead.
    bool wait_for_open_files(const QString& ident, std::function<void()> begin);
    // Lines that hold descriptors they will give back: the running ones neither waiting for open
    // files nor for another line on their device, and the ended ones whose back-ends are not yet
    // idle.
    std::uint32_t lines_at_work() const;
    // The lines waiting for open files begin their steps again (after a turn of the event loop).
    void retry_lines_waiting_for_files();
    // The line ended: once its back-end has given its descriptors back, the lines waiting for
    // open files try again. Never waits.
    void retry_when_backend_idle(const QString& ended);

    backend_ptr backend_of(const QString& ident) const;
    // The back-end a report came from is still the line's own.
    bool from_current_backend(const backend_ref& from, const QString& ident) const;
    // Connects the line's back-end's reports to the runner, unless they are connected already;
    // each connection knows its back-end, so a report costs the same however many there are.
    void link_backend(const QString& ident, const backend_ptr& backend);
    // A line that ended, or whose back-end is replaced, hears nothing more from its back-end.
    void unlink_backend(const QString& ident);
    void on_sdk_done(const backend_ref& from, const QString& ident);
    void on_sdk_failed(const backend_ref& from, const QString& ident, int error, const QString& description);
    // What begins again the back-end's work for the line's current task that could not begin.
    std::function<void()> step_not_begun(const QString& ident);
    void on_sdk_data_available(const backend_ref& from, const QString& ident, const sdk::parameters& p);
    void on_sdk_flash_progress(const backend_ref& from, const QString& ident, sdk::prototype::flash_progress_type stage,
                               uint current, uint total);
    void on_sdk_status_update(const backend_ref& from, const QString& ident, const QString& status);

    using step_fn = std::function<bool(sdk::prototype*, tasks::line&)>;
    using after_fn = std::function<void(bool, tasks::line&)>;
    void run_device_step(const QString& ident, const QString& status, const step_fn& step, const QString& error,
                         const after_fn& after = {});

    // Task handlers.
    void dt_apply_pack_firmware(const QString& ident);
    void dt_await_device(const QString& ident);
    void dt_change_ip(const QString& ident);
    void dt_change_port(const QString& ident);
    void dt_change_subnet(const QString& ident);
    void dt_change_transefer_policy(const QString& ident);
    void dt_check_updates(const QString& ident);
    void dt_confirm(const QString& ident);
    void dt_set_dhcp(const QString& ident);
    void dt_fix_device(const QString& ident);
    void dt_update(const QString& ident);
    void dt_identify(const QString& ident);
    void dt_import_configuration(const QString& ident);
    void dt_reboot(const QString& ident);
    void dt_reset_configuration(const QString& ident);
    void dt_set_language(const QString& ident);

    flow_host& host_;
    log_sink& log_;
    event_sink& events_;
    service_requests* service_ = nullptr;
    main_model_filter filter_;
    ::scanner scanner_;
    // The back-ends' reports, handled on the GUI thread a few milliseconds a turn; it outlives
    // the lines and their back-ends.
    turn_queue reports_{4000000};
    tasks::manager manager_;
    behaviour behaviour_;
    std::unique_ptr<main_model> model_;  // window mode only
    bool scan_idle_ = true;
    // The connections of each running line's back-end, by line.
    QHash<QString, QVector<QMetaObject::Connection>> backend_links_;
    // A step of a line's current task (its uuid) that begins it again.
    struct task_step {
        QString task;
        std::function<void()> begin;
    };
    // The lines waiting for open files, with the step each waits to begin.
    QHash<QString, task_step> waiting_for_files_;
    // The upload each line handed to its back-end last, to begin again if the back-end could not.
    QHash<QString, task_step> uploads_;
    // Ended lines whose back-ends have not yet said that they are idle.
    std::uint32_t backends_ending_ = 0;
    // The running lines whose next task waits for another line on the same device.
    QSet<QString> waiting_for_device_;
    int failed_flows_ = 0;
    bool stopping_ = false;
    bool quitting_ = false;
    // What the quit runs at its end, while it waits for confirmations.
    std::function<void()> quit_end_;
    QString confirmations_notice_;
    QList<undone_device> undone_;
    // The lines of undone_.
    QSet<QString> left_undone_;
    QList<undone_device> failed_;
};
