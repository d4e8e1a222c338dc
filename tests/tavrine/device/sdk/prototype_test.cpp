/*
 * Exercises the SDK back-ends: type names and factory, IPv4 conversion, the temporary firmware
 * file, the operation queue with its idle notices, and the progress percentage. The queue tests
 * use a back-end that does no device work: its execute notes each code on the queue thread, and
 * the test thread compares the noted list with the sequence it expects. Two special codes pin the
 * queue thread at a known point, so that those tests do not hang on timing. Queued calls return
 * before their work is done, so a test first waits for idleness, a notice or a noted code and then
 * reads results.
 */
#include "backend_probe.h"
#include "device/sdk/exceptions.h"
#include "device/sdk/factory.h"
#include "device/sdk/ipv4.h"
#include "device/sdk/legacy.h"
#include "device/sdk/queue_starter.h"
#include "model/program/process_resources.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <sys/resource.h>

namespace {

// A legacy back-end whose operations only record their codes, so the queue can be watched.
class recording_backend : public sdk::legacy {
public:
    // The default of -1 equals none of the codes queued in these tests, so every operation
    // succeeds unless a test names the one that is to fail.
    explicit recording_backend(int failing_code = -1) : failing_code_(failing_code) { }
    // The queue thread calls this class's execute and uses its lock and list, so it must be
    // stopped here, before those members are destroyed and the base destructor runs.
    ~recording_backend() override { stop_queue(); }

    bool execute(const sdk::prototype::operation& op) override
    {
        {
            QMutexLocker guard(&lock_);
            // Noted before any blocking below, so a non-empty list tells a waiting test that the
            // operation is already under way.
            codes_.append(op.code);
        }
        // Code 8 stands at the end of the sequences that report success; emitting done here lets
        // tests count finished sequences without a device.
        if (op.code == 8)
            emit done(ident());
        // Nothing but a stop request ends this loop, so a test that queues this code can finish
        // only by stopping or destroying the back-end.
        if (op.code == blocking_code)
            while (!stop_requested())
                QThread::msleep(5);
        // The stop request is checked as well as the gate, so a back-end destroyed with its gate
        // still shut does not hang in its destructor.
        if (op.code == gate_code)
            while (!gate_open_.load() && !stop_requested())
                QThread::msleep(1);
        // A false result is how an operation fails; the queue then drops whatever is still
        // waiting.
        return op.code != failing_code_;
    }

    QList<int> codes() const
    {
        QMutexLocker guard(&lock_);
        return codes_;
    }

    void open_gate() { gate_open_ = true; }

    static constexpr int blocking_code = 99;
    // Holds the queue until open_gate, so that several sequences are surely queued before any
    // of them runs.
    static constexpr int gate_code = 98;

private:
    // Set in the constructor and not changed afterwards, so the queue thread reads it without the
    // lock.
    int failing_code_;
    // Atomic because the test thread sets it while the queue thread polls it. It is not shut
    // again: a later gate operation on the same back-end would pass straight through.
    std::atomic<bool> gate_open_{false};
    mutable QMutex lock_;
    QList<int> codes_;
};

// Numbers outside the known kinds get a placeholder name instead of an error. The second argument
// of type_from_name is the answer for a name that is not found, and the match heeds case: "ulvar"
// gives 3, but "Legacy" with a capital gives the 9 passed in.
TEST(sdk_type, names_and_lookup)
{
    EXPECT_EQ(sdk::type_name(1), "legacy");
    EXPECT_EQ(sdk::type_name(2), "cindral");
    EXPECT_EQ(sdk::type_name(3), "ulvar");
    EXPECT_EQ(sdk::type_name(0), "-unknown-");
    EXPECT_EQ(sdk::type_name(7), "-unknown-");
    EXPECT_EQ(sdk::type_from_name("ulvar", 9), 3);
    EXPECT_EQ(sdk::type_from_name("Legacy", 9), 9);
    EXPECT_EQ(sdk::type_from_name("", 1), 1);
    EXPECT_EQ(sdk::type_for_device(device{}), 1);
}

// Kind 0 is the one refused here, and its exception carries the kind as its code; an unknown kind
// such as 7 quietly becomes a legacy back-end, which needs no firmware file.
TEST(sdk_factory, kind_zero_throws_and_unknown_kinds_get_legacy)
{
    try {
        std::unique_ptr<sdk::prototype> p(sdk::create(0));
        FAIL() << "kind 0 was accepted";
    } catch (const sdk::creating_exception& e) {
        EXPECT_EQ(e.code(), 0);
        EXPECT_EQ(e.message(), "Unknown SDK type: -unknown-");
    }
    std::unique_ptr<sdk::prototype> seven(sdk::create(7));
    EXPECT_EQ(seven->kind(), sdk::legacy_type);
    EXPECT_FALSE(seven->uses_tmp_file());
    std::unique_ptr<sdk::prototype> one(sdk::create(1));
    EXPECT_EQ(one->kind(), sdk::legacy_type);
}

// This back-end does nothing but flash; for another operation, such as identify, fallback_type
// names the legacy back-end that has to do it.
TEST(sdk_factory, kind_three_gives_an_ulvar_backend_that_takes_firmware_as_a_file)
{
    std::unique_ptr<sdk::prototype> three(sdk::create(3));
    EXPECT_EQ(three->kind(), sdk::ulvar_type);
    EXPECT_TRUE(three->uses_tmp_file());
    EXPECT_EQ(three->supported_operations(), QStringList{QStringLiteral("flash")});
    EXPECT_EQ(three->fallback_type(QStringLiteral("identify")), sdk::legacy_type);
}

TEST(sdk_factory, kind_two_gives_a_cindral_backend_that_takes_firmware_as_a_file)
{
    std::unique_ptr<sdk::prototype> two(sdk::create(2));
    EXPECT_EQ(two->kind(), sdk::cindral_type);
    EXPECT_TRUE(two->uses_tmp_file());
    EXPECT_EQ(two->supported_operations(), QStringList{QStringLiteral("flash")});
    EXPECT_EQ(two->fallback_type(QStringLiteral("identify")), sdk::legacy_type);
}

// The text is Cyrillic, two bytes a letter in UTF-8, so a conversion through Latin-1 would lose it
// and the byte comparison would fail.
TEST(sdk_exception, what_gives_utf8_of_the_message)
{
    const QString text = QString::fromUtf8("Ошибка файла");
    const sdk::tmp_file_exception e(2, text);
    EXPECT_EQ(QByteArray(e.what()), text.toUtf8());
    EXPECT_EQ(e.code(), 2);
}

TEST(sdk_ipv4, address_and_text_in_both_orders)
{
    EXPECT_EQ(sdk::ipv4_from_text("192.168.1.10", false), 0xC0A8010Au);
    EXPECT_EQ(sdk::ipv4_from_text("192.168.1.10", true), 0x0A01A8C0u);
    EXPECT_EQ(sdk::ipv4_from_address(QHostAddress("255.255.255.0"), true), 0x00FFFFFFu);
    EXPECT_EQ(sdk::ipv4_from_text("not an address", false), 0u);
}

// Descriptors of this process that hold a removed file of folder.
int removed_files_held_in(const QString& folder)
{
    int held = 0;
    // Each entry in this folder is a symbolic link named after a descriptor. For a removed file
    // the kernel adds " (deleted)" to the target, which leaves the link dangling; QDir lists such
    // links only with the System filter.
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        const QString target = entry.symLinkTarget();
        if (target.startsWith(folder + QLatin1Char('/')) && target.endsWith(QStringLiteral(" (deleted)")))
            ++held;
    }
    return held;
}

TEST(sdk_tmp_file, verified_write_keeps_the_bytes_under_no_name_until_the_next_write)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray saved_tmpdir = qgetenv("TMPDIR");
    // Has to be set before the first write, so that the back-end makes its file in this test's own
    // folder, where leftovers and held descriptors can be counted.
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    {
        // A back-end that hands its library the firmware as a file.
        const std::unique_ptr<sdk::prototype> made(sdk::create(2));
        sdk::prototype& backend = *made;
        EXPECT_THROW(backend.tmp_file_path(), sdk::tmp_file_exception);
        // 70004 bytes in all. The explicit length of 4 keeps the zero byte ahead of "end", so a
        // write that treated the data as a C string would stop short and fail the comparison.
        const QByteArray data = QByteArray(70000, '\x5a') + QByteArray("\0end", 4);
        ASSERT_TRUE(backend.write_tmp_file(data, true));
        QFile file(backend.tmp_file_path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), data);
        // Closed before the count below, because this reader's own descriptor refers to the same
        // removed file and would be counted too.
        file.close();
        // Nothing in the folder that a killed process would leave behind.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // The one descriptor is the back-end's own: it keeps the bytes alive although the file no
        // longer has a name.
        EXPECT_EQ(removed_files_held_in(folder.path()), 1);

        // A second write must let go of the first file; otherwise the count would rise to 2 and
        // descriptors would pile up with each flash.
        ASSERT_TRUE(backend.write_tmp_file(QByteArray("second"), false));
        QFile second(backend.tmp_file_path());
        ASSERT_TRUE(second.open(QIODevice::ReadOnly));
        EXPECT_EQ(second.readAll(), QByteArray("second"));
        second.close();
        EXPECT_EQ(removed_files_held_in(folder.path()), 1) << "the previous copy is still held";
        backend.drop_tmp_file();
        EXPECT_EQ(removed_files_held_in(folder.path()), 0);
    }
    // A null value means the variable was not set at all, and that state is put back by unsetting
    // it, not by setting it to nothing.
    if (saved_tmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved_tmpdir);
}

TEST(sdk_tmp_file, missing_file_throws_code_3)
{
    sdk::legacy backend;
    try {
        backend.tmp_file_path();
        FAIL();
    } catch (const sdk::tmp_file_exception& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.message(), "Temporary file access: file not set");
    }
}

// One public call and the exact codes it must queue, in order; the name only labels a failure
// message.
struct queue_case {
    const char* name;
    std::function<void(sdk::legacy&)> call;
    QList<int> codes;
};

// Most calls wrap their own code in a fixed frame: reboot is 12, 13, then its own 15, then 14, 6
// and 8. The flash and identify calls end without 8, so this back-end emits no done for them. The
// last two cases show that the frame of a transfer policy change comes from the three trailing
// flags: with all of them off only code 5 is left.
TEST(sdk_queue, public_operations_queue_their_wrappers)
{
    const QList<queue_case> cases{
        {"set_dhcp", [](sdk::legacy& b) { b.set_dhcp(true); }, {12, 13, 7, 14, 6, 8}},
        {"flash", [](sdk::legacy& b) { b.flash("x"); }, {12, 13, 18, 14, 6}},
        {"flash_file", [](sdk::legacy& b) { b.flash_file("/x"); }, {12, 13, 19, 14, 6}},
        {"change_ip", [](sdk::legacy& b) { b.change_ip(QHostAddress("127.0.0.1"), QHostAddress()); }, {2, 8}},
        {"change_port", [](sdk::legacy& b) { b.change_port("http", 80); }, {3, 8}},
        {"change_subnet", [](sdk::legacy& b) { b.change_subnet(QHostAddress("255.0.0.0")); }, {4, 8}},
        {"await", [](sdk::legacy& b) { b.await(QHostAddress("127.0.0.1"), 1); }, {12, 1, 6, 8}},
        {"identify", [](sdk::legacy& b) { b.identify(); }, {12, 13, 9, 14, 6}},
        {"fix", [](sdk::legacy& b) { b.fix(false); }, {12, 10, 6, 8}},
        {"import", [](sdk::legacy& b) { b.import_configuration("/x"); }, {12, 13, 11, 14, 6, 8}},
        {"reboot", [](sdk::legacy& b) { b.reboot(); }, {12, 13, 15, 14, 6, 8}},
        {"reset", [](sdk::legacy& b) { b.reset_configuration({}); }, {12, 13, 16, 14, 6, 8}},
        {"language", [](sdk::legacy& b) { b.set_language("en/US"); }, {12, 13, 17, 14, 6, 8}},
        {"transfer policy, all flags",
         [](sdk::legacy& b) { b.execute_named("Change_Transfer_Policy", {"auto"}, true, true, true, true); },
         {12, 13, 5, 14, 6, 8}},
        {"transfer policy, no flags",
         [](sdk::legacy& b) { b.execute_named("change_transfer_policy", {"auto"}, true, false, false, false); },
         {5}},
    };
    for (const queue_case& c : cases) {
        // A new back-end for each case, so the noted codes hold that case's sequence alone.
        recording_backend backend;
        c.call(backend);
        ASSERT_TRUE(backend.wait_idle(30000)) << c.name;
        EXPECT_EQ(backend.codes(), c.codes) << c.name;
    }
}

TEST(sdk_queue, failed_operation_drops_the_rest_and_no_done_follows)
{
    // Code 7 is the third step of set_dhcp, so 12 and 13 succeed first, and 14, 6 and 8 are
    // dropped with the failure.
    recording_backend backend(7);
    QSignalSpy done(&backend, &sdk::prototype::done);
    // The gate goes in first; without it set_dhcp could fail before reboot was queued, and reboot
    // would then run as a new sequence.
    backend.enqueue(sdk::prototype::operation{recording_backend::gate_code, {}}, false, false, false);
    backend.set_dhcp(true);
    backend.reboot();
    backend.open_gate();
    ASSERT_TRUE(backend.wait_idle(30000));
    // The failure also dropped the reboot sequence queued behind it.
    EXPECT_EQ(backend.codes(), (QList<int>{recording_backend::gate_code, 12, 13, 7}));
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 0);
}

// Each change_port queues just 3 and 8, so the queue often runs dry while the next call is being
// made. An operation added at that moment must start a new run; were it lost, the count would stay
// below 200 and the wait would time out.
TEST(sdk_queue, operation_queued_while_the_loop_ends_still_runs)
{
    recording_backend backend;
    test_support::backend_probe probe(&backend);
    QList<int> expected;
    for (int i = 0; i < 200; ++i) {
        backend.change_port("http", 80);
        expected << 3 << 8;
        if (i % 7 == 0)
            QThread::usleep(50);
    }
    EXPECT_TRUE(test_support::backend_probe::wait_for([&] { return probe.done == 200; }, 60000)) << probe.done;
    ASSERT_TRUE(backend.wait_idle(30000));
    EXPECT_EQ(backend.codes(), expected);
}

// The blocking operation returns only on a stop request, so a destructor that merely waited for
// the queue to empty would hang here.
TEST(sdk_queue, destroying_a_backend_with_a_running_operation_stops_its_thread)
{
    auto backend = std::make_unique<recording_backend>();
    backend->enqueue(sdk::prototype::operation{recording_backend::blocking_code, {}}, false, false, true);
    backend->reboot();
    ASSERT_TRUE(test_support::backend_probe::wait_for([&] { return !backend->codes().isEmpty(); }, 60000));
    ASSERT_TRUE(backend->isRunning());
    const QList<int> before = backend->codes();
    backend.reset();  // must return, and the queued reboot must not start on a dying object
    EXPECT_EQ(before, QList<int>{recording_backend::blocking_code});
}

namespace {

// What an idle notice saw when it ran: whether the queue thread had ended by then.
struct idle_notices {
    std::atomic<int> heard{0};
    std::atomic<int> heard_before_the_end{0};

    // The returned function keeps references to this object and to the back-end, so both must
    // outlive the call. Waiting with a zero deadline is only a poll: it gives false while the
    // thread runs, and true once it has ended or if it was never started.
    std::function<void()> notice(sdk::prototype& backend)
    {
        return [this, &backend] {
            if (!backend.wait(QDeadlineTimer(0)))
                ++heard_before_the_end;
            // Counted last, so that when a test sees the number it waits for, the other counter is
            // already up to date.
            ++heard;
        };
    }
};

}  // namespace

// A back-end with no work tells at once, in the call.
TEST(sdk_idle_notice, an_idle_backend_tells_at_once)
{
    recording_backend backend;
    idle_notices notices;
    backend.notify_when_idle(notices.notice(backend));
    EXPECT_EQ(notices.heard, 1);

    // Runs the queue once and lets it end, since a back-end that has worked and stopped must
    // answer as promptly as one that never started.
    backend.change_port("http", 80);
    ASSERT_TRUE(backend.wait_idle(30000));
    backend.notify_when_idle(notices.notice(backend));
    EXPECT_EQ(notices.heard, 2);
    EXPECT_EQ(notices.heard_before_the_end, 0);
}

// A busy back-end tells only once its queue is empty and its thread has ended (the thread holds
// a descriptor until then), and without the caller waiting for it.
TEST(sdk_idle_notice, a_busy_backend_tells_once_its_thread_has_ended)
{
    recording_backend backend;
    idle_notices notices;
    backend.enqueue(sdk::prototype::operation{recording_backend::gate_code, {}}, false, false, false);
    backend.reboot();
    // Asked twice on purpose: a second notice must join the first, not replace it.
    backend.notify_when_idle(notices.notice(backend));
    backend.notify_when_idle(notices.notice(backend));
    EXPECT_EQ(notices.heard, 0);
    backend.open_gate();
    ASSERT_TRUE(test_support::backend_probe::wait_for([&] { return notices.heard == 2; }, 60000));
    EXPECT_EQ(notices.heard_before_the_end, 0);
    EXPECT_EQ(backend.codes(), (QList<int>{recording_backend::gate_code, 12, 13, 15, 14, 6, 8}));
}

// Notices asked for while runs keep ending and beginning again are none of them lost.
TEST(sdk_idle_notice, notices_asked_for_while_the_loop_ends_are_all_told)
{
    recording_backend backend;
    idle_notices notices;
    constexpr int asked = 300;
    for (int i = 0; i < asked; ++i) {
        backend.change_port("http", 80);
        // A short pause on every fifth round lets the thread reach its end, so that requests fall
        // before, during and after the end of a run.
        if (i % 5 == 0)
            QThread::usleep(50);
        backend.notify_when_idle(notices.notice(backend));
    }
    ASSERT_TRUE(test_support::backend_probe::wait_for([&] { return notices.heard == asked; }, 60000)) << notices.heard;
    EXPECT_EQ(notices.heard_before_the_end, 0);
}

// A back-end whose thread could not start for want of open files is idle at once: the notices
// waiting for its run are told.
TEST(sdk_idle_notice, a_backend_whose_thread_could_not_start_tells_its_notices)
{
    recording_backend backend;
    test_support::backend_probe probe(&backend);
    idle_notices notices;
    // The starter is held, so the back-end's start is surely still to come when the notice is
    // asked for.
    std::atomic<bool> starter_free{false};
    // Only the address matters: it is the key under which the starter files the request.
    const int holder = 0;
    sdk::queue_starter::instance().request(&holder, [&] {
        while (!starter_free.load())
            QThread::msleep(1);
    });
    backend.change_port("http", 80);
    backend.notify_when_idle(notices.notice(backend));
    EXPECT_EQ(notices.heard, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // Fewer left than a device line needs, yet a few for the sanitizer build's type checks.
    tight.rlim_cur =
        saved.rlim_cur - process_resources::free_descriptors() + process_resources::descriptors_per_line - 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Released only now that the limit is tight; an earlier release could let the thread start
    // with descriptors to spare.
    starter_free = true;
    const bool told = test_support::backend_probe::wait_for([&] { return notices.heard == 1; }, 60000);
    // The limit is put back before the outcome is checked, because a failed assertion leaves the
    // test at once and later tests would inherit the tight limit.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(told);
    EXPECT_TRUE(backend.codes().isEmpty());
    ASSERT_TRUE(test_support::backend_probe::wait_for([&] { return probe.failures.size() == 1; }, 60000));
    EXPECT_EQ(probe.failures[0].error, sdk::prototype::no_open_files_error);
}

// A back-end destroyed with work under way still tells the notices it was given.
TEST(sdk_idle_notice, a_backend_destroyed_while_busy_tells_its_notices)
{
    auto backend = std::make_unique<recording_backend>();
    idle_notices notices;
    backend->enqueue(sdk::prototype::operation{recording_backend::blocking_code, {}}, false, false, false);
    ASSERT_TRUE(test_support::backend_probe::wait_for([&] { return !backend->codes().isEmpty(); }, 60000));
    backend->notify_when_idle(notices.notice(*backend));
    EXPECT_EQ(notices.heard, 0);
    backend.reset();
    // Checked with no wait: the notice must have been told by the time the destructor returns.
    EXPECT_EQ(notices.heard, 1);
}

TEST(sdk_legacy, supported_operations_and_fallback)
{
    sdk::legacy backend;
    EXPECT_EQ(
        backend.supported_operations(),
        (QStringList{"await", "change_ip", "change_port", "change_subnet", "change_transfer_policy", "dhcp", "fix",
                     "flash", "identify", "import_configuration", "reboot", "reset_configuration", "set_language"}));
    // Legacy is the end of the chain: the other back-ends fall back to it, and it has nothing to
    // fall back to.
    EXPECT_EQ(backend.fallback_type("flash"), sdk::none);
}

// Refused in turn are a missing address, an address given as text, a second argument of the wrong
// type and an unknown name. A refusal shows only in the return value: it queues nothing and emits
// no failed signal. Names match in any case, and the new address may stand alone, so the two
// accepted calls leave 2, 8 and then 12, 10, 6, 8.
TEST(sdk_legacy, execute_named_refuses_bad_arguments_without_a_signal)
{
    recording_backend backend;
    QSignalSpy failed(&backend, &sdk::prototype::failed);
    EXPECT_FALSE(backend.execute_named("change_ip", {}, true, false, false, false));
    EXPECT_FALSE(backend.execute_named("change_ip", {QString("10.0.0.1")}, true, false, false, false));
    EXPECT_FALSE(backend.execute_named("change_ip", {QVariant::fromValue(QHostAddress("10.0.0.1")), 5}, true, false,
                                       false, false));
    EXPECT_FALSE(backend.execute_named("format_disk", {}, true, true, true, true));
    EXPECT_TRUE(
        backend.execute_named("CHANGE_IP", {QVariant::fromValue(QHostAddress("10.0.0.1"))}, true, false, false, false));
    EXPECT_TRUE(backend.execute_named("fix", {}, true, false, false, false));
    ASSERT_TRUE(backend.wait_idle(30000));
    EXPECT_EQ(backend.codes(), (QList<int>{2, 8, 12, 10, 6, 8}));
    EXPECT_EQ(failed.count(), 0);
}

}  // namespace

namespace {

TEST(sdk_legacy, execute_named_in_immediate_mode_runs_on_the_queue_thread_after_what_is_queued)
{
    recording_backend backend;
    backend.enqueue(sdk::prototype::operation{recording_backend::gate_code, {}}, false, false, false);
    std::atomic<bool> finished{false};
    // A plain bool is enough, because it is read only after the join; the finished flag is read
    // while the caller still runs and so must be atomic.
    bool result = false;
    // Needs a thread of its own: the call blocks until the operation has run, and the gate ahead
    // of it is opened by the test thread.
    std::thread caller([&] {
        result = backend.execute_named("reboot", {}, false, false, false, false);
        finished = true;
    });
    // The queue thread is busy: the immediate operation must wait for it, not run beside it.
    QThread::msleep(150);
    EXPECT_FALSE(finished.load());
    backend.open_gate();
    caller.join();
    EXPECT_TRUE(result);
    ASSERT_TRUE(backend.wait_idle(30000));
    // Immediate mode runs the bare operation, so 15 comes without the 12, 13, 14, 6 and 8 that a
    // queued reboot has around it.
    EXPECT_EQ(backend.codes(), (QList<int>{recording_backend::gate_code, 15}));
}

// The failure of one immediate operation goes back to its own caller and does not spoil the next:
// reboot gives false, the fix after it true.
TEST(sdk_legacy, execute_named_in_immediate_mode_gives_the_operations_own_result)
{
    recording_backend backend(15);
    EXPECT_FALSE(backend.execute_named("reboot", {}, false, false, false, false));
    EXPECT_TRUE(backend.execute_named("fix", {}, false, false, false, false));
    ASSERT_TRUE(backend.wait_idle(30000));
    EXPECT_EQ(backend.codes(), (QList<int>{15, 10}));
}

}  // namespace

TEST(sending_percent, ulvar_reports_bytes_the_others_a_percentage)
{
    struct percent_case {
        sdk::type sdk_in_use;
        uint current, total, expected;
    };
    // For ulvar, 12288 of 49152 bytes is 25 percent, and a total of 0 gives 0 instead of a
    // division by zero. The other kinds already deliver a percentage, so 77 stays 77 whatever the
    // total.
    const percent_case cases[] = {
        {sdk::ulvar_type, 12288, 49152, 25},  {sdk::ulvar_type, 0, 0, 0},    {sdk::ulvar_type, 500, 0, 0},
        {sdk::ulvar_type, 49152, 49152, 100}, {sdk::legacy_type, 42, 0, 42}, {sdk::cindral_type, 77, 1000, 77},
    };
    for (const percent_case& c : cases)
        EXPECT_EQ(sdk::sending_percent(c.sdk_in_use, c.current, c.total), c.expected)
            << c.sdk_in_use << " " << c.current << "/" << c.total;
}
