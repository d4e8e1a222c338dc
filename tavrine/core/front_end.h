// The windows as the core sees them: the one interface through which the core (and, through
// the core, scripting) reaches the splash screen, message boxes and questions, file choosers,
// the main window, the console and the other windows and dialogs. The ui area implements it
// and the program hands it to core::operate in window mode; in batch mode there is none and
// the core runs without windows. The windows call the core back through its public slots.
// GUI thread only.
#pragma once

#include "model/packs/device_list.h"
#include "model/records/endpoint.h"
#include "scripting/host.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstddef>
#include <functional>
#include <optional>

class front_end {
public:
    enum class box { information, warning, critical };
    enum class answer { yes, no, cancel };
    enum class window { console, help, settings, problem_report };

    // What the user did with the usage warning.
    struct usage_answer {
        bool accepted = false;
        bool dont_show_again = false;
    };

    // A property of a script-declared widget of a toolbar.
    struct widget_property {
        bool found = false;
        QString value;
    };

    // One pack file of the firmware-pack dialog: whether it failed to load, its path, and its
    // targets among the task list's devices.
    struct pack_entry {
        bool failed = false;
        QString path;
        model_structures::device_list targets;
    };

    virtual ~front_end() = default;

    // Start-up (core::operate): the splash screen shows each step; the windows are made at
    // the step "Interface" and the main window shown at its end; the splash closes over the
    // main window once the start-up is done.
    virtual void show_progress(const QString& text, quint64 step, quint64 total) = 0;
    virtual void create_windows() = 0;
    virtual void show_main_window() = 0;
    virtual void finish_splash() = 0;
    // The modal firmware-update warning; refusing it ends the program. refused is called the
    // moment the user refuses, which may be long before the call returns: whatever runs in the
    // warning's event loop meanwhile (a start-up script's command waiting on its devices) ends
    // first.
    virtual usage_answer ask_usage_warning(const std::function<void()>& refused) = 0;

    // Message boxes and questions, modal over the main window (or without a parent before it
    // exists). ask offers Yes and No, and Cancel when with_cancel; informative may be empty;
    // preferred is the answer that Return gives (No for a question whose Yes loses something that
    // the user did not ask to lose).
    virtual void show_message(box kind, const QString& title, const QString& text) = 0;
    virtual answer ask(const QString& title, const QString& text, const QString& informative, bool with_cancel,
                       answer preferred) = 0;
    // A file to open, offered with the filters of file_filters(filter_kinds) (file_filter flags);
    // empty when cancelled.
    virtual QString choose_file(const QString& title, int filter_kinds) = 0;
    // One of the items, current preselected; empty when cancelled.
    virtual QString choose_item(const QString& title, const QString& label, const QStringList& items, int current) = 0;
    virtual void copy_to_clipboard(const QString& text) = 0;

    // The main window, its log pane, menus, device table and toolbars.
    virtual void show_status_message(const scripting::status_text& text) = 0;
    virtual void set_offline(bool offline) = 0;
    // Disables the task actions while a run lasts (locked), enables them after it.
    virtual void set_task_actions_locked(bool locked) = 0;
    virtual void set_log_visible(bool visible) = 0;
    virtual void clear_log() = 0;
    virtual QStringList log_filters() const = 0;
    // The log pane shows again, from the start, the lines whose tags match the filters.
    virtual void set_log_filters(const QStringList& filters) = 0;
    virtual void set_actions_menu_visible(bool visible) = 0;
    virtual void set_options_menu_visible(bool visible) = 0;
    // Shows exactly these columns in this order: each a column name ("display", "serial",
    // "mac", "summary", "status") or number, with an optional ":" width, "%" for percent.
    virtual void show_columns(const QStringList& layouts) = 0;
    virtual void reset_columns() = 0;
    // The ident of the first selected row of the device table; empty when none.
    virtual QString selected_ident() const = 0;
    // Refills the scripting toolbar from the quick actions.
    virtual void rebuild_script_toolbar() = 0;
    virtual void set_toolbar_visible(const QString& toolbar, bool visible) = 0;
    virtual void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                        const QMap<QString, QString>& properties) = 0;
    virtual void remove_toolbar_widget(const QString& toolbar, const QString& id) = 0;
    virtual void update_toolbar_widget(const QString& toolbar, const QString& id,
                                       const QMap<QString, QString>& properties) = 0;
    virtual widget_property toolbar_widget_property(const QString& toolbar, const QString& id,
                                                    const QString& property) const = 0;

    // The console. Texts are HTML.
    virtual void console_print(const QString& html, bool replace_last) = 0;
    // Shows a line as entered and keeps it under the console's lines.
    virtual void console_echo_input(const QString& line) = 0;
    // The line entered under the ident; empty when the console has none.
    virtual QString console_input_line(const QUuid& ident) const = 0;
    virtual void console_set_input(const QString& text) = 0;
    virtual void console_show_executing(const QUuid& ident, uint number, std::size_t total, const QString& line) = 0;
    virtual void console_reset_executing() = 0;
    virtual void console_show_macro_playback(bool on, const QString& name) = 0;
    virtual void console_show_macro_recording(bool on, const QString& name) = 0;
    virtual void console_clear() = 0;
    virtual void console_set_mono_font(bool mono) = 0;
    // Shows the animated line until the condition returns false, processing events meanwhile.
    virtual void console_wait(const std::function<bool()>& condition, const QString& text, bool clear,
                              scripting::animation kind) = 0;
    virtual void console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download) = 0;

    // The other windows and dialogs.
    virtual void show_window(window which) = 0;
    virtual void show_about() = 0;
    virtual void play_video(const QUrl& url, const QMap<QString, QString>& options) = 0;
    // The task editor, empty for adding devices, or filled with one flow's endpoint to edit it.
    virtual void open_task_editor() = 0;
    virtual void open_task_editor(const QString& ident, const endpoint& e) = 0;
    // The port dialog with the label, the default port and the current value: the port chosen,
    // none when refused.
    virtual std::optional<quint16> ask_port(const QString& label, quint16 default_port, quint16 current) = 0;
    // Appends a row to the problem list and shows it when hidden.
    virtual void add_problem(const QString& task, const QString& address, const QString& serial,
                             const QString& description) = 0;
    virtual void show_packs(const QList<pack_entry>& packs) = 0;
};
