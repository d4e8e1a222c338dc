// The ulvar back-end: what it asks of the device SDK (never on the back-ends' own thread), how it
// turns the SDK's messages (delivered from threads of their own, as the SDK does) into its
// signals, the registry that routes them, the SDK's load and trial, and whole upgrades through
// libUlvarSDK.so against devsim.
#include "device/sdk/checked_library.h"
#include "device/sdk/factory.h"
#include "device/sdk/ulvar.h"
#include "signals_seen.h"
#include "support/devsim_fixture.h"
#include "support/trial_subject.h"
#include "tests/sdk/base/HeldTickClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

using stage = sdk::prototype::flash_progress_type;

namespace {

using test_support::report;
using test_support::signals_seen;

constexpr int device_handle = 7001;
constexpr int upgrade_handle = 7002;

// A message as the SDK delivers it: on a thread of its own.
struct sdk_message {
    int sender, message, param1, param2, param3;
};

// A login for this host stands for no device: the fixture's way to let every call handed to the
// SDK before it run (drain), counted nowhere.
const char drain_host[] = "drain";

// How the SDK delivers what it reports while a login runs.
enum class reporting {
    // From a thread of its own, each message handled before the call returns.
    handled_before_return,
    // From a thread of its own that the call does not wait for once the back-end holds it inside
    // the callback: the call returns when every message was handled or one is held.
    held_until_return,
    // From inside the call, on the thread that made it.
    inside_the_call,
};

// The SDK as the test scripts it: what each call received, what it answers, and the messages it
// delivers before the call returns. Its calls come on the back-ends' call thread.
struct scripted_sdk {
    std::mutex lock;
    // A call made on the test's own thread, which is the back-ends' (the GUI thread in the tool).
    std::thread::id test_thread = std::this_thread::get_id();
    bool called_on_test_thread = false;
    int init_result = 0;
    int init_calls = 0;
    // While set, ULVR_Init waits until it is cleared (a start that does not return).
    bool init_holds = false;
    bool init_held = false;
    std::condition_variable init_released;
    ULVR_ResultCallback callback = nullptr;
    int login_result = device_handle;
    int login_calls = 0;
    // Logins for drain_host, made once every call handed to the SDK before them has returned.
    int drain_calls = 0;
    ULVR_LoginParam login_record{};
    int login_timeout = 0, login_sequence = -1;
    QList<sdk_message> during_login;
    reporting login_reporting = reporting::handled_before_return;
    // The threads that went on reporting after a login returned.
    std::vector<std::thread> reporters;
    int upgrade_result = upgrade_handle;
    // While set, ULVR_DevUpgrade, once counted, waits until it is cleared.
    bool upgrade_holds = false;
    std::condition_variable upgrade_released;
    int upgrade_calls = 0;
    int upgrade_device = 0;
    std::string upgrade_path;
    int upgrade_reserved1 = -1, upgrade_reserved2 = -1;
    QList<sdk_message> during_upgrade;
    QList<int> logged_out;
};

scripted_sdk* script = nullptr;

ULVR_ResultCallback callback()
{
    std::lock_guard<std::mutex> guard(script->lock);
    return script->callback;
}

// Delivers m from a thread of the SDK's own, once the SDK is started; what the callback returned.
int deliver(const sdk_message& m)
{
    if (!callback())
        signals_seen::wait_for([] { return callback() != nullptr; });
    const ULVR_ResultCallback cb = callback();
    int result = -1;
    std::thread([&] {
        result = cb(m.sender, m.message, m.param1, m.param2, m.param3, "", nullptr, 0, nullptr);
    }).join();
    return result;
}

// Delivers the messages in order from one thread of the SDK's own, each once the one before it
// was handled.
void deliver_all(const QList<sdk_message>& messages)
{
    if (messages.isEmpty())
        return;
    if (!callback())
        signals_seen::wait_for([] { return callback() != nullptr; });
    const ULVR_ResultCallback cb = callback();
    std::thread([&] {
        for (const sdk_message& m : messages)
            cb(m.sender, m.message, m.param1, m.param2, m.param3, "", nullptr, 0, nullptr);
    }).join();
}

// Whether the thread tid of this process sleeps (waits for a lock or a condition).
bool sleeping(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (tid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int name_end = line.lastIndexOf(')');
    return name_end > 0 && line.size() > name_end + 2 && line[name_end + 2] == 'S';
}

// Delivers what the SDK reports while a login runs, as how says; the login returns once it is
// back from here.
void report_during_login(const QList<sdk_message>& messages, reporting how)
{
    if (how == reporting::handled_before_return) {
        deliver_all(messages);
        return;
    }
    const ULVR_ResultCallback cb = callback();
    if (how == reporting::inside_the_call) {
        for (const sdk_message& m : messages)
            cb(m.sender, m.message, m.param1, m.param2, m.param3, "", nullptr, 0, nullptr);
        return;
    }
    struct progress {
        std::atomic<pid_t> tid{0};
        std::atomic<int> entered{0};
        std::atomic<int> handled{0};
    };
    auto p = std::make_shared<progress>();
    std::thread reporter([messages, p, cb] {
        p->tid = ::gettid();
        for (const sdk_message& m : messages) {
            ++p->entered;
            cb(m.sender, m.message, m.param1, m.param2, m.param3, "", nullptr, 0, nullptr);
            ++p->handled;
        }
    });
    while (p->handled < messages.size() && !(p->entered > p->handled && sleeping(p->tid)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> guard(script->lock);
    script->reporters.push_back(std::move(reporter));
}

void join_reporters()
{
    std::vector<std::thread> reporters;
    {
        std::lock_guard<std::mutex> guard(script->lock);
        reporters.swap(script->reporters);
    }
    for (std::thread& t : reporters)
        t.join();
}

void note_thread()
{
    if (std::this_thread::get_id() == script->test_thread)
        script->called_on_test_thread = true;
}

std::int32_t scripted_init(const ULVR_InitParam* param)
{
    std::unique_lock<std::mutex> guard(script->lock);
    note_thread();
    ++script->init_calls;
    script->init_held = script->init_holds;
    script->init_released.wait(guard, [] { return !script->init_holds; });
    script->init_held = false;
    if (script->init_result == 0)
        script->callback = param->pfnCallback;
    return script->init_result;
}

std::int32_t scripted_login(ULVR_LoginParam* record, std::int32_t timeout, std::int32_t sequence)
{
    QList<sdk_message> early;
    reporting how = reporting::handled_before_return;
    std::int32_t result = 0;
    {
        std::lock_guard<std::mutex> guard(script->lock);
        note_thread();
        if (std::strcmp(record->szHost, drain_host) == 0) {
            ++script->drain_calls;
            return 0;
        }
        ++script->login_calls;
        script->login_record = *record;
        script->login_timeout = timeout;
        script->login_sequence = sequence;
        early = script->during_login;
        how = script->login_reporting;
        // What the test scripted when the call was counted, which it may script anew once it
        // has seen the count.
        result = script->login_result;
    }
    report_during_login(early, how);
    return result;
}

std::int32_t scripted_upgrade(std::int32_t device, const char* path, std::int32_t reserved1, std::int32_t reserved2)
{
    QList<sdk_message> early;
    std::int32_t result = 0;
    {
        std::unique_lock<std::mutex> guard(script->lock);
        note_thread();
        ++script->upgrade_calls;
        script->upgrade_device = device;
        script->upgrade_path = path;
        script->upgrade_reserved1 = reserved1;
        script->upgrade_reserved2 = reserved2;
        script->upgrade_released.wait(guard, [] { return !script->upgrade_holds; });
        early = script->during_upgrade;
        result = script->upgrade_result;
    }
    deliver_all(early);
    return result;
}

void scripted_logout(std::int32_t device)
{
    std::lock_guard<std::mutex> guard(script->lock);
    note_thread();
    script->logged_out.append(device);
}

sdk::ulvar_api scripted_api()
{
    sdk::ulvar_api api;
    api.init = &scripted_init;
    api.login = &scripted_login;
    api.upgrade = &scripted_upgrade;
    api.logout = &scripted_logout;
    return api;
}

QList<int> logged_out()
{
    std::lock_guard<std::mutex> guard(script->lock);
    return script->logged_out;
}

int upgrade_calls()
{
    std::lock_guard<std::mutex> guard(script->lock);
    return script->upgrade_calls;
}

int login_calls()
{
    std::lock_guard<std::mutex> guard(script->lock);
    return script->login_calls;
}

int drain_calls()
{
    std::lock_guard<std::mutex> guard(script->lock);
    return script->drain_calls;
}

int init_calls()
{
    std::lock_guard<std::mutex> guard(script->lock);
    return script->init_calls;
}

device device_at(const QString& host, quint16 port, const QString& user, const QString& password)
{
    device d;
    d.host = host;
    d.port = port;
    d.user = user;
    d.password = password;
    return d;
}

device any_device()
{
    return device_at(QStringLiteral("127.0.0.9"), 34567, QStringLiteral("admin"), QStringLiteral("secret"));
}

class ulvar_scripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        script = &sdk_;
        sdk::ulvar::use_library(scripted_api());
    }
    void TearDown() override
    {
        join_reporters();
        drain();
        EXPECT_FALSE(sdk_.called_on_test_thread) << "the SDK was called on the back-ends' own thread";
        sdk::ulvar::use_program_library(QString());
    }

    // Lets every call handed to the SDK so far run, and what it returned reach its back-end: the
    // SDK's calls run one after the other, and a login for no device comes last.
    // Twice: what a returned call hands on (a logout) is handed to the SDK after it.
    static void drain()
    {
        for (int round = 0; round < 2; ++round) {
            sdk::ulvar b;
            signals_seen seen(&b);
            b.init(QStringLiteral("drain"), device_at(QString::fromLatin1(drain_host), 1, QString(), QString()));
            b.flash_file(QStringLiteral("/tmp/fw.bin"));
            EXPECT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        }
    }

    // Returns once every call handed to the SDK so far has returned, turning no event of the
    // back-ends' thread: what the calls returned has not reached a back-end yet.
    static void calls_returned_turning_no_event()
    {
        const int before = drain_calls();
        {
            sdk::ulvar b;
            b.init(QStringLiteral("barrier"), device_at(QString::fromLatin1(drain_host), 1, QString(), QString()));
            b.flash_file(QStringLiteral("/tmp/fw.bin"));
        }
        while (drain_calls() == before)
            std::this_thread::yield();
    }

    // Starts b's flash and waits until its login has been handed to the SDK, so that the SDK's
    // messages about the login reach it.
    static void flash(sdk::ulvar& b, const QString& path = QStringLiteral("/tmp/fw.bin"))
    {
        const int before = login_calls();
        ASSERT_TRUE(b.flash_file(path));
        ASSERT_TRUE(signals_seen::wait_for([before] { return login_calls() == before + 1; }));
    }

    // While hold is set, an upgrade start waits in the SDK once counted.
    void hold_upgrades(bool hold)
    {
        {
            std::lock_guard<std::mutex> guard(sdk_.lock);
            sdk_.upgrade_holds = hold;
        }
        sdk_.upgrade_released.notify_all();
    }

    // A back-end whose steps have reached the upgrade.
    std::unique_ptr<sdk::ulvar> upgrading(const QString& ident, int device = device_handle,
                                          int upgrade = upgrade_handle)
    {
        sdk_.login_result = device;
        sdk_.upgrade_result = upgrade;
        auto b = std::make_unique<sdk::ulvar>();
        EXPECT_TRUE(b->init(ident, any_device()));
        const int before = upgrade_calls();
        flash(*b);
        deliver({device, ULVR_MSG_DEV_STATE, 6, 0, 1});
        EXPECT_TRUE(signals_seen::wait_for([before] { return upgrade_calls() == before + 1; }));
        return b;
    }

    scripted_sdk sdk_;
};

// The SDK is started once, with the back-ends' callback, off their thread; a start it refuses
// fails the devices that waited for it, and the next device tries again.
TEST_F(ulvar_scripted, library_is_started_once_with_the_callback_and_a_refusal_is_tried_again)
{
    sdk_.init_result = -1239510;
    {
        sdk::ulvar first;
        signals_seen seen(&first);
        EXPECT_TRUE(first.init(QStringLiteral("a"), any_device()));
        ASSERT_TRUE(first.flash_file(QStringLiteral("/tmp/fw.bin")));
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        EXPECT_EQ(seen.reports.last(), (report{stage::failure, 0, 0}));
        EXPECT_EQ(first.failure_cause(), QStringLiteral("the device SDK did not start: ULVR_Init returned -1239510"));
        EXPECT_EQ(login_calls(), 0);
    }
    sdk_.init_result = 0;
    for (const QString& ident : {QStringLiteral("b"), QStringLiteral("c")}) {
        sdk::ulvar next;
        EXPECT_TRUE(next.init(ident, any_device()));
        flash(next);
    }
    EXPECT_EQ(init_calls(), 2);
    EXPECT_EQ(callback(), &sdk::ulvar::on_library_message);
}

// A start that does not return holds neither the back-ends' thread nor a device for ever: the
// thread turns its events meanwhile, a device stopped or fallen silent stops waiting, and the
// devices still waiting log in once the start returns.
TEST_F(ulvar_scripted, start_that_does_not_return_holds_neither_the_backends_thread_nor_their_devices)
{
    {
        std::lock_guard<std::mutex> guard(sdk_.lock);
        sdk_.init_holds = true;
    }
    const auto held = [this] {
        std::lock_guard<std::mutex> guard(sdk_.lock);
        return sdk_.init_held;
    };
    sdk::ulvar silent;
    signals_seen silent_seen(&silent);
    silent.set_silence_limit(200);
    ASSERT_TRUE(silent.init(QStringLiteral("silent"), any_device()));
    ASSERT_TRUE(silent.flash_file(QStringLiteral("/tmp/fw.bin")));
    ASSERT_TRUE(signals_seen::wait_for(held));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(0);
    EXPECT_TRUE(signals_seen::wait_for([&] { return ticks >= 100; }));
    tick.stop();
    // The silence limit is the one limit that must be reached here.
    ASSERT_TRUE(signals_seen::wait_for([&] { return silent_seen.ended(); }));
    EXPECT_EQ(silent_seen.reports.last(), (report{stage::failure, 0, 0}));
    EXPECT_EQ(silent.failure_cause(), QStringLiteral("the device SDK's start (ULVR_Init) did not return within 0.2 s"));

    sdk::ulvar stopped;
    signals_seen stopped_seen(&stopped);
    ASSERT_TRUE(stopped.init(QStringLiteral("stopped"), any_device()));
    ASSERT_TRUE(stopped.flash_file(QStringLiteral("/tmp/fw.bin")));
    EXPECT_TRUE(stopped.give_up_unsent_upload());
    sdk::ulvar waiting;
    signals_seen waiting_seen(&waiting);
    ASSERT_TRUE(waiting.init(QStringLiteral("waiting"), any_device()));
    ASSERT_TRUE(waiting.flash_file(QStringLiteral("/tmp/fw.bin")));
    EXPECT_TRUE(held());
    EXPECT_EQ(init_calls(), 1);

    {
        std::lock_guard<std::mutex> guard(sdk_.lock);
        sdk_.init_holds = false;
    }
    sdk_.init_released.notify_all();
    ASSERT_TRUE(signals_seen::wait_for([] { return login_calls() == 1; }));
    drain();
    EXPECT_EQ(login_calls(), 1);
    EXPECT_EQ(init_calls(), 1);
    EXPECT_EQ(silent_seen.reports.size(), 1);
    EXPECT_TRUE(stopped_seen.reports.isEmpty());
    EXPECT_TRUE(stopped_seen.failures.isEmpty());
    EXPECT_TRUE(waiting_seen.reports.isEmpty());
}

TEST_F(ulvar_scripted, flash_logs_in_with_the_record_and_upgrades_once_the_device_is_logged_in)
{
    sdk::ulvar b;
    signals_seen seen(&b);
    ASSERT_TRUE(
        b.init(QStringLiteral("cam"),
               device_at(QStringLiteral("127.0.0.9"), 34599, QStringLiteral("admin"), QString::fromUtf8("пароль"))));
    ASSERT_TRUE(b.write_tmp_file("image", true));
    flash(b, QString());
    EXPECT_EQ(login_calls(), 1);
    EXPECT_STREQ(sdk_.login_record.szHost, "127.0.0.9");
    EXPECT_EQ(sdk_.login_record.nPort, 34599);
    EXPECT_STREQ(sdk_.login_record.szUser, "admin");
    EXPECT_STREQ(sdk_.login_record.szPassword, "пароль");
    EXPECT_EQ(sdk_.login_record.nConnectType, 0);
    EXPECT_EQ(sdk_.login_timeout, 15000);
    EXPECT_EQ(sdk_.login_sequence, 0);

    // Any state but logged in leaves the login waiting; so does the login's own answer.
    for (int state : {0, 1, 2, 3, 4, 5, 7})
        deliver({device_handle, ULVR_MSG_DEV_STATE, state, 0, 1});
    deliver({device_handle, ULVR_MSG_LOGIN, 0, 0, 0});
    signals_seen::settle();
    EXPECT_EQ(upgrade_calls(), 0);

    deliver({device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1});
    ASSERT_TRUE(signals_seen::wait_for([] { return upgrade_calls() == 1; }));
    EXPECT_EQ(sdk_.upgrade_device, device_handle);
    EXPECT_EQ(QString::fromLocal8Bit(sdk_.upgrade_path.c_str()), b.tmp_file_path());
    EXPECT_EQ(sdk_.upgrade_reserved1, 0);
    EXPECT_EQ(sdk_.upgrade_reserved2, 15000);
    EXPECT_TRUE(seen.failures.isEmpty());
    EXPECT_TRUE(seen.reports.isEmpty());
}

// The SDK keeps a logged-in device's connection, and reconnects it, until it is logged out: a
// session left behind by each device would use up the process's open files over a fleet.
TEST_F(ulvar_scripted, device_session_is_logged_out_once_when_the_steps_end_however_they_end)
{
    struct ending {
        const char* what;
        int upgrade_result;
        QList<sdk_message> messages;
    };
    const ending cases[] = {
        {"installed", upgrade_handle, {{upgrade_handle, ULVR_MSG_UPGRADE, 4, 515, 1000}}},
        {"done", upgrade_handle, {{upgrade_handle, ULVR_MSG_UPGRADE, 6, 0, 1000}}},
        {"failed upgrade", upgrade_handle, {{upgrade_handle, ULVR_MSG_UPGRADE, 6, ULVR_EE_TIMEOUT, 1000}}},
        {"refused install", upgrade_handle, {{upgrade_handle, ULVR_MSG_UPGRADE, 4, 512, 1000}}},
        // The upgrade start is refused as the login ends: nothing more is to come.
        {"refused upgrade start", 0, {}},
    };
    for (const ending& c : cases) {
        SCOPED_TRACE(c.what);
        sdk_.logged_out.clear();
        auto b = upgrading(QStringLiteral("cam"), device_handle, c.upgrade_result);
        if (!c.messages.isEmpty()) {
            EXPECT_TRUE(logged_out().isEmpty()) << "logged out while the upgrade runs";
        }
        for (const sdk_message& m : c.messages)
            deliver(m);
        ASSERT_TRUE(signals_seen::wait_for([] { return !logged_out().isEmpty(); }));
        EXPECT_EQ(logged_out(), QList<int>{device_handle});
        b.reset();
        EXPECT_EQ(logged_out(), QList<int>{device_handle}) << "logged out twice";
    }
}

// Destroyed while its login is still with the SDK, or after it, or during the upgrade: the session
// the SDK made is ended all the same, once.
TEST_F(ulvar_scripted, backend_destroyed_during_its_login_or_upgrade_logs_the_device_out)
{
    // Started, so that a flash hands its login to the SDK at once.
    drain();
    for (const bool login_returned : {false, true}) {
        SCOPED_TRACE(login_returned ? "login returned" : "login under way");
        sdk_.logged_out.clear();
        {
            sdk::ulvar b;
            ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
            if (login_returned)
                flash(b);
            else
                ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
        }
        drain();
        EXPECT_EQ(logged_out(), QList<int>{device_handle});
    }
    sdk_.logged_out.clear();
    upgrading(QStringLiteral("cam")).reset();
    drain();
    EXPECT_EQ(logged_out(), QList<int>{device_handle});
    // A login the SDK refused left no session to end.
    sdk_.logged_out.clear();
    sdk_.login_result = 0;
    {
        sdk::ulvar b;
        ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
        flash(b);
    }
    drain();
    EXPECT_TRUE(logged_out().isEmpty());
}

// A stopped run gives up a login still waited for (the SDK would wait up to 15 s for a silent
// device): the session ends at once, and what the SDK says about that login later, while the
// back-end lives and after it is gone, starts nothing and reports nothing (the sanitizer builds
// check the memory).
TEST_F(ulvar_scripted, login_given_up_ends_the_session_and_its_late_answers_reach_nothing)
{
    // Started, so that a flash hands its login to the SDK at once.
    drain();
    // Given up while the SDK's login call is still under way, or once it has returned.
    for (const bool login_returned : {false, true}) {
        SCOPED_TRACE(login_returned ? "login returned" : "login under way");
        sdk_.logged_out.clear();
        const int upgrades = upgrade_calls();
        auto b = std::make_unique<sdk::ulvar>();
        signals_seen seen(b.get());
        ASSERT_TRUE(b->init(QStringLiteral("cam"), any_device()));
        EXPECT_FALSE(b->give_up_unsent_upload()) << "given up before any flash";
        if (login_returned) {
            flash(*b);
            drain();
        } else {
            ASSERT_TRUE(b->flash_file(QStringLiteral("/tmp/fw.bin")));
        }
        EXPECT_TRUE(b->give_up_unsent_upload());
        EXPECT_FALSE(b->give_up_unsent_upload()) << "given up twice";
        drain();
        EXPECT_EQ(logged_out(), QList<int>{device_handle});

        const sdk_message late[] = {{device_handle, ULVR_MSG_LOGIN, 0, 0, 0},
                                    {device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1},
                                    {device_handle, ULVR_MSG_LOGIN, ULVR_EE_TIMEOUT, 0, 0}};
        for (const sdk_message& m : late)
            EXPECT_EQ(deliver(m), 0);
        signals_seen::settle();
        b.reset();
        for (const sdk_message& m : late)
            EXPECT_EQ(deliver(m), 0);
        drain();
        EXPECT_EQ(upgrade_calls(), upgrades);
        EXPECT_TRUE(seen.failures.isEmpty());
        EXPECT_TRUE(seen.reports.isEmpty());
        EXPECT_EQ(logged_out(), QList<int>{device_handle}) << "logged out twice";
    }
}

// A flash given up and started again while the SDK's first login call has not yet come back: the
// first login's session is ended as it returns, and only the second one's is the back-end's.
TEST_F(ulvar_scripted, login_of_an_earlier_flash_that_returns_late_is_ended_and_not_taken)
{
    // Started, so that a flash hands its login to the SDK at once.
    drain();
    sdk::ulvar b;
    signals_seen seen(&b);
    ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
    ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
    // The first login's answer is fixed once the SDK has counted it; it reaches the back-end only
    // with the events, which this wait does not turn.
    while (login_calls() != 1)
        std::this_thread::yield();
    sdk_.login_result = device_handle + 100;
    EXPECT_TRUE(b.give_up_unsent_upload());
    flash(b);
    drain();
    EXPECT_EQ(logged_out(), QList<int>{device_handle});
    deliver({device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1});
    drain();
    EXPECT_EQ(upgrade_calls(), 0);
    deliver({device_handle + 100, ULVR_MSG_DEV_STATE, 6, 0, 1});
    EXPECT_TRUE(signals_seen::wait_for([] { return upgrade_calls() == 1; }));
    EXPECT_EQ(sdk_.upgrade_device, device_handle + 100);
    EXPECT_TRUE(seen.failures.isEmpty());
    EXPECT_TRUE(seen.reports.isEmpty());
}

// Once the SDK has the upgrade, or the login has already failed, nothing is given up: the
// upgrade is let end, and the failure is reported.
TEST_F(ulvar_scripted, upgrade_under_way_and_failed_login_are_not_given_up)
{
    {
        auto b = upgrading(QStringLiteral("cam"));
        signals_seen seen(b.get());
        EXPECT_FALSE(b->give_up_unsent_upload());
        EXPECT_TRUE(logged_out().isEmpty());
        deliver({upgrade_handle, ULVR_MSG_UPGRADE, 4, 515, 1000});
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        EXPECT_EQ(seen.reports.last(), (report{stage::done, 515, 1000}));
    }
    sdk_.login_result = 0;
    sdk::ulvar refused;
    signals_seen seen(&refused);
    ASSERT_TRUE(refused.init(QStringLiteral("cam"), any_device()));
    ASSERT_TRUE(refused.flash_file(QStringLiteral("/tmp/fw.bin")));
    ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
    EXPECT_FALSE(refused.give_up_unsent_upload());
    EXPECT_EQ(seen.failures.size(), 1);
}

TEST_F(ulvar_scripted, long_texts_are_cut_to_their_fields_and_an_empty_path_without_file_stays_empty)
{
    const QString host(200, QLatin1Char('h'));
    const QString user(100, QLatin1Char('u'));
    // The longest password the field holds; a longer one is refused before the login, since
    // a cut one would only be refused by the device.
    const QString password(63, QLatin1Char('p'));
    sdk::ulvar b;
    ASSERT_TRUE(b.init(QStringLiteral("cam"), device_at(host, 1, user, password)));
    flash(b, QString());
    EXPECT_EQ(std::string(sdk_.login_record.szHost), std::string(127, 'h'));
    EXPECT_EQ(std::string(sdk_.login_record.szUser), std::string(63, 'u'));
    EXPECT_EQ(std::string(sdk_.login_record.szPassword), std::string(63, 'p'));
    deliver({device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1});
    ASSERT_TRUE(signals_seen::wait_for([] { return upgrade_calls() == 1; }));
    EXPECT_EQ(sdk_.upgrade_path, "");
}

// The SDK may report on a handle before the call that makes it has returned: such messages are
// held back and handed to the back-end once it knows its handle.
TEST_F(ulvar_scripted, messages_the_sdk_sends_before_its_call_returned_are_not_lost)
{
    sdk_.during_login = {{device_handle, ULVR_MSG_LOGIN, 0, 0, 0}, {device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1}};
    sdk_.during_upgrade = {{upgrade_handle, ULVR_MSG_UPGRADE, 2, 400, 1000},
                           {upgrade_handle, ULVR_MSG_UPGRADE, 6, ULVR_EE_BAD_PARAM, 1000}};
    sdk::ulvar b;
    signals_seen seen(&b);
    ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
    ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
    ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
    EXPECT_EQ(upgrade_calls(), 1);
    const QList<report> expected = {{stage::sending, 400, 1000}, {stage::failure, 99999, 0}};
    EXPECT_EQ(seen.reports, expected);
}

TEST_F(ulvar_scripted, early_messages_of_another_handle_are_not_taken)
{
    sdk_.during_login = {{device_handle + 50, ULVR_MSG_DEV_STATE, 6, 0, 1}};
    sdk::ulvar b;
    ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
    flash(b);
    drain();
    EXPECT_EQ(upgrade_calls(), 0);
}

// One message each for n handles that no back-end has (objects whose sessions ended, or other
// programs' devices).
QList<sdk_message> strays(int n)
{
    QList<sdk_message> others;
    others.reserve(n);
    for (int i = 0; i < n; ++i)
        others.append({9001 + i, ULVR_MSG_DEV_STATE, 2, 0, 1});
    return others;
}

// What the SDK reports about a handle once the call that made it has returned, before its
// back-end has taken it, is kept for that handle up to a bound that holds a whole login or upgrade
// with room to spare: beyond it the device fails with the number dropped, unless what was kept had
// already ended the step. What came while the call ran is kept whole.
TEST_F(ulvar_scripted, reports_beyond_what_is_kept_for_a_handle_fail_its_device_unless_they_came_after_the_end)
{
    // Started, so that a flash hands its login to the SDK at once.
    drain();
    const auto times = [](int n, const sdk_message& m) {
        QList<sdk_message> repeated;
        for (int i = 0; i < n; ++i)
            repeated.append(m);
        return repeated;
    };
    const sdk_message logged_in{device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1};
    const sdk_message connecting{device_handle, ULVR_MSG_DEV_STATE, 2, 0, 1};
    const sdk_message sending{upgrade_handle, ULVR_MSG_UPGRADE, 2, 10, 1000};
    const sdk_message installed{upgrade_handle, ULVR_MSG_UPGRADE, 4, 515, 1000};
    const sdk_message restarted{upgrade_handle, ULVR_MSG_UPGRADE, 6, 1, 1000};
    const sdk_message ended{upgrade_handle, ULVR_MSG_UPGRADE, 6, 100, 1000};
    const QString login_lost =
        QStringLiteral("%1 of the device SDK's messages about the login were dropped before the login had returned");
    const QString upgrade_lost = QStringLiteral("%1 of the device SDK's messages about the upgrade were dropped before "
                                                "the upgrade's start had returned");
    struct kept_case {
        const char* name;
        QList<sdk_message> during_login;  // while the login call runs
        QList<sdk_message> after_login;  // once it has returned, before the back-end has taken it
        QList<sdk_message> during_upgrade;
        QList<sdk_message> after_upgrade;
        int upgrades;
        report last;
        QString cause;
    };
    const kept_case cases[] = {
        {"logged in after 1,100 other states",
         {},
         times(1100, connecting) << logged_in,
         {},
         {},
         0,
         {stage::failure, 0, 0},
         login_lost.arg(77)},
        {"logged in after 1,100 other states while the login runs",
         times(1100, connecting) << logged_in,
         {},
         {installed},
         {},
         1,
         {stage::done, 515, 1000},
         QString()},
        {"logged in before 1,100 other states",
         {},
         QList<sdk_message>{logged_in} + times(1100, connecting),
         {installed},
         {},
         1,
         {stage::done, 515, 1000},
         QString()},
        {"logged in while the login runs, before 70 handles no one has",
         QList<sdk_message>{logged_in} + strays(70),
         {},
         {installed},
         {},
         1,
         {stage::done, 515, 1000},
         QString()},
        {"ended after 1,100 sending reports",
         {logged_in},
         {},
         {},
         times(1100, sending) << ended,
         1,
         {stage::failure, 0, 0},
         upgrade_lost.arg(77)},
        {"ended after 1,100 sending reports while the upgrade's start runs",
         {logged_in},
         {},
         times(1100, sending) << ended,
         {},
         1,
         {stage::done, 100, 1000},
         QString()},
        {"installed before 1,100 later reports",
         {logged_in},
         {},
         QList<sdk_message>{installed} + times(1100, restarted),
         {},
         1,
         {stage::done, 515, 1000},
         QString()},
    };
    for (const kept_case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk_.during_login = c.during_login;
        sdk_.during_upgrade = c.during_upgrade;
        const int logins = login_calls();
        const int upgrades = upgrade_calls();
        sdk::ulvar b;
        signals_seen seen(&b);
        ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
        hold_upgrades(!c.after_upgrade.isEmpty());
        ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
        calls_returned_turning_no_event();
        ASSERT_EQ(login_calls(), logins + 1);
        deliver_all(c.after_login);
        if (!c.after_upgrade.isEmpty()) {
            ASSERT_TRUE(signals_seen::wait_for([&] { return upgrade_calls() == upgrades + 1; }));
            hold_upgrades(false);
            calls_returned_turning_no_event();
            deliver_all(c.after_upgrade);
        }
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        EXPECT_EQ(seen.reports.last(), c.last);
        EXPECT_EQ(b.failure_cause(), c.cause);
        EXPECT_EQ(upgrade_calls(), upgrades + c.upgrades);
        EXPECT_TRUE(seen.failures.isEmpty());
    }
}

// Handles that no back-end has may report in any number while a call that makes a handle (a
// login, an upgrade start) runs: the device's own message reaches it whether it comes while its
// call runs (after the others), once the call has returned, or once its back-end has taken the
// handle, and the others cost it nothing.
TEST_F(ulvar_scripted, handles_no_one_has_reporting_while_a_call_runs_cost_no_device_its_own_messages)
{
    // Started, so that a flash hands its login to the SDK at once.
    drain();
    const sdk_message logged_in{device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1};
    const sdk_message installed{upgrade_handle, ULVR_MSG_UPGRADE, 4, 515, 1000};
    enum class own_message { while_the_call_runs, once_the_call_returned, once_the_handle_is_taken };
    const struct {
        own_message when;
        const char* what;
    } moments[] = {
        {own_message::while_the_call_runs, "while the call runs"},
        {own_message::once_the_call_returned, "once the call returned"},
        {own_message::once_the_handle_is_taken, "once the back-end took the handle"},
    };
    for (const bool upgrade : {false, true}) {
        for (const int others : {0, 64, 65, 300, 5000}) {
            for (const auto& moment : moments) {
                SCOPED_TRACE(std::string(upgrade ? "upgrade start, " : "login, ") + std::to_string(others) +
                             " handles no one has, the device's own message " + moment.what);
                const sdk_message own = upgrade ? installed : logged_in;
                QList<sdk_message> during = strays(others);
                if (moment.when == own_message::while_the_call_runs)
                    during << own;
                sdk_.during_login = upgrade ? QList<sdk_message>{logged_in} : during;
                sdk_.during_upgrade = upgrade ? during : QList<sdk_message>{installed};
                const int upgrades = upgrade_calls();
                sdk::ulvar b;
                signals_seen seen(&b);
                ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
                if (upgrade)
                    hold_upgrades(true);
                ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
                if (upgrade) {
                    // The login handed over: the upgrade start is counted, and held there.
                    ASSERT_TRUE(signals_seen::wait_for([&] { return upgrade_calls() == upgrades + 1; }));
                    hold_upgrades(false);
                }
                calls_returned_turning_no_event();
                if (moment.when == own_message::once_the_handle_is_taken)
                    QCoreApplication::sendPostedEvents();
                if (moment.when != own_message::while_the_call_runs)
                    deliver(own);
                ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
                EXPECT_EQ(seen.reports.last(), (report{stage::done, 515, 1000}));
                EXPECT_EQ(b.failure_cause(), QString());
                EXPECT_EQ(upgrade_calls(), upgrades + 1);
                EXPECT_TRUE(seen.failures.isEmpty());
            }
        }
    }
}

// A flood of messages about handles that no back-end has while a login runs, a hundred times the
// most handles above: the back-end keeps them up to a bound, an SDK thread that brings more waits
// until the call has returned, and what a library reports from inside the call itself, on the
// thread that made it, which cannot wait for the call, is kept. The device's own message, after
// the flood, is never lost.
TEST_F(ulvar_scripted, flood_of_messages_about_handles_no_one_has_while_a_login_runs_loses_none_of_its_own)
{
    // Started, so that a flash hands its login to the SDK at once.
    drain();
    const sdk_message logged_in{device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1};
    const QList<sdk_message> flood = strays(500000) << logged_in;
    for (const reporting how : {reporting::held_until_return, reporting::inside_the_call}) {
        SCOPED_TRACE(how == reporting::inside_the_call ? "from inside the call" : "from a thread of the SDK's own");
        sdk_.during_login = flood;
        sdk_.login_reporting = how;
        sdk_.during_upgrade = {{upgrade_handle, ULVR_MSG_UPGRADE, 4, 515, 1000}};
        const int upgrades = upgrade_calls();
        sdk::ulvar b;
        signals_seen seen(&b);
        ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
        ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        EXPECT_EQ(seen.reports.last(), (report{stage::done, 515, 1000}));
        EXPECT_EQ(b.failure_cause(), QString());
        EXPECT_EQ(upgrade_calls(), upgrades + 1);
        join_reporters();
    }
    sdk_.login_reporting = reporting::handled_before_return;
    sdk_.during_login.clear();
}

// The SDK gives a number again (an object of it ended, a new one took its slot) before the
// back-end that it first made the number for has taken what was kept for it: what came while the
// second call ran may be either object's, so it goes to neither and both fail for it where it
// could have mattered; what came before the second call is the first's alone.
TEST_F(ulvar_scripted, handle_the_sdk_gives_twice_before_either_is_taken_hands_no_message_to_the_other)
{
    drain();
    // Each login call reports its device logged in while it runs.
    sdk_.during_login = {{device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1}};
    sdk::ulvar first;
    sdk::ulvar second;
    signals_seen first_seen(&first);
    signals_seen second_seen(&second);
    ASSERT_TRUE(first.init(QStringLiteral("one"), any_device()));
    ASSERT_TRUE(second.init(QStringLiteral("two"), any_device()));
    ASSERT_TRUE(first.flash_file(QStringLiteral("/tmp/fw.bin")));
    ASSERT_TRUE(second.flash_file(QStringLiteral("/tmp/fw.bin")));
    calls_returned_turning_no_event();
    ASSERT_EQ(login_calls(), 2);
    // The first was logged in before the second call began: it upgrades. The second's state came
    // while the first's number was still claimed: it fails instead of waiting.
    ASSERT_TRUE(signals_seen::wait_for([&] { return second_seen.ended() && upgrade_calls() == 1; }));
    EXPECT_EQ(
        second.failure_cause(),
        QStringLiteral("1 of the device SDK's messages about the login were dropped before the login had returned"));
    signals_seen::settle();
    EXPECT_TRUE(first_seen.reports.isEmpty());
    EXPECT_TRUE(first_seen.failures.isEmpty());
    EXPECT_EQ(upgrade_calls(), 1);
}

TEST_F(ulvar_scripted, refused_login_and_refused_upgrade_fail_with_their_texts)
{
    struct refusal {
        int login_result, upgrade_result;
        int error;
        const char* text;
        int upgrades;
    };
    const refusal cases[] = {
        {0, upgrade_handle, 1, "Ошибка входа", 0},
        {ULVR_EE_BAD_PARAM, upgrade_handle, 1, "Ошибка входа", 0},
        {device_handle, 0, 2, "Ошибка запуска обновления", 1},
        {device_handle, ULVR_EE_OBJ_NOT_EXIST, 2, "Ошибка запуска обновления", 1},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(testing::Message() << c.login_result << ", " << c.upgrade_result);
        sdk_.login_result = c.login_result;
        sdk_.upgrade_result = c.upgrade_result;
        sdk_.upgrade_calls = 0;
        sdk::ulvar b;
        signals_seen seen(&b);
        ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
        const int logins = login_calls();
        ASSERT_TRUE(b.flash_file(QStringLiteral("/tmp/fw.bin")));
        // Reported from the event loop, never from inside flash_file.
        EXPECT_TRUE(seen.failures.isEmpty());
        ASSERT_TRUE(signals_seen::wait_for([logins] { return login_calls() == logins + 1; }));
        if (c.login_result > 0)
            deliver({device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1});
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        ASSERT_EQ(seen.failures.size(), 1);
        EXPECT_EQ(seen.failures[0].first, c.error);
        EXPECT_EQ(seen.failures[0].second, QString::fromUtf8(c.text));
        EXPECT_EQ(upgrade_calls(), c.upgrades);
        EXPECT_TRUE(seen.reports.isEmpty());
    }
}

// A login the device refuses is answered, and no state message follows it: the back-end ends
// the line with the SDK's reason instead of waiting.
TEST_F(ulvar_scripted, refused_login_answer_fails_with_the_cause_instead_of_waiting)
{
    struct answer {
        int code;
        uint reported;
        const char* cause;
    };
    const answer cases[] = {
        {-70203, 70203, "Incorrect password"},
        {ULVR_EE_TIMEOUT, 99991, "the device did not answer in time"},
        {ULVR_EE_DISCONNECTED, 100000, "the connection to the device was lost"},
    };
    for (const answer& c : cases) {
        SCOPED_TRACE(c.code);
        sdk::ulvar b;
        signals_seen seen(&b);
        ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
        flash(b);
        deliver({device_handle, ULVR_MSG_LOGIN, c.code, 0, 0});
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        EXPECT_EQ(seen.reports.last(), (report{stage::failure, c.reported, 0}));
        EXPECT_EQ(b.failure_cause(), QString::fromUtf8(c.cause));
        // A state message that comes after all starts nothing.
        deliver({device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1});
        drain();
        EXPECT_EQ(upgrade_calls(), 0);
    }
}

TEST_F(ulvar_scripted, progress_while_the_login_is_under_way_is_ignored)
{
    sdk::ulvar b;
    signals_seen seen(&b);
    ASSERT_TRUE(b.init(QStringLiteral("cam"), any_device()));
    flash(b);
    deliver({device_handle, ULVR_MSG_UPGRADE, 2, 50, 1000});
    deliver({device_handle, ULVR_MSG_UPGRADE, 6, 100, 1000});
    signals_seen::settle();
    EXPECT_TRUE(seen.reports.isEmpty());
}

TEST_F(ulvar_scripted, each_progress_stage_gives_its_report_and_the_ending_ones_end_the_steps)
{
    struct stage_case {
        int stage, value, size;
        report expected;
        bool ends;
    };
    const stage_case cases[] = {
        {2, 12288, 49152, {stage::sending, 12288, 49152}, false},
        {3, 49152, 49152, {stage::sending_complete, 49152, 49152}, false},
        {4, 0, 5000, {stage::upgrading, 0, 5000}, false},
        {4, 500, 5000, {stage::upgrading, 500, 5000}, false},
        {4, 515, 5000, {stage::done, 515, 5000}, true},
        {4, 501, 5000, {stage::failure, 501, 0}, true},
        {4, 514, 5000, {stage::failure, 514, 0}, true},
        {5, 100, 5000, {stage::upgrading_complete, 100, 5000}, false},
        {6, 100, 5000, {stage::done, 100, 5000}, true},
        {6, 0, 5000, {stage::done, 0, 5000}, true},
        {6, -7, 5000, {stage::failure, 7, 0}, true},
        {6, ULVR_EE_DISCONNECTED, 5000, {stage::failure, 100000, 0}, true},
        {9, 3, 4, {stage::misinterpreted, 3, 4}, false},
        {1, -3, 4, {stage::misinterpreted, uint(-3), 4}, false},
    };
    for (const stage_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " value " << c.value);
        const auto b = upgrading(QStringLiteral("cam"));
        signals_seen seen(b.get());
        EXPECT_EQ(deliver({upgrade_handle, ULVR_MSG_UPGRADE, c.stage, c.value, c.size}), 0);
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.reports.size() == 1; }));
        EXPECT_EQ(seen.reports.first(), c.expected);
        // After an ending stage, the upgrade's later messages are not this back-end's concern.
        deliver({upgrade_handle, ULVR_MSG_UPGRADE, 2, 99, 5000});
        if (c.ends) {
            signals_seen::settle();
            EXPECT_EQ(seen.reports.size(), 1);
        } else {
            ASSERT_TRUE(signals_seen::wait_for([&] { return seen.reports.size() == 2; }));
        }
    }
}

// Whole sequences as the SDK reports them, each to its end.
TEST_F(ulvar_scripted, stage_sequences_are_reported_in_order_to_their_end)
{
    struct sequence {
        const char* name;
        QList<sdk_message> sent;
        QList<report> expected;
    };
    const int u = upgrade_handle;
    const int m = ULVR_MSG_UPGRADE;
    const QList<sequence> cases = {
        {"installed",
         {{u, m, 2, 100, 300},
          {u, m, 2, 300, 300},
          {u, m, 3, 300, 300},
          {u, m, 4, 20, 300},
          {u, m, 4, 100, 300},
          {u, m, 4, 515, 300},
          {u, m, 6, 1, 300},
          {u, m, 6, 50, 300},
          {u, m, 6, 100, 300}},
         {{stage::sending, 100, 300},
          {stage::sending, 300, 300},
          {stage::sending_complete, 300, 300},
          {stage::upgrading, 20, 300},
          {stage::upgrading, 100, 300},
          {stage::done, 515, 300}}},
        {"result then end",
         {{u, m, 2, 300, 300}, {u, m, 4, 60, 300}, {u, m, 5, 0, 300}, {u, m, 6, 100, 300}},
         {{stage::sending, 300, 300},
          {stage::upgrading, 60, 300},
          {stage::upgrading_complete, 0, 300},
          {stage::done, 100, 300}}},
        {"device gives up",
         {{u, m, 2, 300, 300}, {u, m, 4, 40, 300}, {u, m, 4, 512, 300}, {u, m, 6, -70512, 300}},
         {{stage::sending, 300, 300}, {stage::upgrading, 40, 300}, {stage::failure, 512, 0}}},
        {"cut while sending",
         {{u, m, 2, 100, 300}, {u, m, 6, ULVR_EE_DISCONNECTED, 300}},
         {{stage::sending, 100, 300}, {stage::failure, 100000, 0}}},
    };
    for (const sequence& c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = upgrading(QStringLiteral("cam"));
        signals_seen seen(b.get());
        for (const sdk_message& one : c.sent)
            deliver(one);
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        signals_seen::settle();
        EXPECT_EQ(seen.reports, c.expected);
    }
}

// The SDK logs in anew after a lost connection and reports the device logged in again: that
// must not drop the upgrade under way, whose end is still to come.
TEST_F(ulvar_scripted, logged_in_again_during_the_upgrade_keeps_the_upgrade)
{
    const auto b = upgrading(QStringLiteral("cam"));
    signals_seen seen(b.get());
    deliver({device_handle, ULVR_MSG_DEV_STATE, 2, 0, 1});
    deliver({device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1});
    deliver({upgrade_handle, ULVR_MSG_UPGRADE, 6, ULVR_EE_DISCONNECTED, 10});
    ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
    EXPECT_EQ(seen.reports.last(), (report{stage::failure, 100000, 0}));
    EXPECT_EQ(upgrade_calls(), 1);
}

TEST_F(ulvar_scripted, messages_for_no_backend_or_a_destroyed_one_do_nothing)
{
    EXPECT_EQ(sdk::ulvar::on_library_message(4242, ULVR_MSG_UPGRADE, 2, 1, 1, "", nullptr, 0, nullptr), 0);
    auto b = upgrading(QStringLiteral("cam"));
    b.reset();
    // A new back-end for the same line, with other handles: the old handles reach no one.
    const auto next = upgrading(QStringLiteral("cam"), device_handle + 10, upgrade_handle + 10);
    signals_seen seen(next.get());
    EXPECT_EQ(deliver({upgrade_handle, ULVR_MSG_UPGRADE, 6, 100, 1}), 0);
    EXPECT_EQ(deliver({device_handle, ULVR_MSG_LOGIN, -70203, 0, 0}), 0);
    signals_seen::settle();
    EXPECT_TRUE(seen.reports.isEmpty());
}

TEST_F(ulvar_scripted, messages_reach_only_the_backend_whose_handle_they_carry)
{
    const auto first = upgrading(QStringLiteral("one"), 101, 102);
    const auto second = upgrading(QStringLiteral("two"), 201, 202);
    signals_seen first_seen(first.get());
    signals_seen second_seen(second.get());
    deliver({202, ULVR_MSG_UPGRADE, 2, 40, 100});
    deliver({102, ULVR_MSG_UPGRADE, 2, 10, 100});
    ASSERT_TRUE(
        signals_seen::wait_for([&] { return first_seen.reports.size() == 1 && second_seen.reports.size() == 1; }));
    EXPECT_EQ(first_seen.reports.first(), (report{stage::sending, 10, 100}));
    EXPECT_EQ(second_seen.reports.first(), (report{stage::sending, 40, 100}));
}

// A second back-end for the same line while the first still lives: the line's entry is the
// newer one's, and the older one's messages do not reach it.
TEST_F(ulvar_scripted, messages_of_an_older_backend_of_the_same_line_do_not_reach_the_newer_one)
{
    const auto older = upgrading(QStringLiteral("cam"), 301, 302);
    const auto newer = upgrading(QStringLiteral("cam"), 401, 402);
    signals_seen seen(newer.get());
    EXPECT_EQ(deliver({302, ULVR_MSG_UPGRADE, 6, 100, 1}), 0);
    signals_seen::settle();
    EXPECT_TRUE(seen.reports.isEmpty());
    deliver({402, ULVR_MSG_UPGRADE, 2, 5, 100});
    ASSERT_TRUE(signals_seen::wait_for([&] { return seen.reports.size() == 1; }));
    EXPECT_EQ(seen.reports.first(), (report{stage::sending, 5, 100}));
}

// The SDK keeps delivering on its threads while the back-end is destroyed on the test's: no
// message runs on a destroyed back-end (the sanitizer builds check the memory).
TEST_F(ulvar_scripted, destroying_a_backend_while_messages_arrive_is_safe)
{
    for (int round = 0; round < 20; ++round) {
        auto b = upgrading(QStringLiteral("cam"));
        const ULVR_ResultCallback cb = callback();
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            for (int i = 0; !stop; ++i) {
                cb(upgrade_handle, ULVR_MSG_UPGRADE, 2, i % 100, 100, "", nullptr, 0, nullptr);
                started = true;
            }
        });
        while (!started)
            std::this_thread::yield();
        b.reset();
        stop = true;
        sender.join();
        // What was handed over but not handled went with the back-end.
        QCoreApplication::processEvents();
    }
}

// The core handles a signal on the back-end's own thread and may destroy the back-end right
// there (the line's next task wants another kind): nothing of the back-end runs after that (the
// sanitizer builds check the memory).
TEST_F(ulvar_scripted, receiver_that_destroys_the_backend_on_its_last_signal_is_safe)
{
    struct ending {
        const char* name;
        sdk_message last;
        int silence_ms;
    };
    const ending cases[] = {
        {"installed", {upgrade_handle, ULVR_MSG_UPGRADE, 4, 515, 10}, 0},
        {"ended", {upgrade_handle, ULVR_MSG_UPGRADE, 6, 100, 10}, 0},
        {"failed", {upgrade_handle, ULVR_MSG_UPGRADE, 6, -7, 10}, 0},
        {"login refused", {device_handle, ULVR_MSG_LOGIN, -70203, 0, 0}, 0},
        {"silent", {0, 0, 0, 0, 0}, 100},
    };
    for (const ending& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<sdk::ulvar> b =
            c.last.message == ULVR_MSG_UPGRADE ? upgrading(QStringLiteral("cam")) : std::make_unique<sdk::ulvar>();
        // No context object: the receiver runs where the signal is emitted, as the core's does.
        // Connected before the flash: the silent one may end while its login is handed over.
        QObject::connect(b.get(), &sdk::prototype::flash_progress, [&b](QString, stage s, uint, uint) {
            if (s == stage::done || s == stage::failure)
                b.reset();
        });
        if (c.last.message != ULVR_MSG_UPGRADE) {
            if (c.silence_ms > 0)
                b->set_silence_limit(c.silence_ms);
            ASSERT_TRUE(b->init(QStringLiteral("cam"), any_device()));
            if (c.last.message != 0)
                flash(*b);
            else
                ASSERT_TRUE(b->flash_file(QStringLiteral("/tmp/fw.bin")));
        }
        if (c.last.message != 0)
            deliver(c.last);
        ASSERT_TRUE(signals_seen::wait_for([&] { return !b; }));
        signals_seen::settle();
    }
}

TEST_F(ulvar_scripted, sdk_that_falls_silent_fails_the_line_after_the_silence_limit)
{
    // Started first: the short silence limit is for the login and the upgrade alone.
    drain();
    for (const bool logged_in : {false, true}) {
        SCOPED_TRACE(logged_in ? "silent while upgrading" : "silent while logging in");
        auto b = std::make_unique<sdk::ulvar>();
        b->set_silence_limit(200);
        signals_seen seen(b.get());
        ASSERT_TRUE(b->init(QStringLiteral("cam"), any_device()));
        flash(*b);
        if (logged_in)
            deliver({device_handle, ULVR_MSG_DEV_STATE, 6, 0, 1});
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        EXPECT_EQ(seen.reports.last(), (report{stage::failure, 0, 0}));
        EXPECT_EQ(b->failure_cause(), QStringLiteral("the device SDK reported nothing for 0.2 s"));
        // A message that comes after all changes nothing.
        deliver({upgrade_handle, ULVR_MSG_UPGRADE, 6, 100, 1});
        signals_seen::settle();
        EXPECT_EQ(seen.reports.size(), 1);
    }
}

TEST(ulvar_library, missing_from_the_program_folder_fails_the_upgrade_with_the_reason)
{
    const QTemporaryDir program;
    sdk::ulvar::use_program_library(program.path());
    std::unique_ptr<sdk::prototype> b(sdk::create(sdk::ulvar_type));
    signals_seen seen(b.get());
    ASSERT_TRUE(b->init(QStringLiteral("cam"), any_device()));
    ASSERT_TRUE(b->flash_file(QStringLiteral("/tmp/fw.bin")));
    ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
    EXPECT_EQ(seen.reports.last(), (report{stage::failure, 0, 0}));
    EXPECT_TRUE(b->failure_cause().startsWith(QStringLiteral("the device SDK could not be loaded: ")))
        << b->failure_cause().toStdString();
    EXPECT_TRUE(b->failure_cause().contains(QDir(program.path()).filePath(QStringLiteral("libUlvarSDK.so"))))
        << b->failure_cause().toStdString();
    sdk::ulvar::use_program_library(QString());
}

// A program folder as installed: the device SDK in it, without its digest (it is loaded on trial).
class sdk_folder {
public:
    sdk_folder() { ok_ = QFile::copy(QStringLiteral(TAVRINE_ULVAR_SDK_PATH), path(sdk::ulvar_api::file_name())); }
    bool ok() const { return ok_; }
    QString folder() const { return dir_.path(); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Writes a shell script that stands in for the trial program; its path.
    QString trial_script(const QByteArray& text) const
    {
        QFile script(path(QStringLiteral("trial.sh")));
        script.remove();
        const bool made = script.open(QIODevice::WriteOnly) && script.write("#!/bin/sh\n" + text) > 0 &&
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return made ? script.fileName() : QString();
    }
    // Puts the library that hangs or ends its process as it is loaded in the SDK's place.
    bool with_trial_subject() const
    {
        QFile::remove(path(sdk::ulvar_api::file_name()));
        return QFile::copy(QStringLiteral(TAVRINE_TRIAL_SUBJECT_PATH), path(sdk::ulvar_api::file_name()));
    }
    // Puts the stand-in SDK whose start or stop misbehaves in the SDK's place.
    bool with_sdk_stand_in() const
    {
        QFile::remove(path(sdk::ulvar_api::file_name()));
        return QFile::copy(QStringLiteral(TAVRINE_SDK_STAND_IN_PATH), path(sdk::ulvar_api::file_name()));
    }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

using test_support::hanging_trial;
using test_support::process_ended;
using test_support::sdk_stand_in_doing;
using test_support::trial_subject_doing;

// The SDK's functions, as the tool looks them up.
const QList<QByteArray> sdk_symbols = {"ULVR_Init", "ULVR_DevLogin", "ULVR_DevUpgrade", "ULVR_DevLogout"};

TEST(ulvar_library, is_loaded_from_the_folder_given_and_refused_where_it_is_not)
{
    const sdk_folder program;
    ASSERT_TRUE(program.ok());
    QString error;
    const sdk::ulvar_api found = sdk::ulvar_api::load(program.folder(), &error);
    EXPECT_TRUE(found.complete()) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());

    QTemporaryDir empty;
    const sdk::ulvar_api missing = sdk::ulvar_api::load(empty.path(), &error);
    EXPECT_FALSE(missing.complete());
    EXPECT_EQ(error,
              QStringLiteral("the device SDK could not be loaded: %1 is missing")
                  .arg(QDir(empty.path()).filePath(QStringLiteral("libUlvarSDK.so"))));

    // No folder known: the library in the working folder is not taken for the program's.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(program.folder()));
    error.clear();
    const sdk::ulvar_api unknown = sdk::ulvar_api::load(QString(), &error);
    QDir::setCurrent(before);
    EXPECT_FALSE(unknown.complete());
    EXPECT_EQ(error, QStringLiteral("the device SDK could not be loaded: libUlvarSDK.so is missing"));
}
// The trial's end decides: only its word that the library passed, on its own descriptor, passes
// it, and whatever else ends it says why and at which stage (the load, the start, the stop), with
// the system's name of the file replaced by the user's.
TEST(ulvar_library, the_trial_loaders_end_says_whether_and_why_not)
{
    const QString path = QStringLiteral("/opt/tool/libUlvarSDK.so");
    const auto exited = [](int code) { return code << 8; };
    const QString start = path + QStringLiteral(" is damaged: a trial start of it (ULVR_Init) ended with ");
    const QString stop = path + QStringLiteral(" is damaged: a trial stop of it (ULVR_UnInit) ended with ");
    const struct {
        int status;
        QByteArray said;
        QString verdict;
    } cases[] = {
        {exited(0), "passed\n", QString()},
        {exited(0), "loaded\nstarted\nstopped\npassed\n", QString()},
        {exited(0), "", path + QStringLiteral(" is damaged: a trial load of it ended with exit code 0")},
        {exited(0), "loaded\n", start + QStringLiteral("exit code 0")},
        {exited(0), "passed\nmore\n", path + QStringLiteral(" is damaged: a trial load of it ended with exit code 0")},
        {exited(2), "refused: /proc/self/fd/3: invalid ELF header\n",
         path + QStringLiteral(" is refused by the system loader: invalid ELF header")},
        {exited(2), "refused: libcjson.so.1: cannot open shared object file: No such file or directory\n",
         path +
             QStringLiteral(" is refused by the system loader: libcjson.so.1: cannot open shared object file: No such "
                            "file or directory")},
        // A symbol name out of a damaged file reaches the log only escaped.
        {exited(2), "refused: /proc/self/fd/3: undefined symbol: a\x1b[2Jb\n",
         path + QStringLiteral(" is refused by the system loader: undefined symbol: a\\x1b[2Jb")},
        {exited(1), "", path + QStringLiteral(" is damaged: a trial load of it ended with exit code 1")},
        {exited(2), "", path + QStringLiteral(" is damaged: a trial load of it ended with exit code 2")},
        {SIGSEGV, "", path + QStringLiteral(" is damaged: a trial load of it ended with signal SIGSEGV")},
        {SIGBUS, "passed\n", path + QStringLiteral(" is damaged: a trial load of it ended with signal SIGBUS")},
        {SIGSEGV, "loaded\n", start + QStringLiteral("signal SIGSEGV")},
        {exited(1), "loaded\n", start + QStringLiteral("exit code 1")},
        {SIGILL, "loaded\nstarted\n", stop + QStringLiteral("signal SIGILL")},
        {exited(0), "loaded\nstarted\nstopped\n", stop + QStringLiteral("exit code 0")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sdk::checked_library::trial_verdict(c.status, c.said, path), c.verdict) << c.said.toStdString();
}

// A trial that does not end is ended, and the library refused; a trial program that cannot be
// started refuses it too: the library is never loaded untried.
TEST(ulvar_library, is_refused_when_its_trial_does_not_end_in_time_or_cannot_start)
{
    const sdk_folder program;
    ASSERT_TRUE(program.ok());
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    const QString pid_file = program.path(QStringLiteral("trial.pid"));
    sdk::checked_library::trial how;
    const QString child_file = program.path(QStringLiteral("child.pid"));
    // It hangs, and so does a process it started.
    how.program = program.trial_script("sleep 600 &\necho $! > '" + QFile::encodeName(child_file) + "'\necho $$ > '" +
                                       QFile::encodeName(pid_file) + "'\nexec sleep 600\n");
    // The limit is long against what the script does before it hangs (start a process, write two
    // numbers), so that both numbers are written however busy the machine: with 0.3 s, a shell that
    // a busy machine had not run yet was ended before it wrote them.
    how.limit_ms = 10000;
    QElapsedTimer took;
    took.start();
    sdk::checked_library::outcome tried = sdk::checked_library::load(library, how);
    EXPECT_EQ(tried.handle, nullptr);
    // Ended at its limit, far from the ten minutes the script would hang.
    EXPECT_LT(took.elapsed(), 300000);
    EXPECT_EQ(tried.cause, QStringLiteral("%1 is refused: a trial load of it did not end within 10 s").arg(library));
    // The trial was ended and its process reaped, and its group went with it.
    const pid_t trial = hanging_trial(pid_file);
    ASSERT_GT(trial, 0);
    EXPECT_EQ(::kill(trial, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    const pid_t child = hanging_trial(child_file);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(signals_seen::wait_for([&] { return process_ended(child); }));

    how.program = program.path(QStringLiteral("no_such_program"));
    tried = sdk::checked_library::load(library, how);
    EXPECT_EQ(tried.handle, nullptr);
    EXPECT_EQ(tried.cause,
              QStringLiteral("%1 could not be tried: %2 could not be started (No such file or directory)")
                  .arg(library, how.program));
}

// A busy machine may keep a trial waiting for a processor far longer than its limit: that is no
// time the trial took, and a library whose trial needs far less than its limit of its own is not
// refused for it. Here the trial (some 20 ms of work, then its verdict) and the thread that
// started it share one processor with busy threads, the trial at the lowest priority, so that it
// waits there some hundred times as long as it runs.
TEST(ulvar_library, trial_kept_waiting_for_a_processor_past_its_limit_is_not_refused_for_it)
{
    const sdk_folder program;
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(program.with_trial_subject());
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    sdk::checked_library::trial how;
    how.program = program.trial_script("i=0\nwhile [ $i -lt 5000 ]; do i=$((i+1)); done\necho passed >&4\n");
    how.limit_ms = 2000;
    cpu_set_t own;
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &own))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> tried{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i)
        busy.emplace_back([&] {
            ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
            while (!tried) {
            }
        });
    sdk::checked_library::outcome outcome;
    bool held = false;
    // A trial program runs where the thread that starts it runs, and at its priority.
    std::thread caller([&] {
        held = ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) == 0 &&
            ::setpriority(PRIO_PROCESS, id_t(::gettid()), 19) == 0;
        if (held)
            outcome = sdk::checked_library::load(library, how);
        tried = true;
    });
    caller.join();
    for (std::thread& t : busy)
        t.join();
    ASSERT_TRUE(held);
    EXPECT_NE(outcome.handle, nullptr) << outcome.cause.toStdString();
    EXPECT_TRUE(outcome.tried);
}

// A trial whose verdict never ends, from the trial itself or from a process it left behind holding
// its descriptor, is ended in its time too: reading what it says never outlasts the trial's limit.
// Its verdict waits for room as any program's output does (it failed as soon as the pipe was
// full, and the trial ended with "yes"'s write error). Only the trial that never ends is given a
// short limit: the other ends at once, and its limit must not be what decides.
TEST(ulvar_library, is_refused_in_time_when_its_trial_never_stops_talking)
{
    const sdk_folder program;
    ASSERT_TRUE(program.ok());
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    const struct {
        const char* script;
        int limit_ms;
        const char* said;
    } cases[] = {
        {"exec yes >&4\n", 300, "is refused: a trial load of it did not end within 0.3 s"},
        {"yes >&4 &\nexit 0\n", 600000, "is damaged: a trial load of it ended with exit code 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        sdk::checked_library::trial how;
        how.program = program.trial_script(c.script);
        how.limit_ms = c.limit_ms;
        const sdk::checked_library::outcome tried = sdk::checked_library::load(library, how);
        EXPECT_EQ(tried.handle, nullptr);
        EXPECT_EQ(tried.cause, QStringLiteral("%1 %2").arg(library, c.said));
    }
}

// What the library prints as it is loaded is no part of the verdict: a last line without its end
// does not spoil a sound load, and "loaded" or "passed" printed by a library that then ends its
// trial itself does not pass it.
TEST(ulvar_library, what_the_library_prints_as_it_is_tried_cannot_make_its_verdict)
{
    const sdk_folder program;
    ASSERT_TRUE(program.with_trial_subject());
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    const QString damaged = library + QStringLiteral(" is damaged: a trial load of it ended with exit code 0");
    const struct {
        const char* subject;
        QString cause;  // empty: the library passes and is loaded
    } cases[] = {
        {"print:loaded", QString()},      {"print:passed", QString()},
        {"print:loaded\n;quit", damaged}, {"print:passed\n;quit", damaged},
        {"print:loaded;quit", damaged},   {"print:loaded\nstarted\nstopped\npassed\n;quit", damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const trial_subject_doing prints(QString::fromLatin1(c.subject));
        sdk::checked_library::trial how;
        how.limit_ms = 600000;
        const sdk::checked_library::outcome tried = sdk::checked_library::load(library, how);
        EXPECT_EQ(tried.cause, c.cause);
        EXPECT_EQ(tried.handle != nullptr, c.cause.isEmpty());
    }
}

// A process that the library starts while it is tried leads no life of its own: the trial's whole
// group is ended with the trial, whether the library passed, ran into the time limit, or the trial
// was stopped.
TEST(ulvar_library, trial_leaves_no_process_of_the_library_behind)
{
    const sdk_folder program;
    ASSERT_TRUE(program.with_trial_subject());
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    const QString child_mark = program.path(QStringLiteral("child.pid"));
    const QString trial_mark = program.path(QStringLiteral("trial.pid"));
    enum class ending { passes, time_limit, stop };
    for (const ending e : {ending::passes, ending::time_limit, ending::stop}) {
        SCOPED_TRACE(int(e));
        QFile::remove(child_mark);
        QFile::remove(trial_mark);
        const trial_subject_doing spawns(QStringLiteral("spawn:") + child_mark +
                                         (e == ending::passes ? QString() : QStringLiteral(";hang:") + trial_mark));
        sdk::checked_library::trial how;
        // Only the trial that hangs until its limit is given one it reaches: 10 s, long against what
        // comes before the hang (the trial program's start, the library's process, the process it
        // starts), which a machine under load had not all done within 0.3 s.
        how.limit_ms = e == ending::time_limit ? 10000 : 600000;
        const int stop = ::eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(stop, 0);
        how.stop_fd = stop;
        std::thread stopper;
        if (e == ending::stop)
            stopper = std::thread([&] {
                // Stopped once the library has hung its trial.
                while (hanging_trial(trial_mark) == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const std::uint64_t one = 1;
                EXPECT_EQ(::write(stop, &one, sizeof one), ssize_t(sizeof one));
            });
        const sdk::checked_library::outcome tried = sdk::checked_library::load(library, how);
        if (stopper.joinable())
            stopper.join();
        ::close(stop);
        EXPECT_EQ(tried.handle != nullptr, e == ending::passes) << tried.cause.toStdString();
        EXPECT_EQ(tried.stopped, e == ending::stop);
        const pid_t child = hanging_trial(child_mark);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(signals_seen::wait_for([&] { return process_ended(child); }));
        // The library hung in the trial's process for it, which went with the trial's group.
        if (e != ending::passes) {
            const pid_t library_process = hanging_trial(trial_mark);
            ASSERT_GT(library_process, 0);
            EXPECT_TRUE(signals_seen::wait_for([&] { return process_ended(library_process); }));
        }
    }
}

// Without a digest the device SDK is also started and stopped on trial, as the tool would start
// it: damage in its start or stop ends the trial, not the tool, and is refused with the stage; a
// start or stop that hangs is refused at its stage's own limit. A start that fails (no damage)
// passes the trial.
TEST(ulvar_library, sdk_whose_start_or_stop_fails_its_trial_is_refused_with_the_stage)
{
    const sdk_folder program;
    ASSERT_TRUE(program.with_sdk_stand_in());
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    const QString mark = program.path(QStringLiteral("hang.pid"));
    constexpr int long_ms = 600000;
    const struct {
        QString stand_in;
        int start_limit_ms, stop_limit_ms;  // short only where the stage must reach its limit
        QString cause;  // empty: passes
    } cases[] = {
        {QString(), long_ms, long_ms, QString()},
        {QStringLiteral("init-fail"), long_ms, long_ms, QString()},
        {QStringLiteral("init-abort"), long_ms, long_ms,
         QStringLiteral(" is damaged: a trial start of it (ULVR_Init) ended with signal SIGABRT")},
        {QStringLiteral("stop-abort"), long_ms, long_ms,
         QStringLiteral(" is damaged: a trial stop of it (ULVR_UnInit) ended with signal SIGABRT")},
        {QStringLiteral("init-hang:") + mark, 300, long_ms,
         QStringLiteral(" is refused: a trial start of it (ULVR_Init) did not end within 0.3 s")},
        {QStringLiteral("stop-hang:") + mark, long_ms, 300,
         QStringLiteral(" is refused: a trial stop of it (ULVR_UnInit) did not end within 0.3 s")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stand_in.toStdString());
        const sdk_stand_in_doing does(c.stand_in);
        QFile::remove(mark);
        sdk::checked_library::trial how;
        how.symbols = sdk_symbols;
        how.limit_ms = long_ms;
        how.start = true;
        how.start_limit_ms = c.start_limit_ms;
        how.stop_limit_ms = c.stop_limit_ms;
        const sdk::checked_library::outcome tried = sdk::checked_library::load(library, how);
        EXPECT_EQ(tried.cause, c.cause.isEmpty() ? QString() : library + c.cause);
        EXPECT_EQ(tried.handle != nullptr, c.cause.isEmpty());
        // A start or stop that hung did so in the trial's process for the library, and went with the
        // trial.
        if (const pid_t library_process = hanging_trial(mark)) {
            EXPECT_NE(library_process, ::getpid());
            EXPECT_TRUE(signals_seen::wait_for([&] { return process_ended(library_process); }));
        }
    }
}

// Libraries loaded one after the other in one process, each through a descriptor that may take a
// number another had: each is the file that was checked, never one loaded before under the same
// descriptor name (which the system loader would hand back instead).
TEST(ulvar_library, each_library_loaded_is_the_file_checked_whatever_descriptor_number_it_had)
{
    const sdk_folder first;
    ASSERT_TRUE(first.with_trial_subject());
    const sdk_folder second;
    ASSERT_TRUE(second.with_sdk_stand_in());
    sdk::checked_library::trial how;
    how.limit_ms = 600000;
    const sdk::checked_library::outcome subject =
        sdk::checked_library::load(first.path(sdk::ulvar_api::file_name()), how);
    ASSERT_NE(subject.handle, nullptr) << subject.cause.toStdString();
    const sdk::checked_library::outcome stand_in =
        sdk::checked_library::load(second.path(sdk::ulvar_api::file_name()), how);
    ASSERT_NE(stand_in.handle, nullptr) << stand_in.cause.toStdString();
    EXPECT_NE(stand_in.handle, subject.handle);
    EXPECT_EQ(::dlsym(subject.handle, "ULVR_Init"), nullptr);
    void* const init = ::dlsym(stand_in.handle, "ULVR_Init");
    EXPECT_NE(init, nullptr);
    EXPECT_NE(init, reinterpret_cast<void*>(&ULVR_Init));
}

// A library refused once is not tried again for every device of the run: each later device
// fails at once with the same reason (a trial that hangs would otherwise cost each its wait).
TEST(ulvar_library, refused_is_tried_once_and_fails_every_device_with_the_same_reason)
{
    const sdk_folder program;
    ASSERT_TRUE(program.with_trial_subject());
    const QString runs = program.path(QStringLiteral("trial.runs"));
    const trial_subject_doing exits(QStringLiteral("exit:") + runs);
    sdk::ulvar::use_program_library(program.folder());
    const QString reason = QStringLiteral("the device SDK could not be loaded: %1 is damaged: a trial load of it ended "
                                          "with exit code 1")
                               .arg(program.path(QStringLiteral("libUlvarSDK.so")));
    for (const QString& ident : {QStringLiteral("cam1"), QStringLiteral("cam2")}) {
        std::unique_ptr<sdk::prototype> b(sdk::create(sdk::ulvar_type));
        signals_seen seen(b.get());
        ASSERT_TRUE(b->init(ident, any_device()));
        ASSERT_TRUE(b->flash_file(QStringLiteral("/tmp/fw.bin")));
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        EXPECT_EQ(b->failure_cause(), reason);
    }
    QFile tried(runs);
    ASSERT_TRUE(tried.open(QIODevice::ReadOnly));
    EXPECT_EQ(tried.readAll(), QByteArray("run\n"));
    sdk::ulvar::use_program_library(QString());
}

// The trial of a library that hangs as it is loaded runs off the back-end's thread, which goes on
// with its events meanwhile; the last back-end that waits for it ends it as it gives up its login
// or goes, and the library is tried anew for the next device.
TEST(ulvar_library, trial_that_hangs_holds_no_thread_and_ends_when_no_back_end_waits_for_it)
{
    const sdk_folder program;
    ASSERT_TRUE(program.with_trial_subject());
    const QString mark = program.path(QStringLiteral("trial.pid"));
    const trial_subject_doing hangs(QStringLiteral("hang:") + mark);
    sdk::ulvar::use_program_library(program.folder());
    for (const bool gives_up : {true, false}) {
        SCOPED_TRACE(gives_up ? "gives up its login" : "goes");
        QFile::remove(mark);
        std::vector<std::unique_ptr<sdk::prototype>> backends;
        for (const QString& ident : {QStringLiteral("cam1"), QStringLiteral("cam2")}) {
            backends.emplace_back(sdk::create(sdk::ulvar_type));
            ASSERT_TRUE(backends.back()->init(ident, any_device()));
            ASSERT_TRUE(backends.back()->flash_file(QStringLiteral("/tmp/fw.bin")));
        }
        // The back-ends' thread is here, turning its events, while the trial hangs.
        ASSERT_TRUE(signals_seen::wait_for([&] { return hanging_trial(mark) > 0; }));
        const pid_t trial = hanging_trial(mark);
        EXPECT_FALSE(process_ended(trial));
        const auto let_go = [&](std::size_t which) {
            if (gives_up)
                EXPECT_TRUE(backends.at(which)->give_up_unsent_upload());
            else
                backends.at(which).reset();
        };
        let_go(0);
        // Another back-end still waits: the trial goes on.
        signals_seen::settle();
        EXPECT_FALSE(process_ended(trial));
        let_go(1);
        EXPECT_TRUE(signals_seen::wait_for([&] { return process_ended(trial); }));
        // The stopped trial left no verdict behind: the next device tries the library anew.
        signals_seen::settle();
    }
    sdk::ulvar::use_program_library(QString());
}

TEST(ulvar_operations, only_flash_is_served_and_the_others_refuse_or_do_nothing)
{
    std::unique_ptr<sdk::prototype> b(sdk::create(sdk::ulvar_type));
    EXPECT_EQ(b->kind(), sdk::ulvar_type);
    EXPECT_EQ(b->supported_operations(), QStringList{QStringLiteral("flash")});
    EXPECT_EQ(b->fallback_type(QStringLiteral("identify")), sdk::legacy_type);
    EXPECT_TRUE(b->uses_tmp_file());
    EXPECT_FALSE(b->change_ip(QHostAddress(), QHostAddress()));
    EXPECT_FALSE(b->change_port(QStringLiteral("tcp"), 1));
    EXPECT_FALSE(b->change_subnet(QHostAddress()));
    EXPECT_FALSE(b->set_dhcp(true));
    EXPECT_FALSE(b->fix(true));
    EXPECT_FALSE(b->flash(QByteArray("x")));
    EXPECT_FALSE(b->import_configuration(QStringLiteral("x")));
    EXPECT_FALSE(b->reboot());
    EXPECT_FALSE(b->reset_configuration({}));
    EXPECT_FALSE(b->set_language(QStringLiteral("English")));
    EXPECT_FALSE(b->execute_named(QStringLiteral("reboot"), {}, true, false, false, false));
    EXPECT_TRUE(b->identify());
    EXPECT_TRUE(b->await(QHostAddress(), 1.0f));
    EXPECT_TRUE(b->execute(sdk::prototype::operation(1)));
    EXPECT_TRUE(b->update_device(device{}));
    ASSERT_TRUE(b->write_tmp_file("image", true));
    const QString path = b->tmp_file_path();
    b->drop_tmp_file();
    EXPECT_FALSE(QFileInfo::exists(path));
}

QByteArray firmware(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : data)
        c = static_cast<char>(random.generate() & 0xFF);
    return data;
}

// The back-ends use the SDK this test program links.
void use_linked_library()
{
    sdk::ulvar_api linked;
    linked.init = &ULVR_Init;
    linked.login = &ULVR_DevLogin;
    linked.upgrade = &ULVR_DevUpgrade;
    linked.logout = &ULVR_DevLogout;
    sdk::ulvar::use_library(linked);
}

// Returns once every call the back-ends handed to the SDK so far has been made: they are made one
// after the other, and a login without a host is refused at once.
void sdk_calls_done()
{
    sdk::ulvar b;
    signals_seen seen(&b);
    b.init(QStringLiteral("barrier"), device{});
    b.flash_file(QStringLiteral("/tmp/fw.bin"));
    EXPECT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
}

// Whole upgrades through the SDK itself, which speaks NETIP to the simulated devices.
TEST(ulvar_devsim, upgrade_reaches_the_device_whole_and_failures_end_with_their_causes)
{
    use_linked_library();
    test_support::devsim_fixture devsim;
    ASSERT_TRUE(devsim.start_random(4, [](QList<test_support::devsim_device>& d) {
        for (auto& one : d)
            one.faults.insert(QStringLiteral("progress_interval_ms"), 5);
        d[2].faults.insert(QStringLiteral("drop_after_chunks"), 2);
        // Restarts after the install and never comes back.
        d[3].faults.insert(QStringLiteral("reboot_silence_s"), 3600);
    })) << devsim.error().toStdString();
    const QByteArray image = firmware(150000, 21);
    struct line {
        int device;
        QString password;
        report last;
        QString cause;
    };
    const line lines[] = {
        {0, QString(), {stage::done, 515, 150000}, QString()},
        {1, QStringLiteral("wrong"), {stage::failure, 70203, 0}, QStringLiteral("Incorrect password")},
        {2, QString(), {stage::failure, 100000, 0}, QStringLiteral("the connection to the device was lost")},
        {3, QString(), {stage::done, 515, 150000}, QString()},
    };
    for (const line& l : lines) {
        const test_support::devsim_device& d = devsim.device(l.device);
        SCOPED_TRACE(d.id.toStdString());
        std::unique_ptr<sdk::prototype> b(sdk::create(sdk::ulvar_type));
        signals_seen seen(b.get());
        ASSERT_TRUE(
            b->init(d.id, device_at(d.address, d.port, d.user, l.password.isEmpty() ? d.password : l.password)));
        ASSERT_TRUE(b->write_tmp_file(image, true));
        ASSERT_TRUE(b->flash_file(QString()));
        ASSERT_TRUE(signals_seen::wait_for([&] { return seen.ended(); }));
        EXPECT_TRUE(seen.failures.isEmpty());
        EXPECT_EQ(seen.reports.last(), l.last);
        EXPECT_EQ(b->failure_cause(), l.cause);
        // The SDK's session with the device ends with the upgrade, however it ended (the SDK
        // reconnects a lost connection until then).
        sdk_calls_done();
        EXPECT_TRUE(signals_seen::wait_for([&] {
            return devsim.state(d.id).value(QStringLiteral("open_connections")).toInt(-1) == 0;
        })) << devsim.state(d.id).value(QStringLiteral("open_connections")).toInt(-1);
        if (l.last.kind == stage::done) {
            const QJsonObject upload = devsim.record(d.id).value(QStringLiteral("upload")).toObject();
            EXPECT_EQ(upload.value(QStringLiteral("md5")).toString(),
                      QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex()));
            // Sending reports bytes of the whole, rising to all of it before the device installs.
            uint last_sent = 0;
            for (const report& r : seen.reports)
                if (r.kind == stage::sending) {
                    EXPECT_GE(r.current, last_sent);
                    EXPECT_EQ(r.total, 150000u);
                    last_sent = r.current;
                }
            EXPECT_EQ(last_sent, 150000u);
        }
    }
    sdk::ulvar::use_program_library(QString());
}

// The SDK itself, with its callback counted on the way: what it decided of each login (logged in,
// or refused with its code) and of each upgrade (the stage and value that ended it), by handle,
// and the handle each login (by host) and each upgrade start (by device handle) returned. Never
// destroyed: the SDK keeps the first callback it was started with for as long as it runs.
struct counted_sdk {
    std::mutex lock;
    std::condition_variable changed;
    // By handle, the first message that decided the login: 6 logged in, or the refusal's code.
    std::map<int, int> login_decided;
    // By handle, the first message that decided the upgrade, as the back-end decides it: stage 6,
    // or an install report beyond its percentages.
    std::map<int, std::pair<int, int>> upgrade_decided;
    std::map<std::string, int> login_returned;
    std::map<int, int> upgrade_returned;
    int logins_returned = 0;
    int upgrades_returned = 0;
    // What the test did not expect of the calls' returns, said where it fails.
    std::string odd;

    static counted_sdk& instance()
    {
        static counted_sdk* counted = new counted_sdk;
        return *counted;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        login_decided.clear();
        upgrade_decided.clear();
        login_returned.clear();
        upgrade_returned.clear();
        logins_returned = upgrades_returned = 0;
        odd.clear();
    }
    // Waits, turning no event of the test's thread, until done holds or a long guard has passed;
    // done is called with the lock held.
    bool wait(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::minutes(4), done);
    }
    void note(const std::function<void()>& change)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            change();
        }
        changed.notify_all();
    }
    // The lock held: the logins that the SDK reported logged in.
    int logged_in_locked() const
    {
        return int(std::count_if(login_decided.begin(), login_decided.end(),
                                 [](const std::pair<const int, int>& d) { return d.second == 6; }));
    }
    // The lock held: the upgrade starts that returned a handle, whose upgrade the SDK is to decide.
    int upgrades_started_locked() const
    {
        return int(std::count_if(upgrade_returned.begin(), upgrade_returned.end(),
                                 [](const std::pair<const int, int>& u) { return u.second > 0; }));
    }
    // What the calls returned and what the SDK decided, in counts.
    std::string counts()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::to_string(logins_returned) + " logins returned, " + std::to_string(login_decided.size()) +
            " decided (" + std::to_string(logged_in_locked()) + " logged in); " + std::to_string(upgrades_returned) +
            " upgrade starts returned (" + std::to_string(upgrades_started_locked()) + " with a handle), " +
            std::to_string(upgrade_decided.size()) + " decided" + odd;
    }
    // What the SDK returned and decided for the device at host.
    std::string of_host(const std::string& host)
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto login = login_returned.find(host);
        if (login == login_returned.end())
            return "its login has not returned";
        std::string said = "login " + std::to_string(login->second);
        const auto decided = login_decided.find(login->second);
        said += decided == login_decided.end() ? " undecided" : " decided " + std::to_string(decided->second);
        const auto upgrade = upgrade_returned.find(login->second);
        if (upgrade == upgrade_returned.end())
            return said + ", no upgrade start returned";
        said += ", upgrade " + std::to_string(upgrade->second);
        const auto ended = upgrade_decided.find(upgrade->second);
        return said +
            (ended == upgrade_decided.end() ? " undecided"
                                            : " decided at stage " + std::to_string(ended->second.first) + " with " +
                     std::to_string(ended->second.second));
    }
};

std::int32_t counted_callback(std::int32_t sender, std::int32_t message, std::int32_t param1, std::int32_t param2,
                              std::int32_t param3, const char* text, void* data, std::int32_t sequence, void* user)
{
    // Handed on first: once the test has seen a message counted, the back-ends have it, or will
    // have it with the return that the handle's call hands them, and what they do with it is
    // queued for the back-ends' thread before anything the test queues after seeing it.
    const std::int32_t result =
        sdk::ulvar::on_library_message(sender, message, param1, param2, param3, text, data, sequence, user);
    counted_sdk& c = counted_sdk::instance();
    c.note([&] {
        if ((message == ULVR_MSG_DEV_STATE && param1 == 6) || (message == ULVR_MSG_LOGIN && param1 < 0))
            c.login_decided.emplace(sender, message == ULVR_MSG_DEV_STATE ? 6 : param1);
        if (message == ULVR_MSG_UPGRADE && (param1 == 6 || (param1 == 4 && param2 > 500)))
            c.upgrade_decided.emplace(sender, std::make_pair(param1, param2));
    });
    return result;
}

// The back-ends use the SDK this test program links, its messages counted on their way.
void use_counted_library()
{
    // Stopped first: a start keeps the callback the SDK was first started with.
    ULVR_UnInit();
    sdk::ulvar_api counted;
    counted.init = [](const ULVR_InitParam* param) {
        ULVR_InitParam own = *param;
        own.pfnCallback = &counted_callback;
        return ULVR_Init(&own);
    };
    counted.login = [](ULVR_LoginParam* record, std::int32_t timeout, std::int32_t sequence) {
        const std::string host = record->szHost;
        const std::int32_t handle = ULVR_DevLogin(record, timeout, sequence);
        counted_sdk& c = counted_sdk::instance();
        c.note([&] {
            ++c.logins_returned;
            if (handle > 0 && !c.login_returned.emplace(host, handle).second)
                c.odd += " a second login to " + host + ";";
        });
        return handle;
    };
    counted.upgrade = [](std::int32_t device, const char* path, std::int32_t reserved1, std::int32_t reserved2) {
        const std::int32_t handle = ULVR_DevUpgrade(device, path, reserved1, reserved2);
        counted_sdk& c = counted_sdk::instance();
        c.note([&] {
            ++c.upgrades_returned;
            if (!c.upgrade_returned.emplace(device, handle).second)
                c.odd += " upgrade started twice on device " + std::to_string(device) + ";";
            if (handle <= 0)
                c.odd +=
                    " upgrade start on device " + std::to_string(device) + " returned " + std::to_string(handle) + ";";
        });
        return handle;
    };
    counted.logout = &ULVR_DevLogout;
    sdk::ulvar::use_library(counted);
}

// More logins, and then upgrade starts, return at once than any number of messages the back-ends
// keep for all devices together, and the SDK reports every device logged in (or refused), and then
// every upgrade decided, before what its call returned has reached the back-end: the back-ends'
// thread is held meanwhile, as a busy GUI thread is. Every device ends as it decided.
TEST(ulvar_devsim, thousands_of_devices_whose_reports_come_before_their_calls_returns_end_as_they_decided)
{
    // Under the address sanitizer every message costs several times as much; 600 devices still
    // return far more than the messages any fixed bound for all devices together kept.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int devices = 600;
#else
    constexpr int devices = 2000;
#endif
    // The SDK's connection to each device is a descriptor of this process.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlim_t needed = 2 * devices + 256;
    ASSERT_TRUE(files.rlim_max == RLIM_INFINITY || files.rlim_max >= needed) << files.rlim_max;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed) {
        files.rlim_cur = needed;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    use_counted_library();
    enum { refused_login, cut_upload, refused_install };
    test_support::devsim_fixture devsim;
    ASSERT_TRUE(devsim.start_random(devices, [](QList<test_support::devsim_device>& d) {
        for (auto& one : d)
            one.faults.insert(QStringLiteral("progress_interval_ms"), 1);
        d[cut_upload].faults.insert(QStringLiteral("drop_after_chunks"), 1);
        d[refused_install].faults.insert(QStringLiteral("progress"), QJsonArray{10, 512});
    })) << devsim.error().toStdString();
    QTemporaryDir folder;
    const QString image = folder.filePath(QStringLiteral("firmware.bin"));
    constexpr int image_size = 60000;
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(firmware(image_size, 3)) == image_size);
    }
    // The SDK started, so that every flash hands its login over at once.
    sdk_calls_done();
    // The SDK's rules of seconds (a login answered within 15 s, a keep-alive every 30 s, a link
    // silent for 50 s closed, an upgrade quiet for 300 s failed) are not what this test is about:
    // its clock stands still meanwhile, so that a busy machine that keeps devsim or the SDK waiting
    // for a processor fails no device by them. What devsim is told to do (a wrong password
    // refused, a connection dropped, an install refused) comes when devsim does it.
    const sdktest::HeldTickClock held;
    counted_sdk& counted = counted_sdk::instance();
    counted.clear();
    std::vector<std::unique_ptr<sdk::prototype>> backends;
    std::vector<std::unique_ptr<signals_seen>> seen;
    for (int i = 0; i < devices; ++i) {
        const test_support::devsim_device& d = devsim.device(i);
        backends.emplace_back(sdk::create(sdk::ulvar_type));
        seen.push_back(std::make_unique<signals_seen>(backends.back().get()));
        ASSERT_TRUE(backends.back()->init(
            d.id, device_at(d.address, d.port, d.user, i == refused_login ? QStringLiteral("wrong") : d.password)));
        ASSERT_TRUE(backends.back()->flash_file(image));
    }
    // Each device as the back-end ended it and as the SDK decided it, for the devices that did
    // not end as expected (all of them when expected is null).
    const auto devices_not_ended = [&](const std::function<bool(int)>& expected) {
        std::string listed;
        int count = 0;
        for (int i = 0; i < devices; ++i) {
            if (expected && expected(i))
                continue;
            ++count;
            if (count > 20)
                continue;
            const test_support::devsim_device& d = devsim.device(i);
            listed += "\n  " + d.id.toStdString() + " (" + d.address.toStdString() + "): ";
            if (!seen[i]->ended())
                listed += "not ended";
            else if (!seen[i]->failures.isEmpty())
                listed += "failed " + seen[i]->failures.last().second.toStdString();
            else
                listed += "ended {" + std::to_string(int(seen[i]->reports.last().kind)) + ", " +
                    std::to_string(seen[i]->reports.last().current) + "} " + backends[i]->failure_cause().toStdString();
            listed += "; the SDK: " + counted.of_host(d.address.toStdString());
        }
        return std::to_string(count) + " devices" + listed;
    };
    const auto ended_as_expected = [&](int i) {
        if (!seen[i]->ended() || !seen[i]->failures.isEmpty())
            return false;
        const report last = seen[i]->reports.last();
        switch (i) {
        case refused_login:
            return last == report{stage::failure, 70203, 0};
        case cut_upload:
            return last == report{stage::failure, 100000, 0};
        case refused_install:
            return last == report{stage::failure, 512, 0};
        default:
            return last == report{stage::done, 515, image_size} && backends[i]->failure_cause().isEmpty();
        }
    };
    // A login that comes after them: once it has returned, what theirs returned is on its way to
    // the back-ends' thread.
    sdk::ulvar barrier;
    ASSERT_TRUE(barrier.init(QStringLiteral("barrier"), device{}));
    ASSERT_TRUE(barrier.flash_file(image));
    const bool logins_decided = counted.wait(
        [&] { return counted.logins_returned == devices + 1 && int(counted.login_decided.size()) == devices; });
    ASSERT_TRUE(logins_decided) << "the back-ends' thread was held until every login had returned and been "
                                   "decided, but: "
                                << counted.counts() << "\n"
                                << devices_not_ended({});
    // What the logins returned is handed to the back-ends, and every logged-in device's upgrade is
    // started; then the thread is held again until the SDK has decided every upgrade.
    bool upgrades_decided = false;
    QObject context;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            // Behind what the logins returned, and behind the states handed over with them.
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    upgrades_decided = counted.wait([&] {
                        return counted.upgrades_returned == counted.logged_in_locked() &&
                            int(counted.upgrade_decided.size()) == counted.upgrades_started_locked();
                    });
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    const auto all_ended = [&] {
        return std::all_of(seen.begin(), seen.end(),
                           [](const std::unique_ptr<signals_seen>& one) { return one->ended(); });
    };
    const bool ended = signals_seen::wait_for(all_ended, 300000);
    EXPECT_TRUE(upgrades_decided) << "the back-ends' thread was held until every upgrade started had been "
                                     "decided, but: "
                                  << counted.counts();
    EXPECT_TRUE(ended) << counted.counts()
                       << "; not ended: " << devices_not_ended([&](int i) { return seen[i]->ended(); });
    EXPECT_EQ(devices_not_ended(ended_as_expected), "0 devices");
    backends.clear();
    sdk_calls_done();
    sdk::ulvar::use_program_library(QString());
}

// A device that never answers the SDK's login: giving the login up closes the SDK's connection
// to it at once, long before the SDK's own 15 s, and nothing is reported for the line.
TEST(ulvar_devsim, login_given_up_closes_the_connection_of_a_silent_device_at_once)
{
    use_linked_library();
    test_support::devsim_fixture devsim;
    ASSERT_TRUE(devsim.start_random(1, [](QList<test_support::devsim_device>& d) {
        d[0].faults.insert(QStringLiteral("silence"), QJsonArray{1413, 1000});
    })) << devsim.error().toStdString();
    const test_support::devsim_device& d = devsim.device(0);
    const auto open_connections = [&] {
        return devsim.state(d.id).value(QStringLiteral("open_connections")).toInt(-1);
    };
    std::unique_ptr<sdk::prototype> b(sdk::create(sdk::ulvar_type));
    signals_seen seen(b.get());
    ASSERT_TRUE(b->init(d.id, device_at(d.address, d.port, d.user, d.password)));
    ASSERT_TRUE(b->write_tmp_file(firmware(1000, 5), true));
    ASSERT_TRUE(b->flash_file(QString()));
    ASSERT_TRUE(signals_seen::wait_for([&] { return open_connections() == 1; })) << open_connections();

    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(b->give_up_unsent_upload());
    // Before the SDK's own 15 s could have closed it, however busy the machine.
    EXPECT_TRUE(signals_seen::wait_for([&] { return open_connections() == 0; }, 14000)) << open_connections();
    EXPECT_LT(since.elapsed(), 15000);
    b.reset();
    EXPECT_TRUE(seen.failures.isEmpty());
    EXPECT_TRUE(seen.reports.isEmpty());
    sdk::ulvar::use_program_library(QString());
}

}  // namespace
