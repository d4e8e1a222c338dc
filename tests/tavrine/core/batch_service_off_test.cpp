// `tavrine --batch` against devsim and servicesim when a request to the update service fails and
// the tool switches the service off for the run: what was queued behind the failed request never
// reaches the service, no device is flashed after it, and every device says why.
#include "core_fixture.h"
#include "support/program_copy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

namespace {

using test_support::devsim_device;
using test_support::devsim_fixture;
using test_support::pending_offer;
using test_support::servicesim_fixture;
using test_support::wait_until;

// Faults that let a device's held requests go (and keep its other faults).
const QJsonObject lets_held_requests_go{{"hold", QJsonArray{}}};

class batch_service_off_test : public ::testing::Test {
protected:
    // Reads standard output until part has come `times` times since the start.
    bool read_more(const QString& part, int times = 1) { return test_support::read_more(process, said, part, times); }
    bool asked(const char* kind, const QString& serial) { return service.asked(QString::fromLatin1(kind), serial); }

    devsim_fixture devsim;
    servicesim_fixture service;
    test_support::program_copy program;
    QProcess process;
    QString said;  // standard output so far
};

// Thirty devices. The third device's check fails (the service holds it, then answers with an error
// status); behind it wait the checks of the 27 others, the second device's firmware download and
// the first device's confirmation. The service is switched off at the failure, and nothing that
// waited behind it goes out: no device is flashed after it, and each says why.
TEST_F(batch_service_off_test, a_check_that_fails_switches_the_service_off_and_nothing_queued_behind_it_goes_out)
{
    ASSERT_TRUE(program.ok());
    constexpr int count = 30;
    // The logins of all but the first device wait for the test, so that the requests reach the
    // service's queue in the order the test makes them.
    ASSERT_TRUE(devsim.start_random(count, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        for (int i = 1; i < d.size(); ++i)
            d[i].faults.insert(QStringLiteral("hold"), QJsonArray{1000});
    })) << devsim.error().toStdString();
    const devsim_device& flashed = devsim.device(0);
    const devsim_device& downloading = devsim.device(1);
    const devsim_device& failing = devsim.device(2);
    // The service holds these answers until the test lets them go.
    const auto offer_with = [](const QString& file, const char* kind, const QJsonObject& fault) {
        QJsonObject offer = pending_offer(file);
        offer.insert(QStringLiteral("faults"), QJsonObject{{QLatin1String(kind), fault}});
        return offer;
    };
    QJsonObject devices{
        {flashed.serial, offer_with(QStringLiteral("fw_a"), "file", QJsonObject{{"hold", true}})},
        {downloading.serial, pending_offer(QStringLiteral("fw_b"))},
        {failing.serial,
         offer_with(QStringLiteral("fw_a"), "update", QJsonObject{{"hold", true}, {"http_status", 503}})}};
    for (int i = 3; i < count; ++i)
        devices.insert(devsim.device(i).serial, pending_offer(QStringLiteral("fw_a")));
    ASSERT_TRUE(service.start(QJsonObject{{"firmware",
                                           QJsonObject{{"fw_a", QJsonObject{{"size", 200000}, {"seed", 5}}},
                                                       {"fw_b", QJsonObject{{"size", 150000}, {"seed", 6}}}}},
                                          {"devices", devices}}))
        << service.error().toStdString();

    program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                  service.installation_environment());
    // The first device's firmware is on the wire; the checks of the second, the third and then the
    // others queue behind it, in that order.
    ASSERT_TRUE(wait_until([&] { return asked("file", flashed.serial); }, 60000));
    for (const devsim_device& d : {downloading, failing}) {
        ASSERT_TRUE(devsim.set_faults(d.id, lets_held_requests_go));
        ASSERT_TRUE(read_more(d.id + QStringLiteral(": Task check_updates started"))) << said.toStdString();
    }
    for (int i = 3; i < count; ++i)
        ASSERT_TRUE(devsim.set_faults(devsim.device(i).id, lets_held_requests_go));
    ASSERT_TRUE(read_more(QStringLiteral(": Task check_updates started"), count)) << said.toStdString();
    // The first device gets its firmware and is flashed, and its confirmation queues behind the
    // others; the second device's check is answered and its download queues too. The third
    // device's check is on the wire, held.
    ASSERT_TRUE(service.release());
    ASSERT_TRUE(read_more(flashed.id + QStringLiteral(": Task confirm started"))) << said.toStdString();
    ASSERT_TRUE(read_more(downloading.id + QStringLiteral(": Task flash started"))) << said.toStdString();
    ASSERT_TRUE(wait_until([&] { return asked("update", failing.serial); }, 60000));
    ASSERT_TRUE(service.release());
    const int code = program.finish(process);
    program.output.prepend(said);

    EXPECT_EQ(code, 2) << program.output.toStdString();
    const QString out = program.output.chopped(program.errors.size());
    // The service saw nothing after the check that failed.
    const QJsonArray seen = service.service_requests();
    ASSERT_EQ(seen.size(), 4) << QJsonDocument(seen).toJson().toStdString();
    EXPECT_EQ(seen.last().toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("update"));
    EXPECT_EQ(seen.last().toObject().value(QStringLiteral("serial")).toString(), failing.serial);
    const QRegularExpressionMatch disabled =
        QRegularExpression(QStringLiteral("Disabling server communications due to generic network error: ([^\n]+)\n"))
            .match(out);
    ASSERT_TRUE(disabled.hasMatch()) << out.toStdString();
    const QString cause = disabled.captured(1);
    EXPECT_EQ(cause, QStringLiteral("the update service answered with HTTP status 503 Service Unavailable"));
    EXPECT_EQ(out.count(QStringLiteral("Disabling server communications")), 1);
    // Said on standard error too, with its cause.
    EXPECT_TRUE(program.errors.contains(
        QStringLiteral("tavrine: the update service is switched off for this run after a failed request: %1; the "
                       "devices that still need it fail without it\n")
            .arg(cause)))
        << program.errors.toStdString();
    const QString off =
        QStringLiteral("communication with the update service is off for this run after a failed request: ") + cause;
    for (const devsim_device& d : devsim.devices()) {
        SCOPED_TRACE(d.id.toStdString());
        QString line;
        if (d.id == failing.id)
            line = QStringLiteral("Execution interrupted: ") + cause;
        else if (d.id == flashed.id)
            line = QStringLiteral("Flashed, but not confirmed: ") + off;
        else
            line = QStringLiteral("Execution interrupted: ") + off;
        EXPECT_EQ(out.count(QStringLiteral("| %1: %2\n").arg(d.id, line)), 1) << out.toStdString();
        // Only the device whose upload had begun before was flashed.
        const QJsonObject upload = devsim.record(d.id).value(QStringLiteral("upload")).toObject();
        EXPECT_EQ(upload.isEmpty(), d.id != flashed.id);
    }
    EXPECT_EQ(out.count(QStringLiteral(": Done upgrading")), 1) << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("Confirmed new firmware")), 0) << out.toStdString();
}

// After the first signal the run waits for two flashed devices' confirmations, one on the wire and
// one behind it. The one on the wire fails on the network: the service is switched off and the
// other ends at once, not confirmed, with the cause; the run ends without sending it.
TEST_F(batch_service_off_test, a_confirmation_failing_after_the_first_signal_ends_the_one_behind_it_at_once)
{
    ASSERT_TRUE(program.ok());
    // No device uploads before both checks are answered: a held confirmation would hold a check.
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_held_uploads)) << devsim.error().toStdString();
    // Whichever confirmation goes first is held, then answered with an error status.
    QJsonObject failing = pending_offer(QStringLiteral("fw_a"));
    failing.insert(QStringLiteral("faults"),
                   QJsonObject{{"confirm", QJsonObject{{"hold", true}, {"http_status", 500}}}});
    QJsonObject devices;
    for (const devsim_device& d : devsim.devices())
        devices.insert(d.serial, failing);
    ASSERT_TRUE(service.start(QJsonObject{
        {"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", 200000}, {"seed", 5}}}}}, {"devices", devices}}))
        << service.error().toStdString();
    program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                  service.installation_environment());
    for (const devsim_device& d : devsim.devices())
        ASSERT_TRUE(wait_until([&] { return asked("update", d.serial); }, 60000));
    for (const devsim_device& d : devsim.devices())
        ASSERT_TRUE(devsim.set_faults(d.id, lets_held_requests_go));
    ASSERT_TRUE(read_more(QStringLiteral(": Task confirm started"), 2)) << said.toStdString();
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    ASSERT_TRUE(read_more(QStringLiteral("2 flashed device(s) still to be confirmed"))) << said.toStdString();
    ASSERT_TRUE(wait_until([&] { return service.requests(QStringLiteral("confirm")).size() == 1; }, 60000));
    ASSERT_TRUE(service.release());
    const int code = program.finish(process);
    program.output.prepend(said);

    EXPECT_EQ(code, 2) << program.output.toStdString();
    const QJsonArray confirms = service.requests(QStringLiteral("confirm"));
    ASSERT_EQ(confirms.size(), 1) << QJsonDocument(confirms).toJson().toStdString();
    const QString cause = QStringLiteral("the update service answered with HTTP status 500 Internal Server Error");
    const QString off =
        QStringLiteral("communication with the update service is off for this run after a failed request: ") + cause;
    const QString out = program.output.chopped(program.errors.size());
    for (const devsim_device& d : devsim.devices()) {
        SCOPED_TRACE(d.id.toStdString());
        const bool sent = confirms[0].toObject().value(QStringLiteral("serial")).toString() == d.serial;
        const QString why = sent ? cause : off;
        EXPECT_EQ(out.count(QStringLiteral("| %1: Flashed, but not confirmed: %2\n").arg(d.id, why)), 1)
            << out.toStdString();
        const QString rest = sent ? QStringLiteral("1 device(s) still to be confirmed, at most 120 s")
                                  : QStringLiteral("no device left to confirm");
        EXPECT_EQ(out.count(QStringLiteral("| %1: Confirmation ended: not confirmed (%2); %3\n").arg(d.id, why, rest)),
                  1)
            << out.toStdString();
    }
    EXPECT_TRUE(program.errors.contains(
        QStringLiteral("tavrine: the update service is switched off for this run after a failed request: %1;")
            .arg(cause)))
        << program.errors.toStdString();
}

}  // namespace
