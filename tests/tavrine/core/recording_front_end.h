// Test helper: a front end that stands in for the windows of window mode. It records every call
// the core makes as one text ("name argument|argument...") and answers questions, choosers and
// dialogs with what the test set beforehand.
#pragma once

#include "core/front_end.h"

#include <QCoreApplication>
#include <QThread>

// Appends one entry to calls for whatever the core does or asks, so a test can check the sequence
// as well as the content. Actions go through record() and end there; questions record first and
// then return a preset field. The const queries read the preset fields and leave no entry. Presets
// are not used up: the same answer comes back until the test changes it. console_wait() is the
// exception to the passive pattern, since it runs the event loop until its condition turns false.
struct recording_front_end : front_end {
    QStringList calls;
    // The calls whose name starts with the prefix, in order.
    QStringList of(const QString& prefix) const
    {
        // A plain prefix match on the whole entry: "ask" also finds "ask_port ...", while "ask "
        // with the space finds the questions alone.
        QStringList found;
        for (const QString& c : calls)
            if (c.startsWith(prefix))
                found.append(c);
        return found;
    }

    usage_answer usage{true, false};
    answer answer_given = answer::no;
    QString file_chosen;
    QString item_chosen;
    // Left empty, ask_port() returns no port.
    std::optional<quint16> port_chosen;
    QString selected;
    QMap<QString, QString> widget_values;  // "id/property" -> value
    // Keyed by the ident that console_input_line() is given; an ident without an entry reads as an
    // empty line.
    QMap<QUuid, QString> typed;
    QStringList filters;

    void record(const QString& name, const QStringList& args = {})
    {
        // The space appears only when there are arguments: an empty list gives "columns", but one
        // empty argument gives "clipboard " with the space kept. A '|' inside an argument is not
        // escaped.
        calls.append(args.isEmpty() ? name : name + QLatin1Char(' ') + args.join(QLatin1Char('|')));
    }
    static QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

    void show_progress(const QString& text, quint64 step, quint64 total) override
    {
        // Step 3 of 10 with the text "Loading" becomes "progress Loading|3|10".
        record("progress", {text, QString::number(step), QString::number(total)});
    }
    void create_windows() override { record("create_windows"); }
    void show_main_window() override { record("show_main_window"); }
    void finish_splash() override { record("finish_splash"); }
    usage_answer ask_usage_warning(const std::function<void()>& refused) override
    {
        // Recorded before the callback runs, so anything refused() makes the core call comes after
        // this entry.
        record("usage_warning");
        if (!usage.accepted)
            refused();
        return usage;
    }
    void show_message(box kind, const QString& title, const QString& text) override
    {
        // Enumerators are recorded by number, so reordering box changes the text that tests
        // compare with.
        record("message", {QString::number(static_cast<int>(kind)), title, text});
    }
    answer ask(const QString& title, const QString& text, const QString&, bool with_cancel, answer) override
    {
        record("ask", {title, text, flag(with_cancel)});
        return answer_given;
    }
    QString choose_file(const QString& title, int filter_kinds) override
    {
        record("choose_file", {title, QString::number(filter_kinds)});
        return file_chosen;
    }
    QString choose_item(const QString& title, const QString&, const QStringList&, int) override
    {
        // The offered items are not recorded, and the preset answer is not checked against them.
        record("choose_item", {title});
        return item_chosen;
    }
    void copy_to_clipboard(const QString& text) override { record("clipboard", {text}); }
    // The text is a callable; it is evaluated here, so the entry keeps the wording of this moment.
    void show_status_message(const scripting::status_text& text) override { record("status", {text()}); }
    void set_offline(bool offline) override { record("offline", {flag(offline)}); }
    void set_task_actions_locked(bool locked) override { record("task_actions_locked", {flag(locked)}); }
    void set_log_visible(bool visible) override { record("log_visible", {flag(visible)}); }
    void clear_log() override { record("clear_log"); }
    QStringList log_filters() const override { return filters; }
    void set_log_filters(const QStringList& list) override
    {
        // Stored as well as recorded, so that log_filters() returns what the core set last.
        filters = list;
        record("log_filters", list);
    }
    void set_actions_menu_visible(bool visible) override { record("actions_menu", {flag(visible)}); }
    void set_options_menu_visible(bool visible) override { record("options_menu", {flag(visible)}); }
    void show_columns(const QStringList& layouts) override { record("columns", layouts); }
    void reset_columns() override { record("reset_columns"); }
    QString selected_ident() const override { return selected; }
    void rebuild_script_toolbar() override { record("rebuild_script_toolbar"); }
    void set_toolbar_visible(const QString& toolbar, bool visible) override
    {
        record("toolbar_visible", {toolbar, flag(visible)});
    }
    void create_toolbar_widgets(const QString& toolbar, const QStringList& args, const QMap<QString, QString>&) override
    {
        record("toolbar_create", QStringList{toolbar} + args);
    }
    void remove_toolbar_widget(const QString& toolbar, const QString& id) override
    {
        record("toolbar_remove", {toolbar, id});
    }
    void update_toolbar_widget(const QString& toolbar, const QString& id,
                               const QMap<QString, QString>& properties) override
    {
        // Of the properties only "value" is kept; an update without it leaves the last field
        // empty, as in "toolbar_update scripting|speed|".
        record("toolbar_update", {toolbar, id, properties.value(QStringLiteral("value"))});
    }
    widget_property toolbar_widget_property(const QString& toolbar, const QString& id,
                                            const QString& property) const override
    {
        const QString key = id + QLatin1Char('/') + property;
        // The key carries no toolbar name, so other toolbars are turned away here. A missing key
        // gives a default result, which differs from a widget whose stored value is an empty
        // string.
        if (toolbar != QLatin1String("scripting") || !widget_values.contains(key))
            return {};
        return {true, widget_values.value(key)};
    }
    void console_print(const QString& html, bool replace_last) override
    {
        record("console", {html, flag(replace_last)});
    }
    void console_echo_input(const QString& line) override { record("echo", {line}); }
    QString console_input_line(const QUuid& ident) const override { return typed.value(ident); }
    void console_set_input(const QString& text) override { record("console_input", {text}); }
    void console_show_executing(const QUuid&, uint number, std::size_t total, const QString& line) override
    {
        record("executing", {QString::number(number), QString::number(total), line});
    }
    void console_reset_executing() override { record("executing_reset"); }
    void console_show_macro_playback(bool on, const QString& name) override
    {
        record("macro_playback", {flag(on), name});
    }
    void console_show_macro_recording(bool on, const QString& name) override
    {
        record("macro_recording", {flag(on), name});
    }
    void console_clear() override { record("console_clear"); }
    void console_set_mono_font(bool mono) override { record("mono_font", {flag(mono)}); }
    void console_wait(const std::function<bool()>& condition, const QString& text, bool,
                      scripting::animation kind) override
    {
        record("wait", {text, QString::number(static_cast<int>(kind))});
        // The condition is tested first, so one that is already false returns without handling an
        // event. There is no time limit: a handled event or another thread has to change the
        // condition. Handlers run inside this call and may add entries after "wait".
        while (condition()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Processing events returns at once when none are pending; the short sleep keeps the
            // loop from taking a whole core.
            QThread::msleep(2);
        }
    }
    void console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>&) override
    {
        // The function that would fetch the bytes is never called, so an image causes no download
        // here.
        record("image", {url.toString()});
    }
    void show_window(window which) override { record("window", {QString::number(static_cast<int>(which))}); }
    void show_about() override { record("about"); }
    void play_video(const QUrl& url, const QMap<QString, QString>&) override { record("video", {url.toString()}); }
    void open_task_editor() override { record("task_editor"); }
    // Shares its name with the overload above: of("task_editor") finds both, and the ident tells
    // them apart. The endpoint is not recorded.
    void open_task_editor(const QString& ident, const endpoint&) override { record("task_editor", {ident}); }
    std::optional<quint16> ask_port(const QString& label, quint16 default_port, quint16 current) override
    {
        record("ask_port", {label, QString::number(default_port), QString::number(current)});
        return port_chosen;
    }
    void add_problem(const QString& task, const QString& address, const QString& serial,
                     const QString& description) override
    {
        // Empty fields keep their place: no address gives "problem task||serial|description".
        record("problem", {task, address, serial, description});
    }
    // Only the number of packs is kept, so two packs give "packs 2".
    void show_packs(const QList<pack_entry>& packs) override { record("packs", {QString::number(packs.size())}); }
};
