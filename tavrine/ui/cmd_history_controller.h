// The console's history of entered lines (at most 32, oldest first), walked with the Up and Down
// keys of the input line it filters. The position runs from 0 to the number of entries; the
// number of entries means past the newest, an empty input line. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class cmd_history_controller : public QObject {
    Q_OBJECT

public:
    static constexpr int max_entries = 32;

    explicit cmd_history_controller(QObject* parent = nullptr);

    // Appends the text unless it equals the newest entry, drops the oldest past 32, and moves
    // past the newest in every case.
    void add(const QString& text);
    // The entry at the position; empty past the newest.
    QString current() const;
    // "- / n" past the newest, else "position / n: entry" with the entry as shown.
    QString position_text() const;
    int count() const;
    bool at_end() const;
    // How an entry is shown in position_text (a typed password masked); unchanged by default.
    void set_display(std::function<QString(const QString&)> shown);

    // Up and Down key presses of the watched object move the position; the key still reaches
    // the object.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void history_prev();
    void history_next();

private:
    QStringList entries_;
    int position_ = 0;
    std::function<QString(const QString&)> shown_;
};
