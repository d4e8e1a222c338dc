// Renders the main window with 50 sample devices in mixed states, its menus opened, the splash
// screen, the console with the coloured output of real commands, the script editor, the
// settings window's pages with sample quick actions and start-up scripts, the quick-action
// editor, the resource viewer, each dialog (task editor, port, problem report, about, firmware
// packs, video player) and the help window's pages in English and Russian into PNG files in the
// folder given as the first argument, for a person to look at (scripts/screenshots). Runs on the
// offscreen platform; no device is contacted.
#include "core/core.h"
#include "sample_rows.h"
#include "core/flow_runner.h"
#include "core/start_up.h"
#include "model/program/languages.h"
#include "model/program/program_folders.h"
#include "model/table/main_model.h"
#include "model/tasks/task_variables.h"
#include "scripting/actions_db.h"
#include "scripting/autorun.h"
#include "ui/about.h"
#include "ui/apply_pack.h"
#include "ui/cmdline.h"
#include "ui/edit_script.h"
#include "ui/help.h"
#include "ui/main_window.h"
#include "ui/port_setup.h"
#include "ui/problem_report.h"
#include "ui/resource_viewer.h"
#include "ui/script_action.h"
#include "ui/settings_window.h"
#include "ui/splash.h"
#include "ui/task_edit.h"
#include "ui/videoplayer.h"
#include "ui/window_front_end.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTableView>
#include <QTextBrowser>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <iterator>

namespace {

// Gives the table 50 devices whose status, colour and summary cycle through the sample rows. Each
// row is built first, then added, then updated through its ident, the order a real run follows
// too.
void fill_devices(core& c)
{
    main_model* m = c.flows().table_model();
    for (int i = 0; i < 50; ++i) {
        task_element e = task_element::with_new_ident();
        e.endpoint.name = i % 3 == 0 ? QStringLiteral("Gate camera %1").arg(i + 1) : QString();
        e.endpoint.host = QStringLiteral("127.0.%1.%2").arg(i / 200).arg(10 + i);
        e.endpoint.port = i % 4 == 0 ? 34568 : 34567;
        e.endpoint.user = QStringLiteral("admin");
        // The device is derived from the endpoint, so this comes after the endpoint's fields are
        // filled in.
        e.device = endpoint::to_device(e.endpoint);
        // The row has to be in the table before the updates below, which find it by its ident.
        c.flows().add_task_element(e);
        // There are eight sample rows, so device 0 and device 8 both show "Added", and device 9
        // shows "Checking updates..." as device 1 does.
        const ui_test::sample_row& s = ui_test::sample_rows[i % std::size(ui_test::sample_rows)];
        m->update_status(e.ident, QString::fromLatin1(s.status));
        m->update_color(e.ident, s.colour);
        m->update_summary(e.ident, QString::fromLatin1(s.summary));
        // Rows on the first sample, "Added" with "No information", stay without serial and MAC.
        if (i % std::size(ui_test::sample_rows) != 0) {
            // Device 1 gets 1000 + 37 = 1037, that is 8d2f6a1037c4e1b7a0. Devices 1 to 3 have the
            // serials that the firmware pack picture lists, so keep the two in step.
            m->update_serial(e.ident, QStringLiteral("8d2f6a%1c4e1b7a0").arg(1000 + i * 37));
            // The last three bytes are two-digit hexadecimal with a leading zero: device 10 gives
            // 10, 70 and 130, so 00:12:31:0a:46:82.
            m->update_mac(e.ident,
                          QStringLiteral("00:12:31:%1:%2:%3")
                              .arg(i % 256, 2, 16, QLatin1Char('0'))
                              .arg((i * 7) % 256, 2, 16, QLatin1Char('0'))
                              .arg((i * 13) % 256, 2, 16, QLatin1Char('0')));
        }
        // Unticks devices 2, 7, 12 and so on up to 47, ten of the 50, so that both tick states are
        // in the picture.
        if (i % 5 == 2)
            m->set_checked(e.ident, false);
    }
}

// Writes one picture and reports its path. Qt picks the format from the name's suffix, so names
// must end in .png. A null image cannot be written and gives false, which callers gather into
// their own result with &=, so one failure does not stop the later pictures.
bool save(const QImage& image, const QDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

// The window with one of its menus opened under the menu bar entry.
QImage with_menu(main_window& w, const char* name)
{
    auto* menu = w.findChild<QMenu*>(QString::fromLatin1(name));
    auto* bar = w.findChild<QMenuBar*>(QStringLiteral("menubar"));
    // The window is taken before the menu opens; the menu is painted over this image below.
    QImage image = w.grab().toImage();
    // Without the menu, the bar or any entry to show, the plain window is the result.
    if (menu == nullptr || bar == nullptr || menu->actions().isEmpty())
        return image;
    // The lower left corner of the entry, moved from the bar's coordinates to the window's, which
    // are also those of the grabbed image.
    const QPoint at = bar->mapTo(&w, bar->actionGeometry(menu->menuAction()).bottomLeft());
    // popup() wants screen coordinates and returns at once, where exec() would block until
    // somebody chose an entry.
    menu->popup(w.mapToGlobal(at));
    QApplication::processEvents();
    QPainter p(&image);
    // A popup menu is a window of its own and is not part of the main window's grab, so it is
    // drawn in at the place where it opened.
    p.drawPixmap(at, menu->grab());
    menu->hide();
    return image;
}

// Processes events until the condition holds or five seconds have passed.
bool settle(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before any events are processed, so one that already holds returns
    // true at once.
    while (!done()) {
        if (clock.elapsed() > 5000)
            return false;
        // Each round handles events for at most 20 ms, so that the condition and the clock are
        // looked at often even when events keep coming.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The console's status bar labels: the executing state, the running line, the macro state.
QList<QLabel*> console_labels(cmdline& con)
{
    // Only the bar's own children count, so labels nested deeper cannot shift the positions.
    // Callers read labels 0 and 2 by position without a null check, so the order and number of
    // labels matter here.
    return con.findChild<QStatusBar*>(QStringLiteral("status"))
        ->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

// Types the line into the console and waits until its output shows the text and the queue has
// run.
bool type_line(cmdline& con, const QString& line, const QString& shows)
{
    auto* input = con.findChild<QLineEdit*>(QStringLiteral("input"));
    auto* output = con.findChild<QTextBrowser*>(QStringLiteral("output"));
    input->setText(line);
    // Emits the line edit's signal by name, so whatever is connected to it runs as if Enter had
    // been pressed, with no need for keyboard focus.
    QMetaObject::invokeMethod(input, "returnPressed");
    return settle([&] {
        // The search covers the whole output, not just what this command added, so the text waited
        // for should be one that earlier commands did not print.
        return output->toPlainText().contains(shows) && console_labels(con).value(0)->text() == QLatin1String("Ready");
    });
}

// The console after a few commands of each kind: echoes, output, a masked password, a parse
// error, a macro being recorded, and the animated line of a wait.
bool console_pictures(window_front_end& windows, const QDir& folder)
{
    windows.show_window(front_end::window::console);
    cmdline& con = *windows.console();
    con.resize(820, 520);
    // The line break before Hello makes the wait look for it at the start of a line. The echo of
    // the typed command has "print" before the word and cannot satisfy it.
    bool ok = type_line(con, QStringLiteral("print Hello from the console"), QStringLiteral("\nHello"));
    // This wait is for the command's echo, not for the logged message.
    ok &= type_line(con, QStringLiteral("log \"Firmware check finished\""), QStringLiteral("$ log"));
    // Waits for the asterisks that replace the password, so the picture is not taken before the
    // masked line is there.
    ok &= type_line(con, QStringLiteral("devices.add 127.0.0.10 34567 admin s3cr3t"), QStringLiteral("******"));
    ok &= type_line(con, QStringLiteral("version"), QStringLiteral("build"));
    ok &= type_line(con, QStringLiteral("no.such.command 1"), QStringLiteral("Unknown command"));
    windows.console_print(
        QStringLiteral("<div style='color: red;'>%1</div>").arg(QStringLiteral("Device 127.0.0.12: login refused")),
        false);
    // The result is not used; whether recording has begun is judged by the macro label in the next
    // step.
    type_line(con, QStringLiteral("macro.record nightly"), QString());
    ok &= settle([&] { return !console_labels(con).value(2)->text().isEmpty(); });
    ok &= save(con.grab().toImage(), folder, QStringLiteral("console.png"));
    // Stays null until the callback grabs the console. If the awaited animation frame never shows,
    // saving the null image fails and the whole result turns false.
    QImage waiting;
    windows.console_wait(
        [&] {
            // Waiting for this one frame of the animation gives the same picture on every run,
            // whatever the timing.
            if (con.findChild<QTextBrowser*>(QStringLiteral("output"))
                    ->toPlainText()
                    .contains(QStringLiteral("[---|---]"))) {
                // Grabbed inside the wait, while the animated line is still in the output. The
                // callback answers true until then and false once it has the picture.
                waiting = con.grab().toImage();
                return false;
            }
            return true;
        },
        QStringLiteral("Scanning..."), false, scripting::animation::scanning);
    ok &= save(waiting, folder, QStringLiteral("console_waiting.png"));
    // Ends the recording begun above, so that later console commands are not taken into the macro.
    type_line(con, QStringLiteral("macro.stop"), QString());
    return ok;
}

// Shows a script with a comment, macro commands, a variable, an option and a line starting with ^,
// so that each kind of line can be looked at. The editor is local to this function and is closed
// by reject() after the picture.
bool script_editor_picture(const QDir& folder)
{
    edit_script editor;
    editor.edit(QStringLiteral("/home/installer/scripts/nightly.script"),
                QStringLiteral("# Nightly update of the gate cameras\n"
                               "macro.record nightly\n"
                               "target = 127.0.0.10\n"
                               "devices.add ${target} --name=\"Gate camera\"\n"
                               "^ Adding ${target}\n"
                               "task.add 0 flash --force=1\n"
                               "macro.stop\n"
                               "macro.run nightly\n"));
    QApplication::processEvents();
    const bool ok = save(editor.grab().toImage(), folder, QStringLiteral("edit_script.png"));
    editor.reject();
    return ok;
}

// Quick actions in each mode, arranged on the scripting toolbar, and a few start-up scripts.
void fill_scripting(core& c)
{
    using mode = scripting::actions_db::action_mode;
    scripting::actions_db& db = c.quick_actions();
    // The ident that add_action returns is kept, because insert_action below places actions on the
    // toolbar by it.
    const QString scan = db.add_action(QStringLiteral(":/icn/scan"), QStringLiteral("Scan"), mode::text_form,
                                       QStringLiteral("scan_devices"))
                             .toString();
    const QString reboot = db.add_action(QStringLiteral(":/icn/run"), QStringLiteral("Reboot selected"),
                                         mode::command_lines, QStringLiteral("devices.reboot"))
                               .toString();
    // No icon and a long title, to show how the toolbar and the settings list cope with both.
    const QString nightly =
        db.add_action(QString(), QStringLiteral("Nightly check of every recorder on the second floor"),
                      mode::script_file, QStringLiteral("nightly.lua"))
            .toString();
    // The ident is dropped on purpose of the picture: this action is in the list of actions but
    // not on the toolbar.
    db.add_action(QStringLiteral(":/icn/clear"), QStringLiteral("clear output"), mode::text_form,
                  QStringLiteral("clear"));
    db.insert_action(scan, -1);
    db.insert_separator(-1);
    db.insert_action(reboot, -1);
    db.insert_action(nightly, -1);
    // The actions, the start-up entries and the Autorun switch are all written to the settings
    // first; apply_settings() comes last, when everything is in place.
    db.save(c.start().settings());
    scripting::autorun::save_entries(c.start().settings(),
                                     {{QStringLiteral("prepare.script"), true, false},
                                      {QStringLiteral("/srv/tavrine/register.lua"), true, true},
                                      {QStringLiteral("old_defaults.vezirozo"), false, false}});
    c.start().settings().setValue(QStringLiteral("Autorun/enabled"), true);
    c.apply_settings();
}

// The settings window on one page (and tab), its tree showing where.
QImage settings_page(settings::window& s, const QString& title, int tab)
{
    auto* tree = s.findChild<QTreeView*>(QStringLiteral("groups"));
    // Every branch is opened so that the chosen page's entry is visible in the tree.
    tree->expandAll();
    // The title is compared with the text the tree shows, so it must be given in the current
    // interface language. When none matches, the index is invalid, its data reads as 0 and the
    // first page is shown.
    const QModelIndex item =
        tree->model()
            ->match(tree->model()->index(0, 0), Qt::DisplayRole, title, 1, Qt::MatchExactly | Qt::MatchRecursive)
            .value(0);
    tree->setCurrentIndex(item);
    // The page number is kept in the tree entry under Qt::UserRole; the page is switched here
    // directly from it.
    s.findChild<QStackedWidget*>(QStringLiteral("fields"))->setCurrentIndex(item.data(Qt::UserRole).toInt());
    // A negative tab means the page has no tabs to choose from, and the tab widget is left as it
    // is.
    if (tab >= 0)
        s.findChild<QTabWidget*>(QStringLiteral("scripting_submenu"))->setCurrentIndex(tab);
    QApplication::processEvents();
    return s.grab().toImage();
}

// Finds a dialog by object name among the top-level windows, for those reached through no accessor
// here. Gives null when no window has the name, or when the first one that has it is not a
// QDialog.
QDialog* top_level(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name))
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

// A dialog as it shows, once its layout has settled.
QImage shown(QWidget& w)
{
    w.show();
    QApplication::processEvents();
    return w.grab().toImage();
}

// Fills each dialog with sample data, takes its picture and closes it before the next. The dialogs
// belong to the front end and are only borrowed here, except the video player, which is local.
bool dialogs_pictures(window_front_end& windows, const QDir& folder)
{
    bool ok = true;
    task_edit& editor = *windows.task_editor();
    windows.open_task_editor();
    editor.findChild<QLineEdit*>(QStringLiteral("f_name"))->setText(QStringLiteral("Parking"));
    editor.findChild<QLineEdit*>(QStringLiteral("f_address"))->setText(QStringLiteral("192.168.1.250"));
    // click() sends the button's clicked signal as a user's press would, which setChecked() does
    // not. It comes before the number of devices is filled in.
    editor.findChild<QRadioButton*>(QStringLiteral("o_add_multi"))->click();
    editor.findChild<QSpinBox*>(QStringLiteral("f_num_devices"))->setValue(6);
    editor.findChild<QLineEdit*>(QStringLiteral("f_user"))->setText(QStringLiteral("admin"));
    editor.findChild<QLineEdit*>(QStringLiteral("f_password"))->setText(QStringLiteral("secret"));
    ok &= save(shown(editor), folder, QStringLiteral("task_edit_add.png"));
    endpoint e;
    e.name = QStringLiteral("Gate camera 1");
    e.host = QStringLiteral("127.0.0.10");
    e.port = 34567;
    e.user = QStringLiteral("admin");
    e.password = QStringLiteral("tlJwpbo6");
    // The flag goes with the password text above it: this one is handed over as already encrypted,
    // unlike the plain one typed into the add form.
    e.password_encrypted = true;
    // The same dialog object is opened again, now with an ident and an endpoint, for the picture
    // of editing an existing device.
    windows.open_task_editor(QStringLiteral("{sample}"), e);
    ok &= save(shown(editor), folder, QStringLiteral("task_edit_edit.png"));
    editor.reject();

    port_setup& port = *windows.port_dialog();
    // The last argument takes the place of running the dialog: it returns 0, which is
    // QDialog::Rejected, without an event loop. The dialog is then shown and grabbed below without
    // waiting for a person.
    port.ask(QStringLiteral("Specify port value for NETIP TCP"), 34567, 34567, true, [](QDialog&) { return 0; });
    ok &= save(shown(port), folder, QStringLiteral("port_setup.png"));
    port.hide();

    // One problem with an address and one without, so that both forms of an entry are in the
    // picture.
    windows.add_problem(QString(), QStringLiteral("127.0.0.12"), QStringLiteral("8d2f6a1037c4e1b7a0"),
                        QStringLiteral("Failed to access the service, check your Internet connection."));
    windows.add_problem(QString(), QString(), QStringLiteral("8d2f6a1111c4e1b7a0"),
                        QStringLiteral("Remote service error, code -13:3: \"General server error: 3\""));
    ok &= save(shown(*windows.problems_window()), folder, QStringLiteral("problem_report.png"));
    windows.problems_window()->hide();

    ok &= save(shown(*windows.about_dialog()), folder, QStringLiteral("about.png"));
    windows.about_dialog()->hide();

    model_structures::device_list targets;
    targets.text = QStringLiteral("/opt/packs/cameras.tqpack");
    for (const char* serial : {"8d2f6a1037c4e1b7a0", "8d2f6a1074c4e1b7a0", "8d2f6a1111c4e1b7a0"}) {
        model_structures::device_entry entry;
        entry.text = QString::fromLatin1(serial);
        entry.info = QStringLiteral("legacy");
        entry.enabled = true;
        targets.entries.append(entry);
    }
    // The first device stays as it was made, the second is unticked and the third is disabled, so
    // one picture has all three states.
    targets.entries[1].checked = false;
    targets.entries[2].enabled = false;
    // The first pack carries the device list; the second has the flag set and an empty list, to
    // show the two kinds side by side.
    windows.show_packs({{false, targets.text, targets}, {true, QStringLiteral("/opt/packs/damaged.tqpack"), {}}});
    ok &= save(shown(*windows.pack_dialog()), folder, QStringLiteral("apply_pack.png"));
    windows.pack_dialog()->hide();

    // Nothing to play: the player shows its logo and what became of the address.
    videoplayer player;
    player.play(QUrl::fromLocalFile(folder.filePath(QStringLiteral("no_such_clip.ogg"))),
                {{"width", "480"}, {"height", "270"}});
    QApplication::processEvents();
    ok &= save(player.grab().toImage(), folder, QStringLiteral("videoplayer.png"));
    player.hide();
    return ok;
}

// The help window showing the index entry with the text.
QImage help_page(help& h, const QString& entry)
{
    auto* index = h.findChild<QTreeWidget*>(QStringLiteral("index"));
    const QList<QTreeWidgetItem*> items = index->findItems(entry, Qt::MatchExactly | Qt::MatchRecursive);
    if (!items.isEmpty()) {
        index->setCurrentItem(items.first());
        // Making an item current does not send itemActivated, so the signal is sent by hand, as a
        // double click would. An entry that is not found leaves the page as it was.
        emit index->itemActivated(items.first(), 0);
    }
    QApplication::processEvents();
    return h.grab().toImage();
}

}  // namespace

// Takes all pictures in one run and returns 0 only if each was written. It returns 1 if the folder
// cannot be made, the core does not start or a picture failed; a failed picture does not stop the
// others.
int main(int argc, char** argv)
{
    // Qt reads the platform when the application object is created, so this has to come before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        return 1;
    // A fresh layout each time: the core keeps its settings in a program folder of its own.
    const QTemporaryDir program_dir;
    // The temporary folder is declared before the core, so it is removed only after the core has
    // been destroyed.
    const program_folders folders(program_dir.path());

    dialogs answers = dialogs::standard();
    // Dialogs the program would run are accepted at once and message boxes are skipped; otherwise
    // a modal one would wait for a user who is not there.
    answers.run = [](QDialog&) { return int(QDialog::Accepted); };
    answers.message = [](QWidget*, front_end::box, const QString&, const QString&) {};
    window_front_end windows(answers);
    core c(QString(), folders, installation_data::of_program(folders));
    // The front end gets its core before operate() starts the program with it.
    windows.attach(c);
    if (!c.operate(core::window_mode, true, &windows))
        return 1;
    bool ok = true;
    ok &= save(windows.splash_screen()->grab().toImage(), folder, QStringLiteral("splash_done.png"));
    // A second splash of its own, stopped at step 7 of 12, since the program's splash has already
    // gone through its start-up by now.
    splash early;
    early.show_progress(QStringLiteral("Interface"), 7, 12);
    ok &= save(early.grab().toImage(), folder, QStringLiteral("splash.png"));

    main_window& w = *windows.main();
    w.resize(1100, 700);
    fill_devices(c);
    windows.set_log_visible(true);
    windows.set_toolbar_visible(QStringLiteral("actions"), true);
    windows.show_status_message([] { return QStringLiteral("Running tasks: 12 out of 50"); });
    QApplication::processEvents();
    ok &= save(w.grab().toImage(), folder, QStringLiteral("main_window.png"));
    for (const char* menu : {"menu", "menu_2", "menu_actions", "menu_options", "menu_3"})
        ok &= save(with_menu(w, menu), folder, QStringLiteral("main_window_%1.png").arg(QString::fromLatin1(menu)));
    ok &= console_pictures(windows, folder);
    ok &= script_editor_picture(folder);
    ok &= dialogs_pictures(windows, folder);

    // Quick actions are added only now, so the main window pictures above show the toolbar without
    // them and the next one shows it filled.
    fill_scripting(c);
    QApplication::processEvents();
    ok &= save(w.grab().toImage(), folder, QStringLiteral("main_window_script_toolbar.png"));
    windows.show_window(front_end::window::settings);
    settings::window& s = *windows.settings_window();
    const struct {
        const char* title;
        int tab;
        const char* file;
    } pages[] = {{"General", -1, "settings_general"},
                 {"Scripting", 0, "settings_scripting_editing"},
                 {"Scripting", 1, "settings_scripting_toolbar"},
                 {"Autorun", -1, "settings_autorun"},
                 {"Behavior", -1, "settings_behavior"},
                 {"Help", -1, "settings_help"}};
    // English under the page's own name, Russian with the language's code after it.
    for (const char* locale : {"en_US", "ru_RU"}) {
        // The language is changed while the windows exist. Qt posts the language change to them,
        // so events are processed before the next picture.
        install_translators(QString::fromLatin1(locale));
        QApplication::processEvents();
        // For example settings_general.png in English and settings_general_ru_RU.png in Russian.
        const QString suffix = qstrcmp(locale, "en_US") == 0 ? QString() : QLatin1Char('_') + QLatin1String(locale);
        for (const auto& p : pages)
            ok &= save(settings_page(s, QCoreApplication::translate("settings_groups_model", p.title), p.tab), folder,
                       QString::fromLatin1(p.file) + suffix + QStringLiteral(".png"));
    }
    // Back to English, so that the pictures after the loop do not come out in Russian.
    install_translators(QStringLiteral("en_US"));
    QApplication::processEvents();
    // The quick-action editor on an action of each kind, and the picker of built-in images.
    if (auto* sa = static_cast<script_action*>(top_level("script_action"))) {
        sa->setWindowTitle(QStringLiteral("Edit action"));
        // The ident is a made-up one; the action's icon, title, mode and text are given here
        // directly and not taken from the stored actions.
        sa->edit(QStringLiteral("{00000000-0000-0000-0000-000000000001}"), QStringLiteral(":/icn/run"),
                 QStringLiteral("Reboot selected"), script_action::mode_macro,
                 QStringLiteral("# reboot what is ticked, then wait\ndevices.reboot\nsleep 30s"));
        QApplication::processEvents();
        ok &= save(sa->grab().toImage(), folder, QStringLiteral("quick_action_editor.png"));
        sa->hide();
    }
    resource_viewer viewer;
    viewer.show();
    QApplication::processEvents();
    ok &= save(viewer.grab().toImage(), folder, QStringLiteral("resource_viewer.png"));
    viewer.hide();
    s.hide();
    // The help window in both languages; without an override its pages follow the interface.
    help& h = *windows.help_window();
    h.show();
    for (const char* locale : {"en_US", "ru_RU"}) {
        install_translators(QString::fromLatin1(locale));
        QApplication::processEvents();
        // Here both languages have their code in the name, as in help_commands_en_US.png.
        const QString suffix = QString::fromLatin1(locale);
        // The entry's name is translated after the language is installed, so it matches the index
        // as it reads in that language.
        ok &= save(help_page(h, help::tr("Built-in commands")), folder,
                   QStringLiteral("help_commands_%1.png").arg(suffix));
        ok &= save(help_page(h, help::tr("Lua reference")), folder, QStringLiteral("help_lua_%1.png").arg(suffix));
        ok &= save(help_page(h, help::tr("Settings")), folder, QStringLiteral("help_settings_%1.png").arg(suffix));
    }
    install_translators(QStringLiteral("en_US"));
    // The windows are closed while the core still exists; the core is destroyed on leaving main,
    // before the front end declared ahead of it.
    windows.close_windows();
    return ok ? 0 : 1;
}
