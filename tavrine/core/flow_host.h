// What the flow runner (flow_runner.h) needs of the rest of the tool: the windows, the settings
// and the end of a batch run; the core implements it. The update service's side of the lines'
// tasks is service_requests.h, the log log_sink.h, the named events event_sink.h. GUI thread.
#pragma once

#include <QString>

class settings_store;
class front_end;

// A device that a stopped run left undone: its label and why.
struct undone_device {
    QString label;
    QString reason;
};

class flow_host {
public:
    // The windows; null in batch mode.
    virtual front_end* windows() const = 0;
    virtual bool is_window_mode() const = 0;
    virtual settings_store& settings() = 0;
    // Switches the service client off (or on) and shows it.
    virtual void set_client_disabled(bool disabled, const QString& cause = QString()) = 0;
    // No flow runs any more (the last one ended, or a stop left none running); in batch mode the
    // event loop ends with the run's exit code. some_failed: a device did not succeed.
    virtual void run_over(bool some_failed) = 0;

protected:
    ~flow_host() = default;
};
