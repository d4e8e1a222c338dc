// The application controller: builds the tool's parts (the start-up in start_up.h, the service
// link in service_link.h, the flow runner in flow_runner.h, the log in tool_log.h, the command
// executor, the menus and the window's slots), wires them to each other once, and answers the
// front end (front_end.h), which exists in window mode; in batch mode there is none. It relays
// nothing between its parts: the flow runner asks the service link directly, raises its events
// where the event handler hears them (tool_events.h), and commands reach the part that owns what
// they act on (command_target.h).
// GUI thread.
#pragma once

#include "core/flow_host.h"
#include "core/installation.h"
#include "core/start_host.h"
#include "core/tool_output.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class command_executor;
class core_menus;
class flow_runner;
class program_folders;
class service_link;
class start_up;
class tool_events;
class tool_log;
class window_commands;
namespace scripting {
class actions_db;
}

class core final : public QObject, public tool_output, private flow_host, private start_host {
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
    // Ends the run without cutting off a device (flow_runner::stop_run); scripts are stopped
    // first (command_executor::stop_scripts), as they would go on starting devices.
    void stop_run(const QString& reason) override;

    void set_client_disabled(bool disabled, const QString& cause = QString()) override;
    bool is_window_mode() const override { return mode_ == window_mode; }
    front_end* windows() const override { return front_; }
    void set_language(const QString& locale) override;
    void apply_settings() override;

    // The parts, for main, the windows and the tests.
    flow_runner& flows() { return *runner_; }
    service_link& service() { return *service_; }
    start_up& start() { return *start_; }
    tool_log& log() { return *log_; }
    tool_events& events() { return *events_; }
    command_executor& commands() override { return *commands_; }
    core_menus& menus() override { return *menus_; }
    window_commands& window_slots() { return *window_commands_; }
    scripting::actions_db& quick_actions() override { return *quick_actions_; }

private:
    settings_store& settings() override;
    void open_device_table() override;
    void run_over(bool some_failed) override;

    std::unique_ptr<service_link> service_;
    std::unique_ptr<start_up> start_;
    std::unique_ptr<tool_log> log_;
    std::unique_ptr<tool_events> events_;
    operation_mode mode_ = mode_unset;
    front_end* front_ = nullptr;
    // The flows. It is the service link's host yet goes before the link: the link calls its host
    // only on the client's answers, which no longer come once the core is going.
    std::unique_ptr<flow_runner> runner_;
    std::unique_ptr<scripting::actions_db> quick_actions_;
    std::unique_ptr<core_menus> menus_;
    std::unique_ptr<command_executor> commands_;
    std::unique_ptr<window_commands> window_commands_;
};
