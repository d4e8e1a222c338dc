// Test fixture: `tavrine --batch` runs whose update service offers some devices firmware for a
// device-library back-end ("cindral", "ulvar") and the others firmware for the legacy one; the
// program is a private copy, its temporary files go to a folder of the test's own.
#pragma once

#include "core_fixture.h"
#include "support/program_copy.h"

#include <QDir>
#include <QJsonArray>

namespace test_support {

class batch_sdk_fixture : public ::testing::Test {
protected:
    // The firmware offered for the back-end's kind, and the legacy one.
    static QString sdk_firmware() { return QStringLiteral("fw_sdk"); }
    static QString legacy_firmware() { return QStringLiteral("fw_l"); }

    // The service offers sdk_firmware() for `kind` to the devices given, legacy_firmware() to
    // the others.
    bool start_service(const QString& kind, const QList<int>& sdk_devices)
    {
        kind_ = kind;
        sdk_devices_ = sdk_devices;
        QJsonObject devices;
        for (int i = 0; i < devsim.devices().size(); ++i)
            devices.insert(devsim.device(i).serial,
                           sdk_devices.contains(i) ? pending_offer(sdk_firmware(), kind)
                                                   : pending_offer(legacy_firmware(), QStringLiteral("legacy")));
        return service.start(QJsonObject{{"firmware",
                                          QJsonObject{{sdk_firmware(), QJsonObject{{"size", 300000}, {"seed", 8}}},
                                                      {legacy_firmware(), QJsonObject{{"size", 200000}, {"seed", 9}}}}},
                                         {"devices", devices}});
    }

    // The run, with its temporary files in a folder of the test's own.
    int run() { return program.run({QStringLiteral("--batch"), program.task_file(devsim.devices())}, environment()); }
    // The same run started in p, to be ended with program.finish(p).
    void start(QProcess& p)
    {
        program.start(p, {QStringLiteral("--batch"), program.task_file(devsim.devices())}, environment());
    }

    QJsonObject upload(int i) { return devsim.record(devsim.device(i).id).value(QStringLiteral("upload")).toObject(); }
    // How often the run said that device i failed to upgrade with text.
    int failed(int i, const QString& text) const
    {
        return program.count(QStringLiteral("%1: Failed to upgrade: %2").arg(devsim.device(i).id, text));
    }
    // The run flashed every device: the kind's firmware through its back-end on the devices it
    // was offered to, the legacy firmware through the legacy back-end on the others.
    void expect_every_device_flashed()
    {
        const int all = devsim.devices().size();
        const int sdk = sdk_devices_.size();
        EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), all) << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral("Now using %1 functionality").arg(kind_)), sdk);
        EXPECT_EQ(program.count(QStringLiteral("Now changing used functionality from legacy to %1").arg(kind_)), sdk);
        EXPECT_EQ(program.count(QStringLiteral("Now using legacy functionality")), all - sdk);
        // The back-end's progress gives the upload and install lines of each of its devices.
        EXPECT_EQ(program.count(QStringLiteral("Now uploading the file")), all);
        EXPECT_EQ(program.count(QStringLiteral("Now upgrading the device")), all);
        EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), all);
        for (int i = 0; i < all; ++i) {
            const QJsonObject up = upload(i);
            EXPECT_EQ(up.value(QStringLiteral("md5")).toString(),
                      service.firmware_md5(sdk_devices_.contains(i) ? sdk_firmware() : legacy_firmware()))
                << i;
            EXPECT_TRUE(up.value(QStringLiteral("complete")).toBool()) << i;
        }
    }
    QStringList temporary_files_left() const
    {
        return QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    devsim_fixture devsim;
    servicesim_fixture service;
    program_copy program;
    QTemporaryDir temporary;

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = service.installation_environment();
        env.insert(QStringLiteral("TMPDIR"), temporary.path());
        return env;
    }

    QString kind_;
    QList<int> sdk_devices_;
};

}  // namespace test_support
