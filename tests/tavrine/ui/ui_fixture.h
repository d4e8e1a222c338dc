// Test helper: the core in window mode with the real windows, whose modal moments (file
// choosers, boxes, questions, dialogs) are answered by the test and recorded as one text each
// ("name argument|argument..."). The core keeps its settings beside the test program, so these
// tests never run two at a time.
#pragma once

#include "core/menus.h"
#include "core/window_commands.h"
#include "tavrine/core/core_fixture.h"
#include "ui/main_window.h"
#include "ui/splash.h"
#include "ui/usage_warning.h"
#include "ui/window_front_end.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>

#include <functional>
#include <memory>
#include <ostream>

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ui_test {

struct scripted_dialogs {
    QStringList calls;
    QString file_to_open;
    QString file_to_save;
    front_end::answer answer = front_end::answer::no;
    QString item;
    // The usage warning (and any other dialog): accepted, with its box ticked when remember.
    int dialog_result = QDialog::Accepted;
    bool remember = false;

    QStringList of(const QString& prefix) const
    {
        return calls.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
    }

    dialogs make()
    {
        dialogs d;
        d.open_file = [this](QWidget*, const QString& caption, const QString& filter) {
            calls.append(QStringLiteral("open %1|%2").arg(caption, filter));
            return file_to_open;
        };
        d.save_file = [this](QWidget*, const QString& caption, const QString& filter, const QString& suffix) {
            calls.append(QStringLiteral("save %1|%2|%3").arg(caption, filter, suffix));
            return file_to_save;
        };
        d.message = [this](QWidget*, front_end::box kind, const QString& title, const QString& text) {
            calls.append(QStringLiteral("message %1|%2|%3").arg(static_cast<int>(kind)).arg(title, text));
        };
        d.ask = [this](QWidget*, const QString& title, const QString& text, const QString&, bool) {
            calls.append(QStringLiteral("ask %1|%2").arg(title, text));
            return answer;
        };
        d.choose_item = [this](QWidget*, const QString& title, const QString& label, const QStringList& items, int) {
            calls.append(QStringLiteral("item %1|%2|%3").arg(title, label, items.join(QLatin1Char(','))));
            return item;
        };
        d.run = [this](QDialog& dialog) {
            calls.append(QStringLiteral("run %1").arg(dialog.objectName()));
            if (auto* check = dialog.findChild<QCheckBox*>(QStringLiteral("check")))
                check->setChecked(remember);
            return dialog_result;
        };
        return d;
    }
};

class window_fixture : public test_support::core_fixture {
protected:
    void TearDown() override
    {
        stop_windows();
        core_fixture::TearDown();
    }

    // The core in window mode; false when it refused to start.
    bool start_windows(bool offline = true, bool with_installation = false)
    {
        windows = std::make_unique<window_front_end>(script.make());
        return start_core(offline, with_installation, {}, windows.get(), [this](core& c) { windows->attach(c); });
    }

    // As the program ends: the windows close while the core exists, then both go.
    void stop_windows()
    {
        if (windows)
            windows->close_windows();
        c.reset();
        windows.reset();
    }

    main_window& w() { return *windows->main(); }
    template <typename T = QObject>
    T* find(const char* name)
    {
        return w().findChild<T*>(QString::fromLatin1(name));
    }
    QAction* action(const char* name) { return find<QAction>(name); }
    QTableView* table() { return find<QTableView>("table_data"); }
    QListWidget* log_list() { return find<QListWidget>("log_list"); }
    QString status_text() { return find<QStatusBar>("statusbar")->currentMessage(); }

    QSettings& settings() { return c->settings(); }

    scripted_dialogs script;
    std::unique_ptr<window_front_end> windows;
};

}  // namespace ui_test
