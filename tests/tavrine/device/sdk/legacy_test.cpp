// The legacy back-end against simulated devices over real sockets on loopback.
#include "backend_probe.h"
#include "device/netip/password_text.h"
#include "device/sdk/legacy_settings.h"
#include "model/program/process_resources.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <atomic>

#include <sys/resource.h>

using test_support::backend_probe;
using test_support::devsim_device;
using test_support::devsim_fixture;
using test_support::make_legacy;
using stage = sdk::prototype::flash_progress_type;

namespace {

// Upper bound in milliseconds for one wait, not an expected duration: a wait returns as soon as
// its condition holds, and running into the bound fails the surrounding assertion.
constexpr int legacy_outcome_ms = 20000;

// Every test reads its fallback and polling credentials from a settings file of its own.
class legacy_backend : public ::testing::Test {
protected:
    // Points the settings at a path inside the temporary directory without creating the file. A
    // test that doesn't call write_settings therefore runs on the built-in fallback and polling
    // credentials.
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs with a
        // path in a directory that could not be made.
        ASSERT_TRUE(dir.isValid());
        settings_path = dir.filePath("tq.config");
        sdk::set_legacy_settings_file(settings_path);
    }
    // The path is set through a free function and would outlive the fixture. It is emptied here,
    // while dir still exists, so a later test doesn't inherit a path to a deleted directory.
    void TearDown() override { sdk::set_legacy_settings_file(QString()); }

    // Replaces the whole file. The file object closes on return, so the text is on disk before the
    // caller goes on. A failed open returns from this helper alone; the test body continues.
    void write_settings(const QString& text)
    {
        QFile f(settings_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // Hands adjust the device list, where tests set passwords and faults. It returns the result
    // because a fatal assertion can't be used in a function with a return value; callers wrap it
    // in ASSERT_TRUE to stop the test.
    bool start(int n, const std::function<void(QList<devsim_device>&)>& adjust = {})
    {
        const bool ok = sim.start_random(n, adjust);
        EXPECT_TRUE(ok) << sim.error().toStdString();
        return ok;
    }

    // Login requests recorded by the simulator for device i, refused ones included. Call
    // clear_record first when the count must cover a single operation.
    QJsonArray logins(int i) { return sim.record(sim.device(i).id).value("logins").toArray(); }
    // A missing value reads as -1, so a state that could not be fetched is not mistaken for zero
    // open connections.
    int open_connections(int i) { return sim.state(sim.device(i).id).value("open_connections").toInt(-1); }

    // Members are destroyed in reverse order: the simulator goes first, and the directory with the
    // settings file is removed last.
    QTemporaryDir dir;
    QString settings_path;
    devsim_fixture sim;
};

// The number of logins the device records shows which password got through. With "wrong" stored,
// three attempts are refused and the fourth, made with the built-in fallback "pelto", succeeds,
// hence 4; a correct stored password needs 1.
TEST_F(legacy_backend, login_uses_the_stored_password_then_the_fallback)
{
    struct login_case {
        const char* name;
        QString device_password;
        QString stored_password;
        // True when stored_password already holds the output of password_text. It must then be
        // sent as it is; hashing it a second time would make the device refuse it and raise the
        // login count.
        bool stored_encrypted;
        int expected_logins;  // login requests the device saw
    };
    const QList<login_case> cases{
        {"stored plain password", "pass1", "pass1", false, 1},
        {"stored hash sent unchanged", "pass1", netip::password_text("pass1"), true, 1},
        {"factory password after a wrong one", "pelto", "wrong", false, 4},
    };
    ASSERT_TRUE(start(1));
    for (const login_case& c : cases) {
        SCOPED_TRACE(c.name);
        // One simulated device serves all the cases, so its password is set and its record emptied
        // before each; otherwise the login counts would add up.
        ASSERT_TRUE(sim.set_state(sim.device(0).id, QJsonObject{{"password", c.device_password}}));
        ASSERT_TRUE(sim.clear_record(sim.device(0).id));
        auto b = make_legacy(sim.device(0));
        ASSERT_TRUE(b);
        // Works on a copy that has to be handed back with update_device before the operation
        // starts, so that the login uses the edited credentials.
        device d = b->stored_device();
        d.password = c.stored_password;
        d.password_encrypted = c.stored_encrypted;
        b->update_device(d);
        // The probe holds a raw pointer to the back-end. Declared after it, the probe is destroyed
        // first.
        backend_probe probe(b.get());
        // Any operation that has to log in would serve; what is checked is the login in front of
        // it.
        b->set_dhcp(true);
        ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
        EXPECT_EQ(probe.done, 1);
        EXPECT_TRUE(probe.failures.isEmpty());
        EXPECT_EQ(logins(0).size(), c.expected_logins);
    }
}

// Runs in two halves: the configured fallback opens a device whose stored password is wrong, then
// the device is switched to the built-in one and the same back-end must fail.
TEST_F(legacy_backend, fallback_password_comes_from_the_settings)
{
    write_settings("[Legacy]\nfallback_password=site-default\n");
    ASSERT_TRUE(start(1, [](QList<devsim_device>& l) { l[0].password = "site-default"; }));
    auto b = make_legacy(sim.device(0));
    device d = b->stored_device();
    // Makes the stored password fail, so that success can come only from the fallback.
    d.password = "wrong";
    b->update_device(d);
    backend_probe probe(b.get());
    b->reboot();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    EXPECT_EQ(probe.done, 1);

    // The built-in factory password is no longer tried.
    ASSERT_TRUE(sim.set_state(sim.device(0).id, QJsonObject{{"password", "pelto"}}));
    // The reboot may be reported done before the device is marked down. Without this pause the
    // wait below could read "down" as false from before the reboot and go on too early.
    QThread::msleep(100);
    ASSERT_TRUE(probe.wait_for([&] { return sim.state(sim.device(0).id).value("down").toBool() == false; }, 60000));
    // Drops the outcome of the reboot, so that the next wait and the failure count concern
    // set_dhcp alone.
    probe.reset();
    b->set_dhcp(false);
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    // Error 2 is the login failure: both "wrong" and "site-default" were refused.
    EXPECT_EQ(probe.failures[0].error, 2);
}

// Separates the two ways of not getting in: error 2 when the device answers but refuses the login,
// error 1 when no connection can be made at all.
TEST_F(legacy_backend, wrong_credentials_and_unreachable_devices_report_their_codes)
{
    // Device 0 plays the refusing device; device 1 only lends its fields to the unreachable one
    // below.
    ASSERT_TRUE(start(2));
    const QString host = sim.device(0).address;
    struct credential_case {
        const char* name;
        // Result code the device is made to give to a login, whatever the password.
        int login_ret;
        // Expected message. A text ending in ": " is only a prefix, followed by what the device
        // answered; the others must match in full.
        QString text;
    };
    const QList<credential_case> cases{
        {"locked user", 205, "Incorrect login or password when connecting to " + host},
        {"wrong password", 203, "Incorrect login or password when connecting to " + host},
        // Any other refusal says what the device answered.
        {"blacklisted", 206, "Can't login when connecting to " + host + ": the device refused the login: "},
    };
    for (const credential_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.set_faults(sim.device(0).id, QJsonObject{{"login_ret", c.login_ret}}));
        auto b = make_legacy(sim.device(0));
        backend_probe probe(b.get());
        b->identify();
        ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
        ASSERT_EQ(probe.failures.size(), 1);
        EXPECT_EQ(probe.failures[0].error, 2);
        EXPECT_TRUE(probe.failures[0].text.startsWith(c.text)) << probe.failures[0].text.toStdString();
        // Demands full equality unless the expected text ends in ": ". For 205 and 203 nothing may
        // follow the host; for 206 the prefix check above is all that applies.
        EXPECT_TRUE(c.text.endsWith(": ") || probe.failures[0].text == c.text) << probe.failures[0].text.toStdString();
        EXPECT_TRUE(probe.data.isEmpty());
    }

    devsim_device nobody = sim.device(1);
    // Changes a copy, so the simulator's own device keeps its address. Nothing listens at the new
    // one, and on loopback that gives an immediate refusal instead of a timeout.
    nobody.address = devsim_fixture::random_prefix() + "9";
    auto b = make_legacy(nobody);
    backend_probe probe(b.get());
    b->reboot();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 1);
    EXPECT_EQ(
        probe.failures[0].text,
        QStringLiteral("Error connecting to %1: Connection refused (port %2)").arg(nobody.address).arg(nobody.port));
    // A failed sequence must not report completion as well.
    EXPECT_EQ(probe.done, 0);
}

// identify delivers its result as data and doesn't emit done. It also stores the MAC and address
// in the back-end, and the second half relies on that: a known MAC spares the request for network
// settings.
TEST_F(legacy_backend, identify_reads_system_info_and_the_mac_once)
{
    ASSERT_TRUE(start(1));
    const devsim_device& dev = sim.device(0);
    auto b = make_legacy(dev);
    backend_probe probe(b.get());
    b->identify();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.data.size(), 1);
    const sdk::parameters p = probe.data[0];
    // An exact count, so an additional key fails the test as much as a missing one.
    EXPECT_EQ(p.size(), 5);
    EXPECT_EQ(p.value("serial").toString(), dev.serial);
    EXPECT_EQ(p.value("hardware").toString(), dev.hardware);
    EXPECT_EQ(p.value("version").toString(), dev.version);
    EXPECT_EQ(p.value("build").toString(), dev.build_time);
    // The MAC is reported in lower case, whatever case the simulated device uses.
    EXPECT_EQ(p.value("mac").toString(), dev.mac.toLower());
    EXPECT_EQ(probe.done, 0);
    EXPECT_EQ(b->stored_device().mac.to_string(), dev.mac.toLower());
    // The stored address is a number in the form toIPv4Address gives, not text.
    EXPECT_EQ(b->stored_device().net.HostIP, QHostAddress(dev.address).toIPv4Address());

    // With the MAC known, no network settings are asked for again.
    ASSERT_TRUE(sim.clear_record(dev.id));
    probe.reset();
    // Goes through the same back-end on purpose: a new one would not know the MAC and would ask
    // again.
    b->identify();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.data.size(), 1);
    for (const QJsonValue& m : sim.record(dev.id).value("messages").toArray())
        EXPECT_NE(m.toObject().value("id").toInt(), 1042);
}

// Runs a series of operations on one back-end and one device. Order matters: several steps depend
// on the value the step before them left on the device.
TEST_F(legacy_backend, configuration_operations_reach_the_device)
{
    ASSERT_TRUE(start(1));
    const devsim_device& dev = sim.device(0);
    auto b = make_legacy(dev);
    backend_probe probe(b.get());
    // Clears the probe and the device's record before the call, so the checks after it see that
    // operation alone. A fatal assertion in here leaves just the lambda; the test body goes on to
    // its own checks.
    auto run = [&](const std::function<void()>& call) {
        probe.reset();
        ASSERT_TRUE(sim.clear_record(dev.id));
        call();
        ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    };
    // Configurations written to the device since the last run began. An empty list proves that an
    // operation found the wanted value in place and wrote nothing.
    auto configs_set = [&] { return sim.record(dev.id).value("configs_set").toArray(); };

    run([&] { b->set_dhcp(true); });
    EXPECT_EQ(probe.done, 1);
    EXPECT_EQ(sim.state(dev.id).value("dhcp").toArray().size(), 4);

    // The locale code is translated to the device's own name for the language: "ru/RU" becomes
    // "Russian".
    run([&] { b->set_language("ru/RU"); });
    EXPECT_EQ(probe.done, 1);
    EXPECT_EQ(sim.state(dev.id).value("location").toObject().value("Language").toString(), "Russian");

    run([&] { b->set_language("ru/RU"); });  // already Russian: nothing written
    EXPECT_EQ(probe.done, 1);
    EXPECT_TRUE(configs_set().isEmpty());

    // A code with no known device name fails with error 11, and the message quotes the code as it
    // was given.
    run([&] { b->set_language("de/DE"); });
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 11);
    EXPECT_EQ(probe.failures[0].text, "Unknown device language: de/DE");

    // The policy is given in lower case and arrives in the device's spelling, "Fluency".
    run([&] { b->execute_named("change_transfer_policy", {"fluency"}, true, true, true, true); });
    EXPECT_EQ(probe.done, 1);
    EXPECT_EQ(sim.state(dev.id).value("net_common").toObject().value("TransferPlan").toString(), "Fluency");

    // The device already holds this policy from the step before, so the operation succeeds without
    // a write.
    run([&] { b->execute_named("change_transfer_policy", {"fluency"}, true, true, true, true); });
    EXPECT_EQ(probe.done, 1);
    EXPECT_TRUE(configs_set().isEmpty());

    // An unknown policy is an error, not a fallback to some default: error 14, with the name
    // quoted unchanged.
    run([&] { b->execute_named("change_transfer_policy", {"Auto"}, true, true, true, true); });
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 14);
    EXPECT_EQ(probe.failures[0].text, "Unknown device transfer policy: Auto");

    const QString config_path = dir.filePath("config.bin");
    {
        // The enclosing block closes the file, so all 1000 bytes are on disk before the import
        // reads it.
        QFile f(config_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'c'));
    }
    run([&] { b->import_configuration(config_path); });
    EXPECT_EQ(probe.done, 1);
    EXPECT_EQ(sim.record(dev.id).value("imports").toArray().size(), 1);

    // A file that can't be opened is reported as error 9 through the same failure signal as a
    // device's refusal.
    run([&] { b->import_configuration(dir.filePath("missing.bin")); });
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 9);
}

// After an accepted reset the device answers at another address, so the back-end has to move its
// stored one. Moving it after a refusal would lose a device that is still where it was.
TEST_F(legacy_backend, reset_moves_the_stored_address_only_when_the_device_accepts)
{
    ASSERT_TRUE(start(1));
    const devsim_device& dev = sim.device(0);
    auto b = make_legacy(dev);
    backend_probe probe(b.get());
    const std::uint32_t before = QHostAddress(dev.address).toIPv4Address();
    {
        // Sets the address explicitly, because no identify has run here to fill it in; the
        // comparison after the refusal needs a known starting value.
        device d = b->stored_device();
        d.net.HostIP = before;
        b->update_device(d);
    }
    // Makes the device answer message 1450 with 607, which the back-end reports as error 7.
    ASSERT_TRUE(sim.set_faults(dev.id, QJsonObject{{"ret", QJsonObject{{"1450", 607}}}}));
    // The client reads on after the refusal until the device has been silent for a read's wait.
    b->set_timeouts(test_support::silence_timeouts());
    b->reset_configuration({});
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 7);
    EXPECT_EQ(b->stored_device().net.HostIP, before);

    ASSERT_TRUE(sim.clear_faults(dev.id));
    probe.reset();
    // Goes back to long waits: the short ones suit the refused attempt, while a successful reset
    // should not fail on a slow answer.
    b->set_timeouts(test_support::patient_timeouts());
    // With network_only false the reset covers more than the network settings; the flag "Account"
    // in the last recorded system operation confirms it.
    b->reset_configuration(sdk::parameters{{"network_only", false}});
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    EXPECT_EQ(probe.done, 1);
    EXPECT_EQ(b->stored_device().net.HostIP, QHostAddress("192.168.1.10").toIPv4Address());
    const QJsonArray ops = sim.record(dev.id).value("system_ops").toArray();
    ASSERT_FALSE(ops.isEmpty());
    EXPECT_TRUE(ops.last().toObject().value("value").toObject().value("Account").toBool());
}

// Chains the two operations: reboot reports done once the device accepts it, and await then polls
// until the device answers again.
TEST_F(legacy_backend, reboot_then_await_sees_the_device_come_back)
{
    // await polls with credentials from the settings, not with the password stored for the device.
    write_settings("[Legacy]\npoll_password=pass1\n");
    // One second of silence is long enough for a poll to fail and produce a status, and well
    // inside the 8 s that await is given.
    ASSERT_TRUE(start(1, [](QList<devsim_device>& l) { l[0].faults = QJsonObject{{"reboot_silence_s", 1.0}}; }));
    const devsim_device& dev = sim.device(0);
    auto b = make_legacy(dev);
    backend_probe probe(b.get());
    b->reboot();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.done, 1);

    // Without this the done of the reboot would still be counted and would pass for the result of
    // await.
    probe.reset();
    b->await(QHostAddress(dev.address), 8.0f);
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    EXPECT_EQ(probe.done, 1);
    EXPECT_TRUE(probe.failures.isEmpty());
    ASSERT_FALSE(probe.statuses.isEmpty()) << "the device answered before it went down";
    EXPECT_TRUE(probe.statuses[0].startsWith("Awaiting, ")) << probe.statuses[0].toStdString();
    // The status ends with the whole time allowed, so 8.0f appears as "8s".
    EXPECT_TRUE(probe.statuses[0].endsWith("s / 8s")) << probe.statuses[0].toStdString();
    // The polls pause: one second of silence is a handful of attempts, not thousands.
    EXPECT_LT(probe.statuses.size(), 60);
}

// The device stays silent for 30 s while await allows 1.5 s, so the wait must end by its own
// limit, with error 20 and no done.
TEST_F(legacy_backend, await_gives_up_on_a_device_that_stays_away)
{
    ASSERT_TRUE(start(1, [](QList<devsim_device>& l) { l[0].faults = QJsonObject{{"reboot_silence_s", 30.0}}; }));
    const devsim_device& dev = sim.device(0);
    auto b = make_legacy(dev);
    backend_probe probe(b.get());
    b->reboot();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    probe.reset();
    QElapsedTimer t;
    t.start();
    b->await(QHostAddress(dev.address), 1.5f);
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 20);
    EXPECT_EQ(probe.failures[0].text, "Device is gone");
    EXPECT_EQ(probe.done, 0);
    ASSERT_FALSE(probe.statuses.isEmpty());
    // The limit is shown in whole seconds with the fraction dropped: 1.5 appears as "1s", not
    // "2s".
    EXPECT_TRUE(probe.statuses.last().endsWith("s / 1s"));
}

// Destroying the back-end has to interrupt the polling and wait for its thread, rather than let
// the remaining time run out.
TEST_F(legacy_backend, destroying_a_backend_while_it_awaits_ends_its_thread)
{
    ASSERT_TRUE(start(1, [](QList<devsim_device>& l) { l[0].faults = QJsonObject{{"reboot_silence_s", 30.0}}; }));
    auto b = make_legacy(sim.device(0));
    backend_probe probe(b.get());
    b->reboot();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    probe.reset();
    b->await(QHostAddress(sim.device(0).address), 60.0f);
    // The first status proves that the polling is under way; destroying earlier might catch a
    // thread that had not begun to wait.
    ASSERT_TRUE(backend_probe::wait_for([&] { return !probe.statuses.isEmpty(); }, legacy_outcome_ms));
    QElapsedTimer t;
    t.start();
    // Returns once the back-end is destroyed, so the timer measures the whole shutdown. The probe
    // outlives the back-end from here on, and only what it has already collected may be used.
    b.reset();
    // Far within the minute the await had left (and the device's 30 s of silence).
    EXPECT_LT(t.elapsed(), 20000);
}

// The silence fault leaves message 1000, the login request, without an answer. Destruction must
// cut that wait short and emit none of the four signals while it does so.
TEST_F(legacy_backend, destroying_a_backend_whose_login_waits_on_a_mute_device_returns_at_once_and_quietly)
{
    ASSERT_TRUE(start(1, [](QList<devsim_device>& l) { l[0].faults = QJsonObject{{"silence", QJsonArray{1000}}}; }));
    // The waits devices get in the field: the login alone would take three quarters of a minute.
    auto b = make_legacy(sim.device(0), sdk::legacy::timeouts{});
    backend_probe probe(b.get());
    // Atomic, like the flag below, because a signal can be emitted on the back-end's own thread
    // while this thread is inside the destructor.
    std::atomic<int> signals_during_destruction{0};
    std::atomic<bool> destroying{false};
    // Counts a signal only while the flag is set, so anything emitted before the destruction is
    // ignored.
    auto count = [&] {
        if (destroying)
            ++signals_during_destruction;
    };
    // Connected without a receiver object, the functor runs directly on the emitting thread. A
    // queued delivery could be missed while this thread is blocked in the destructor.
    QObject::connect(b.get(), &sdk::prototype::failed, count);
    QObject::connect(b.get(), &sdk::prototype::done, count);
    QObject::connect(b.get(), &sdk::prototype::status_update, count);
    QObject::connect(b.get(), &sdk::prototype::data_available, count);
    b->identify();
    // The login request has reached the device, which will never answer it.
    ASSERT_TRUE(backend_probe::wait_for(
        [&] { return !sim.record(sim.device(0).id).value("messages").toArray().isEmpty(); }, legacy_outcome_ms));
    QElapsedTimer t;
    t.start();
    // Must be set before the reset; set after it, signals from the destructor would go uncounted.
    destroying = true;
    b.reset();
    // Far within the 45 s the login had left.
    EXPECT_LT(t.elapsed(), 20000);
    // Lets deliveries still queued for this thread arrive, so a late failure would show in the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(signals_during_destruction.load(), 0);
    EXPECT_TRUE(probe.failures.isEmpty());
}

TEST_F(legacy_backend, a_device_that_answers_no_login_attempt_is_said_with_the_whole_wait)
{
    ASSERT_TRUE(start(1, [](QList<devsim_device>& l) { l[0].faults = QJsonObject{{"silence", QJsonArray{1000}}}; }));
    sdk::legacy::timeouts t = test_support::patient_timeouts();
    // The message is built from this value: 300 ms is printed as 0.3 s, and six attempts of 0.3 s
    // make the 1.8 s in all.
    t.client.reply_ms = 300;
    auto b = make_legacy(sim.device(0), t);
    backend_probe probe(b.get());
    b->identify();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    // Silence during the login has the same number as refused credentials; only the text tells the
    // two apart.
    EXPECT_EQ(probe.failures[0].error, 2);
    // Three attempts with the stored password and three with the fallback, none answered.
    EXPECT_EQ(probe.failures[0].text.toStdString(),
              QStringLiteral("Can't login when connecting to %1: 6 login attempts got no answer within 0.3 s each, "
                             "1.8 s in all")
                  .arg(sim.device(0).address)
                  .toStdString());
}

// give_up_login returns true only while a login is there to be given up: false before anything
// runs, true during the unanswered login, false again after the sequence has delivered its data.
TEST_F(legacy_backend, a_login_given_up_ends_quietly_and_the_next_sequence_runs)
{
    ASSERT_TRUE(start(1, [](QList<devsim_device>& l) { l[0].faults = QJsonObject{{"silence", QJsonArray{1000}}}; }));
    // The waits devices get in the field: the login alone would take a minute and a half.
    auto b = make_legacy(sim.device(0), sdk::legacy::timeouts{});
    backend_probe probe(b.get());
    EXPECT_FALSE(b->give_up_login()) << "nothing runs yet";
    b->identify();
    ASSERT_TRUE(backend_probe::wait_for(
        [&] { return !sim.record(sim.device(0).id).value("messages").toArray().isEmpty(); }, legacy_outcome_ms));
    // The login request has already been seen by the device, so the sequence is certainly inside
    // its login here.
    ASSERT_TRUE(b->give_up_login());
    // Each wait of the login looks at the give-up four times a second.
    ASSERT_TRUE(b->wait_idle(legacy_outcome_ms));
    // Delivers anything still queued, so that the empty lists below mean that nothing was
    // reported, not that it had yet to arrive.
    QCoreApplication::processEvents();
    EXPECT_TRUE(probe.failures.isEmpty());
    EXPECT_TRUE(probe.data.isEmpty());
    // Its connection is closed, not left to the device.
    EXPECT_TRUE(backend_probe::wait_for([&] { return open_connections(0) == 0; }, legacy_outcome_ms));

    // The back-end is not stopped for good: the next sequence logs in and is not given up once
    // it is past its login.
    ASSERT_TRUE(sim.clear_faults(sim.device(0).id));
    // The device answers logins again, so a failure here would mean that the earlier give-up was
    // still in force.
    b->identify();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    EXPECT_TRUE(probe.failures.isEmpty()) << probe.failures.value(0).text.toStdString();
    ASSERT_EQ(probe.data.size(), 1);
    EXPECT_FALSE(b->give_up_login());
}

// No settings file is written here, so the polling account comes from the defaults. The device's
// record shows which user logged in and that the login was accepted, with result 100.
TEST_F(legacy_backend, await_polls_with_the_default_credentials_from_settings)
{
    // A device with the polling account's defaults (admin, empty password) answers the poll.
    ASSERT_TRUE(start(1, [](QList<devsim_device>& l) { l[0].password.clear(); }));
    // The stored device is left as it is; await must not depend on its password.
    auto b = make_legacy(sim.device(0));
    backend_probe probe(b.get());
    b->await(QHostAddress(sim.device(0).address), 3.0f);
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    EXPECT_EQ(probe.done, 1);
    const QJsonArray l = logins(0);
    ASSERT_FALSE(l.isEmpty());
    EXPECT_EQ(l.last().toObject().value("user").toString(), "admin");
    EXPECT_EQ(l.last().toObject().value("ret").toInt(), 100);
    // The session may be closed after done is reported, so the count is given time to fall. The
    // result is ignored because the check below repeats the condition with a clearer message.
    probe.wait_for([&] { return open_connections(0) == 0; }, 60000);
    EXPECT_EQ(open_connections(0), 0) << "the poll's session was not closed";
}

TEST_F(legacy_backend, failed_sequence_still_closes_its_connection)
{
    ASSERT_TRUE(start(1));
    auto b = make_legacy(sim.device(0));
    backend_probe probe(b.get());
    // An unknown language code is an easy way to fail late, when a connection is already open and
    // has to be closed on the error path.
    b->set_language("xx/XX");  // fails after the login
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    // The failure can be reported before the device notices the close, hence a wait instead of a
    // single look.
    EXPECT_TRUE(probe.wait_for([&] { return open_connections(0) == 0; }, 60000)) << open_connections(0);
}

}  // namespace

// Lowers the process's limit of open files so that starting the device's thread is refused, then
// restores it and runs the same back-end again. The limit applies to the whole process, simulator
// and probe included, so it must stay low as briefly as possible.
TEST_F(legacy_backend, device_without_a_descriptor_left_for_its_thread_fails_alone_and_the_next_one_runs)
{
    ASSERT_TRUE(start(1));
    auto b = make_legacy(sim.device(0));
    backend_probe probe(b.get());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    {
        // Fewer descriptors are left than a device line needs: its thread, its event loop and
        // its connection would not all find one. (A few are left: the sanitizer build's runtime
        // opens a pipe when a thread first checks an object's type.)
        rlimit tight = saved;
        // Leaves one descriptor fewer than a line needs. With a limit of 100, 80 free and 5 per
        // line, the new limit is 100 - 80 + 5 - 1 = 24: 20 are in use and 4 remain. With none free
        // the formula would raise the limit, so the saved value is kept.
        tight.rlim_cur = process_resources::free_descriptors() == 0
            ? saved.rlim_cur
            : saved.rlim_cur - process_resources::free_descriptors() + process_resources::descriptors_per_line - 1;
        // Only the soft limit changes. The hard one stays as saved, which lets an unprivileged
        // process raise the soft limit again afterwards.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        b->identify();
        // The thread is started later, on the starter's thread: the limit holds until then.
        const bool outcome = probe.wait_outcome(legacy_outcome_ms);
        // Restored before the outcome is checked: a fatal assertion leaves the test at once and
        // would pass the lowered limit on to whatever runs next in this process.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        ASSERT_TRUE(outcome);
    }
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].text, "No thread could be started for the device: the limit of open files is reached");
    // The flow runner tells this refusal from a device's failure by its number: the work never began.
    EXPECT_EQ(probe.failures[0].error, sdk::prototype::no_open_files_error);
    EXPECT_TRUE(probe.data.isEmpty());

    // With room again the same back-end works.
    probe.reset();
    // Uses the same back-end instead of a new one, which shows that the refused start left nothing
    // behind to block a later sequence.
    b->identify();
    ASSERT_TRUE(probe.wait_outcome(legacy_outcome_ms));
    EXPECT_TRUE(probe.failures.isEmpty()) << probe.failures.value(0).text.toStdString();
    EXPECT_EQ(probe.data.size(), 1);
}
