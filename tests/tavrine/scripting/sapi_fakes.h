// A scripting host for sapi's tests: a real task manager, a settings file in a temporary
// folder, a real Lua runtime and plug-in loader, and records of what sapi asks of the console,
// the main window and the device table (in window mode; in batch mode those show nothing, as
// the core's do without windows). Added elements become task lines with the variables
// "selected" and "endpoint", as the core makes them.
#pragma once

#include "model/program/settings_store.h"
#include "model/tasks/task_manager.h"
#include "scripting/host.h"
#include "scripting/plugin_loader.h"
#include "scripting/sapi.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

struct sapi_rig : scripting::host {
    explicit sapi_rig(bool windows = true);
    ~sapi_rig() override;
    void check_thread() const;

    bool window_mode() const override { return windows; }
    settings_store& settings() override { return *config; }
    bool encrypt_passwords_on_export() const override { return encrypt; }
    QStringList pack_files(bool without_cache) const override;
    void log_line(const QString& source, const QString& text, const QStringList& tags) override;
    lua_runtime& lua() override { return *lua_in_use; }
    plugins::loader& plugins() override { return *loader_in_use; }
    void add_task_element(const task_element& element) override;
    // Records the path and answers what on_import does, else imported (the import itself is
    // the core's).
    quint64 import_task_file(const QString& path) override;
    QStringList selected_idents() const override;
    endpoint endpoint_of(const QString& ident) const override;
    int flow_count() const override { return tasks.flow_count(); }
    bool tasks_running() const override { return tasks.running_count() != 0; }
    bool clear_devices() override;
    void start_scan(bool counted, quint64 count) override;
    bool scan_finished() const override { return scan_done; }
    void console_print(const QString& html, bool replace_last) override;
    void console_print_error(const QString& html, bool replace_last) override;
    void console_wait(const std::function<bool()>& condition, const QString& text, bool clear,
                      scripting::animation kind) override;
    void console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download) override;
    void set_toolbar_visible(const QString& toolbar, bool visible) override;
    void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                const QMap<QString, QString>& properties) override;
    void remove_toolbar_widget(const QString& toolbar, const QString& id) override;
    void update_toolbar_widget(const QString& toolbar, const QString& id,
                               const QMap<QString, QString>& properties) override;
    std::optional<QString> toolbar_widget_property(const QString& toolbar, const QString& id,
                                                   const QString& property) const override;
    void show_status_message(const scripting::status_text& text) override;
    void show_warning(const QString& title, const QString& text) override;
    void play_video(const QUrl& url, const QMap<QString, QString>& options) override;

    struct console_record {
        QStringList lines;  // "print:<html>" or "error:<html>", replace_last marked with "~"
        QStringList waits;  // "<animation kind>:<text>"
        QList<QUrl> images;
        QByteArray image_bytes;
    };
    struct window_record {
        QStringList calls;
    };
    struct table_record {
        int cleared = 0;
    };

    bool windows = true;
    QTemporaryDir dir;
    std::unique_ptr<settings_store> config;
    tasks::manager tasks;
    console_record console;
    mutable window_record window;  // the property look-up records too
    table_record table;
    plugins::loader loader;
    plugins::loader* loader_in_use = &loader;
    // The runtime goes before the API it calls into.
    std::unique_ptr<sapi> api;
    lua_runtime runtime;
    lua_runtime* lua_in_use = &runtime;
    bool scan_done = true;
    bool encrypt = true;
    QStringList packs;
    QStringList log;
    QList<task_element> added;
    QStringList imports;
    quint64 imported = 0;
    std::function<quint64(const QString&)> on_import;
    int scans = 0;
    // Set when a host operation that belongs to the GUI thread ran on another thread.
    mutable bool off_gui_thread = false;
    std::function<void()> on_scan;
};
