// The application controller: builds and wires the tool's parts (the start-up in start_up.h, the
// service link in service_link.h), turns device entries into flows, dispatches each due task to
// its handler and ends tasks on the events that conclude them. It reaches the windows only
// through its front end (front_end.h), which exists in window mode; in batch mode there is none.
// GUI thread, except log_line, which any thread may call.
#pragma once

#include "core/command_target.h"
#include "core/installation.h"
#include "core/service_host.h"
#include "core/start_host.h"
#include "core/turn_queue.h"
#include "device/scanner.h"
#include "device/sdk/prototype.h"
#include "model/log/log_writer.h"
#include "model/log/loggable.h"
#include "model/records/task_element.h"
#include "model/packs/device_list.h"
#include "model/table/main_model.h"
#include "model/tasks/task_manager.h"
#include "services/client.h"
#include "services/updater.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class command_executor;
class core_menus;
class front_end;
class window_commands;
class log_history;
class service_link;
class start_up;
namespace scripting {
class actions_db;
}

// A line's back-end; its destructor stops and waits for the back-end's queue thread.
using backend_ptr = std::shared_ptr<sdk::prototype>;
Q_DECLARE_METATYPE(backend_ptr)
// The back-end a report came from, as its connection to the core knows it.
using backend_ref = std::weak_ptr<sdk::prototype>;

class core final : public QObject, public loggable, public window_target, private service_host, private start_host {
    Q_OBJECT

public:
    enum operation_mode : qint32 { window_mode = 0, batch_mode = 1, mode_unset = -1 };

    // Exit codes of a batch run beyond Qt's own 0 and 1.
    static constexpr int exit_some_failed = 2;  // at least one device did not succeed
    static constexpr int exit_nothing_to_run = 3;  // the task file gave no device

    // installation: the installation data main read once (installation_data::of_program).
    core(const QString& identity, const QString& folder, installation_data installation);
    ~core() override;

    // The start-up sequence; windows is the front end in window mode (it outlives the core) and
    // null in batch mode. False when the user refused the usage warning.
    bool operate(operation_mode mode, bool offline, front_end* windows = nullptr);
    void set_language(const QString& locale) override;
    void request_exit() override;
    bool exit_requested() const override { return exit_requested_; }

    // Task list and runs.
    task_file_import import_task_file(const QString& file) override;
    void launch(bool no_add, bool fetch_only, bool force_update, bool one_run, quint32 limit,
                QStringList idents) override;
    void run_list(bool no_add, run_mode mode, const QStringList& idents, bool one_run, quint32 limit) override;
    // Ends the run without cutting off a device: no further flow starts, and no task of a
    // running flow starts any more but the confirmation of an upgrade that has completed;
    // uploads and installs under way end by their own time-outs. Every flow so left undone is
    // a failure. In batch mode the event loop ends once no flow runs. reason: for the log.
    void stop_run(const QString& reason);
    // A device that a stopped run left undone: its label and why.
    struct undone_device {
        QString label;
        QString reason;
    };
    const QList<undone_device>& undone_devices() const { return undone_; }
    void apply_settings() override;

    // Log and status.
    void log_line(const QString& source, const QString& text, const QStringList& tags) override;
    void write_output(const QByteArray& text) override;
    void set_client_disabled(bool disabled, const QString& cause = QString()) override;
    bool is_window_mode() const override { return mode_ == window_mode; }
    front_end* windows() const override { return front_; }

    // Flows.
    void add_task_element(const task_element& e) override;
    void add_task(const QString& ident, const tasks::task& t) override;
    void add_task_to_selected(const QString& type, const QMap<QString, QVariant>& params,
                              const std::function<tasks::task(const QString&, const tasks::task&)>& follow_up,
                              bool hold) override;
    QStringList selected_idents() const override;
    bool clear_devices() override;
    void start_scan(bool counted, quint64 count) override;

    // Firmware packs.
    bool load_pack(std::shared_ptr<firmware_pack::pack>& pack, const QString& path) override;
    model_structures::device_list pack_targets(const firmware_pack::pack& pack, bool only_with_flow) const override;
    bool apply_firmware_pack(const firmware_pack::pack& pack, const model_structures::device_list& targets) override;

    // The parts the command executor, the windows and the scripting side work with.
    tasks::manager& task_manager() override { return manager_; }
    log_history& history() { return *history_; }
    QSettings& settings() override { return *settings_; }
    const behaviour& behaviour_settings() const override { return behaviour_; }
    // The update-service client, to look at: switched off or not, its installation and session.
    const client::client& service_client() const;
    // The flows that ended without success since the start.
    int failed_flows() const { return failed_flows_; }
    ::scanner& device_scanner() override { return scanner_; }
    bool scan_finished() const override { return scan_idle_; }
    // The device table as the windows show it (window mode; empty in batch mode).
    main_model_filter& device_table() { return filter_; }
    // The model behind it; null in batch mode.
    main_model* table_model() override { return model_.get(); }
    // The command processor and the built-in commands.
    command_executor& commands() override { return *commands_; }
    // The core's side of the "Actions" and "Options" menus.
    core_menus& menus() override { return *menus_; }
    // The slots the main window's signals reach.
    window_commands& window_slots() { return *window_commands_; }
    // The quick actions of the script toolbar, loaded from the settings in window mode.
    scripting::actions_db& quick_actions() override { return *quick_actions_; }

    // A task parameter that holds an address, as a QHostAddress or as its text.
    static QHostAddress address_value(const QVariant& v);

signals:
    // A named event for the event handler: "task_done" {flow}, "tasks_done" {},
    // "scanner_done" {} then {"manual"|"autostop"}.
    void event_raised(QString name, QStringList args);

public slots:
    void on_client_canceled(client::queued_data request);
    void on_client_confirmed(QString serial);
    void on_client_failed(client::queued_data qd, client::error_codes code, uint descriptive);
    void on_client_file_received(QString version, QByteArray data);
    void on_client_update_found(QString serial, client::update_resp resp);
    void on_scanner_device_found(mac address, device dev);
    void on_scanner_device_lost(mac address);
    void on_scanner_done(bool interrupted);
    void on_task_manager_flow_started(QString ident);
    void on_task_manager_flow_ended(QString ident);
    void on_task_manager_task_running(QString flow, QString name, QString uuid);
    void on_updater_downloaded();
    void on_updater_new_update_available(updater::update_info info);
    void on_updater_warning(QString title, QString text);

private:
    // A device-table row's state, shown by the colour of its Operation column.
    enum class row_status : int { failure = 0, success = 1, in_progress = 2 };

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
    void fail_current_task(const QString& ident, const QString& log_text, const QString& result_text) override;
    void cancel_dependent_tasks(const QString& ident) override;
    void finish_task(const QString& ident) override;
    // After stop_run: each flow of idents is a failure left undone without having started.
    void leave_unstarted(const QStringList& idents);
    // After stop_run: ends the current task unrun, and with it the flow; true when it did.
    bool leave_undone(const QString& ident, const QString& what);

    // Back-ends and firmware.
    bool ensure_backend(const QString& ident, sdk::type kind);
    sdk::type wanted_sdk_type(const tasks::line& l) const;
    // The firmware offered to the line ("new_version"); empty when none was.
    static client::update_resp::firmware_list offered_firmware(const tasks::line& l);
    void flash_firmware(const QString& ident, const QByteArray& data) override;
    void begin_flash(const QString& ident, const QByteArray& data);
    void show_flash_progress(const QString& ident, sdk::prototype::flash_progress_type stage, uint current, uint total);
    void finish_upgrade(const QString& ident, bool success, const QString& text);

    using handler = void (core::*)(const QString&);
    static const QMap<QString, handler>& dispatch_table();

    void connect_members();
    // Disables the task actions and locks the device table while a run lasts.
    void lock_for_run();
    // No more lines run at once than the open files and threads left allow (a thread that finds
    // no descriptor for its event loop ends the process); logs when that holds lines back.
    // limit: the concurrency limit the run is under, 0 for none.
    void bound_run_by_resources(int lines, quint32 limit);
    void open_device_table() override;
    void raise_event(const QString& name, const QStringList& args);

    std::shared_ptr<tasks::line> line_of(const QString& ident) const override;
    backend_ptr backend_of(const QString& ident) const;
    // The back-end a report came from is still the line's own.
    bool from_current_backend(const backend_ref& from, const QString& ident) const;
    // Connects the line's back-end's reports to the core, unless they are connected already;
    // each connection knows its back-end, so a report costs the same however many there are.
    void link_backend(const QString& ident, const backend_ptr& backend);
    // A line that ended, or whose back-end is replaced, hears nothing more from its back-end.
    void unlink_backend(const QString& ident);
    void on_sdk_done(const backend_ref& from, const QString& ident);
    void on_sdk_failed(const backend_ref& from, const QString& ident, int error, const QString& description);
    void on_sdk_data_available(const backend_ref& from, const QString& ident, const sdk::parameters& p);
    void on_sdk_flash_progress(const backend_ref& from, const QString& ident, sdk::prototype::flash_progress_type stage,
                               uint current, uint total);
    void on_sdk_status_update(const backend_ref& from, const QString& ident, const QString& status);
    bool current_task_is(const QString& ident, const QString& uuid) const override;
    QString current_task_uuid(const QString& ident) const override;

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

    std::unique_ptr<service_link> service_;
    std::unique_ptr<start_up> start_;
    // start_'s settings.
    QSettings* settings_ = nullptr;
    // Writes the log lines to standard output and the session log off the logging thread.
    std::shared_ptr<log_writer> log_writer_ = std::make_shared<log_writer>();
    QMutex log_mutex_;
    // log_mutex_: the local time of the last line to the second, and its text.
    qint64 log_second_ = -1;
    QString log_time_text_;
    std::unique_ptr<log_history> history_;
    operation_mode mode_ = mode_unset;
    front_end* front_ = nullptr;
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
    int failed_flows_ = 0;
    bool stopping_ = false;
    QList<undone_device> undone_;
    bool exit_requested_ = false;
    std::unique_ptr<scripting::actions_db> quick_actions_;
    std::unique_ptr<command_executor> commands_;
    std::unique_ptr<core_menus> menus_;
    std::unique_ptr<window_commands> window_commands_;
};
