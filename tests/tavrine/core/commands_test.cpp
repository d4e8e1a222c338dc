// The built-in commands through the real command processor and core in batch mode, against
// devsim where a command touches devices.
#include "core/command_executor.h"
#include "commands_fixture.h"
#include "device/sdk/prototype.h"
#include "scripting/cmd_processor.h"
#include "scripting/commands.h"

#include <QTemporaryDir>
#include <QTextStream>

using test_support::wait_until;

// Holds two static predicates of the executor, has_case and window_only, against hand-kept lists,
// then checks how commands without a case end. A command that gains or loses a case must be
// changed in the list here too.
TEST_F(commands_test, every_command_value_has_its_case_or_ends_with_the_shared_failure)
{
    using scripting::commands;
    // A value missing from this list is expected to have no case, so the test fails both for a
    // case that is lost and for one that is added without an entry.
    const QList<commands> with_case{commands::add_device,
                                    commands::export_devices,
                                    commands::import_devices,
                                    commands::add_task,
                                    commands::change_device_ip,
                                    commands::clear_devices,
                                    commands::dump_task,
                                    commands::limit_tasks,
                                    commands::list_tasks,
                                    commands::reset_device_configuration,
                                    commands::run_task,
                                    commands::scan_devices,
                                    commands::aliases,
                                    commands::vars,
                                    commands::delete_variable,
                                    commands::remove_alias,
                                    commands::macro_list,
                                    commands::macro_show,
                                    commands::macro_delete,
                                    commands::print,
                                    commands::log,
                                    commands::settings_get,
                                    commands::settings_set,
                                    commands::clear,
                                    commands::clear_log,
                                    commands::console_mono_font,
                                    commands::toggle_log_display,
                                    commands::toggle_menu,
                                    commands::display_columns,
                                    commands::reset_columns,
                                    commands::log_filters,
                                    commands::set_log_filters,
                                    commands::toolbar,
                                    commands::play_video,
                                    commands::view_image,
                                    commands::caps,
                                    commands::version,
                                    commands::disable_client,
                                    commands::enable_client,
                                    commands::exit,
                                    commands::sleep,
                                    commands::check_devices,
                                    commands::fix_devices,
                                    commands::apply_pack,
                                    commands::describe_pack,
                                    commands::list_packs,
                                    commands::assign_addresses,
                                    commands::list_plugins,
                                    commands::plugin_load,
                                    commands::plugin_unload,
                                    commands::run_lua_script,
                                    commands::runline_lua_script,
                                    commands::attach_event,
                                    commands::detach_event,
                                    commands::list_attached_events,
                                    commands::download_file,
                                    commands::network_get,
                                    commands::network_post,
                                    commands::url_contents,
                                    commands::notify_beep,
                                    commands::notify_sound,
                                    commands::register_devices};
    // Each of these also stands in the list above: a window command does have a case, but it is
    // refused when the core runs without a window.
    const QList<commands> window{
        commands::clear,           commands::clear_log,       commands::console_mono_font, commands::toggle_log_display,
        commands::toggle_menu,     commands::display_columns, commands::reset_columns,     commands::log_filters,
        commands::set_log_filters, commands::toolbar,         commands::play_video,        commands::view_image};
    // Goes through the plain numbers 0 to 80, so numbers without a list entry are checked as well
    // and must give false for both predicates. Values above 80 are not looked at, so the bound has
    // to grow with the enumeration.
    for (int v = 0; v <= 80; ++v) {
        const auto c = static_cast<commands>(v);
        EXPECT_EQ(command_executor::has_case(scripting::cmd_id::value_of(v)), with_case.contains(c)) << v;
        EXPECT_EQ(command_executor::window_only(scripting::cmd_id::value_of(v)), window.contains(c)) << v;
    }

    start();
    // Values without a case (the menu-only ones, reboot_device) fail with the shared text and
    // print nothing, also when they reach the executor directly.
    for (const commands c : {commands::reboot_device, commands::change_port, commands::set_subnet}) {
        // The loop variable hides the fixture's core pointer of the same name, hence this->c.
        const auto r = this->c->commands().execute_processor_command(
            {}, 1, 1, {}, scripting::cmd_id(static_cast<int>(c)), {QStringLiteral("x")}, {}, cmd_processor::plain);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.text, command_executor::dummy_result);
    }
    // The same ending by way of a typed line: the word is known, so a queue runs and stops, and
    // the shared failure becomes the last result.
    run({"devices.reboot 1"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(last().text, command_executor::dummy_result);
    EXPECT_TRUE(console.isEmpty()) << console.join('\n').toStdString();
}

TEST_F(commands_test, task_list_commands_fill_list_explain_and_limit_the_list)
{
    start();
    // The first line gives only a host, the second also port, user and password. The loop below
    // checks the defaults for what is left out: port 34567, user admin and an empty password.
    run({"devices.add 127.0.0.5", "devices.add 127.0.0.6 4000 root s3cret", "task.list"});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("2"));
    const QStringList idents = c->flows().task_manager().flow_idents();
    ASSERT_EQ(idents.size(), 2);
    // The list shows a task's short ident where there is one, so the expected text falls back to
    // the full ident only when the short one is empty.
    const QString second = c->flows().task_manager().short_ident(idents.at(1)).isEmpty()
        ? idents.at(1)
        : c->flows().task_manager().short_ident(idents.at(1));
    EXPECT_TRUE(plain().contains(QStringLiteral("Total tasks: 2")));
    EXPECT_TRUE(plain().contains(second));

    for (const QString& ident : idents) {
        const endpoint e = tasks::vars::endpoint_of(*c->flows().task_manager().flow(ident));
        // The lines are told apart by host, so the check does not depend on the order of the
        // idents.
        if (e.host == QLatin1String("127.0.0.5")) {
            EXPECT_EQ(e.port, 34567);
            EXPECT_EQ(e.user, QStringLiteral("admin"));
            EXPECT_TRUE(e.password.isEmpty());
        } else {
            EXPECT_EQ(e.port, 4000);
            EXPECT_EQ(e.password, QStringLiteral("s3cret"));
        }
    }

    // The explanation masks the password.
    console.clear();
    run({"task.dump all"});
    EXPECT_TRUE(last().success);
    // Dumping all tasks leaves an empty result, while dumping one task, further down, leaves its
    // ident.
    EXPECT_TRUE(last().text.isEmpty());
    // The whole output is joined before the search, so the password would be found anywhere within
    // a line.
    EXPECT_FALSE(console.join('\n').contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(console.join('\n').contains(QStringLiteral("******")));
    // The line's back-end is listed by its variable names, never by its contents.
    for (const char* name : {"sdk_instance", "sdk_in_use"})
        EXPECT_TRUE(console.join('\n').contains(
            QStringLiteral("%1</span>: <span style='color: red;'>-complex-").arg(QLatin1String(name))))
            << name;
    run({"task.dump " + idents.at(0)});
    EXPECT_EQ(last().text, idents.at(0));

    console.clear();
    run({"task.dump nope"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("Task not found"));
    EXPECT_EQ(plain(), QStringList{"Task not found"});

    // The limit is read back through a variable reference, so last() here belongs to print and not
    // to task.limit.
    run({"task.limit 5", "print ${$env/task_limit}"});
    EXPECT_EQ(last().text, QStringLiteral("5"));
    // A word that is no number does not leave the old 5 in place: the limit becomes 0.
    run({"task.limit lots", "print ${$env/task_limit}"});
    EXPECT_EQ(last().text, QStringLiteral("0"));

    run({"devices.clear"});
    EXPECT_TRUE(last().success);
    // The result is the number of lines removed, here both.
    EXPECT_EQ(last().text, QStringLiteral("2"));
    EXPECT_EQ(c->flows().task_manager().flow_count(), 0);
}

// Refused lines must leave the device's queue untouched, and accepted ones must lengthen it by a
// known amount, so the queue size is compared with a baseline throughout.
TEST_F(commands_test, add_task_checks_its_arguments_and_identifies_first_where_needed)
{
    start();
    run({"devices.add 127.0.0.5"});
    const QString ident = c->flows().task_manager().flow_idents().value(0);
    const auto queued = [&] {
        QStringList types;
        auto l = c->flows().task_manager().flow(ident);
        for (const QString& t : l->dependents().values())
            types.append(t);
        return l->queue_size();
    };
    const int before = queued();

    struct refusal {
        QString line;
        QString text;
    };
    const QList<refusal> refusals{
        {"task.add " + ident + " change_port netip_tcp", "Unsufficient arguments, expected 2-2: Port name, Port value"},
        {"task.add " + ident + " await_device", "Unsufficient arguments, expected 1-1: IP-address"},
        {"task.add 0000 reboot", "Task not found"},
        {"task.add " + ident + " change_ip 10.0.0.300", "Invalid address: 10.0.0.300"},
        {"task.add " + ident + " change_ip 10.0.0.3 mask", "Invalid address: mask"},
        {"task.add " + ident + " await_device somewhere", "Invalid address: somewhere"},
        {"devices.change_ip " + ident + " 10.0.x.1", "Invalid address: 10.0.x.1"},
        {"devices.assign_addresses 256 1", "Invalid address: 192.168.256.1"},
    };
    for (const refusal& r : refusals) {
        console.clear();
        run({r.line});
        EXPECT_FALSE(last().success) << r.line.toStdString();
        EXPECT_EQ(last().text, r.text);
        // The refusal text serves both as the command's result and as the only console line.
        EXPECT_EQ(plain(), QStringList{r.text});
    }
    // After all eight refusals the queue is as long as before, so the arguments are checked before
    // anything is queued.
    EXPECT_EQ(queued(), before);

    // A device that was never read is identified before its address changes.
    run({"task.add " + ident + " change_ip 10.0.0.9 255.255.255.0"});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(last().text, ident);
    // One line adds two entries: the identification and the address change itself.
    EXPECT_EQ(queued(), before + 2);
    run({"task.add " + ident + " reboot", "task.add " + ident + " no_such_type"});
    // These two lines together add two more entries, which makes 2 + 2 = 4 above the baseline.
    EXPECT_EQ(queued(), before + 4);
}

TEST_F(commands_test, run_task_runs_what_the_flow_holds_on_the_device)
{
    start(1);
    const QString ident = add(devsim.device(0));
    run({"task.add " + ident + " reboot", "task.run " + ident});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(last().text, ident);
    // task.run only starts the flow, and its queue stops while the device is still at work. The
    // end of the work is seen from the tasks_done event.
    ASSERT_TRUE(wait_until([&] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    // Read from the simulated device's own record, so it shows that the reboot arrived there, and
    // only once.
    EXPECT_EQ(devsim.record(devsim.device(0).id).value(QStringLiteral("reboots")).toInt(), 1);
    run({"print ${$task/0/ip} ${$task/0/selected} ${$task/0/sdk}"});
    EXPECT_EQ(last().text, devsim.device(0).address + QStringLiteral(" yes legacy"));
}

TEST_F(commands_test, references_resolve_or_are_not_found)
{
    start();
    // With an empty list even index 0 has nothing to refer to.
    run({"print ${$task/0/ident}"});
    EXPECT_TRUE(plain().join('\n').contains(QStringLiteral("Variable not found")));
    run({"devices.add 127.0.0.5", "devices.add 127.0.0.6", "devices.add 127.0.0.7"});
    const QStringList idents = c->flows().task_manager().flow_idents();
    // Indexes count from zero and follow the order of flow_idents(), so 2 is the third device
    // added.
    run({"print ${$task/2/ident}"});
    EXPECT_EQ(last().text, idents.at(2));
    run({"print ${$task/0/sdk}"});
    EXPECT_EQ(last().text, QStringLiteral("legacy"));
    // The back-end kind is changed directly in the flow's state, to reach the text shown when
    // there is none.
    c->flows().task_manager().flow(idents.at(0))->state().backend_kind = sdk::none;
    run({"print ${$task/0/sdk}"});
    EXPECT_EQ(last().text, QStringLiteral("-unknown-"));
    // With three devices, index 3 is one past the end, while x and the empty index are no numbers.
    // Names are case-sensitive, so $Task fails where $task works. The last row shows that a known
    // group with an unknown member is not found either.
    for (const char* missing :
         {"${$task/3/ident}", "${$task/x/ident}", "${$task//ident}", "${$task/selected/ip}", "${$Task/0/ident}",
          "${$widget/id}", "${$env/local_ip/no_such_if0}", "${$last/other}"}) {
        // Without this, the message left by the previous reference would let the next one pass.
        console.clear();
        run({QStringLiteral("print %1").arg(QLatin1String(missing))});
        EXPECT_TRUE(plain().join('\n').contains(QStringLiteral("Variable not found"))) << missing;
    }
    run({"print ${$env/local_ip/lo}"});
    EXPECT_EQ(last().text, QStringLiteral("127.0.0.1"));
    // $last describes the command before this one: 0 for its failure, then its text. Both are put
    // in before print stores a result of its own.
    run({"task.dump nope", "print ${$last/ok} ${$last/result}"});
    EXPECT_EQ(last().text, QStringLiteral("0 Task not found"));
}

TEST_F(commands_test, scan_refusals)
{
    start();
    struct row {
        QString line;
        QString printed;  // empty: nothing printed
        QString text;
    };
    // No scan is running, so stop fails. With --force it still fails, but silently and with an
    // empty result.
    const QList<row> rows{
        {"devices.scan stop", "Already stopped", "Already stopped"},
        {"devices.scan stop --force", "", ""},
        {"devices.scan FOO", "Unknown search command: FOO", "Unknown search command: FOO"},
    };
    for (const row& r : rows) {
        console.clear();
        run({r.line});
        EXPECT_FALSE(last().success) << r.line.toStdString();
        EXPECT_EQ(last().text, r.text);
        // An empty cell must become an empty list, since a list holding one empty string would
        // mean that a blank line was printed.
        EXPECT_EQ(plain(), r.printed.isEmpty() ? QStringList{} : QStringList{r.printed});
    }
}

TEST_F(commands_test, script_state_commands_list_and_remove)
{
    start();
    // The variable shown is set twice so that it has a previous value, and the leading underscores
    // of the other name keep it out of the plain listing.
    run({"__hidden = 1", "shown = 2", "shown = 3", "%al print x"});
    console.clear();
    run({"vars"});
    EXPECT_FALSE(plain().join('\n').contains(QStringLiteral("__hidden")));
    EXPECT_TRUE(plain().contains(QStringLiteral("shown = \"3\"")));
    console.clear();
    // ALL brings in the names with leading underscores, and --history adds the earlier value 2
    // next to the current 3.
    run({"vars ALL --history"});
    EXPECT_TRUE(plain().contains(QStringLiteral("__hidden = \"1\"")));
    EXPECT_TRUE(plain().contains(QStringLiteral("Previous values:2")));
    console.clear();
    run({"aliases"});
    EXPECT_EQ(plain(), QStringList{"al: print x"});

    run({"vars.delete shown"});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("shown"));
    console.clear();
    // Deleting again fails, which shows that the first delete took the variable away.
    run({"vars.delete shown"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(plain(), QStringList{"Variable shown not found"});

    // The confirmation comes in queue order, after the line queued before it ran.
    console.clear();
    // Both commands go into one queue. The text "after" comes first although print was typed
    // second.
    run({"aliases.remove al; print after"});
    EXPECT_EQ(plain(), (QStringList{"after", "Alias al removed"}));
    run({"aliases.remove al"});
    EXPECT_FALSE(last().success);

    console.clear();
    // --force silences the message but does not turn the failure into a success.
    run({"macro.delete none --force"});
    EXPECT_FALSE(last().success);
    EXPECT_TRUE(console.isEmpty());
    run({"macro.delete none"});
    EXPECT_EQ(plain(), QStringList{"No such recording"});
    run({"macro.show none"});
    EXPECT_FALSE(last().success);
}

// Text is kept raw in a command's result and escaped on its way to the console. The test follows
// both, for print and for log, and then checks that a command used inside another construct stays
// silent.
TEST_F(commands_test, print_escapes_and_log_writes_the_log)
{
    start();
    run({"print <b>bold</b>  and   more"});
    EXPECT_TRUE(last().success);
    // The words are split at white space and joined again with one space each, so the runs of
    // spaces shrink, while the markup stays as typed.
    EXPECT_EQ(last().text, QStringLiteral("<b>bold</b> and more"));
    ASSERT_FALSE(console.isEmpty());
    EXPECT_EQ(console.last(), QStringLiteral("<div>&lt;b&gt;bold&lt;/b&gt; and more</div>"));

    QObject script_view;
    // Adds the scripting category to the lines that logged() searches. The receiver is a local
    // object and the core outlives it, so it is detached again further down.
    c->log().history().attach(
        &script_view, {QStringLiteral("scripting")}, [this](const QString& text) { log.append(text); }, [] {}, false);
    run({"log hello"});
    EXPECT_TRUE(last().success);
    EXPECT_TRUE(logged(QStringLiteral("[tqscript]")));
    EXPECT_TRUE(logged(QStringLiteral("hello")));
    // log also prints its text to the console, not only to the log.
    EXPECT_EQ(plain().last(), QStringLiteral("hello"));
    // Markup in the text is shown as typed, not rendered: no bold, no live link, no image.
    for (const QString& markup :
         {QStringLiteral("<b>bold</b>"), QStringLiteral("<a/href=https://example.invalid>x</a>"),
          QStringLiteral("<img/src=:/icons/app.svg>"), QStringLiteral("<font/size=7/color=red>big</font>")}) {
        // The samples have a slash where a space would normally stand, so each one remains a
        // single word and comes back unchanged by the splitting.
        run({QStringLiteral("log ") + markup});
        EXPECT_TRUE(last().success);
        EXPECT_EQ(plain().last(), markup);
        EXPECT_TRUE(console.last().contains(markup.toHtmlEscaped())) << console.last().toStdString();
        EXPECT_FALSE(console.last().contains(markup)) << console.last().toStdString();
    }
    c->log().history().detach(&script_view);

    // Inside a condition or a substitution a command prints nothing; its result is the same.
    console.clear();
    // Each command runs twice per mode, once quietly and once plainly, and the results must agree.
    // print stands for a success and the dump of an unknown task for a failure.
    for (const auto mode : {cmd_processor::conditional, cmd_processor::substitution}) {
        for (const auto& [command, args] : std::initializer_list<std::pair<scripting::commands, QStringList>>{
                 {scripting::commands::print, {"a", "b"}}, {scripting::commands::dump_task, {"nope"}}}) {
            const auto quiet = c->commands().execute_processor_command(
                {}, 1, 1, {}, scripting::cmd_id(static_cast<int>(command)), args, {}, mode);
            const auto plain_mode = c->commands().execute_processor_command(
                {}, 1, 1, {}, scripting::cmd_id(static_cast<int>(command)), args, {}, cmd_processor::plain);
            EXPECT_EQ(quiet.success, plain_mode.success);
            EXPECT_EQ(quiet.text, plain_mode.text);
        }
    }
    // Two modes with two commands make four plain runs, hence four lines. Any output from the
    // quiet runs would lengthen the list.
    EXPECT_EQ(plain(), (QStringList{"a b", "Task not found", "a b", "Task not found"}));
}

TEST_F(commands_test, settings_and_window_commands)
{
    start();
    // The setting's name is part of the command word, after the last dot, and the value is the
    // argument. The value is stored under the bare name my_key.
    run({"settings.set.my_key 42", "settings.get.my_key"});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(c->start().settings().value(QStringLiteral("my_key")).toString(), QStringLiteral("42"));
    EXPECT_EQ(plain().last(), QStringLiteral("my_key: 42"));
    // The argument of a get is the value shown when the setting is missing. Without it, the same
    // get fails.
    run({"settings.get.missing fallback"});
    EXPECT_EQ(plain().last(), QStringLiteral("missing: fallback"));
    run({"settings.get.missing"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("Unknown setting: missing"));

    // start() is given no front end, so the core is in batch mode and a window command is refused
    // with a text that says so.
    run({"display.log.toggle on"});
    EXPECT_FALSE(last().success);
    EXPECT_TRUE(last().text.contains(QStringLiteral("batch mode")));
    // The message may begin with either spelling of the command, dotted or with underscores.
    EXPECT_TRUE(plain().last().startsWith(QStringLiteral("display.log.toggle ")) ||
                plain().last().startsWith(QStringLiteral("toggle_log_display ")));
}

TEST_F(commands_test, program_commands)
{
    start();
    run({"version"});
    EXPECT_TRUE(last().success);
    EXPECT_FALSE(last().text.isEmpty());
    EXPECT_EQ(plain().last(), last().text);
    // The result is the length in seconds, whatever unit was typed: 20ms gives 0.02, and 0.001m
    // gives 0.001 * 60 = 0.06.
    run({"sleep 20ms"});
    EXPECT_EQ(last().text, QStringLiteral("0.02"));
    run({"sleep 0.001m"});
    EXPECT_EQ(last().text, QStringLiteral("0.06"));
    struct refusal {
        QString line;
        QString text;
    };
    // The type is compared without regard to case: DEVICES is recognised and gets as far as the
    // "disabled" answer, while Bogus is reported back in lower case as unknown. The core runs
    // without a service here.
    for (const refusal& r : QList<refusal>{{"devices.register x --type=DEVICES", "Device registration is disabled."},
                                           {"devices.register x --type=Bogus", "Unknown registration type: bogus"}}) {
        run({r.line});
        EXPECT_FALSE(last().success) << r.line.toStdString();
        EXPECT_EQ(last().text, r.text);
        EXPECT_EQ(plain().last(), r.text);
    }
    run({"client.disable"});
    EXPECT_TRUE(last().success);
    // Comes last, because it asks the program to end.
    run({"exit"});
    EXPECT_TRUE(last().success);
}

TEST_F(commands_test, a_script_file_is_queued_as_one_batch)
{
    start();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.tqs"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The empty line between the two commands is skipped and leaves nothing on the console.
        f.write("print one\n\nprint two\n");
    }
    const int before = stopped;
    // True means that the file could be read and its lines were queued. They run later, so the
    // output is waited for.
    EXPECT_TRUE(c->commands().run_script_file(path));
    ASSERT_TRUE(wait_until([&] { return stopped > before; }));
    EXPECT_EQ(plain(), (QStringList{"one", "two"}));
    EXPECT_FALSE(c->commands().run_script_file(dir.filePath(QStringLiteral("missing"))));

    console.clear();
    // Unlike run_script_file, which only returns false, run_script prints the failure. It does so
    // before it returns, so no wait is needed.
    c->commands().run_script(dir.filePath(QStringLiteral("missing")));
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(plain().at(0).startsWith(QStringLiteral("Unable to open script ")));
}

TEST_F(commands_test, check_devices_takes_only_its_mode_words_and_waits_for_the_run)
{
    // Two simulated devices and a service are needed: the service offers the firmware, and the
    // second device shows that work on the first leaves it alone.
    start(2, true);
    const QString a = add(devsim.device(0));
    const QString b = add(devsim.device(1));

    // A mistyped mode word is refused instead of flashing every device.
    run({"devices.check Fetch all"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("Unknown check mode: Fetch"));
    // Neither a running flow nor a queued entry is left behind, so the word is refused before any
    // work is prepared.
    EXPECT_EQ(c->flows().task_manager().running_count(), 0u);
    EXPECT_EQ(c->flows().task_manager().flow(a)->queue_size(), 0);

    console.clear();
    const QString short_a = c->flows().task_manager().short_ident(a);
    // Only full idents are taken, so even the short ident of a known device is skipped. Skipping
    // every name still counts as a success.
    run({"devices.check check nothing-here " + short_a});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(plain(), (QStringList{"Skipping unknown device: nothing-here", "Skipping unknown device: " + short_a}));

    console.clear();
    run({"devices.check fetch all --jobs=1"});
    EXPECT_TRUE(last().success);
    // The command ends only when its run is over, so no flow is active by the time run() returns,
    // even though --jobs=1 lets just one work at a time.
    EXPECT_EQ(c->flows().task_manager().running_count(), 0u);
    EXPECT_EQ(plain().last(), QStringLiteral("Done"));
    for (const QString& ident : {a, b})
        EXPECT_TRUE(tasks::vars::has_result(*c->flows().task_manager().flow(ident))) << ident.toStdString();
    // Fetching asks the service but sends nothing to the device. Only the force run below leaves
    // an upload behind.
    EXPECT_TRUE(latest_upload(devsim.device(0).id).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Launching 2 tasks")));

    // "force" flashes what the service offers, here only on the one line named.
    run({"devices.check force " + a});
    EXPECT_TRUE(last().success);
    EXPECT_FALSE(latest_upload(devsim.device(0).id).isEmpty());
    EXPECT_TRUE(latest_upload(devsim.device(1).id).isEmpty());
    EXPECT_TRUE(tasks::vars::result_of(*c->flows().task_manager().flow(a)).ok);
}

TEST_F(commands_test, pack_commands_refuse_what_they_cannot_use)
{
    start();
    struct row {
        QString line;
        QString text;
    };
    // The word cache is refused as a name, a missing package is reported with the .tqpack ending
    // added, and pack.describe is switched off here whatever its argument.
    const QList<row> rows{
        {"pack.apply cache", "Unable to use cache as firmware package"},
        {"pack.apply no_such_pack", "Error loading firmware package no_such_pack.tqpack: No such file or directory"},
        {"pack.describe any", "Command disabled"}};
    for (const row& r : rows) {
        console.clear();
        run({r.line});
        EXPECT_FALSE(last().success) << r.line.toStdString();
        EXPECT_EQ(last().text, r.text);
        EXPECT_EQ(plain(), QStringList{r.text});
    }
    // Only success is checked, since the list depends on the packages at hand.
    run({"pack.list"});
    EXPECT_TRUE(last().success);
}

TEST_F(commands_test, assign_addresses_queues_a_change_and_a_wait_per_device_one_at_a_time)
{
    start();
    run({"devices.add 127.0.0.5", "devices.add 127.0.0.6"});
    // The devices are never read, so each is identified first.
    c->flows().task_manager().set_limit(8);
    // The two devices would need 254 and 255 as last octets, and the second is past 254, so the
    // whole command is refused.
    run({"devices.assign_addresses 7 254"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("Start address is out of range."));

    QStringList seen;
    // The names are collected in the order the tasks start, across both devices.
    QObject::connect(&c->flows().task_manager(), &tasks::manager::task_running, &view,
                     [&](const QString&, const QString& name, const QString&) { seen.append(name); });
    int most = 0;
    QObject::connect(&c->flows().task_manager(), &tasks::manager::flow_started, &view, [&](const QString&) {
        // Samples the number of running flows at each start and keeps the highest value.
        most = std::max<int>(most, static_cast<int>(c->flows().task_manager().running_count()));
    });
    run({"devices.assign_addresses 7 20"});
    EXPECT_TRUE(last().success);
    ASSERT_TRUE(wait_until([&] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    // The manager's limit was raised to 8, so two flows could have run together. A highest count
    // of 1 therefore comes from the command itself.
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(seen.startsWith(QStringLiteral("identify"))) << seen.join(',').toStdString();

    // More than 254 devices are refused before anything is queued.
    for (int i = 0; i < 253; ++i) {
        // Each element has an ident of its own, so all 253 count as separate devices although they
        // share one address.
        task_element e = task_element::with_new_ident();
        e.endpoint.host = QStringLiteral("127.0.1.1");
        c->flows().add_task_element(e);
    }
    console.clear();
    // 2 + 253 = 255 devices, one more than the 254 that fit, so the message asks for 1 fewer.
    // Starting at 1 leaves the full range open, so the count alone is the reason.
    run({"devices.assign_addresses 7 1"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(plain(), QStringList{"Too many devices, reduce the number of selected devices by 1."});
}

// plain_text is static, so this test needs no core and no fixture.
TEST(command_executor_plain_text, only_the_markup_breaks_lines_and_device_texts_keep_no_control_character)
{
    // Only a br tag starts a new line, and a line feed right after it adds no second one. Line
    // ends and control characters within the text come out as visible escapes, so a device's text
    // can neither begin a line of its own nor send an escape sequence to the terminal. The last
    // row does the same for a control character above the ASCII range.
    const struct {
        QString html;
        QString shown;
    } cases[] = {
        {QStringLiteral("<div>one<br>two<br/>\nthree</div>"), QStringLiteral("one\ntwo\nthree")},
        {QStringLiteral("SN\r\n[core]: Done upgrading"), QStringLiteral("SN\\r\\n[core]: Done upgrading")},
        {QStringLiteral("<b>\x1b]0;owned\x07</b>&lt;x&gt;"), QStringLiteral("\\x1b]0;owned\\x07<x>")},
        {QStringLiteral("a\u009bb"), QStringLiteral("a\\u009bb")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_executor::plain_text(c.html), c.shown) << c.html.toStdString();
}

TEST_F(commands_test, destroying_the_core_while_the_processor_hands_over_a_command_runs_nothing_more)
{
    // "exit" runs; the processor goes on to the next command and hands it over while the core
    // is destroyed: the hand-off is delivered and refused, and nothing is freed under it.
    start();
    c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language,
                                     QStringLiteral("exit; print after exit; print later"));
    // Waits for the exit request rather than for the queue to stop, because the core has to be
    // destroyed while the processor still has commands left.
    ASSERT_TRUE(wait_until([&] { return c->commands().exit_requested(); }));
    c.reset();
    // The collected lines belong to the fixture and plain_text is static, so both can still be
    // used after the core is gone.
    EXPECT_FALSE(plain().contains(QStringLiteral("after exit"))) << plain().join('\n').toStdString();
    EXPECT_FALSE(plain().contains(QStringLiteral("later")));
}

TEST_F(commands_test, destroying_the_core_with_a_long_queue_and_a_macro_playing_ends_promptly)
{
    start();
    run({"macro.record m", "print from the macro", "macro.stop"});
    QStringList lines;
    // Each line prints and then plays the macro, so the queue holds 4000 commands, half of which
    // bring in a macro.
    for (int i = 0; i < 2000; ++i)
        lines.append(QStringLiteral("print line %1; macro.run m").arg(i));
    c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language,
                                     lines.join(QLatin1Char('\n')));
    ASSERT_TRUE(wait_until([&] { return !console.isEmpty(); }));
    // The core is destroyed without waiting for the queue to stop.
    c.reset();
    // There is no value to compare: getting here means that the destructor came back.
    SUCCEED();
}
