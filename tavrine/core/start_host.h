// What the start-up sequence and the self-update (start_up.h) need of the tool they start; the
// core implements it. GUI thread.
#pragma once

#include <QString>
#include <QStringList>

class command_executor;
class core_menus;
namespace scripting {
class actions_db;
}

class start_host {
public:
    // Switches the service client off (or on) and shows it.
    virtual void set_client_disabled(bool disabled, const QString& cause = QString()) = 0;
    virtual bool is_window_mode() const = 0;
    // Builds the device table that the windows show (window mode).
    virtual void open_device_table() = 0;
    virtual scripting::actions_db& quick_actions() = 0;
    virtual core_menus& menus() = 0;
    virtual command_executor& commands() = 0;
    virtual void apply_settings() = 0;
    // Stops the scripts and the run under way as a first SIGINT does (core::stop_run).
    virtual void stop_run(const QString& reason) = 0;

protected:
    ~start_host() = default;
};
