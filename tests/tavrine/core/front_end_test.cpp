// The core in window mode: what it asks of its front end at start-up, for commands, menus,
// script variables, service failures and updates, and what it does with the answers. The
// windows are a stand-in that records the calls (the ui area implements the same interface).
#include "commands_fixture.h"
#include "core/menus.h"
#include "core/start_up.h"
#include "recording_front_end.h"
#include "scripting/actions_db.h"
#include "scripting/cmddb.h"

#include <QJsonArray>
#include <QSettings>

#include <functional>

namespace {

class front_end_test : public commands_test {
protected:
    // The order of the calls named by the prefixes, as they were made.
    QStringList sequence(const QStringList& prefixes) const
    {
        QStringList out;
        for (const QString& call : windows.calls)
            for (const QString& p : prefixes)
                if (call.startsWith(p))
                    out.append(p);
        return out;
    }

    QStringList queued(int line) const
    {
        tasks::line copy = *c->flows().task_manager().flow(c->flows().task_manager().flow_idents().at(line));
        QStringList out;
        for (;;) {
            copy.advance();
            if (!copy.has_current())
                return out;
            out.append(copy.current_task().type());
        }
    }

    void add_idle_devices()
    {
        for (const char* host : {"127.0.0.5", "127.0.0.6"}) {
            task_element e = task_element::with_new_ident();
            e.endpoint.host = QString::fromLatin1(host);
            c->flows().add_task_element(e);
        }
    }

    recording_front_end windows;
};

}  // namespace

TEST_F(front_end_test, start_up_counts_its_steps_on_the_splash_and_builds_the_windows)
{
    windows.usage = {true, true};
    start(0, false, &windows);
    QStringList steps;
    for (const QString& call : windows.of("progress "))
        steps.append(call.mid(9).section(QLatin1Char('|'), 0, 0));
    EXPECT_EQ(steps,
              (QStringList{"Loading plugins", "Starting plugins", "Service client", "Lua runtime", "Creating cache",
                           "Loading cache", "Interface", "Actions", "Actions toolbar", "Menu", "Events",
                           "Script autorun", "Done"}));
    EXPECT_EQ(windows.of("progress ").last(), "progress Done|13|13");
    EXPECT_EQ(
        sequence({"create_windows", "rebuild_script_toolbar", "show_main_window", "finish_splash", "usage_warning"}),
        (QStringList{"create_windows", "rebuild_script_toolbar", "show_main_window", "rebuild_script_toolbar",
                     "finish_splash", "usage_warning"}));
    // Started offline: the notice and the indicator.
    EXPECT_TRUE(windows.calls.contains(
        "message 0|Offline mode|The application is started in offline mode. Communication with remote services "
        "will not be established."));
    EXPECT_TRUE(windows.calls.contains("offline 1"));
    EXPECT_TRUE(c->start().settings().value(QStringLiteral("usage_warning_accepted")).toBool());
    // The model under the device table the windows show has a row per flow (the window picks
    // the rows it shows).
    add_idle_devices();
    ASSERT_NE(c->flows().device_table().sourceModel(), nullptr);
    EXPECT_EQ(c->flows().device_table().sourceModel()->rowCount(), 2);
}

TEST_F(front_end_test, refused_usage_warning_stops_the_start_and_an_accepted_one_is_not_asked_again)
{
    const auto operate = [this](recording_front_end& w) {
        c = std::make_unique<core>(QStringLiteral("0123456789abcdef0123456789abcdef"), folders(),
                                   installation_data::of_program(folders()));
        const bool started = c->operate(core::window_mode, true, &w);
        c.reset();
        return started;
    };
    recording_front_end refusing;
    refusing.usage = {false, true};
    EXPECT_FALSE(operate(refusing));
    recording_front_end accepting;
    accepting.usage = {true, true};
    EXPECT_TRUE(operate(accepting));
    EXPECT_EQ(accepting.of("usage_warning").size(), 1);
    recording_front_end later;
    EXPECT_TRUE(operate(later));
    EXPECT_TRUE(later.of("usage_warning").isEmpty());
}

// Windows whose user reads the usage warning for a while: what happens meanwhile (a start-up
// script's run) is done before the answer.
class slow_to_answer_front_end : public recording_front_end {
public:
    std::function<void()> while_shown;
    usage_answer ask_usage_warning(const std::function<void()>& refused) override
    {
        if (while_shown)
            while_shown();
        return recording_front_end::ask_usage_warning(refused);
    }
};

// A start-up script started four devices one at a time and the first is being flashed when the
// user refuses the warning: as after a first SIGINT, that one ends and no further one starts.
TEST_F(front_end_test, refused_usage_warning_starts_no_further_device_and_lets_the_one_under_way_end)
{
    ASSERT_TRUE(devsim.start_random(4, [](QList<test_support::devsim_device>& d) {
        quick(d);
        for (test_support::devsim_device& one : d) {
            one.faults.insert(QStringLiteral("progress"), QJsonArray{20, 40, 60, 80, 100, 515});
            one.faults.insert(QStringLiteral("progress_interval_ms"), 100);
        }
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service());
    slow_to_answer_front_end w;
    w.usage = {false, false};
    QStringList idents;
    bool uploading = false;
    w.while_shown = [&] {
        for (int i = 0; i < 4; ++i)
            idents.append(add(devsim.device(i)));
        c->flows().launch(false, false, false, true, 1, idents);
        uploading = wait_until([&] { return !latest_upload(devsim.device(0).id).isEmpty(); });
    };
    EXPECT_FALSE(start_core(false, true, {}, &w));
    ASSERT_TRUE(uploading);
    EXPECT_EQ(c->flows().task_manager().running_count(), 0);
    EXPECT_TRUE(latest_upload(devsim.device(0).id).value(QStringLiteral("complete")).toBool());
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(devsim.record(devsim.device(i).id).value(QStringLiteral("connections")).toInt(), 0) << i;
        EXPECT_FALSE(result(idents.at(i)).ok) << i;
    }
    EXPECT_TRUE(logged(QStringLiteral("Stopping (the usage warning was refused)")));
}

// The cache that a start with the installation data wrote, opened by a start without them: the
// cause is named, and the cache is neither offered for deletion nor touched.
TEST_F(front_end_test, cache_unreadable_only_for_want_of_the_installation_key_is_named_so_and_kept)
{
    ASSERT_TRUE(devsim.start_random(1, quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service());
    recording_front_end with_key;
    ASSERT_TRUE(start_core(false, true, {}, &with_key));
    // A flashed firmware is kept in the cache under names enciphered with the installation's key.
    c->flows().launch(false, false, false, false, 0, {add(devsim.device(0))});
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    c.reset();
    const QString path = folders().cache_file_path(QStringLiteral("cache.tqpack"));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray cache = written.readAll();
    written.close();
    // More than the header of an empty cache.
    ASSERT_GT(cache.size(), 11);

    recording_front_end without_key;
    without_key.answer_given = front_end::answer::yes;
    ASSERT_TRUE(start_core(false, false, {}, &without_key));
    const QString text = QStringLiteral("No installation data: the cache file cannot be read without the "
                                        "installation's identifier and key; it is left as it is.");
    EXPECT_TRUE(without_key.of("ask").isEmpty()) << without_key.calls.join('\n').toStdString();
    EXPECT_EQ(without_key.of("message").filter(text).size(), 1) << without_key.calls.join('\n').toStdString();
    EXPECT_TRUE(logged(text));
    c.reset();
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), cache);
}

TEST_F(front_end_test, window_commands_reach_the_windows_and_refuse_words_they_cannot_read)
{
    start(0, false, &windows);
    run({"display.menu.actions off", "display.menu.Options YES", "display.columns mac status:120",
         "display.columns.reset", "display.log.toggle on", "display.log.clear", "display.log.filters.set core tasks",
         "display.log.filters.get", "display.console.font.mono ENABLED", "clear"});
    for (const char* call : {"actions_menu 0", "options_menu 1", "columns mac|status:120", "reset_columns",
                             "log_visible 1", "clear_log", "log_filters core|tasks", "mono_font 1", "console_clear"})
        EXPECT_TRUE(windows.calls.contains(QString::fromLatin1(call))) << call;
    EXPECT_TRUE(plain().contains(QStringLiteral("core, tasks")));
    // Every typed line is echoed and shown while it runs; the console hears when the queue ends.
    EXPECT_TRUE(windows.calls.contains("echo display.log.clear"));
    EXPECT_FALSE(windows.of("executing 1|").isEmpty());
    EXPECT_FALSE(windows.of("executing_reset").isEmpty());

    windows.calls.clear();
    run({"display.log.toggle maybe"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("Unsupported value: maybe"));
    run({"display.menu.tools on"});
    EXPECT_EQ(last().text, QStringLiteral("Unknown menu: tools"));
    EXPECT_TRUE(windows.of("log_visible").isEmpty());
    EXPECT_TRUE(windows.of("actions_menu").isEmpty() && windows.of("options_menu").isEmpty());
}

TEST_F(front_end_test, without_windows_the_window_commands_are_refused)
{
    start();
    run({"display.log.clear"});
    EXPECT_FALSE(last().success);
    EXPECT_TRUE(last().text.contains(QStringLiteral("needs the program's window"))) << last().text.toStdString();
}

TEST_F(front_end_test, script_variables_read_the_selected_row_and_toolbar_widgets)
{
    start(0, false, &windows);
    add_idle_devices();
    windows.selected = c->flows().task_manager().flow_idents().at(1);
    windows.widget_values.insert(QStringLiteral("w1/value"), QStringLiteral("42"));
    run({"print ${$widget/w1/value} ${$task/selected/ident}", "print ${$widget/w1/nothing}"});
    EXPECT_TRUE(plain().contains(QStringLiteral("42 ") + windows.selected)) << plain().join('\n').toStdString();
    EXPECT_TRUE(plain().filter(QStringLiteral("Variable not found: widget/w1/nothing")).size() == 1)
        << plain().join('\n').toStdString();
}

TEST_F(front_end_test, a_parse_error_shows_the_line_as_typed_in_the_console)
{
    start(0, false, &windows);
    const QUuid ident = QUuid::createUuid();
    windows.typed.insert(ident, QStringLiteral("nosuch <b>"));
    // A line that parses into nothing runs no queue: the error is all there is to wait for.
    c->commands().execute_input_line(ident, scripting::script_type::command_language, QStringLiteral("nosuch <b>"));
    EXPECT_TRUE(wait_until([this] {
        return plain().contains(QStringLiteral("Line nosuch <b>, error \"Unknown command: nosuch\""));
    })) << plain().join('\n').toStdString();
}

TEST_F(front_end_test, menu_items_that_need_an_answer_ask_the_windows)
{
    start(0, false, &windows);
    add_idle_devices();
    core_menus& m = c->menus();
    m.on_window_option_menu_executed(QStringLiteral("autorun_tasks"), {}, false);

    m.on_window_action_menu_executed(scripting::commands::add_device, {});
    EXPECT_EQ(windows.of("task_editor"), QStringList{"task_editor"});

    // A refused port dialog and a cancelled file dialog add nothing.
    m.on_window_action_menu_executed(scripting::commands::change_port, {QStringLiteral("SSL")});
    EXPECT_EQ(windows.of("ask_port"), QStringList{"ask_port Specify port value for SSL|8443|8443"});
    m.on_window_action_menu_executed(scripting::commands::import_configuration, {});
    EXPECT_EQ(windows.of("choose_file"), QStringList{"choose_file Select configuration file|16"});
    EXPECT_TRUE(queued(0).isEmpty());
    m.on_window_action_menu_executed(scripting::commands::change_port, {QStringLiteral("FTP")});
    EXPECT_TRUE(logged(QStringLiteral("Unknown port type: FTP")));
    EXPECT_EQ(windows.of("ask_port").size(), 1);

    windows.file_chosen = QStringLiteral("/tmp/device.cfg");
    m.on_window_action_menu_executed(scripting::commands::import_configuration, {});
    EXPECT_EQ(queued(0), (QStringList{"import_configuration", "reboot"}));
    EXPECT_EQ(queued(1), queued(0));

    m.on_window_option_menu_executed(QStringLiteral("log_filter"), {QStringLiteral("tasks")}, true);
    EXPECT_EQ(windows.log_filters().last(), QStringLiteral("tasks"));
}

TEST_F(front_end_test, quick_action_commands_open_and_clear_windows)
{
    start(0, false, &windows);
    command_executor& x = c->commands();
    for (const char* name : {"caps", "version", "clear"})
        EXPECT_TRUE(x.execute_quick_action_command(scripting::cmddb::find_id(QString::fromLatin1(name)), {})) << name;
    EXPECT_EQ(windows.of("about").size(), 2);
    EXPECT_EQ(windows.of("console_clear").size(), 1);
}

TEST_F(front_end_test, addresses_out_of_range_are_offered_a_lower_start)
{
    start(0, false, &windows);
    add_idle_devices();
    windows.answer_given = front_end::answer::no;
    run({"devices.assign_addresses 1 254"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(windows.of("ask"),
              QStringList{"ask Out of range|Unable to assign addresses for 2 devices from the specified address "
                          "range.\nLower the start address to 192.168.1.253?|0"});
    EXPECT_TRUE(queued(0).isEmpty());
}

TEST_F(front_end_test, cancelling_the_update_question_stops_the_update_checks)
{
    start(0, false, &windows);
    windows.answer_given = front_end::answer::cancel;
    updater::update_info info;
    info.latest = 2000;
    emit c->start().self_updater().new_update_available(info);
    ASSERT_EQ(windows.of("ask Update available").size(), 1);
    EXPECT_TRUE(windows.of("ask Update available").first().contains(QStringLiteral("Build 2000 is available")));
    EXPECT_TRUE(windows.calls.contains("message 0|Application update|Update checking is disabled until next start."));
}

TEST_F(front_end_test, unreachable_service_fills_the_problem_list_and_warns_once)
{
    ASSERT_TRUE(devsim.start_random(2, quick));
    ASSERT_TRUE(start_service());
    make_core(false, true, QStringLiteral("127.0.0.1:1"), &windows);
    for (int i = 0; i < 2; ++i)
        add(devsim.device(i));
    ASSERT_TRUE(run_and_wait());
    // Each failed request is one row; a request made after the service was switched off is
    // cancelled, not failed, so how many fail depends on when the second line asks.
    const QStringList problems = windows.of("problem ");
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_EQ(problems.size(), log.filter(QStringLiteral("Remote database access failure")).size());
    for (const QString& p : problems)
        EXPECT_TRUE(p.endsWith(QStringLiteral("|Failed to access the service, check your Internet connection.")))
            << p.toStdString();
    EXPECT_EQ(windows.of("message 1|Communication error").size(), 1);
    EXPECT_TRUE(windows.calls.contains("offline 1"));
    // The task actions are locked for the run and free again when it ends.
    EXPECT_EQ(sequence({"task_actions_locked"}).size(), 2);
    EXPECT_EQ(windows.of("task_actions_locked").last(), QStringLiteral("task_actions_locked 0"));
    EXPECT_TRUE(windows.calls.contains("status All tasks completed"));
}
