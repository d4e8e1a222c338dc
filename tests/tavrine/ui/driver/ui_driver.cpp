// A Qt plug-in that tests load into the real program (QT_QPA_GENERIC_PLUGINS=ui_driver): it
// writes to the file named by TAVRINE_DRIVER_LOG every step the splash screen paints, the
// opening of the usage warning and of the main window, answers the warning as
// TAVRINE_DRIVER_USAGE says ("accept", "remember" or "refuse"; "escape" presses the Escape key
// on it once the file TAVRINE_DRIVER_GO exists, and notes "escape"; "accept_when_told" accepts it
// then, and notes "accept"), notes each message box
// (title, text and the button that is the default) and answers it with the Return key, as a
// person who only confirms would, and, once the main window is up with nothing modal over it,
// opens the settings window with its action, notes how many of the main toolbar's icons could be
// drawn, the settings window's button texts and whether its page titles show whole, and quits
// through the window's own "Quit" action. With TAVRINE_DRIVER_QUIT it leaves the settings window
// alone and ends the program as a person would, once the file TAVRINE_DRIVER_GO exists and (when
// TAVRINE_DRIVER_QUIT_IN names a line) the console shows that line executing: "keys" presses
// Ctrl+Q on the main window, "close" closes it as the window manager's close button does; it notes
// "quit keys" or "quit close". With TAVRINE_DRIVER_AGAIN it ends it so a second time once that file
// exists (and the window is there, with nothing modal over it), and notes "quit again keys" or
// "quit again close". A box that has a button named TAVRINE_DRIVER_ANSWER is answered with that
// button instead of Return; a box's informative text, when it has one, is noted after it as
// "box_informative TEXT".
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGenericPlugin>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <QWindow>

#include <functional>

#include "title_probe.h"

namespace {

class ui_driver : public QObject {
public:
    ui_driver()
    {
        log_.setFileName(qEnvironmentVariable("TAVRINE_DRIVER_LOG"));
        log_.open(QIODevice::WriteOnly | QIODevice::Append);
        usage_ = qEnvironmentVariable("TAVRINE_DRIVER_USAGE");
        go_ = qEnvironmentVariable("TAVRINE_DRIVER_GO");
        quit_ = qEnvironmentVariable("TAVRINE_DRIVER_QUIT");
        quit_in_ = qEnvironmentVariable("TAVRINE_DRIVER_QUIT_IN");
        answer_ = qEnvironmentVariable("TAVRINE_DRIVER_ANSWER");
        again_ = qEnvironmentVariable("TAVRINE_DRIVER_AGAIN");
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->inherits("QSplashScreen")) {
            const QString step = QStringLiteral("splash %1 %2/%3")
                                     .arg(watched->property("label").toString())
                                     .arg(watched->property("value").toULongLong())
                                     .arg(watched->property("total").toULongLong());
            if (step != last_step_)
                note(step);
            last_step_ = step;
        } else if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("usage_warning")) {
            note(QStringLiteral("usage_warning"));
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (usage_ == QLatin1String("escape") || usage_ == QLatin1String("accept_when_told")) {
                answer_when_told(dialog);
                return false;
            }
            QTimer::singleShot(0, dialog, [this, dialog] {
                if (auto* check = dialog->findChild<QCheckBox*>(QStringLiteral("check")))
                    check->setChecked(usage_ == QLatin1String("remember"));
                if (usage_ == QLatin1String("refuse"))
                    dialog->reject();
                else
                    dialog->accept();
            });
        } else if (event->type() == QEvent::Show && watched->inherits("QMessageBox")) {
            // The box picks its default button as it shows: it is read once the show is done.
            QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(watched);
            QTimer::singleShot(0, this, [this, box] {
                if (box)
                    answer_with_return(*box);
            });
        } else if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("main_window") &&
                   !watching_) {
            watching_ = true;
            auto* window = qobject_cast<QWidget*>(watched);
            note(QStringLiteral("main_window %1").arg(window->windowTitle()));
            // A warning pressed away ends the program; until then the window is left alone.
            if (usage_ == QLatin1String("escape"))
                return false;
            if (!quit_.isEmpty()) {
                quit_when_told(window, go_, QStringLiteral("quit"), [this, window] {
                    if (!again_.isEmpty())
                        quit_when_told(window, again_, QStringLiteral("quit again"), {});
                });
                return false;
            }
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [this, window, poll] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->inherits("QSplashScreen") && w->isVisible())
                        return;
                // The settings window (modal) is opened with the window's own action and looked
                // at on the next tick, once it has been laid out.
                QWidget* settings = top_level(QStringLiteral("settings"));
                QWidget* modal = QApplication::activeModalWidget();
                if ((modal != nullptr && (modal != settings || !settings_opened_)) || !window->isVisible())
                    return;
                if (!settings_opened_) {
                    settings_opened_ = true;
                    if (auto* open = window->findChild<QAction*>(QStringLiteral("act_settings")))
                        open->trigger();
                    return;
                }
                poll->stop();
                note_toolbar_icons(window);
                note_settings(settings);
                note(QStringLiteral("quit"));
                if (auto* quit = window->findChild<QAction*>(QStringLiteral("act_quit")))
                    quit->trigger();
            });
            poll->start(50);
        }
        return false;
    }

private:
    // "box TITLE|TEXT|DEFAULT", then the Return key, which presses the default button, or a click
    // on the button named by TAVRINE_DRIVER_ANSWER.
    void answer_with_return(QMessageBox& box)
    {
        QString preferred;
        QPushButton* chosen = nullptr;
        for (QPushButton* button : box.findChildren<QPushButton*>()) {
            const QString text = button->text().remove(QLatin1Char('&'));
            if (button->isDefault())
                preferred = text;
            if (!answer_.isEmpty() && text == answer_)
                chosen = button;
        }
        note(QStringLiteral("box %1|%2|%3").arg(box.windowTitle(), box.text(), preferred));
        if (!box.informativeText().isEmpty())
            note(QStringLiteral("box_informative %1").arg(box.informativeText()));
        if (chosen != nullptr) {
            chosen->click();
            return;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&box, &press);
    }

    // Whatever event loop runs while the warning is shown (the dialog's own, or one that a
    // command started from it runs) presses the key, or accepts the warning, as a person would.
    void answer_when_told(QDialog* dialog)
    {
        auto* poll = new QTimer(dialog);
        connect(poll, &QTimer::timeout, dialog, [this, dialog, poll] {
            if (!QFile::exists(go_))
                return;
            poll->stop();
            if (usage_ == QLatin1String("accept_when_told")) {
                dialog->accept();
                note(QStringLiteral("accept"));
                return;
            }
            QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &release);
            note(QStringLiteral("escape"));
        });
        poll->start(10);
    }

    // Ends the program from the main window once the file `told` exists (see the top of the
    // file), notes what and runs `done`. The window must be the active one for its shortcut to
    // reach it.
    void quit_when_told(QWidget* window, const QString& told, const QString& what, const std::function<void()>& done)
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, window, poll, told, what, done] {
            if (!QFile::exists(told) || QApplication::activeModalWidget() != nullptr || !window->isVisible())
                return;
            if (!quit_in_.isEmpty() && !console_shows(quit_in_))
                return;
            if (quit_ == QLatin1String("keys") && QApplication::activeWindow() != window) {
                window->activateWindow();
                return;
            }
            poll->stop();
            note(QStringLiteral("%1 %2").arg(what, quit_));
            if (quit_ == QLatin1String("keys")) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
                QCoreApplication::sendEvent(window, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier);
                QCoreApplication::sendEvent(window, &release);
            } else {
                QCloseEvent close;
                QCoreApplication::sendEvent(window->windowHandle(), &close);
            }
            if (done)
                done();
        });
        poll->start(10);
    }

    // Whether one of the console's labels shows the text (its status bar names the line it runs).
    static bool console_shows(const QString& text)
    {
        const QWidget* console = top_level(QStringLiteral("cmdline"));
        if (console == nullptr)
            return false;
        for (const QLabel* label : console->findChildren<QLabel*>())
            if (label->text() == text)
                return true;
        return false;
    }

    // "icons D/N": D of the N actions of the main toolbar have an icon that draws.
    void note_toolbar_icons(QWidget* window)
    {
        int actions = 0;
        int drawn = 0;
        if (auto* bar = window->findChild<QToolBar*>(QStringLiteral("toolBar"))) {
            for (QAction* a : bar->actions()) {
                if (a->isSeparator())
                    continue;
                ++actions;
                if (!a->icon().pixmap(24, 24).isNull())
                    ++drawn;
            }
        }
        note(QStringLiteral("icons %1/%2").arg(drawn).arg(actions));
    }

    static QWidget* top_level(const QString& name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == name)
                return w;
        return nullptr;
    }

    // "settings_buttons OK|Cancel|Apply" and "settings_titles whole" (or "cut: " and the titles
    // that are not) for its page tree with every branch open and its group boxes; the window is
    // closed afterwards.
    void note_settings(QWidget* settings)
    {
        if (settings == nullptr || !settings->isVisible()) {
            note(QStringLiteral("settings_buttons none"));
            return;
        }
        if (auto* box = settings->findChild<QDialogButtonBox*>(QStringLiteral("buttons"))) {
            QStringList texts;
            for (QDialogButtonBox::StandardButton b :
                 {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Apply})
                texts.append(box->button(b) != nullptr ? box->button(b)->text().remove(QLatin1Char('&')) : QString());
            note(QStringLiteral("settings_buttons %1").arg(texts.join(QLatin1Char('|'))));
        }
        const QStringList cut = ui_test::cut_titles(*settings);
        note(cut.isEmpty() ? QStringLiteral("settings_titles whole")
                           : QStringLiteral("settings_titles cut: %1").arg(cut.join(QStringLiteral("; "))));
        settings->close();
    }

    void note(const QString& line)
    {
        log_.write((line + QLatin1Char('\n')).toUtf8());
        log_.flush();
    }

    QFile log_;
    QString usage_;
    QString go_;
    QString quit_;
    QString quit_in_;
    QString answer_;
    QString again_;
    QString last_step_;
    bool watching_ = false;
    bool settings_opened_ = false;
};

class ui_driver_plugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ui_driver.json")

public:
    QObject* create(const QString&, const QString&) override { return new ui_driver(); }
};

}  // namespace

#include "ui_driver.moc"
