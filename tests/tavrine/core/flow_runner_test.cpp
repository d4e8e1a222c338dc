// The flow runner on its own, against a host that records what the runner asks of the rest of
// the tool, of the log and of the update service, as the core wires them. No device is contacted.
#include "core/flow_runner.h"

#include "core/core_constants.h"
#include "model/program/process_resources.h"
#include "model/program/settings_store.h"
#include "model/tasks/task_variables.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

class recording_host : public flow_host, public service_requests, public log_sink, public event_sink {
public:
    explicit recording_host(const QString& folder) : settings_(folder + QStringLiteral("/settings.ini")) { }

    void session_log_line(const QString&, const QString&) override { }
    void write_output(const QByteArray&) override { }
    void log_line(const QString&, const QString& text, const QStringList&) override
    {
        logged.append(text);
        if (on_log)
            on_log(text);
    }
    front_end* windows() const override { return nullptr; }
    bool is_window_mode() const override { return false; }
    settings_store& settings() override { return settings_; }
    void set_client_disabled(bool, const QString&) override { }
    void raise_event(const QString& name, const QStringList& args) override
    {
        events.append((QStringList{name} + args).join(QLatin1Char(' ')));
    }
    void run_over(bool some_failed) override { runs_over.append(some_failed); }
    bool request_update(const QString& ident, const QString&, const client::device_info&) override
    {
        requests.append(ident);
        return updates_asked;
    }
    bool request_confirm(const QString& ident, const QString&) override
    {
        requests.append(ident);
        return false;
    }
    void request_download(const QString& ident, const QString&, const QString&) override { requests.append(ident); }
    QByteArray cached_firmware(const QString&) override { return {}; }
    bool refuse_unconfirmable_flash(const QString&) override { return false; }
    void forget_run_firmware() override { ++forgotten; }
    given_up give_up_checks_and_downloads() override { return {}; }
    request_bounds confirmation_bounds() const override { return {}; }
    QByteArray pack_firmware(const firmware_pack::pack&, const QString&) const override { return {}; }

    QStringList logged, events, requests;
    // Sees each line as it is logged.
    std::function<void(const QString&)> on_log;
    QList<bool> runs_over;
    int forgotten = 0;
    // The service takes requests for updates (and never answers them), so their lines run on.
    bool updates_asked = false;

private:
    settings_store settings_;
};

// A line for a device on a loopback port that nothing listens on; nothing is sent to it here.
// Lines on different ports are different devices, which may be worked on at once.
QString add_line(flow_runner& runner, quint16 port = 9)
{
    task_element e = task_element::with_new_ident();
    e.endpoint.host = QStringLiteral("127.0.0.1");
    e.endpoint.port = port;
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

// While it lives, the tool counts no more than `left` further files that the process may open
// (its soft limit). Two more can be opened all the same: the sanitizer build's runtime opens a
// pipe when a thread first checks an object's type, and without descriptors for it reports a
// fault of the object where there is none. They are kept as two descriptors of the test's own,
// numbered above the limit: counted as open, they take none of the numbers below it.
class open_files_left {
public:
    explicit open_files_left(std::uint64_t left)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        for (int& fd : kept_)
            fd = ::fcntl(0, F_DUPFD_CLOEXEC, int(saved_.rlim_cur) - int(std::size(kept_)));
        rlimit tight = saved_;
        tight.rlim_cur = saved_.rlim_cur - process_resources::free_descriptors() + left;
        held_ = std::all_of(std::begin(kept_), std::end(kept_),
                            [&](int fd) { return fd >= 0 && rlim_t(fd) >= tight.rlim_cur; }) &&
            ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~open_files_left()
    {
        release();
        for (int fd : kept_)
            if (fd >= 0)
                ::close(fd);
    }
    open_files_left(const open_files_left&) = delete;
    open_files_left& operator=(const open_files_left&) = delete;
    bool held() const { return held_; }
    void release()
    {
        if (held_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
        held_ = false;
    }

private:
    rlimit saved_{};
    int kept_[2] = {-1, -1};
    bool held_ = false;
};

int count(const QStringList& lines, const QString& text)
{
    return int(std::count(lines.cbegin(), lines.cend(), text));
}

// Runs what the event loop has been handed, and what that hands on, without waiting for more.
void drain_events()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
}

const QString using_legacy_text = QStringLiteral("Now using legacy functionality");
const QString waits_text = QStringLiteral("Waits for another device to end: the process can open no more files");
const QString upload_refused_text =
    QStringLiteral("No upload could begin for the device: the limit of open files is reached");

class flow_runner_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        runner.use_service(host);
    }

    // Two lines run: `working` asks the service for updates and waits for its answer, while
    // `short_of_files` finds no descriptor for its upload and waits for open files.
    void start_one_line_working_and_one_short_of_files(int working_tasks = 1)
    {
        namespace types = core_constants::task_types;
        host.updates_asked = true;
        working = add_line(runner);
        for (int i = 0; i < working_tasks; ++i)
            runner.add_task(working, tasks::task(types::check_updates));
        short_of_files = add_line(runner, 10);
        runner.add_task(short_of_files, tasks::task(types::apply_pack_firmware));
        runner.run_list(true, flow_runner::run_mode::update, {working, short_of_files}, false, 0);
        ASSERT_EQ(runner.task_manager().running_count(), 2u);
        open_files_left tight(1);
        ASSERT_TRUE(tight.held());
        ASSERT_TRUE(wait_for([this] { return host.logged.contains(waits_text); }));
    }

    QTemporaryDir folder;
    recording_host host{folder.path()};
    flow_runner runner{host, host, host};
    QString working, short_of_files;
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

// Two lines run; the second finds no descriptor for its upload while the first still works: it
// waits, no further line starts ahead of it, and it tries again as soon as the first has ended.
TEST_F(flow_runner_test, an_upload_without_open_files_waits_for_another_line_to_end_and_then_begins)
{
    ASSERT_NO_FATAL_FAILURE(start_one_line_working_and_one_short_of_files());
    EXPECT_EQ(count(host.logged, QStringLiteral("Now using legacy functionality")), 0);
    EXPECT_EQ(runner.task_manager().capacity(), 1u);
    EXPECT_TRUE(host.logged.contains(
        QStringLiteral("At most 1 devices at once: the process can open no more files or start no more "
                       "threads; the others wait for their turn")));
    EXPECT_TRUE(host.runs_over.isEmpty());

    runner.finish_task(working);
    ASSERT_TRUE(wait_for([this] { return !host.runs_over.isEmpty(); }));
    EXPECT_EQ(count(host.logged, QStringLiteral("Now using legacy functionality")), 1);
    EXPECT_EQ(count(host.logged, waits_text), 1);
    EXPECT_FALSE(host.logged.contains(upload_refused_text));
    EXPECT_NE(tasks::vars::result_of(*runner.line_of(short_of_files)).text, upload_refused_text);
}

// With no other line at work nothing will give a descriptor back: the line fails at once, and
// says why.
TEST_F(flow_runner_test, an_upload_without_open_files_fails_with_the_cause_when_no_other_line_runs)
{
    const QString ident = add_line(runner);
    runner.add_task(ident, tasks::task(core_constants::task_types::apply_pack_firmware));
    runner.run_list(true, flow_runner::run_mode::update, {ident}, false, 0);
    {
        open_files_left tight(1);
        ASSERT_TRUE(tight.held());
        ASSERT_TRUE(wait_for([this] { return !host.runs_over.isEmpty(); }));
    }
    EXPECT_EQ(host.runs_over, QList<bool>{true});
    EXPECT_EQ(tasks::vars::result_of(*runner.line_of(ident)).text, upload_refused_text);
    EXPECT_FALSE(host.logged.contains(waits_text));
}

// A stop while a line waits for open files: its task never began, and it is left undone.
TEST_F(flow_runner_test, a_line_waiting_for_open_files_is_left_undone_when_the_run_stops)
{
    ASSERT_NO_FATAL_FAILURE(start_one_line_working_and_one_short_of_files());
    runner.stop_run(QStringLiteral("a signal"));
    ASSERT_TRUE(wait_for([this] { return !runner.task_manager().is_running(short_of_files); }));
    ASSERT_EQ(runner.undone_devices().size(), 1);
    EXPECT_EQ(runner.undone_devices().at(0).reason, QStringLiteral("stopped before its upload"));
    EXPECT_EQ(tasks::vars::result_of(*runner.line_of(short_of_files)).text,
              QStringLiteral("Not done: the run was stopped before its upload"));
    EXPECT_EQ(count(host.logged, QStringLiteral("Now using legacy functionality")), 0);
    runner.finish_task(working);
    ASSERT_TRUE(wait_for([this] { return !host.runs_over.isEmpty(); }));
}

// The line at work learns that it works on the device of the line waiting for open files, and
// waits for that line in turn: no line is at work any more, nothing would end, and the waiting
// line must not wait for ever. It tries again, fails with the cause, and the other goes on.
TEST_F(flow_runner_test, a_line_waiting_for_open_files_fails_once_every_other_line_waits_for_it)
{
    ASSERT_NO_FATAL_FAILURE(start_one_line_working_and_one_short_of_files(2));
    const QString key = QStringLiteral("serial:same-device");
    runner.task_manager().add_device_key(short_of_files, key);
    runner.task_manager().add_device_key(working, key);
    {
        open_files_left tight(1);
        ASSERT_TRUE(tight.held());
        runner.finish_task(working);
        ASSERT_TRUE(wait_for([this] { return !runner.task_manager().is_running(short_of_files); }));
    }
    EXPECT_EQ(tasks::vars::result_of(*runner.line_of(short_of_files)).text, upload_refused_text);
    // The other line's second task begins once the line it waited for has ended.
    ASSERT_TRUE(wait_for([this] { return host.requests.count(working) == 2; }));
    runner.finish_task(working);
    ASSERT_TRUE(wait_for([this] { return !host.runs_over.isEmpty(); }));
}

// The line that ends is the last one at work, and its back-end still talks to its device when
// the line ends. The waiting line neither fails at once nor has the core thread wait for that
// back-end: it tries again once the back-end has given its descriptors back, and begins its
// upload when there is room then, or fails with the cause when there is still none.
TEST(flow_runner_idle_backend, a_waiting_line_tries_again_once_the_ended_line_s_backend_is_idle)
{
    namespace types = core_constants::task_types;
    struct room_case {
        const char* name;
        bool room_given_back;
    };
    for (const room_case& c : {room_case{"room given back", true}, room_case{"still no room", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        recording_host host(folder.path());
        flow_runner runner(host, host, host);
        runner.use_service(host);
        host.updates_asked = true;
        // A device that takes the connection and never answers, until the test hangs up.
        QTcpServer silent;
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        const QString working = add_line(runner, silent.serverPort());
        runner.add_task(working, tasks::task(types::identify));
        const QString waiting = add_line(runner, 10);
        runner.add_task(waiting, tasks::task(types::check_updates));
        runner.add_task(waiting, tasks::task(types::apply_pack_firmware));
        int began_while_working_backend_busy = 0;
        host.on_log = [&](const QString& text) {
            const auto l = runner.line_of(working);
            if (text == using_legacy_text && l && l->state().backend && !l->state().backend->wait_idle(0))
                ++began_while_working_backend_busy;
        };
        runner.run_list(true, flow_runner::run_mode::update, {working, waiting}, false, 0);
        ASSERT_TRUE(wait_for([&] { return silent.hasPendingConnections() && host.requests.contains(waiting); }));
        QTcpSocket* const device = silent.nextPendingConnection();

        open_files_left tight(c.room_given_back ? 1 : 0);
        ASSERT_TRUE(tight.held());
        runner.finish_task(waiting);
        ASSERT_TRUE(wait_for([&] { return host.logged.contains(waits_text); }));
        runner.finish_task(working);
        drain_events();
        EXPECT_TRUE(runner.task_manager().is_running(waiting));
        EXPECT_FALSE(host.logged.contains(upload_refused_text));

        if (c.room_given_back)
            tight.release();
        device->abort();
        const bool over = wait_for([&] { return !host.runs_over.isEmpty(); });
        tight.release();
        ASSERT_TRUE(over);
        EXPECT_EQ(count(host.logged, waits_text), 1);
        EXPECT_EQ(began_while_working_backend_busy, 0);
        if (c.room_given_back) {
            EXPECT_EQ(count(host.logged, using_legacy_text), 1);
            EXPECT_NE(tasks::vars::result_of(*runner.line_of(waiting)).text, upload_refused_text);
        } else {
            EXPECT_EQ(count(host.logged, using_legacy_text), 0);
            EXPECT_EQ(tasks::vars::result_of(*runner.line_of(waiting)).text, upload_refused_text);
        }
    }
}

// The firmware arrived and then the upload found no room: once there is, the line uploads what
// it was given, instead of asking the update service for the firmware once more.
TEST_F(flow_runner_test, a_line_that_waited_for_open_files_uploads_its_firmware_without_fetching_it_again)
{
    namespace types = core_constants::task_types;
    host.updates_asked = true;
    working = add_line(runner);
    runner.add_task(working, tasks::task(types::check_updates));
    const QString flashing = add_line(runner, 10);
    runner.add_task(flashing, tasks::task(types::flash));
    client::update_resp offer;
    offer.resp = QStringLiteral("pending");
    client::update_resp::firmware firmware;
    firmware.firmware = QStringLiteral("0123456789abcdef0123456789abcdef");
    firmware.sdk_type = QStringLiteral("legacy");
    offer.updates.append(firmware);
    runner.line_of(flashing)->state().offer = std::make_shared<const client::update_resp>(offer);
    runner.run_list(true, flow_runner::run_mode::update, {working, flashing}, false, 0);
    ASSERT_TRUE(wait_for([&] { return host.requests.contains(flashing) && host.requests.contains(working); }));
    {
        open_files_left tight(1);
        ASSERT_TRUE(tight.held());
        runner.flash_firmware(flashing, QByteArray(4096, 'f'));
        ASSERT_TRUE(wait_for([this] { return host.logged.contains(waits_text); }));
    }
    runner.finish_task(working);
    ASSERT_TRUE(wait_for([&] { return host.logged.contains(using_legacy_text) || host.requests.count(flashing) > 1; }));
    EXPECT_EQ(host.requests.count(flashing), 1);
    EXPECT_EQ(count(host.logged, using_legacy_text), 1);
    ASSERT_TRUE(wait_for([this] { return !host.runs_over.isEmpty(); }));
}

// Two lines end in the same turn while a third waits: it begins its upload once, not once per
// ended line.
TEST_F(flow_runner_test, two_lines_ending_at_once_begin_a_waiting_line_once)
{
    namespace types = core_constants::task_types;
    host.updates_asked = true;
    const QString first = add_line(runner);
    runner.add_task(first, tasks::task(types::check_updates));
    const QString second = add_line(runner, 11);
    runner.add_task(second, tasks::task(types::check_updates));
    short_of_files = add_line(runner, 10);
    runner.add_task(short_of_files, tasks::task(types::apply_pack_firmware));
    runner.run_list(true, flow_runner::run_mode::update, {first, second, short_of_files}, false, 0);
    {
        open_files_left tight(1);
        ASSERT_TRUE(tight.held());
        ASSERT_TRUE(wait_for([this] { return host.logged.contains(waits_text); }));
    }
    runner.finish_task(first);
    runner.finish_task(second);
    ASSERT_TRUE(wait_for([this] { return !host.runs_over.isEmpty(); }));
    EXPECT_EQ(count(host.logged, using_legacy_text), 1);
    EXPECT_EQ(count(host.logged, waits_text), 1);
    EXPECT_FALSE(host.logged.contains(upload_refused_text));
}

// A back-end that could not start its thread for want of open files: the line waits, and once
// another line has ended its task begins again on the same back-end (the refusal is no failure
// of the device).
TEST_F(flow_runner_test, a_task_whose_backend_could_not_start_for_want_of_open_files_begins_again_later)
{
    namespace types = core_constants::task_types;
    host.updates_asked = true;
    working = add_line(runner);
    runner.add_task(working, tasks::task(types::check_updates));
    const QString identifying = add_line(runner, 10);
    runner.add_task(identifying, tasks::task(types::identify));
    runner.run_list(true, flow_runner::run_mode::update, {working, identifying}, false, 0);
    {
        open_files_left tight(1);
        ASSERT_TRUE(tight.held());
        ASSERT_TRUE(wait_for([this] { return host.logged.contains(waits_text); }));
    }
    const sdk::prototype* const backend = runner.line_of(identifying)->state().backend.get();
    runner.finish_task(working);
    ASSERT_TRUE(wait_for([this] { return !host.runs_over.isEmpty(); }));
    EXPECT_EQ(runner.line_of(identifying)->state().backend.get(), backend);
    EXPECT_EQ(count(host.logged, waits_text), 1);
    // The device itself is not there: the task ends on that, not on the refusal.
    EXPECT_TRUE(host.logged.filter(QStringLiteral("the limit of open files is reached")).isEmpty());
    const QString result = tasks::vars::result_of(*runner.line_of(identifying)).text;
    EXPECT_TRUE(result.startsWith(QStringLiteral("Error 1: Error connecting to 127.0.0.1"))) << result.toStdString();
}
