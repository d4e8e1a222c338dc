// The port dialog as "Actions" > "Change port" opens it: the port's default or a custom number
// becomes the "change_port" task of the ticked lines, which starts at once; Cancel makes none.
#include "model/tasks/task_variables.h"
#include "menu_probe.h"
#include "title_probe.h"
#include "ui/port_setup.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace {

using ui_test::window_fixture;

// Each test drives the dialog through the menu: change_port() installs a scripted answer and
// triggers the item, an accepted dialog leads to a task, and the listener set up by note_tasks()
// records it in the list that port_tasks() waits on.
class port_setup_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        // A fatal failure here keeps the test body from running.
        ASSERT_TRUE(start_windows_past_the_warning());
        task_element e = task_element::with_new_ident();
        e.endpoint.host = QStringLiteral("127.0.0.5");
        e.endpoint.port = 34567;
        c->flows().add_task_element(e);
        ident = e.ident;
        // The listener is connected before any test body runs, so no port task of a test is
        // missed.
        note_tasks();
    }

    // "Actions" > "Change port" > the port named ("<name> port"), answered by `person` on the
    // shown dialog.
    void change_port(const QString& name, const std::function<void(QDialog&)>& person, bool accept = true)
    {
        QAction* item = menu_probe::find(find<QMenu>("menu_actions"), {"Change port", name + " port"});
        ASSERT_NE(item, nullptr) << name.toStdString();
        // Stands in for the user: it clicks the button itself and returns the dialog's result, so
        // no one has to close the dialog.
        script.act = [&](QDialog& dialog) {
            dialog.show();
            person(dialog);
            auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            return dialog.result();
        };
        item->trigger();
        // The answer holds references to this call's parameters, so it must not stay installed
        // after the call returns.
        script.act = nullptr;
    }

    // The "change_port" tasks the line ran (each "type=value"), in order, once n have run.
    QStringList port_tasks(int n)
    {
        // With n = 0 the condition holds at once and nothing is waited for. The whole list is
        // returned, so a task too many also fails a comparison.
        test_support::wait_until([&] { return given.size() >= n; }, 60000);
        return given;
    }

    void note_tasks()
    {
        QObject::connect(&c->flows().task_manager(), &tasks::manager::task_running, &view,
                         [this](const QString& flow, const QString& name, const QString&) {
                             // The signal carries just the flow and the task's name; the
                             // parameters are read from the flow's current task while it is being
                             // announced.
                             const tasks::task& t = c->flows().task_manager().flow(flow)->current_task();
                             if (name == QLatin1String("change_port"))
                                 given.append(QStringLiteral("%1=%2").arg(t.params().value("type").toString(),
                                                                          t.params().value("value").toString()));
                         });
    }

    template <typename T>
    static T* in(QDialog& d, const char* name)
    {
        return d.findChild<T*>(QString::fromLatin1(name));
    }

    QString ident;
    QStringList given;
};

}  // namespace

TEST_F(port_setup_test, untouched_the_default_port_is_chosen)
{
    change_port(QStringLiteral("NETIP TCP"), [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Port selection"));
        EXPECT_TRUE(d.isModal());
        EXPECT_EQ(in<QLabel>(d, "l_info")->text(), QStringLiteral("Specify port value for NETIP TCP"));
        EXPECT_EQ(in<QLabel>(d, "l_default")->text(), QStringLiteral("34567"));
        // Filling the number before the dialog showed chose nothing.
        EXPECT_TRUE(in<QRadioButton>(d, "o_default")->isChecked());
        EXPECT_EQ(in<QSpinBox>(d, "i_port")->value(), 34567);
    });
    EXPECT_EQ(script.of(QStringLiteral("run ")), QStringList{"run port_setup"});
    // The menu's "NETIP TCP" reaches the task as the type "netip_tcp".
    EXPECT_EQ(port_tasks(1), QStringList{"netip_tcp=34567"});
}

TEST_F(port_setup_test, a_number_entered_chooses_custom_and_default_chosen_again_wins_over_it)
{
    change_port(QStringLiteral("SSL"), [](QDialog& d) {
        in<QSpinBox>(d, "i_port")->setValue(9443);
        EXPECT_TRUE(in<QRadioButton>(d, "o_user")->isChecked());
    });
    change_port(QStringLiteral("HTTP"), [](QDialog& d) {
        EXPECT_EQ(in<QLabel>(d, "l_default")->text(), QStringLiteral("80"));
        in<QSpinBox>(d, "i_port")->setValue(8080);
        in<QRadioButton>(d, "o_default")->click();
        // The entered number stays in the box, but with the default chosen the task gets 80, as
        // the list at the end shows.
        EXPECT_EQ(in<QSpinBox>(d, "i_port")->value(), 8080);
    });
    change_port(QStringLiteral("NETIP UDP"), [](QDialog& d) {
        // Nothing outside 1..65535 can be entered.
        auto* port = in<QSpinBox>(d, "i_port");
        // The spin box clamps to its range, so 70000 becomes 65535 and 0 becomes 1. That last
        // value is the one accepted, hence "netip_udp=1".
        port->setValue(70000);
        EXPECT_EQ(port->value(), 65535);
        port->setValue(0);
        EXPECT_EQ(port->value(), 1);
    });
    // The tasks are awaited once, after all three dialogs, so this also checks that they run in
    // the order of the answers.
    EXPECT_EQ(port_tasks(3), (QStringList{"ssl=9443", "http=80", "netip_udp=1"}));
}

TEST_F(port_setup_test, its_titles_show_whole_in_both_languages)
{
    for (const char* language : {"Russian (русский)", "English (American English)"}) {
        choose_language(QString::fromUtf8(language));
        // The list starts with an entry so that the test fails if the dialog is never run and the
        // callback never replaces it.
        QStringList cut{QStringLiteral("not shown")};
        windows->port_dialog()->ask(QStringLiteral("NETIP TCP"), 34567, 34567, true, [&cut](QDialog& d) {
            d.show();
            // Lets the pending show and layout events run before the titles are measured.
            QApplication::processEvents();
            cut = ui_test::cut_titles(d);
            return int(QDialog::Rejected);
        });
        EXPECT_EQ(cut, QStringList()) << language;
    }
}

TEST_F(port_setup_test, cancel_or_closing_the_window_makes_no_task)
{
    change_port(
        QStringLiteral("NETIP TCP"), [](QDialog& d) { in<QSpinBox>(d, "i_port")->setValue(4000); }, false);
    // Set directly, because change_port() would click a button, while here the window itself is
    // closed. QDialog treats that as a rejection.
    script.act = [](QDialog& d) {
        d.show();
        d.close();
        return d.result();
    };
    menu_probe::find(find<QMenu>("menu_actions"), {"Change port", "SSL port"})->trigger();
    EXPECT_TRUE(port_tasks(0).isEmpty());
    EXPECT_EQ(c->flows().task_manager().running_count(), 0u);
    // Both dialogs did open, so the missing tasks come from the answers and not from a menu item
    // that did nothing.
    EXPECT_EQ(script.of(QStringLiteral("run ")).size(), 2);
}
