// The tool's start: the installation data, the program's folders and settings, the firmware
// cache file, the start-up sequence that brings up the service link, the windows, the plug-ins
// and the autorun scripts, and the self-update the tool checks for at start. Built and wired by
// the core. It is the settings and folders that commands act on. GUI thread.
#pragma once

#include "core/installation.h"
#include "core/log_sink.h"
#include "core/start_host.h"
#include "core/tool_settings.h"
#include "model/program/program_folders.h"
#include "model/program/settings_store.h"
#include "services/updater.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>

class front_end;
class service_link;
class task_runs;

class start_up final : public tool_settings {
    // The texts are the core's: they keep the translation context they always had.
    Q_DECLARE_TR_FUNCTIONS(core)

public:
    // Opens the settings (and installs the interface language they name), makes the
    // self-updater and points the device SDK's back-end at the program's folder; nothing starts
    // yet. folders and installation: what main found once; runs: the runs the self-update waits
    // for; log: where it logs. All outlive the start-up.
    start_up(start_host& host, service_link& link, task_runs& runs, log_sink& log, const QString& identity,
             const program_folders& folders, installation_data installation);
    ~start_up();
    start_up(const start_up&) = delete;
    start_up& operator=(const start_up&) = delete;

    const program_folders& folders() const { return folders_; }
    settings_store& settings() override { return *settings_; }
    bool has_setting(const QString& key) const override;
    QVariant setting(const QString& key, const QVariant& fallback = QVariant()) const override;
    void change_setting(const QString& key, const QVariant& value) override;
    // Saves the settings at the program's end, the windows closed; a failure not said yet goes
    // to the log.
    void save_settings();
    QStringList pack_files(bool without_cache) const override { return folders_.list_pack_files(without_cache); }
    QString script_file_path(const QString& path) const override { return folders_.script_file_path(path); }
    QString plugins_dir() const override { return folders_.plugins_dir(); }
    bool portable() const override { return folders_.portable(); }
    ::updater& self_updater() { return *updater_; }

    // The start-up sequence; windows is the front end in window mode and null in batch mode.
    // False when the user refused the usage warning.
    bool run(front_end* windows, bool batch, bool offline);
    // Stops the self-update for good; the core's end.
    void end_self_update();

    // The self-updater's reports (its signals reach them).
    void on_updater_downloaded();
    void on_updater_new_update_available(const updater::update_info& info);
    void on_updater_warning(const QString& title, const QString& text);

private:
    void announce(const QString& text, bool counts);
    void open_cache();
    // The wait of additions to the cache for another program's lock on it, from the settings.
    void apply_cache_lock_wait();
    // How long a start of the device SDK may take before the log says that it has not returned,
    // from the settings.
    void apply_sdk_start_notice();
    // The setting key as a whole number of seconds from least to most: fallback where it is not
    // set, and where it holds anything else, which the log names with what holds instead
    // (otherwise).
    int seconds_setting(const QString& key, int least, int most, int fallback, const QString& otherwise);
    // Said once: the settings file cannot be written.
    void settings_not_saved(const QString& cause);

    static constexpr int max_cache_lock_wait_s = 3600;
    static constexpr int max_sdk_start_notice_s = 3600;

    start_host& host_;
    service_link& link_;
    task_runs& runs_;
    log_sink& log_;
    QString identity_;
    program_folders folders_;
    installation_data installation_;
    std::unique_ptr<::updater> updater_;
    std::unique_ptr<settings_store> settings_;
    front_end* front_ = nullptr;
    quint64 step_ = 0;
    quint64 total_ = 0;
};
