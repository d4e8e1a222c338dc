// The executable `tavrine --batch` end to end against devsim and servicesim.
#include "core_fixture.h"
#include "support/program_copy.h"

#include "core/installation.h"
#include "services/staged_update.h"
#include "services/update_repository.h"
#include "tavrine/services/ed25519_signer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::devsim_device;
using test_support::devsim_fixture;
using test_support::pending_offer;
using test_support::read_until;
using test_support::servicesim_fixture;
using test_support::wait_until;

// Owner-only read, write and execute bits, given to the updater that the self-update tests copy
// into the program's folder. setPermissions replaces the whole permission set, so the copy ends up
// runnable whatever bits it had before.
const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

using batch_program = test_support::program_copy;

// The set-up order matters: the simulated devices start first because the service's offers are
// keyed by their serials, then the service, and the program last because it needs the task file
// and the service's environment. C++ destroys the members in reverse order, so devsim is still
// there while program and service go. A test's local QProcess goes before all three.
class batch_test : public ::testing::Test {
protected:
    // Takes a map from device serial to the service's behaviour for that device, and pairs it with
    // a fixed catalogue of two firmware files. Tests that need another file or size call
    // service.start themselves.
    bool start_service(const QJsonObject& devices)
    {
        // Other tests rest on the 400000 bytes of "fw_a": the one with the same device on two
        // lines expects that many bytes in a complete upload, and the one with faulty devices
        // expects an upload dropped after 3 of 13 chunks to be reported at 23%.
        return service.start(QJsonObject{{"firmware",
                                          QJsonObject{{"fw_a", QJsonObject{{"size", 400000}, {"seed", 5}}},
                                                      {"fw_b", QJsonObject{{"size", 250000}, {"seed", 6}}}}},
                                         {"devices", devices}});
    }

    // The service offers "fw_a" to every simulated device.
    bool start_service_offering_every_device_fw_a()
    {
        // The devices have to be started before this is called, as the offers are built from their
        // serials. Two simulated devices that share a serial give one entry, since
        // QJsonObject::insert replaces the value of a key it already holds; both then get the same
        // offer.
        QJsonObject devices;
        for (const devsim_device& d : devsim.devices())
            devices.insert(d.serial, pending_offer(QStringLiteral("fw_a")));
        return start_service(devices);
    }

    // Whether the service has seen a request of that kind for the device of serial.
    bool asked(const char* kind, const QString& serial) { return service.asked(QString::fromLatin1(kind), serial); }

    // One device simulator and one service simulator for the whole test, so their records add up
    // over several runs of the program. A test that wants the requests of its second run alone
    // calls service.clear_requests() in between.
    devsim_fixture devsim;
    servicesim_fixture service;
    batch_program program;
};

// Faults that let a device's held requests go (and keep its other faults).
const QJsonObject let_go{{"hold", QJsonArray{}}};

// Every update-service request the service saw was alone on the wire.
void expect_one_request_at_a_time(servicesim_fixture& service)
{
    // Reads the number of requests that the simulator noted as being on the wire with each
    // recorded one; 1 means the request itself and nothing else. A record without the field reads
    // as 0 and fails as well. A kind that was not requested adds no check, so tests that need a
    // request to have happened assert that separately.
    for (const char* kind : {"update", "file", "confirm"})
        for (const QJsonValue& r : service.requests(QString::fromLatin1(kind)))
            EXPECT_EQ(r.toObject().value(QStringLiteral("concurrent")).toInt(), 1)
                << QJsonDocument(r.toObject()).toJson().toStdString();
}

// Runs the same task file twice in one program folder. The first run has to fetch both firmware
// files, the second finds them in the cache that the first left there. The service's request list
// is not cleared between the runs, which is what makes the last count meaningful.
TEST_F(batch_test, fifty_devices_are_flashed_and_a_second_run_takes_the_firmware_from_the_cache)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(50, test_support::core_fixture_quick)) << devsim.error().toStdString();
    QJsonObject devices;
    // Every fifth device (4, 9, up to 49) is told that it is up to date: 10 of the 50. The other
    // 40 get an offer by parity, so device 7 gets "fw_b" and device 8 gets "fw_a". The checks
    // below use the same two conditions, so they have to change together.
    for (int i = 0; i < 50; ++i)
        devices.insert(devsim.device(i).serial,
                       i % 5 == 4 ? QJsonObject{{"status", "updated"}} : pending_offer(i % 2 ? "fw_b" : "fw_a"));
    ASSERT_TRUE(start_service(devices)) << service.error().toStdString();
    // Written before the run because the program reads its settings at the start. With sixteen
    // devices at work at once, their requests compete for the service, which gives the
    // one-at-a-time check further down something to prove.
    program.write(QStringLiteral("tq.config"), "[General]\nlimit_concurrent_tasks=16\n");
    const QString csv = program.task_file(devsim.devices());

    // Exit code 0 although ten devices are not flashed: a device with nothing to update does not
    // count as failed.
    ASSERT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 0)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 40);
    EXPECT_EQ(program.count(QStringLiteral("updates not found")), 10);
    EXPECT_EQ(program.count(QStringLiteral("-- all done --")), 1);
    const QString md5_a = service.firmware_md5(QStringLiteral("fw_a"));
    const QString md5_b = service.firmware_md5(QStringLiteral("fw_b"));
    for (int i = 0; i < 50; ++i) {
        // A device that received no upload has no such entry in its record; the missing value then
        // turns into an empty object, which is what the up-to-date devices are checked for.
        const QJsonObject upload = devsim.record(devsim.device(i).id).value(QStringLiteral("upload")).toObject();
        if (i % 5 == 4) {
            EXPECT_TRUE(upload.isEmpty()) << i;
            continue;
        }
        // Comparing digests shows that each device got the file offered to it. With several
        // devices at work at once and two firmware files under way, a mix-up of the two would
        // still give 40 finished upgrades.
        EXPECT_EQ(upload.value(QStringLiteral("md5")).toString(), i % 2 ? md5_b : md5_a) << i;
        EXPECT_TRUE(upload.value(QStringLiteral("complete")).toBool()) << i;
    }
    // Two downloads serve 40 devices, one for each firmware file: devices that need the same file
    // share it even within the first run. Confirmations are not shared, so there are 40 of them.
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 2);
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 40);
    // Sixteen devices at once, and one request on the service's wire at a time.
    expect_one_request_at_a_time(service);

    // The devices take the upload again, because the service still offers the firmware to the same
    // 40 serials.
    ASSERT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 0)
        << program.output.toStdString();
    // The count is 40 and not 80, as the output looked at here is that of the latest run. The
    // request list does cover both runs, so a file count that is still 2 means that the second run
    // downloaded nothing.
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 40);
    EXPECT_EQ(program.count(QStringLiteral("The update is found in the cache")), 40);
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 2);
}

// Gives the program more than twice as many devices as it may have open files, with no device
// limit in its settings. The run must slow itself down and still bring all of them to a finished
// upload and a confirmation.
TEST_F(batch_test, six_hundred_devices_under_a_limit_of_256_open_files_all_end_with_a_result)
{
    ASSERT_TRUE(program.ok());
    constexpr int devices = 600;
    // Six hundred devices on 250 addresses of the test's own prefix, told apart by their ports.
    ASSERT_TRUE(devsim.start_random(devices, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        const QString prefix = d[0].address.left(d[0].address.lastIndexOf(QLatin1Char('.')) + 1);
        for (int i = 0; i < d.size(); ++i) {
            // Device 0 gets host 1 on port 34567 and device 249 host 250 on the same port. Device
            // 250 starts again at host 1, now on port 34568, and device 599 ends at host 100 on
            // port 34569. No pair of address and port comes twice.
            d[i].address = prefix + QString::number(i % 250 + 1);
            d[i].port = quint16(34567 + i / 250);
        }
    })) << devsim.error().toStdString();
    QJsonObject offers;
    for (const devsim_device& d : devsim.devices())
        offers.insert(d.serial, pending_offer(QStringLiteral("fw_small")));
    // Started directly and not through start_service, whose catalogue has no "fw_small". The small
    // image keeps six hundred uploads short.
    ASSERT_TRUE(service.start(QJsonObject{
        {"firmware", QJsonObject{{"fw_small", QJsonObject{{"size", 60000}, {"seed", 7}}}}}, {"devices", offers}}))
        << service.error().toStdString();
    const QString csv = program.task_file(devsim.devices());

    // No limit of devices at once, and none above the soft limit to raise it to: the tool holds
    // back what it cannot open instead of ending when the descriptors run out.
    program.limit_open_files(256, 256);
    // Only the end of the output goes into a failure message, as the log of six hundred devices
    // would bury it.
    ASSERT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment(), 240000), 0)
        << program.output.right(4000).toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), devices) << program.output.right(4000).toStdString();
    EXPECT_EQ(program.count(QStringLiteral("-- all done --")), 1);
    // Without this line the test could pass on a run that never came near the limit. The text
    // shows that the program did run into it and held devices back.
    EXPECT_TRUE(program.output.contains(QStringLiteral("devices at once: the process can open no more files")));
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), devices);
    // Looks at what the devices received, not at what the program claims. A device without an
    // upload entry reads as not complete, so a device left out of the run fails here too.
    for (int i = 0; i < devices; ++i)
        EXPECT_TRUE(devsim.record(devsim.device(i).id)
                        .value(QStringLiteral("upload"))
                        .toObject()
                        .value(QStringLiteral("complete"))
                        .toBool())
            << i;
}

// Counterpart of the six-hundred-device test: there the soft and hard limits are equal and the
// program must hold devices back, here the hard limit is far higher and the program must raise the
// soft one itself.
TEST_F(batch_test, soft_limit_of_open_files_is_raised_to_the_hard_one_before_the_run)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(30, test_support::core_fixture_quick));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    // 64 open files would hold thirty devices back; the hard limit leaves room for them all.
    program.limit_open_files(64, 4096);
    ASSERT_EQ(program.run({QStringLiteral("--batch"), program.task_file(devsim.devices())},
                          service.installation_environment()),
              0)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 30);
    // Thirty finished upgrades alone would not prove the point, since a program that merely held
    // devices back would reach them too, only later. The absence of the notice shows that there
    // was no holding back.
    EXPECT_FALSE(program.output.contains(QStringLiteral("devices at once: the process can open no more files")))
        << program.output.toStdString();
}

// Three devices fail, each at another stage: device 0 at login, device 1 at the system information
// request and device 2 in the middle of its upload. Devices 3 to 5 have to be flashed and
// confirmed as if nothing had happened, while the run as a whole ends with 2.
TEST_F(batch_test, faulty_devices_fail_alone_with_their_texts)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(6, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        // Device 1 lets the program log in but gives no answer to message 1020, so the failure has
        // to come from the client's own time limit. Device 2 takes three chunks and then closes
        // the connection.
        d[1].faults.insert(QStringLiteral("silence"), QJsonArray{1020});
        d[2].faults.insert(QStringLiteral("drop_after_chunks"), 3);
    }));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    // The device itself keeps its right password; only the task file carries a wrong one for
    // device 0.
    const QString csv = program.task_file(devsim.devices(), {{0, QStringLiteral("wrong")}});

    EXPECT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 2)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 3);
    EXPECT_EQ(program.count(QStringLiteral("Error 2: Incorrect login or password")), 1);
    // Each failure says why: the silent device did not answer in the client's time, and the
    // dropped upload stopped where the device closed the connection (after 3 of 13 chunks).
    EXPECT_EQ(program.count(QStringLiteral("Error 3: Error requesting system data: no answer within 15 s")), 1)
        << program.output.toStdString();
    // Three chunks of thirteen are 23.07%, shown as 23%.
    EXPECT_EQ(program.count(QStringLiteral("Failed to upgrade: the connection to the device was closed at 23%")), 1)
        << program.output.toStdString();
    // This text belongs to failures during the upgrade. The devices that failed at login and at
    // the system data request must not produce it, so it appears once for three failed devices.
    EXPECT_EQ(program.count(QStringLiteral("Failed to upgrade: ")), 1);
    // A code of 0 is no code: it would read as success.
    EXPECT_EQ(program.count(QStringLiteral("Error 0")), 0);
    // Confirmations match the three flashed devices: a device that failed asks for none.
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 3);
}

// Differs from a run without installation data: here the service is not ruled out at the start,
// and the lack of an address shows up as a failed request that switches the service off. The
// reason has to appear both in the notice for the run and in the device's own result.
TEST_F(batch_test, run_without_a_service_address_says_that_none_is_set)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick));
    const QString csv = program.task_file(devsim.devices());
    QProcessEnvironment env = service.installation_environment();
    // Takes out the address alone and leaves the rest of the installation's environment as it is,
    // so that this one gap is what the run trips over.
    env.remove(QStringLiteral("TAVRINE_SERVER"));

    EXPECT_EQ(program.run({QStringLiteral("--batch"), csv}, env), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(
                  "Disabling server communications due to generic network error: no update service address is set")),
              1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("connection error, none: no update service address is set")), 1)
        << program.output.toStdString();
}

// The output lines of one flow, from the start of its flash task to its end.
std::pair<int, int> flash_span(const QStringList& lines, const QString& label)
{
    // Line numbers within the output, with -1 for a line that was not found. The caller has to
    // check for that before comparing spans, as a pair of -1 lies before every real span and would
    // pass for one that does not overlap.
    int from = -1;
    int to = -1;
    for (int i = 0; i < lines.size(); ++i) {
        // The separator before the label and the match at the line's end keep other lines out,
        // such as one whose label merely ends in the same letters or one that mentions the task in
        // passing.
        if (lines[i].endsWith(QStringLiteral(" | %1: Task flash started").arg(label)))
            from = i;
        // The span closes with the whole flow and not with the flash task, so the confirmation
        // that follows the flash counts as time spent on the device.
        if (lines[i].endsWith(QStringLiteral(" | %1: Flow ended").arg(label)))
            to = i;
    }
    return {from, to};
}

// Four lines for three simulated devices: "first" and "second" are the same address, "alias" is
// another address with the same serial, and "other" is unrelated. The shared address is visible in
// the task file, whereas the shared serial can be learnt only by asking the device.
TEST_F(batch_test, the_same_device_on_two_lines_is_never_worked_on_by_both_at_once)
{
    ASSERT_TRUE(program.ok());
    // dev2 is dev1 under another address: the same serial.
    ASSERT_TRUE(devsim.start_random(3, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        // Set before the simulator starts the devices. It also means that the offers hold a single
        // entry for both addresses.
        d[1].serial = d[0].serial;
    }));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const devsim_device& one = devsim.device(0);
    const devsim_device& alias = devsim.device(1);
    const devsim_device& other = devsim.device(2);
    // Five fields: name, address, port, user and password. The numeric port needs an arg() call of
    // its own between the two that take strings; each call fills the lowest placeholders still
    // open, so the port lands in %3 and the last two texts in %4 and %5.
    const auto line = [](const QString& name, const devsim_device& d) {
        return QStringLiteral("%1,%2,%3,%4,%5\n").arg(name, d.address).arg(d.port).arg(d.user, d.password).toUtf8();
    };
    program.write(QStringLiteral("same.csv"),
                  line("first", one) + line("second", one) + line("alias", alias) + line("other", other));

    ASSERT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("same.csv"))},
                          service.installation_environment()),
              0)
        << program.output.toStdString();
    // All four lines are flashed. Waiting for another line on the same device delays a line but
    // does not drop it as a duplicate.
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 4) << program.output.toStdString();
    // The lines start in no fixed order: whichever of the alias and a line of the first address
    // learns the serial second waits for the other.
    const QRegularExpression waits(QStringLiteral("(first|second|alias): Waits for (first|second|alias), which works "
                                                  "on the same device"));
    EXPECT_TRUE(waits.match(program.output).hasMatch()) << program.output.toStdString();

    // The flash tasks of the three lines of one device never overlap.
    const QStringList lines = program.output.split(QLatin1Char('\n'));
    QList<std::pair<int, int>> spans;
    for (const QString& label : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("alias")}) {
        spans.append(flash_span(lines, label));
        // Both checks come before the comparison because a line missing from the output leaves -1
        // in the span, and such a span would look free of overlap.
        ASSERT_GE(spans.last().first, 0) << label.toStdString();
        ASSERT_GT(spans.last().second, spans.last().first) << label.toStdString();
    }
    // Compares the three pairs (0,1), (0,2) and (1,2). Spans 5 to 9 and 12 to 20 pass, since 9
    // lies before 12; spans 5 to 9 and 7 to 20 fail both halves of the condition.
    for (int i = 0; i < spans.size(); ++i)
        for (int j = i + 1; j < spans.size(); ++j)
            EXPECT_TRUE(spans[i].second < spans[j].first || spans[j].second < spans[i].first)
                << i << " and " << j << ": " << program.output.toStdString();

    // The device behind the two lines of one address saw one connection at a time, and each
    // upload whole.
    const QJsonObject record = devsim.record(one.id);
    // Walks through the device's messages in the order they came and remembers the connections
    // already left behind. Connections 1, 1, 2, 2, 3 pass. With 1, 2, 1 the change to 2 puts 1 on
    // the finished list, and its return fails: two connections were in use side by side.
    QList<int> finished;
    int current = -1;
    for (const QJsonValue& m : record.value(QStringLiteral("messages")).toArray()) {
        const int conn = m.toObject().value(QStringLiteral("conn")).toInt();
        if (conn == current)
            continue;
        EXPECT_FALSE(finished.contains(conn)) << "connection " << conn << " came back after another one";
        if (current >= 0)
            finished.append(current);
        current = conn;
    }
    const QJsonArray uploads = record.value(QStringLiteral("uploads")).toArray();
    // The record belongs to the address shared by "first" and "second", so two complete uploads
    // are expected here. The upload of "alias" went to the other simulated device and is in that
    // one's record.
    int complete = 0;
    for (const QJsonValue& u : uploads) {
        if (!u.toObject().value(QStringLiteral("complete")).toBool())
            continue;
        ++complete;
        EXPECT_EQ(u.toObject().value(QStringLiteral("bytes")).toInt(), 400000);
    }
    EXPECT_EQ(complete, 2) << QJsonDocument(uploads).toJson().toStdString();
}

// Two different devices whose address and port would read the same if they were joined carelessly.
// Treated as one device, the second line would wait for the first; the test shows that both run
// side by side.
TEST_F(batch_test, devices_whose_address_texts_hold_a_placeholder_are_told_apart)
{
    ASSERT_TRUE(program.ok());
    // Written with a scope, as an address of a link-local device is, the two addresses and
    // ports run together into one text ("...1" + "24567" and "...12" + "4567") when the port is
    // put into a text that already holds the address and its "%1".
    ASSERT_TRUE(devsim.start_random(2, [](QList<devsim_device>& d) {
        // The slow install gives the check of simultaneous work its margin: the second line has
        // some three seconds to start before the first can be done.
        test_support::core_fixture_slow_install(d);
        d[1].address = d[0].address.left(d[0].address.lastIndexOf(QLatin1Char('.')) + 1) + QStringLiteral("12");
        d[0].port = 24567;
        d[1].port = 4567;
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    // The "%1" at the end of the address is passed in as a text for %3. The overload with several
    // arguments fills all placeholders in one pass, so the inserted "%1" stays as it is; a chain
    // of single arg() calls would take it for a placeholder and put the port there.
    const auto line = [](const QString& name, const devsim_device& d) {
        return QStringLiteral("%1,::ffff:%2%3,%4,%5,%6\n")
            .arg(name, d.address, QStringLiteral("%1"), QString::number(d.port), d.user, d.password)
            .toUtf8();
    };
    program.write(QStringLiteral("scoped.csv"), line("first", devsim.device(0)) + line("second", devsim.device(1)));

    ASSERT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("scoped.csv"))},
                          service.installation_environment()),
              0)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2) << program.output.toStdString();
    // The two ran at once: each began before either had installed its image (which takes the
    // devices three seconds).
    const int first_done = program.output.indexOf(QStringLiteral(": Done upgrading"));
    // Positions in the output stand for order in time: both identify tasks must appear before the
    // first finished upgrade of either line.
    for (const char* name : {"first", "second"})
        EXPECT_LT(program.output.indexOf(QStringLiteral("%1: Task identify started").arg(QLatin1String(name))),
                  first_done)
            << name << ": " << program.output.toStdString();
    // This is the text by which a line says that it waits for another. None may appear, as the two
    // lines are separate devices despite their similar texts.
    EXPECT_EQ(program.count(QStringLiteral("which works on the same device")), 0) << program.output.toStdString();
    // Each line learnt its own device.
    for (const auto& [name, index] : {std::pair{"first", 0}, std::pair{"second", 1}})
        EXPECT_EQ(program.count(
                      QStringLiteral("%1: Device serial: %2,").arg(QLatin1String(name), devsim.device(index).serial)),
                  1)
            << name << ": " << program.output.toStdString();
    // Checked on the devices themselves: had both lines been sent to one address, the other device
    // would have no complete upload.
    for (const devsim_device& d : devsim.devices())
        EXPECT_TRUE(
            devsim.record(d.id).value(QStringLiteral("upload")).toObject().value(QStringLiteral("complete")).toBool())
            << d.id.toStdString();
}

// Two runs over the same devices. The first may ask the service but must neither download nor
// upload; the second has to pass the wish for a forced update on to the service, visible as the
// flags in its update requests.
TEST_F(batch_test, fetch_only_asks_and_force_update_says_so)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_quick));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const QString csv = program.task_file(devsim.devices());

    EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--fetch-only"), csv},
                          service.installation_environment()),
              0)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Found updated version for")), 2);
    // The run did ask, as the texts above show, and stopped there: no file was requested and the
    // device has no upload.
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 0);
    EXPECT_TRUE(devsim.record(devsim.device(0).id).value(QStringLiteral("upload")).toObject().isEmpty());
    // The update requests nest the flags under "device" and "request". A missing level reads as 0
    // too, so it is the second run, expecting 1 at the same place, that shows the path to be
    // right.
    for (const QJsonValue& r : service.requests(QStringLiteral("update")))
        EXPECT_EQ(r.toObject().value("device").toObject().value("request").toObject().value("flags").toInt(), 0);

    // The list of requests would otherwise still hold those of the first run with flags 0, and the
    // count of two below would not hold.
    ASSERT_TRUE(service.clear_requests());
    EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--force-update"), csv},
                          service.installation_environment()),
              0)
        << program.output.toStdString();
    // The count is asserted before the loop, because a loop over an empty list would check
    // nothing.
    const QJsonArray forced = service.requests(QStringLiteral("update"));
    ASSERT_EQ(forced.size(), 2);
    for (const QJsonValue& r : forced)
        EXPECT_EQ(r.toObject().value("device").toObject().value("request").toObject().value("flags").toInt(), 1);
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2);
}

// Texts that a device supplies about itself end up in the log and on the terminal. The serial
// tries to start a line of its own that reads like a success, and the hardware name uses Unicode
// characters that break or reorder a line. Both must come out as visible escapes in the output as
// well as in the session log.
TEST_F(batch_test, device_texts_with_line_breaks_and_escapes_neither_forge_lines_nor_reach_the_terminal)
{
    ASSERT_TRUE(program.ok());
    // A serial that ends its line, forges a success for its own device and sets the terminal's
    // title; the device then drops the upload, so it must end as failed.
    const QString forged = QStringLiteral("evil: Done upgrading");
    // Its hardware name turns the rest of a line around and breaks it with Unicode's own separators.
    const QString serial =
        QStringLiteral("SN-EVIL\r\n01.01.2024, 00:00:00 | ") + forged + QStringLiteral("\x1b]0;owned\x07\x1b[2J");
    // U+202E turns the display order of what follows, U+2028 and U+2029 are line and paragraph
    // separators, and U+2066, U+200F and U+061C steer text direction without being visible
    // themselves. Each is expected later as a backslash, "u" and four hexadecimal digits.
    const QString hardware = QStringLiteral("HW\u202edeliaf\u2028line\u2029para\u2066\u200f\u061c");
    ASSERT_TRUE(devsim.start_random(2, [&serial, &hardware](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        // The label is the one used in the forged success line. Since this device also drops its
        // upload, a line ending in "evil: Done upgrading" can come only from the serial.
        d[0].id = QStringLiteral("evil");
        d[0].serial = serial;
        d[0].hardware = hardware;
        d[0].faults.insert(QStringLiteral("drop_after_chunks"), 3);
    }));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const QString csv = program.task_file(devsim.devices());

    EXPECT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 2)
        << program.output.toStdString();
    // The log file is looked at separately from the console output, as the two are written to
    // different places and both carry the device's texts.
    QFile session(program.path(QStringLiteral("blackbox.log")));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(session.readAll());
    for (const QString& text : {program.output, log}) {
        // The line feed is missing from this list because the texts consist of many lines and hold
        // it rightfully. One that came from the serial is caught by the check on how lines begin.
        for (const QChar control : {QChar(0x1b), QChar(0x07), QChar(0x0d), QChar(0x202e), QChar(0x2028), QChar(0x2029),
                                    QChar(0x2066), QChar(0x200f), QChar(0x061c)})
            EXPECT_FALSE(text.contains(control)) << int(control.unicode()) << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("HW\\u202edeliaf\\u2028line\\u2029para\\u2066\\u200f\\u061c")))
            << text.toStdString();
        // The serial is there, each control character written out.
        EXPECT_TRUE(text.contains(QStringLiteral("SN-EVIL\\r\\n01.01.2024"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\\x1b]0;owned\\x07"))) << text.toStdString();
        // A line feed let through from the serial would start a new line with the forged date.
        // Escaped, that date stays in the middle of the line that reports the serial.
        for (const QString& line : text.split(QLatin1Char('\n')))
            EXPECT_FALSE(line.startsWith(QStringLiteral("01.01.2024, 00:00:00"))) << line.toStdString();
    }
    // One device was flashed: the line that says so is its own.
    QStringList done;
    // Takes lines that end in the success text and not those that contain it, since the escaped
    // serial quotes that text in the middle of its line.
    for (const QString& line : program.output.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral(" | ")) && line.endsWith(QStringLiteral(": Done upgrading")))
            done.append(line);
    ASSERT_EQ(done.size(), 1) << program.output.toStdString();
    // The one success is that of the second device, under its default label "dev2".
    EXPECT_TRUE(done[0].endsWith(QStringLiteral(" | dev2: Done upgrading"))) << done[0].toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Failed to upgrade: ")), 1) << program.output.toStdString();
}

// Two ways to run without the service: by the option, although the environment holds full
// installation data, and for lack of such data. Both runs share one simulated service, which must
// not have seen a single request at the end.
TEST_F(batch_test, offline_contacts_no_service_and_reports_the_lines_as_failed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_quick));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const QString csv = program.task_file(devsim.devices());
    // Each device's line says why it was not updated.
    const struct {
        // One entry holds the arguments, the environment, the notice expected once for the run,
        // and the reason expected on each device's line.
        QStringList arguments;
        QProcessEnvironment environment;
        QString start_note;
        QString end;
    } cases[] = {
        {{QStringLiteral("--batch"), QStringLiteral("--offline"), csv},
         service.installation_environment(),
         QStringLiteral("Disabling remote communications because offline mode was specified."),
         QStringLiteral("Execution interrupted: the update service is not contacted in offline mode")},
        {{QStringLiteral("--batch"), csv},
         QProcessEnvironment(),
         QStringLiteral("No installation data: "),
         QStringLiteral("Execution interrupted: no update service is contacted without installation data")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start_note.toStdString());
        EXPECT_EQ(program.run(c.arguments, c.environment), 2) << program.output.toStdString();
        EXPECT_EQ(program.count(c.start_note), 1) << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral("Cancelling task update for device")), 2);
        // The line break at the end of the pattern makes the reason the last thing on the line, so
        // a longer or different explanation would not match.
        for (const devsim_device& d : devsim.devices())
            EXPECT_EQ(program.count(QStringLiteral("%1: %2\n").arg(d.id, c.end)), 1) << program.output.toStdString();
    }
    // Checked after both runs, as the list of requests adds up over them.
    EXPECT_TRUE(service.requests().isEmpty());
}

// The service closes the connection on the confirmation after the device has been flashed. The run
// ends with 2, and the message names the confirm task with the device's serial.
TEST_F(batch_test, confirmation_the_service_drops_is_named_as_the_confirm_task_cancelled)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick));
    QJsonObject offer = pending_offer(QStringLiteral("fw_a"));
    // Faults are set by kind of request. The check and the download stay normal, so the device
    // gets as far as its confirmation.
    offer.insert(QStringLiteral("faults"), QJsonObject{{"confirm", QJsonObject{{"drop", true}}}});
    ASSERT_TRUE(start_service(QJsonObject{{devsim.device(0).serial, offer}})) << service.error().toStdString();

    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.task_file(devsim.devices())},
                          service.installation_environment()),
              2)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Cancelling task confirm for device %1").arg(devsim.device(0).serial)), 1)
        << program.output.toStdString();
}

// The settings can hold an export key, so the files the program writes must be readable for their
// owner alone. The first run covers files created afresh, the second covers files that already
// exist with wider permissions.
TEST_F(batch_test, settings_cache_and_session_log_are_written_for_their_owner_alone_and_older_ones_narrowed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick));
    const QString csv = program.task_file(devsim.devices());
    const QStringList files{QStringLiteral("tq.config"), QStringLiteral("cache.tqpack"),
                            QStringLiteral("blackbox.log")};
    // Gives the permission bits of a file in the program's folder, with the file type masked out.
    // A missing file gives 0, which differs from the expected 0600 and so fails the check as well.
    const auto mode_of = [this](const QString& name) {
        struct stat info { };
        return ::stat(QFile::encodeName(program.path(name)).constData(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };

    // A first run makes each file; the settings then get the export key by hand, as a user
    // would, and everything is left open to others as an older build wrote it.
    EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--offline"), csv}, QProcessEnvironment()), 2)
        << program.output.toStdString();
    for (const QString& name : files)
        EXPECT_EQ(mode_of(name), 0600u) << name.toStdString();
    const QByteArray key(64, 'a');
    {
        // Opened for appending, so that what the first run wrote stays. The inner block closes the
        // file before the next run reads it.
        QFile settings(program.path(QStringLiteral("tq.config")));
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write("export_password_key=" + key + "\n");
    }
    // The log gets 0640 and the two others 0644. Both differ from 0600, so the second run cannot
    // pass by leaving the files alone.
    for (const QString& name : files)
        ASSERT_EQ(::chmod(QFile::encodeName(program.path(name)).constData(), name.endsWith(".log") ? 0640 : 0644), 0);

    EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--offline"), csv}, QProcessEnvironment()), 2)
        << program.output.toStdString();
    for (const QString& name : files)
        EXPECT_EQ(mode_of(name), 0600u) << name.toStdString();
    // Narrowing the permissions must not spoil the contents: the cache file still loads, and the
    // settings still hold the key added by hand.
    EXPECT_FALSE(program.output.contains(QStringLiteral("Failed to load the cache file")))
        << program.output.toStdString();
    QFile settings(program.path(QStringLiteral("tq.config")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("export_password_key=" + key));
}

// The manual page as the reader sees its words: requests, font changes and line ends left out.
QString manual_page_text()
{
    // An unreadable page gives an empty text, which would match nothing. One caller asserts that
    // it is not empty, and both print the text along with a failed search.
    QFile page(QStringLiteral(TAVRINE_MANUAL_PAGE));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    QStringList words;
    for (QString line : QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'))) {
        // A line that begins with a dot is a formatting request. Its name goes and its arguments
        // stay, so ".B \-\-batch" leaves "\-\-batch"; a request without arguments, such as ".PP",
        // leaves nothing.
        if (line.startsWith(QLatin1Char('.')))
            line = line.indexOf(QLatin1Char(' ')) < 0 ? QString() : line.mid(line.indexOf(QLatin1Char(' ')) + 1);
        // Takes out the font changes \fB, \fI and \fR and turns the escaped hyphen into a plain
        // one, so "\-\-batch" becomes "--batch", as the expected texts have it.
        line.remove(QRegularExpression(QStringLiteral("\\\\f[BIR]")))
            .replace(QStringLiteral("\\-"), QStringLiteral("-"));
        words += line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    // Joining the words with single spaces makes the search independent of where the page breaks
    // its lines. Expected texts therefore need single spaces as well.
    return words.join(QLatin1Char(' '));
}

// Ties the program's behaviour to its documentation: each case names the exit code and a piece of
// output, and also the sentence of the manual page that describes it. A change to one of them
// shows up here until the others follow.
TEST_F(batch_test, usage_errors_and_empty_task_files_end_at_once_with_their_codes_as_the_manual_page_says)
{
    ASSERT_TRUE(program.ok());
    const QString page = manual_page_text();
    ASSERT_FALSE(page.isEmpty()) << TAVRINE_MANUAL_PAGE;
    // The file can be read but holds no usable line. Its counterpart "missing.csv" is never
    // created, and both cases have to end with 3.
    program.write(QStringLiteral("garbage.csv"), "this is no task line\n");
    struct usage_case {
        QStringList arguments;
        int code;
        QString output;
        QString manual;  // what the manual page says of it
    };
    // Code 0 goes with a printed help, including the two incomplete calls that fall back to it, 1
    // with an unknown option, and 3 with a task file that gives no device.
    const std::vector<usage_case> cases{
        {{QStringLiteral("--batch")},
         0,
         QStringLiteral("taskfile.csv"),
         QStringLiteral(
             "--batch Batch mode: runs over the task file without a window. Without a task file it prints the "
             "help and exits 0.")},
        {{QStringLiteral("--fetch-only"), QStringLiteral("x.csv")},
         0,
         QStringLiteral("--fetch-only"),
         QStringLiteral("no firmware upgrading. Without --batch it prints the help and exits 0.")},
        {{QStringLiteral("--help")}, 0, QStringLiteral("taskfile.csv"), QStringLiteral("0 the help was printed")},
        {{QStringLiteral("--bogus")}, 1, QStringLiteral("bogus"), QStringLiteral("1 an unknown option")},
        {{QStringLiteral("--batch"), program.path(QStringLiteral("garbage.csv"))},
         3,
         QStringLiteral("no device to run"),
         QStringLiteral(
             "3 in batch mode the task file gave no device: it cannot be read, or none of its lines could be "
             "used.")},
        {{QStringLiteral("--batch"), program.path(QStringLiteral("missing.csv"))},
         3,
         QStringLiteral("File not found"),
         QStringLiteral("3 in batch mode the task file gave no device: it cannot be read")},
    };
    for (const usage_case& c : cases) {
        EXPECT_EQ(program.run(c.arguments, QProcessEnvironment(), 30000), c.code)
            << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(program.output.contains(c.output)) << program.output.toStdString();
        // The manual's wording is searched for literally, with the section's words run together,
        // so a reworded sentence in the page needs the same change in the table above.
        EXPECT_TRUE(page.contains(c.manual)) << c.manual.toStdString() << "\n" << page.toStdString();
    }
}

// A user told that the installation data is missing learns where it is read: the log names the
// file and the variables, and so do the help and the manual page, which also lists the device SDK
// and its digest among the program's files.
TEST_F(batch_test, missing_installation_data_names_the_file_looked_in_and_the_variables_as_help_and_manual_do)
{
    ASSERT_TRUE(program.ok());
    const QString ini = program.path(QStringLiteral("installation.ini"));
    // Sixty-four hexadecimal digits, so that the key raises no complaint of its own and the
    // problem reported is the one each case sets up.
    const QString key(64, QLatin1Char('a'));
    struct missing_case {
        QByteArray file;  // the installation file; none when empty
        QList<QPair<QString, QString>> variables;
        QString problem;
    };
    // Three different gaps: nothing configured at all, a file whose identifier has 4 characters
    // where 16 are needed, and variables with a server address that lacks a port. The problem
    // named changes, while the places listed stay the same.
    const std::vector<missing_case> cases{
        {{}, {}, QStringLiteral("no installation identifier and key are configured")},
        {"[General]\nid=0123\nkey=" + key.toLatin1() + "\n",
         {},
         QStringLiteral("the installation identifier is not 16 hexadecimal characters")},
        {{},
         {{QStringLiteral("TAVRINE_INSTALL_ID"), QStringLiteral("0123456789abcdef")},
          {QStringLiteral("TAVRINE_INSTALL_KEY"), key},
          {QStringLiteral("TAVRINE_SERVER"), QStringLiteral("nowhere")}},
         QStringLiteral("the server address \"nowhere\" is not host:port")},
    };
    for (const missing_case& c : cases) {
        // Clears away the file of the case before, which would otherwise supply its values to a
        // case that is meant to have none.
        QFile::remove(ini);
        if (!c.file.isEmpty())
            program.write(QStringLiteral("installation.ini"), c.file);
        // Starts from the environment of the test itself and takes the three variables out, so
        // that settings on the machine running the tests cannot fill the gap. Then the case's own
        // values go in.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
            env.remove(QLatin1String(name));
        for (const auto& [name, value] : c.variables)
            env.insert(name, value);
        // The task file does not exist, so the run ends with 3 without touching a device; the
        // notice about the installation data is written all the same.
        EXPECT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("missing.csv"))}, env, 30000), 3)
            << program.output.toStdString();
        EXPECT_TRUE(program.output.contains(
            QStringLiteral("[core]: No installation data: %1 (looked for in %2 and the environment variables "
                           "TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY and TAVRINE_SERVER); remote services will not be "
                           "contacted.\n")
                .arg(c.problem, ini)))
            << program.output.toStdString();
    }

    // The help must show the path that is really looked in for this copy of the program, so it is
    // compared with the same path as the log message.
    EXPECT_EQ(program.run({QStringLiteral("--help")}, QProcessEnvironment::systemEnvironment(), 30000), 0);
    EXPECT_TRUE(
        program.output.contains(QStringLiteral("read from\n%1\nand the environment variables TAVRINE_INSTALL_ID, "
                                               "TAVRINE_INSTALL_KEY and\nTAVRINE_SERVER, each of which")
                                    .arg(ini)))
        << program.output.toStdString();
    const QString page = manual_page_text();
    // Headings and entries appear here as one run of words because the page's formatting has been
    // stripped. "FILES" directly before the first path shows that this path opens that section.
    for (const char* text :
         {"ENVIRONMENT TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY, TAVRINE_SERVER The installation data",
          "TAVRINE_UPDATE_PUBKEY The Ed25519 public key", "FILES ~/.local/share/Korbel/Tavrine/installation.ini",
          "/usr/lib/tavrine/libUlvarSDK.so The device SDK",
          "/usr/lib/tavrine/libUlvarSDK.so.sha256 The SHA-256 digest"})
        EXPECT_TRUE(page.contains(QLatin1String(text))) << text << "\n" << page.toStdString();
}

// A file that exists but may not be opened must not be reported as missing, since that would send
// the user looking for it in the wrong place. Both the right reason and the absence of the wrong
// one are checked.
TEST_F(batch_test, task_file_without_read_permission_is_named_as_such_not_as_missing)
{
    ASSERT_TRUE(program.ok());
    program.write(QStringLiteral("locked.csv"), "127.0.0.1,34567,admin,x\n");
    const QString csv = program.path(QStringLiteral("locked.csv"));
    // An empty set of permissions takes reading away from the owner too.
    ASSERT_TRUE(QFile::setPermissions(csv, QFileDevice::Permissions()));
    // Permission bits do not stop the superuser, so the refusal expected here needs a process that
    // they do bind.
    test_support::permission_bound_process process;
    program.start(process, {QStringLiteral("--batch"), csv}, QProcessEnvironment());
    EXPECT_EQ(program.finish(process, 30000), 3) << program.output.toStdString();
    EXPECT_TRUE(
        program.errors.contains(QStringLiteral("tavrine: cannot read the task file %1: Permission denied").arg(csv)))
        << program.errors.toStdString();
    EXPECT_FALSE(program.output.contains(QStringLiteral("File not found"))) << program.output.toStdString();
}

// Goes through five reasons why a task file cannot be read, with the interface set to Russian. The
// sentence around the reason and the reason itself must both be in that language, on standard
// error.
TEST_F(batch_test, a_task_file_that_cannot_be_read_is_named_with_its_reason_in_the_interfaces_language)
{
    ASSERT_TRUE(program.ok());
    // The temporary QSettings object writes its file when it is destroyed at the end of the
    // statement, so the language is on disk before the first start.
    QSettings(program.path(QStringLiteral("tq.config")), QSettings::IniFormat)
        .setValue(QStringLiteral("language"), QStringLiteral("ru_RU"));
    program.write(QStringLiteral("locked.csv"), "127.0.0.1,34567,admin,x\n");
    ASSERT_TRUE(QFile::setPermissions(program.path(QStringLiteral("locked.csv")), QFileDevice::Permissions()));
    const QString fifo = program.path(QStringLiteral("list.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        QFile huge(program.path(QStringLiteral("huge.csv")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // One byte above 64 MiB: 64 shifted left by 20 is 67108864, plus 1. Setting the length
        // saves the test from writing that much data.
        ASSERT_TRUE(huge.resize((qint64(64) << 20) + 1));
    }
    // The files cover, in turn, one that does not exist, one without permissions, a directory, a
    // pipe that nobody writes to and one that is too large. Every case has to end with 3, as no
    // device can be read from it.
    const struct {
        QString file;
        const char* reason;
    } cases[] = {
        {program.path(QStringLiteral("missing.csv")), "Файл не найден"},
        {program.path(QStringLiteral("locked.csv")), "Отказано в доступе"},
        {QDir::tempPath(), "Это каталог"},
        {fifo, "Ни одна программа не пишет в канал (ожидание 1 с)"},
        {program.path(QStringLiteral("huge.csv")), "Файл больше 64 МиБ"},
    };
    for (const auto& c : cases) {
        test_support::permission_bound_process process;
        program.start(process, {QStringLiteral("--batch"), c.file}, QProcessEnvironment());
        EXPECT_EQ(program.finish(process, 30000), 3) << program.output.toStdString();
        // Both values go in with one arg() call, so a percent sign in the path could not be taken
        // for the second placeholder. The texts are decoded from UTF-8 because they contain
        // Cyrillic.
        const QString line = QString::fromUtf8("tavrine: невозможно прочитать файл заданий %1: %2\n")
                                 .arg(c.file, QString::fromUtf8(c.reason));
        EXPECT_TRUE(program.errors.contains(line)) << line.toStdString() << "\n" << program.errors.toStdString();
    }
}

// A task file with five lines, of which the first and the last are good. The three between them
// are skipped, each for another reason, and must be named with their line numbers and make the run
// end with 2 even though both devices are flashed.
TEST_F(batch_test, lines_left_out_of_the_list_are_failed_devices_named_on_standard_error)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_quick));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const auto line = [](const devsim_device& d) {
        return QStringLiteral("%1,%2,%3,%4,0,%5\n").arg(d.id, d.address).arg(d.port).arg(d.user, d.password).toUtf8();
    };
    program.write(QStringLiteral("mixed.csv"),
                  line(devsim.device(0)) + "too,few,fields\n" + "noaddress,,34567,admin,0,x\n" +
                      "locked,10.9.9.9,34567,admin,1,"
                      "c29tZXRoaW5nIHRoYXQgaXMgbm8gZW52ZWxvcGUgYXQgYWxsIG9mIGFueSBzaXplIGF0IGFsbCBhbmQgbW9yZSBibG9ja3Mg"
                      "Zm9yIHRoZSBzaXplIGNoZWNrIG9mIHRoZSBlbnZlbG9wZQ==\n" +
                      line(devsim.device(1)));
    const QString csv = program.path(QStringLiteral("mixed.csv"));
    const QString second = program.path(QStringLiteral("second.csv"));
    // Lists a device that the first file has as well. If this file were read too, there would be a
    // third finished upgrade and the count of two would fail.
    program.write(QStringLiteral("second.csv"), line(devsim.device(0)));

    // Both devices are flashed; the three lines left out still make the run a failure.
    EXPECT_EQ(program.run({QStringLiteral("--batch"), csv, second}, service.installation_environment()), 2)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2);
    const QStringList expected{
        QStringLiteral("tavrine: only the first task file is used; %1 is ignored").arg(second),
        QStringLiteral("tavrine: %1 line 2 skipped: Malformed line\n").arg(csv),
        QStringLiteral("tavrine: %1 line 3 skipped: Address field is empty").arg(csv),
        QStringLiteral("tavrine: %1 line 4 skipped: 10.9.9.9: Encrypted password does not open with the export key")
            .arg(csv),
    };
    // Standard error is searched, not the log on standard output, so the lines left out are
    // visible even where the output is discarded.
    for (const QString& text : expected)
        EXPECT_TRUE(program.errors.contains(text)) << text.toStdString() << "\n" << program.errors.toStdString();
}

// Two runs on the same pipe. In the first nobody opens it for writing, and the program must give
// up; in the second a slow writer has it open, and the program must wait for the rest instead of
// taking a pause for the end.
TEST_F(batch_test, task_file_from_a_pipe_is_read_to_its_end_and_one_without_writer_fails_at_once)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_quick));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const QString fifo = program.path(QStringLiteral("list.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // Nobody writes to it: the run ends at once with the reason instead of waiting for ever.
    EXPECT_EQ(program.run({QStringLiteral("--batch"), fifo}, service.installation_environment(), 30000), 3)
        << program.output.toStdString();
    EXPECT_TRUE(program.errors.contains(QStringLiteral("No program is writing to the pipe")))
        << program.errors.toStdString();

    // A producer that opens the pipe and takes its time to write, as "--batch <(make-list)" does.
    QFile written(program.task_file(devsim.devices()));
    // The list is written to an ordinary file first and its bytes are then fed through the pipe,
    // so the contents are the same as in the other tests.
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray list = written.readAll();
    QProcess p;
    program.start(p, {QStringLiteral("--batch"), fifo}, service.installation_environment());
    QFile producer(fifo);
    // Opening a pipe for writing blocks until someone opens it for reading, so this line waits for
    // the program to get there. It has to follow the start closely, because the program gives up
    // on a pipe without a writer.
    ASSERT_TRUE(producer.open(QIODevice::WriteOnly));
    QThread::msleep(300);
    // Twenty bytes end in the middle of a line, so the program has to join it with what comes
    // later. The flush is needed because QFile would otherwise keep the bytes in its buffer during
    // the pause.
    producer.write(list.left(20));
    producer.flush();
    QThread::msleep(300);
    producer.write(list.mid(20));
    // Closing the only writing end is what tells the reader that the list is complete.
    producer.close();
    EXPECT_EQ(program.finish(p), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2) << program.output.toStdString();
}

class batch_stop_test : public batch_test {
protected:
    // Four devices that take three seconds to install; two run at once.
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so the tests can rely on a
        // program that is in the middle of two installs.
        ASSERT_TRUE(program.ok());
        ASSERT_TRUE(devsim.start_random(4, test_support::core_fixture_slow_install));
        ASSERT_TRUE(start_service_offering_every_device_fw_a());
        // Two of the four devices run, which leaves two that have not been started when the signal
        // comes. The tests count on this split.
        program.write(QStringLiteral("tq.config"), "[General]\nlimit_concurrent_tasks=2\n");
        program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                      service.installation_environment());
        // Both running devices are installing.
        before_ = read_until(process, QStringLiteral(": Now upgrading the device"), 2);
        ASSERT_FALSE(before_.isEmpty());
    }

    // Reading the output up to the installs took it out of the pipe, so program.finish collects
    // only the rest. Putting the earlier part back in front makes the counts in the tests cover
    // the whole run.
    int finish()
    {
        const int code = program.finish(process);
        program.output.prepend(before_);
        return code;
    }

    // Declared in the derived class, so it is destroyed before the program copy and the simulators
    // that it uses.
    QProcess process;

private:
    QString before_;
};

// The two installs under way come to their end and are confirmed, while the two devices that were
// not started are listed by name. The run ends with 2 because of those two.
TEST_F(batch_stop_test, first_signal_lets_installs_end_confirms_them_and_names_the_devices_left_undone)
{
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);
    EXPECT_EQ(finish(), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2) << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 2);
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: SIGTERM: stopping"))) << program.errors.toStdString();
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: 2 device(s) left undone by the stop:")))
        << program.errors.toStdString();
    // Which two devices started is not fixed, so the untouched ones are found by their records: no
    // connection at all. The count at the end makes sure that the loop did find two and did not
    // skip everything.
    int untouched = 0;
    for (const devsim_device& d : devsim.devices()) {
        const QJsonObject record = devsim.record(d.id);
        if (record.value(QStringLiteral("connections")).toInt() != 0)
            continue;
        ++untouched;
        EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine:   %1: not started").arg(d.id)))
            << d.id.toStdString() << ": " << program.errors.toStdString();
    }
    EXPECT_EQ(untouched, 2);
}

// The first signal asks for an orderly stop, the second cuts it short. The installs are still
// running at that moment, so no confirmation may have been sent.
TEST_F(batch_stop_test, second_signal_ends_at_once)
{
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    // Two signals sent before the first is taken would arrive as one.
    process.setReadChannel(QProcess::StandardError);
    // Waiting for this text proves that the first signal has been handled. It is taken out of the
    // stream here, which does no harm because the check below looks for the message of the second
    // signal only.
    const QString said = read_until(process, QStringLiteral("SIGINT: stopping"), 1);
    ASSERT_FALSE(said.isEmpty());
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    // The process dies from the signal and does not exit by itself, so there is no exit code:
    // finish gives -1 and Qt reports a crash exit.
    EXPECT_EQ(finish(), -1);
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: second signal: ending at once")))
        << program.errors.toStdString();
    // The installs under way were cut off: none came to its confirmation.
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 0);
}

// Five devices, three at a time, each running one held in the same state when the second
// signal ends the process: it names every device it cuts off, with the state it leaves it in,
// and the two the first signal left undone, in the language of the settings.
TEST_F(batch_test, second_signal_names_each_device_it_cuts_off_and_each_left_undone)
{
    ASSERT_TRUE(program.ok());
    // The texts expected in one language, so that the same steps can be run through in English and
    // in Russian. The numbers 2 and 3 inside them follow from five devices at three at a time.
    struct language {
        const char* code;
        const char* stopping;
        const char* at_once;
        const char* undone;  // the heading of the devices left undone
        const char* cut;  // the heading of the devices cut off
        const char* not_started;
    };
    const language english{"en_US",
                           "SIGINT: stopping",
                           "second signal: ending at once; uploads under way are cut off",
                           "2 device(s) left undone by the stop:",
                           "3 device(s) cut off by the second signal:",
                           "not started"};
    const language russian{"ru_RU",
                           "SIGINT: остановка",
                           "второй сигнал: немедленное завершение; идущие передачи прерываются",
                           "2 устройства не обработаны из-за остановки:",
                           "3 устройства прерваны вторым сигналом:",
                           "не начато"};
    // The device acknowledges no chunk of its upload.
    const QJsonObject upload_held{{"silence", QJsonArray{1522}}};
    const QJsonObject offer = pending_offer(QStringLiteral("fw_a"));
    // Each case holds the running devices in one state: an upload that gets no acknowledgement, an
    // install that reports its progress slowly, or an identify task without an answer. It then
    // gives the words in which that state must be named.
    const struct {
        const language& texts;
        const char* held_at;  // what the output says once a running device has got there
        QJsonObject faults;  // the devices'
        QJsonObject answer;  // the service's to each device
        const char* left;  // the state named
        // Needed where the output runs ahead of the device: the task is reported as started before
        // its request has arrived. The other cases wait on nothing further, as their output
        // already shows the state reached.
        int awaited = 0;  // a message each running device has received before the signal (0: none)
    } cases[] = {
        {english, ": Now uploading the file", upload_held, offer,
         "its upload cut off: the device holds part of the image and was not updated"},
        {english, ": Now upgrading the device",
         QJsonObject{{"progress", QJsonArray{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 515}},
                     {"progress_interval_ms", 300}},
         offer, "cut off while it installs the image: the install may still end on its own, unconfirmed"},
        // A system information request the device never answers once it has let the tool in (a
        // login still under way ends with the first signal, as does a check the service holds).
        {english, ": Task identify started", QJsonObject{{"silence", QJsonArray{1020}}}, offer,
         "cut off during its task identify", 1020},
        {russian, ": Передача файла", upload_held, offer,
         "передача прервана: у устройства лишь часть образа, оно не обновлено"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held_at);
        const auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
        program.write(QStringLiteral("tq.config"),
                      QByteArray("[General]\nlimit_concurrent_tasks=3\nlanguage=") + c.texts.code + "\n");
        // Simulators of their own for every case, started with the case's faults. The fixture's
        // devsim and service stay unused in this test.
        devsim_fixture devices;
        ASSERT_TRUE(devices.start_random(5, [&c](QList<devsim_device>& d) {
            test_support::core_fixture_quick(d);
            for (devsim_device& one : d)
                for (auto it = c.faults.begin(); it != c.faults.end(); ++it)
                    one.faults.insert(it.key(), it.value());
        })) << devices.error().toStdString();
        QJsonObject answers;
        for (const devsim_device& d : devices.devices())
            answers.insert(d.serial, c.answer);
        servicesim_fixture offers;
        ASSERT_TRUE(offers.start(
            QJsonObject{{"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", 400000}}}}}, {"devices", answers}}))
            << offers.error().toStdString();

        QProcess process;
        program.start(process, {QStringLiteral("--batch"), program.task_file(devices.devices())},
                      offers.installation_environment());
        // Three occurrences mean that all three places are taken and held, so the other two
        // devices cannot have started.
        const QString before = read_until(process, text(c.held_at), 3);
        ASSERT_FALSE(before.isEmpty());
        // Passes over cases that wait for no message, and devices that have not been started and
        // would never receive one.
        for (const devsim_device& d : devices.devices()) {
            if (c.awaited == 0 || !before.contains(d.id + text(c.held_at)))
                continue;
            // Polls the device's record until the awaited message is in it. For the identify case
            // this means that the login is over, which matters because a login still under way
            // would end with the first signal.
            ASSERT_TRUE(wait_until(
                [&] {
                    for (const QJsonValue& m : devices.record(d.id).value(QStringLiteral("messages")).toArray())
                        if (m.toObject().value(QStringLiteral("id")).toInt() == c.awaited)
                            return true;
                    return false;
                },
                60000))
                << d.id.toStdString();
        }
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        process.setReadChannel(QProcess::StandardError);
        // The second signal may go out only when the first has been taken. What is read here
        // leaves the stream, so it is put back in front of the rest before the lists are examined.
        const QString said = read_until(process, text(c.texts.stopping), 1);
        ASSERT_FALSE(said.isEmpty());
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        EXPECT_EQ(program.finish(process), -1);
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        program.errors.prepend(said);

        const QStringList lines = program.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Looks for the whole line, not a part of it, so the number of devices in each heading is
        // checked too. Both positions are asserted, as the comparisons further down use them.
        const int undone = lines.indexOf(QStringLiteral("tavrine: ") + text(c.texts.undone));
        const int cut = lines.indexOf(QStringLiteral("tavrine: ") + text(c.texts.cut));
        ASSERT_GE(undone, 0) << program.errors.toStdString();
        ASSERT_GE(cut, 0) << program.errors.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("tavrine: ") + text(c.texts.at_once)))
            << program.errors.toStdString();
        for (const devsim_device& d : devices.devices()) {
            // As the program saw it: a device it has started may not have reached the simulator yet.
            const bool started = before.contains(d.id + text(c.held_at));
            const QString named =
                QStringLiteral("tavrine:   %1: %2").arg(d.id, text(started ? c.left : c.texts.not_started));
            // A device must come after the heading it belongs to: a running one after the list of
            // those cut off, any other after the list of those left undone. A name that is missing
            // gives -1 and fails too, since the headings are at 0 or later.
            EXPECT_GT(lines.indexOf(named), started ? cut : undone) << named.toStdString() << "\n"
                                                                    << program.errors.toStdString();
        }
    }
}

// A device installing at the first signal ends its install and asks the service to confirm it,
// which never answers: the second signal names it as flashed but not confirmed.
TEST_F(batch_test, second_signal_names_a_device_waiting_for_its_confirmation_as_not_confirmed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        // The pauses between the progress reports keep the install going long enough for the first
        // signal to arrive during it.
        d[0].faults.insert(QStringLiteral("progress"), QJsonArray{50, 100, 515});
        d[0].faults.insert(QStringLiteral("progress_interval_ms"), 300);
    })) << devsim.error().toStdString();
    const devsim_device& device = devsim.device(0);
    QJsonObject silent = pending_offer(QStringLiteral("fw_a"));
    // The service takes the confirmation and does not answer, so the device stays flashed and
    // unconfirmed until the second signal.
    silent.insert(QStringLiteral("faults"), QJsonObject{{"confirm", QJsonObject{{"silent", true}}}});
    ASSERT_TRUE(start_service({{device.serial, silent}})) << service.error().toStdString();
    QProcess process;
    program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                  service.installation_environment());
    ASSERT_FALSE(read_until(process, QStringLiteral(": Now upgrading the device"), 1).isEmpty());
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    process.setReadChannel(QProcess::StandardError);
    const QString said = read_until(process, QStringLiteral("SIGINT: stopping"), 1);
    ASSERT_FALSE(said.isEmpty());
    // The second signal has to wait for this request. Sent earlier, it would find the device still
    // installing, and the program would describe it in other words.
    ASSERT_TRUE(wait_until([&] { return !service.requests(QStringLiteral("confirm")).isEmpty(); }, 60000));
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    EXPECT_EQ(program.finish(process), -1);
    program.errors.prepend(said);
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: 1 device(s) cut off by the second signal:")))
        << program.errors.toStdString();
    EXPECT_TRUE(program.errors.contains(
        QStringLiteral("tavrine:   %1: flashed, but not confirmed: cut off before the update service answered")
            .arg(device.id)))
        << program.errors.toStdString();
    service.release();
}

// At the first signal a device's update check that the service never answers is on the wire, and
// the confirmation of a device just flashed waits behind it: the check is dropped and its device
// left undone at once, and the confirmation goes out and is answered.
TEST_F(batch_test, first_signal_drops_a_check_the_service_holds_and_sends_the_confirmation_queued_behind_it)
{
    // Four steps bring about the order needed: the flashed device asks for its firmware, the other
    // one is let in and its check goes on the wire, the upload is released, and the confirmation
    // lines up behind the check. Only then does the signal come.
    ASSERT_TRUE(program.ok());
    // The checked device's login waits until the flashed one has its firmware; the flashed one's
    // upload waits until the check is on the wire.
    ASSERT_TRUE(devsim.start_random(2, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        // The two holds are on different messages: device 0 waits at its login, device 1 at the
        // start of its upload. Each is lifted separately with let_go.
        d[0].faults.insert(QStringLiteral("hold"), QJsonArray{1000});
        d[1].faults.insert(QStringLiteral("hold"), QJsonArray{1520});
    })) << devsim.error().toStdString();
    const devsim_device& checked = devsim.device(0);
    const devsim_device& flashed = devsim.device(1);
    QJsonObject silent = pending_offer(QStringLiteral("fw_a"));
    // Silent and not merely held, so the check cannot end by an answer. The confirmation behind it
    // can go out only if the program drops the check.
    silent.insert(QStringLiteral("faults"), QJsonObject{{"update", QJsonObject{{"silent", true}}}});
    ASSERT_TRUE(start_service({{checked.serial, silent}, {flashed.serial, pending_offer(QStringLiteral("fw_a"))}}))
        << service.error().toStdString();

    QProcess process;
    program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                  service.installation_environment());
    ASSERT_TRUE(wait_until([&] { return asked("file", flashed.serial); }, 60000));
    ASSERT_TRUE(devsim.set_faults(checked.id, let_go));
    ASSERT_TRUE(wait_until([&] { return asked("update", checked.serial); }, 60000));
    ASSERT_TRUE(devsim.set_faults(flashed.id, let_go));
    // The confirmation is reported as started while it is still queued, since the silent check
    // occupies the wire.
    const QString before = read_until(process, flashed.id + QStringLiteral(": Task confirm started"));
    ASSERT_FALSE(before.isEmpty());
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    const int code = program.finish(process);
    program.output.prepend(before);

    // The run ends with 2 on account of the checked device alone; the flashed one ends confirmed.
    EXPECT_EQ(code, 2) << program.output.toStdString();
    EXPECT_TRUE(asked("confirm", flashed.serial));
    EXPECT_EQ(program.count(QStringLiteral("Confirmed new firmware for %1").arg(flashed.serial)), 1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Flashed, but not confirmed")), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(checked.id +
                            QStringLiteral(": Not done: the run was stopped before the update service answered")),
              1)
        << program.output.toStdString();
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: 1 device(s) left undone by the stop:")))
        << program.errors.toStdString();
    EXPECT_TRUE(program.errors.contains(
        QStringLiteral("tavrine:   %1: stopped before the update service answered").arg(checked.id)))
        << program.errors.toStdString();
    // Nothing may follow for the device whose check was dropped: neither a download nor an upload.
    EXPECT_FALSE(asked("file", checked.serial));
    EXPECT_TRUE(devsim.record(checked.id).value(QStringLiteral("upload")).toObject().isEmpty());
    // Shows that the confirmation went out after the check had been taken off the wire, not beside
    // it.
    expect_one_request_at_a_time(service);
    service.release();
}

// At the first signal a flashed device's confirmation is on the wire, its answer held back: the
// run waits for it, and the device ends confirmed.
TEST_F(batch_test, first_signal_lets_a_confirmation_on_the_wire_end)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    const devsim_device& device = devsim.device(0);
    QJsonObject held = pending_offer(QStringLiteral("fw_a"));
    // The answer is held until service.release(), so the test decides that it arrives after the
    // stop.
    held.insert(QStringLiteral("faults"), QJsonObject{{"confirm", QJsonObject{{"hold", true}}}});
    ASSERT_TRUE(start_service({{device.serial, held}})) << service.error().toStdString();
    QProcess process;
    program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                  service.installation_environment());
    ASSERT_TRUE(wait_until([&] { return !service.requests(QStringLiteral("confirm")).isEmpty(); }, 60000));
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    process.setReadChannel(QProcess::StandardError);
    // Said as the stop is made: from here on the answer reaches a stopped run.
    const QString said = read_until(process, QStringLiteral("SIGINT: stopping"));
    ASSERT_FALSE(said.isEmpty());
    ASSERT_TRUE(service.release());
    // A stop that leaves nothing undone is a success: the only device was flashed and confirmed,
    // so the code is 0 and no list of undone devices appears.
    EXPECT_EQ(program.finish(process), 0) << program.output.toStdString();
    program.errors.prepend(said);
    EXPECT_EQ(program.count(QStringLiteral("Confirmed new firmware for %1").arg(device.serial)), 1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Flashed, but not confirmed")), 0) << program.output.toStdString();
    EXPECT_FALSE(program.errors.contains(QStringLiteral("left undone by the stop"))) << program.errors.toStdString();
    const QJsonArray confirms = service.requests(QStringLiteral("confirm"));
    ASSERT_EQ(confirms.size(), 1);
    // The request was sent before the stop and must have been answered, not repeated: there is one
    // confirmation in the list, and it carries its answer.
    EXPECT_TRUE(confirms[0].toObject().contains(QStringLiteral("answered")));
    expect_one_request_at_a_time(service);
}

// Three devices flashed, their confirmations queued one behind the other, each held by the service
// until the test lets it answer; the stop comes once all three are asked for.
class batch_confirm_stop_test : public batch_test {
protected:
    // Brings three devices to the point where all are flashed and wait for their confirmations,
    // one on the wire and two behind it, then sends the first signal. The tests start with that
    // signal already taken and the notice about the confirmations printed.
    void SetUp() override
    {
        ASSERT_TRUE(program.ok());
        // No device uploads before every check is answered: a confirmation the service holds
        // would hold a check behind it.
        ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_held_uploads)) << devsim.error().toStdString();
        // Each answers its confirmation its own way once let go; none of them as a network failure,
        // which would switch the service off and so answer the confirmations behind it at once.
        const struct {
            // The first device is confirmed, the second is refused by a different answer text, the
            // third by an error in the answer's body. The outcome is the wording expected at the
            // end of that device's confirmation.
            QJsonObject behaviour;
            QString outcome;
        } ways[] = {
            {QJsonObject{{"faults", QJsonObject{{"confirm", QJsonObject{{"hold", true}}}}}},
             QStringLiteral("confirmed")},
            {QJsonObject{{"confirm_text", "NO"}, {"faults", QJsonObject{{"confirm", QJsonObject{{"hold", true}}}}}},
             QStringLiteral("not confirmed (Can't confirm the device firmware upgrade to the service)")},
            {QJsonObject{{"faults", QJsonObject{{"confirm", QJsonObject{{"hold", true}, {"body", "E:6"}}}}}},
             QStringLiteral("not confirmed (General server error: denied)")},
        };
        QJsonObject devices;
        for (int i = 0; i < 3; ++i) {
            QJsonObject offer = pending_offer(QStringLiteral("fw_a"));
            // Adds the behaviour to the ordinary offer; a key that is already there is replaced.
            for (auto it = ways[i].behaviour.begin(); it != ways[i].behaviour.end(); ++it)
                offer.insert(it.key(), it.value());
            devices.insert(devsim.device(i).serial, offer);
            // Kept by serial because the order in which the three confirmations go out is not
            // fixed. The test learns from the service whose turn it is and looks the outcome up.
            outcome_of.insert(devsim.device(i).serial, ways[i].outcome);
        }
        ASSERT_TRUE(start_service(devices)) << service.error().toStdString();
        program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                      service.installation_environment());
        // All checks must be through before the first upload is let go, as requests go out one at
        // a time and a held confirmation would block a check for good.
        ASSERT_TRUE(wait_until(
            [&] {
                for (const devsim_device& d : devsim.devices())
                    if (!asked("update", d.serial))
                        return false;
                return true;
            },
            60000));
        for (const devsim_device& d : devsim.devices())
            ASSERT_TRUE(devsim.set_faults(d.id, let_go));
        // Each line's confirmation is its current task: the stop counts it, asked for already or not.
        ASSERT_TRUE(read_more(QStringLiteral(": Task confirm started"), 3));
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        // Returns once the notice is on standard output, which proves that the signal has been
        // handled. Standard error is left unread for the tests.
        ASSERT_TRUE(read_more(QStringLiteral("still to be confirmed with the update service"), 1));
    }

    // Reads standard output until part has come `times` times since the start.
    bool read_more(const QString& part, int times) { return test_support::read_more(process, said, part, times); }

    // Turns the serial that the service recorded into the label used in the program's lines. An
    // unknown serial gives an empty text, which makes the search that follows fail.
    QString label_of(const QString& serial) const
    {
        for (const devsim_device& d : devsim.devices())
            if (d.serial == serial)
                return d.id;
        return {};
    }

    QProcess process;
    QString said;  // standard output so far
    QHash<QString, QString> outcome_of;  // by serial
};

// Lets the three confirmations end one after the other and checks the countdown. The longest time
// is 120 s for each one left: 3 give 360 s, then 240 s and 120 s, and the last line says that none
// is left.
TEST_F(batch_confirm_stop_test, first_signal_says_how_many_confirmations_are_left_and_each_ones_end)
{
    const QString notice = QStringLiteral(
        "3 flashed device(s) still to be confirmed with the update service, one at a time: up to 360 s in all (a "
        "confirmation ends after 30 s without an answer and after 120 s at most); a second signal leaves them "
        "unconfirmed\n");
    EXPECT_TRUE(said.contains(QStringLiteral("[core]: ") + notice)) << said.toStdString();
    // Standard error, where a second signal's list would go, says it too while they wait.
    QString errors;
    EXPECT_TRUE(wait_until(
        [&] {
            // Each read empties the stream, so the pieces are collected in errors. They are added
            // to the program's own errors at the end, where the complete message is checked.
            errors += QString::fromUtf8(process.readAllStandardError());
            return errors.contains(QStringLiteral("tavrine: ") + notice);
        },
        60000))
        << errors.toStdString();
    const char* const rest[] = {"2 device(s) still to be confirmed, at most 240 s",
                                "1 device(s) still to be confirmed, at most 120 s", "no device left to confirm"};
    // One at a time, in the order the service sees them: each one's end is said before the next
    // is let go.
    for (int k = 1; k <= 3; ++k) {
        // Exactly k requests at this point: the next one is sent when the one before it has been
        // answered, not earlier.
        ASSERT_TRUE(wait_until([&] { return service.requests(QStringLiteral("confirm")).size() == k; }, 60000)) << k;
        const QString serial =
            service.requests(QStringLiteral("confirm")).last().toObject().value(QStringLiteral("serial")).toString();
        ASSERT_TRUE(service.release());
        // The text read so far grows with every round, so the k-th end is awaited by counting from
        // the start of the output.
        ASSERT_TRUE(read_more(QStringLiteral(": Confirmation ended: "), k)) << k << said.toStdString();
        // In round 1 the line ends with rest[0], two devices and 240 s; in round 3 with rest[2],
        // no device left. The middle part is the outcome of whichever device the service saw last.
        EXPECT_TRUE(said.contains(QStringLiteral("%1: Confirmation ended: %2; %3\n")
                                      .arg(label_of(serial), outcome_of.value(serial), QLatin1String(rest[k - 1]))))
            << k << ": " << said.toStdString();
    }
    // Two of the three confirmations were refused, so the run counts as failed although all three
    // devices were flashed.
    EXPECT_EQ(program.finish(process), 2) << program.output.toStdString();
    program.errors.prepend(errors);
    // Checks the two messages as one text, so the notice must follow the announcement of the stop
    // directly, with no other line between them.
    EXPECT_TRUE(program.errors.contains(
        QStringLiteral(
            "tavrine: SIGINT: stopping; devices not started yet are left undone, uploads and installs under way may "
            "end "
            "and flashed devices are still confirmed (a second signal ends at once and leaves them unconfirmed)\n"
            "tavrine: ") +
        notice))
        << program.errors.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 3);
    expect_one_request_at_a_time(service);
}

TEST_F(batch_confirm_stop_test, second_signal_names_the_devices_whose_confirmations_it_leaves_unsent)
{
    // One confirmation is on the wire and held, the other two have not been sent. The second
    // signal has to name all three in the same words, as none of them has an answer.
    ASSERT_TRUE(wait_until([&] { return service.requests(QStringLiteral("confirm")).size() == 1; }, 60000));
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    EXPECT_EQ(program.finish(process), -1);
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: 3 device(s) cut off by the second signal:")))
        << program.errors.toStdString();
    for (const devsim_device& d : devsim.devices())
        EXPECT_TRUE(program.errors.contains(
            QStringLiteral("tavrine:   %1: flashed, but not confirmed: cut off before the update service answered\n")
                .arg(d.id)))
            << d.id.toStdString() << ": " << program.errors.toStdString();
    // Still one request: the program sent nothing more on its way out.
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 1);
}

// At the first signal a device's update check was answered and its firmware is on its way, the
// service holding it: the device is left undone as stopped before its firmware came, not before
// the service answered.
TEST_F(batch_test, first_signal_leaves_a_device_whose_download_waits_undone_before_its_firmware_came)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    const devsim_device& device = devsim.device(0);
    QJsonObject held = pending_offer(QStringLiteral("fw_a"));
    // The check is answered as usual and only the download stays silent, which puts the device in
    // the state between the two.
    held.insert(QStringLiteral("faults"), QJsonObject{{"file", QJsonObject{{"silent", true}}}});
    ASSERT_TRUE(start_service({{device.serial, held}})) << service.error().toStdString();
    QProcess process;
    program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                  service.installation_environment());
    ASSERT_TRUE(wait_until([&] { return asked("file", device.serial); }, 60000));
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    EXPECT_EQ(program.finish(process), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(device.id +
                            QStringLiteral(": Not done: the run was stopped before its firmware was "
                                           "downloaded")),
              1)
        << program.output.toStdString();
    EXPECT_TRUE(program.errors.contains(
        QStringLiteral("tavrine:   %1: stopped before its firmware was downloaded\n").arg(device.id)))
        << program.errors.toStdString();
    // The wording for a check that was not answered would be wrong here, since the service did
    // answer it. This guards against the two states being mixed up.
    EXPECT_EQ(program.count(QStringLiteral("before the update service answered")), 0) << program.output.toStdString();
    EXPECT_TRUE(devsim.record(device.id).value(QStringLiteral("upload")).toObject().isEmpty());
    service.release();
}

// A confirmation fails and the tool switches the update service off for the run; another device,
// checked before, is flashed only then. Both were flashed and neither confirmed: each ends as
// failed, its line saying so and why.
TEST_F(batch_test, devices_flashed_but_not_confirmed_end_as_failed_and_say_why)
{
    ASSERT_TRUE(program.ok());
    // Each device's upload waits until the test lets it go.
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_held_uploads)) << devsim.error().toStdString();
    const devsim_device& first = devsim.device(0);
    const devsim_device& later = devsim.device(1);
    QJsonObject dropped = pending_offer(QStringLiteral("fw_a"));
    // The first device's confirmation is dropped, which counts as a network failure and switches
    // the service off. The refusals further down are answers in words and must not do that.
    dropped.insert(QStringLiteral("faults"), QJsonObject{{"confirm", QJsonObject{{"drop", true}}}});
    ASSERT_TRUE(start_service({{first.serial, dropped}, {later.serial, pending_offer(QStringLiteral("fw_a"))}}))
        << service.error().toStdString();
    QProcess process;
    program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                  service.installation_environment());
    // The later device's check has been answered: the requests go in the order made, so it was
    // answered before the first device's confirmation is made.
    ASSERT_TRUE(wait_until([&] { return asked("update", later.serial); }, 60000));
    ASSERT_TRUE(devsim.set_faults(first.id, let_go));
    // The second upload is let go only after the service has been switched off, so its device is
    // flashed at a time when a confirmation can no longer be sent.
    const QString before = read_until(process, QStringLiteral("Disabling server communications"), 1);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(devsim.set_faults(later.id, let_go));
    const int code = program.finish(process);
    program.output.prepend(before);

    EXPECT_EQ(code, 2) << program.output.toStdString();
    for (const devsim_device& d : {first, later}) {
        EXPECT_TRUE(
            devsim.record(d.id).value(QStringLiteral("upload")).toObject().value(QStringLiteral("complete")).toBool())
            << d.id.toStdString();
        // Both devices still report a finished upgrade: the missing confirmation changes the
        // result of the line, not the fact that the device was flashed.
        EXPECT_EQ(program.count(d.id + QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
    }
    EXPECT_EQ(program.count(first.id + QStringLiteral(": Flashed, but not confirmed: ")), 1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(later.id +
                            QStringLiteral(": Flashed, but not confirmed: communication with the update service is off "
                                           "for this run after a failed request: ")),
              1)
        << program.output.toStdString();
    // That text belongs to devices stopped before they were flashed. For a flashed device it would
    // hide that the new firmware is in place.
    EXPECT_EQ(program.count(QStringLiteral("Execution interrupted")), 0) << program.output.toStdString();
    // The later device's confirmation was never sent.
    for (const QJsonValue& r : service.requests(QStringLiteral("confirm")))
        EXPECT_EQ(r.toObject().value(QStringLiteral("serial")).toString(), first.serial);

    // A confirmation the service refuses in words leaves the service on: the other device is
    // confirmed, and only the refused one fails.
    const struct {
        QJsonObject behaviour;
        QString why;
    } refusals[] = {
        {QJsonObject{{"confirm_text", "NO"}},
         QStringLiteral("Can't confirm the device firmware upgrade to the service")},
        {QJsonObject{{"faults", QJsonObject{{"confirm", QJsonObject{{"body", "E:6"}}}}}},
         QStringLiteral("General server error: denied")},
    };
    ASSERT_TRUE(service.set_device(later.serial, pending_offer(QStringLiteral("fw_a"))));
    for (const auto& r : refusals) {
        QJsonObject refusing = pending_offer(QStringLiteral("fw_a"));
        for (auto it = r.behaviour.begin(); it != r.behaviour.end(); ++it)
            refusing.insert(it.key(), it.value());
        // Replaces the first device's whole behaviour, so the dropped connection from above no
        // longer applies. The uploads are not held any more either, since let_go was given to both
        // devices.
        ASSERT_TRUE(service.set_device(first.serial, refusing));
        ASSERT_TRUE(service.clear_requests());
        EXPECT_EQ(program.run({QStringLiteral("--batch"), program.task_file(devsim.devices())},
                              service.installation_environment()),
                  2)
            << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral("%1: Flashed, but not confirmed: %2").arg(first.id, r.why)), 1)
            << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral("Confirmed new firmware for %1").arg(later.serial)), 1)
            << program.output.toStdString();
        // The service stays on after a refusal, which is also why the other device is confirmed in
        // the same run.
        EXPECT_EQ(program.count(QStringLiteral("Disabling server communications")), 0) << program.output.toStdString();
    }
    // Under a Russian locale the line reads in Russian, whole.
    QProcessEnvironment russian = service.installation_environment();
    // Taken out so that it cannot override the two variables set next.
    russian.remove(QStringLiteral("LANGUAGE"));
    russian.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    russian.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.task_file(devsim.devices())}, russian), 2)
        << program.output.toStdString();
    // Relies on the loop above: the service still has the last refusal set for the first device,
    // so the reason here is the translated form of that one. The line break in the pattern makes
    // sure that nothing untranslated follows.
    EXPECT_EQ(
        program.count(
            QString::fromUtf8("%1: Прошит, но не подтверждён: Общая ошибка сервера: Доступ запрещён\n").arg(first.id)),
        1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Flashed, but not confirmed")), 0) << program.output.toStdString();
}

// Stages a shell script in place of a new build and starts the program. The script must take the
// program's place, get the same arguments and supply the exit code that the caller sees.
TEST_F(batch_test, staged_self_update_is_installed_and_the_new_build_runs_the_same_batch_in_the_same_process)
{
    ASSERT_TRUE(program.ok());
    // The installer is a separate program that has to lie beside the tool, so it is copied into
    // the private folder and made executable.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_UPDATER_PATH), program.path(QStringLiteral("updater"))));
    ASSERT_TRUE(QFile::setPermissions(program.path(QStringLiteral("updater")), executable));
    const test_support::ed25519_signer signer;
    // The new build says what it was started with and how its run ended.
    const QByteArray build =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > restarted.marker\nexit 5\n# " + QByteArray(60000, 'x') + "\n";
    // The signature covers the number 1970 together with the build's bytes, so both calls have to
    // be given the same two values.
    ASSERT_TRUE(staged_update::stage(program.path(QString()), build, 1970,
                                     signer.sign(update_repository::signed_message(1970, build))));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program checks the staged build with the public key it finds in this variable, in
    // hexadecimal form.
    env.insert(QStringLiteral("TAVRINE_UPDATE_PUBKEY"), QString::fromLatin1(signer.public_key().toHex()));
    // The space in the name is there on purpose: an argument split or joined on the way to the new
    // build would change the lines in the marker file.
    const QString list = program.path(QStringLiteral("a list.csv"));
    // The job that started the batch waits for the new build's run and gets its exit code.
    EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--offline"), list}, env, 30000), 5)
        << program.output.toStdString();
    QFile marker(program.path(QStringLiteral("restarted.marker")));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    // The script prints one argument on each line, so three lines show three arguments, in order,
    // with the path in one piece.
    EXPECT_EQ(QString::fromUtf8(marker.readAll()), QStringLiteral("--batch\n--offline\n%1\n").arg(list));
    QFile tool(program.path(QStringLiteral("tavrine")));
    ASSERT_TRUE(tool.open(QIODevice::ReadOnly));
    // The tool's own file now holds the staged bytes, so the build was installed and not just run
    // from where it was staged.
    EXPECT_EQ(tool.readAll(), build);
}

TEST_F(batch_test, tool_restarted_by_the_installer_flashes_the_devices_of_the_batch)
{
    // The staged build is this very program: after the install it must run the batch it was
    // started for, and the job sees that run's result.
    ASSERT_TRUE(program.ok());
    // Same preparation as for the script above, but here the staged build is a working program, so
    // the devices can show whether the batch was really carried out after the restart.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_UPDATER_PATH), program.path(QStringLiteral("updater"))));
    ASSERT_TRUE(QFile::setPermissions(program.path(QStringLiteral("updater")), executable));
    QFile own(QStringLiteral(TAVRINE_PROGRAM_PATH));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    const QByteArray build = own.readAll();
    const test_support::ed25519_signer signer;
    ASSERT_TRUE(staged_update::stage(program.path(QString()), build, 1970,
                                     signer.sign(update_repository::signed_message(1970, build))));
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_quick));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    QProcessEnvironment env = service.installation_environment();
    env.insert(QStringLiteral("TAVRINE_UPDATE_PUBKEY"), QString::fromLatin1(signer.public_key().toHex()));

    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.task_file(devsim.devices())}, env), 0)
        << program.output.toStdString();
    // Without this check the test would also pass if the staged build were ignored and the first
    // program flashed the devices itself.
    EXPECT_TRUE(program.errors.contains(QStringLiteral("updater: installed the new build")))
        << program.errors.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2) << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 2);
    // The staged file must be gone after the install; otherwise the restarted program would find
    // it and begin again.
    EXPECT_FALSE(QFileInfo::exists(program.path(staged_update::staging_file_name)));
}

TEST_F(batch_test, batch_started_while_another_start_installs_an_update_does_not_report_success)
{
    ASSERT_TRUE(program.ok());
    const test_support::ed25519_signer signer;
    const QByteArray build = "#!/bin/sh\nexit 0\n# " + QByteArray(60000, 'x') + "\n";
    // A valid build with a valid signature, so that the lock written next is the one thing that
    // stands in the way of the install.
    ASSERT_TRUE(staged_update::stage(program.path(QString()), build, 1970,
                                     signer.sign(update_repository::signed_message(1970, build))));
    // An installer of another start is at work: it has its lock, with its (this test's) id.
    program.write(staged_update::lock_file_name, QByteArray::number(QCoreApplication::applicationPid()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRINE_UPDATE_PUBKEY"), QString::fromLatin1(signer.public_key().toHex()));
    // The code is 2 and not 3, although the task file does not exist: the run ends before it gets
    // to the task file. It must not be 0 either, as a job that relies on the code would take the
    // devices for done.
    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("none.csv"))}, env, 30000), 2)
        << program.output.toStdString();
    EXPECT_TRUE(program.errors.contains(QStringLiteral("this batch run did not run a device")))
        << program.errors.toStdString();
}

TEST_F(batch_test, installed_tool_hands_a_staged_build_to_the_installer_under_the_key_of_its_installation_file)
{
    // Installed, the tool keeps its installation file in the data folder that its organisation
    // and name decide; the key to check the staged build with comes from there alone.
    ASSERT_TRUE(program.ok());
    const test_support::ed25519_signer signer;
    const QByteArray build =
        "#!/bin/sh\necho 'new build' > restarted.marker\nexit 0\n# " + QByteArray(60000, 'x') + "\n";
    ASSERT_TRUE(staged_update::stage(program.path(QString()), build, 1970,
                                     signer.sign(update_repository::signed_message(1970, build))));
    const QString data_home = program.path(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data_home + QStringLiteral("/Korbel/Tavrine")));
    // The key is in the installation file and nowhere else. The folder names in the path must
    // match the ones from which the program works out its data folder.
    program.write(QStringLiteral("data/Korbel/Tavrine/installation.ini"),
                  "[General]\nupdate_public_key=" + signer.public_key().toHex() + "\n");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A key in the environment of the test would make the check pass without the file being read.
    env.remove(QLatin1String(installation_data::public_key_variable));
    // Home, data, settings and cache folders are all moved into the private folder, so the run
    // neither reads nor changes those of the user running the tests.
    env.insert(QStringLiteral("HOME"), program.path(QString()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), program.path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), program.path(QStringLiteral("cache")));
    QProcess installed;
    installed.setProcessEnvironment(env);
    installed.setWorkingDirectory(program.path(QString()));
    // Puts both streams into one, so that readAll gives the complete text for the failure messages
    // and the skip notice.
    installed.setProcessChannelMode(QProcess::MergedChannels);
    installed.start(QStringLiteral(TAVRINE_INSTALLED_RUN_PATH),
                    {QStringLiteral(TAVRINE_PROGRAM_PATH), QStringLiteral(TAVRINE_UPDATER_PATH), QStringLiteral("--"),
                     QStringLiteral("--batch"), program.path(QStringLiteral("none.csv"))});
    ASSERT_TRUE(installed.waitForFinished(30000));
    const QString output = QString::fromUtf8(installed.readAll());
    // Code 77 is the usual sign of a test that cannot run in its surroundings, so the helper's
    // output becomes the reason for skipping.
    if (installed.exitCode() == 77)
        GTEST_SKIP() << output.toStdString();
    EXPECT_EQ(installed.exitCode(), 0) << output.toStdString();
    const QString marker = program.path(QStringLiteral("restarted.marker"));
    // Waits for a size above 0 and not just for the file, because the shell creates the file
    // before echo writes to it.
    EXPECT_TRUE(wait_until([&marker] { return QFileInfo::exists(marker) && QFileInfo(marker).size() > 0; }, 60000))
        << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(program.path(staged_update::staging_file_name)));
}

TEST_F(batch_test, staged_build_with_a_foreign_signature_is_removed_and_the_run_goes_on)
{
    ASSERT_TRUE(program.ok());
    // Two key pairs: the build is signed with one, the program is told to trust the other. Staging
    // succeeds all the same, so it is the program's start that has to reject the build.
    const test_support::ed25519_signer signer, stranger;
    const QByteArray build = "#!/bin/sh\necho 'foreign build' > restarted.marker\n# " + QByteArray(60000, 'x') + "\n";
    ASSERT_TRUE(staged_update::stage(program.path(QString()), build, 1970,
                                     stranger.sign(update_repository::signed_message(1970, build))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRINE_UPDATE_PUBKEY"), QString::fromLatin1(signer.public_key().toHex()));
    // Code 3 comes from the missing task file, which shows that the run went on with the installed
    // program after it had turned the build away.
    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("none.csv"))}, env, 30000), 3)
        << program.output.toStdString();
    EXPECT_TRUE(program.output.contains(QStringLiteral("its signature does not verify")))
        << program.output.toStdString();
    // The rejected build is removed, so the next start does not meet it again. The missing marker
    // shows that it was not run either.
    EXPECT_FALSE(QFileInfo::exists(program.path(staged_update::staging_file_name)));
    EXPECT_FALSE(QFileInfo::exists(program.path(QStringLiteral("restarted.marker"))));
}

}  // namespace
