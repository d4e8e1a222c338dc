// What commands, the "Actions" and "Options" menus and the main window's slots may do to the
// tool: the task list and its runs, scans, firmware packs, settings, the log and the program's
// exit. The core implements it; the command executor, the menus and the window slots reach the
// tool only through it. GUI thread, except log_line and write_output, which any thread may call.
#pragma once

#include "model/packs/device_list.h"
#include "model/records/task_element.h"
#include "model/tasks/task.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class settings_store;
class command_executor;
class program_folders;
class core_menus;
class front_end;
class main_model;
class scanner;
namespace firmware_pack {
class pack;
}
namespace scripting {
class actions_db;
}
namespace tasks {
class manager;
}

class command_target {
public:
    // What a run does with each line: only ask the service for updates, update, or update by force.
    enum class run_mode : quint8 { fetch_only = 0, update = 1, force_update = 2 };

    struct behaviour {
        bool short_address = false;
        bool encrypt_on_export = true;
        quint32 limit = 0;
        quint32 functionality_change_policy = 1;
    };

    // A line of a task file that became no flow, and why.
    struct skipped_line {
        qint32 line = 0;  // numbered as the import's messages number it
        QString reason;
    };
    // What an import of a task file did.
    struct task_file_import {
        quint64 imported = 0;
        QString error;  // why the file could not be read at all; empty when it was read
        QList<skipped_line> skipped;
    };

    // Task list and runs.
    virtual task_file_import import_task_file(const QString& file) = 0;
    virtual void launch(bool no_add, bool fetch_only, bool force_update, bool one_run, quint32 limit,
                        QStringList idents) = 0;
    virtual void run_list(bool no_add, run_mode mode, const QStringList& idents, bool one_run, quint32 limit) = 0;
    virtual void add_task_element(const task_element& e) = 0;
    virtual void add_task(const QString& ident, const tasks::task& t) = 0;
    virtual void add_task_to_selected(const QString& type, const QMap<QString, QVariant>& params,
                                      const std::function<tasks::task(const QString&, const tasks::task&)>& follow_up,
                                      bool hold) = 0;
    virtual QStringList selected_idents() const = 0;
    // Empties the task list and the device table; false, changing nothing, while tasks run.
    virtual bool clear_devices() = 0;
    virtual tasks::manager& task_manager() = 0;

    // Scans.
    virtual void start_scan(bool counted, quint64 count) = 0;
    // True once the last scan's devices are in the list.
    virtual bool scan_finished() const = 0;
    virtual ::scanner& device_scanner() = 0;

    // Firmware packs.
    virtual bool load_pack(std::shared_ptr<firmware_pack::pack>& pack, const QString& path) = 0;
    virtual model_structures::device_list pack_targets(const firmware_pack::pack& pack, bool only_with_flow) const = 0;
    virtual bool apply_firmware_pack(const firmware_pack::pack& pack, const model_structures::device_list& targets) = 0;

    // Settings, log and the program.
    // Where the program lies and keeps its files.
    virtual const program_folders& folders() const = 0;
    virtual settings_store& settings() = 0;
    virtual const behaviour& behaviour_settings() const = 0;
    virtual void apply_settings() = 0;
    virtual void log_line(const QString& source, const QString& text, const QStringList& tags) = 0;
    // Text for standard output, written after every log line logged before it. Any thread.
    virtual void write_output(const QByteArray& text) = 0;
    // cause: see client::set_disabled.
    virtual void set_client_disabled(bool disabled, const QString& cause = QString()) = 0;
    virtual bool is_window_mode() const = 0;
    // The front end; null in batch mode.
    virtual front_end* windows() const = 0;
    // The command "exit": the event loop ends with code 0. Asked before the loop runs (by a
    // start-up script), it is remembered, and main does not go on to the run.
    virtual void request_exit() = 0;
    virtual bool exit_requested() const = 0;

    // The command processor with the built-in commands, and the menus' options.
    virtual command_executor& commands() = 0;
    virtual core_menus& menus() = 0;

protected:
    ~command_target() = default;
};

// What the main window's slots may do beyond commands: the device table, the quick actions of
// the script toolbar and the interface language. GUI thread.
class window_target : public command_target {
public:
    // The model behind the device table; null in batch mode.
    virtual main_model* table_model() = 0;
    // The quick actions of the script toolbar, loaded from the settings in window mode.
    virtual scripting::actions_db& quick_actions() = 0;
    // Installs the translators, then retranslates the command table's help texts and hands
    // the language to the loaded plug-ins.
    virtual void set_language(const QString& locale) = 0;

protected:
    ~window_target() = default;
};
