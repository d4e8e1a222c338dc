// The help window and the interface language in window mode: the main window's help action
// shows it, its command links reach the core's command processor or the console's input line,
// and the "Language" action switches every window to Russian and back, the status bar's
// offline indicator too.
#include "core/command_executor.h"
#include "help_probe.h"
#include "model/program/capabilities.h"
#include "model/program/languages.h"
#include "scripting/cmd_processor.h"
#include "ui/cmdline.h"
#include "ui/help.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTreeWidget>

namespace {

using help_probe::click_link;
using help_probe::show_index_entry;
using test_support::wait_until;
using ui_test::window_fixture;

// Runs the help window together with the main window, the console and the core. The fixture starts
// the windows with the help pages pinned to English, and the tests then work through menu actions
// and links clicked on the page. A clicked command link travels from the help window either to the
// core's command queue or to the console's input line, depending on Help/execute_commands. Since
// queued commands run later, drain_commands() has to come before a test judges their effect.
// Language and settings outlast a single test, so TearDown puts them back.
class help_mode_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        script.remember = true;
        // A fatal failure here makes gtest skip the test body, so the tests can use windows
        // without checking it; TearDown still runs.
        ASSERT_TRUE(start_windows());
        settings().setValue("Help/locale_override", "en_US");
        QApplication::processEvents();
    }

    void TearDown() override
    {
        settings().remove("Help");
        // The language is the process's and the settings file outlives the test.
        settings().remove("language");
        // Matters when a test stops halfway through a language switch: without it the following
        // tests would meet Russian texts.
        if (ui_language() != QLatin1String("en_US"))
            install_translators("en_US");
        window_fixture::TearDown();
    }

    help* help_window() { return windows->help_window(); }

    // Opens the help from the main window and shows the command reference.
    QTextBrowser* open_command_reference()
    {
        action("act_help")->trigger();
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return the browser.
        EXPECT_TRUE(help_window()->isVisible());
        show_index_entry(help_window()->findChild<QTreeWidget*>("index"), "Built-in commands");
        return help_window()->findChild<QTextBrowser*>("doc");
    }

    void add_idle_devices()
    {
        // Two hosts on the same port give two separate flows, the count the tests start from.
        for (const char* host : {"127.0.0.5", "127.0.0.6"}) {
            task_element e = task_element::with_new_ident();
            e.endpoint.host = QString::fromLatin1(host);
            e.endpoint.port = 34567;
            c->flows().add_task_element(e);
        }
    }

    // Queues a marker assignment after whatever is queued and waits until the processor has
    // reached it: everything queued before it has run by then.
    bool drain_commands()
    {
        // The number makes each marker new: the first call waits for help_marker_1, the next for
        // help_marker_2, so a variable left by an earlier call cannot end the wait too soon.
        const QString marker = QStringLiteral("help_marker_%1").arg(++markers);
        c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language,
                                         marker + QStringLiteral(" = 1"));
        return wait_until([&] { return c->commands().processor().variables().contains(marker); });
    }

    // Starts from zero in each test, as gtest builds a new fixture object for each.
    int markers = 0;
};

TEST_F(help_mode_test, the_help_action_shows_the_one_help_window)
{
    help* before = help_window();
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(before->isVisible());
    action("act_help")->trigger();
    EXPECT_TRUE(before->isVisible());
    action("act_help")->trigger();
    EXPECT_EQ(help_window(), before);
}

TEST_F(help_mode_test, a_command_link_runs_the_command_through_the_processor_when_execution_is_on)
{
    add_idle_devices();
    // Without two flows to begin with, the final count of 0 would prove nothing.
    ASSERT_EQ(c->flows().task_manager().flow_count(), 2);
    // Set before the page is opened, because the help window reads this setting when a page is
    // chosen.
    settings().setValue("Help/execute_commands", true);
    click_link(open_command_reference(), "special://tq_command/devices.clear");
    ASSERT_TRUE(drain_commands());
    EXPECT_EQ(c->flows().task_manager().flow_count(), 0);
}

TEST_F(help_mode_test, a_command_link_only_fills_the_console_line_when_execution_is_off)
{
    add_idle_devices();
    settings().setValue("Help/execute_commands", false);
    click_link(open_command_reference(), "special://tq_command/devices.clear");
    EXPECT_EQ(windows->console()->findChild<QLineEdit*>("input")->text(), "devices.clear");
    // Gives a wrongly queued devices.clear the chance to run: it would stand ahead of the marker,
    // and the count below would then be 0 instead of 2.
    ASSERT_TRUE(drain_commands());
    EXPECT_EQ(c->flows().task_manager().flow_count(), 2);
}

TEST_F(help_mode_test, the_language_action_switches_the_windows_to_russian_and_back)
{
    const QString russian = QStringLiteral("Russian (русский)");
    const QString english = QStringLiteral("English (American English)");
    ASSERT_TRUE(language_names().contains(russian));
    // SetUp pinned the pages to English; without the override they follow the interface language,
    // which the page checks below rely on.
    settings().remove("Help/locale_override");
    QTextBrowser* page = open_command_reference();
    QMenu* application = find<QMenu>("menu");
    EXPECT_EQ(application->title(), "Application");
    windows->set_offline(true);
    // Reads the labels afresh on each call, since their text changes with the language. The
    // indicator is recognised by its icon path, and the result is empty when no label shows it,
    // which fails the checks.
    const auto offline_indicator = [this] {
        QStringList texts;
        for (const QLabel* l : find<QStatusBar>("statusbar")->findChildren<QLabel*>())
            if (l->text().contains(QStringLiteral(":/icn/offline")))
                texts.append(l->text());
        return texts.join(QLatin1Char('|'));
    };

    // The choice has to be in place before the action is triggered, because the action picks the
    // language by it.
    script.item = russian;
    action("act_lang")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(ui_language(), "ru_RU");
    EXPECT_EQ(settings().value("language").toString(), "ru_RU");
    // The same menu object as before the switch, so this shows the title changing in place,
    // without a new window.
    EXPECT_EQ(application->title(), QString::fromUtf8("Программа"));
    EXPECT_EQ(action("act_lang")->text(), QString::fromUtf8("Язык"));
    EXPECT_EQ(help_window()->windowTitle(), QString::fromUtf8("Справка"));
    EXPECT_TRUE(offline_indicator().endsWith(QString::fromUtf8("Автономный режим")))
        << offline_indicator().toStdString();
    EXPECT_TRUE(page->toPlainText().startsWith(QString::fromUtf8("Встроенные команды")));
    // The texts the core writes follow too.
    EXPECT_TRUE(version_text().contains(QString::fromUtf8("сборка"))) << version_text().toStdString();

    script.item = english;
    action("act_lang")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(ui_language(), "en_US");
    EXPECT_EQ(application->title(), "Application");
    EXPECT_EQ(help_window()->windowTitle(), "Help");
    EXPECT_TRUE(offline_indicator().endsWith(QStringLiteral("Offline mode"))) << offline_indicator().toStdString();
    EXPECT_TRUE(page->toPlainText().startsWith("Built-in commands"));
}

}  // namespace
