// Plug-in, Lua, event, network and media commands through the real processor and core.
#include "../scripting/http_stub.h"
#include "commands_fixture.h"
#include "model/program/languages.h"
#include "scripting/cmddb.h"
#include "scripting/lua_runtime.h"
#include "scripting/plugin_loader.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// A fixture type of its own gives these tests their own suite name, while the core, the console
// lines and the stop counter come from commands_test. Console lines and the counter grow over a
// whole test, so a test clears the console before it compares the full list, and notes the counter
// before it starts work that run() does not wait for.
class commands_extensions_test : public commands_test {
protected:
    // Matches a whole console line after the markup is taken off. A fragment of a line is not
    // found this way, so checks for fragments join plain() into one string first.
    bool printed(const QString& text) const { return plain().contains(text); }
};

}  // namespace

TEST_F(commands_extensions_test, an_event_plays_its_attached_macro)
{
    start();
    run({"macro.record m1", "print from the macro", "macro.stop"});
    // Drops whatever the recording printed, so that a later "from the macro" can come only from
    // the event.
    console.clear();
    run({"events.attach tasks_done --macro=m1"});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(plain(), QStringList{"Event handler attached for tasks_done "});
    run({"events.list"});
    EXPECT_TRUE(plain().join('\n').contains(QStringLiteral("value: \"m1\""))) << plain().join('\n').toStdString();

    console.clear();
    // The event is raised directly, not through run(), so nothing waits for the macro. The counter
    // is noted before the event, and the wait asks for both the output and a further queue stop,
    // so the next commands do not meet a macro that is still playing.
    const int runs = stopped;
    c->events().raise_event(QStringLiteral("tasks_done"), {});
    ASSERT_TRUE(wait_until([&] { return printed(QStringLiteral("from the macro")) && stopped > runs; }, 60000));

    // An attachment naming a macro that does not exist says so when the event comes.
    run({"events.attach task_done x --macro=missing"});
    console.clear();
    // The event carries the same argument x as the attachment. Its name, task_done, differs from
    // the tasks_done used above, so macro m1 plays no part here.
    c->events().raise_event(QStringLiteral("task_done"), {QStringLiteral("x")});
    ASSERT_TRUE(wait_until([&] { return printed(QStringLiteral("Specified macro missing does not exists.")); }, 60000));

    struct refusal {
        QString line;
        QString text;
    };
    for (const refusal& r :
         QList<refusal>{{"events.attach tasks_done", "Event attachment command requires specifying a type of action"},
                        {"events.attach tasks_done --script=s", "This event action is not supported"},
                        {"events.attach tasks_done --a=1 --macro=m1", "This event action is not supported"},
                        {"events.detach never", "Failed to detach event never with arguments <none>."},
                        {"events.detach never 1 2", "Failed to detach event never with arguments 1 2."}}) {
        console.clear();
        run({r.line});
        EXPECT_FALSE(last().success) << r.line.toStdString();
        // Comparing the full list also shows that the refusal is printed once and with nothing
        // around it.
        EXPECT_EQ(plain(), QStringList{r.text});
    }
    // This succeeds because the attachment made at the start has outlived the refused lines above.
    run({"events.detach tasks_done"});
    EXPECT_TRUE(last().success);
}

TEST_F(commands_extensions_test, lua_runs_a_line_and_a_script_file_in_its_turn)
{
    start();
    run({"script.lua.runline tavrine.log('from <lua>')"});
    EXPECT_TRUE(last().success);
    // run() returns when the command queue stops, which does not say that the script's output has
    // reached the console, so the output is polled for.
    ASSERT_TRUE(wait_until([&] { return printed(QStringLiteral("from <lua>")); }, 60000));
    // Script texts are escaped in the console's rich text.
    EXPECT_TRUE(console.join('\n').contains(QStringLiteral("from &lt;lua&gt;")));
    // The runtime must be idle before the next script is handed over, so that the two do not
    // overlap.
    ASSERT_TRUE(wait_until([&] { return !c->commands().lua().is_running(); }, 60000));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.lua"));
    {
        // The inner scope closes the file, which flushes the text to disk before the script is
        // opened for running.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("tavrine.log('file ran')\n");
    }
    c->commands().run_script(path);
    ASSERT_TRUE(wait_until([&] { return printed(QStringLiteral("file ran")); }, 60000));
    // A script started by a direct call still leaves its path as the processor's last result, as a
    // typed command would.
    EXPECT_EQ(last().text, path);

    console.clear();
    ASSERT_TRUE(wait_until([&] { return !c->commands().lua().is_running(); }, 60000));
    run({"script.lua.runline error('broken')"});
    // Lua's error() puts the position in front of the message, so a whole-line match is not enough
    // and the joined text is searched as well.
    ASSERT_TRUE(
        wait_until([&] { return printed(QStringLiteral("broken")) || plain().join('\n').contains("broken"); }, 60000));
}

TEST_F(commands_extensions_test, plugins_load_run_their_commands_and_unload)
{
    start();
    const QString file = QStringLiteral(TAVRINE_TEST_PLUGIN_FILE);
    run({"plugins.load " + file});
    EXPECT_TRUE(last().success) << plain().join('\n').toStdString();
    // The result holds the path as it was given, while the console gets a full sentence around it.
    EXPECT_EQ(last().text, file);
    EXPECT_EQ(plain().last(), QStringLiteral("Loaded plugin %1.").arg(file));
    run({"plugins.list"});
    EXPECT_TRUE(plain().last().startsWith(QStringLiteral("test.valid [")));

    // A plug-in command stores no result: the last one stays the built-in command's.
    run({"print before"});
    console.clear();
    // With an empty --p the plug-in's command fails, and the console names the plug-in and the
    // command's number within it. Without the option, the same command further down prints
    // nothing.
    run({"greet x --p="});
    EXPECT_EQ(plain(), QStringList{"Plugin test.valid failed to execute command 7"});
    EXPECT_EQ(last().text, QStringLiteral("before"));
    console.clear();
    run({"greet x"});
    EXPECT_TRUE(console.isEmpty());

    run({"plugins.unload test.valid"});
    EXPECT_TRUE(last().success);
    // The second unload finds the name gone, which shows that the first one removed it.
    run({"plugins.unload test.valid"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(plain().last(), QStringLiteral("No such plugin: test.valid."));
    run({"plugins.load /nonexistent/libnothing.so"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(plain().last(), QStringLiteral("Failed to load plugin /nonexistent/libnothing.so."));
}

TEST_F(commands_extensions_test, network_commands_fetch_post_and_download)
{
    start();
    http_stub server;
    // The keys are sent as b, a but expected as a, b, because a QJsonObject keeps its keys sorted.
    // The value "<x>" checks that text from the network is escaped in the rich text.
    server.set(QStringLiteral("/j"), {200, R"({"b": 2, "a": "<x>"})", {}});
    server.set(QStringLiteral("/t"), {200, "one\n\ntwo\n", {}});
    server.set(QStringLiteral("/f"), {200, "file body", {}});

    run({"network.get " + server.url(QStringLiteral("/j"))});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(plain().mid(plain().size() - 2), (QStringList{"a = <x>", "b = 2"}));
    EXPECT_TRUE(console.join('\n').contains(QStringLiteral("a = &lt;x&gt;")));

    run({"network.post " + server.url(QStringLiteral("/j")) + " payload"});
    EXPECT_TRUE(last().success);
    // Stops the test here if no request came in, since last() must not be called on an empty list.
    ASSERT_FALSE(server.requests.isEmpty());
    EXPECT_EQ(server.requests.last().method, QStringLiteral("POST"));
    EXPECT_EQ(server.requests.last().body, QByteArray("payload"));

    console.clear();
    run({"url_contents " + server.url(QStringLiteral("/t"))});
    // The raw console line is compared, not the plain one: the empty line of the body is dropped,
    // the other two are joined by a break, and everything stands in one div.
    EXPECT_EQ(console, QStringList{"<div>one<br>\ntwo</div>"});

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("got.bin"));
    run({"download_file " + server.url(QStringLiteral("/f")) + " " + target});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(last().text, target);
    QFile got(target);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), QByteArray("file body"));

    // Three arguments leave 2kHz without a duration, so the pairs do not come out even.
    run({"notify.beep 1kHz 200ms 2kHz"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(plain().last(), QStringLiteral("Sound queue should be set in pairs."));
}

TEST_F(commands_extensions_test, quick_actions_queue_lines_run_scripts_and_plugin_actions)
{
    start();
    command_executor& x = c->commands();
    int runs = stopped;
    // Both lines of the text run in one queue: after a single stop both outputs are there.
    x.run_quick_action(
        {{}, {}, scripting::actions_db::action_mode::command_lines, QStringLiteral("print one\nprint two")});
    ASSERT_TRUE(wait_until([&] { return stopped > runs; }));
    EXPECT_EQ(plain(), (QStringList{"one", "two"}));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("q.tqs"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("print from file\n");
    }
    // The counter is noted again, because the first action has already raised it above the old
    // value and the wait would end at once.
    runs = stopped;
    x.run_quick_action({{}, {}, scripting::actions_db::action_mode::script_file, path});
    ASSERT_TRUE(wait_until([&] { return stopped > runs; }));
    EXPECT_EQ(plain().last(), QStringLiteral("from file"));

    run({"plugins.load " + QStringLiteral(TAVRINE_TEST_PLUGIN_FILE)});
    // The text is the plug-in's ident and the action name with a slash between. An unknown action
    // and an unknown ident give different log lines, and the good action must leave no failure in
    // the log.
    x.run_quick_action({{}, {}, scripting::actions_db::action_mode::text_form, QStringLiteral("test.valid/hello")});
    x.run_quick_action({{}, {}, scripting::actions_db::action_mode::text_form, QStringLiteral("test.valid/nope")});
    x.run_quick_action({{}, {}, scripting::actions_db::action_mode::text_form, QStringLiteral("no.such/hello")});
    EXPECT_FALSE(logged(QStringLiteral("Plugin action test.valid/hello failed")));
    EXPECT_TRUE(logged(QStringLiteral("Plugin action test.valid/nope failed")));
    EXPECT_TRUE(logged(QStringLiteral("Bad plugin ident: no.such")));

    EXPECT_FALSE(x.execute_quick_action_command(scripting::cmd_id(), {}));
    // Command 7 belongs to a plug-in that is loaded at this point, and it is refused here all the
    // same, like the default id above.
    EXPECT_FALSE(x.execute_quick_action_command(scripting::cmd_id(QStringLiteral("test.valid"), 7), {}));
    // Puts a line in the list, so that the count of 0 at the end proves that clear_devices did its
    // work.
    run({"devices.add 127.0.0.5"});
    EXPECT_TRUE(x.execute_quick_action_command(scripting::cmddb::find_id(QStringLiteral("clear_devices")), {}));
    EXPECT_EQ(c->flows().task_manager().flow_count(), 0);
}

TEST_F(commands_extensions_test, start_up_makes_loaded_plugins_ready_and_their_commands_known)
{
    start();
    EXPECT_TRUE(logged(QStringLiteral("Initialized 0 plugins")));
    run({"plugins.load " + QStringLiteral(TAVRINE_TEST_PLUGIN_FILE) + " --no-init"});
    EXPECT_TRUE(last().success);
    // Not integrated: the word is unknown, which the processor reports without running a queue.
    console.clear();
    // run() cannot be used here: it waits for a queue to stop, and an unknown word starts none, so
    // it would time out.
    c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language, "greet x");
    EXPECT_TRUE(wait_until([&] { return plain().join('\n').contains(QStringLiteral("Unknown command: greet")); }));

    c->commands().start_plugins();
    EXPECT_TRUE(logged(QStringLiteral("Initialized 1 plugins")));
    EXPECT_EQ(c->commands().plugins().status(QStringLiteral("test.valid")), plugins::loader::ready);
    console.clear();
    // The plug-in's own failure text replaces "Unknown command", so the word now reaches the
    // plug-in.
    run({"greet x --p="});
    EXPECT_EQ(plain(), QStringList{"Plugin test.valid failed to execute command 7"});
    // A ready plug-in's commands leave the table with it.
    run({"plugins.unload test.valid"});
    EXPECT_TRUE(last().success);
    // Asks for the owner rather than for a missing entry, so the check does not depend on what the
    // lookup returns for an unknown name.
    EXPECT_FALSE(scripting::cmddb::find_id(QStringLiteral("plugin_greet")).owner == QStringLiteral("test.valid"));
}

TEST_F(commands_extensions_test, help_texts_follow_the_language_and_so_do_the_plugins)
{
    start();
    // The built-in texts are filled when the core is made.
    EXPECT_EQ(scripting::cmddb::help_texts().value(QStringLiteral("caps")).text.toStdString(),
              "Print software capabilities");
    EXPECT_EQ(scripting::cmddb::help_texts().value(QStringLiteral("version")).text.toStdString(),
              "Print software version");
    run({"plugins.load " + QStringLiteral(TAVRINE_TEST_PLUGIN_FILE)});
    ASSERT_TRUE(last().success);
    // Kept so that the language can be put back at the end. The help texts are reached through a
    // static call and not through this core, so a changed language could show in other tests.
    const QString language = ui_language();
    EXPECT_EQ(scripting::cmddb::help_texts().value(QStringLiteral("test.valid/hello")).text.toStdString(),
              ("hello in " + language).toStdString());
    // A language without translations here, so that no other test sees translated texts.
    c->set_language(QStringLiteral("de_DE"));
    // The plug-in puts the language into its text, so the new name shows that it was asked again
    // after the change and did not keep its first answer.
    EXPECT_EQ(scripting::cmddb::help_texts().value(QStringLiteral("test.valid/bye")).text.toStdString(),
              "bye in de_DE");
    EXPECT_FALSE(scripting::cmddb::help_texts().value(QStringLiteral("caps")).text.isEmpty());
    c->set_language(language);
    EXPECT_EQ(scripting::cmddb::help_texts().value(QStringLiteral("test.valid/bye")).text.toStdString(),
              ("bye in " + language).toStdString());
}
