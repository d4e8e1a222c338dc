// What the service link (service_link.h) needs of the flows whose tasks its answers conclude;
// the flow runner implements it. GUI thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class front_end;
namespace tasks {
class line;
}

class service_host {
public:
    virtual std::shared_ptr<tasks::line> line_of(const QString& ident) const = 0;
    virtual QString current_task_uuid(const QString& ident) const = 0;
    // The line's current task is still the one of that uuid (an empty uuid is none).
    virtual bool current_task_is(const QString& ident, const QString& uuid) const = 0;
    // Ends the line's current task as done.
    virtual void finish_task(const QString& ident) = 0;
    // The confirmation that the line's current task asked for has ended, just before the task
    // ends: confirmed with an empty why, else why not.
    virtual void confirmation_ended(const QString& ident, const QString& why) = 0;
    virtual void fail_current_task(const QString& ident, const QString& log_text, const QString& result_text) = 0;
    virtual void cancel_dependent_tasks(const QString& ident) = 0;
    virtual void flash_firmware(const QString& ident, const QByteArray& data) = 0;
    virtual void log_line(const QString& source, const QString& text, const QStringList& tags) = 0;
    // Switches the service client off (or on) and shows it.
    virtual void set_client_disabled(bool disabled, const QString& cause = QString()) = 0;
    // The windows; null in batch mode.
    virtual front_end* windows() const = 0;

protected:
    ~service_host() = default;
};
