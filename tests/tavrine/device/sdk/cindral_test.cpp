// The cindral back-end: what it asks of the cloud-device library, how it turns the library's
// messages (delivered from threads of their own, as the library does) into its signals, the
// registry that routes them, and whole upgrades through the library's stand-in against devsim.
#include "device/sdk/cindral.h"
#include "device/sdk/factory.h"
#include "signals_seen.h"
#include "support/devsim_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using stage = sdk::prototype::flash_progress_type;

namespace {

// The library as the test scripts it: what each call received and what it answers.
struct scripted_library {
    // Guards the fields below, since the scripted functions run on whichever thread the back-end
    // calls from. An upgrade can be started on the thread that delivers a message, while the test
    // thread reads the counters.
    std::mutex lock;
    int init_result = 0;
    int init_calls = 0;
    std::string init_text;
    int register_result = 0;
    CindralSDK_Callback callback = nullptr;
    void* user = nullptr;
    std::string login_host, login_user, login_password;
    // Any positive result counts as an accepted upgrade; the refusal test sets 0 and -5 to be
    // turned down.
    int upgrade_result = 41;
    int upgrade_calls = 0;
    // Starts at -1 because 0 is a valid registration, so a test that expects 0 cannot pass on an
    // upgrade that was never started.
    int upgrade_registration = -1;
    std::string upgrade_host, upgrade_path;
    int upgrade_wait_ms = 0;
};

// The library's functions are plain function pointers and most take no user argument, so they find
// the current test's script through this global. It points into the fixture and holds good only
// while that test runs.
scripted_library* script = nullptr;

// Copies the text into a string, as the pointer is only known to be good during the call; the
// login and upgrade functions do the same with theirs.
std::int32_t scripted_init(const char* text)
{
    std::lock_guard<std::mutex> guard(script->lock);
    ++script->init_calls;
    script->init_text = text;
    return script->init_result;
}

// Keeps only the latest callback and user value. A test with several back-ends has to read the
// user value of one before the next one registers.
std::int32_t scripted_register(CindralSDK_Callback callback, void* user)
{
    std::lock_guard<std::mutex> guard(script->lock);
    script->callback = callback;
    script->user = user;
    return script->register_result;
}

std::int32_t scripted_login(const char* host, const char* user, const char* password)
{
    std::lock_guard<std::mutex> guard(script->lock);
    script->login_host = host;
    script->login_user = user;
    script->login_password = password;
    return 0;
}

// Only counts and records the call. No progress follows by itself, so each message of a scripted
// upgrade comes from the test, and an upgrade left alone stays silent.
std::int32_t scripted_upgrade(std::int32_t registration, const char* host, const char* path, std::int32_t wait_ms,
                              std::int32_t)
{
    std::lock_guard<std::mutex> guard(script->lock);
    ++script->upgrade_calls;
    script->upgrade_registration = registration;
    script->upgrade_host = host;
    script->upgrade_path = path;
    script->upgrade_wait_ms = wait_ms;
    return script->upgrade_result;
}

sdk::cindral_api scripted_api()
{
    sdk::cindral_api api;
    api.init = &scripted_init;
    api.register_callback = &scripted_register;
    api.set_local_login = &scripted_login;
    api.upgrade_by_file = &scripted_upgrade;
    return api;
}

// A message from a thread of the library's own, as the library sends it; what the callback
// returned.
int deliver(void* user, int message, int param1, int param2 = 0, int param3 = 0)
{
    // The callback is copied under the lock and called after its release. A logged-in message
    // makes the back-end start the upgrade inside the callback, and scripted_upgrade takes the
    // same mutex, which is not recursive: holding it here would deadlock.
    CindralSDK_Callback callback = nullptr;
    {
        std::lock_guard<std::mutex> guard(script->lock);
        callback = script->callback;
    }
    // Differs from the 0 that the tests expect of the callback, so a result that was never written
    // shows up.
    int result = -1;
    // The join means that the callback has returned in full when deliver does. Signals it raised
    // may still wait in the test thread's event queue, so the tests process events before they
    // look at the reports.
    std::thread([&] { result = callback(0, message, param1, param2, param3, 0, 0, 0, nullptr, user); }).join();
    return result;
}

using test_support::report;
using test_support::signals_seen;

// The devsim test uses this too, so there only the address, user and password differ from one
// device to the next and the port stays the same.
device device_at(const QString& host, const QString& user, const QString& password)
{
    device d;
    d.host = host;
    d.port = 34567;
    d.user = user;
    d.password = password;
    return d;
}

// Takes the lock because the count may be raised on a delivering thread. A caller must not hold
// the lock already.
int upgrade_calls()
{
    std::lock_guard<std::mutex> guard(script->lock);
    return script->upgrade_calls;
}

// The value given with the latest registration. The back-end uses it as a key that names one
// back-end, and the tests hand it back with each message to choose who receives it.
void* registered_user()
{
    std::lock_guard<std::mutex> guard(script->lock);
    return script->user;
}

// Puts the scripted functions in place of the library for one test. Back-ends are locals of the
// test bodies, so they are gone before TearDown takes the script away.
class cindral_scripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the functions are installed, as each of them dereferences it at once.
        script = &library;
        sdk::cindral::use_library(scripted_api());
    }
    // Puts the resolved library back, because cindral_devsim runs in the same program and needs
    // it. With the scripted functions left in place, later calls would go through a pointer to a
    // destroyed fixture.
    void TearDown() override { sdk::cindral::use_library(sdk::cindral_api::resolve()); }

    // A back-end whose steps have reached the upgrade (the login pause is over).
    std::unique_ptr<sdk::cindral> upgrading(const QString& ident)
    {
        auto b = std::make_unique<sdk::cindral>();
        EXPECT_TRUE(
            b->init(ident, device_at(QStringLiteral("127.0.0.9"), QStringLiteral("admin"), QStringLiteral("secret"))));
        // The count is compared with its value before this flash, not with 1, as a test may bring
        // several back-ends to this point. With one upgrade already counted, the wait is for 2.
        const int before = upgrade_calls();
        EXPECT_TRUE(b->flash_file(QStringLiteral("/tmp/fw.bin")));
        // The wait lets the login pause run out on this thread. From here on the back-end reports
        // progress messages, which it ignores before.
        EXPECT_TRUE(signals_seen::wait_for([before] { return upgrade_calls() == before + 1; }));
        return b;
    }

    // A new fixture is built for each test, so the counters start at 0 and the results at their
    // defaults.
    scripted_library library;
};

// Two back-ends share one library, so the start belongs to the class and not to an object. The
// count below needs a library that is not yet started when the test begins.
TEST_F(cindral_scripted, library_is_started_once_with_its_settings_in_their_order)
{
    library.init_result = -3;
    sdk::cindral first;
    EXPECT_FALSE(first.init(QStringLiteral("a"), device{}));
    // A refusal is not remembered: the next back-end asks again, and once started, no one does.
    library.init_result = 0;
    EXPECT_TRUE(first.init(QStringLiteral("a"), device{}));
    sdk::cindral second;
    EXPECT_TRUE(second.init(QStringLiteral("b"), device{}));
    // One call was refused with -3 and one accepted with 0; the second back-end added none.
    EXPECT_EQ(library.init_calls, 2);
    // Compared as text, so the order of the keys and the empty entries count, not just the values.
    EXPECT_EQ(library.init_text,
              "{\"LogLevel\":0,\"TempPath\":\"\",\"ConfigPath\":\"\",\"PlatUUID\":\"\",\"PlatAppKey\":\"\","
              "\"PlatAppSecret\":\"\",\"PlatMovedCard\":0,\"ServerIP\":\"\",\"ServerPort\":34567}");
}

TEST_F(cindral_scripted, flash_registers_hands_over_the_login_and_starts_the_upgrade_after_the_pause)
{
    library.register_result = 0;  // a registration of 0 is a valid one
    sdk::cindral b;
    ASSERT_TRUE(b.init(QStringLiteral("cam"),
                       device_at(QStringLiteral("127.0.0.9"), QStringLiteral("admin"), QString::fromUtf8("пароль"))));
    // The empty path given to flash_file below stands for this temporary file, as the check of
    // upgrade_path shows.
    ASSERT_TRUE(b.write_tmp_file("image", true));
    ASSERT_TRUE(b.flash_file(QString()));
    // No events are processed between flash_file and these checks, so the registration and login
    // are handed over inside that call and only the upgrade waits for the pause.
    EXPECT_EQ(library.login_host, "127.0.0.9");
    EXPECT_EQ(library.login_user, "admin");
    EXPECT_EQ(library.login_password, "пароль");
    EXPECT_EQ(upgrade_calls(), 0);  // not before the pause

    ASSERT_TRUE(signals_seen::wait_for([] { return upgrade_calls() == 1; }));
    EXPECT_EQ(library.upgrade_registration, 0);
    EXPECT_EQ(library.upgrade_host, "127.0.0.9");
    // The path reaches the library in the local 8-bit encoding, while the password above arrives
    // as UTF-8.
    EXPECT_EQ(QString::fromLocal8Bit(library.upgrade_path.c_str()), b.tmp_file_path());
    EXPECT_EQ(library.upgrade_wait_ms, 15000);
}

// The two refusals come at different steps: a negative registration fails with error 1 before any
// upgrade is asked for, and an upgrade result of 0 or less fails with error 2 after one call.
TEST_F(cindral_scripted, refused_registration_and_refused_upgrade_fail_with_their_texts)
{
    struct refusal {
        int register_result, upgrade_result;
        int error;
        const char* text;
        int upgrades;
    };
    const refusal cases[] = {
        {-1, 41, 1, "Ошибка входа", 0},
        {3, 0, 2, "Ошибка запуска обновления", 1},
        {3, -5, 2, "Ошибка запуска обновления", 1},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(testing::Message() << c.register_result << ", " << c.upgrade_result);
        library.register_result = c.register_result;
        library.upgrade_result = c.upgrade_result;
        // The count is cleared so that the last column of the table holds for each case alone.
        library.upgrade_calls = 0;
        sdk::cindral b;
        signals_seen seen(&b);
        ASSERT_TRUE(b.init(QStringLiteral("cam"), device{}));
        // True even where the library refuses: the refusal arrives as a failure signal, not as the
        // return value.
        EXPECT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        ASSERT_EQ(seen.failures.size(), 1);
        EXPECT_EQ(seen.failures[0].first, c.error);
        EXPECT_EQ(seen.failures[0].second, QString::fromUtf8(c.text));
        EXPECT_EQ(upgrade_calls(), c.upgrades);
    }
}

TEST_F(cindral_scripted, progress_before_the_pause_is_over_is_ignored)
{
    sdk::cindral b;
    signals_seen seen(&b);
    ASSERT_TRUE(b.init(QStringLiteral("cam"), device{}));
    ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
    // The messages' posted events are handled, but no timer runs: the pause cannot be over, even
    // where this thread lost the processor for longer than the pause since flash_file.
    deliver(registered_user(), 13006, 2, 50, 1000);
    // A state of 3 does not end the login, unlike the 6 in the next test.
    deliver(registered_user(), 12500, 3);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(seen.reports.isEmpty());
    EXPECT_EQ(upgrade_calls(), 0);
    ASSERT_TRUE(signals_seen::wait_for([] { return upgrade_calls() == 1; }));
    // The same message as the ignored one, now reported. It was the unfinished login that held it
    // back, not its contents.
    deliver(registered_user(), 13006, 2, 50, 1000);
    ASSERT_TRUE(signals_seen::wait_for([&] { return !seen.reports.isEmpty(); }));
    EXPECT_EQ(seen.reports.first(), (report{stage::sending, 50, 1000}));
}

// The device's logged-in state and the pause each end the login; whichever comes second finds
// it over and leaves the upgrade alone, so its progress is still reported.
TEST_F(cindral_scripted, logged_in_state_ends_the_login_once_whether_before_or_after_the_pause)
{
    for (bool before_pause : {true, false}) {
        SCOPED_TRACE(before_pause ? "state before the pause" : "state after the pause");
        library.upgrade_calls = 0;
        sdk::cindral b;
        signals_seen seen(&b);
        ASSERT_TRUE(b.init(QStringLiteral("cam"), device{}));
        ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
        if (before_pause) {
            deliver(registered_user(), 12500, 6);
            // No events are processed since the message, so the upgrade was started within the
            // callback on the delivering thread, without waiting for the timer.
            EXPECT_EQ(upgrade_calls(), 1);
            // Past the pause: the timer finds the login over.
            signals_seen::wait_for([] { return false; }, 300);
        } else {
            ASSERT_TRUE(signals_seen::wait_for([] { return upgrade_calls() == 1; }));
            deliver(registered_user(), 12500, 6);
        }
        EXPECT_EQ(upgrade_calls(), 1);
        deliver(registered_user(), 13006, 4, 30, 0);
        ASSERT_TRUE(signals_seen::wait_for([&] { return !seen.reports.isEmpty(); }));
        EXPECT_EQ(seen.reports.first(), (report{stage::upgrading, 30, 0}));
    }
}

// Each case gets a back-end of its own, because an ending stage would leave it deaf to the next
// one.
TEST_F(cindral_scripted, each_progress_stage_gives_its_report_and_the_ending_ones_end_the_steps)
{
    struct stage_case {
        int stage, value, size;
        report expected;
        bool ends;
    };
    // Stage 4 carries both percentages and result codes: 500 is still progress, 501 and 514 are
    // failures and 515 is success. Stage 6 ends either way: 0 is done, and a negative value is a
    // failure reported without its sign, so -7 gives 7. Failures drop the size to 0, and a stage
    // that is not known, such as 9, passes its numbers on as misinterpreted.
    const stage_case cases[] = {
        {2, 37, 5000, {stage::sending, 37, 5000}, false}, {3, 100, 5000, {stage::sending_complete, 100, 5000}, false},
        {4, 0, 5000, {stage::upgrading, 0, 5000}, false}, {4, 500, 5000, {stage::upgrading, 500, 5000}, false},
        {4, 515, 5000, {stage::done, 515, 5000}, true},   {4, 501, 5000, {stage::failure, 501, 0}, true},
        {4, 514, 5000, {stage::failure, 514, 0}, true},   {5, 100, 5000, {stage::upgrading_complete, 100, 5000}, false},
        {6, 0, 5000, {stage::done, 0, 5000}, true},       {6, -7, 5000, {stage::failure, 7, 0}, true},
        {9, 3, 4, {stage::misinterpreted, 3, 4}, false},
    };
    for (const stage_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " value " << c.value);
        const auto b = upgrading(QStringLiteral("cam"));
        signals_seen seen(b.get());
        EXPECT_EQ(deliver(registered_user(), 13006, c.stage, c.value, c.size), 0);
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.reports.size() == 1; }));
        EXPECT_EQ(seen.reports.first(), c.expected);
        // After an ending stage, the upgrade's later messages are not this back-end's concern.
        deliver(registered_user(), 13006, 2, 99, 5000);
        // The same extra message is sent in both cases. It must be swallowed after an ending stage
        // and must give a second report otherwise, which shows that the steps go on.
        if (c.ends) {
            QCoreApplication::processEvents();
            EXPECT_EQ(seen.reports.size(), 1);
        } else {
            ASSERT_TRUE(signals_seen::wait_for([&] { return seen.reports.size() == 2; }));
        }
    }
}

// The report has room for a number only, so the text of the cause is asked of the back-end
// afterwards. The devsim test expects the same pair when a device drops the connection.
TEST_F(cindral_scripted, failure_of_the_library_is_reported_with_its_cause)
{
    const auto b = upgrading(QStringLiteral("cam"));
    signals_seen seen(b.get());
    deliver(registered_user(), 13006, 6, CINDRAL_ERROR_CONNECTION_LOST, 0);
    ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
    EXPECT_EQ(seen.reports.last(), (report{stage::failure, 10004, 0}));
    EXPECT_EQ(b->failure_cause(), QStringLiteral("the connection to the device was lost"));
}

TEST_F(cindral_scripted, messages_for_no_backend_or_a_destroyed_one_do_nothing)
{
    // The user value is no valid address, so this call works only because the back-end looks it up
    // as a key and does not dereference it.
    EXPECT_EQ(sdk::cindral::on_library_message(0, 13006, 2, 1, 1, 0, 0, 0, nullptr,
                                               reinterpret_cast<void*>(quintptr{0xFFFFFFF0u})),
              0);
    auto b = upgrading(QStringLiteral("cam"));
    // Read before the next back-end registers and overwrites it in the script.
    void* gone = registered_user();
    b.reset();
    // A new back-end for the same line, likely where the old one lived: the old one's messages
    // still reach no one.
    const auto next = upgrading(QStringLiteral("cam"));
    signals_seen seen(next.get());
    // The key has to be new for each back-end. Were it the object's address or made from the
    // line's name, it could repeat here, and the stage 6 message below would end the new
    // back-end's upgrade as done.
    EXPECT_NE(registered_user(), gone);
    EXPECT_EQ(sdk::cindral::on_library_message(0, 13006, 6, 0, 1, 0, 0, 0, nullptr, gone), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.reports.isEmpty());
}

TEST_F(cindral_scripted, messages_reach_only_the_backend_whose_key_they_carry)
{
    const auto first = upgrading(QStringLiteral("one"));
    void* first_user = registered_user();
    const auto second = upgrading(QStringLiteral("two"));
    void* second_user = registered_user();
    ASSERT_NE(first_user, second_user);
    signals_seen first_seen(first.get());
    signals_seen second_seen(second.get());
    // Sent in the reverse order of registration and with different percentages, so a mix-up of the
    // two back-ends would show in the values.
    deliver(second_user, 13006, 2, 40, 100);
    deliver(first_user, 13006, 2, 10, 100);
    ASSERT_TRUE(
        signals_seen::wait_for([&] { return first_seen.reports.size() == 1 && second_seen.reports.size() == 1; }));
    EXPECT_EQ(first_seen.reports.first(), (report{stage::sending, 10, 100}));
    EXPECT_EQ(second_seen.reports.first(), (report{stage::sending, 40, 100}));
}

// A second back-end for the same line while the first still lives: the line's entry is the
// newer one's, and the older one's messages do not reach it.
TEST_F(cindral_scripted, messages_of_an_older_backend_of_the_same_line_do_not_reach_the_newer_one)
{
    const auto older = upgrading(QStringLiteral("cam"));
    void* older_user = registered_user();
    const auto newer = upgrading(QStringLiteral("cam"));
    signals_seen seen(newer.get());
    // Stage 6 with 0 would end the newer back-end's upgrade if it got through. The callback still
    // answers 0 for a message that it drops.
    EXPECT_EQ(deliver(older_user, 13006, 6, 0, 1), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.reports.isEmpty());
    // Shows that the newer back-end was still listening, so the silence above came from the key.
    deliver(registered_user(), 13006, 2, 5, 100);
    ASSERT_TRUE(signals_seen::wait_for([&] { return seen.reports.size() == 1; }));
    EXPECT_EQ(seen.reports.first(), (report{stage::sending, 5, 100}));
}

TEST_F(cindral_scripted, login_pause_of_a_destroyed_backend_starts_no_upgrade)
{
    {
        sdk::cindral b;
        ASSERT_TRUE(b.init(QStringLiteral("cam"), device{}));
        ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
    }
    // Well past the pause: its timer went with the back-end.
    signals_seen::wait_for([] { return upgrade_calls() > 0; }, 400);
    EXPECT_EQ(upgrade_calls(), 0);
}

// The library keeps delivering on its threads while the back-end is destroyed on the test's:
// no message runs on a destroyed back-end (the sanitizer builds check the memory).
TEST_F(cindral_scripted, destroying_a_backend_while_messages_arrive_is_safe)
{
    // Repeated because the moment at which the destruction meets a message differs from round to
    // round.
    for (int round = 0; round < 20; ++round) {
        auto b = upgrading(QStringLiteral("cam"));
        void* user = registered_user();
        CindralSDK_Callback callback = nullptr;
        {
            // The callback is copied out so that the sender can call it in a tight loop, without a
            // new thread for each message as deliver would use.
            std::lock_guard<std::mutex> guard(library.lock);
            callback = library.callback;
        }
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            for (int i = 0; !stop; ++i) {
                callback(0, 13006, 2, i % 100, 100, 0, 0, 0, nullptr, user);
                started = true;
            }
        });
        // Waits until at least one message went through, so that the destruction falls among
        // messages and not before them. This thread processes no events meanwhile, so the callback
        // must be able to return without them or the loop would not end.
        while (!started)
            std::this_thread::yield();
        b.reset();
        // Set only after the destruction, so messages also arrive for a back-end that is gone. The
        // join has to follow in the same round, as the thread refers to the round's locals.
        stop = true;
        sender.join();
    }
}

TEST_F(cindral_scripted, upgrade_the_library_falls_silent_on_fails_after_the_silence_limit)
{
    auto b = std::make_unique<sdk::cindral>();
    // Shortened from the default before the flash begins. The 200 ms appear in the cause as 0.2 s.
    b->set_silence_limit(200);
    signals_seen seen(b.get());
    ASSERT_TRUE(b->init(QStringLiteral("cam"), device{}));
    ASSERT_TRUE(b->flash_file(QStringLiteral("/tmp/fw.bin")));
    ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
    EXPECT_EQ(seen.reports.last(), (report{stage::failure, 0, 0}));
    EXPECT_EQ(b->failure_cause(), QStringLiteral("the device library reported nothing for 0.2 s"));
    // A message that comes after all changes nothing.
    deliver(registered_user(), 13006, 6, 0, 1);
    QCoreApplication::processEvents();
    // The late message says that the upgrade succeeded, yet the failure stays the only report: an
    // upgrade that has ended cannot change its outcome.
    EXPECT_EQ(seen.reports.size(), 1);
}

// No init is called, so these answers come without a device or a started library. The served way
// to flash is flash_file; an image passed in memory to flash is refused.
TEST(cindral_operations, only_flash_is_served_and_the_others_refuse_or_do_nothing)
{
    sdk::cindral b;
    EXPECT_FALSE(b.change_ip(QHostAddress(), QHostAddress()));
    EXPECT_FALSE(b.change_port(QStringLiteral("tcp"), 1));
    EXPECT_FALSE(b.change_subnet(QHostAddress()));
    EXPECT_FALSE(b.set_dhcp(true));
    EXPECT_FALSE(b.fix(true));
    EXPECT_FALSE(b.flash(QByteArray("x")));
    EXPECT_FALSE(b.import_configuration(QStringLiteral("x")));
    EXPECT_FALSE(b.reboot());
    EXPECT_FALSE(b.reset_configuration({}));
    EXPECT_FALSE(b.set_language(QStringLiteral("English")));
    EXPECT_FALSE(b.execute_named(QStringLiteral("reboot"), {}, true, false, false, false));
    // These have nothing to do here and return true, so a caller that runs them among other steps
    // does not take them for failures.
    EXPECT_TRUE(b.identify());
    EXPECT_TRUE(b.await(QHostAddress(), 1.0f));
    EXPECT_TRUE(b.execute(sdk::prototype::operation(1)));
    EXPECT_TRUE(b.update_device(device{}));
}

// The same size and seed give the same bytes, so a failed run can be repeated with the same image.
QByteArray firmware(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : data)
        c = static_cast<char>(random.generate() & 0xFF);
    return data;
}

// Whole upgrades through the library's stand-in, which speaks NETIP to the simulated device.
TEST(cindral_devsim, upgrade_reaches_the_device_whole_and_failures_end_with_their_causes)
{
    test_support::devsim_fixture devsim;
    // The faults are set before the devices start. Only the third one gets drop_after_chunks, for
    // the line that expects a lost connection.
    ASSERT_TRUE(devsim.start_random(3, [](QList<test_support::devsim_device>& d) {
        for (auto& one : d) {
            one.faults.insert(QStringLiteral("progress_interval_ms"), 5);
            one.faults.insert(QStringLiteral("upgrade_reboot"), false);
        }
        d[2].faults.insert(QStringLiteral("drop_after_chunks"), 1);
    })) << devsim.error().toStdString();
    const QByteArray image = firmware(150000, 21);
    struct line {
        int device;
        QString password;
        report last;
        QString cause;
    };
    // An empty password means the device's own one. The successful line ends with the stage 4 code
    // 515 and the size of the image; the failing ones end with a size of 0.
    const line lines[] = {
        {0, QString(), {stage::done, 515, 150000}, QString()},
        {1, QStringLiteral("wrong"), {stage::failure, 203, 0}, QStringLiteral("Incorrect password")},
        {2, QString(), {stage::failure, 10004, 0}, QStringLiteral("the connection to the device was lost")},
    };
    for (const line& l : lines) {
        const test_support::devsim_device& d = devsim.device(l.device);
        SCOPED_TRACE(d.id.toStdString());
        // Made through the factory, so the test also covers the type's entry there.
        std::unique_ptr<sdk::prototype> b(sdk::create(sdk::cindral_type));
        signals_seen seen(b.get());
        ASSERT_TRUE(b->init(d.id, device_at(d.address, d.user, l.password.isEmpty() ? d.password : l.password)));
        ASSERT_TRUE(b->write_tmp_file(image, true));
        ASSERT_TRUE(b->flash_file(QString()));
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        // A wrong password does not come as a failed signal here: the library takes the login
        // without checking it, and the refusal arrives later as a failure stage of the upgrade.
        EXPECT_TRUE(seen.failures.isEmpty());
        EXPECT_EQ(seen.reports.last(), l.last);
        EXPECT_EQ(b->failure_cause(), l.cause);
        if (l.last.kind == stage::done) {
            // The device's own record of what it received, so the comparison covers the whole path
            // and not just what the back-end claims.
            const QJsonObject upload = devsim.record(d.id).value(QStringLiteral("upload")).toObject();
            EXPECT_EQ(upload.value(QStringLiteral("md5")).toString(),
                      QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex()));
            EXPECT_TRUE(upload.value(QStringLiteral("complete")).toBool());
            // Sending shows percentages, rising to 100 before the device installs.
            uint last_sent = 0;
            for (const report& r : seen.reports)
                if (r.kind == stage::sending) {
                    // Equal neighbours are allowed, as several chunks may fall on the same
                    // percentage.
                    EXPECT_GE(r.current, last_sent);
                    last_sent = r.current;
                }
            EXPECT_EQ(last_sent, 100u);
        }
    }
}

}  // namespace
