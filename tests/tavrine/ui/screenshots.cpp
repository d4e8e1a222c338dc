// Renders the main window with 50 sample devices in mixed states, its menus opened, the splash
// screen, the console with the coloured output of real commands, and the script editor into
// PNG files in the folder given as the first argument, for a person to look at
// (scripts/screenshots). Runs on the offscreen platform; no device is contacted.
#include "core/core.h"
#include "model/table/main_model.h"
#include "model/tasks/task_variables.h"
#include "ui/cmdline.h"
#include "ui/edit_script.h"
#include "ui/main_window.h"
#include "ui/splash.h"
#include "ui/window_front_end.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTextBrowser>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTableView>

#include <cstdio>
#include <functional>

namespace {

struct sample_state {
    const char* status;
    QColor colour;
    const char* summary;
};

void fill_devices(core& c)
{
    const sample_state states[] = {
        {"Added", QColor(0, 0, 0, 0), "No information"},
        {"Checking updates...", QColor(255, 255, 225), "IPC, V4.02.R11 (2023-05-17)"},
        {"Uploading: 42%", QColor(255, 255, 225), "IPC, V4.02.R11 (2023-05-17)"},
        {"Upgrading: 87%", QColor(255, 255, 225), "DVR, V4.03.R12 (2023-09-01)"},
        {"Done upgrading", QColor(220, 255, 225), "IPC, V5.00.R02 (2024-02-11)"},
        {"Failed to upgrade: connection lost", QColor(255, 225, 220), "IPC, V4.02.R11 (2023-05-17)"},
        {"Updates not found", QColor(255, 225, 220), "DVR, V5.00.R02 (2024-02-11)"},
        {"Error 2: Incorrect login or password when connecting to 127.0.0.9", QColor(255, 225, 220),
         "No information"},
    };
    main_model* m = c.table_model();
    for (int i = 0; i < 50; ++i) {
        task_element e = task_element::with_new_ident();
        e.endpoint.name = i % 3 == 0 ? QStringLiteral("Gate camera %1").arg(i + 1) : QString();
        e.endpoint.host = QStringLiteral("127.0.%1.%2").arg(i / 200).arg(10 + i);
        e.endpoint.port = i % 4 == 0 ? 34568 : 34567;
        e.endpoint.user = QStringLiteral("admin");
        e.device = endpoint::to_device(e.endpoint);
        c.add_task_element(e);
        const sample_state& s = states[i % 8];
        m->update_status(e.ident, QString::fromLatin1(s.status));
        m->update_color(e.ident, s.colour);
        m->update_summary(e.ident, QString::fromLatin1(s.summary));
        if (i % 8 != 0) {
            m->update_serial(e.ident, QStringLiteral("8d2f6a%1c4e1b7a0").arg(1000 + i * 37));
            m->update_mac(e.ident, QStringLiteral("00:12:31:%1:%2:%3")
                                       .arg(i % 256, 2, 16, QLatin1Char('0'))
                                       .arg((i * 7) % 256, 2, 16, QLatin1Char('0'))
                                       .arg((i * 13) % 256, 2, 16, QLatin1Char('0')));
        }
        if (i % 5 == 2)
            m->set_checked(e.ident, false);
    }
}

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
    QImage image = w.grab().toImage();
    if (menu == nullptr || bar == nullptr || menu->actions().isEmpty())
        return image;
    const QPoint at = bar->mapTo(&w, bar->actionGeometry(menu->menuAction()).bottomLeft());
    menu->popup(w.mapToGlobal(at));
    QApplication::processEvents();
    QPainter p(&image);
    p.drawPixmap(at, menu->grab());
    menu->hide();
    return image;
}

// Processes events until the condition holds or five seconds have passed.
bool settle(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The console's status bar labels: the executing state, the running line, the macro state.
QList<QLabel*> console_labels(cmdline& con)
{
    return con.findChild<QStatusBar*>(QStringLiteral("status"))->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

// Types the line into the console and waits until its output shows the text and the queue has
// run.
bool type_line(cmdline& con, const QString& line, const QString& shows)
{
    auto* input = con.findChild<QLineEdit*>(QStringLiteral("input"));
    auto* output = con.findChild<QTextBrowser*>(QStringLiteral("output"));
    input->setText(line);
    QMetaObject::invokeMethod(input, "returnPressed");
    return settle([&] {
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
    bool ok = type_line(con, QStringLiteral("print Hello from the console"), QStringLiteral("\nHello"));
    ok &= type_line(con, QStringLiteral("log \"Firmware check finished\""), QStringLiteral("$ log"));
    ok &= type_line(con, QStringLiteral("devices.add 127.0.0.10 34567 admin s3cr3t"), QStringLiteral("******"));
    ok &= type_line(con, QStringLiteral("version"), QStringLiteral("build"));
    ok &= type_line(con, QStringLiteral("no.such.command 1"), QStringLiteral("Unknown command"));
    windows.console_print(QStringLiteral("<div style='color: red;'>%1</div>").arg(QStringLiteral("Device 127.0.0.12: login refused")),
                          false);
    type_line(con, QStringLiteral("macro.record nightly"), QString());
    ok &= settle([&] { return !console_labels(con).value(2)->text().isEmpty(); });
    ok &= save(con.grab().toImage(), folder, QStringLiteral("console.png"));
    QImage waiting;
    windows.console_wait(
        [&] {
            if (con.findChild<QTextBrowser*>(QStringLiteral("output"))->toPlainText().contains(QStringLiteral("[---|---]"))) {
                waiting = con.grab().toImage();
                return false;
            }
            return true;
        },
        QStringLiteral("Scanning..."), false, scripting::animation::scanning);
    ok &= save(waiting, folder, QStringLiteral("console_waiting.png"));
    type_line(con, QStringLiteral("macro.stop"), QString());
    return ok;
}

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

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        return 1;
    // A fresh layout each time: the core keeps its settings beside the program.
    for (const char* name : {"tq.config", "cache.tqpack", "blackbox.log"})
        QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(name)));

    dialogs answers = dialogs::standard();
    answers.run = [](QDialog&) { return int(QDialog::Accepted); };
    answers.message = [](QWidget*, front_end::box, const QString&, const QString&) {};
    window_front_end windows(answers);
    core c(QString(), QCoreApplication::applicationDirPath(), installation_data::of_program());
    windows.attach(c);
    if (!c.operate(core::window_mode, true, &windows))
        return 1;
    bool ok = true;
    ok &= save(windows.splash_screen()->grab().toImage(), folder, QStringLiteral("splash_done.png"));
    splash early;
    early.show_progress(QStringLiteral("Interface"), 7, 12);
    ok &= save(early.grab().toImage(), folder, QStringLiteral("splash.png"));

    main_window& w = *windows.main();
    w.resize(1100, 700);
    fill_devices(c);
    windows.set_log_visible(true);
    windows.set_toolbar_visible(QStringLiteral("actions"), true);
    windows.show_status_message(QStringLiteral("Running tasks: 12 out of 50"));
    QApplication::processEvents();
    ok &= save(w.grab().toImage(), folder, QStringLiteral("main_window.png"));
    for (const char* menu : {"menu", "menu_2", "menu_actions", "menu_options", "menu_3"})
        ok &= save(with_menu(w, menu), folder, QStringLiteral("main_window_%1.png").arg(QString::fromLatin1(menu)));
    ok &= console_pictures(windows, folder);
    ok &= script_editor_picture(folder);
    windows.close_windows();
    return ok ? 0 : 1;
}
