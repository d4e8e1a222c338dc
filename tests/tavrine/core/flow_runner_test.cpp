// The flow runner on its own, against a host that records what the runner asks of the rest of
// the tool; the test wires the task manager's signals as the core does. No device is contacted.
#include "core/flow_runner.h"

#include "model/tasks/task_variables.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class recording_host : public flow_host {
public:
    explicit recording_host(const QString& folder)
        : settings_(folder + QStringLiteral("/settings.ini"), QSettings::IniFormat)
    {
    }

    void log_line(const QString&, const QString& text, const QStringList&) override { logged.append(text); }
    front_end* windows() const override { return nullptr; }
    bool is_window_mode() const override { return false; }
    QSettings& settings() override { return settings_; }
    void set_client_disabled(bool, const QString&) override { }
    void raise_event(const QString& name, const QStringList& args) override
    {
        events.append((QStringList{name} + args).join(QLatin1Char(' ')));
    }
    void run_over(bool some_failed) override { runs_over.append(some_failed); }
    bool request_update(const QString& ident, const QString&, const client::device_info&) override
    {
        requests.append(ident);
        return false;
    }
    bool request_confirm(const QString& ident, const QString&) override
    {
        requests.append(ident);
        return false;
    }
    void request_download(const QString& ident, const QString&, const QString&) override { requests.append(ident); }
    QByteArray cached_firmware(const QString&) override { return {}; }
    void forget_run_firmware() override { ++forgotten; }
    QByteArray pack_firmware(const firmware_pack::pack&, const QString&) const override { return {}; }

    QStringList logged, events, requests;
    QList<bool> runs_over;
    int forgotten = 0;

private:
    QSettings settings_;
};

// The task manager's reports reach the runner as the core passes them on.
void wire(flow_runner& runner)
{
    tasks::manager* const m = &runner.task_manager();
    QObject::connect(m, &tasks::manager::flow_started, &runner,
                     [&runner](const QString& ident) { runner.on_task_manager_flow_started(ident); });
    QObject::connect(m, &tasks::manager::flow_ended, &runner,
                     [&runner](const QString& ident) { runner.on_task_manager_flow_ended(ident); });
    QObject::connect(m, &tasks::manager::task_running, &runner,
                     [&runner](const QString& flow, const QString& name, const QString& uuid) {
                         runner.on_task_manager_task_running(flow, name, uuid);
                     });
}

// A line for a device on a loopback port that nothing listens on; nothing is sent to it here.
QString add_line(flow_runner& runner)
{
    task_element e = task_element::with_new_ident();
    e.endpoint.host = QStringLiteral("127.0.0.1");
    e.endpoint.port = 9;
    e.device = endpoint::to_device(e.endpoint);
    runner.add_task_element(e);
    return e.ident;
}

bool wait_for(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class flow_runner_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        wire(runner);
    }

    QTemporaryDir folder;
    recording_host host{folder.path()};
    flow_runner runner{host};
};

}  // namespace

TEST_F(flow_runner_test, a_run_stopped_before_it_began_leaves_every_line_undone_and_ends_at_once)
{
    const QStringList idents{add_line(runner), add_line(runner)};

    runner.stop_run(QStringLiteral("a signal"));
    EXPECT_EQ(host.runs_over, QList<bool>{true});

    runner.run_list(false, flow_runner::run_mode::update, idents, false, 0);
    EXPECT_EQ(runner.task_manager().running_count(), 0);
    EXPECT_EQ(runner.failed_flows(), 2);
    ASSERT_EQ(runner.undone_devices().size(), 2);
    for (const undone_device& d : runner.undone_devices())
        EXPECT_EQ(d.reason, QStringLiteral("not started"));
    for (const QString& ident : idents)
        EXPECT_EQ(tasks::vars::result_of(*runner.line_of(ident)).text,
                  QStringLiteral("Not done: the run was stopped before it started"));
    EXPECT_TRUE(host.requests.isEmpty());
}

TEST_F(flow_runner_test, a_task_without_a_handler_fails_its_line_and_the_host_hears_the_run_end)
{
    const QString ident = add_line(runner);
    runner.add_task(ident, tasks::task(QStringLiteral("no_such_task")));

    runner.run_list(true, flow_runner::run_mode::update, {ident}, false, 0);
    ASSERT_TRUE(wait_for([this] { return !host.runs_over.isEmpty(); }));

    EXPECT_EQ(host.runs_over, QList<bool>{true});
    EXPECT_EQ(runner.failed_flows(), 1);
    const tasks::common_data result = tasks::vars::result_of(*runner.line_of(ident));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, QStringLiteral("Unknown task: no_such_task"));
    EXPECT_EQ(host.events, (QStringList{QStringLiteral("task_done ") + ident, QStringLiteral("tasks_done")}));
    EXPECT_EQ(host.forgotten, 1);
    EXPECT_TRUE(host.logged.contains(QStringLiteral("-- all done --")));
}
