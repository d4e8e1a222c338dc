/*
 * Checks the parts a flow is made of: tasks that point to a parent by uuid, and a line that queues
 * tasks, steps through them and keeps the flow's variables and typed state. The queue tests add
 * tasks, call advance() to make the first one current, and compare current_task(), queue_size()
 * and dependents() after each step. A current task stays in the queue until the next advance(), so
 * the sizes include it. The other tests cover the text rows built from variables and state, and
 * the upgrade stage that the state keeps for a task.
 */
#include "model/tasks/line.h"

#include "model/records/endpoint.h"
#include "services/update_resp.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using tasks::line;
using tasks::task;

TEST(task, gets_a_fresh_braced_uuid_and_no_parent)
{
    const task a(QStringLiteral("identify"));
    const task b(QStringLiteral("identify"));
    const QRegularExpression braced(
        QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
    EXPECT_TRUE(braced.match(a.uuid()).hasMatch()) << a.uuid().toStdString();
    // Two tasks of one type still need different uuids, because parent links and the map of
    // dependents identify a task by its uuid alone.
    EXPECT_NE(a.uuid(), b.uuid());
    EXPECT_EQ(a.type(), QStringLiteral("identify"));
    EXPECT_TRUE(a.parent().isEmpty());
    EXPECT_TRUE(a.params().isEmpty());
}

TEST(task, runs_after_the_task_it_is_made_after_or_set_to)
{
    const task a(QStringLiteral("identify"));
    const task b = task::task_after(QStringLiteral("flash"), a);
    EXPECT_EQ(b.parent(), a.uuid());
    EXPECT_NE(b.uuid(), a.uuid());

    task c(QStringLiteral("confirm"));
    c.set_parent(b);
    EXPECT_EQ(c.parent(), b.uuid());

    // Setting a name a second time replaces its value, so one entry is left and the last value,
    // false, counts.
    c.set_param(QStringLiteral("force_update"), true);
    c.set_param(QStringLiteral("force_update"), false);
    ASSERT_EQ(c.params().size(), 1);
    EXPECT_FALSE(c.params().value(QStringLiteral("force_update")).toBool());
}

TEST(line, advance_walks_the_queue_and_empties_it)
{
    line l(QStringLiteral("flow"));
    // Advancing a line without tasks is allowed and leaves it without a current task.
    l.advance();
    EXPECT_FALSE(l.has_current());
    EXPECT_EQ(l.queue_size(), 0);

    const task a(QStringLiteral("identify"));
    const task b(QStringLiteral("reboot"));
    l.add_task(a);
    l.add_task(b);
    EXPECT_FALSE(l.has_current());
    EXPECT_EQ(l.queue_size(), 2);

    // The first advance makes a current but leaves it in the queue, so the size stays 2. The
    // second removes a and moves on to b (size 1), and the third removes b and leaves nothing
    // current (size 0).
    l.advance();
    ASSERT_TRUE(l.has_current());
    EXPECT_EQ(l.current_task().uuid(), a.uuid());
    EXPECT_EQ(l.queue_size(), 2);

    l.advance();
    ASSERT_TRUE(l.has_current());
    EXPECT_EQ(l.current_task().uuid(), b.uuid());
    EXPECT_EQ(l.queue_size(), 1);

    l.advance();
    EXPECT_FALSE(l.has_current());
    EXPECT_EQ(l.queue_size(), 0);
    EXPECT_THROW(l.current_task(), std::out_of_range);

    l.advance();
    EXPECT_FALSE(l.has_current());
}

TEST(line, keeps_its_own_copy_of_a_task)
{
    line l(QStringLiteral("flow"));
    task a(QStringLiteral("check_updates"));
    l.add_task(a);
    // The parameter is set after add_task(), so the queued copy must not show it. Whoever wants to
    // change a task has to do so before queueing it.
    a.set_param(QStringLiteral("force_update"), true);
    l.advance();
    EXPECT_TRUE(l.current_task().params().isEmpty());
}

TEST(line, current_task_throws_when_none_runs)
{
    line l(QStringLiteral("flow"));
    // A queued task is not yet current. Without a call to advance() there is nothing to return,
    // and current_task() throws instead of giving the head of the queue.
    l.add_task(task(QStringLiteral("identify")));
    EXPECT_THROW(l.current_task(), std::out_of_range);
}

TEST(line, drop_dependents_removes_the_whole_subtree_and_counts_direct_ones)
{
    line l(QStringLiteral("flow"));
    // The tasks form a tree: b and d follow a, c follows b, and e has no parent.
    const task a(QStringLiteral("identify"));
    const task b = task::task_after(QStringLiteral("check_updates"), a);
    const task c = task::task_after(QStringLiteral("flash"), b);
    const task d = task::task_after(QStringLiteral("reboot"), a);
    const task e(QStringLiteral("await_device"));
    for (const task& t : {a, b, c, d, e}) {
        l.add_task(t);
    }
    l.advance();

    // c is missing here because its parent is b, not the current task a. The map is keyed by uuid,
    // so two dependents of the same type would both keep an entry.
    const QMap<QString, QString> expected{{b.uuid(), QStringLiteral("check_updates")},
                                          {d.uuid(), QStringLiteral("reboot")}};
    EXPECT_EQ(l.dependents(), expected);
    EXPECT_EQ(l.dependent_count(), 2);

    // The result counts b and d, the direct dependents, although c goes with b. Of five tasks
    // three are removed, which leaves the current a and the unrelated e.
    EXPECT_EQ(l.drop_dependents(), 2);
    EXPECT_EQ(l.queue_size(), 2);
    EXPECT_EQ(l.dependent_count(), 0);
    EXPECT_EQ(l.current_task().uuid(), a.uuid());
    l.advance();
    ASSERT_TRUE(l.has_current());
    EXPECT_EQ(l.current_task().uuid(), e.uuid());
    l.advance();
    EXPECT_FALSE(l.has_current());
}

TEST(line, dependents_without_a_current_task_are_the_tasks_without_parent)
{
    line l(QStringLiteral("flow"));
    const task a(QStringLiteral("identify"));
    const task b = task::task_after(QStringLiteral("flash"), a);
    const task c(QStringLiteral("reboot"));
    l.add_task(a);
    l.add_task(b);
    l.add_task(c);
    // While nothing is current, the tasks with an empty parent take the role of dependents. b
    // names a as its parent and is left out, even though a has not run.
    const QMap<QString, QString> expected{{a.uuid(), QStringLiteral("identify")}, {c.uuid(), QStringLiteral("reboot")}};
    EXPECT_EQ(l.dependents(), expected);
}

TEST(line, drop_dependents_survives_a_parent_chain_that_loops_back)
{
    line l(QStringLiteral("flow"));
    task a(QStringLiteral("identify"));
    const task b = task::task_after(QStringLiteral("flash"), a);
    // Now a follows b and b follows a. Walking the dependents of a leads back to a itself, so the
    // walk has to end there and must keep the current task: b is dropped and counted, a stays.
    a.set_parent(b);
    l.add_task(a);
    l.add_task(b);
    l.advance();
    EXPECT_EQ(l.drop_dependents(), 1);
    ASSERT_TRUE(l.has_current());
    EXPECT_EQ(l.current_task().uuid(), a.uuid());
    EXPECT_EQ(l.queue_size(), 1);
}

TEST(line, describes_variables_in_name_order_by_type)
{
    line l(QStringLiteral("flow"));
    endpoint e;
    e.host = QStringLiteral("10.0.0.5");
    e.port = 34567;
    e.user = QStringLiteral("admin");
    e.password = QStringLiteral("topsecret");
    l.set_param(QStringLiteral("serial"), QStringLiteral("ABC123"));
    l.set_param(QStringLiteral("selected"), true);
    l.set_param(QStringLiteral("endpoint"), QVariant::fromValue(e));
    l.set_param(QStringLiteral("pack_firmware"), QByteArray("\x01\x02", 2));
    l.set_param(QStringLiteral("device"), QVariant::fromValue(device()));
    // The result goes into the typed state and not through set_param(), yet it gets a row beside
    // the variables.
    l.state().result = tasks::common_data{QStringLiteral("Done"), true};

    const auto rows = l.describe_params();
    const QStringList names{QStringLiteral("device"), QStringLiteral("endpoint"), QStringLiteral("pack_firmware"),
                            QStringLiteral("result"), QStringLiteral("selected"), QStringLiteral("serial")};
    EXPECT_EQ(rows.keys(), names);

    // Rows that are not plain have the type "---" and a type name as their value. Plain rows carry
    // a readable value, and the endpoint row masks the password, so "topsecret" must not appear in
    // it.
    const struct {
        const char* name;
        bool plain;
        const char* type;
        const char* value;
    } expected[] = {
        {"device", false, "---", "device"},
        {"endpoint", true, "endpoint", "admin@10.0.0.5, password: ****** (plain), mac: , mtype: 0"},
        {"pack_firmware", false, "---", "QByteArray"},
        {"result", false, "---", "tasks::common_data"},
        {"selected", true, "bool", "true"},
        {"serial", true, "string", "ABC123"},
    };
    for (const auto& x : expected) {
        SCOPED_TRACE(x.name);
        const auto row = rows.value(QString::fromLatin1(x.name));
        EXPECT_EQ(row.plain, x.plain);
        EXPECT_EQ(row.type, QString::fromLatin1(x.type));
        EXPECT_EQ(row.value, QString::fromLatin1(x.value));
    }
}

TEST(common_data, defaults_to_empty_failure_and_a_line_keeps_it_in_its_state)
{
    const tasks::common_data d;
    EXPECT_TRUE(d.text.isEmpty());
    EXPECT_FALSE(d.ok);

    line l(QStringLiteral("flow"));
    EXPECT_FALSE(l.state().result.has_value());
    l.state().result = tasks::common_data{QStringLiteral("Updates not found"), false};
    // The copy is taken after the result is set and must carry it along with the rest of the line.
    const line copy = l;
    ASSERT_TRUE(copy.state().result.has_value());
    EXPECT_EQ(copy.state().result->text, QStringLiteral("Updates not found"));
    EXPECT_FALSE(copy.state().result->ok);
    // The typed result is no named variable that a script could overwrite by name.
    EXPECT_FALSE(l.params().contains(QStringLiteral("result")));
}

TEST(line_state, an_upgrade_stage_belongs_only_to_the_task_that_reached_it)
{
    tasks::line_state s;
    const QString flash = QStringLiteral("{flash-1}");
    const QString next = QStringLiteral("{flash-2}");
    EXPECT_EQ(s.stage_of(flash), tasks::upgrade_stage::idle);
    // An empty uuid, as when no task is current, also reads as idle.
    EXPECT_EQ(s.stage_of(QString()), tasks::upgrade_stage::idle);

    const struct {
        tasks::upgrade_stage set;
        tasks::upgrade_stage same_task;
    } steps[] = {
        {tasks::upgrade_stage::uploading, tasks::upgrade_stage::uploading},
        {tasks::upgrade_stage::upgrading, tasks::upgrade_stage::upgrading},
        {tasks::upgrade_stage::idle, tasks::upgrade_stage::idle},
    };
    // One state object goes through all steps, so each set_stage() replaces the stage before it,
    // including the way back to idle.
    for (const auto& step : steps) {
        s.set_stage(flash, step.set);
        EXPECT_EQ(s.stage_of(flash), step.same_task) << static_cast<int>(step.set);
        // A later "flash" task of the same line starts from the beginning, whatever the
        // previous one reached before it ended.
        EXPECT_EQ(s.stage_of(next), tasks::upgrade_stage::idle) << static_cast<int>(step.set);
    }
}

TEST(line, describes_its_typed_state_under_the_variable_names)
{
    line l(QStringLiteral("flow"));
    l.set_param(QStringLiteral("serial"), QStringLiteral("ABC123"));
    // State that has not been set adds no row, so the variable is the single key.
    EXPECT_EQ(l.describe_params().keys(), QStringList{QStringLiteral("serial")});

    l.state().result = tasks::common_data{QStringLiteral("Update available"), true};
    // The offer is listed under the name new_version, not under the name of its field.
    l.state().offer = std::make_shared<const client::update_resp>();
    const auto rows = l.describe_params();
    EXPECT_EQ(rows.keys(),
              (QStringList{QStringLiteral("new_version"), QStringLiteral("result"), QStringLiteral("serial")}));
    for (const char* name : {"new_version", "result"}) {
        SCOPED_TRACE(name);
        const auto row = rows.value(QString::fromLatin1(name));
        EXPECT_FALSE(row.plain);
        EXPECT_EQ(row.type, QStringLiteral("---"));
    }
}
