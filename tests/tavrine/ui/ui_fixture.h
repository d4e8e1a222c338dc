// Test helper: the core in window mode with the real windows, whose modal moments (file
// choosers, boxes, questions, dialogs) are answered by the test and recorded as one text each
// ("name argument|argument..."). The core keeps its settings beside the test program, so these
// tests never run two at a time.
#pragma once

#include "core/command_executor.h"
#include "core/menus.h"
#include "core/window_commands.h"
#include "model/program/languages.h"
#include "model/program/settings_store.h"
#include "model/table/main_model.h"
#include "scripting/cmd_processor.h"
#include "tavrine/core/core_fixture.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/splash.h"
#include "ui/usage_warning.h"
#include "ui/window_front_end.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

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
    QStringList files_to_open;
    QString file_to_save;
    front_end::answer answer = front_end::answer::no;
    QString item;
    // The usage warning (and any other dialog): accepted, with its box ticked when remember.
    int dialog_result = QDialog::Accepted;
    bool remember = false;
    // When set, a dialog run with exec is handed to it instead (after being recorded): it acts
    // on the dialog as a person would and returns the dialog's result.
    std::function<int(QDialog&)> act;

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
        d.open_files = [this](QWidget*, const QString& caption, const QString& filter) {
            calls.append(QStringLiteral("open files %1|%2").arg(caption, filter));
            return files_to_open;
        };
        d.save_file = [this](QWidget*, const QString& caption, const QString& filter, const QString& suffix) {
            calls.append(QStringLiteral("save %1|%2|%3").arg(caption, filter, suffix));
            return file_to_save;
        };
        d.message = [this](QWidget*, front_end::box kind, const QString& title, const QString& text) {
            calls.append(QStringLiteral("message %1|%2|%3").arg(static_cast<int>(kind)).arg(title, text));
        };
        d.ask = [this](QWidget*, const QString& title, const QString& text, const QString&, bool, front_end::answer) {
            calls.append(QStringLiteral("ask %1|%2").arg(title, text));
            return answer;
        };
        d.choose_item = [this](QWidget*, const QString& title, const QString& label, const QStringList& items, int) {
            calls.append(QStringLiteral("item %1|%2|%3").arg(title, label, items.join(QLatin1Char(','))));
            return item;
        };
        d.run = [this](QDialog& dialog) {
            calls.append(QStringLiteral("run %1").arg(dialog.objectName()));
            if (act)
                return act(dialog);
            if (auto* check = dialog.findChild<QCheckBox*>(QStringLiteral("check")))
                check->setChecked(remember);
            return dialog_result;
        };
        d.open_url = [this](const QUrl& url) { calls.append(QStringLiteral("url %1").arg(url.toString())); };
        return d;
    }
};

class window_fixture : public test_support::core_fixture {
protected:
    void TearDown() override
    {
        // The language is the process's, and the settings file outlives the test.
        if (language_chosen_ && c)
            settings().remove(QStringLiteral("language"));
        stop_windows();
        if (language_chosen_)
            install_translators(QStringLiteral("en_US"));
        core_fixture::TearDown();
    }

    // The core in window mode; false when it refused to start.
    bool start_windows(bool offline = true, bool with_installation = false)
    {
        windows = std::make_unique<window_front_end>(script.make());
        return start_core(offline, with_installation, {}, windows.get(), [this](core& c) { windows->attach(c); });
    }

    // Started as a user who ticked the usage warning's box, with what the dialogs were asked
    // until then forgotten; false when the core refused to start.
    bool start_windows_past_the_warning()
    {
        script.remember = true;
        const bool started = start_windows();
        script.calls.clear();
        return started;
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
    log_view* log_list() { return find<log_view>("log_list"); }
    // The log pane's rows, oldest first (none when it is empty), once the event loop has put in
    // what was logged (a burst's rows wait for the pane's timer).
    QStringList log_rows()
    {
        QApplication::processEvents();
        const QTimer* flush = find<QTimer>("log_flush");
        EXPECT_TRUE(test_support::wait_until([flush] { return !flush->isActive(); }, 60000));
        QStringList out;
        for (int row = 0; row < log_list()->row_count(); ++row)
            out.append(log_list()->row(row));
        return out;
    }
    QString status_text() { return find<QStatusBar>("statusbar")->currentMessage(); }

    // The language as a user picks it with the window's Language action, by its name in the list
    // ("Russian (русский)"); the test's end puts English back.
    void choose_language(const QString& name)
    {
        language_chosen_ = true;
        script.item = name;
        action("act_lang")->trigger();
        QApplication::processEvents();
    }

    settings_store& settings() { return c->start().settings(); }

    // A line of the command language as typed into the console, run to the end of its queue;
    // false when it did not end within 20 s.
    bool run_command(const QString& line)
    {
        int stopped = 0;
        QObject receiver;
        QObject::connect(&c->commands().processor(), &cmd_processor::queue_stopped, &receiver, [&] { ++stopped; });
        c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language, line);
        return test_support::wait_until([&] { return stopped > 0; }, 60000);
    }

    // From now on, every text each row's Operation column shows goes to statuses, by flow ident,
    // in order, without repeats.
    void follow_rows()
    {
        main_model* m = c->flows().table_model();
        QObject::connect(m, &QAbstractItemModel::dataChanged, &view,
                         [this, m](const QModelIndex& from, const QModelIndex&) {
                             if (from.column() != main_model::col_operation)
                                 return;
                             const main_model::record& r = m->at(from.row());
                             QStringList& seen = statuses[r.ident];
                             if (seen.isEmpty() || seen.last() != r.status)
                                 seen.append(r.status);
                         });
    }

    scripted_dialogs script;
    std::unique_ptr<window_front_end> windows;
    QMap<QString, QStringList> statuses;

private:
    bool language_chosen_ = false;
};

}  // namespace ui_test
