// What the flow runner (flow_runner.h) needs of the rest of the tool: the log, the windows, the
// settings, the event handler, the end of a batch run and the service link's side of the lines'
// tasks; the core implements it. GUI thread, except log_line, which any thread may call.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class settings_store;
class front_end;
namespace client {
struct device_info;
}
namespace firmware_pack {
class pack;
}

// A device that a stopped run left undone: its label and why.
struct undone_device {
    QString label;
    QString reason;
};

class flow_host {
public:
    virtual void log_line(const QString& source, const QString& text, const QStringList& tags) = 0;
    // A record for the session log alone: what a library says of itself, not for the output.
    virtual void session_log_line(const QString& source, const QString& text) = 0;
    // The windows; null in batch mode.
    virtual front_end* windows() const = 0;
    virtual bool is_window_mode() const = 0;
    virtual settings_store& settings() = 0;
    // Switches the service client off (or on) and shows it.
    virtual void set_client_disabled(bool disabled, const QString& cause = QString()) = 0;
    // A named event for the event handler.
    virtual void raise_event(const QString& name, const QStringList& args) = 0;
    // No flow runs any more (the last one ended, or a stop left none running); in batch mode the
    // event loop ends with the run's exit code. some_failed: a device did not succeed.
    virtual void run_over(bool some_failed) = 0;

    // Asks the update service for the firmware offered to the line's device; the answer ends the
    // line's current task. False when the request could not be made.
    virtual bool request_update(const QString& ident, const QString& serial, const client::device_info& device) = 0;
    // Asks to confirm the device's new firmware; likewise.
    virtual bool request_confirm(const QString& ident, const QString& serial) = 0;
    // Gets the firmware version for the line's current task, which flashes it when it arrives.
    virtual void request_download(const QString& ident, const QString& serial, const QString& version) = 0;
    // The firmware version from the cache; empty when the cache lacks it or is unusable.
    virtual QByteArray cached_firmware(const QString& version) = 0;
    // Forgets the firmware taken from the cache during the run that ended.
    virtual void forget_run_firmware() = 0;
    // The pack's firmware version, checked; empty when it cannot be had (logged).
    virtual QByteArray pack_firmware(const firmware_pack::pack& pack, const QString& version) const = 0;

protected:
    ~flow_host() = default;
};
