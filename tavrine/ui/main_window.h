// The tool's main window: the device table with the log pane under it, the menu bar, three
// toolbars and the status bar. Every user command becomes one of its signals, which the core
// handles; the core and the scripting side drive it through the operations below. The
// column layout lives in main_window_columns.cpp, the log pane in main_window_log.cpp, the
// table's mouse handling and the task-file dialogs in main_window_table.cpp. GUI thread only.
#pragma once

#include "core/front_end.h"
#include "model/table/selection_type.h"
#include "scripting/commands.h"
#include "scripting/event_listener.h"
#include "ui/column_layout.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class settings_store;
class QTimer;
class main_model_filter;
struct dialogs;
namespace dynmenu {
class actions_menu;
class options_menu;
}  // namespace dynmenu
namespace dynwidgets {
class controller;
}
namespace scripting {
class actions_db;
}
namespace Ui {
class main_window;
}

class main_window : public QMainWindow, public event::listener {
    Q_OBJECT

public:
    // The settings store and the quick actions belong to the core; the dialogs to the front
    // end. All three outlive the window.
    main_window(settings_store* settings, scripting::actions_db* quick_actions, const dialogs& modal);
    ~main_window() override;

    void set_model(main_model_filter* model);
    // Keeps the handler for the events of the window and of the script toolbar's widgets (none
    // is received).
    void subscribe(const QStringList& events, event::handler* target) override;
    void on_event(const QString& name, const QStringList& args, const QString& type, const QString& value) override;

    // What the check before a quit decides: the program keeps running; it quits (a close closes
    // the window); or it quits but keeps the window open while it ends, so that the user can quit
    // again (Quit or a close) to end it at once.
    enum class quit_answer { stay, quit, quit_keeping_window };
    // Asked before the Quit action or the window's close (closing true) quit the program.
    // Without one the program quits at once.
    void set_quit_check(std::function<quit_answer(bool closing)> may_quit);

    // Plain text, shown until the next message and made again in the new language while it shows.
    // The bar paints a message as soon as it is set: the first message of an event-loop turn
    // shows at once, later ones of the same turn once the loop turns, as one (the last).
    void show_status_message(const scripting::status_text& text);
    void set_offline(bool offline);
    // True disables the task actions for the length of a run, false enables them again.
    void set_task_actions_disabled(bool disabled);
    void set_actions_menu_visible(bool visible);
    void set_options_menu_visible(bool visible);
    // "main" and "actions" (case-sensitive); any other name does nothing.
    void set_toolbar_visible(const QString& toolbar, bool visible);
    void rebuild_script_toolbar();
    // The widgets that scripts declare, on the toolbar "scripting" only (case-sensitive); any
    // other name does nothing, or finds nothing.
    void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                const QMap<QString, QString>& properties);
    void remove_toolbar_widget(const QString& toolbar, const QString& name);
    void update_toolbar_widget(const QString& toolbar, const QString& name, const QMap<QString, QString>& properties);
    front_end::widget_property toolbar_widget_property(const QString& toolbar, const QString& name,
                                                       const QString& property) const;

    // Columns (main_window_columns.cpp).
    void set_columns(const QList<column_layout>& columns, bool equal_widths);
    void reset_columns();

    // Log pane (main_window_log.cpp). Rows are plain text; a row shows once the event loop has
    // handled what came before it, and during a burst of rows a few times a second (the timer
    // named "log_flush" runs while rows wait). One turn puts in at most log_rows_per_turn rows;
    // the rest follow in the next turns, in order.
    static constexpr int log_rows_per_turn = 200;
    void set_log_visible(bool visible);
    void append_log_item(const QString& text);
    void clear_log();

    // Selection (main_window_table.cpp): the ident of the first selected cell's row, or of the
    // first fully selected row; empty when there is none.
    QString selected_index_ident() const;
    QString selected_ident() const;

signals:
    void help();
    void import(QString file);
    void export_data(QString file);
    void scan();
    void settings();
    void cmdline();
    void quit();
    // The window's close was accepted: it is hidden now.
    void closed();
    void run_list(bool no_add, bool fetch_only, bool force_update, QStringList idents);
    void clear_list();
    void add_element();
    void edit_element(QString ident);
    void delete_element(QString ident);
    void selection_request(model_structures::selection_type type);
    void apply_pack();
    void error_list();
    void lang();
    void about();
    void copy_status(QString ident);
    void script_toolbar_action(QString uuid);
    void script_toolbar_btn(QString action);
    void action_menu_executed(scripting::commands cmd, QVariantList args);
    void option_menu_executed(QString cmd, QVariantList args, bool checked);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void on_act_quit_triggered();
    void on_act_import_triggered();
    void on_act_export_triggered();
    void on_act_scan_triggered();
    void on_act_errors_triggered();
    void on_act_settings_triggered();
    void on_act_lang_triggered();
    void on_act_cmdline_triggered();
    void on_act_run_tasks_triggered();
    void on_act_run_triggered();
    void on_act_fetch_only_triggered();
    void on_act_force_update_triggered();
    void on_act_clear_triggered();
    void on_act_add_triggered();
    void on_act_edit_triggered();
    void on_act_delete_triggered();
    void on_act_select_all_triggered();
    void on_act_select_inverted_triggered();
    void on_act_select_none_triggered();
    void on_act_apply_pack_triggered();
    void on_act_help_triggered();
    void on_act_about_triggered();
    void on_act_copy_status_triggered();
    void on_table_data_customContextMenuRequested(const QPoint& pos);
    void on_table_data_doubleClicked(const QModelIndex& index);

    void scripting_toolbar_button_clicked(const QString& action);
    void menu_actions_triggered(const QVariant& cmd, const QVariantList& args, bool checked);
    void menu_options_triggered(const QVariant& cmd, const QVariantList& args, bool checked);
    void s_script_action_triggered();
    void s_actions_db_actions_altered();

private:
    // Double-click action codes of "Behavior/taskclick".
    enum class click_action : quint32 { nothing = 0, edit = 1, run_queued = 2, update_online = 3 };

    click_action task_click_action(const QModelIndex& source_index) const;
    int usable_width() const;
    // The table's column that shows the source column; -1 when it is not shown.
    int view_column(int source_column) const;
    void divide_width_equally();
    void restore_columns();
    void save_columns();
    void set_up_log_pane();
    void flush_log();
    void restore_log_pane();
    void save_log_pane();
    void show_status(const scripting::status_text& text);

    settings_store* settings_;
    scripting::actions_db* quick_actions_;
    const dialogs& modal_;
    std::unique_ptr<dynmenu::actions_menu> actions_menu_;
    std::unique_ptr<dynmenu::options_menu> options_menu_;
    std::unique_ptr<Ui::main_window> ui_;
    bool default_layout_pending_ = false;
    std::unique_ptr<dynwidgets::controller> widgets_;
    QMenu* context_menu_ = nullptr;
    main_model_filter* model_ = nullptr;
    QLabel* offline_indicator_ = nullptr;
    bool offline_ = false;  // what set_offline last showed
    std::function<quit_answer(bool closing)> may_quit_;
    // Log rows not yet in the pane, oldest first; the timer that puts them in, and since when the
    // pane was last filled.
    QStringList pending_log_;
    QTimer* log_flush_ = nullptr;
    QElapsedTimer log_flushed_;
    // A status message was shown in this event-loop turn; the last one asked for since, if any.
    bool status_shown_this_turn_ = false;
    bool status_waiting_ = false;
    scripting::status_text pending_status_;
    // The message shown last, its maker and its text.
    scripting::status_text status_text_;
    QString status_shown_;
};
