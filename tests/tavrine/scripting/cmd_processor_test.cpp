/*
 * Feeds lines of the command language to a real cmd_processor and checks the commands, console
 * texts, errors, variables, aliases and macros that come out. The processor emits from a thread of
 * its own, while the receiver's slots run on the test's thread as it pumps events, so results are
 * there to read once run() or wait_for() has returned. The receiver's "answer" supplies the result
 * that steers a conditional or fills a $(...) marker, and "during" acts while the processor still
 * waits for the command to be taken. The receiver keeps its records over several runs, so later
 * checks in a test count from its start.
 */
#include "command_receiver.h"

#include "scripting/cmddb.h"
#include "scripting/commands.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

using scripting::cmd_id;

namespace {

class cmd_processor_test : public ::testing::Test {
protected:
    // Google Test calls this after the members are constructed, so the processor already exists,
    // but it has no line to resolve until the test body queues one.
    void SetUp() override { scripting::cmddb::build(); }

    // The args of each command the receiver took, joined by spaces.
    QStringList executed() const
    {
        // A command without arguments adds an empty string rather than nothing, so the list has
        // one entry per command taken.
        QStringList out;
        for (const auto& c : receiver.calls) {
            out << c.args.join(' ');
        }
        return out;
    }

    // Must stand before the receiver, whose constructor connects to it; members are destroyed in
    // reverse order, so the receiver goes first.
    cmd_processor processor;
    command_receiver receiver{processor};
};

// The result of "print": success unless the first argument is "fail", text = the arguments.
std::optional<cmd_processor::result> print_result(const command_receiver::call& c)
{
    // value(0) gives an empty string when there are no arguments, so a bare command such as
    // version succeeds with an empty text.
    return cmd_processor::result{c.args.value(0) != "fail", c.args.join(' ')};
}

}  // namespace

TEST_F(cmd_processor_test, commands_reach_the_receiver_with_ids_args_params_and_counters)
{
    // The number counts commands and the total counts queued lines. Here both end at 3: print,
    // version and @caps are the commands, while the comment line is the third line of the total.
    receiver.run({"print a --x=1 b; version", "@caps", "# only a comment"});
    ASSERT_EQ(receiver.calls.size(), 3u);
    const auto& first = receiver.calls.at(0);
    EXPECT_EQ(first.command, cmd_id::make(scripting::print));
    EXPECT_EQ(first.args, (QStringList{"a", "b"}));
    EXPECT_EQ(first.params, (param_list{{"x", "1"}}));
    EXPECT_EQ(first.mode, cmd_processor::plain);
    // The line of a command is its own piece as typed, without the other commands that share the
    // queued line.
    EXPECT_EQ(first.line, "print a --x=1 b");
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(first.total, 3u);
    EXPECT_EQ(receiver.calls.at(1).command, cmd_id::make(scripting::version));
    EXPECT_EQ(receiver.calls.at(2).command, cmd_id::make(scripting::caps));
    // The @ stays in the line, where is_quiet_line() finds it, but has no part in resolving the
    // command.
    EXPECT_EQ(receiver.calls.at(2).line, "@caps");
    EXPECT_TRUE(cmd_processor::is_quiet_line(receiver.calls.at(2).line));
    EXPECT_EQ(receiver.calls.at(2).number, 3u);
    EXPECT_EQ(receiver.started, 1);
    EXPECT_EQ(receiver.stopped, 1);

    // Counters start again with the next run.
    receiver.run({"version"});
    EXPECT_EQ(receiver.calls.back().number, 1u);
    EXPECT_EQ(receiver.calls.back().total, 1u);
}

TEST_F(cmd_processor_test, a_run_of_comments_and_blank_lines_starts_nothing)
{
    // run() can't be used here: it waits for the end of a run, which these lines never start, and
    // would fail after its time limit. The third line gives one error and no command, and that
    // error shows that the lines before it have been read.
    processor.enqueue(QUuid::createUuid(), "# nothing");
    processor.enqueue(QUuid::createUuid(), "   ");
    processor.enqueue(QUuid::createUuid(), "print; # only an error");
    // Once the processor is idle, a run it had started would have said so before: the report is
    // already queued to this thread.
    ASSERT_TRUE(command_receiver::wait_for([&] { return receiver.errors.size() == 1 && processor.is_idle(); }));
    // Delivers whatever is still queued to this thread, so that a wrongly started run would be
    // counted before the zeros are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.started, 0);
    EXPECT_EQ(receiver.stopped, 0);
    receiver.run({"version"});
    EXPECT_EQ(receiver.started, 1);
}

TEST_F(cmd_processor_test, definitions_help_and_printed_text_print_their_texts)
{
    // A line is parsed before the lines ahead of it in the same run execute, so the alias is
    // defined in a run of its own.
    receiver.run({"a=1", "%s devices.scan"});
    // Help, printed text and definitions are handled by the processor. "^" keeps the double space
    // inside its text, "a = 2" loses the spaces around the sign, and s expands to the alias
    // defined in the run before.
    receiver.run({"?", "devices.?", "settings.get.?", "caps.?", "^ hello  world", "a = 2", "s"});
    EXPECT_EQ(receiver.console,
              (QStringList{
                  "a set to \"1\"",
                  "s is now alias for \"devices.scan\"",
                  "[ <span style=\"color: blue; font-weight: bold;\"></span> ]: aliases, caps, clean, clear, client, "
                  "devices, download_file, echo, events, exit, log, macro, notify, pack, plugins, print, script, "
                  "settings, sleep, stop, task, url_contents, vars, version",
                  "[ <span style=\"color: blue; font-weight: bold;\">devices</span> ]: add, assign_addresses, "
                  "change_ip, check, clear, export, import, reboot, reset_configuration, scan",
                  "[ <span style=\"color: blue; font-weight: bold;\">settings.get</span> ]: &lt;argument as the "
                  "next subcommand&gt;",
                  "[ <span style=\"color: blue; font-weight: bold;\">caps</span> ]: <span style=\"color: "
                  "gray;\">No subcommands</span>",
                  "hello  world",
                  "a set to \"2\"",
              }));
    // Of all these lines only s leads to a command for the receiver.
    ASSERT_EQ(receiver.calls.size(), 1u);
    EXPECT_EQ(receiver.calls.at(0).command, cmd_id::make(scripting::scan_devices));
}

TEST_F(cmd_processor_test, variables_keep_history_and_time_stamps)
{
    receiver.run({"a=1"});
    const auto first = processor.variables().value("a");
    // Time stamps are compared with "greater than" below; without a pause both assignments could
    // fall within the same millisecond and be equal.
    QThread::msleep(5);
    receiver.run({"a=2"});
    auto a = processor.variables().value("a");
    EXPECT_EQ(a.value, "2");
    EXPECT_EQ(a.history, QStringList{"1"});
    EXPECT_EQ(a.created, first.created);
    EXPECT_GT(a.changed, a.created);
    const QDateTime changed = a.changed;
    QThread::msleep(5);
    // Assigning the value a variable already has adds nothing to its history but still moves the
    // time of the change.
    receiver.run({"a=2"});
    a = processor.variables().value("a");
    EXPECT_EQ(a.history, QStringList{"1"});
    EXPECT_GT(a.changed, changed);
    EXPECT_TRUE(processor.delete_variable("a"));
    EXPECT_FALSE(processor.delete_variable("a"));
    // Deleting took the history along: the same name starts anew, without the earlier 1 and 2.
    receiver.run({"a=3"});
    EXPECT_TRUE(processor.variables().value("a").history.isEmpty());
    receiver.run({"%x print"});
    EXPECT_TRUE(processor.remove_alias("x"));
    EXPECT_FALSE(processor.remove_alias("x"));
}

TEST_F(cmd_processor_test, references_resolve_when_the_command_runs)
{
    // b is stored as the text ${a} before a exists. When print runs, ${b} becomes ${a} and then x,
    // and ${a}${a} becomes xx. A name that is not found is replaced by nothing, which leaves [],
    // and is reported as output, not as an error.
    receiver.run({"b=${a}", "a=x", "print ${b} --p=${a}${a}", "print [${missing}]", "version"});
    ASSERT_EQ(receiver.calls.size(), 3u);
    EXPECT_EQ(receiver.calls.at(0).args, QStringList{"x"});
    EXPECT_EQ(receiver.calls.at(0).params, (param_list{{"p", "xx"}}));
    EXPECT_EQ(receiver.calls.at(1).args, QStringList{"[]"});
    // The report is printed after the commands already queued.
    EXPECT_EQ(receiver.outputs.last(), "Variable not found: missing");
    EXPECT_TRUE(receiver.errors.isEmpty());
}

TEST_F(cmd_processor_test, a_self_reference_stops_at_the_depth_limit)
{
    int lookups = 0;
    // The handler answers with the very reference it was asked for: loop gives ${$loop} again, so
    // only the depth limit can end the resolution.
    processor.register_var_handler({"\\$\\{\\$(\\w+)\\}", "", [&](const QStringList& words) {
                                        ++lookups;
                                        return cmd_processor::var_handler_resp{true, "${$" + words.value(0) + "}"};
                                    }});
    receiver.run({"c=${c}", "print ${c}", "print ${$loop}"});
    // Reaching the limit doesn't drop the command: it runs with the reference left in its
    // argument.
    ASSERT_EQ(receiver.calls.size(), 2u);
    EXPECT_EQ(receiver.calls.at(0).args, QStringList{"${c}"});
    EXPECT_EQ(receiver.calls.at(1).args, QStringList{"${$loop}"});
    // One lookup more than the depth of 15 that the report names.
    EXPECT_EQ(lookups, 16);
    EXPECT_EQ(receiver.errors,
              (QStringList{"Processing limit reached (variables)", "Processing limit reached (variables)"}));
    EXPECT_EQ(receiver.outputs.filter("Variable resolution depth (15) reached for ${c}").size(), 1);
}

TEST_F(cmd_processor_test, sixty_references_per_text_are_replaced_and_the_rest_stay)
{
    QString line = "print ";
    // One reference more than the limit: the first sixty become 1 and the last one stays as typed,
    // while the command still runs.
    for (int i = 0; i < 61; ++i) {
        line += "${v}";
    }
    receiver.run({"v=1", line});
    ASSERT_EQ(receiver.calls.size(), 1u);
    EXPECT_EQ(receiver.calls.at(0).args, QStringList{QString(60, '1') + "${v}"});
    EXPECT_EQ(receiver.errors, QStringList{"Processing limit reached (variables)"});
    // The report quotes the text being resolved, here the argument alone; mid(6) cuts off "print "
    // with its six characters.
    EXPECT_EQ(receiver.outputs.last(), "Max amount of variables per line (60) reached for " + line.mid(6));
}

TEST_F(cmd_processor_test, references_that_multiply_end_at_a_limit_instead_of_hanging)
{
    // Each level holds sixty references to the next: without a limit for the whole command
    // the work grows as 60^9.
    QStringList lines;
    QString sixty;
    for (int level = 0; level < 8; ++level) {
        QString value;
        for (int i = 0; i < 60; ++i) {
            // For level 0 this gives sixty times ${l1}, and so on up to l7, which names l8, the
            // only one with a plain value.
            value += QString("${l%1}").arg(level + 1);
        }
        lines << QString("l%1=%2").arg(level).arg(value);
    }
    lines << "l8=x"
          << "print ${l0} ${l0}";
    receiver.run(lines);
    ASSERT_EQ(receiver.calls.size(), 1u);
    // One error for the whole command, although its argument text starts with two references that
    // could each run into the limit.
    EXPECT_EQ(receiver.errors, QStringList{"Processing limit reached (variables)"});
    EXPECT_TRUE(receiver.outputs.last().startsWith("Max amount of variables per line (60) reached for "));
}

// A batch queued while the processor's thread looks at its queue (here as the thread starts, as at
// the tool's start) reports the end of its run only after its last command. The batch used to be
// queued line by line: a thread that found the lines queued so far ran them and reported the end
// of the run before the rest, and the last command came after that end.
TEST(cmd_processor_batches, a_batch_reports_the_end_of_its_run_only_after_its_last_command)
{
    // No fixture here, as each round needs a processor of its own, so the tables are built by
    // hand.
    scripting::cmddb::build();
    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        // Definitions never reach the receiver, so they keep the processor busy without a
        // hand-off, and the one command at the end is all that calls can hold.
        lines << QString("v%1=%1").arg(i);
    }
    lines << "print last";
    for (int round = 0; round < 40; ++round) {
        // A new processor for each round makes its thread start just as the batch arrives; since
        // the outcome depends on timing, one round would prove little.
        cmd_processor processor;
        command_receiver receiver{processor};
        std::vector<std::size_t> calls_at_end;
        // With the receiver as context the lambda runs on the receiver's thread, the same one that
        // fills calls, so reading the size needs no lock.
        QObject::connect(&processor, &cmd_processor::queue_stopped, &receiver,
                         [&] { calls_at_end.push_back(receiver.calls.size()); });
        receiver.run(lines);
        // run() can return on the receiver's own count of ends. This test's slot was connected
        // later, so its call may still be waiting in the event queue.
        ASSERT_TRUE(command_receiver::wait_for([&] { return !calls_at_end.empty(); }));
        // One entry with the value 1 means one end of a run, reported after the one command. An
        // end reported too early would show up as an entry of 0.
        EXPECT_EQ(calls_at_end, std::vector<std::size_t>{1}) << "round " << round;
    }
}

// Two threads queue a batch each at the same moment (a script started from a plug-in's thread
// while the console queues another): each batch runs as a whole, its commands one after another,
// never mixed with the other's.
TEST_F(cmd_processor_test, batches_queued_at_once_from_two_threads_run_each_as_a_whole)
{
    constexpr int lines = 2000;
    std::atomic<int> ready{0};
    const auto queue = [&](const QString& name) {
        QList<std::pair<QUuid, QString>> batch;
        for (int i = 0; i < lines; ++i) {
            batch.append({QUuid::createUuid(), QString("print %1").arg(name)});
        }
        // The batches are built beforehand and both threads spin until the other is ready too, so
        // that the two enqueue_batch() calls fall as close together as possible.
        ++ready;
        while (ready.load() < 2) {
        }
        processor.enqueue_batch(batch);
    };
    std::thread a(queue, "a");
    std::thread b(queue, "b");
    // No events are delivered during the joins, so the processor may already be waiting for this
    // thread to take a command. enqueue_batch() has to return all the same, or the joins would
    // never end.
    a.join();
    b.join();
    ASSERT_TRUE(command_receiver::wait_for([&] { return receiver.calls.size() == 2u * lines; }));
    // Where the command that runs comes from the other batch than the one before it: once.
    const QStringList order = executed();
    // Counts the places where the name differs from the one before: a a b b gives 1, a b a b gives
    // 3. Which batch comes first is left open.
    int changes = 0;
    for (int i = 1; i < order.size(); ++i) {
        changes += order.at(i) != order.at(i - 1) ? 1 : 0;
    }
    EXPECT_EQ(changes, 1);
}

TEST_F(cmd_processor_test, text_without_references_touches_no_handler)
{
    int calls = 0;
    processor.register_var_handler({"\\$\\{\\$([\\w|\\/]+)\\}", "\\/", [&](const QStringList& words) {
                                        ++calls;
                                        return cmd_processor::var_handler_resp{true, words.join('+')};
                                    }});
    receiver.run({"print plain text"});
    EXPECT_EQ(calls, 0);
    // The second argument of the handler is the separator of the words: line/a//b is split into
    // line, a, an empty word and b, and joining them with + shows that the empty word is kept.
    receiver.run({"print ${$line/a//b}"});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(receiver.calls.back().args, QStringList{"line+a++b"});
}

TEST_F(cmd_processor_test, echo_off_silences_definitions_and_resolution_reports_only)
{
    receiver.run({"echo off"});
    receiver.run(
        {"a=1", "%x print", "print ${nope}", "^ shown", "devices.?", "nosuch", "echo maybe", "echo on", "b=2"});
    // The definitions of a and x and the report about nope stay silent. The unknown command comes
    // first although it was queued after "^ shown", because a line is parsed before the lines
    // ahead of it have run.
    ASSERT_EQ(receiver.console.size(), 5);
    EXPECT_EQ(receiver.console.at(0), "Unknown command: nosuch");
    EXPECT_EQ(receiver.console.at(1), "shown");
    EXPECT_TRUE(receiver.console.at(2).contains("devices"));
    EXPECT_EQ(receiver.console.at(3), "Unsupported value: maybe");
    EXPECT_EQ(receiver.console.at(4), "b set to \"2\"");
    EXPECT_TRUE(processor.echo_enabled());
    // echo is the processor's own: the receiver never sees it.
    ASSERT_EQ(receiver.calls.size(), 1u);
    // The missing variable leaves an empty argument, not a missing one, so print still runs.
    EXPECT_EQ(receiver.calls.at(0).args, QStringList{""});
}

TEST_F(cmd_processor_test, conditionals_choose_by_the_last_result)
{
    receiver.answer = print_result;
    // The third line has no else, so its failed condition is followed by nothing. The last one has
    // no command in its condition and takes the then block, here after a successful print.
    receiver.run({"if(print ok) then(print yes) else(print no)", "if(print fail) then(print yes) else(print no)",
                  "if(print fail) then(print yes)", "print after", "if() then(print x)"});
    EXPECT_EQ(executed(), (QStringList{"ok", "yes", "fail", "no", "fail", "after", "x"}));
    for (const auto& c : receiver.calls) {
        EXPECT_EQ(c.mode, cmd_processor::plain);
    }
    // Commands inside blocks are numbered, but only the queued records are counted in total.
    EXPECT_EQ(receiver.calls.back().number, 7u);
    EXPECT_EQ(receiver.calls.back().total, 5u);
}

TEST_F(cmd_processor_test, the_last_command_of_the_condition_decides)
{
    receiver.answer = print_result;
    // The first print fails but the second succeeds, and only the later result counts; after that
    // each command of the chosen block runs.
    receiver.run({"if(print fail; print ok) then(print yes; print more) else(print no)"});
    EXPECT_EQ(executed(), (QStringList{"fail", "ok", "yes", "more"}));
}

TEST_F(cmd_processor_test, stop_inside_a_condition_ends_only_that_list)
{
    receiver.answer = print_result;
    // stop skips the rest of the condition, and the result of "print ok" still chooses the then
    // block. The command after the conditional runs too, unlike after a stop outside a condition,
    // which empties the queue.
    receiver.run({"if(print ok; stop; print skipped) then(print yes) else(print no); print after"});
    EXPECT_EQ(executed(), (QStringList{"ok", "yes", "after"}));
}

TEST_F(cmd_processor_test, nested_conditionals_run_each_phase_once)
{
    receiver.answer = print_result;
    // The inner conditional is the condition of the outer one. Its last command, "print inner",
    // succeeds, so the outer then block follows.
    receiver.run({"if(if(print ok) then(print inner)) then(print outer) else(print else)", "print end"});
    EXPECT_EQ(executed(), (QStringList{"ok", "inner", "outer", "end"}));
    // run() doesn't clear earlier records, so without this the next check would also see the four
    // commands above.
    receiver.calls.clear();
    // The inner conditional has no else, so the failure of its condition remains the last result
    // and sends the outer one to its else block.
    receiver.run({"if(if(print fail) then(print inner)) then(print outer) else(print else)"});
    EXPECT_EQ(executed(), (QStringList{"fail", "else"}));
}

TEST_F(cmd_processor_test, substitutions_fill_each_marker_from_its_own_run)
{
    int n = 0;
    receiver.answer = [&](const command_receiver::call& c) -> std::optional<cmd_processor::result> {
        if (c.command == cmd_id::make(scripting::version)) {
            // A new number for each run of version shows which marker each result went to and that
            // the command ran once per marker.
            return cmd_processor::result{true, QString("v%1").arg(++n)};
        }
        return print_result(c);
    };
    receiver.run({"print x $(version) y $(version)"});
    ASSERT_EQ(receiver.calls.size(), 3u);
    // Substitutions come to the receiver as commands in a mode of their own, ahead of the command
    // that holds them.
    EXPECT_EQ(receiver.calls.at(0).mode, cmd_processor::substitution);
    EXPECT_EQ(receiver.calls.at(1).mode, cmd_processor::substitution);
    const auto& outer = receiver.calls.at(2);
    EXPECT_EQ(outer.args, (QStringList{"x", "v1", "y", "v2"}));
    EXPECT_EQ(outer.mode, cmd_processor::plain);
    // The arguments are filled in, but the line still shows the markers as they were typed.
    EXPECT_EQ(outer.line, "print x $(version) y $(version)");
}

TEST_F(cmd_processor_test, a_result_that_looks_like_a_marker_is_kept_as_it_is)
{
    receiver.answer = [](const command_receiver::call& c) -> std::optional<cmd_processor::result> {
        return cmd_processor::result{true, c.command == cmd_id::make(scripting::version) ? "-//1//-" : "second"};
    };
    receiver.run({"print $(version) $(caps)"});
    ASSERT_EQ(receiver.calls.size(), 3u);
    // If filled-in text were searched for markers again, the first result could be replaced by the
    // second.
    EXPECT_EQ(receiver.calls.at(2).args, (QStringList{"-//1//-", "second"}));
}

TEST_F(cmd_processor_test, a_plugin_command_in_a_substitution_leaves_no_stale_result)
{
    {
        // The braces end the write access before any line is queued, since the processor reads the
        // same tables to resolve words. The command needs both entries: the tree leads from the
        // word to the id, the other table holds its argument limits.
        scripting::cmddb::write_access tables;
        tables.tree().insert("plug", {cmd_id("some.plugin", 1), {}, false});
        tables.commands().insert(cmd_id("some.plugin", 1), {0, -1, {}, 0, "plug"});
    }
    // The receiver stores no result for the plug-in's command, as the core does.
    receiver.answer = [](const command_receiver::call& c) -> std::optional<cmd_processor::result> {
        if (!c.command.is_builtin()) {
            return std::nullopt;
        }
        return print_result(c);
    };
    // The first command leaves "before" as a result. Were it still there when plug stores none,
    // the second line would print [before] instead of [].
    receiver.run({"print before", "print [$(plug)]"});
    ASSERT_EQ(receiver.calls.size(), 3u);
    EXPECT_EQ(receiver.calls.at(1).command, cmd_id("some.plugin", 1));
    EXPECT_EQ(receiver.calls.at(2).args, QStringList{"[]"});
}

TEST_F(cmd_processor_test, markers_in_named_parameter_values_are_filled)
{
    // Without an answer function the receiver stores the joined arguments as the result, so "print
    // v" yields v. In the quoted value the text around the marker stays: x and w become "x w".
    receiver.run({"print a --p=$(print v) --q=\"x $(print w)\""});
    ASSERT_EQ(receiver.calls.size(), 3u);
    EXPECT_EQ(receiver.calls.at(2).params, (param_list{{"p", "v"}, {"q", "x w"}}));
}

TEST_F(cmd_processor_test, a_piece_with_a_substitution_and_a_conditional_runs_both)
{
    receiver.answer = print_result;
    receiver.run({"if(print ok) then(print got $(version)) else(print no)", "^ $(print printed)"});
    ASSERT_EQ(receiver.calls.size(), 4u);
    // The substitution inside the then block runs even before the condition. version has no
    // arguments, so its result is empty and print gets an empty second argument.
    EXPECT_EQ(receiver.calls.at(0).command, cmd_id::make(scripting::version));
    EXPECT_EQ(receiver.calls.at(1).args, QStringList{"ok"});
    EXPECT_EQ(receiver.calls.at(2).args, (QStringList{"got", ""}));
    EXPECT_EQ(receiver.calls.at(3).args, QStringList{"printed"});
    for (const auto& c : receiver.calls) {
        // A default cmd_id names no command. Neither the conditional nor "^" may reach the
        // receiver as a command of its own.
        EXPECT_NE(c.command, cmd_id());
    }
    EXPECT_EQ(receiver.outputs.last(), "printed");
}

TEST_F(cmd_processor_test, stop_empties_the_queue)
{
    // Outside a condition, stop drops the rest of its own line and the lines queued behind it.
    receiver.run({"print 1; stop; print 2", "print 3"});
    EXPECT_EQ(executed(), QStringList{"1"});
}

TEST_F(cmd_processor_test, a_line_queued_while_a_command_runs_is_not_lost)
{
    std::atomic<bool> queued{false};
    // Runs on this thread while the processor waits for "print 1" to be taken, so both entries
    // join the queue in the middle of a line.
    receiver.during = [&](const command_receiver::call& c) {
        if (c.args.value(0) == "1" && !queued) {
            queued = true;
            processor.enqueue(QUuid::createUuid(), "print late");
            processor.enqueue_command(cmd_processor::record_kind::command, "version", cmd_id::make(scripting::version),
                                      {}, {});
        }
    };
    receiver.run({"print 1; print 2"});
    // run() returns at the first end of a run, and the late entries may belong to a later one.
    EXPECT_TRUE(command_receiver::wait_for([&] { return receiver.calls.size() == 4u; }));
    // The line in progress is finished first. Then version, shown as the empty entry, runs before
    // "print late" although it was queued after it.
    EXPECT_EQ(executed(), (QStringList{"1", "2", "", "late"}));
    EXPECT_EQ(receiver.calls.at(2).command, cmd_id::make(scripting::version));
}

TEST_F(cmd_processor_test, the_core_may_read_and_change_tables_inside_and_outside_a_command)
{
    // The processor is blocked in its hand-off while these calls are made. If it held a lock over
    // its tables during that time, both threads would wait for each other.
    receiver.during = [&](const command_receiver::call&) {
        processor.variables();
        processor.aliases();
        processor.delete_variable("nothing");
    };
    std::atomic<bool> done{false};
    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        lines << QString("v%1=%1; %a%1 print; print ${v%1}").arg(i);
    }
    processor.enqueue_batch([&] {
        QList<std::pair<QUuid, QString>> batch;
        for (const QString& l : lines) {
            batch.append({QUuid::createUuid(), l});
        }
        return batch;
    }());
    const bool finished = command_receiver::wait_for([&] {
        // Reads outside any command, as the actions menu does.
        const auto vars = processor.variables();
        done = receiver.calls.size() == 300u;
        return done.load();
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(processor.variables().size(), 300);
    EXPECT_EQ(processor.aliases().size(), 300);
}

TEST_F(cmd_processor_test, macros_record_and_play_back)
{
    // While recording, stop must not empty the queue, or macro.stop would never be reached and the
    // recording never end.
    receiver.run({"macro.record m", "print 1", "a=1", "^ shown", "stop", "echo off", "print 2", "macro.run m",
                  "macro.stop", "echo on"});
    EXPECT_TRUE(receiver.calls.empty());
    // Definitions and printed text take effect, echo switches; commands, stop and macro.run are
    // recorded.
    EXPECT_EQ(processor.macros().lines("m"), (QStringList{"print 1", "stop", "print 2", "macro.run m"}));
    EXPECT_EQ(processor.variables().value("a").value, "1");
    EXPECT_TRUE(receiver.outputs.contains("shown"));
    // A name in use is refused for a new recording, as checked further down, so m has to go before
    // it is recorded again.
    ASSERT_TRUE(processor.macros().remove("m"));
    receiver.run({"macro.record m", "print 1", "print 2", "macro.stop"});
    receiver.run({"macro.run m"});
    // The played lines may run after the end that run() waited for.
    EXPECT_TRUE(command_receiver::wait_for([&] { return receiver.calls.size() == 2u; }));
    EXPECT_EQ(executed(), (QStringList{"1", "2"}));

    // A refused recording drops the rest of the queue.
    receiver.run({"macro.record m; print dropped", "print dropped too"});
    EXPECT_TRUE(command_receiver::wait_for([&] { return receiver.outputs.contains("Name already exists"); }));
    receiver.run({"macro.run nothing"});
    EXPECT_TRUE(command_receiver::wait_for([&] { return receiver.outputs.contains("No such recording"); }));
    // Still the two commands of the playback: neither the dropped prints nor the unknown macro
    // added one.
    EXPECT_EQ(receiver.calls.size(), 2u);

    // A recording without lines is not kept, so the name stays free for the second attempt.
    receiver.run({"macro.record e", "macro.stop", "macro.record e", "macro.stop"});
    EXPECT_FALSE(processor.macros().contains("e"));
}

TEST_F(cmd_processor_test, script_files_are_read_line_by_line)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Covers both kinds of line end, an empty line, outer spaces, a character of two bytes in
    // UTF-8 and a last line without an end.
    file.write("print 1\r\n\n  print \xc3\xa4  \nlast");
    file.close();
    const auto script = cmd_processor::read_script_lines(path);
    EXPECT_TRUE(script.ok);
    EXPECT_TRUE(script.error.isEmpty());
    // Only the line ends are removed, with the carriage return; the empty line and the outer
    // spaces are kept for the parser to deal with.
    EXPECT_EQ(script.lines, (QStringList{"print 1", "", QString::fromUtf8("  print \xc3\xa4  "), "last"}));
    // The core queues a script's lines as one batch.
    QList<std::pair<QUuid, QString>> batch;
    for (const QString& line : script.lines) {
        batch.append({QUuid::createUuid(), line});
    }
    processor.enqueue_batch(batch);
    ASSERT_TRUE(command_receiver::wait_for([&] { return receiver.stopped == 1; }));
    EXPECT_EQ(executed(), (QStringList{"1", QString::fromUtf8("\xc3\xa4")}));
    EXPECT_EQ(receiver.errors, QStringList{"Unknown command: last"});

    const auto missing = cmd_processor::read_script_lines(dir.filePath("missing"));
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.isEmpty());
    EXPECT_TRUE(missing.lines.isEmpty());
}

TEST(cmd_processor_lifetime, destroying_the_processor_while_a_command_waits_for_the_gui_thread)
{
    scripting::cmddb::build();
    // Held by pointer so that the test can destroy the processor while the receiver connected to
    // it lives on.
    auto processor = std::make_unique<cmd_processor>();
    command_receiver receiver(*processor);
    std::atomic<int> executed{0};
    receiver.during = [&](const command_receiver::call&) { ++executed; };
    QStringList lines;
    for (int i = 0; i < 1000; ++i) {
        lines << "print x";
    }
    QList<std::pair<QUuid, QString>> batch;
    for (const QString& l : lines) {
        batch.append({QUuid::createUuid(), l});
    }
    processor->enqueue_batch(batch);
    // Let the processor block in a hand-off without the GUI thread taking it.
    QThread::msleep(50);
    // The pending hand-off waits for this very thread, which is now inside the destructor and
    // pumps no events. Destruction has to end that wait itself, or the test would hang here.
    processor.reset();
    // Destroying the processor must not work off the whole queue first.
    EXPECT_LT(executed.load(), 1000);
}

TEST_F(cmd_processor_test, plugin_commands_change_the_tree_while_the_processor_resolves_lines)
{
    QStringList lines;
    for (int i = 0; i < 2000; ++i) {
        // Two commands and one help text per line, hence the 4000 calls and 2000 outputs expected
        // at the end.
        lines << "display.log.filters.get; devices.?; settings.get.port";
    }
    QList<std::pair<QUuid, QString>> batch;
    for (const QString& l : lines) {
        batch.append({QUuid::createUuid(), l});
    }
    processor.enqueue_batch(batch);
    int changes = 0;
    // The condition is the load itself: each time it is polled it changes the tables, and its
    // write access ends before events are delivered again.
    const bool finished = command_receiver::wait_for([&] {
        // As plug-ins are loaded and unloaded on the GUI thread.
        scripting::cmddb::write_access tables;
        const cmd_id id("some.plugin", static_cast<cmd_id::value_type>(changes));
        scripting::cmddb::node group{cmd_id(), {}, false};
        group.children.insert("run", {id, {}, false});
        tables.tree().insert("plugin_group", group);
        tables.commands().insert(id, {0, -1, {}, 0, "run"});
        // Every second poll takes the group out again, so the processor meets the tree both with
        // and without it.
        if (++changes % 2 == 0) {
            tables.tree().remove("plugin_group");
            tables.commands().remove(id);
        }
        return receiver.calls.size() == 4000u;
    });
    EXPECT_TRUE(finished);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(receiver.outputs.size(), 2000);
}

TEST_F(cmd_processor_test, a_substituted_result_is_never_read_as_a_reference)
{
    int lookups = 0;
    // The pattern would match the first reference in the fetched text, so reading that text again
    // would raise the count and put "secret" into an argument.
    processor.register_var_handler({"\\$\\{\\$([\\w|\\/]+)\\}", "\\/", [&](const QStringList&) {
                                        ++lookups;
                                        return cmd_processor::var_handler_resp{true, "secret"};
                                    }});
    // A result fetched from outside that names references.
    receiver.answer = [](const command_receiver::call& c) -> std::optional<cmd_processor::result> {
        if (c.command == cmd_id::make(scripting::url_contents)) {
            return cmd_processor::result{true, "${$env/HOME} ${a}"};
        }
        return print_result(c);
    };
    receiver.run({"a=typed", "print ${a} $(url_contents http://127.0.0.1/) --p=$(url_contents x)",
                  "if(print ok) then(print ${a} $(url_contents y))"});
    ASSERT_EQ(receiver.calls.size(), 6u);
    // Only the ${a} that was typed is resolved. The fetched text keeps its references and stays
    // one argument in spite of its space.
    EXPECT_EQ(receiver.calls.at(2).args, (QStringList{"typed", "${$env/HOME} ${a}"}));
    EXPECT_EQ(receiver.calls.at(2).params, (param_list{{"p", "${$env/HOME} ${a}"}}));
    EXPECT_EQ(receiver.calls.at(5).args, (QStringList{"typed", "${$env/HOME} ${a}"}));
    EXPECT_EQ(lookups, 0);
}
