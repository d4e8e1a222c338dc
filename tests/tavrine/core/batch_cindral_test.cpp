// `tavrine --batch` flashing firmware that the service offers for the cindral back-end: the
// devices are upgraded through the cloud-device library's stand-in, beside devices flashed by
// the legacy back-end in the same run, and each way the upgrade fails ends its line with its text.
#include "batch_sdk_fixture.h"

#include <QProcess>

#include <csignal>

namespace {

using test_support::devsim_device;

class batch_cindral_test : public test_support::batch_sdk_fixture {
protected:
    bool start_service(const QList<int>& cindral_devices)
    {
        return batch_sdk_fixture::start_service(QStringLiteral("cindral"), cindral_devices);
    }
};

TEST_F(batch_cindral_test, cindral_firmware_is_flashed_through_the_library_and_legacy_firmware_beside_it)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(6, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2, 3, 5})) << service.error().toStdString();

    ASSERT_EQ(run(), 0) << program.output.toStdString();
    expect_every_device_flashed();
    // The library's reports that the image is sent and written are steps of every success,
    // said in words.
    EXPECT_EQ(program.count(QStringLiteral("Unhandled flash progress")), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("The whole firmware is sent; the device installs it")), 4)
        << program.output.toStdString();
}

// Devices that break the upgrade in each way the library reports: each line ends with its own
// text, its confirmation is not sent, the others are flashed, and the run ends as failed.
TEST_F(batch_cindral_test, each_failed_cindral_upgrade_ends_its_line_with_the_cause)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(4, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[1].faults.insert(QStringLiteral("drop_after_chunks"), 2);
        d[2].faults.insert(QStringLiteral("progress"), QJsonArray{10, 512});
        d[3].faults.insert(QStringLiteral("ret"), QJsonObject{{"1520", 514}});
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 1, 2, 3})) << service.error().toStdString();

    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
    EXPECT_EQ(failed(1, QStringLiteral("Error 10004: the connection to the device was lost")), 1)
        << program.output.toStdString();
    EXPECT_EQ(failed(2, QStringLiteral("Error 512: Did not start the upgrade")), 1) << program.output.toStdString();
    EXPECT_EQ(failed(3, QStringLiteral("Error 514: l level failure")), 1) << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 1);
    EXPECT_TRUE(upload(0).value(QStringLiteral("complete")).toBool());
    EXPECT_FALSE(upload(1).value(QStringLiteral("complete")).toBool());
}

// A device that goes quiet while it installs: the library gives up after its wait, and the
// line fails instead of waiting for ever.
TEST_F(batch_cindral_test, device_silent_while_installing_fails_its_line_after_the_wait)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[0].faults.insert(QStringLiteral("silence"), QJsonArray{1524});
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0})) << service.error().toStdString();

    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Failed to upgrade: Error 10003: the device did not answer in time")), 1)
        << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 0);
}

// A second signal ends the run at once, in the middle of the uploads: the temporary copies of
// the firmware that the library was reading go with the process.
TEST_F(batch_cindral_test, second_signal_mid_upload_leaves_no_temporary_firmware_copy)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_slow_install)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 1})) << service.error().toStdString();
    QProcess process;
    start(process);
    QString seen;
    while (seen.count(QStringLiteral("Now upgrading the device")) < 2 && process.waitForReadyRead(60000))
        seen += QString::fromUtf8(process.readAllStandardOutput());
    ASSERT_EQ(seen.count(QStringLiteral("Now upgrading the device")), 2) << seen.toStdString();
    ASSERT_EQ(temporary_files_left().size(), 0)
        << "the copies have no name another program could find: " << temporary_files_left().join(' ').toStdString();

    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    process.setReadChannel(QProcess::StandardError);
    QString said;
    while (!said.contains(QStringLiteral("SIGINT: stopping")) && process.waitForReadyRead(60000))
        said += QString::fromUtf8(process.readAllStandardError());
    ASSERT_TRUE(said.contains(QStringLiteral("SIGINT: stopping"))) << said.toStdString();
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    EXPECT_EQ(program.finish(process), -1);
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(temporary_files_left(), QStringList());
}

}  // namespace
