// The main window in a real (offscreen) Qt platform: its form, every action through its signal
// to the core's slot, the device table's columns, the log pane, the table's mouse handling and
// the task-file dialogs, and outside texts shown as typed.
#include "core/command_executor.h"
#include "scripting/cmd_processor.h"
#include "model/table/main_model.h"
#include "model/tasks/task_variables.h"
#include "scripting/actions_db.h"
#include "ui/cmdline.h"
#include "ui/help.h"
#include "ui/problem_report.h"
#include "ui/settings_window.h"
#include "ui/task_edit.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QStatusBar>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

using ui_test::window_fixture;

// Drives the main window by triggering its actions, calling its slots by name and running command
// lines, then checks the signals it raised and what the core did with them. SetUp starts the
// windows; `script` stands in for the dialogs and records their calls as text, while `raised`
// fills once a test has called record_signals. Stopping the windows also ends the core: `c` is
// null until start_windows makes a new one. A test that restarts therefore has to add its devices
// and fetch its widget pointers again. Saved state is tested by editing tq.config between the stop
// and the start.
class main_window_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        script.remember = true;
        ASSERT_TRUE(start_windows());
        QApplication::processEvents();
        // Calls recorded during start-up are dropped here, so that a test can compare script.calls
        // as a whole list, as the import and export test does.
        script.calls.clear();
    }

    // The windows restarted with a console limit of `rows`, the log pane shown.
    void show_log_pane_keeping(int rows)
    {
        // The limit has to be stored before the restart, because the tests count on the new
        // windows having it from their start.
        settings().setValue(QStringLiteral("Console/max_lines"), rows);
        stop_windows();
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with windows that did not
        // start.
        ASSERT_TRUE(start_windows());
        windows->set_log_visible(true);
        // A fixed size gives the wrapping and row height checks a known width to work with, and
        // the window is shown so that rows have a place in a real viewport.
        w().resize(600, 400);
        w().show();
    }

    // Two devices nobody listens for; nothing here runs them.
    QStringList add_idle_devices()
    {
        // The idents come back in the order the devices were added, .5 first. The sorting test
        // tells the two rows apart by these host addresses, so changing them here means changing
        // its `hosts` lambda too.
        QStringList idents;
        for (const char* host : {"127.0.0.5", "127.0.0.6"}) {
            task_element e = task_element::with_new_ident();
            e.endpoint.host = QString::fromLatin1(host);
            e.endpoint.port = 34567;
            c->flows().add_task_element(e);
            idents.append(e.ident);
        }
        return idents;
    }

    // Reads the tick from the task's own variables rather than from the table, so it shows that a
    // selection reached the core. The flow is dereferenced directly: the ident must be of a device
    // still in the list, not one deleted or cleared.
    bool selected(const QString& ident) const
    {
        return tasks::vars::is_selected(*c->flows().task_manager().flow(ident));
    }

    // The signals of the window, in the order raised, as "name argument|argument...".
    void record_signals()
    {
        main_window* m = &w();
        // The lambda holds only `this`, so the copies of it inside the connections stay usable
        // after record_signals returns. The connections are made on the window that w() gives now;
        // after a restart record_signals has to be called again.
        auto add = [this](const QString& s) { raised.append(s); };
        QObject::connect(m, &main_window::help, &view, [add] { add("help"); });
        QObject::connect(m, &main_window::import, &view, [add](const QString& f) { add("import " + f); });
        QObject::connect(m, &main_window::export_data, &view, [add](const QString& f) { add("export_data " + f); });
        QObject::connect(m, &main_window::scan, &view, [add] { add("scan"); });
        QObject::connect(m, &main_window::settings, &view, [add] { add("settings"); });
        QObject::connect(m, &main_window::cmdline, &view, [add] { add("cmdline"); });
        QObject::connect(m, &main_window::quit, &view, [add] { add("quit"); });
        QObject::connect(m, &main_window::run_list, &view, [add](bool a, bool b, bool f, const QStringList& ids) {
            // Flags are written as 1 or 0 and the idents are joined by commas. A run of ticked
            // tasks with no idents gives "run_list 1|0|0|": the bar before the empty list stays,
            // and the expected texts have to include it.
            add(QStringLiteral("run_list %1|%2|%3|%4").arg(a).arg(b).arg(f).arg(ids.join(QLatin1Char(','))));
        });
        QObject::connect(m, &main_window::clear_list, &view, [add] { add("clear_list"); });
        QObject::connect(m, &main_window::add_element, &view, [add] { add("add_element"); });
        QObject::connect(m, &main_window::edit_element, &view, [add](const QString& i) { add("edit_element " + i); });
        QObject::connect(m, &main_window::delete_element, &view,
                         [add](const QString& i) { add("delete_element " + i); });
        QObject::connect(m, &main_window::selection_request, &view, [add](model_structures::selection_type t) {
            add(QStringLiteral("selection_request %1").arg(static_cast<int>(t)));
        });
        QObject::connect(m, &main_window::apply_pack, &view, [add] { add("apply_pack"); });
        QObject::connect(m, &main_window::error_list, &view, [add] { add("error_list"); });
        QObject::connect(m, &main_window::lang, &view, [add] { add("lang"); });
        QObject::connect(m, &main_window::about, &view, [add] { add("about"); });
        QObject::connect(m, &main_window::copy_status, &view, [add](const QString& i) { add("copy_status " + i); });
        QObject::connect(m, &main_window::script_toolbar_action, &view,
                         [add](const QString& u) { add("script_toolbar_action " + u); });
        QObject::connect(m, &main_window::script_toolbar_btn, &view,
                         [add](const QString& a) { add("script_toolbar_btn " + a); });
        QObject::connect(m, &main_window::action_menu_executed, &view,
                         [add](scripting::commands cmd, const QVariantList& args) {
                             add(QStringLiteral("action_menu_executed %1|%2").arg(cmd).arg(args.value(0).toString()));
                         });
        QObject::connect(
            m, &main_window::option_menu_executed, &view,
            [add](const QString& cmd, const QVariantList& args, bool checked) {
                // The name and the first argument go in together, then the check state as 1 or 0.
                // Switching autorun_tasks off without arguments gives "option_menu_executed
                // autorun_tasks||0", with nothing between the two bars.
                add(QStringLiteral("option_menu_executed %1|%2|%3").arg(cmd, args.value(0).toString()).arg(checked));
            });
    }

    // Selects the cell (row, column) of the table alone.
    void select_cell(int row, int column)
    {
        // ClearAndSelect without the Rows flag leaves exactly one cell selected. That difference
        // matters: the window takes a single cell as enough for edit, copy and delete, but not as
        // a selected row.
        table()->selectionModel()->select(table()->model()->index(row, column), QItemSelectionModel::ClearAndSelect);
    }

    // The ident is stored under Qt::UserRole in the first column. The row is counted in the
    // table's own model, so after sorting the same number can stand for another device.
    QString row_ident(int row) { return table()->model()->index(row, 0).data(Qt::UserRole).toString(); }

    // A quick action on the script toolbar that runs "version"; its uuid.
    QString add_quick_action(const QString& title)
    {
        // Three steps are needed before a button exists: the action is stored, its uuid is
        // inserted, and the toolbar is rebuilt. Tests then find the button as the last action of
        // the script toolbar.
        const QString uuid = c->quick_actions()
                                 .add_action(QString(), title, scripting::actions_db::action_mode::command_lines,
                                             QStringLiteral("version"))
                                 .toString();
        c->quick_actions().insert_action(uuid, -1);
        windows->rebuild_script_toolbar();
        return uuid;
    }

    // Stays empty until record_signals is called. Tests compare the whole list, so an extra signal
    // or a wrong order fails as surely as a missing one; a test with several phases clears it in
    // between.
    QStringList raised;
};

}  // namespace

TEST_F(main_window_test, the_form_has_the_objects_texts_shortcuts_and_icons_of_its_table)
{
    EXPECT_EQ(w().objectName(), QStringLiteral("main_window"));
    EXPECT_EQ(w().windowTitle(), QStringLiteral("Korbel Firmware Update"));
    EXPECT_FALSE(w().windowIcon().isNull());
    // An empty shortcut text means that the action must have none, since an empty key sequence
    // converts to an empty string. The last field says whether a 16 by 16 pixmap must come out of
    // the icon, so it also catches an icon that appears where none is expected.
    const struct {
        const char* name;
        const char* text;
        const char* shortcut;
        bool icon;
    } actions[] = {
        {"act_quit", "Quit", "Ctrl+Q", true},
        {"act_import", "Data import...", "Ctrl+I", true},
        {"act_export", "Data export...", "", false},
        {"act_scan", "Network scan", "Ctrl+S", true},
        {"act_errors", "Problems window", "", false},
        {"act_settings", "Settings", "", false},
        {"act_lang", "Language", "F9", false},
        {"act_cmdline", "Command line...", "F4", false},
        {"act_run_tasks", "Run tasks", "", true},
        {"act_run", "Update online", "Ctrl+R", true},
        {"act_fetch_only", "Check updates", "Ctrl+Shift+R", true},
        {"act_force_update", "Force update", "", false},
        {"act_clear", "Clear", "Ctrl+Del", true},
        {"act_add", "Add device", "Ctrl+A", true},
        {"act_edit", "Edit properties", "Ctrl+E", true},
        {"act_delete", "Delete device", "Ctrl+D", true},
        {"act_select_all", "Select all", "", true},
        {"act_select_inverted", "Invert selection", "", true},
        {"act_select_none", "Select none", "", true},
        {"act_apply_pack", "Apply firmware pack", "Ctrl+P", true},
        {"act_help", "Help", "F1", false},
        {"act_about", "About", "", true},
        {"act_copy_status", "Copy status", "", false},
    };
    for (const auto& a : actions) {
        const QAction* act = action(a.name);
        ASSERT_NE(act, nullptr) << a.name;
        EXPECT_EQ(act->text(), QString::fromLatin1(a.text)) << a.name;
        EXPECT_EQ(act->shortcut().toString(), QString::fromLatin1(a.shortcut)) << a.name;
        // Drawn icons load: an icon whose file is missing gives no pixmap.
        EXPECT_EQ(!act->icon().pixmap(16, 16).isNull(), a.icon) << a.name;
    }
    EXPECT_EQ(action("act_copy_status")->toolTip(), QStringLiteral("Copy status"));

    QStringList menus;
    for (QAction* a : find<QMenuBar>("menubar")->actions())
        menus.append(a->menu()->objectName() + QLatin1Char('=') + a->menu()->title());
    EXPECT_EQ(
        menus,
        (QStringList{"menu=Application", "menu_2=Queue", "menu_actions=Actions", "menu_options=Options", "menu_3=?"}));
    // Separators have no object name to compare, so they become "-". One list comparison then
    // covers the members, their order and their grouping.
    const auto names = [](const QList<QAction*>& list) {
        QStringList out;
        for (QAction* a : list)
            out.append(a->isSeparator() ? QStringLiteral("-") : a->objectName());
        return out;
    };
    EXPECT_EQ(names(find<QMenu>("menu")->actions()),
              (QStringList{"act_import", "act_export", "act_scan", "-", "act_errors", "-", "act_settings", "act_lang",
                           "act_cmdline", "-", "act_quit"}));
    EXPECT_EQ(names(find<QMenu>("menu_2")->actions()),
              (QStringList{"act_run_tasks", "-", "act_run", "act_fetch_only", "act_force_update", "act_clear", "-",
                           "act_add", "act_edit", "act_delete", "-", "act_select_all", "act_select_inverted",
                           "act_select_none", "-", "act_apply_pack"}));
    EXPECT_EQ(names(find<QMenu>("menu_3")->actions()), (QStringList{"act_help", "-", "act_about"}));
    EXPECT_EQ(
        names(find<QToolBar>("toolBar")->actions()),
        (QStringList{"act_import", "act_scan", "-", "act_run_tasks", "-", "act_run", "act_fetch_only", "act_clear", "-",
                     "act_select_all", "act_select_inverted", "act_select_none", "-", "act_apply_pack"}));
    EXPECT_EQ(names(find<QToolBar>("fastbar")->actions()), (QStringList{"act_scan", "act_force_update"}));
    EXPECT_EQ(find<QToolBar>("toolBar")->windowTitle(), QStringLiteral("Main toolbar"));
    EXPECT_EQ(find<QToolBar>("fastbar")->windowTitle(), QStringLiteral("Test toolbar"));
    EXPECT_EQ(find<QToolBar>("scriptbar")->windowTitle(), QStringLiteral("Script toolbar"));
    // The break puts this toolbar on a row of its own. It is a property of the layout and can be
    // read although the toolbar is hidden.
    EXPECT_TRUE(w().toolBarBreak(find<QToolBar>("fastbar")));
    // No saved state: the two other toolbars and the log pane start hidden.
    EXPECT_TRUE(find<QToolBar>("fastbar")->isHidden());
    EXPECT_TRUE(find<QToolBar>("scriptbar")->isHidden());
    EXPECT_TRUE(log_list()->isHidden());
    EXPECT_TRUE(table()->horizontalHeader()->sectionsMovable());
    EXPECT_TRUE(table()->isSortingEnabled());
    EXPECT_EQ(table()->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(main_window_test, every_action_raises_its_signal_and_reaches_the_core)
{
    const QStringList idents = add_idle_devices();
    record_signals();

    // The checks follow each trigger without running the event loop, so they also require the core
    // to have changed the ticks by the time trigger() returns. The sequence none, inverted, all
    // starts from a known state and does not depend on whether new devices are ticked.
    action("act_select_none")->trigger();
    EXPECT_FALSE(selected(idents.at(0)));
    EXPECT_EQ(c->flows().table_model()->data(c->flows().table_model()->index(0, 0), Qt::CheckStateRole).toInt(),
              Qt::Unchecked);
    action("act_select_inverted")->trigger();
    EXPECT_TRUE(selected(idents.at(0)) && selected(idents.at(1)));
    action("act_select_all")->trigger();
    EXPECT_TRUE(selected(idents.at(1)));

    // Nothing ticked: every run action reaches the core, which refuses it.
    action("act_select_none")->trigger();
    // With no device ticked, none of the four actions can start real work. Each must end in its
    // own warning box, hence the count of 4 below.
    for (const char* name : {"act_run_tasks", "act_run", "act_fetch_only", "act_force_update"})
        action(name)->trigger();
    EXPECT_EQ(script.of(QStringLiteral("message 1|Nothing is selected")).size(), 4);

    action("act_help")->trigger();
    EXPECT_TRUE(windows->help_window()->isVisible());

    action("act_settings")->trigger();
    EXPECT_TRUE(windows->settings_window()->isVisible());
    windows->settings_window()->close();

    // Windows that this version does not have say so instead of pretending.
    for (const char* name : {"act_cmdline"}) {
        find<QStatusBar>("statusbar")->clearMessage();
        action(name)->trigger();
        if (QLatin1String(name) == QLatin1String("act_cmdline"))
            EXPECT_TRUE(windows->console()->isVisible());
        else
            EXPECT_TRUE(status_text().startsWith(QStringLiteral("This version has no "))) << name;
    }
    // The dialogs of this version open.
    action("act_errors")->trigger();
    EXPECT_TRUE(windows->problems_window()->isVisible());
    action("act_about")->trigger();
    EXPECT_EQ(script.of(QStringLiteral("run about")).size(), 1);
    action("act_add")->trigger();
    EXPECT_TRUE(windows->task_editor()->isVisible());
    windows->task_editor()->reject();

    // With no answer prepared, the language choice counts as cancelled. The dialog must still be
    // asked for once, and the setting must not be written.
    script.item.clear();
    action("act_lang")->trigger();
    ASSERT_EQ(script.of(QStringLiteral("item Languages|Choose language|")).size(), 1);
    EXPECT_FALSE(settings().contains(QStringLiteral("language")));

    action("act_apply_pack")->trigger();
    EXPECT_EQ(script.of(QStringLiteral("message 0|Firmware packages|No firmware packages found.")).size(), 1);

    // The selected cell's row: edit, copy status, delete.
    tasks::vars::set_result(*c->flows().task_manager().flow(row_ident(1)), QStringLiteral("Done upgrading"), true);
    select_cell(1, 0);
    // The ident is kept before the delete: afterwards there is no second row to read it from, and
    // the expected signal list below still needs it.
    const QString second = row_ident(1);
    action("act_copy_status")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Done upgrading"));
    action("act_edit")->trigger();
    EXPECT_EQ(windows->task_editor()->windowTitle(), QStringLiteral("Edit task"));
    windows->task_editor()->reject();
    action("act_delete")->trigger();
    EXPECT_FALSE(c->flows().task_manager().contains(second));
    EXPECT_EQ(c->flows().table_model()->rowCount(), 1);

    action("act_clear")->trigger();
    EXPECT_EQ(c->flows().task_manager().flow_count(), 0);
    // An empty list is refused with a message of its own, different from the one for devices that
    // are present but not ticked.
    action("act_run")->trigger();
    EXPECT_EQ(script.of(QStringLiteral("message 1|The list is empty")).size(), 1);

    // The order is that of the triggers above. In selection_request 2 is none, 1 inverted and 0
    // all. In run_list the first flag belongs to "Run tasks", the second to "Check updates" and
    // the third to "Force update"; "Update online" sets none of them, so the refused run at the
    // end reads like the earlier one.
    EXPECT_EQ(raised,
              (QStringList{"selection_request 2",
                           "selection_request 1",
                           "selection_request 0",
                           "selection_request 2",
                           "run_list 1|0|0|",
                           "run_list 0|0|0|",
                           "run_list 0|1|0|",
                           "run_list 0|0|1|",
                           "help",
                           "settings",
                           "cmdline",
                           "error_list",
                           "about",
                           "add_element",
                           "lang",
                           "apply_pack",
                           "copy_status " + second,
                           "edit_element " + second,
                           "delete_element " + second,
                           "clear_list",
                           "run_list 0|0|0|"}));

    // Quitting ends the program's event loop.
    int code = -1;
    // A timer of zero fires only once exec() runs, so the quit reaches a live event loop. The
    // second timer turns a quit that does nothing into exit code 99 after a minute, which fails
    // the check instead of hanging the test run.
    QTimer::singleShot(0, action("act_quit"), &QAction::trigger);
    QTimer::singleShot(60000, &view, [] { QCoreApplication::exit(99); });
    code = QCoreApplication::exec();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(raised.last(), QStringLiteral("quit"));
}

TEST_F(main_window_test, nothing_selected_in_the_table_raises_no_edit_delete_or_copy)
{
    // Devices are in the table on purpose: with an empty table the silence of the three actions
    // would prove nothing about the missing selection.
    add_idle_devices();
    record_signals();
    table()->clearSelection();
    for (const char* name : {"act_edit", "act_delete", "act_copy_status"})
        action(name)->trigger();
    EXPECT_TRUE(raised.isEmpty());
}

TEST_F(main_window_test, import_and_export_go_through_their_dialogs_and_cancelling_raises_nothing)
{
    QTemporaryDir dir;
    record_signals();
    action("act_import")->trigger();  // cancelled
    action("act_export")->trigger();  // cancelled
    EXPECT_TRUE(raised.isEmpty());
    // No path is prepared in the script yet, so both dialogs count as cancelled. The recorded
    // calls still show what was asked for: the save call also passes the suffix "csv", which the
    // standard dialog appends to a bare name.
    EXPECT_EQ(script.calls,
              (QStringList{"open Task file selection|CSV (*.csv)", "save Task file export|CSV (*.csv)|csv"}));

    const QString in = dir.filePath(QStringLiteral("in.csv"));
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("cam-a,127.0.0.7,34567,admin,\ncam-b,127.0.0.8,34567,admin,\n");
    f.close();
    // The path has to be set before the trigger, because the scripted dialog answers during it.
    // Two lines in the file must give two flows in the core and two rows in the table.
    script.file_to_open = in;
    action("act_import")->trigger();
    EXPECT_EQ(c->flows().task_manager().flow_count(), 2);
    EXPECT_EQ(c->flows().table_model()->rowCount(), 2);

    script.file_to_save = dir.filePath(QStringLiteral("out.csv"));
    action("act_export")->trigger();
    QFile out(script.file_to_save);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // Two devices give two line ends, so the exported file has no heading line and its last line
    // is ended as well.
    EXPECT_EQ(out.readAll().count('\n'), 2);
    EXPECT_EQ(raised, (QStringList{"import " + in, "export_data " + script.file_to_save}));

    // A file that gives no device, and a file that cannot be written, are said in a box.
    script.file_to_open = dir.filePath(QStringLiteral("missing.csv"));
    action("act_import")->trigger();
    EXPECT_EQ(script.of(QStringLiteral("message 1|Task file import|No device was imported from")).size(), 1);
    script.file_to_save = dir.filePath(QStringLiteral("no/such/folder/out.csv"));
    action("act_export")->trigger();
    EXPECT_EQ(script.of(QStringLiteral("message 1|Task file export|Unable to write the task list")).size(), 1);
}

TEST_F(main_window_test, the_standard_export_dialog_appends_the_csv_suffix)
{
    QTemporaryDir dir;
    const dialogs standard = dialogs::standard();
    // save_file blocks in the dialog's own event loop, so the answer must be scheduled before the
    // call. The timer fires inside that loop, when the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->selectFile(dir.filePath(QStringLiteral("devices")));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        // The name chosen above has no suffix; "devices" must come back as "devices.csv".
        QMetaObject::invokeMethod(d, "accept");
    });
    EXPECT_EQ(standard.save_file(&w(), QStringLiteral("Task file export"), QStringLiteral("CSV (*.csv)"),
                                 QStringLiteral("csv")),
              dir.filePath(QStringLiteral("devices.csv")));
}

TEST_F(main_window_test, message_boxes_show_device_texts_as_plain_text)
{
    const dialogs standard = dialogs::standard();
    // Starting from the opposite of the expected value makes the test fail if the lambda never
    // reaches a box. The lambda is scheduled first, because message() returns only after the box
    // is closed.
    Qt::TextFormat format = Qt::RichText;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        format = box->textFormat();
        shown = box->text();
        box->accept();
    });
    standard.message(&w(), front_end::box::warning, QStringLiteral("t"), QStringLiteral("<img src='x'>cam<b>1</b>"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown, QStringLiteral("<img src='x'>cam<b>1</b>"));
}

TEST_F(main_window_test, many_status_messages_in_one_turn_paint_once_and_end_with_the_last)
{
    auto* bar = find<QStatusBar>("statusbar");
    QApplication::processEvents();
    int paints = 0;
    struct paint_counter : QObject {
        int* count;
        explicit paint_counter(int* c) : count(c) { }
        // Returning false lets the paint event go on to the status bar, so counting does not
        // change what is being counted.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    bar->installEventFilter(&counter);
    // A message is handed over as a function that makes its text. `i` is captured by value, so a
    // function that is run later still gives its own number and not the loop's last one.
    for (int i = 1; i <= 2000; ++i)
        windows->show_status_message([i] { return QStringLiteral("Running tasks: %1 out of 2000").arg(i); });
    // The first shows at once; the rest wait for the loop to turn.
    EXPECT_EQ(status_text(), QStringLiteral("Running tasks: 1 out of 2000"));
    // The first message may or may not have painted by now, so the bound is one and not an exact
    // count. After the event loop has run, at most three paints in total are allowed for 2000
    // messages.
    EXPECT_LE(paints, 1);
    QApplication::processEvents();
    EXPECT_EQ(status_text(), QStringLiteral("Running tasks: 2000 out of 2000"));
    EXPECT_LE(paints, 3);
    // A turn later a single message shows at once again.
    windows->show_status_message([] { return QStringLiteral("All tasks completed"); });
    EXPECT_EQ(status_text(), QStringLiteral("All tasks completed"));
    bar->removeEventFilter(&counter);
}

TEST_F(main_window_test, outside_texts_reach_the_log_pane_status_bar_and_tool_tips_as_typed)
{
    const QString markup = QStringLiteral("<b>cam</b> & <img src='/x'>");
    c->log().log_line(QStringLiteral("[core]"), markup, {QStringLiteral("core")});
    ASSERT_FALSE(log_rows().isEmpty());
    EXPECT_TRUE(log_rows().last().endsWith(markup));
    windows->show_status_message([markup] { return markup; });
    EXPECT_EQ(status_text(), markup);

    add_quick_action(markup);
    const QList<QAction*> buttons = find<QToolBar>("scriptbar")->actions();
    ASSERT_FALSE(buttons.isEmpty());
    QTextDocument tip;
    // A tool tip is read as HTML here, as Qt does with rich text. The typed title comes back from
    // the document only if it was escaped: left as it was, "<b>" would turn into bold text and the
    // img tag would vanish from the plain text.
    tip.setHtml(buttons.last()->toolTip());
    EXPECT_EQ(tip.toPlainText(), markup);
    // Changing the quick actions shows the toolbar that holds them.
    EXPECT_FALSE(find<QToolBar>("scriptbar")->isHidden());
}

TEST_F(main_window_test, a_quick_action_button_reaches_the_core_with_its_uuid)
{
    record_signals();
    const QString uuid = add_quick_action(QStringLiteral("Version"));
    find<QToolBar>("scriptbar")->actions().last()->trigger();
    EXPECT_EQ(raised, QStringList{"script_toolbar_action " + uuid});
}

TEST_F(main_window_test, menu_items_reach_the_core_with_a_numeric_command_or_a_text_and_check_state)
{
    add_idle_devices();
    record_signals();
    // The slots are called by name with the arguments a menu item would pass: a number for an
    // action and a text for an option. The check state passed here does not appear in the recorded
    // action signal, while for the option it is the last field.
    QMetaObject::invokeMethod(&w(), "menu_actions_triggered", Q_ARG(QVariant, QVariant::fromValue(8u)),
                              Q_ARG(QVariantList, QVariantList{QStringLiteral("10.1.1.1")}), Q_ARG(bool, true));
    QMetaObject::invokeMethod(&w(), "menu_options_triggered", Q_ARG(QVariant, QStringLiteral("autorun_tasks")),
                              Q_ARG(QVariantList, QVariantList{}), Q_ARG(bool, false));
    EXPECT_EQ(raised, (QStringList{"action_menu_executed 8|10.1.1.1", "option_menu_executed autorun_tasks||0"}));
    // One address for two devices is refused in a box, not only in the log.
    EXPECT_EQ(script.of(QStringLiteral("message 1|Assign addresses|Unable to assign the address 10.1.1.1 to 2 devices"))
                  .size(),
              1);
    EXPECT_FALSE(c->menus().options().autorun_tasks);
}

TEST_F(main_window_test, task_actions_are_disabled_for_a_run_and_the_others_stay)
{
    windows->set_task_actions_locked(true);
    // The lock covers the actions that change the list or start an update. "Run tasks" must stay
    // enabled although "Update online" is locked.
    for (const char* name : {"act_import", "act_run", "act_fetch_only", "act_add", "act_edit", "act_delete",
                             "act_clear", "act_force_update", "act_apply_pack"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    for (const char* name : {"act_run_tasks", "act_scan", "act_select_all", "act_select_inverted", "act_select_none",
                             "act_export", "act_quit"})
        EXPECT_TRUE(action(name)->isEnabled()) << name;
    windows->set_task_actions_locked(false);
    EXPECT_TRUE(action("act_force_update")->isEnabled());
}

TEST_F(main_window_test, toolbars_and_menus_show_and_hide_by_name)
{
    windows->set_toolbar_visible(QStringLiteral("actions"), true);
    EXPECT_FALSE(find<QToolBar>("fastbar")->isHidden());
    // None of these may hide the main toolbar: the first names another toolbar, the second is
    // empty, and the third differs from "main" only in its capital letter. Toolbar names are
    // therefore matched with case.
    for (const char* name : {"scripting", "", "Main"})
        windows->set_toolbar_visible(QString::fromLatin1(name), false);
    EXPECT_FALSE(find<QToolBar>("toolBar")->isHidden());
    windows->set_toolbar_visible(QStringLiteral("main"), false);
    EXPECT_TRUE(find<QToolBar>("toolBar")->isHidden());
    EXPECT_FALSE(
        windows->toolbar_widget_property(QStringLiteral("main"), QStringLiteral("w"), QStringLiteral("value")).found);

    windows->set_actions_menu_visible(false);
    windows->set_options_menu_visible(false);
    EXPECT_FALSE(find<QMenu>("menu_actions")->menuAction()->isVisible());
    EXPECT_FALSE(find<QMenu>("menu_options")->menuAction()->isVisible());

    // Started offline: the indicator says so from the start.
    QStringList labels;
    for (const QLabel* l : find<QStatusBar>("statusbar")->findChildren<QLabel*>())
        labels.append(l->text());
    EXPECT_EQ(labels.filter(QStringLiteral("Offline mode")).size(), 1);
    // Setting the same state twice must not add a second label, so the count is again one. The
    // labels are collected anew each time because the list holds copies of their texts.
    windows->set_offline(true);
    labels.clear();
    for (const QLabel* l : find<QStatusBar>("statusbar")->findChildren<QLabel*>())
        labels.append(l->text());
    EXPECT_EQ(labels.filter(QStringLiteral("Offline mode")).size(), 1);
    windows->set_offline(false);
    labels.clear();
    for (const QLabel* l : find<QStatusBar>("statusbar")->findChildren<QLabel*>())
        labels.append(l->text());
    EXPECT_TRUE(labels.filter(QStringLiteral("Offline mode")).isEmpty());
}

TEST_F(main_window_test, column_items_parse_as_their_table_says)
{
    // The form is name, colon, width, and an optional percent sign. "serial:25%" gives column 1,
    // width 25 and percent. An unknown or empty name falls back to column 0, and so does "Serial",
    // as case counts. A width that is no number gives 0. With two colons the last part is the
    // width, so "display:10:20" gives 20, and "%" alone still sets the percent flag.
    const struct {
        const char* text;
        int column;
        quint32 width;
        bool percent;
    } cases[] = {
        {"serial:25%", 1, 25, true}, {"status", 4, 0, false},         {"Serial:100", 0, 100, false},
        {":50", 0, 50, false},       {"display:10:20", 0, 20, false}, {"display:", 0, 0, false},
        {"display:ab", 0, 0, false}, {"display:%", 0, 0, true},       {"mac", 2, 0, false},
        {"", 0, 0, false},           {"summary:7", 3, 7, false},
    };
    for (const auto& t : cases) {
        const column_layout s = column_layout::parse(QString::fromLatin1(t.text));
        EXPECT_EQ(s.column, t.column) << t.text;
        EXPECT_EQ(s.width, t.width) << t.text;
        EXPECT_EQ(s.percent, t.percent) << t.text;
    }
}

TEST_F(main_window_test, columns_take_their_widths_and_the_last_stretches)
{
    add_idle_devices();
    // The layout leaves 4 pixels out of the shared width, and the expected values must do the
    // same. They repeat the float arithmetic and the cut to int on purpose: for a table 600 wide,
    // 596 are usable, 25% gives 149 and a third gives 198, not 199.
    const int usable = table()->width() - 4;
    windows->show_columns({QStringLiteral("serial:25%"), QStringLiteral("status:75%")});
    ASSERT_EQ(table()->model()->columnCount(), 2);
    // The header's Qt::UserRole holds the column's fixed number, the same one that
    // column_layout::parse gives: 1 is serial, 2 mac. The section index only tells the place among
    // the columns shown now.
    EXPECT_EQ(table()->model()->headerData(0, Qt::Horizontal, Qt::UserRole).toInt(), 1);
    EXPECT_EQ(table()->columnWidth(0), static_cast<int>(25 / 100.0f * usable));

    windows->show_columns({QStringLiteral("mac")});
    ASSERT_EQ(table()->model()->columnCount(), 1);
    EXPECT_EQ(table()->model()->headerData(0, Qt::Horizontal, Qt::UserRole).toInt(), 2);

    windows->show_columns({QStringLiteral("display"), QStringLiteral("serial"), QStringLiteral("mac")});
    ASSERT_EQ(table()->model()->columnCount(), 3);
    EXPECT_EQ(table()->columnWidth(0), static_cast<int>((1.0f / 3.0f) * usable));
    EXPECT_EQ(table()->columnWidth(1), static_cast<int>((1.0f / 3.0f) * usable));

    // The request names mac first, yet the columns keep the model's order: display has number 0
    // and mac 2, so width 200 is expected on the left. The width of status is not checked, because
    // the last section stretches.
    windows->show_columns({QStringLiteral("mac:100"), QStringLiteral("display:200"), QStringLiteral("status:50")});
    ASSERT_EQ(table()->model()->columnCount(), 3);
    EXPECT_EQ(table()->columnWidth(0), 200);  // Device, in the model's order, left of MAC address
    EXPECT_EQ(table()->columnWidth(1), 100);
    EXPECT_LT(table()->horizontalHeader()->visualIndex(0), table()->horizontalHeader()->visualIndex(1));
    EXPECT_TRUE(table()->horizontalHeader()->stretchLastSection());

    windows->reset_columns();
    ASSERT_EQ(table()->model()->columnCount(), 3);
    // After a reset the middle column has number 3, which is summary in the parsing table. The
    // test of broken saved layouts checks that the third one is 4, status.
    EXPECT_EQ(table()->model()->headerData(1, Qt::Horizontal, Qt::UserRole).toInt(), 3);
    EXPECT_EQ(table()->columnWidth(0), static_cast<int>(usable / 3.0f));
}

TEST_F(main_window_test, a_saved_layout_that_is_not_an_object_with_fields_and_order_gives_the_default_columns)
{
    // The three texts fail at different points: the first is not JSON, the second is an array
    // instead of an object, and the third has fields but no order. Each must lead to the same
    // three equal columns.
    for (const char* saved : {"not json", "[1,2]", "{\"fields\":[{\"id\":1,\"width\":50}]}"}) {
        // Stopping writes window state to this file, so the entry is stored after the stop. sync()
        // then puts it on disk before the new windows read it.
        stop_windows();
        QSettings s(program_file(QStringLiteral("tq.config")), QSettings::IniFormat);
        s.setValue(QStringLiteral("Window/columns"), QString::fromLatin1(saved));
        s.sync();
        ASSERT_TRUE(start_windows());
        QApplication::processEvents();
        ASSERT_EQ(table()->model()->columnCount(), 3) << saved;
        EXPECT_EQ(table()->model()->headerData(2, Qt::Horizontal, Qt::UserRole).toInt(), 4) << saved;
        EXPECT_EQ(table()->columnWidth(0), static_cast<int>((table()->width() - 4) / 3.0f)) << saved;
    }

    stop_windows();
    {
        // The inner block ends the life of the QSettings object, whose destructor writes the
        // changes out before start_windows reads the file.
        QSettings s(program_file(QStringLiteral("tq.config")), QSettings::IniFormat);
        s.setValue(
            QStringLiteral("Window/columns"),
            QStringLiteral("{\"fields\":[{\"id\":2,\"width\":70},{\"id\":1,\"width\":60},{\"id\":2,\"width\":90},"
                           "{\"id\":4,\"width\":80}],\"order\":\"\"}"));
    }
    ASSERT_TRUE(start_windows());
    // Four saved entries give three columns, because number 2 is there twice. They appear in the
    // model's order 1, 2, 4 and not in the saved order, so the widths begin with 60 and 90. The
    // empty "order" is enough for the layout to be accepted.
    ASSERT_EQ(table()->model()->columnCount(), 3);
    EXPECT_EQ(table()->columnWidth(0), 60);
    EXPECT_EQ(table()->columnWidth(1), 90);  // the later width of the twice-saved column
}

TEST_F(main_window_test, the_log_pane_starts_hidden_splits_equally_and_keeps_its_place)
{
    EXPECT_TRUE(log_list()->isHidden());
    windows->set_log_visible(true);
    QApplication::processEvents();
    const QList<int> sizes = find<QSplitter>("splitter")->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // An odd height cannot be halved exactly, so a difference of one pixel is allowed.
    EXPECT_LE(std::abs(sizes.at(0) - sizes.at(1)), 1);

    find<QSplitter>("splitter")->setSizes({300, 120});
    stop_windows();
    QSettings saved(program_file(QStringLiteral("tq.config")), QSettings::IniFormat);
    EXPECT_TRUE(saved.value(QStringLiteral("Window/log/visible")).toBool());
    const QStringList position = saved.value(QStringLiteral("Window/log/position")).toString().split(QLatin1Char(','));
    ASSERT_EQ(position.size(), 2);

    ASSERT_TRUE(start_windows());
    QApplication::processEvents();
    EXPECT_FALSE(log_list()->isHidden());
    // The saved position is a text of two sizes with a comma between them. It is compared with the
    // first pane's size after the restart, and not with the 300 set above, since the splitter may
    // adjust what it is given.
    EXPECT_EQ(QString::number(find<QSplitter>("splitter")->sizes().at(0)), position.at(0));

    windows->set_log_visible(false);
    stop_windows();
    QSettings hidden(program_file(QStringLiteral("tq.config")), QSettings::IniFormat);
    EXPECT_FALSE(hidden.value(QStringLiteral("Window/log/visible")).toBool());
    // A pane that is hidden at the stop leaves no position behind, so the earlier one has to be
    // removed and not merely left unwritten.
    EXPECT_FALSE(hidden.contains(QStringLiteral("Window/log/position")));

    {
        QSettings s(program_file(QStringLiteral("tq.config")), QSettings::IniFormat);
        // The second size is no number and must count as 0: the pane is marked visible, yet gets
        // no height in the splitter.
        s.setValue(QStringLiteral("Window/log/visible"), true);
        s.setValue(QStringLiteral("Window/log/position"), QStringLiteral("300,ab"));
    }
    ASSERT_TRUE(start_windows());
    QApplication::processEvents();
    EXPECT_EQ(find<QSplitter>("splitter")->sizes().at(1), 0);
}

TEST_F(main_window_test, rows_in_the_order_added_show_no_sort_arrow_and_a_restored_arrow_sorts_them)
{
    add_idle_devices();
    QHeaderView* header = table()->horizontalHeader();
    // The host each row shows, top to bottom.
    const auto hosts = [this] {
        QStringList out;
        for (int row = 0; row < table()->model()->rowCount(); ++row) {
            const QString device = table()->model()->index(row, 0).data().toString();
            out.append(device.contains(QStringLiteral("127.0.0.5")) ? QStringLiteral(".5") : QStringLiteral(".6"));
        }
        return out;
    };
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    EXPECT_EQ(hosts(), (QStringList{".5", ".6"}));

    // What a click on the Device header does: the arrow and the rows agree.
    header->setSortIndicator(0, Qt::DescendingOrder);
    EXPECT_EQ(hosts(), (QStringList{".6", ".5"}));

    // The arrow comes back at the next start, and the rows follow it.
    stop_windows();
    ASSERT_TRUE(start_windows());
    // The new core starts with an empty list, so the devices are added after the arrow was
    // restored. The check below therefore also shows that rows which arrive later are sorted. The
    // header pointer is fetched again because the old window is gone.
    add_idle_devices();
    header = table()->horizontalHeader();
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(hosts(), (QStringList{".6", ".5"}));
}

TEST_F(main_window_test, the_log_pane_keeps_the_newest_lines_up_to_the_consoles_limit_word_wrapped)
{
    ASSERT_NO_FATAL_FAILURE(show_log_pane_keeping(40));
    for (int i = 0; i < 100; ++i)
        c->log().log_line(QStringLiteral("[core]"), QStringLiteral("line %1").arg(i), {QStringLiteral("core")});
    QStringList rows = log_rows();
    ASSERT_EQ(rows.size(), 40);
    EXPECT_TRUE(rows.first().endsWith(QStringLiteral("line 60"))) << rows.first().toStdString();
    EXPECT_TRUE(rows.last().endsWith(QStringLiteral("line 99"))) << rows.last().toStdString();

    // A long row wraps at the pane's width: one row, no horizontal scrolling, nothing cut.
    const QString words = QStringLiteral("word ").repeated(400).trimmed();
    c->log().log_line(QStringLiteral("[core]"), words, {QStringLiteral("core")});
    QApplication::processEvents();
    rows = log_rows();
    // The long row pushes out the oldest one and counts as a single row however many lines it
    // wraps into, so the size stays at 40.
    ASSERT_EQ(rows.size(), 40);
    EXPECT_TRUE(rows.last().endsWith(words));
    EXPECT_EQ(log_list()->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(log_list()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    const QRect last = log_list()->row_rect(rows.size() - 1);
    EXPECT_GT(last.height(), 2 * log_list()->fontMetrics().height()) << "wrapped into several lines";
    // Nothing typed into the pane changes its rows.
    log_list()->setFocus();
    QTest::keyClicks(log_list(), QStringLiteral("typed"));
    QTest::keyClick(log_list(), Qt::Key_Backspace);
    EXPECT_EQ(log_rows(), rows);
}

TEST_F(main_window_test, a_log_line_of_200000_characters_shows_its_head_and_its_length_and_is_copied_whole)
{
    ASSERT_NO_FATAL_FAILURE(show_log_pane_keeping(40));
    // A device's answer as one long word, as a hexadecimal dump is.
    const QString dump = QStringLiteral("0f1e2d3c4b5a6978").repeated(12500);
    c->log().log_line(QStringLiteral("[core]"), dump, {QStringLiteral("core")});
    const QStringList rows = log_rows();
    ASSERT_FALSE(rows.isEmpty());
    ASSERT_TRUE(rows.last().endsWith(dump));
    const int last = rows.size() - 1;
    // The cut is made on the whole row, so the row's prefix takes up part of the head and is also
    // included in the length that the mark states.
    EXPECT_EQ(log_list()->shown_text(last),
              rows.last().left(log_view::shown_characters) +
                  QStringLiteral(" … [%1 characters in all; Copy takes the whole row]").arg(rows.last().size()));
    // In view, the row is as tall as its head: the pane shows it and the row above it.
    log_list()->verticalScrollBar()->setValue(last - 1);
    const QRect shown = log_list()->row_rect(last);
    ASSERT_FALSE(shown.isEmpty());
    // The head is 2000 characters, which stay below 100 lines once a line holds a little over 20
    // of them. Laid out whole, 200000 characters would take 2000 lines even at 100 a line, so the
    // bound tells the two apart clearly.
    EXPECT_LT(shown.height(), 100 * log_list()->fontMetrics().height());
    // The click goes near the row's top left corner, because the middle of so tall a row can lie
    // below the visible part of the pane.
    QTest::mouseClick(log_list()->viewport(), Qt::LeftButton, {}, shown.topLeft() + QPoint(5, 2));
    QTest::keyClick(log_list(), Qt::Key_C, Qt::ControlModifier);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of 200000 characters.
    EXPECT_TRUE(QApplication::clipboard()->text() == rows.last());
}

TEST_F(main_window_test, the_log_pane_drops_its_oldest_rows_across_batches_and_keeps_the_rest_in_order)
{
    ASSERT_NO_FATAL_FAILURE(show_log_pane_keeping(40));
    // Batches of rows, each put into the pane before the next comes; the newest 40 stay.
    const struct {
        const char* name;
        QList<int> batches;
    } cases[] = {
        {"under the bound", {10, 20}},
        {"a few over it", {30, 15}},
        {"a batch that replaces every row", {30, 50}},
        {"many small batches", {7, 7, 7, 7, 7, 7, 7, 7}},
    };
    for (const auto& batch_case : cases) {
        SCOPED_TRACE(batch_case.name);
        w().clear_log();
        int logged = 0;
        for (int size : batch_case.batches) {
            for (int i = 0; i < size; ++i, ++logged)
                c->log().log_line(QStringLiteral("[core]"), QStringLiteral("row %1").arg(logged),
                                  {QStringLiteral("core")});
            QApplication::processEvents();
        }
        const QStringList rows = log_rows();
        ASSERT_EQ(rows.size(), std::min(logged, 40));
        // The first row left has the number logged minus size: 45 logged and 40 kept start at row
        // 5. Below the bound the difference is 0, so the same check covers that case.
        for (int i = 0; i < rows.size(); ++i)
            ASSERT_TRUE(rows[i].endsWith(QStringLiteral("row %1").arg(logged - rows.size() + i)))
                << rows[i].toStdString();
    }
}

TEST_F(main_window_test, a_burst_of_rows_over_many_turns_does_not_relay_the_pane_out_every_turn)
{
    ASSERT_NO_FATAL_FAILURE(show_log_pane_keeping(1000));
    w().clear_log();  // the start-up's own lines
    // A filling is a turn of the pane's timer that put rows in (the window's own handler of the
    // timer runs before this one).
    int fillings = 0;
    int shown_rows = 0;
    // A filling is recognised by a changed row count. This works because the limit of 1000 is
    // above the 200 rows logged: at the bound a filling would replace rows and leave the count as
    // it was.
    QObject::connect(find<QTimer>("log_flush"), &QTimer::timeout, [&] {
        fillings += log_list()->row_count() != shown_rows ? 1 : 0;
        shown_rows = log_list()->row_count();
    });
    // A row a turn, as back-end reports come during a large run: the pane is filled a few times a
    // second, and each filling lays out and paints what is in view.
    QElapsedTimer burst;
    burst.start();
    const int rows = 200;
    for (int i = 0; i < rows; ++i) {
        c->log().log_line(QStringLiteral("[core]"), QStringLiteral("row %1").arg(i), {QStringLiteral("core")});
        QApplication::processEvents();
    }
    // The time and the fillings are checked before log_rows() is called, since collecting the rows
    // lets the pane's timer run on and would add fillings after the burst.
    const qint64 took_ms = burst.elapsed();
    // The allowance grows with the measured time, so a slow machine does not fail the test: about
    // ten fillings a second plus two. A burst of 450 ms may have 6, because the division drops the
    // remainder.
    EXPECT_LE(fillings, 2 + took_ms / 100) << "in " << took_ms << " ms";
    // Every row comes, in order, once the burst is over.
    const QStringList shown = log_rows();
    EXPECT_GE(fillings, 1);
    ASSERT_EQ(shown.size(), rows);
    for (int i = 0; i < rows; ++i)
        ASSERT_TRUE(shown[i].endsWith(QStringLiteral("row %1").arg(i))) << shown[i].toStdString();
}

TEST_F(main_window_test, a_large_backlog_goes_into_the_log_pane_a_bounded_part_a_turn_and_in_order)
{
    ASSERT_NO_FATAL_FAILURE(show_log_pane_keeping(10000));
    w().clear_log();  // the start-up's own lines
    // Rows logged while the window thread was busy elsewhere: all wait for one filling.
    const int rows = main_window::log_rows_per_turn * 4 + 7;
    for (int i = 0; i < rows; ++i)
        c->log().log_line(QStringLiteral("[core]"), QStringLiteral("row %1").arg(i), {QStringLiteral("core")});
    QList<int> counts;
    // The rows in the pane after each turn of its timer (the window's own handler runs first).
    QObject::connect(find<QTimer>("log_flush"), &QTimer::timeout, [&] { counts.append(log_list()->row_count()); });
    // The logging loop runs no events, so the backlog is still waiting when the counter above is
    // connected. The pane's timer gets its turns while log_rows() collects the rows, and that is
    // when `counts` fills.
    const QStringList shown = log_rows();
    ASSERT_EQ(shown.size(), rows);
    for (int i = 0; i < rows; ++i)
        ASSERT_TRUE(shown[i].endsWith(QStringLiteral("row %1").arg(i))) << shown[i].toStdString();
    // No filling put in more than the bound, so the backlog took several turns.
    ASSERT_FALSE(counts.isEmpty());
    int before = 0;
    for (int count : counts) {
        // Each entry in `counts` is the total after a turn, so the difference from the one before
        // is what that turn added. The first is compared with 0, which holds because the pane was
        // cleared.
        EXPECT_LE(count - before, main_window::log_rows_per_turn);
        before = count;
    }
    EXPECT_GE(counts.size(), 5);
}

TEST_F(main_window_test, ctrl_a_and_ctrl_c_in_the_focused_log_pane_select_and_copy_its_rows_not_add_a_device)
{
    ASSERT_NO_FATAL_FAILURE(show_log_pane_keeping(1000));
    w().clear_log();  // the start-up's own lines
    for (int i = 0; i < 3; ++i)
        c->log().log_line(QStringLiteral("[core]"), QStringLiteral("row %1").arg(i), {QStringLiteral("core")});
    const QStringList rows = log_rows();
    ASSERT_EQ(rows.size(), 3);
    int added = 0;
    QObject::connect(&w(), &main_window::add_element, [&added] { ++added; });
    // Shortcuts go by the active window and the focused widget, so both are set and the events are
    // processed before a key is sent.
    w().activateWindow();
    log_list()->setFocus();
    QApplication::processEvents();
    // Ctrl+A is also the shortcut of "Add device". The focused pane must claim the key before the
    // window's shortcut sees it; otherwise `added` would become 1 and no rows would be selected.
    QTest::keyClick(log_list(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log_list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(QApplication::clipboard()->text(), rows.join(QLatin1Char('\n')));
    // Outside the pane the window's shortcut adds a device as before.
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(added, 1);
}

TEST_F(main_window_test, the_log_pane_shows_the_lines_of_its_filters_and_a_change_refills_it)
{
    // The menu options' default filters are "core" and "tasks".
    EXPECT_EQ(windows->log_filters(), (QStringList{"core", "tasks"}));
    c->log().log_line(QStringLiteral("[lua]"), QStringLiteral("lua line"), {QStringLiteral("lua")});
    c->log().log_line(QStringLiteral("[core]"), QStringLiteral("core line"), {QStringLiteral("core")});
    const auto texts = [this] { return log_rows(); };
    EXPECT_FALSE(texts().filter(QStringLiteral("core line")).isEmpty());
    EXPECT_TRUE(texts().filter(QStringLiteral("lua line")).isEmpty());

    // The lua line was logged while the filter hid it and must appear now. The refill therefore
    // has to draw on lines kept outside the pane, and the core lines shown before must go.
    windows->set_log_filters({QStringLiteral("lua")});
    EXPECT_EQ(texts().size(), 1);
    EXPECT_TRUE(texts().first().endsWith(QStringLiteral("lua line")));
    windows->clear_log();
    EXPECT_TRUE(log_rows().isEmpty());
}

TEST_F(main_window_test, double_click_follows_the_task_click_settings)
{
    add_idle_devices();
    record_signals();
    const QModelIndex device = table()->model()->index(0, 0);
    const QString ident = row_ident(0);
    QMetaObject::invokeMethod(&w(), "on_table_data_doubleClicked", Q_ARG(QModelIndex, device));
    EXPECT_TRUE(raised.isEmpty());  // no settings: action 0

    // The settings are changed while the window is open and without a restart, so the handler has
    // to read them at each double click.
    settings().setValue(QStringLiteral("Behavior/taskclick/common_settings"), false);
    settings().setValue(QStringLiteral("Behavior/taskclick/address"), 1);
    settings().setValue(QStringLiteral("Behavior/taskclick/status"), 3);
    windows->show_columns({QStringLiteral("display"), QStringLiteral("serial"), QStringLiteral("status")});
    // The run is refused for a device nobody listens for only later; here only the signal counts.
    QObject::disconnect(&w(), &main_window::run_list, &c->window_slots(), &window_commands::on_window_run_list);
    // Three double clicks give two signals. The display column follows "address", where 1 means
    // edit; the status column follows "status", where 3 means update online. The serial column has
    // no setting here and does nothing.
    for (int column : {0, 1, 2})
        QMetaObject::invokeMethod(&w(), "on_table_data_doubleClicked",
                                  Q_ARG(QModelIndex, table()->model()->index(0, column)));
    EXPECT_EQ(raised, (QStringList{"edit_element " + ident, "run_list 0|0|0|" + ident}));

    raised.clear();
    // With common settings on, "row" decides for whichever column is hit. The click goes to the
    // serial column, which raised nothing a moment ago, and now gives the run of tasks that value
    // 2 stands for.
    settings().setValue(QStringLiteral("Behavior/taskclick/common_settings"), true);
    settings().setValue(QStringLiteral("Behavior/taskclick/row"), 2);
    QMetaObject::invokeMethod(&w(), "on_table_data_doubleClicked", Q_ARG(QModelIndex, table()->model()->index(0, 1)));
    EXPECT_EQ(raised, QStringList{"run_list 1|0|0|" + ident});
}

TEST_F(main_window_test, the_context_menu_opens_on_a_cell_only)
{
    add_idle_devices();
    QStringList opened;
    const auto try_at = [&](const QPoint& pos) {
        // An open menu blocks in its own event loop, so the look at its items is scheduled
        // beforehand and also closes it. When no menu opens, processEvents() at the end of the
        // lambda lets the timer fire and find no popup, so it cannot run into the next try.
        QTimer::singleShot(0, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                QStringList items;
                for (QAction* a : popup->actions())
                    items.append(a->objectName());
                opened.append(items.join(QLatin1Char(',')));
                popup->close();
            }
        });
        QMetaObject::invokeMethod(&w(), "on_table_data_customContextMenuRequested", Q_ARG(QPoint, pos));
        QApplication::processEvents();
    };
    try_at(QPoint(5, table()->viewport()->height() - 3));  // below the last row
    EXPECT_TRUE(opened.isEmpty());
    try_at(table()->visualRect(table()->model()->index(1, 0)).center());
    EXPECT_EQ(opened, QStringList{"act_edit,act_copy_status"});
}

TEST_F(main_window_test, a_single_cell_stands_for_its_device_but_not_for_a_selected_row)
{
    add_idle_devices();
    // One cell of the second row is selected. That is enough for selected_index_ident, while
    // selected_ident and the command variable built on it stay empty until selectRow marks the
    // whole row.
    select_cell(1, 1);
    EXPECT_EQ(w().selected_index_ident(), row_ident(1));
    EXPECT_TRUE(w().selected_ident().isEmpty());
    EXPECT_FALSE(c->commands().resolve_variable({"task", "selected", "ident"}).found);
    table()->selectRow(0);
    EXPECT_EQ(w().selected_ident(), row_ident(0));
    // The command language's ${$task/selected/...} reads the window's selected row.
    const cmd_processor::var_handler_resp r = c->commands().resolve_variable({"task", "selected", "ident"});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.value, row_ident(0));
}

TEST_F(main_window_test, quitting_while_a_quick_action_waits_for_the_window_thread_drops_it)
{
    add_quick_action(QStringLiteral("Version"));
    find<QToolBar>("scriptbar")->actions().last()->trigger();
    // The command now waits for this thread, which ends the program instead of running it.
    stop_windows();
    EXPECT_EQ(c, nullptr);
}

TEST_F(main_window_test, display_commands_change_the_window)
{
    add_idle_devices();
    int stopped = 0;
    QObject::connect(&c->commands().processor(), &cmd_processor::queue_stopped, &view, [&] { ++stopped; });
    const auto run = [&](const QString& line) {
        // Commands finish later, through events, so the count is taken before the line is handed
        // over and any higher value means that it ended. A stop that comes during the call itself
        // is not missed. If none comes within a minute the result is false.
        const int before = stopped;
        c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language, line);
        return test_support::wait_until([&] { return stopped > before; }, 60000);
    };
    ASSERT_TRUE(run(QStringLiteral("display.columns serial:25% status")));
    ASSERT_EQ(table()->model()->columnCount(), 2);
    EXPECT_EQ(table()->model()->headerData(0, Qt::Horizontal, Qt::UserRole).toInt(), 1);
    ASSERT_TRUE(run(QStringLiteral("display.columns.reset")));
    EXPECT_EQ(table()->model()->columnCount(), 3);
    ASSERT_TRUE(run(QStringLiteral("display.log.toggle on")));
    EXPECT_FALSE(log_list()->isHidden());
    ASSERT_TRUE(run(QStringLiteral("display.log.filters.set lua")));
    EXPECT_EQ(windows->log_filters(), QStringList{"lua"});
    ASSERT_TRUE(run(QStringLiteral("display.menu.actions off")));
    EXPECT_FALSE(find<QMenu>("menu_actions")->menuAction()->isVisible());
    ASSERT_TRUE(run(QStringLiteral("display.toolbar.actions show")));
    EXPECT_FALSE(find<QToolBar>("fastbar")->isHidden());
}

namespace {

// The action of a menu (or of its submenus) with that text.
QAction* menu_item(QMenu* menu, const QString& text)
{
    // Goes depth first and returns the first exact match. An item's own text is compared before
    // its submenu is searched, and a missing text gives nullptr, so callers assert before using
    // the result.
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
        if (a->menu() != nullptr)
            if (QAction* inner = menu_item(a->menu(), text))
                return inner;
    }
    return nullptr;
}

}  // namespace

TEST_F(main_window_test, the_actions_and_options_menus_of_the_window_reach_the_core)
{
    const QStringList idents = add_idle_devices();
    record_signals();
    QAction* autorun = menu_item(find<QMenu>("menu_options"), QStringLiteral("Autorun tasks"));
    ASSERT_NE(autorun, nullptr);
    // The option has to be on at first, because trigger() toggles it: the signal below expects the
    // state after the toggle, 0.
    ASSERT_TRUE(autorun->isChecked());
    autorun->trigger();
    EXPECT_FALSE(c->menus().options().autorun_tasks);
    QAction* reboot = menu_item(find<QMenu>("menu_actions"), QStringLiteral("Reboot"));
    ASSERT_NE(reboot, nullptr);
    reboot->trigger();
    // Nothing runs the queues, so the single reboot task is still waiting in each device's queue
    // when it is counted.
    for (const QString& ident : idents)
        EXPECT_EQ(c->flows().task_manager().flow(ident)->queue_size(), 1);
    EXPECT_EQ(raised,
              (QStringList{"option_menu_executed autorun_tasks||0",
                           QStringLiteral("action_menu_executed %1|").arg(scripting::commands::reboot_device)}));
}

TEST_F(main_window_test, script_widgets_live_on_the_scripting_toolbar_and_survive_its_rebuild)
{
    int stopped = 0;
    QObject::connect(&c->commands().processor(), &cmd_processor::queue_stopped, &view, [&] { ++stopped; });
    QStringList console;
    QObject::connect(&c->commands(), &command_executor::console_output, &view,
                     [&](const QString& html) { console.append(command_executor::plain_text(html)); });
    const auto run = [&](const QString& line) {
        const int before = stopped;
        c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language, line);
        return test_support::wait_until([&] { return stopped > before; }, 60000);
    };
    record_signals();
    ASSERT_TRUE(run(QStringLiteral("display.toolbar.scripting add go --type=button --label=Go --action=macro:none")));
    ASSERT_TRUE(run(QStringLiteral("display.toolbar.scripting add name --type=text --value=first")));
    // The command ends normally although the main toolbar takes no widgets. That is why the
    // property lookup below, and not the result of run, shows that nothing was added.
    ASSERT_TRUE(run(QStringLiteral("display.toolbar.main add elsewhere --type=text")));
    EXPECT_TRUE(
        windows->toolbar_widget_property(QStringLiteral("scripting"), QStringLiteral("name"), QStringLiteral("value"))
            .found);
    EXPECT_FALSE(
        windows->toolbar_widget_property(QStringLiteral("main"), QStringLiteral("elsewhere"), QStringLiteral("value"))
            .found);
    // Refilling the toolbar from the quick actions makes the declared widgets again.
    add_quick_action(QStringLiteral("Version"));
    // The value is read through the command language after the rebuild, so "[first]" shows that
    // the remade widget has kept its value and can still be found by name.
    ASSERT_TRUE(run(QStringLiteral("print [${$widget/name/value}]")));
    EXPECT_TRUE(console.contains(QStringLiteral("[first]")));
    QToolButton* go = nullptr;
    // The button is looked up after the rebuild, because that step makes the widgets again and a
    // pointer taken before it would no longer be valid.
    for (QToolButton* b : find<QToolBar>("scriptbar")->findChildren<QToolButton*>())
        if (b->text() == QLatin1String("Go"))
            go = b;
    ASSERT_NE(go, nullptr);
    go->click();
    // The click passes on the text given to --action unchanged. `contains` is used rather than a
    // comparison of the whole list, as the test is about this one signal.
    EXPECT_TRUE(raised.contains(QStringLiteral("script_toolbar_btn macro:none")));
    ASSERT_TRUE(run(QStringLiteral("display.toolbar.scripting delete name")));
    EXPECT_FALSE(
        windows->toolbar_widget_property(QStringLiteral("scripting"), QStringLiteral("name"), QStringLiteral("value"))
            .found);
}
