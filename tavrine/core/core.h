// The application controller: builds and wires the tool's parts (the start-up in start_up.h, the
// service link in service_link.h, the flow runner in flow_runner.h) and gives the windows and the
// commands their operations. It reaches the windows only through its front end (front_end.h),
// which exists in window mode; in batch mode there is none.
// GUI thread, except log_line, which any thread may call.
#pragma once

#include "core/command_target.h"
#include "core/flow_host.h"
#include "core/installation.h"
#include "core/start_host.h"
#include "device/scanner.h"
#include "model/log/log_writer.h"
#include "model/log/loggable.h"
#include "model/packs/device_list.h"
#include "model/program/settings_store.h"
#include "model/records/device.h"
#include "model/records/mac.h"
#include "model/records/task_element.h"
#include "model/table/main_model.h"
#include "model/tasks/task_manager.h"
#include "services/client.h"
#include "services/updater.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class command_executor;
class core_menus;
class flow_runner;
class front_end;
class window_commands;
class log_history;
class service_link;
class start_up;
namespace scripting {
class actions_db;
}

class core final : public QObject, public loggable, public window_target, private flow_host, private start_host {
    Q_OBJECT

public:
    enum operation_mode : qint32 { window_mode = 0, batch_mode = 1, mode_unset = -1 };

    // Exit codes of a batch run beyond Qt's own 0 and 1.
    static constexpr int exit_some_failed = 2;  // at least one device did not succeed
    static constexpr int exit_nothing_to_run = 3;  // the task file gave no device

    // folders: where the program lies and keeps its files, as main found it once; installation:
    // the installation data main read once (installation_data::of_program).
    core(const QString& identity, const program_folders& folders, installation_data installation);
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
    // Scripts are stopped too (command_executor::stop_scripts).
    void stop_run(const QString& reason) override;
    // A device that a stopped run left undone: its label and why.
    using undone_device = ::undone_device;
    const QList<undone_device>& undone_devices() const;
    void apply_settings() override;

    // Log and status.
    void log_line(const QString& source, const QString& text, const QStringList& tags) override;
    void session_log_line(const QString& source, const QString& text) override;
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
    tasks::manager& task_manager() override;
    log_history& history() { return *history_; }
    const program_folders& folders() const override;
    settings_store& settings() override { return *settings_; }
    const behaviour& behaviour_settings() const override;
    // The update-service client, to look at: switched off or not, its installation and session.
    const client::client& service_client() const;
    // The link to the update service and the start-up, with their reports' receivers.
    service_link& service() { return *service_; }
    start_up& start() { return *start_; }
    // The flows that ended without success since the start.
    int failed_flows() const;
    ::scanner& device_scanner() override;
    bool scan_finished() const override;
    // The device table as the windows show it (window mode; empty in batch mode).
    main_model_filter& device_table();
    // The model behind it; null in batch mode.
    main_model* table_model() override;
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

private:
    void open_device_table() override;
    void raise_event(const QString& name, const QStringList& args) override;
    void run_over(bool some_failed) override;

    std::unique_ptr<service_link> service_;
    std::unique_ptr<start_up> start_;
    // start_'s settings.
    settings_store* settings_ = nullptr;
    // Writes the log lines to standard output and the session log off the logging thread.
    std::shared_ptr<log_writer> log_writer_ = std::make_shared<log_writer>();
    QMutex log_mutex_;
    // log_mutex_: the local time of the last line to the second, and its text.
    qint64 log_second_ = -1;
    QString log_time_text_;
    std::unique_ptr<log_history> history_;
    operation_mode mode_ = mode_unset;
    front_end* front_ = nullptr;
    // The flows. It is the service link's host yet goes before the link: the link calls its host
    // only on the client's answers, which no longer come once the core is going. It asks the
    // link for the service without the core in between.
    std::unique_ptr<flow_runner> runner_;
    bool exit_requested_ = false;
    std::unique_ptr<scripting::actions_db> quick_actions_;
    std::unique_ptr<command_executor> commands_;
    std::unique_ptr<core_menus> menus_;
    std::unique_ptr<window_commands> window_commands_;
};
