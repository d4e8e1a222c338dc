// The log pane under the device table: its rows, and its visibility and splitter position
// kept under "Window/log".
#include "ui/main_window.h"

#include "model/program/settings_store.h"
#include "ui/cmdline.h"
#include "ui/log_view.h"

#include "ui_main_window.h"

#include <QTimer>

#include <algorithm>

namespace {

const QString group_log = QStringLiteral("Window/log");
const QString key_visible = QStringLiteral("visible");
const QString key_position = QStringLiteral("position");
// During a burst of rows the pane is filled at most this often: each filling lays out and paints
// the rows in view again, which at a new row every few milliseconds took half the GUI thread.
const int log_flush_interval_ms = 100;

}  // namespace

void main_window::set_log_visible(bool visible)
{
    ui_->log_list->setVisible(visible);
}

void main_window::set_up_log_pane()
{
    // The pane keeps as many rows as the console; its ring drops the oldest row as cheaply as it
    // adds one, and it lays out only the rows in view.
    ui_->log_list->set_limit(cmdline::line_limit(*settings_));
    ui_->log_list->hide();
    log_flush_ = new QTimer(this);
    log_flush_->setObjectName(QStringLiteral("log_flush"));
    log_flush_->setSingleShot(true);
    connect(log_flush_, &QTimer::timeout, this, &main_window::flush_log);
}

void main_window::append_log_item(const QString& text)
{
    // Rows that come while the event loop is busy go into the pane in one piece when it is free
    // again, and no sooner than the interval after the last filling: a row after a quiet spell
    // shows at once, a burst's rows a few times a second.
    if (!log_flush_->isActive()) {
        const qint64 since = log_flushed_.isValid() ? log_flushed_.elapsed() : log_flush_interval_ms;
        log_flush_->start(int(std::max<qint64>(0, log_flush_interval_ms - since)));
    }
    pending_log_.append(text);
}

void main_window::flush_log()
{
    log_flush_->stop();
    if (pending_log_.isEmpty())
        return;
    log_flushed_.start();
    // Past the bound only the newest rows stay.
    const int limit = ui_->log_list->limit();
    if (pending_log_.size() > limit)
        pending_log_.erase(pending_log_.begin(), pending_log_.end() - limit);
    // A large backlog goes in over several turns, oldest first, so that no turn of the window
    // thread is spent on the pane alone.
    const int taken = std::min(int(pending_log_.size()), log_rows_per_turn);
    // A row is plain text: a device's or a script's text shows as typed, never as markup.
    ui_->log_list->append_rows(pending_log_.mid(0, taken));
    pending_log_.erase(pending_log_.begin(), pending_log_.begin() + taken);
    // The rest in the next turn, after what else waits for the window thread.
    if (!pending_log_.isEmpty())
        log_flush_->start(0);
}

void main_window::clear_log()
{
    log_flush_->stop();
    pending_log_.clear();
    ui_->log_list->clear();
}

void main_window::restore_log_pane()
{
    settings_->beginGroup(group_log);
    ui_->log_list->setVisible(settings_->value(key_visible, false).toBool());
    const QString position = settings_->value(key_position).toString();
    settings_->endGroup();
    QList<int> sizes;
    if (position.isEmpty()) {
        sizes = {1, 1};
    } else {
        for (const QString& part : position.split(QLatin1Char(',')))
            sizes.append(part.toInt());
    }
    ui_->splitter->setSizes(sizes);
}

void main_window::save_log_pane()
{
    settings_->beginGroup(group_log);
    const bool visible = ui_->log_list->isVisible();
    settings_->setValue(key_visible, visible);
    if (visible) {
        QStringList sizes;
        for (int size : ui_->splitter->sizes())
            sizes.append(QString::number(size));
        settings_->setValue(key_position, sizes.join(QLatin1Char(',')));
    } else {
        settings_->remove(key_position);
    }
    settings_->endGroup();
}
