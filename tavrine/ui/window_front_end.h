// The windows of window mode as the core sees them (front_end): owns the splash screen, the
// main window, the console, the help window and the dialogs (task editor, port, problem
// report, firmware packs, about) and keeps track of the video players it opened; connects the
// windows' signals to the core's slots, and puts every modal moment through its dialogs, which
// tests replace. Windows that this version does not have yet (settings) say so in the status
// bar; before the console exists its output goes to standard output as plain text, as it does
// without windows. It outlives the core: made before it, attached to it before
// core::operate, and told to close its windows while the core still exists. GUI thread only.
#pragma once

#include "core/front_end.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>

#include <memory>

class about;
class apply_pack;
class cmdline;
class core;
class help;
class port_setup;
class problem_report;
class settings_groups_model;
class splash;
class task_edit;
class videoplayer;

namespace settings {
class window;
}

class window_front_end : public front_end {
    Q_DECLARE_TR_FUNCTIONS(window_front_end)

public:
    explicit window_front_end(dialogs modal = dialogs::standard());
    ~window_front_end() override;

    // The core whose slots the windows reach; before core::operate.
    void attach(core& c);
    // Saves the main window's layout (as closing it does), closes the video players and deletes
    // the windows; before the core goes, whose settings they write.
    void close_windows();

    main_window* main() const { return main_window_.get(); }
    cmdline* console() const { return console_.get(); }
    help* help_window() const { return help_.get(); }
    splash* splash_screen() const { return splash_.get(); }
    // The dialogs; null until create_windows.
    task_edit* task_editor() const { return task_edit_.get(); }
    port_setup* port_dialog() const { return port_setup_.get(); }
    problem_report* problems_window() const { return problem_report_.get(); }
    apply_pack* pack_dialog() const { return apply_pack_.get(); }
    about* about_dialog() const { return about_.get(); }
    settings::window* settings_window() const { return settings_window_.get(); }

    void show_progress(const QString& text, quint64 step, quint64 total) override;
    void create_windows() override;
    void show_main_window() override;
    void finish_splash() override;
    usage_answer ask_usage_warning(const std::function<void()>& refused) override;

    void show_message(box kind, const QString& title, const QString& text) override;
    answer ask(const QString& title, const QString& text, const QString& informative, bool with_cancel,
               answer preferred) override;
    QString choose_file(const QString& title, int filter_kinds) override;
    QString choose_item(const QString& title, const QString& label, const QStringList& items, int current) override;
    void copy_to_clipboard(const QString& text) override;

    void show_status_message(const scripting::status_text& text) override;
    void set_offline(bool offline) override;
    void set_task_actions_locked(bool locked) override;
    void set_log_visible(bool visible) override;
    void clear_log() override;
    QStringList log_filters() const override;
    void set_log_filters(const QStringList& filters) override;
    void set_actions_menu_visible(bool visible) override;
    void set_options_menu_visible(bool visible) override;
    void show_columns(const QStringList& layouts) override;
    void reset_columns() override;
    QString selected_ident() const override;
    void rebuild_script_toolbar() override;
    void set_toolbar_visible(const QString& toolbar, bool visible) override;
    void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                const QMap<QString, QString>& properties) override;
    void remove_toolbar_widget(const QString& toolbar, const QString& id) override;
    void update_toolbar_widget(const QString& toolbar, const QString& id,
                               const QMap<QString, QString>& properties) override;
    widget_property toolbar_widget_property(const QString& toolbar, const QString& id,
                                            const QString& property) const override;

    void console_print(const QString& html, bool replace_last) override;
    void console_echo_input(const QString& line) override;
    QString console_input_line(const QUuid& ident) const override;
    void console_set_input(const QString& text) override;
    void console_show_executing(const QUuid& ident, uint number, std::size_t total, const QString& line) override;
    void console_reset_executing() override;
    void console_show_macro_playback(bool on, const QString& name) override;
    void console_show_macro_recording(bool on, const QString& name) override;
    void console_clear() override;
    void console_set_mono_font(bool mono) override;
    void console_wait(const std::function<bool()>& condition, const QString& text, bool clear,
                      scripting::animation kind) override;
    void console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download) override;

    void show_window(window which) override;
    void show_about() override;
    void play_video(const QUrl& url, const QMap<QString, QString>& options) override;
    void open_task_editor() override;
    void open_task_editor(const QString& ident, const endpoint& e) override;
    std::optional<quint16> ask_port(const QString& label, quint16 default_port, quint16 current) override;
    void add_problem(const QString& task, const QString& address, const QString& serial,
                     const QString& description) override;
    void show_packs(const QList<pack_entry>& packs) override;

private:
    void connect_main_window();
    // Before the program quits from the window: at once unless devices are being flashed or wait
    // for their confirmation, else as the user answers (No by default). A quit that waits for
    // confirmations keeps the window open; a second quit meanwhile is not asked. A close that
    // leaves another window open is no quit, and is not asked either.
    main_window::quit_answer may_quit(bool closing);
    void create_console();
    void create_dialogs();
    void create_settings_window();

    dialogs modal_;
    core* core_ = nullptr;
    std::unique_ptr<splash> splash_;
    std::unique_ptr<main_window> main_window_;
    std::unique_ptr<cmdline> console_;
    std::unique_ptr<help> help_;
    std::unique_ptr<task_edit> task_edit_;
    std::unique_ptr<port_setup> port_setup_;
    std::unique_ptr<problem_report> problem_report_;
    std::unique_ptr<apply_pack> apply_pack_;
    std::unique_ptr<about> about_;
    // Each player deletes itself when closed.
    QList<QPointer<videoplayer>> players_;
    std::unique_ptr<settings_groups_model> settings_groups_;
    std::unique_ptr<settings::window> settings_window_;
};
