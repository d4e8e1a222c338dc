#include "core/tool_log.h"

#include "model/log/blackbox.h"
#include "model/log/log_history.h"
#include "model/log/outside_text.h"
#include "model/program/file_failure.h"
#include "model/program/program_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstdio>

tool_log::tool_log() : QObject(nullptr), loggable("core"), history_(std::make_unique<log_history>()) { }

tool_log::~tool_log() = default;

void tool_log::open_session_log(const QString& path)
{
    std::shared_ptr<blackbox> box = make_blackbox(path.toStdString());
    box->set_quiet(1);
    box->set_writer(writer_);
    // A folder that is not there is named by why it could not be made, not by the open's "No such
    // file or directory".
    QString cause = path.isEmpty() ? QCoreApplication::translate("tool_log", "no folder for data is known")
                                   : folder_problem(QFileInfo(path).absolutePath());
    if (!cause.isEmpty() || !box->open()) {
        // Nothing else would tell: the log itself is what is missing.
        if (cause.isEmpty())
            cause = file_failure::of_error(errno).text();
        const QByteArray line = QCoreApplication::translate("tool_log", "no session log is written: cannot open %1: %2")
                                    .arg(path, cause)
                                    .toUtf8();
        std::fprintf(stderr, "tavrine: %s\n", line.constData());
    }
    attach_blackbox(box);
}

void tool_log::session_log_line(const QString& source, const QString& text)
{
    if (blackbox_)
        blackbox_->write(name_, log_level::plain, "%s",
                         log_text::escape_controls(source + QStringLiteral(": ") + text).toUtf8().constData());
}

void tool_log::log_line(const QString& source, const QString& text, const QStringList& tags)
{
    QMutexLocker guard(&mutex_);
    // Joined, not substituted: a "%2" inside a device's text must reach the log as it is. Its
    // control characters must not: a line break or a terminal command in a device's text could
    // forge a line or drive the terminal.
    const QString record = log_text::escape_controls(source + QStringLiteral(": ") + text);
    // The zone is looked up once a second, not on every line: the line shows whole seconds.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != second_) {
        second_ = second;
        time_text_ = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("dd.MM.yyyy, hh:mm:ss"));
    }
    const QString text_line = time_text_ + QStringLiteral(" | ") + record;
    // Handed to the writer under the mutex, so standard output and the session log get the
    // lines in the order they were logged, without the logging thread waiting for either.
    QByteArray utf8 = text_line.toUtf8();
    utf8.append('\n');
    writer_->write(stdout, utf8.toStdString(), false);
    if (blackbox_)
        blackbox_->write(name_, log_level::plain, "%s", record.toUtf8().constData());
    if (QThread::currentThread() == thread()) {
        history_->append(text_line, tags);
        return;
    }
    // The history's views are widgets: they hear of lines from other threads on the GUI thread.
    QMetaObject::invokeMethod(
        this,
        [this, text_line, tags] {
            QMutexLocker later(&mutex_);
            history_->append(text_line, tags);
        },
        Qt::QueuedConnection);
}

void tool_log::write_output(const QByteArray& text)
{
    QMutexLocker guard(&mutex_);
    writer_->write(stdout, text.toStdString(), false);
}
