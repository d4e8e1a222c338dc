/*
 * Checks how raised events travel from a listener through the handler's queue to the handler's
 * thread, and back to the subscribed listener when an attachment matches the event's name and
 * arguments. The listeners here either record the call under a mutex, since the handler's thread
 * writes what the test's thread reads, or play a macro into a command processor. Results arrive
 * asynchronously, so the tests wait on a count before they compare contents. A handler queues
 * events from the start but delivers none until launch() is called.
 */
#include "command_receiver.h"

#include "scripting/cmddb.h"
#include "scripting/commands.h"
#include "scripting/event_handler.h"
#include "scripting/event_listener.h"

#include <QMutex>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Records what it is handed, and on which thread.
class recording_listener : public event::listener {
public:
    using listener::listener;

    struct call {
        QString name;
        QStringList args;
        QString type;
        QString value;
        // The handler is itself the thread it dispatches on, so the test can compare this pointer
        // with the handler's address.
        QThread* thread = nullptr;
    };

    void on_event(const QString& name, const QStringList& args, const QString& type, const QString& value) override
    {
        // Runs on the handler's thread while the test's thread may be reading; growing the vector
        // without the lock could move it under a reader.
        QMutexLocker lock(&mutex);
        calls.push_back({name, args, type, value, QThread::currentThread()});
    }

    // Hands out a copy made under the lock, so the caller can walk it while further events still
    // arrive.
    std::vector<call> taken()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }

    size_t count()
    {
        QMutexLocker lock(&mutex);
        return calls.size();
    }

    QMutex mutex;
    std::vector<call> calls;
};

// As the core's listener: a "macro" attachment plays the macro into the processor.
class macro_listener : public event::listener {
public:
    explicit macro_listener(cmd_processor& processor) : listener("core"), processor_(processor) { }

    void on_event(const QString&, const QStringList&, const QString& type, const QString& value) override
    {
        // A value that names no recorded macro is passed over, so an attachment may refer to a
        // macro that does not exist.
        if (type == "macro" && processor_.macros().contains(value)) {
            processor_.macros().play(value);
        }
    }

private:
    cmd_processor& processor_;
};

}  // namespace

TEST(event_handler, attachments_fire_only_for_their_exact_arguments_on_the_handlers_thread)
{
    event::handler handler;
    recording_listener core("core");
    // Subscribing decides which names reach this listener; attaching decides which argument lists
    // of those names lead to a call. Both are needed.
    core.subscribe({"scanner_done", "widget_changed"}, &handler);
    handler.attach("scanner_done", {}, "macro", "any_scan");
    handler.attach("scanner_done", {"manual"}, "macro", "first");
    handler.attach("scanner_done", {"manual"}, "macro", "by_hand");  // replaces the one before
    handler.attach("task_done", {"x"}, "macro", "never");  // nobody subscribed "task_done"
    // detach tells whether there was something to remove; nothing was attached for "autostop".
    EXPECT_FALSE(handler.detach("scanner_done", {"autostop"}));

    // Posted before the thread runs: they wait in the queue.
    core.raise_event("scanner_done", {});
    core.raise_event("scanner_done", {"manual"});
    core.raise_event("task_done", {"x"});
    core.raise_event("scanner_done", {});
    // No attachment has exactly this argument, and the one with an empty list does not stand in
    // for it. Of the five raised events three therefore match: empty, "manual", empty.
    core.raise_event("scanner_done", {"autostop"});
    EXPECT_EQ(core.count(), 0u);
    handler.launch();
    ASSERT_TRUE(command_receiver::wait_for([&] { return core.count() == 3u; }));
    core.raise_event("widget_changed", {"w", "value"});  // subscribed, nothing attached
    // Raised after the event without an attachment, so its arrival as the fourth call shows that
    // the one before it was passed over and did not stop the queue.
    core.raise_event("scanner_done", {});
    ASSERT_TRUE(command_receiver::wait_for([&] { return core.count() == 4u; }));

    const auto calls = core.taken();
    QStringList values;
    for (const auto& c : calls) {
        values << c.value;
        EXPECT_EQ(c.thread, &handler);
        EXPECT_EQ(c.type, "macro");
    }
    // Queue order is kept: the three early events, then the late one. "by_hand" stands where
    // "first" was attached before being replaced.
    EXPECT_EQ(values, (QStringList{"any_scan", "by_hand", "any_scan", "any_scan"}));
    EXPECT_EQ(calls.at(1).args, QStringList{"manual"});

    EXPECT_TRUE(handler.detach("scanner_done", {"manual"}));
    EXPECT_FALSE(handler.detach("scanner_done", {"manual"}));
}

TEST(event_handler, the_listing_names_each_listener_with_its_events_and_attachments)
{
    event::handler handler;
    recording_listener core("core");
    recording_listener window("main_window");
    // A listener that subscribes to no event has no entry in the listing below.
    window.subscribe({}, &handler);
    // The first word alone is the event's name: "widget_changed extra words" is listed as
    // "widget_changed".
    core.subscribe({"scanner_done", "widget_changed extra words"}, &handler);
    EXPECT_EQ(handler.attached_events(),
              (event::handler::listing{{"core", {{"scanner_done", {}}, {"widget_changed", {}}}}}));

    handler.attach("widget_changed", {"w", "value"}, "macro", "m");
    handler.attach("tasks_done", {}, "macro", "t");  // no listener: left out
    EXPECT_EQ(handler.attached_events(),
              (event::handler::listing{
                  {"core",
                   {{"scanner_done", {}}, {"widget_changed", {"args: \"w value\", type: \"macro\", value: \"m\""}}}}}));
    // The key is the name, a space and the arguments joined by spaces, so an empty argument list
    // leaves the trailing space.
    EXPECT_EQ(event::handler::key("tasks_done", {}), "tasks_done ");
    EXPECT_EQ(event::handler::key("widget_changed", {"w", "value"}), "widget_changed w value");

    // A null listener takes the name out of the registry.
    handler.register_listener("scanner_done", nullptr);
    EXPECT_EQ(handler.attached_events().value("core").keys(), QStringList{"widget_changed"});

    // Without a handler, raising does nothing.
    recording_listener alone("alone");
    alone.raise_event("scanner_done", {});
}

TEST(event_handler, events_from_many_threads_keep_their_order_while_attachments_change)
{
    event::handler handler;
    recording_listener core("core");
    core.subscribe({"tick", "noise"}, &handler);
    handler.launch();
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    // All 2000 attachments exist before the first event is raised, one for each thread and index,
    // so each event finds its own and none is dropped.
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            handler.attach("tick", {QString::number(t), QString::number(i)}, "macro", QString::number(i));
        }
    }
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                core.raise_event("tick", {QString::number(t), QString::number(i)});
            }
        });
    }
    // Attachments and listings change on this thread while the handler dispatches.
    for (int i = 0; i < 2000; ++i) {
        // "noise" is subscribed but never raised, so these changes stir the attachments without
        // adding calls to the count.
        handler.attach("noise", {QString::number(i)}, "macro", "n");
        handler.detach("noise", {QString::number(i)});
        (void)handler.attached_events();
    }
    for (auto& p : posters) {
        p.join();
    }
    ASSERT_TRUE(command_receiver::wait_for([&] { return core.count() == size_t(threads * per_thread); }));
    // next[t] is the index expected next from thread t. Threads may interleave freely: 0/0, 1/0,
    // 0/1 passes, while 0/1 before 0/0 fails.
    std::vector<int> next(threads, 0);
    for (const auto& c : core.taken()) {
        const int t = c.args.value(0).toInt();
        EXPECT_EQ(c.value.toInt(), next[t]++);
    }
}

TEST(event_handler, an_attached_macro_is_played_into_the_processor_in_order)
{
    scripting::cmddb::build();
    cmd_processor processor;
    command_receiver receiver(processor);
    event::handler handler;
    macro_listener core(processor);
    core.subscribe({"scanner_done"}, &handler);
    handler.launch();
    // As the core executes events.attach: the first named parameter is the type.
    receiver.during = [&](const command_receiver::call& c) {
        // For the first line below this becomes attach("scanner_done", {"manual"}, "macro",
        // "after_scan"): the first argument is the event, the rest are the event's own arguments.
        if (c.command == scripting::cmd_id::make(scripting::attach_event)) {
            handler.attach(c.args.value(0), c.args.mid(1), c.params.firstKey(), c.params.first());
        }
    };
    receiver.run({"macro.record after_scan", "print one", "print two", "macro.stop"});
    receiver.run({"events.attach scanner_done manual --macro=after_scan", "events.attach scanner_done --macro=none"});
    // The lines between macro.record and macro.stop are recorded and not handed over, so the two
    // attach commands are the only calls so far.
    ASSERT_EQ(receiver.calls.size(), 2u);

    core.raise_event("scanner_done", {"manual"});
    core.raise_event("scanner_done", {});  // its macro does not exist: nothing is played
    core.raise_event("scanner_done", {"manual"});
    // Two attach calls plus two plays of two prints make six. Waiting also processes the GUI
    // thread's events, which the processor needs for each hand-off.
    ASSERT_TRUE(command_receiver::wait_for([&] { return receiver.calls.size() == 6u; }));
    QStringList printed;
    // The first two calls are the attach commands; what the macro printed starts at index 2.
    for (size_t i = 2; i < receiver.calls.size(); ++i) {
        printed << receiver.calls.at(i).args.join(' ');
    }
    EXPECT_EQ(printed, (QStringList{"one", "two", "one", "two"}));
}
