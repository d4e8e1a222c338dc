/*
 * Stores entered lines and moves a position through them as the watched input line gets Up and
 * Down keys. The signals carry no text: a receiver reads current or position_text, which already
 * reflect the move.
 */
#include "ui/cmd_history_controller.h"

#include <QEvent>
#include <QKeyEvent>

cmd_history_controller::cmd_history_controller(QObject* parent) : QObject(parent) { }

void cmd_history_controller::add(const QString& text)
{
    // Only the newest entry is compared, so a, b, a keeps all three.
    if (entries_.isEmpty() || entries_.last() != text) {
        entries_.append(text);
        if (entries_.size() > max_entries)
            entries_.removeFirst();
    }
    // Set after the removal, so that it matches the final size.
    position_ = entries_.size();
}

QString cmd_history_controller::current() const
{
    return at_end() ? QString() : entries_.at(position_);
}

QString cmd_history_controller::position_text() const
{
    if (at_end())
        return QStringLiteral("- / %1").arg(entries_.size());
    const QString& entry = entries_.at(position_);
    // The entry goes in last, so a "%1" typed in it is not replaced.
    return QStringLiteral("%1 / %2: %3").arg(position_ + 1).arg(entries_.size()).arg(shown_ ? shown_(entry) : entry);
}

int cmd_history_controller::count() const
{
    return entries_.size();
}

bool cmd_history_controller::at_end() const
{
    return position_ >= entries_.size();
}

void cmd_history_controller::set_display(std::function<QString(const QString&)> shown)
{
    shown_ = std::move(shown);
}

bool cmd_history_controller::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up) {
            if (position_ > 0)
                --position_;
            // Sent even when the position is already at the oldest entry.
            emit history_prev();
        } else if (key == Qt::Key_Down) {
            if (position_ < entries_.size())
                ++position_;
            emit history_next();
        }
    }
    return QObject::eventFilter(watched, event);
}
