/*
 * Runs the core against simulated devices and a simulated update service, and checks what each
 * line ends with, what the devices received and which requests the service saw. Most tests start
 * devsim first, as start_service reads its serials, then the service, then the core, and add one
 * line per device. A run is over when the event list holds "tasks_done", so a test that runs twice
 * in one core clears that list in between. Results, log lines and the simulators' own records are
 * then compared. A separate group checks how installation data is read from the environment and a
 * file, and that its texts do not stay in memory.
 */
#include "core_fixture.h"

#include "core/flow_runner.h"
#include "core/service_link.h"

#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/packs/pack.h"
#include "model/tasks/task.h"
#include "support/pack_writer.h"
#include "tavrine/model/log/stdout_capture.h"
#include "tavrine/services/residue_scanner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using test_support::core_fixture;
using test_support::devsim_device;
using test_support::wait_until;

// Adds nothing to the fixture; it only gives these tests their own suite name. Simulators, core,
// event list and log are members of the fixture, so they are new for each test.
class core_test : public core_fixture { };

// Three devices get the three answers the service can give: an offer, nothing newer, and a
// refusal. Both sides are checked, the line's result and the requests and uploads the simulators
// recorded, so a line that merely claims success would not pass.
TEST_F(core_test, update_road_flashes_offered_firmware_and_ends_the_others_by_their_answer)
{
    ASSERT_TRUE(devsim.start_random(3, quick)) << devsim.error().toStdString();
    // Only the second and third serial are named here. start_service adds a pending "fw_a" for a
    // serial it does not find, which is how device 0 gets its offer.
    ASSERT_TRUE(start_service({{devsim.device(1).serial, QJsonObject{{"status", "updated"}}},
                               {devsim.device(2).serial, QJsonObject{{"status", "denied"}}}}))
        << service.error().toStdString();
    make_core();
    const QString updated = add(devsim.device(0));
    const QString current = add(devsim.device(1));
    const QString denied = add(devsim.device(2));
    ASSERT_TRUE(run_and_wait());

    EXPECT_EQ(result(updated).text, QStringLiteral("Done upgrading"));
    EXPECT_TRUE(result(updated).ok);
    EXPECT_EQ(result(current).text, QStringLiteral("Updates not found"));
    EXPECT_TRUE(result(current).ok);
    EXPECT_EQ(result(denied).text, QStringLiteral("Denied in service"));
    EXPECT_FALSE(result(denied).ok);
    // "Updates not found" counts as a success, so of the three lines only the denied one is a
    // failure.
    EXPECT_EQ(c->flows().failed_flows(), 1);

    const QJsonObject upload = latest_upload(devsim.device(0).id);
    EXPECT_EQ(upload.value(QStringLiteral("md5")).toString(), service.firmware_md5(QStringLiteral("fw_a")));
    EXPECT_TRUE(upload.value(QStringLiteral("complete")).toBool());
    EXPECT_TRUE(latest_upload(devsim.device(1).id).isEmpty());
    // Each line asks once, but only the offered one goes on: 3 checks, 1 download, 1 confirmation.
    EXPECT_EQ(service.requests(QStringLiteral("update")).size(), 3);
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 1);
    const QJsonArray confirms = service.requests(QStringLiteral("confirm"));
    ASSERT_EQ(confirms.size(), 1);
    EXPECT_EQ(confirms.at(0).toObject().value(QStringLiteral("serial")).toString(), devsim.device(0).serial);

    // The identity read from the device is on the line, the line follows the offered firmware.
    const auto line = c->flows().task_manager().flow(updated);
    EXPECT_EQ(tasks::vars::text(*line, tasks::vars::serial), devsim.device(0).serial);
    // The service names a firmware by its MD5, so after the upgrade the line's version is that
    // digest and not the name "fw_a".
    EXPECT_EQ(tasks::vars::text(*line, tasks::vars::version), service.firmware_md5(QStringLiteral("fw_a")));
    EXPECT_EQ(events.count(QStringLiteral("tasks_done")), 1);
    EXPECT_TRUE(events.contains(QStringLiteral("task_done ") + denied));
    EXPECT_TRUE(logged(QStringLiteral("No updates for the %1: updates not found").arg(devsim.device(1).serial)));
    EXPECT_TRUE(logged(QStringLiteral("Confirmed new firmware for %1").arg(devsim.device(0).serial)));
}

// Lines are told apart by their ident, not by their serial. Were answers matched by serial alone,
// one of two lines with the same serial could take both answers or be left waiting.
TEST_F(core_test, lines_that_share_a_serial_each_get_their_own_answers)
{
    ASSERT_TRUE(devsim.start_random(2, [](QList<devsim_device>& d) {
        quick(d);
        // The serial is copied before devsim starts, so both devices report it themselves.
        // start_service then finds the serial present at the second device and keeps a single
        // offer for the two.
        d[1].serial = d[0].serial;
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service());
    make_core();
    const QString first = add(devsim.device(0));
    const QString second = add(devsim.device(1));
    ASSERT_TRUE(run_and_wait());

    EXPECT_EQ(result(first).text, QStringLiteral("Done upgrading"));
    EXPECT_EQ(result(second).text, QStringLiteral("Done upgrading"));
    EXPECT_EQ(latest_upload(devsim.device(0).id).value(QStringLiteral("md5")).toString(),
              service.firmware_md5(QStringLiteral("fw_a")));
    EXPECT_EQ(latest_upload(devsim.device(1).id).value(QStringLiteral("md5")).toString(),
              service.firmware_md5(QStringLiteral("fw_a")));
    // One download serves both lines; each confirms for itself.
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 1);
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 2);
}

// The same line runs twice within one core. The first run downloads the firmware and the second
// must flash the same bytes without asking the service for the file again.
TEST_F(core_test, second_run_takes_the_firmware_from_the_cache)
{
    ASSERT_TRUE(devsim.start_random(1, quick));
    ASSERT_TRUE(start_service());
    make_core();
    const QString ident = add(devsim.device(0));
    ASSERT_TRUE(run_and_wait());
    ASSERT_EQ(result(ident).text, QStringLiteral("Done upgrading"));
    // run_and_wait returns as soon as the list holds "tasks_done". With the first run's entry
    // still there, the second call would return at once and the checks would see the old result.
    events.clear();
    ASSERT_TRUE(run_and_wait());

    EXPECT_EQ(result(ident).text, QStringLiteral("Done upgrading"));
    EXPECT_TRUE(logged(QStringLiteral("The update is found in the cache")));
    // The count covers both runs: one download in the first and none in the second.
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 1);
    EXPECT_EQ(latest_upload(devsim.device(0).id).value(QStringLiteral("md5")).toString(),
              service.firmware_md5(QStringLiteral("fw_a")));
}

// A back-end outlives the task it served, so its signals can still come when the line has its
// result. They must change neither the result nor the log, events and failure count, yet the same
// back-end has to be heard again on the next run.
TEST_F(core_test, a_finished_line_hears_nothing_more_from_its_back_end_until_it_runs_again)
{
    ASSERT_TRUE(devsim.start_random(1, quick));
    ASSERT_TRUE(start_service({{devsim.device(0).serial, QJsonObject{{"status", "updated"}}}}));
    make_core();
    const QString ident = add(devsim.device(0));
    ASSERT_TRUE(run_and_wait());
    ASSERT_EQ(result(ident).text, QStringLiteral("Updates not found"));
    // Holding the pointer lets the test emit signals as the line's real back-end and later compare
    // that the second run uses the same object.
    const backend_ptr backend = c->flows().task_manager().flow(ident)->state().backend;
    ASSERT_TRUE(backend);

    // Late reports of every kind from the ended line's own back-end change nothing.
    const int lines_before = log.size();
    const QStringList events_before = events;
    emit backend->failed(ident, 7, QStringLiteral("late failure"));
    emit backend->data_available(ident, sdk::parameters{{QStringLiteral("serial"), QStringLiteral("LATE")}});
    emit backend->flash_progress(ident, sdk::prototype::flash_progress_type::failure, 3, 0);
    emit backend->status_update(ident, QStringLiteral("late status"));
    emit backend->done(ident);
    // The condition is never true, so this just turns the event loop for 200 ms and the false it
    // returns is ignored. Reports that are queued rather than handled in the emit get their chance
    // to do harm before the checks.
    wait_until([] { return false; }, 200);
    // Comparing the joined text with an empty string, rather than two sizes, makes a failure print
    // the unexpected lines.
    EXPECT_EQ(log.mid(lines_before).join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(events, events_before);
    EXPECT_EQ(result(ident).text, QStringLiteral("Updates not found"));
    EXPECT_TRUE(result(ident).ok);
    EXPECT_EQ(tasks::vars::text(*c->flows().task_manager().flow(ident), tasks::vars::serial), devsim.device(0).serial);
    EXPECT_EQ(c->flows().failed_flows(), 0);

    // Run again, the line keeps its back-end and hears it once more.
    events.clear();
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(c->flows().task_manager().flow(ident)->state().backend, backend);
    EXPECT_EQ(result(ident).text, QStringLiteral("Updates not found"));
    // The count is over both runs: one check each. It shows that the second run really went to the
    // service and did not just keep the first result.
    EXPECT_EQ(service.requests(QStringLiteral("update")).size(), 2);
}

// A task type that nothing handles must end the flow with a message. If it were skipped, the
// dependent reboot could run; if it were waited for, the run would not end.
TEST_F(core_test, unknown_task_type_ends_its_flow_as_failed)
{
    ASSERT_TRUE(devsim.start_random(1, quick));
    ASSERT_TRUE(start_service());
    make_core();
    const QString ident = add(devsim.device(0));
    // The type has no handler, which makes the task fail without any help from the device. The
    // reboot added next depends on it and so must be cancelled.
    const tasks::task odd(QStringLiteral("get_firmware"));
    c->flows().add_task(ident, odd);
    c->flows().add_task(ident, tasks::task::task_after(QStringLiteral("reboot"), odd));
    // Tests that queue their own tasks pass true first and name their lines. run_and_wait passes
    // false and an empty list, which runs the update road on the lines present.
    c->flows().launch(true, false, false, false, 0, {ident});
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    EXPECT_EQ(result(ident).text, QStringLiteral("Unknown task: get_firmware"));
    EXPECT_FALSE(result(ident).ok);
    EXPECT_TRUE(logged(QStringLiteral("Cancelling tasks: reboot")));
    EXPECT_EQ(devsim.record(devsim.device(0).id).value(QStringLiteral("reboots")).toInt(), 0);
}

// The tasks form a small tree: b and d wait for a, and cc waits for b. When a fails, all three
// must go, but the log counts only the two that named a directly, hence "2/2".
TEST_F(core_test, a_failed_task_drops_every_dependent_and_counts_the_direct_ones)
{
    ASSERT_TRUE(service.start());
    make_core();
    task_element e = task_element::with_new_ident();
    // No devsim runs in this test. The address only fills the line's endpoint, as the failing task
    // ends before a device is needed.
    e.endpoint.host = QStringLiteral("127.0.0.5");
    c->flows().add_task_element(e);
    // The task type without a handler fails at once, without a device.
    const tasks::task a(QStringLiteral("get_firmware"));
    const tasks::task b = tasks::task::task_after(QStringLiteral("reboot"), a);
    const tasks::task cc = tasks::task::task_after(QStringLiteral("get_firmware"), b);
    const tasks::task d = tasks::task::task_after(QStringLiteral("fix"), a);
    for (const tasks::task& t : {a, b, cc, d})
        c->flows().add_task(e.ident, t);
    c->flows().launch(true, false, false, false, 0, {e.ident});
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    // reboot and fix depend on the failed task; the second get_firmware goes with reboot.
    EXPECT_EQ(log.filter(QStringLiteral("Tasks cancelled 2/2")).size(), 1);
    // Two tasks have this type, a and cc. One start line therefore proves that cc, two steps away
    // from the failure, did not run.
    EXPECT_EQ(log.filter(QStringLiteral("Task get_firmware started")).size(), 1);
    EXPECT_TRUE(log.filter(QStringLiteral("Task reboot started")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("Task fix started")).isEmpty());
}

// Each row sets the variables and says whether the result is usable. A value with a fault makes
// the whole data unusable, with a text in `problem`, instead of being dropped or cut to fit.
TEST(installation_data, values_are_taken_whole_or_reported)
{
    const QString id = QStringLiteral("0011223344556677");
    const QString key = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    struct install_case {
        QString id, key, server;
        bool usable;
        QString host;
        quint16 port;
    };
    // The rows sit at the edges of what is accepted. An identifier of 15 digits or a key of 65
    // fails on length, "zz" on its digits. Ports 0 and 65536 lie just outside 1 to 65535. An IPv6
    // address needs brackets to separate it from its port, and a host name is refused, as the
    // server must be an address.
    const install_case cases[] = {
        {id, key, QString(), true, QString(), 0},
        {id, key, QStringLiteral("127.0.0.1:8080"), true, QStringLiteral("127.0.0.1"), 8080},
        {id, key, QStringLiteral("[::1]:443"), true, QStringLiteral("::1"), 443},
        {id, key, QStringLiteral("::1:443"), false, QString(), 0},
        {id, key, QStringLiteral("127.0.0.1:0"), false, QString(), 0},
        {id, key, QStringLiteral("127.0.0.1:65536"), false, QString(), 0},
        {id, key, QStringLiteral("example.org:80"), false, QString(), 0},
        {id.left(15), key, QString(), false, QString(), 0},
        {id, key + QStringLiteral("0"), QString(), false, QString(), 0},
        {QStringLiteral("00112233445566zz"), key, QString(), false, QString(), 0},
        {QString(), QString(), QString(), false, QString(), 0},
    };
    for (const install_case& c : cases) {
        QProcessEnvironment env;
        // An empty text in the table leaves the variable unset, so the last row stands for an
        // environment with no installation data at all.
        if (!c.id.isEmpty())
            env.insert(QLatin1String(installation_data::id_variable), c.id);
        if (!c.key.isEmpty())
            env.insert(QLatin1String(installation_data::key_variable), c.key);
        if (!c.server.isEmpty())
            env.insert(QLatin1String(installation_data::server_variable), c.server);
        // The empty path means that no file takes part and the outcome rests on the variables
        // alone.
        const installation_data d = installation_data::read(QString(), env);
        EXPECT_EQ(d.usable(), c.usable) << c.id.toStdString() << " " << c.server.toStdString();
        if (c.usable) {
            // Two hexadecimal digits make one byte: 16 digits become 8 bytes and 64 digits become
            // 32. Without a server value the data is still usable, with a null address and port 0.
            EXPECT_EQ(d.id.size(), 8);
            EXPECT_EQ(d.key.size(), 32);
            EXPECT_EQ(d.server.toString(), c.host);
            EXPECT_EQ(d.port, c.port);
        } else {
            EXPECT_FALSE(d.problem.isEmpty());
        }
    }
}

// The override works value by value. Only the server is set in the environment, so address and
// port change while the identifier still comes from the file.
TEST(installation_data, environment_overrides_the_file)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("installation.ini"));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nid=0011223344556677\n"
               "key=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\nserver=127.0.0.1:9000\n");
    file.close();
    const installation_data from_file = installation_data::read(ini, QProcessEnvironment());
    ASSERT_TRUE(from_file.usable()) << from_file.problem.toStdString();
    EXPECT_EQ(from_file.port, 9000);
    QProcessEnvironment env;
    env.insert(QLatin1String(installation_data::server_variable), QStringLiteral("127.0.0.2:9001"));
    const installation_data overridden = installation_data::read(ini, env);
    EXPECT_EQ(overridden.server.toString(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(overridden.port, 9001);
    // A variable for one value must not make the reader drop the file: the identifier, absent from
    // the environment, has to survive.
    EXPECT_EQ(overridden.id, from_file.id);
}

// A file that is there but cannot be read (here a folder, and one too large to be installation
// data) is the problem, unless the environment gives every value the file could have given.
TEST(installation_data, a_file_that_cannot_be_read_is_the_problem_unless_the_environment_gives_every_value)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("installation.ini"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString large = dir.filePath(QStringLiteral("large.ini"));
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte more than the 65536 that the expected message gives as the limit, so this is the
    // smallest file that is refused.
    file.write(QByteArray(65537, '#'));
    file.close();
    // `some` lacks just the public key, and that is enough for an unreadable file to matter,
    // because the file could have supplied it. `every` adds the key, and the same folder is then
    // no problem.
    QProcessEnvironment some;
    some.insert(QLatin1String(installation_data::id_variable), QStringLiteral("0011223344556677"));
    some.insert(QLatin1String(installation_data::key_variable), QString(64, QLatin1Char('a')));
    some.insert(QLatin1String(installation_data::server_variable), QStringLiteral("127.0.0.1:9000"));
    QProcessEnvironment every = some;
    every.insert(QLatin1String(installation_data::public_key_variable), QString(64, QLatin1Char('b')));
    // The last row differs from the unreadable ones: a file that does not exist is no error, and
    // the values in `some` suffice. An empty `problem` is also what the loop expects `usable()` to
    // follow.
    const struct {
        QString path;
        QProcessEnvironment env;
        QString problem;
    } cases[] = {
        {folder, QProcessEnvironment(),
         QStringLiteral("the installation file %1 cannot be read: Is a directory").arg(folder)},
        {folder, some, QStringLiteral("the installation file %1 cannot be read: Is a directory").arg(folder)},
        {folder, every, QString()},
        {large, QProcessEnvironment(),
         QStringLiteral("the installation file %1 cannot be read: it is larger than 65536 bytes").arg(large)},
        {dir.filePath(QStringLiteral("missing.ini")), some, QString()},
    };
    for (const auto& c : cases) {
        const installation_data d = installation_data::read(c.path, c.env);
        EXPECT_EQ(d.problem, c.problem) << c.path.toStdString();
        EXPECT_EQ(d.usable(), c.problem.isEmpty());
    }
}

// The variable decides whenever it is set, even if its value is malformed: "xyz" gives no key
// although the file holds a good one. Falling back there would hide a mistyped setting behind
// another key.
TEST(installation_data, the_public_key_comes_from_the_environment_before_the_file)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("installation.ini"));
    const QString hex_a(64, QLatin1Char('a'));
    // A key is 64 hexadecimal digits, so 64 times 'b' is expected as 32 bytes of 0xbb. The file
    // rows also cover spaces around the equals sign and a quoted value. An empty expected value
    // means no key.
    const struct {
        const char* what;
        const char* environment;  // null: unset
        QByteArray file_line;  // empty: no file
        QByteArray expected;
    } cases[] = {
        {"environment wins", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         "update_public_key=" + hex_a.toLatin1(), QByteArray(32, '\xbb')},
        {"installation file", nullptr, "update_public_key = " + hex_a.toLatin1(), QByteArray(32, '\xaa')},
        {"quoted in the file", nullptr, "update_public_key=\"" + hex_a.toLatin1() + "\"", QByteArray(32, '\xaa')},
        {"malformed variable is no key", "xyz", "update_public_key=" + hex_a.toLatin1(), QByteArray()},
        {"malformed file value", nullptr, "update_public_key=aaaa", QByteArray()},
        {"in another section", nullptr, "[Other]\nupdate_public_key=" + hex_a.toLatin1(), QByteArray()},
        {"neither", nullptr, QByteArray(), QByteArray()},
    };
    for (const auto& c : cases) {
        // All rows share one path. Without the removal, a row that writes no file would read the
        // one left by the row before it.
        QFile::remove(ini);
        if (!c.file_line.isEmpty()) {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The row's text is placed after the [General] header. The row for another section
            // brings its own header, which moves the key out of [General].
            file.write("; written by the installer\n[General]\n" + c.file_line + "\n");
        }
        QProcessEnvironment env;
        if (c.environment)
            env.insert(QLatin1String(installation_data::public_key_variable), QString::fromLatin1(c.environment));
        // Only the key is compared. No row gives an identifier or a key of the installation, so
        // `usable()` would say nothing about the public key.
        EXPECT_EQ(installation_data::read(ini, env).public_key, c.expected) << c.what;
    }
}

// The scanner is told the hexadecimal texts, then the data is read from a file, and none of the
// texts may be found in memory afterwards. It needs random values, since a fixed text would be
// part of the test program itself and always be found.
TEST(installation_data, identifier_and_key_texts_are_wiped_once_read)
{
    test_support::residue_scanner scanner;
    ASSERT_TRUE(scanner.usable());
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("installation.ini"));

    // A fresh installation, its file written from a buffer that is wiped, and the hexadecimal
    // texts that must not stay behind, in Latin-1 and in UTF-16.
    QByteArray raw(40, Qt::Uninitialized);
    // Ten 32-bit numbers fill exactly the 40 bytes of `raw`: the first 8 become the identifier and
    // the other 32 the key.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(raw.data()), 10);
    static const char digits[] = "0123456789abcdef";
    QByteArray id_hex, key_hex, id_hex16, key_hex16;
    for (int i = 0; i < raw.size(); ++i) {
        QByteArray& hex = i < 8 ? id_hex : key_hex;
        QByteArray& hex16 = i < 8 ? id_hex16 : key_hex16;
        // The high half of the byte comes first, so 0x3f is written as '3' and then 'f'. Each
        // digit goes into both forms, and the zero byte after it makes the UTF-16 one, the form a
        // QString holds on a little-endian machine.
        for (const char c : {digits[(uchar(raw[i]) >> 4) & 0xf], digits[uchar(raw[i]) & 0xf]}) {
            hex.append(c);
            hex16.append(c).append('\0');
        }
    }
    QByteArray file_text;
    // The space is taken up front so that the appends don't move the buffer and leave an earlier
    // block with key digits behind, out of reach of the wipe. The text needs 99 bytes (13 + 16 + 5
    // + 64 + 1) and 144 are reserved.
    file_text.reserve(64 + id_hex.size() + key_hex.size());
    file_text.append("[General]\nid=").append(id_hex).append("\nkey=").append(key_hex).append("\n");
    // The system calls write straight from `file_text`. A buffered file class could keep a second
    // copy of the text in memory that the test has no way to wipe.
    const int fd = ::open(QFile::encodeName(ini).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, file_text.constData(), std::size_t(file_text.size())), file_text.size());
    ::close(fd);
    // The patterns must be registered while the buffers still hold them; the loop after this wipes
    // the buffers.
    scanner.add("identifier as hex", id_hex);
    scanner.add("identifier as hex, UTF-16", id_hex16);
    scanner.add("key as hex", key_hex);
    scanner.add("key as hex, UTF-16", key_hex16);
    for (QByteArray* secret : {&file_text, &id_hex, &key_hex, &id_hex16, &key_hex16})
        wipe_bytes(*secret);
    // A scan before the reading gives the baseline. If a text is found now, the test's own
    // preparation left it, and a later finding could not be blamed on `read`.
    const std::vector<std::string> before = scanner.found();
    ASSERT_TRUE(before.empty()) << "the test itself left " << before.front();

    {
        const installation_data read = installation_data::read(ini, QProcessEnvironment());
        ASSERT_TRUE(read.usable()) << read.problem.toStdString();
        // Shows that the file was really parsed, 8 and 32 bytes in the right order. A reader that
        // gave up early would leave nothing behind and pass the scan for the wrong reason.
        EXPECT_EQ(read.id + read.key, raw);
    }
    wipe_bytes(raw);
    // Each text found is a failure of its own, so one run names all the forms that stayed behind.
    for (const std::string& name : scanner.found())
        ADD_FAILURE() << "left in memory: " << name;
}

// Device names and texts come from outside and may hold percent signs. Put through a chain of
// arg() calls or a printf format, they would be altered or swallow other parts of the line. The
// second half checks a line from a thread other than the test's.
TEST_F(core_test, log_line_keeps_device_texts_as_they_are_and_takes_lines_from_any_thread)
{
    ASSERT_TRUE(service.start());
    make_core();
    // Holds a numbered placeholder, a lone percent sign and two printf conversions. The name
    // "dev-%1" adds a placeholder in front, which a careless arg() would fill with this text.
    const QString odd = QStringLiteral("camera %2 at 100% %s %d");
    c->log().log_line(QStringLiteral("dev-%1"), odd, {QStringLiteral("tasks")});
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().endsWith(QStringLiteral(" | dev-%1: ") + odd)) << log.last().toStdString();

    std::thread other([this] {
        c->log().log_line(QStringLiteral("[lua]"), QStringLiteral("from a script"), {QStringLiteral("core")});
    });
    other.join();
    // The join only proves that the call returned in the other thread. The wait turns the event
    // loop, so a line that is handed over to this thread can reach the view.
    EXPECT_TRUE(wait_until([this] { return logged(QStringLiteral("[lua]: from a script")); }));

    // The core keeps the session log open while it lives. Destroying it first makes sure that the
    // file is complete when it is read.
    c.reset();
    QFile session(program_file(QStringLiteral("blackbox.log")));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(session.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("dev-%1: ") + odd)) << text.toStdString();
}

// Five writers log at the same time, four threads and the test's own. The core is destroyed
// immediately afterwards, and the test then requires that no line is lost, that each writer's
// lines keep their order, and that both outputs show the same interleaving.
TEST_F(core_test, lines_from_many_threads_reach_stdout_and_the_session_log_all_in_one_order_when_the_core_goes_at_once)
{
    ASSERT_TRUE(service.start());
    make_core();
    // The patterns below capture the worker as one digit. The test's own thread logs as worker
    // number `threads`, so this must stay at 9 or less.
    const int threads = 4;
    const int per_thread = 400;
    const QByteArray out = capture_stdout([&] {
        std::vector<std::thread> loggers;
        for (int t = 0; t < threads; ++t)
            loggers.emplace_back([this, t] {
                for (int i = 0; i < per_thread; ++i)
                    c->log().log_line(QStringLiteral("worker-%1").arg(t), QStringLiteral("line %1").arg(i),
                                      {QStringLiteral("core")});
            });
        // The test's own thread logs while the others are still at it, under the number 4 that no
        // thread of the loop uses.
        for (int i = 0; i < per_thread; ++i)
            c->log().log_line(QStringLiteral("worker-%1").arg(threads), QStringLiteral("line %1").arg(i),
                              {QStringLiteral("core")});
        // The joins come before the print. Otherwise a worker could log after it, and the final
        // check on the end of stdout would fail for no fault of the log.
        for (auto& l : loggers)
            l.join();
        // A console print in batch mode comes after every line logged before it.
        c->log().write_output("printed after the lines\n");
        // The program ends right after: nothing may be left unwritten.
        c.reset();
    });
    QFile session(program_file(QStringLiteral("blackbox.log")));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QString file_text = QString::fromUtf8(session.readAll());

    // The (thread, line) pairs in the order a text holds them; every thread's own in its order.
    const auto sequence = [&](const QString& text, const QString& pattern) {
        // With the multiline option, ^ and $ match at each line and not just at the ends of the
        // text. A line torn apart by another writer doesn't match and is missing from the count.
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QStringList found;
        // One counter per worker, including the test's own thread, holding the number its next
        // line must have.
        std::vector<int> next(threads + 1, 0);
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            const int t = m.captured(1).toInt();
            // The counter moves on even when the check fails. A worker's lines must come as 0, 1,
            // 2 up to 399; a swapped or repeated line shows up right where it happens.
            EXPECT_EQ(m.captured(2).toInt(), next[std::size_t(t)]++) << "worker " << t;
            found.append(m.captured(1) + "/" + m.captured(2));
        }
        return found;
    };
    const QString stdout_text = QString::fromUtf8(out);
    // The two outputs start their lines differently, so each has its own pattern, but both capture
    // worker and line. The results can then be compared as lists of pairs such as "2/17".
    const QStringList on_stdout = sequence(
        stdout_text, QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}, \\d\\d:\\d\\d:\\d\\d \\| worker-(\\d): line (\\d+)$"));
    const QStringList in_file = sequence(file_text, QStringLiteral(", core, plain, worker-(\\d): line (\\d+)$"));
    // (4 + 1) * 400 gives 2000 lines. The size is checked on stdout alone, as the next check makes
    // the file's list equal to it.
    EXPECT_EQ(on_stdout.size(), (threads + 1) * per_thread);
    EXPECT_EQ(in_file, on_stdout);
    EXPECT_TRUE(stdout_text.endsWith(QStringLiteral("worker-%1: line %2\nprinted after the lines\n")
                                         .arg(on_stdout.last().section('/', 0, 0), on_stdout.last().section('/', 1))))
        << stdout_text.right(200).toStdString();
}

// The firmware's identifier is its MD5, so bytes with another digest must not reach a device. The
// test passes wrong bytes in by emitting the client's signal itself, before the real download is
// complete, and then lets the real file arrive too late.
TEST_F(core_test, downloaded_firmware_that_does_not_match_its_identifier_is_not_flashed)
{
    ASSERT_TRUE(devsim.start_random(1, quick));
    QJsonObject slow = pending(QStringLiteral("fw_a"));
    // The delay of 1500 ms keeps the real file away while the test hands over the wrong one.
    slow.insert(QStringLiteral("faults"), QJsonObject{{"file", QJsonObject{{"delay_ms", 1500}}}});
    ASSERT_TRUE(start_service({{devsim.device(0).serial, slow}}));
    make_core();
    const QString ident = add(devsim.device(0));
    c->flows().launch(false, false, false, false, 0, {});
    // The line must already be waiting for the download; wrong bytes emitted earlier would find no
    // one to take them.
    ASSERT_TRUE(wait_until([this] { return service.requests(QStringLiteral("file")).size() == 1; }, 60000));
    const QString md5 = service.firmware_md5(QStringLiteral("fw_a"));
    emit c->service().service_client().file_received(md5, QByteArray("not the firmware"));
    // No event loop turn lies between the emit and this check, so the refusal has to happen within
    // the signal's own call.
    EXPECT_EQ(result(ident).text, QStringLiteral("Firmware data mismatch"));
    EXPECT_FALSE(result(ident).ok);
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    // The real file still arrives; nobody waits for it any more.
    ASSERT_TRUE(wait_until(
        [this] {
            // Two "Got data" lines are awaited, one for the wrong bytes and one for the real file.
            // Checking the uploads before the second would not show that the late file is ignored.
            return logged(QStringLiteral("Got data for requested version")) && log.count() > 0 &&
                log.filter(QStringLiteral("Got data")).size() == 2;
        },
        60000));
    EXPECT_TRUE(latest_upload(devsim.device(0).id).isEmpty());
    EXPECT_TRUE(service.requests(QStringLiteral("confirm")).isEmpty());
}

// Two lines wait for the same firmware and its download fails. Both have to end; a line that is
// forgotten would keep the run from finishing within the 30 seconds.
TEST_F(core_test, failed_download_releases_every_line_waiting_for_it)
{
    ASSERT_TRUE(devsim.start_random(2, quick));
    QJsonObject broken = pending(QStringLiteral("fw_a"));
    broken.insert(QStringLiteral("faults"), QJsonObject{{"file", QJsonObject{{"http_status", 500}}}});
    // Both serials share the offer with the fault, so whichever line causes the download meets the
    // error 500.
    ASSERT_TRUE(start_service({{devsim.device(0).serial, broken}, {devsim.device(1).serial, broken}}));
    make_core();
    const QString first = add(devsim.device(0));
    const QString second = add(devsim.device(1));
    ASSERT_TRUE(run_and_wait(false, 30000));
    // The established text, then why.
    for (const QString& ident : {first, second}) {
        EXPECT_TRUE(result(ident).text.startsWith(QStringLiteral("Execution interrupted: ")))
            << result(ident).text.toStdString();
        EXPECT_TRUE(result(ident).text.contains(QStringLiteral("Internal Server Error")))
            << result(ident).text.toStdString();
    }
    EXPECT_TRUE(service.requests(QStringLiteral("confirm")).isEmpty());
}

// The service says "pending" but lists no firmware. There is nothing to flash, so the line ends
// like one that is up to date, as a success and without a download.
TEST_F(core_test, pending_without_firmware_is_no_update)
{
    ASSERT_TRUE(devsim.start_random(1, quick));
    // "answer" gives the reply's content directly instead of a status from which servicesim would
    // build an offer.
    ASSERT_TRUE(
        start_service({{devsim.device(0).serial,
                        QJsonObject{{"answer", QJsonObject{{"resp", "pending"}, {"updates", QJsonArray{}}}}}}}));
    make_core();
    const QString ident = add(devsim.device(0));
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(result(ident).text, QStringLiteral("Updates not found"));
    EXPECT_TRUE(result(ident).ok);
    EXPECT_TRUE(service.requests(QStringLiteral("file")).isEmpty());
}

// There are two ways to have no service, and each must give its own reason. The check at the end
// covers the requests of both rounds together.
TEST_F(core_test, offline_or_without_installation_no_service_is_contacted)
{
    ASSERT_TRUE(devsim.start_random(1, quick));
    ASSERT_TRUE(start_service());
    for (const bool offline : {true, false}) {
        // Offline with installation data, then online without any; the line says which.
        make_core(offline, offline);
        const QString ident = add(devsim.device(0));
        ASSERT_TRUE(run_and_wait());
        EXPECT_EQ(result(ident).text,
                  offline ? QStringLiteral("Execution interrupted: the update service is not contacted in offline mode")
                          : QStringLiteral(
                                "Execution interrupted: no update service is contacted without installation data"));
        EXPECT_FALSE(result(ident).ok);
        // start_core builds the new core before the old one is released. Without this reset the
        // second round's core would start while the first still had the same folder's files open.
        c.reset();
        events.clear();
    }
    // The log list is not cleared between the rounds, so the messages of both can be looked for
    // here.
    EXPECT_TRUE(logged(QStringLiteral("Disabling remote communications because offline mode was specified.")));
    EXPECT_TRUE(logged(QStringLiteral("No installation data")));
    // Neither the update service nor the tool's own update repository heard anything.
    EXPECT_TRUE(service.requests().isEmpty());
}

// The service may offer firmware that needs another back-end than the line started with. If that
// back-end can't be loaded, its line alone must fail, and the neighbour on the legacy one finishes
// its upgrade.
TEST_F(core_test, firmware_for_a_back_end_that_cannot_start_fails_the_flash_alone)
{
    ASSERT_TRUE(devsim.start_random(2, quick));
    // Only the first device is listed. The second gets start_service's default, "fw_a" for the
    // legacy back-end.
    ASSERT_TRUE(start_service({{devsim.device(0).serial, pending(QStringLiteral("fw_b"), QStringLiteral("ulvar"))}}));
    make_core();
    const QString ulvar = add(devsim.device(0));
    const QString legacy = add(devsim.device(1));
    ASSERT_TRUE(run_and_wait());
    // The test's program folder holds no device SDK.
    EXPECT_TRUE(
        result(ulvar).text.startsWith(QStringLiteral("Failed to upgrade: the device SDK could not be loaded: ")))
        << result(ulvar).text.toStdString();
    EXPECT_FALSE(result(ulvar).ok);
    // The line had already changed over to the other back-end when loading failed, so the failure
    // belongs to the flash and not to the check.
    EXPECT_TRUE(logged(QStringLiteral("Now using ulvar functionality")));
    EXPECT_EQ(result(legacy).text, QStringLiteral("Done upgrading"));
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 1);
}

// The new address counts only once the device has confirmed it. If the line took it over on a
// failure, it would point to an address where the device does not answer.
TEST_F(core_test, address_change_the_device_does_not_confirm_leaves_the_line_where_it_was)
{
    ASSERT_TRUE(devsim.start_random(1, quick));
    ASSERT_TRUE(service.start());
    make_core();
    // The line goes in as add() makes it, without the MAC and network settings that the next test
    // writes into the device record.
    const QString ident = add(devsim.device(0));
    const QString old_host = devsim.device(0).address;
    QString new_host = old_host;
    new_host.replace(new_host.lastIndexOf(QLatin1Char('.')) + 1, 3, QStringLiteral("250"));
    tasks::task change(QStringLiteral("change_ip"));
    change.set_param(QStringLiteral("address"), new_host);
    c->flows().add_task(ident, change);
    c->flows().launch(true, false, false, false, 0, {ident});
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    EXPECT_TRUE(result(ident).text.startsWith(QStringLiteral("Error 5: "))) << result(ident).text.toStdString();
    const auto line = c->flows().task_manager().flow(ident);
    // The address is kept in two places, the endpoint and the device record. Both must stay, or a
    // later task could use one that disagrees with the other.
    EXPECT_EQ(tasks::vars::endpoint_of(*line).host, old_host);
    EXPECT_EQ(tasks::vars::device_of(*line).host, old_host);
}

// Both devices really move, but one does not answer. The line can only go by the answer, so it
// keeps the old address for the silent device even though that is no longer where the device is.
TEST_F(core_test, address_change_is_recorded_on_the_line_only_after_the_device_confirmed_it)
{
    struct change_case {
        const char* name;
        QJsonObject faults;
        bool confirmed;
    };
    // The second case silences the answer to 1532 while the device still carries out the change.
    // That separates "not applied" from "applied but not confirmed".
    const QList<change_case> cases{
        {"confirmed", QJsonObject{}, true},
        {"applied without an answer", QJsonObject{{"silence", QJsonArray{1532}}}, false},
    };
    ASSERT_TRUE(devsim.start_random(cases.size(), quick));
    ASSERT_TRUE(service.start());
    make_core();
    QStringList idents, new_hosts;
    for (int i = 0; i < cases.size(); ++i) {
        const devsim_device& d = devsim.device(i);
        ASSERT_TRUE(devsim.set_faults(d.id, cases[i].faults));
        // A line whose device record already holds the device's network settings, as an identified
        // one does: devices take only the network changes that name their MAC, and the record goes
        // whole, its TCP port included.
        task_element e = task_element::with_new_ident();
        e.endpoint.host = d.address;
        e.endpoint.port = d.port;
        e.endpoint.user = d.user;
        e.endpoint.password = d.password;
        e.device = endpoint::to_device(e.endpoint);
        const QByteArray mac = d.mac.toLatin1();
        // Copies at most one byte less than the field holds, so a longer text can neither run past
        // the field nor touch its last byte.
        std::memcpy(e.device.net.MAC, mac.constData(), std::min<std::size_t>(mac.size(), sizeof e.device.net.MAC - 1));
        e.device.net.HostIP = QHostAddress(d.address).toIPv4Address();
        e.device.net.TCPPort = d.port;
        c->flows().add_task_element(e);
        QString new_host = d.address;
        // Each case gets an address of its own, .240 and .241, so the two moved devices don't
        // collide.
        new_host.replace(new_host.lastIndexOf(QLatin1Char('.')) + 1, 3, QString::number(240 + i));
        tasks::task change(QStringLiteral("change_ip"));
        change.set_param(QStringLiteral("address"), new_host);
        c->flows().add_task(e.ident, change);
        idents.append(e.ident);
        new_hosts.append(new_host);
    }
    c->flows().launch(true, false, false, false, 0, idents);
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));

    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString old_host = devsim.device(i).address;
        // Both devices were reached at their old address and moved.
        EXPECT_EQ(devsim.state(devsim.device(i).id).value(QStringLiteral("address")).toString(), new_hosts[i]);
        const auto line = c->flows().task_manager().flow(idents[i]);
        const QString expected = cases[i].confirmed ? new_hosts[i] : old_host;
        // In the silent case this differs on purpose from what devsim reported just above: the
        // device has moved and the line has not.
        EXPECT_EQ(tasks::vars::device_of(*line).host, expected);
        EXPECT_EQ(tasks::vars::endpoint_of(*line).host, expected);
        EXPECT_EQ(result(idents[i]).text.startsWith(QStringLiteral("Error 5: ")), !cases[i].confirmed)
            << result(idents[i]).text.toStdString();
    }
    EXPECT_EQ(c->flows().failed_flows(), 1);
}

// A pack file with two firmware blocks and three targets goes through loading, matching and
// flashing. One block is good, one carries an MD5 as its name that its bytes don't have, and one
// target has no line. Just one device may be flashed.
TEST_F(core_test, pack_firmware_reaches_the_device_of_its_target_and_a_damaged_one_none)
{
    // The serials are fixed because the pack has to name them as its targets.
    ASSERT_TRUE(devsim.start_random(2, [](QList<devsim_device>& d) {
        quick(d);
        d[0].serial = QStringLiteral("KB-PACK-0001");
        d[1].serial = QStringLiteral("KB-PACK-0002");
    }));
    // Both devices are up to date for the service, so an upload can only come from the pack.
    ASSERT_TRUE(start_service({{QStringLiteral("KB-PACK-0001"), QJsonObject{{"status", "updated"}}},
                               {QStringLiteral("KB-PACK-0002"), QJsonObject{{"status", "updated"}}}}));
    make_core();
    const QString target = add(devsim.device(0));
    add(devsim.device(1));
    // Identification gives the lines their serials, which the pack's targets are matched by.
    ASSERT_TRUE(run_and_wait(true));
    events.clear();

    // The environment holds the identifier as hexadecimal text, while key derivation and the
    // target names need its bytes.
    const QByteArray id =
        QByteArray::fromHex(service.installation_environment().value("TAVRINE_INSTALL_ID").toLatin1());
    const key_material km(id);
    QByteArray image(150000, Qt::Uninitialized);
    // A pattern that depends on the position: byte 0 is 0 and byte 7 is 7 * 13 + 1 = 92. A lost or
    // swapped piece of the upload would then show in the MD5.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 13 + i / 7);
    const auto firmware = [&](const QString& version, quint64 session) {
        // The name and the payload are encrypted under different keys, the payload's being derived
        // from the session number. That number goes along in a field between them, as the reader
        // needs it to derive the same key.
        const QByteArray name = envelope_encrypt(version.toUtf8(), derive_key_b(km));
        const QByteArray payload = envelope_encrypt(image, derive_session_key(km, session));
        // Encrypted fields carry two lengths, the encrypted one in units of 16 bytes and the plain
        // one in bytes. The second tells the reader where the content ends: "fw-pack-1" has 9
        // bytes but fills whole 16-byte units.
        return QList<test_packs::field_bytes>{{86, quint32(name.size() / 16), quint32(version.size()), name},
                                              test_packs::session_field(session),
                                              {80, quint32(payload.size() / 16), quint32(image.size()), payload}};
    };
    // The second block is named as the MD5 of other bytes: it is not what it claims to be.
    const QString wrong_md5 = QString::fromLatin1(QCryptographicHash::hash("other", QCryptographicHash::Md5).toHex());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("update.tqpack"));
    test_packs::pack_writer writer(3, firmware_pack::kind_pack);
    // The number after a target's name is the index of its firmware block, in the order of the
    // v3_firmware calls. The first two targets point to the good block 0 and KB-PACK-0002 to the
    // damaged block 1.
    writer.v3_hardware(test_packs::tool_hardware_name(QStringLiteral("KB-PACK-0001"), id), 0)
        .v3_hardware(test_packs::tool_hardware_name(QStringLiteral("KB-NOBODY"), id), 0)
        .v3_hardware(test_packs::tool_hardware_name(QStringLiteral("KB-PACK-0002"), id), 1)
        .v3_firmware(firmware(QStringLiteral("fw-pack-1"), 7))
        .v3_firmware(firmware(wrong_md5, 8));
    ASSERT_TRUE(writer.save(path));

    std::shared_ptr<firmware_pack::pack> pack;
    ASSERT_TRUE(c->service().load_pack(pack, path));
    // With false, all three targets of the pack are listed. With true, only the two that match a
    // line's serial remain and KB-NOBODY drops out.
    EXPECT_EQ(c->flows().pack_targets(*pack, false).entries.size(), 3);
    const model_structures::device_list targets = c->flows().pack_targets(*pack, true);
    ASSERT_EQ(targets.entries.size(), 2);
    EXPECT_TRUE(targets.entries[0].enabled);
    EXPECT_TRUE(c->flows().apply_firmware_pack(*pack, targets));
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));

    // Block 0 is called "fw-pack-1", which is no MD5 and makes no claim about the bytes, so it is
    // flashed. Only the block whose name is a digest can fail the comparison.
    EXPECT_EQ(result(target).text, QStringLiteral("Done upgrading"));
    EXPECT_TRUE(logged(QStringLiteral("does not match its identifier")));
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
    EXPECT_EQ(latest_upload(devsim.device(0).id).value(QStringLiteral("md5")).toString(), md5);
    EXPECT_TRUE(latest_upload(devsim.device(1).id).isEmpty());
    // Applying the pack also leaves the back-end it was used with in the settings.
    EXPECT_EQ(c->start().settings().value(QStringLiteral("firmware_pack_functionality")).toString(),
              QStringLiteral("legacy"));
}

// Three derived keys are registered with the scanner. The test then uses them in the real code, to
// write the cache, to read it in a second core and to read a pack, and looks for them in memory
// while the core and the pack are still alive.
TEST_F(core_test, keys_of_the_cache_and_of_packs_are_wiped_at_every_block)
{
    test_support::residue_scanner scanner;
    ASSERT_TRUE(scanner.usable());
    ASSERT_TRUE(devsim.start_random(1, quick));
    ASSERT_TRUE(start_service());
    make_core();
    // Taken from the running client, so that the keys computed here are the ones this core will
    // use for its cache.
    const QByteArray id = c->service().service_client().install_id();
    const quint64 session = c->service().service_client().nonce();
    {
        const key_material km(id);
        // The test computes the keys itself, registers them and wipes its copies. The block's end
        // also destroys the key material before the baseline scan.
        QByteArray secrets[] = {derive_key_b(km), derive_pack_key(km), derive_session_key(km, session)};
        scanner.add("version-name key", secrets[0]);
        scanner.add("pack key", secrets[1]);
        scanner.add("session key", secrets[2]);
        for (QByteArray& secret : secrets)
            wipe_bytes(secret);
    }
    const std::vector<std::string> before = scanner.found();
    ASSERT_TRUE(before.empty()) << "the test itself left " << before.front();

    // The firmware goes into the cache, under the version-name and session keys ...
    const QString ident = add(devsim.device(0));
    ASSERT_TRUE(run_and_wait());
    ASSERT_EQ(result(ident).text, QStringLiteral("Done upgrading"));
    // ... a core started afterwards reads every block's name, and a second run its payload.
    c.reset();
    make_core();
    // With a new nonce, the second core can't read the cached payload under its own session's key.
    // It has to derive the first session's key again, the one the scanner looks for.
    ASSERT_TRUE(c->service().service_client().nonce() != session);
    events.clear();
    add(devsim.device(0));
    ASSERT_TRUE(run_and_wait());
    ASSERT_TRUE(logged(QStringLiteral("The update is found in the cache")));

    // A pack's hardware and version names, made in a process of its own so that making it
    // leaves nothing here.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("update.tqpack"));
    // The child has its own copy of the memory, so the keys it derives vanish with it. It leaves
    // through _exit, without running the parent's destructors and exit handlers a second time, and
    // reports by its exit code whether the file was saved.
    const pid_t child = ::fork();
    if (child == 0) {
        const key_material km(id);
        const QByteArray name = envelope_encrypt("fw-pack-1", derive_key_b(km));
        const QByteArray payload = envelope_encrypt(QByteArray(4096, 'p'), derive_session_key(km, 7));
        test_packs::pack_writer writer(3, firmware_pack::kind_pack);
        writer.v3_hardware(test_packs::tool_hardware_name(QStringLiteral("KB-PACK-0001"), id), 0)
            .v3_firmware({{86, quint32(name.size() / 16), 9, name},
                          test_packs::session_field(7),
                          {80, quint32(payload.size() / 16), 4096, payload}});
        ::_exit(writer.save(path) ? 0 : 1);
    }
    // fork gives the parent a positive number, and -1 when no child was made. The waits after this
    // must not run with -1, which waitpid takes as any child.
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::shared_ptr<firmware_pack::pack> pack;
    ASSERT_TRUE(c->service().load_pack(pack, path));
    EXPECT_EQ(c->flows().pack_targets(*pack, false).entries.size(), 1);

    // The pack is still loaded and the core still runs. The keys must have been wiped after use
    // and not merely when their owners are destroyed.
    for (const std::string& name : scanner.found())
        ADD_FAILURE() << "left in memory: " << name;
}

// Five lines compete for two places. The number of running flows is read at each start, since that
// is the moment it can go up, and the highest value is kept.
TEST_F(core_test, the_concurrency_limit_holds_through_a_run)
{
    ASSERT_TRUE(devsim.start_random(5, quick));
    ASSERT_TRUE(start_service());
    make_core();
    // Writing the setting alone does not reach the running core; apply_settings passes it on to
    // the flows.
    c->start().settings().setValue(QStringLiteral("limit_concurrent_tasks"), 2);
    c->apply_settings();
    QStringList idents;
    for (int i = 0; i < 5; ++i)
        idents.append(add(devsim.device(i)));
    std::uint32_t most = 0;
    QObject::connect(&c->flows().task_manager(), &tasks::manager::flow_started, [this, &most](const QString&) {
        most = std::max(most, c->flows().task_manager().running_count());
    });
    ASSERT_TRUE(run_and_wait());
    // Equality checks both sides: a third flow never ran beside two others, and the two places
    // were really used together. A run of one line after another would fail here.
    EXPECT_EQ(most, 2u);
    for (const QString& ident : idents)
        EXPECT_EQ(result(ident).text, QStringLiteral("Done upgrading"));
    EXPECT_EQ(c->flows().behaviour_settings().limit, 2u);
}

// A line is taken away in the middle of its upgrade. As it was the only one, the run has to end
// with it, and a removed line is no failed one.
TEST_F(core_test, removing_a_running_flow_ends_the_run_without_its_line)
{
    ASSERT_TRUE(devsim.start_random(1, [](QList<devsim_device>& d) {
        quick(d);
        // At 300 ms per progress report the upgrade lasts long enough for the removal to fall into
        // it.
        d[0].faults.insert(QStringLiteral("progress_interval_ms"), 300);
    }));
    ASSERT_TRUE(start_service());
    make_core();
    const QString ident = add(devsim.device(0));
    c->flows().launch(false, false, false, false, 0, {});
    ASSERT_TRUE(wait_until([this] { return logged(QStringLiteral("Now upgrading the device")); }, 60000));
    // The 1 is the number of flows removed. The two events are checked with no event loop turn in
    // between, so they must be raised during this call.
    EXPECT_EQ(c->flows().task_manager().remove_flow(ident), 1);
    EXPECT_TRUE(events.contains(QStringLiteral("task_done ") + ident));
    EXPECT_TRUE(events.contains(QStringLiteral("tasks_done")));
    EXPECT_EQ(c->flows().failed_flows(), 0);
    // Reports of the removed line's back-end that were still queued change nothing.
    wait_until([] { return false; }, 300);
    // Still absent after the late reports: none of them may bring the line back.
    EXPECT_FALSE(c->flows().task_manager().contains(ident));
}

// The removal falls between the announcement of a task and its beginning. The task is then already
// known to the core but has not touched the device, and it must not do so later.
TEST_F(core_test, a_line_removed_before_its_first_task_begins_never_contacts_its_device)
{
    // A run announces every line's first task at once and begins them on later turns.
    ASSERT_TRUE(devsim.start_random(3, quick));
    ASSERT_TRUE(start_service());
    make_core();
    QStringList idents;
    for (int i = 0; i < 3; ++i)
        idents.append(add(devsim.device(i)));
    QStringList begun;
    QObject::connect(&c->flows().task_manager(), &tasks::manager::task_running,
                     [&begun](const QString& flow, const QString& name, const QString&) {
                         if (name == QLatin1String("identify"))
                             begun.append(flow);
                     });
    c->flows().launch(false, false, false, false, 0, {});
    // Every line's identify is announced in the launch itself.
    begun.sort();
    // Both lists are sorted because the order of the announcements is not what is tested, only
    // that each line has exactly one.
    QStringList all = idents;
    all.sort();
    EXPECT_EQ(begun, all);
    // The event loop has not turned since the launch, so none of the announced tasks has begun
    // yet.
    EXPECT_EQ(c->flows().task_manager().remove_flow(idents[1]), 1);
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    EXPECT_EQ(result(idents[0]).text, QStringLiteral("Done upgrading"));
    EXPECT_EQ(result(idents[2]).text, QStringLiteral("Done upgrading"));
    // The count comes from the device's side. A line that connected and then threw its result away
    // would show here.
    EXPECT_EQ(devsim.record(devsim.device(1).id).value(QStringLiteral("connections")).toInt(), 0);
    EXPECT_FALSE(logged(QStringLiteral("Can't get the device information")));
}

TEST_F(core_test, reports_of_many_lines_are_handled_in_the_order_each_back_end_sent_them)
{
    // Every line's reports come from its own thread and are handled on later turns: each line
    // still sees identify, the check, the upload and the end in order, and every line ends once.
    ASSERT_TRUE(devsim.start_random(24, quick));
    ASSERT_TRUE(start_service());
    make_core();
    QStringList idents;
    for (int i = 0; i < 24; ++i)
        idents.append(add(devsim.device(i)));
    // Collects each line's tasks in the order they started. The order between lines is left open,
    // as it depends on the threads.
    QMap<QString, QStringList> tasks_of;
    QObject::connect(
        &c->flows().task_manager(), &tasks::manager::task_running,
        [&tasks_of](const QString& flow, const QString& name, const QString&) { tasks_of[flow].append(name); });
    ASSERT_TRUE(run_and_wait());
    for (const QString& ident : idents) {
        EXPECT_EQ(result(ident).text, QStringLiteral("Done upgrading")) << ident.toStdString();
        EXPECT_EQ(tasks_of.value(ident),
                  (QStringList{QStringLiteral("identify"), QStringLiteral("check_updates"), QStringLiteral("flash"),
                               QStringLiteral("confirm")}))
            << ident.toStdString();
        // run_and_wait returns at "tasks_done", so a line that ended twice during the run would be
        // counted twice here.
        EXPECT_EQ(events.count(QStringLiteral("task_done ") + ident), 1) << ident.toStdString();
    }
}

// The first connection error switches the service off for the run. The other lines end with the
// same cause, but the log reports the switch-off once and not once per line.
TEST_F(core_test, unreachable_service_is_switched_off_once_and_every_line_ends_interrupted)
{
    ASSERT_TRUE(devsim.start_random(3, quick));
    ASSERT_TRUE(start_service());
    // Nothing listens on port 1: every request fails as a connection error.
    make_core(false, true, QStringLiteral("127.0.0.1:1"));
    QStringList idents;
    for (int i = 0; i < 3; ++i)
        idents.append(add(devsim.device(i)));
    ASSERT_TRUE(run_and_wait());
    for (const QString& ident : idents) {
        EXPECT_TRUE(result(ident).text.startsWith(QStringLiteral("Execution interrupted: ")))
            << result(ident).text.toStdString();
        EXPECT_TRUE(result(ident).text.contains(QStringLiteral("Connection refused")))
            << result(ident).text.toStdString();
        EXPECT_FALSE(result(ident).ok);
    }
    EXPECT_EQ(log.filter(QStringLiteral("Disabling server communications due to generic network error")).size(), 1);
    EXPECT_TRUE(c->service().service_client().disabled());
    // An interrupted line counts as failed, unlike one for which the service has no update.
    EXPECT_EQ(c->flows().failed_flows(), 3);
}

// The update service never answers a device's check: its line ends when the request's idle time
// is over, and says so on the device's own line in words, not as the network layer's cancel.
TEST_F(core_test, a_check_the_service_never_answers_ends_its_line_saying_so)
{
    ASSERT_TRUE(devsim.start_random(1, quick));
    QJsonObject silent = pending(QStringLiteral("fw_a"));
    silent.insert(QStringLiteral("faults"), QJsonObject{{"update", QJsonObject{{"silent", true}}}});
    ASSERT_TRUE(start_service({{devsim.device(0).serial, silent}}));
    make_core();
    // The client belongs to the core, so the time can only be set after make_core. It is in
    // milliseconds, which is why the message below says 0.3 s.
    c->service().service_client().set_timeout(300);
    const QString ident = add(devsim.device(0));
    ASSERT_TRUE(run_and_wait());
    const QString text = QStringLiteral("Execution interrupted: no answer from the update service within 0.3 s");
    EXPECT_EQ(result(ident).text, text);
    EXPECT_FALSE(result(ident).ok);
    // add() uses the device's id as the endpoint's name, and the log puts that name before the
    // text. This shows that the message stands on the device's own line.
    EXPECT_TRUE(logged(QStringLiteral("%1: %2").arg(devsim.device(0).id, text))) << log.join('\n').toStdString();
    EXPECT_FALSE(logged(QStringLiteral("Operation canceled"))) << log.join('\n').toStdString();
    EXPECT_TRUE(latest_upload(devsim.device(0).id).isEmpty());
}

TEST_F(core_test, a_line_reaching_the_service_after_it_was_switched_off_ends_with_the_cause)
{
    ASSERT_TRUE(devsim.start_random(2, quick));
    ASSERT_TRUE(start_service());
    make_core(false, true, QStringLiteral("127.0.0.1:1"));
    const QString first = add(devsim.device(0));
    ASSERT_TRUE(run_and_wait());
    ASSERT_TRUE(c->service().service_client().disabled());
    // The second line asks only once the service is off: its request is refused at once, for
    // the failure that switched the service off.
    events.clear();
    const QString second = add(devsim.device(1));
    ASSERT_TRUE(run_and_wait());
    // The second run launches with an empty list and so takes in the first line again. Both must
    // give the original cause, not just say that the service is off.
    for (const QString& ident : {first, second}) {
        EXPECT_TRUE(result(ident).text.startsWith(QStringLiteral("Execution interrupted: ")))
            << result(ident).text.toStdString();
        EXPECT_TRUE(result(ident).text.contains(QStringLiteral("Connection refused")))
            << result(ident).text.toStdString();
        EXPECT_FALSE(result(ident).ok);
    }
    // Still one after two runs: being refused by a service that is already off is not reported as
    // another switch-off.
    EXPECT_EQ(log.filter(QStringLiteral("Disabling server communications due to generic network error")).size(), 1);
}

// A check that the service never answers runs out of its idle time with thirty devices' requests
// queued behind it: the service is switched off at once, none of the queued requests is sent, and
// each of their lines ends saying why. No device is flashed.
TEST_F(core_test, a_check_that_times_out_switches_the_service_off_and_cancels_every_request_queued_behind_it)
{
    constexpr int count = 30;
    // The logins of all but the first device wait for the test.
    ASSERT_TRUE(devsim.start_random(count, [](QList<devsim_device>& d) {
        // Starts at 1, so the first device can log in and send its check alone. The others can't
        // reach the service before the test lets them.
        quick(d);
        for (int i = 1; i < d.size(); ++i)
            d[i].faults.insert(QStringLiteral("hold"), QJsonArray{1000});
    }));
    // The first device's check is held until the test lets it answer (no update for it); the first
    // of the others' checks on the wire after it is never answered.
    const QJsonObject held{{"status", "updated"}, {"faults", QJsonObject{{"update", QJsonObject{{"hold", true}}}}}};
    // Any of the 29 other devices may come second, so they all get the same silent answer.
    QJsonObject silent = pending(QStringLiteral("fw_a"));
    silent.insert(QStringLiteral("faults"), QJsonObject{{"update", QJsonObject{{"silent", true}}}});
    QJsonObject devices{{devsim.device(0).serial, held}};
    for (int i = 1; i < count; ++i)
        devices.insert(devsim.device(i).serial, silent);
    ASSERT_TRUE(start_service(devices));
    make_core();
    QStringList idents;
    // Adds the lines in devsim's order, so idents[i] belongs to device(i) in the checks below.
    for (const devsim_device& d : devsim.devices())
        idents.append(add(d));
    c->flows().launch(false, false, false, false, 0, {});
    // The first check must be on the wire before the time is shortened, or it could run out itself
    // while the test holds it.
    ASSERT_TRUE(wait_until([&] { return service.requests(QStringLiteral("update")).size() == 1; }, 60000));
    // Only the requests made from now on have a short idle time: the held one keeps the usual one.
    c->service().service_client().set_timeout(300);
    // An empty "hold" list replaces the one that kept the logins waiting.
    for (int i = 1; i < count; ++i)
        ASSERT_TRUE(devsim.set_faults(devsim.device(i).id, QJsonObject{{"hold", QJsonArray{}}}));
    // All lines have to be at their check before the first answer goes out. Otherwise a late line
    // would meet a service already switched off, and its request would never have been in the
    // queue.
    ASSERT_TRUE(
        wait_until([&] { return log.filter(QStringLiteral("Task check_updates started")).size() == count; }, 60000));
    ASSERT_TRUE(service.release());
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 120000));

    // The repository's check of the tool's own updates aside, the service saw the held check and
    // the one that timed out.
    const QJsonArray seen = service.service_requests();
    ASSERT_EQ(seen.size(), 2) << QJsonDocument(seen).toJson().toStdString();
    // Which of the waiting checks was sent second depends on the threads, so the serial is read
    // from the service instead of being assumed.
    const QString timed_out = seen[1].toObject().value(QStringLiteral("serial")).toString();
    const QString cause = QStringLiteral("no answer from the update service within 0.3 s");
    EXPECT_EQ(
        log.filter(QStringLiteral("Disabling server communications due to generic network error: ") + cause).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(result(idents[0]).text, QStringLiteral("Updates not found"));
    for (int i = 1; i < count; ++i) {
        SCOPED_TRACE(devsim.device(i).id.toStdString());
        // The line whose request ran out gives the bare cause. The 28 others never sent theirs, so
        // their text says that the service is off and adds the same cause after it.
        const QString text = devsim.device(i).serial == timed_out
            ? QStringLiteral("Execution interrupted: ") + cause
            : QStringLiteral("Execution interrupted: communication with the update service is off for this run after "
                             "a failed request: ") +
                cause;
        EXPECT_EQ(result(idents[i]).text, text);
        EXPECT_FALSE(result(idents[i]).ok);
        EXPECT_TRUE(latest_upload(devsim.device(i).id).isEmpty());
    }
    service.release();
}

// The firmware that three lines wait for arrives, and the service is switched off (as by the
// command "disable_client") before their uploads begin: none of them begins, as none could be
// confirmed.
TEST_F(core_test, firmware_that_arrives_as_the_service_is_switched_off_is_flashed_to_no_device)
{
    ASSERT_TRUE(devsim.start_random(3, quick));
    // Every answer is held until the test lets it go: the three checks are answered one by one
    // and the download, asked for after the first answer, waits behind them.
    QJsonObject held = pending(QStringLiteral("fw_a"));
    // "any" holds each kind of answer for these devices, so the checks and the download both wait
    // for a release by the test.
    held.insert(QStringLiteral("faults"), QJsonObject{{"any", QJsonObject{{"hold", true}}}});
    QJsonObject devices;
    for (const devsim_device& d : devsim.devices())
        devices.insert(d.serial, held);
    ASSERT_TRUE(start_service(devices));
    make_core();
    QStringList idents;
    for (const devsim_device& d : devsim.devices())
        idents.append(add(d));
    // After the link has handed the firmware to the lines: their uploads begin on later turns.
    QObject::connect(&c->service().service_client(), &client::client::file_received, &view,
                     [this] { c->set_client_disabled(true); });
    c->flows().launch(false, false, false, false, 0, {});
    ASSERT_TRUE(
        wait_until([&] { return log.filter(QStringLiteral("Task check_updates started")).size() == 3; }, 60000));
    // Each round waits until the next check has arrived and then lets one answer go. A release
    // before its request had arrived would have nothing to let go.
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(wait_until([&] { return service.requests(QStringLiteral("update")).size() == k; }, 60000)) << k;
        ASSERT_TRUE(service.release());
    }
    // The file is held until all three lines have reached their flash, so that its arrival finds
    // each of them waiting.
    ASSERT_TRUE(wait_until([&] { return log.filter(QStringLiteral("Task flash started")).size() == 3; }, 60000));
    ASSERT_TRUE(wait_until([&] { return service.requests(QStringLiteral("file")).size() == 1; }, 60000));
    ASSERT_TRUE(service.release());
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 120000));

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(devsim.device(i).id.toStdString());
        // The text ends without a cause, since the service was switched off by command and not
        // after a failed request.
        EXPECT_EQ(result(idents[i]).text,
                  QStringLiteral("Execution interrupted: communication with the update service is off"));
        EXPECT_TRUE(latest_upload(devsim.device(i).id).isEmpty());
    }
    // Three checks and one shared download, as in a normal run. What is missing is the
    // confirmation, because nothing was flashed.
    EXPECT_EQ(service.requests(QStringLiteral("update")).size(), 3);
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 1);
    EXPECT_TRUE(service.requests(QStringLiteral("confirm")).isEmpty());
}

}  // namespace
