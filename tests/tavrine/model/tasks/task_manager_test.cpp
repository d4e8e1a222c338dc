/*
 * Checks how a manager runs many flows side by side: which pending flow gets a free place, and in
 * which order the signals go out. A test adds flows, selects them with enqueue(), starts them with
 * run() and then stands in for the worker by calling task_finished() for a flow's current task. A
 * recorder turns the signals into texts, and most checks compare that list exactly, so the order
 * of emission is part of what is fixed here. Later tests call back into the manager from inside
 * its signals, tie flows to a shared device by keys, and bound them by a capacity.
 */
#include "model/tasks/task_manager.h"

#include <QEventLoop>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>
#include <initializer_list>

using tasks::manager;
using tasks::task;

namespace {

// Records every signal of the manager as one text, in emission order.
struct recorder {
    // The lambdas capture this and are connected without a receiver object, so the connections
    // last as long as the manager. The recorder therefore has to stay alive, at the same address,
    // while the manager emits.
    explicit recorder(manager& m)
    {
        QObject::connect(&m, &manager::flow_started, [this](const QString& f) { events << "started " + f; });
        QObject::connect(&m, &manager::flow_ended, [this](const QString& f) { events << "ended " + f; });
        // The uuid is left out of the text because it differs from run to run and could not be
        // compared with a fixed list.
        QObject::connect(&m, &manager::task_running, [this](const QString& f, const QString& name, const QString&) {
            events << "task " + f + " " + name;
        });
    }

    // Hands over the events and empties the list, so each comparison sees just what happened since
    // the last call.
    QStringList take()
    {
        QStringList out = events;
        events.clear();
        return out;
    }

    QStringList events;
};

void add(manager& m, const QString& ident, std::initializer_list<const char*> types)
{
    // add_flow() replaces a flow of the same ident, so the tasks always go into an empty queue.
    // They have no parent and run in the order given.
    auto l = m.add_flow(ident);
    for (const char* type : types) {
        l->add_task(task(QString::fromLatin1(type)));
    }
}

QStringList idents(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* n : names) {
        out << QString::fromLatin1(n);
    }
    return out;
}

}  // namespace

TEST(task_manager, limit_two_starts_the_next_pending_flow_before_announcing_an_end)
{
    manager m;
    recorder r(m);
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        add(m, QString::fromLatin1(id), {"identify"});
    }
    m.set_limit(2);
    m.enqueue(idents({"a", "b", "c", "d", "e"}));
    // With false as first argument the 0 is not taken as a limit: the standing limit of 2 applies,
    // so a and b start and three flows stay pending.
    m.run(false, 0);
    EXPECT_EQ(r.take(), idents({"started a", "task a identify", "started b", "task b identify"}));
    EXPECT_EQ(m.running_count(), 2u);

    // The single task of a was its last, so a gives up its place. The place goes to c at once, and
    // c's two signals come before the end of a; a receiver of flow_ended already finds the next
    // flow running.
    m.task_finished(QStringLiteral("a"));
    EXPECT_EQ(r.take(), idents({"started c", "task c identify", "ended a"}));
    m.task_finished(QStringLiteral("c"));
    EXPECT_EQ(r.take(), idents({"started d", "task d identify", "ended c"}));
    m.task_finished(QStringLiteral("b"));
    EXPECT_EQ(r.take(), idents({"started e", "task e identify", "ended b"}));
    // Nothing is pending any more, so from here on an end brings no start.
    m.task_finished(QStringLiteral("e"));
    m.task_finished(QStringLiteral("d"));
    EXPECT_EQ(r.take(), idents({"ended e", "ended d"}));
    EXPECT_EQ(m.running_count(), 0u);
    // Running the flows does not use up the selection; it still holds all five.
    EXPECT_EQ(m.selected_count(), 5);
}

TEST(task_manager, one_run_limit_runs_flows_one_by_one_then_the_standing_limit_returns)
{
    manager m;
    recorder r(m);
    for (const char* id : {"a", "b", "c"}) {
        add(m, QString::fromLatin1(id), {"identify"});
    }
    m.set_limit(4);
    m.enqueue(idents({"a", "b", "c"}));
    // The limit of 1 replaces the standing 4 for this run alone.
    m.run(true, 1);
    EXPECT_EQ(r.take(), idents({"started a", "task a identify"}));
    EXPECT_EQ(m.limit(), 1u);

    m.task_finished(QStringLiteral("a"));
    EXPECT_EQ(r.take(), idents({"started b", "task b identify", "ended a"}));
    EXPECT_EQ(m.limit(), 1u);

    m.task_finished(QStringLiteral("b"));
    EXPECT_EQ(r.take(), idents({"started c", "task c identify", "ended b"}));
    // The standing limit is back as soon as c, the last pending flow, has started, not when the
    // run is over. c is still running at this point.
    EXPECT_EQ(m.limit(), 4u);

    m.task_finished(QStringLiteral("c"));
    EXPECT_EQ(r.take(), idents({"ended c"}));
    EXPECT_EQ(m.running_count(), 0u);
}

TEST(task_manager, limit_zero_starts_every_selected_flow_at_once)
{
    manager m;
    recorder r(m);
    for (const char* id : {"a", "b", "c", "d"}) {
        add(m, QString::fromLatin1(id), {"identify"});
    }
    // The flows start in the order they were selected, not in ident order, and with a limit of 0
    // none has to wait.
    m.enqueue(idents({"d", "b", "a", "c"}));
    m.run(false, 0);
    EXPECT_EQ(r.take(),
              idents({"started d", "task d identify", "started b", "task b identify", "started a", "task a identify",
                      "started c", "task c identify"}));
    EXPECT_EQ(m.running_count(), 4u);
    EXPECT_EQ(m.limit(), 0u);
}

TEST(task_manager, raising_the_limit_starts_pending_flows_only_while_flows_run)
{
    manager idle;
    recorder idle_r(idle);
    add(idle, QStringLiteral("a"), {"identify"});
    // Nothing runs here, so a higher limit must not start a flow by itself.
    idle.set_limit(3);
    EXPECT_TRUE(idle_r.take().isEmpty());
    EXPECT_EQ(idle.running_count(), 0u);

    manager m;
    recorder r(m);
    for (const char* id : {"a", "b", "c", "d"}) {
        add(m, QString::fromLatin1(id), {"identify"});
    }
    m.set_limit(1);
    m.enqueue(idents({"a", "b", "c", "d"}));
    m.run(false, 0);
    EXPECT_EQ(r.take(), idents({"started a", "task a identify"}));
    // Going from 1 to 3 opens two places while a runs. b and c take them at once, and d stays
    // pending.
    m.set_limit(3);
    EXPECT_EQ(r.take(), idents({"started b", "task b identify", "started c", "task c identify"}));
    EXPECT_EQ(m.running_count(), 3u);
    EXPECT_EQ(m.limit(), 3u);
}

TEST(task_manager, run_skips_unknown_idents_and_flows_without_tasks)
{
    manager m;
    recorder r(m);
    m.add_flow(QStringLiteral("empty"));
    add(m, QStringLiteral("a"), {"identify"});
    m.set_limit(1);
    // Neither ghost, which was never added, nor empty, which has no tasks, may take the single
    // place or emit a signal. Otherwise a would not start under a limit of 1. Both still count as
    // selected.
    m.enqueue(idents({"ghost", "empty", "a"}));
    m.run(false, 0);
    EXPECT_EQ(r.take(), idents({"started a", "task a identify"}));
    EXPECT_EQ(m.running_count(), 1u);
    EXPECT_EQ(m.selected_count(), 3);
    m.task_finished(QStringLiteral("a"));
    EXPECT_EQ(r.take(), idents({"ended a"}));
    EXPECT_EQ(m.running_count(), 0u);
}

TEST(task_manager, finishing_a_task_with_a_successor_announces_only_the_successor)
{
    manager m;
    recorder r(m);
    add(m, QStringLiteral("a"), {"identify", "check_updates"});
    m.enqueue(idents({"a"}));
    m.run(false, 0);
    r.take();
    // The uuid is kept to show below that the flow really moved on to another task.
    const QString first = m.flow(QStringLiteral("a"))->current_task().uuid();
    m.task_finished(QStringLiteral("a"));
    // A flow with a task left keeps its place, so there is neither an end nor a start, and the
    // running count stays 1.
    EXPECT_EQ(r.take(), idents({"task a check_updates"}));
    EXPECT_NE(m.flow(QStringLiteral("a"))->current_task().uuid(), first);
    EXPECT_EQ(m.running_count(), 1u);
}

TEST(task_manager, a_flow_that_ended_can_run_again_with_new_tasks)
{
    manager m;
    recorder r(m);
    add(m, QStringLiteral("a"), {"identify"});
    m.enqueue(idents({"a"}));
    m.run(false, 0);
    m.task_finished(QStringLiteral("a"));
    r.take();

    // An ended flow stays known and selected, so a new task and another run() are enough, without
    // a second enqueue(). The finished identify is gone from the queue, and reboot is the first to
    // run.
    m.flow(QStringLiteral("a"))->add_task(task(QStringLiteral("reboot")));
    m.run(false, 0);
    EXPECT_EQ(r.take(), idents({"started a", "task a reboot"}));
    EXPECT_EQ(m.running_count(), 1u);
}

TEST(task_manager, starting_a_running_flow_changes_nothing)
{
    manager m;
    recorder r(m);
    add(m, QStringLiteral("a"), {"identify", "flash"});
    add(m, QStringLiteral("b"), {"identify"});
    m.enqueue(idents({"a", "b"}));
    m.run(false, 0);
    r.take();
    const QString current = m.flow(QStringLiteral("a"))->current_task().uuid();

    // Starting a flow that already runs must not advance its line, or identify would be skipped
    // without having finished.
    m.start_flow(QStringLiteral("a"));
    // A second run over the same selection queues the running flows again.
    m.run(false, 0);
    EXPECT_TRUE(r.take().isEmpty());
    EXPECT_EQ(m.running_count(), 2u);
    EXPECT_EQ(m.flow(QStringLiteral("a"))->current_task().uuid(), current);
    // Both tasks are still there: identify as the current one and flash behind it.
    EXPECT_EQ(m.flow(QStringLiteral("a"))->queue_size(), 2);

    // The first call moves a on to flash, the second ends it. Having been queued twice must not
    // start a or b again after their end.
    m.task_finished(QStringLiteral("a"));
    m.task_finished(QStringLiteral("a"));
    m.task_finished(QStringLiteral("b"));
    EXPECT_EQ(r.take(), idents({"task a flash", "ended a", "ended b"}));
    EXPECT_EQ(m.running_count(), 0u);
}

TEST(task_manager, start_flow_ignores_the_limit)
{
    manager m;
    recorder r(m);
    add(m, QStringLiteral("a"), {"identify"});
    add(m, QStringLiteral("b"), {"change_ip"});
    m.set_limit(1);
    m.enqueue(idents({"a"}));
    m.run(false, 0);
    // The limit of 1 is already reached by a. A direct start_flow() goes past it, so two flows run
    // at once.
    m.start_flow(QStringLiteral("b"));
    EXPECT_EQ(r.take(), idents({"started a", "task a identify", "started b", "task b change_ip"}));
    EXPECT_EQ(m.running_count(), 2u);
}

TEST(task_manager, finishing_a_task_of_a_flow_that_does_not_run_changes_nothing)
{
    manager m;
    recorder r(m);
    add(m, QStringLiteral("idle"), {"identify"});
    add(m, QStringLiteral("a"), {"identify"});
    m.enqueue(idents({"a"}));
    m.run(false, 0);
    r.take();

    // idle has a task but was not started, and ghost does not exist. Neither call may move a line
    // on or lower the running count, which would open a place that is not free.
    m.task_finished(QStringLiteral("idle"));
    m.task_finished(QStringLiteral("ghost"));
    EXPECT_TRUE(r.take().isEmpty());
    EXPECT_EQ(m.running_count(), 1u);
    EXPECT_FALSE(m.flow(QStringLiteral("idle"))->has_current());
    // The queued task is still waiting for a proper start.
    EXPECT_EQ(m.flow(QStringLiteral("idle"))->queue_size(), 1);
}

TEST(task_manager, removing_a_running_flow_ends_it_and_frees_its_place)
{
    manager m;
    recorder r(m);
    add(m, QStringLiteral("a"), {"identify", "flash"});
    add(m, QStringLiteral("b"), {"identify"});
    m.set_limit(1);
    m.enqueue(idents({"a", "b"}));
    m.run(false, 0);
    r.take();

    // The return value is the number of flows removed. Removal in the middle of a run follows the
    // order of a normal end: b takes the place first, then the end of a is announced, although its
    // flash never ran.
    EXPECT_EQ(m.remove_flow(QStringLiteral("a")), 1);
    EXPECT_EQ(r.take(), idents({"started b", "task b identify", "ended a"}));
    EXPECT_EQ(m.running_count(), 1u);
    EXPECT_FALSE(m.contains(QStringLiteral("a")));

    // A late completion of the removed flow's task is not counted again.
    m.task_finished(QStringLiteral("a"));
    EXPECT_TRUE(r.take().isEmpty());
    m.task_finished(QStringLiteral("b"));
    EXPECT_EQ(r.take(), idents({"ended b"}));
    EXPECT_EQ(m.running_count(), 0u);

    // b has already ended, so removing it emits nothing. The second removal finds no flow and
    // returns 0.
    EXPECT_EQ(m.remove_flow(QStringLiteral("b")), 1);
    EXPECT_EQ(m.remove_flow(QStringLiteral("b")), 0);
    EXPECT_TRUE(r.take().isEmpty());
}

TEST(task_manager, clearing_while_flows_run_ends_them_and_later_runs_still_start)
{
    manager m;
    recorder r(m);
    // The flows are added and selected as b, a, c. With a limit of 2, b and a run while c waits.
    for (const char* id : {"b", "a", "c"}) {
        add(m, QString::fromLatin1(id), {"identify"});
    }
    m.set_limit(2);
    m.enqueue(idents({"b", "a", "c"}));
    m.run(false, 0);
    r.take();

    // 99 cannot be a running count with three flows, so the 0 checked below also proves that the
    // receiver was called.
    std::uint32_t running_seen_at_end = 99;
    QObject::connect(&m, &manager::flow_ended, [&] { running_seen_at_end = m.running_count(); });
    m.clear();
    // The ends come in ident order, not in the order of the starts. c never started and gets no
    // end. The running count is already 0 when a receiver hears of an end.
    EXPECT_EQ(r.take(), idents({"ended a", "ended b"}));
    EXPECT_EQ(running_seen_at_end, 0u);
    EXPECT_EQ(m.running_count(), 0u);
    EXPECT_EQ(m.flow_count(), 0);

    for (const char* id : {"x", "y", "z"}) {
        add(m, QString::fromLatin1(id), {"identify"});
    }
    // The limit of 2 outlives clear(), and no place is left occupied by the removed flows: x and y
    // start, z waits.
    m.enqueue(idents({"x", "y", "z"}));
    m.run(false, 0);
    EXPECT_EQ(r.take(), idents({"started x", "task x identify", "started y", "task y identify"}));
    EXPECT_EQ(m.running_count(), 2u);
}

TEST(task_manager, a_flow_removed_by_a_flow_started_receiver_gets_no_task)
{
    manager m;
    recorder r(m);
    add(m, QStringLiteral("a"), {"identify"});
    // Qt calls receivers in the order they were connected, so the recorder notes the start before
    // this one removes the flow. The manager then has to look again whether the flow still exists
    // before it announces a task.
    QObject::connect(&m, &manager::flow_started, [&](const QString& f) { m.remove_flow(f); });
    m.enqueue(idents({"a"}));
    m.run(false, 0);
    EXPECT_EQ(r.take(), idents({"started a", "ended a"}));
    EXPECT_EQ(m.running_count(), 0u);
}

TEST(task_manager, receivers_that_finish_tasks_at_once_see_a_consistent_state)
{
    for (std::uint32_t limit : {0u, 1u, 2u}) {
        SCOPED_TRACE(limit);
        manager m;
        const QStringList all = idents({"a", "b", "c", "d", "e"});
        for (const QString& id : all) {
            add(m, id, {"identify", "check_updates", "flash"});
        }
        m.set_limit(limit);

        // Receivers count mismatches instead of asserting inside the signal; the sum is checked
        // once the run is over.
        QMap<QString, int> started, ended, tasks_seen;
        int inconsistent = 0;
        QObject::connect(&m, &manager::flow_started, [&](const QString& f) {
            ++started[f];
            // A flow has to count as running when its start is announced, and the count must not
            // go above the limit even between two flows.
            if (!m.is_running(f) || (limit != 0 && m.running_count() > limit)) {
                ++inconsistent;
            }
        });
        QObject::connect(&m, &manager::flow_ended, [&](const QString& f) {
            ++ended[f];
            // When its end is announced, a flow has to be off the running list, must have started
            // exactly once and must have no current task left.
            if (m.is_running(f) || started.value(f) != 1 || m.flow(f)->has_current()) {
                ++inconsistent;
            }
        });
        QObject::connect(&m, &manager::task_running, [&](const QString& f, const QString&, const QString& uuid) {
            ++tasks_seen[f];
            if (!m.is_running(f) || m.flow(f)->current_task().uuid() != uuid) {
                ++inconsistent;
            }
            // This has to come last in the receiver. It can move the flow on, after which the uuid
            // compared above would no longer be that of the current task.
            m.task_finished(f);
        });

        m.enqueue(all);
        m.run(false, 0);
        EXPECT_EQ(inconsistent, 0);
        EXPECT_EQ(m.running_count(), 0u);
        for (const QString& id : all) {
            EXPECT_EQ(started.value(id), 1) << id.toStdString();
            EXPECT_EQ(ended.value(id), 1) << id.toStdString();
            EXPECT_EQ(tasks_seen.value(id), 3) << id.toStdString();
            EXPECT_EQ(m.flow(id)->queue_size(), 0);
        }
    }
}

TEST(task_manager, short_idents_take_the_first_free_four_character_window)
{
    manager m;
    const QString first = QStringLiteral("{12345678-aaaa-bbbb-cccc-dddddddddddd}");
    const QString second = QStringLiteral("{12345678-eeee-ffff-0000-111111111111}");
    m.add_flow(first);
    m.add_flow(second);
    // Both idents begin with 12345678. The first takes 1234; for the second that is taken, so the
    // window moves one character on to 2345.
    EXPECT_EQ(m.short_ident(first), QStringLiteral("1234"));
    EXPECT_EQ(m.short_ident(second), QStringLiteral("2345"));
    EXPECT_EQ(m.resolve_ident(QStringLiteral("2345")), second);
    // A full ident resolves to itself; an unknown or empty text gives an empty string.
    EXPECT_EQ(m.resolve_ident(first), first);
    EXPECT_TRUE(m.resolve_ident(QStringLiteral("9999")).isEmpty());
    EXPECT_TRUE(m.resolve_ident(QString()).isEmpty());

    // Short idents stay reserved after their flow is gone.
    m.remove_flow(first);
    EXPECT_EQ(m.resolve_ident(QStringLiteral("1234")), first);
    const QString third = QStringLiteral("{12345678-2222-3333-4444-555555555555}");
    m.add_flow(third);
    // Although the flow of 1234 is gone, its short ident is not given out again. With 1234 and
    // 2345 taken, the third flow gets 3456.
    EXPECT_EQ(m.short_ident(third), QStringLiteral("3456"));
}

TEST(task_manager, short_idents_of_short_texts)
{
    manager m;
    // The cases share one manager, so their order matters. abcde takes abcd before {abcd-f} asks
    // for it, and ab takes ab before {ab}, which has to make do with b. When -a-b comes, both ab
    // and b are gone. An empty result means that the flow has no short ident.
    const struct {
        const char* ident;
        const char* expected;
    } cases[] = {
        {"abcd", ""},  // exactly four characters: no window
        {"abcde", "abcd"},  // the last window is never tried
        {"{abcd-f}", ""},  // its only window is taken
        {"ab", "ab"},      {"{ab}", "b"}, {"-a-b", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident);
        const QString ident = QString::fromLatin1(c.ident);
        m.add_flow(ident);
        EXPECT_EQ(m.short_ident(ident), QString::fromLatin1(c.expected));
    }
}

TEST(task_manager, flows_are_listed_in_ident_order_and_replaced_by_ident)
{
    manager m;
    add(m, QStringLiteral("b"), {"identify"});
    add(m, QStringLiteral("a"), {"identify"});
    EXPECT_EQ(m.flow_idents(), idents({"a", "b"}));
    EXPECT_EQ(m.flow_count(), 2);
    EXPECT_TRUE(m.contains(QStringLiteral("a")));
    // Looking up an unknown ident gives a null pointer and must not create an entry, which is why
    // the count is checked again.
    EXPECT_EQ(m.flow(QStringLiteral("nothing")), nullptr);
    EXPECT_EQ(m.flow_count(), 2);

    // Adding a known ident puts a new flow in place of the old one, and the identify queued before
    // goes with it.
    m.add_flow(QStringLiteral("a"));
    EXPECT_EQ(m.flow(QStringLiteral("a"))->queue_size(), 0);
}

namespace {

// A receiver that ends every task inside task_running, as a task that fails at once does.
void finish_every_task_at_once(manager& m)
{
    QObject::connect(&m, &manager::task_running,
                     [&m](const QString& f, const QString&, const QString&) { m.task_finished(f); });
}

}  // namespace

TEST(task_manager, tasks_ended_inside_task_running_keep_the_order_of_signals)
{
    // The order a receiver that ends tasks at once has always seen: each ended task is
    // followed at once by the next one, or by the flow that takes the freed place, and the
    // ends follow last, innermost first.
    const QString expected =
        QStringLiteral("started a, task a identify, task a flash, started b, task b identify, task b flash, "
                       "started c, task c identify, task c flash, ended c, ended b, ended a");
    for (std::uint32_t limit : {0u, 1u, 2u}) {
        SCOPED_TRACE(limit);
        manager m;
        recorder r(m);
        for (const char* id : {"a", "b", "c"}) {
            add(m, QString::fromLatin1(id), {"identify", "flash"});
        }
        // Connected after the recorder on purpose of order: each event is noted before the
        // receiver here ends the task. The other way round, the nested signals would be recorded
        // before the one that caused them.
        finish_every_task_at_once(m);
        m.set_limit(limit);
        // The text is the same for every limit, because a has run through both tasks and given up
        // its place before run() can start a second flow beside it.
        m.enqueue(idents({"a", "b", "c"}));
        m.run(false, 0);
        EXPECT_EQ(r.take().join(QStringLiteral(", ")).toStdString(), expected.toStdString());
        EXPECT_EQ(m.running_count(), 0u);
    }
}

TEST(task_manager, twenty_thousand_flows_whose_tasks_end_at_once_all_run_to_the_end)
{
    // Each completion arrives inside the signal of the task it ends, and it leads to the next
    // signal. With 20000 flows of 4 tasks that makes a chain of 80000 completions, so the manager
    // must not go one call deeper for each of them, or the stack would run out.
    constexpr int flows = 20000;
    constexpr int tasks_per_flow = 4;
    QStringList all;
    for (int i = 0; i < flows; ++i) {
        all << QStringLiteral("flow-%1").arg(i, 5, 10, QLatin1Char('0'));
    }
    for (std::uint32_t limit : {0u, 8u, 256u}) {
        SCOPED_TRACE(limit);
        manager m;
        for (const QString& id : qAsConst(all)) {
            add(m, id, {"identify", "check_updates", "flash", "reboot"});
        }
        int tasks_seen = 0;
        int ended = 0;
        QObject::connect(&m, &manager::task_running,
                         [&](const QString&, const QString&, const QString&) { ++tasks_seen; });
        QObject::connect(&m, &manager::flow_ended, [&](const QString&) { ++ended; });
        finish_every_task_at_once(m);
        // With 0 there is no limit, while 8 and 256 are far below the number of flows, so places
        // have to be passed on again and again until the pending flows are used up.
        m.set_limit(limit);
        m.enqueue(all);
        m.run(false, 0);
        EXPECT_EQ(tasks_seen, flows * tasks_per_flow);
        EXPECT_EQ(ended, flows);
        EXPECT_EQ(m.running_count(), 0u);
    }
}

TEST(task_manager, calls_from_receivers_mixed_with_later_ones_keep_the_order_of_signals)
{
    // Identify ends inside its signal, flash later; the start of b also starts d out of turn,
    // and ending a's identify also raises the limit. The order is the one today's receivers see.
    manager m;
    recorder r(m);
    for (const char* id : {"a", "b", "c", "d"}) {
        add(m, QString::fromLatin1(id), {"identify", "flash"});
    }
    QStringList later;
    QObject::connect(&m, &manager::task_running, [&](const QString& f, const QString& name, const QString&) {
        // A flash is just noted here and ended by the loop after run(), while an identify ends
        // inside its own signal.
        if (name == QLatin1String("flash")) {
            later << f;
            return;
        }
        m.task_finished(f);
        if (f == QLatin1String("a")) {
            // The limit goes from 1 to 2 while a's identify is still being announced, so b can
            // start beside a.
            m.set_limit(2);
        }
    });
    QObject::connect(&m, &manager::flow_started, [&](const QString& f) {
        if (f == QLatin1String("b")) {
            // d starts from within the start of b and regardless of the limit. That is why both
            // tasks of d are announced before the first task of b.
            m.start_flow(QStringLiteral("d"));
        }
    });
    m.set_limit(1);
    m.enqueue(idents({"a", "b", "c", "d"}));
    m.run(false, 0);
    // The list holds a, d and b at first. Ending a leaves d and b running, which fills the limit
    // of 2, so nothing starts. Ending d frees a place for c, whose flash is then added to the list
    // while the loop runs.
    while (!later.isEmpty()) {
        m.task_finished(later.takeFirst());
    }
    EXPECT_EQ(r.take().join(QStringLiteral(", ")).toStdString(),
              "started a, task a identify, task a flash, started b, started d, task d identify, task d flash, "
              "task b identify, task b flash, ended a, started c, task c identify, task c flash, ended d, "
              "ended b, ended c");
    EXPECT_EQ(m.running_count(), 0u);
}

TEST(task_manager, a_call_from_an_event_loop_that_a_receiver_runs_takes_effect_at_once)
{
    // A receiver that waits in an event loop (a question to the user, say) must not hold up
    // the other flows: a task ended meanwhile moves its flow on while the loop still runs.
    manager m;
    add(m, QStringLiteral("a"), {"identify", "flash"});
    add(m, QStringLiteral("b"), {"identify", "flash"});
    bool waiting = false;
    bool announced_while_waiting = false;
    QObject::connect(&m, &manager::task_running, [&](const QString& f, const QString& name, const QString&) {
        // This receiver is entered again for a's flash from inside the loop below. If the manager
        // put the call off until b's signal had returned, waiting would be false again by then and
        // the test would fail.
        if (f == QLatin1String("a") && name == QLatin1String("flash"))
            announced_while_waiting = waiting;
        if (f == QLatin1String("b") && name == QLatin1String("identify")) {
            QEventLoop loop;
            // The timer fires once loop.exec() handles events, so a's identify ends while the
            // signal for b's identify is still being delivered.
            QTimer::singleShot(0, &loop, [&] {
                m.task_finished(QStringLiteral("a"));
                loop.quit();
            });
            waiting = true;
            loop.exec();
            waiting = false;
        }
    });
    m.enqueue(idents({"a", "b"}));
    m.run(false, 0);
    EXPECT_TRUE(announced_while_waiting);
    EXPECT_EQ(m.flow(QStringLiteral("a"))->current_task().type(), "flash");
    EXPECT_EQ(m.running_count(), 2u);
}

TEST(task_manager, flows_of_one_device_run_one_after_the_other_while_other_devices_go_on)
{
    manager m;
    recorder r(m);
    for (const char* id : {"a", "b", "c"})
        add(m, QString::fromLatin1(id), {"identify", "flash"});
    // a and b name the same address; c another.
    m.add_device_key(QStringLiteral("a"), QStringLiteral("address:10.0.0.1:34567"));
    m.add_device_key(QStringLiteral("b"), QStringLiteral("address:10.0.0.1:34567"));
    m.add_device_key(QStringLiteral("c"), QStringLiteral("address:10.0.0.2:34567"));
    m.enqueue(idents({"a", "b", "c"}));
    m.run(false, 0);
    // There is no limit, but b shares its address with a and is held back. It does not block c,
    // which was selected after it.
    EXPECT_EQ(r.take(), idents({"started a", "task a identify", "started c", "task c identify"}));

    m.task_finished(QStringLiteral("a"));
    // The device belongs to a for the whole flow, not for one task, so b still waits when a goes
    // on to flash.
    EXPECT_EQ(r.take(), idents({"task a flash"}));
    m.task_finished(QStringLiteral("a"));
    EXPECT_EQ(r.take(), idents({"started b", "task b identify", "ended a"}));
    // The two are b and c; c's identify was never finished.
    EXPECT_EQ(m.running_count(), 2u);
}

TEST(task_manager, flow_that_learns_a_serial_another_flow_holds_waits_before_its_next_task)
{
    manager m;
    recorder r(m);
    for (const char* id : {"a", "b"})
        add(m, QString::fromLatin1(id), {"identify", "flash"});
    // The addresses differ, so nothing shows yet that both flows mean one device, and both start.
    m.add_device_key(QStringLiteral("a"), QStringLiteral("address:10.0.0.1:34567"));
    m.add_device_key(QStringLiteral("b"), QStringLiteral("address:device.example:34567"));
    m.enqueue(idents({"a", "b"}));
    m.run(false, 0);
    r.take();

    // Both identify the same serial; a learns it first.
    m.add_device_key(QStringLiteral("a"), QStringLiteral("serial:SN1"));
    m.task_finished(QStringLiteral("a"));
    // b learns the serial while it runs, when a already holds it. Its identify may finish, but
    // flash is held back, so just a's next task is announced.
    m.add_device_key(QStringLiteral("b"), QStringLiteral("serial:SN1"));
    m.task_finished(QStringLiteral("b"));
    EXPECT_EQ(r.take(), idents({"task a flash"}));
    // A flow that waits between two tasks still counts as running and keeps its place.
    EXPECT_EQ(m.running_count(), 2u);

    m.task_finished(QStringLiteral("a"));
    // The end of a sets the serial free, and b goes on with flash before that end is announced.
    EXPECT_EQ(r.take(), idents({"task b flash", "ended a"}));
    m.task_finished(QStringLiteral("b"));
    EXPECT_EQ(r.take(), idents({"ended b"}));
    EXPECT_EQ(m.running_count(), 0u);
}

TEST(task_manager, flows_that_would_wait_for_each_other_do_not_both_wait)
{
    manager m;
    recorder r(m);
    for (const char* id : {"a", "b"})
        add(m, QString::fromLatin1(id), {"identify", "flash"});
    m.enqueue(idents({"a", "b"}));
    m.run(false, 0);
    r.take();
    // a holds SN1 and b holds SN2 first; then each claims the serial of the other. If both waited,
    // neither would ever end and release its key.
    m.add_device_key(QStringLiteral("a"), QStringLiteral("serial:SN1"));
    m.add_device_key(QStringLiteral("b"), QStringLiteral("serial:SN2"));
    m.add_device_key(QStringLiteral("a"), QStringLiteral("serial:SN2"));
    m.add_device_key(QStringLiteral("b"), QStringLiteral("serial:SN1"));
    m.task_finished(QStringLiteral("a"));
    m.task_finished(QStringLiteral("b"));
    // a waits for b; b, whose wait would close the circle, goes on, and a follows once b ends.
    EXPECT_EQ(r.take(), idents({"task b flash"}));
    m.task_finished(QStringLiteral("b"));
    EXPECT_EQ(r.take(), idents({"task a flash", "ended b"}));
}

TEST(task_manager, capacity_bounds_the_flows_at_once_whatever_the_limit)
{
    manager m;
    recorder r(m);
    for (const char* id : {"a", "b", "c", "d"})
        add(m, QString::fromLatin1(id), {"identify"});
    // The capacity of 2 is lower than the limit of 3, and the smaller number decides how many
    // flows run.
    m.set_capacity(2);
    m.set_limit(3);
    m.enqueue(idents({"a", "b", "c", "d"}));
    m.run(false, 0);
    EXPECT_EQ(m.running_count(), 2u);
    // The freed place goes to c at once, so the count is 2 again.
    m.task_finished(QStringLiteral("a"));
    EXPECT_EQ(m.running_count(), 2u);
    EXPECT_EQ(r.take(),
              idents({"started a", "task a identify", "started b", "task b identify", "started c", "task c identify",
                      "ended a"}));

    // What waits for its turn can be taken out of the run; it never starts.
    EXPECT_EQ(m.drop_pending(), idents({"d"}));
    m.task_finished(QStringLiteral("b"));
    m.task_finished(QStringLiteral("c"));
    EXPECT_EQ(r.take(), idents({"ended b", "ended c"}));
    EXPECT_EQ(m.running_count(), 0u);
}

TEST(task_manager, serial_learnt_by_one_flow_holds_back_a_pending_flow_of_the_same_address)
{
    manager m;
    recorder r(m);
    for (const char* id : {"first", "alias", "second"})
        add(m, QString::fromLatin1(id), {"identify", "flash"});
    m.add_device_key(QStringLiteral("first"), QStringLiteral("address:10.0.0.1:34567"));
    m.add_device_key(QStringLiteral("second"), QStringLiteral("address:10.0.0.1:34567"));
    m.add_device_key(QStringLiteral("alias"), QStringLiteral("address:10.0.0.9:34567"));
    // first and alias have different addresses and start together. second shares first's address
    // and stays pending.
    m.enqueue(idents({"first", "alias", "second"}));
    m.run(false, 0);
    r.take();
    // first and alias turn out to be one device; alias learns it first and goes on.
    m.add_device_key(QStringLiteral("alias"), QStringLiteral("serial:SN1"));
    m.task_finished(QStringLiteral("alias"));
    // first now carries a serial that alias holds, so it has to wait after its identify, while it
    // keeps its own address.
    m.add_device_key(QStringLiteral("first"), QStringLiteral("serial:SN1"));
    m.task_finished(QStringLiteral("first"));
    EXPECT_EQ(r.take(), idents({"task alias flash"}));
    // The end of alias frees the serial for first, which goes on with flash. second still may not
    // start, because first keeps the shared address until it ends.
    m.task_finished(QStringLiteral("alias"));
    EXPECT_EQ(r.take(), idents({"task first flash", "ended alias"}));
    // second, of first's address, has learnt the serial too: it starts only after first.
    m.task_finished(QStringLiteral("first"));
    EXPECT_EQ(r.take(), idents({"started second", "task second identify", "ended first"}));
}
