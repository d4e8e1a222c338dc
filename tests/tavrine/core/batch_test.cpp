// The executable `tavrine --batch` end to end against devsim and servicesim.
#include "core_fixture.h"
#include "support/program_copy.h"

#include "core/installation.h"
#include "services/staged_update.h"
#include "services/update_repository.h"
#include "tavrine/services/ed25519_signer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/stat.h>

namespace {

using test_support::devsim_device;
using test_support::devsim_fixture;
using test_support::servicesim_fixture;
using test_support::wait_until;

const QFileDevice::Permissions executable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

using batch_program = test_support::program_copy;

QJsonObject pending(const QString& file)
{
    return QJsonObject{{"status", "pending"},
                       {"firmware", QJsonArray{QJsonObject{{"file", file}, {"type", 1}, {"sdk_type", "legacy"}}}}};
}

class batch_test : public ::testing::Test {
protected:
    bool start_service(const QJsonObject& devices)
    {
        return service.start(QJsonObject{{"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", 400000}, {"seed", 5}}},
                                                                  {"fw_b", QJsonObject{{"size", 250000}, {"seed", 6}}}}},
                                         {"devices", devices}});
    }

    // The service offers "fw_a" to every simulated device.
    bool start_service_offering_every_device_fw_a()
    {
        QJsonObject devices;
        for (const devsim_device& d : devsim.devices())
            devices.insert(d.serial, pending(QStringLiteral("fw_a")));
        return start_service(devices);
    }

    devsim_fixture devsim;
    servicesim_fixture service;
    batch_program program;
};

TEST_F(batch_test, fifty_devices_are_flashed_and_a_second_run_takes_the_firmware_from_the_cache)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(50, test_support::core_fixture_quick)) << devsim.error().toStdString();
    QJsonObject devices;
    for (int i = 0; i < 50; ++i)
        devices.insert(devsim.device(i).serial,
                       i % 5 == 4 ? QJsonObject{{"status", "updated"}} : pending(i % 2 ? "fw_b" : "fw_a"));
    ASSERT_TRUE(start_service(devices)) << service.error().toStdString();
    program.write(QStringLiteral("tq.config"), "[General]\nlimit_concurrent_tasks=16\n");
    const QString csv = program.task_file(devsim.devices());

    ASSERT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 40);
    EXPECT_EQ(program.count(QStringLiteral("updates not found")), 10);
    EXPECT_EQ(program.count(QStringLiteral("-- all done --")), 1);
    const QString md5_a = service.firmware_md5(QStringLiteral("fw_a"));
    const QString md5_b = service.firmware_md5(QStringLiteral("fw_b"));
    for (int i = 0; i < 50; ++i) {
        const QJsonObject upload = devsim.record(devsim.device(i).id).value(QStringLiteral("upload")).toObject();
        if (i % 5 == 4) {
            EXPECT_TRUE(upload.isEmpty()) << i;
            continue;
        }
        EXPECT_EQ(upload.value(QStringLiteral("md5")).toString(), i % 2 ? md5_b : md5_a) << i;
        EXPECT_TRUE(upload.value(QStringLiteral("complete")).toBool()) << i;
    }
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 2);
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 40);

    ASSERT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 40);
    EXPECT_EQ(program.count(QStringLiteral("The update is found in the cache")), 40);
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 2);
}

TEST_F(batch_test, faulty_devices_fail_alone_with_their_texts)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(6, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[1].faults.insert(QStringLiteral("silence"), QJsonArray{1020});
        d[2].faults.insert(QStringLiteral("drop_after_chunks"), 3);
    }));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const QString csv = program.task_file(devsim.devices(), {{0, QStringLiteral("wrong")}});

    EXPECT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 2)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 3);
    EXPECT_EQ(program.count(QStringLiteral("Error 2: Incorrect login or password")), 1);
    EXPECT_EQ(program.count(QStringLiteral("Error 3: ")), 1);
    EXPECT_EQ(program.count(QStringLiteral("Failed to upgrade: ")), 1);
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 3);
}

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
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 0);
    EXPECT_TRUE(devsim.record(devsim.device(0).id).value(QStringLiteral("upload")).toObject().isEmpty());
    for (const QJsonValue& r : service.requests(QStringLiteral("update")))
        EXPECT_EQ(r.toObject().value("device").toObject().value("request").toObject().value("flags").toInt(), 0);

    ASSERT_TRUE(service.clear_requests());
    EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--force-update"), csv},
                          service.installation_environment()),
              0)
        << program.output.toStdString();
    const QJsonArray forced = service.requests(QStringLiteral("update"));
    ASSERT_EQ(forced.size(), 2);
    for (const QJsonValue& r : forced)
        EXPECT_EQ(r.toObject().value("device").toObject().value("request").toObject().value("flags").toInt(), 1);
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2);
}

TEST_F(batch_test, device_texts_with_line_breaks_and_escapes_neither_forge_lines_nor_reach_the_terminal)
{
    ASSERT_TRUE(program.ok());
    // A serial that ends its line, forges a success for its own device and sets the terminal's
    // title; the device then drops the upload, so it must end as failed.
    const QString forged = QStringLiteral("evil: Done upgrading");
    const QString serial =
        QStringLiteral("SN-EVIL\r\n01.01.2024, 00:00:00 | ") + forged + QStringLiteral("\x1b]0;owned\x07\x1b[2J");
    ASSERT_TRUE(devsim.start_random(2, [&serial](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[0].id = QStringLiteral("evil");
        d[0].serial = serial;
        d[0].faults.insert(QStringLiteral("drop_after_chunks"), 3);
    }));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const QString csv = program.task_file(devsim.devices());

    EXPECT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 2)
        << program.output.toStdString();
    QFile session(program.path(QStringLiteral("blackbox.log")));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(session.readAll());
    for (const QString& text : {program.output, log}) {
        for (const QChar control : {QChar(0x1b), QChar(0x07), QChar(0x0d)})
            EXPECT_FALSE(text.contains(control)) << int(control.unicode()) << ": " << text.toStdString();
        // The serial is there, each control character written out.
        EXPECT_TRUE(text.contains(QStringLiteral("SN-EVIL\\r\\n01.01.2024"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\\x1b]0;owned\\x07"))) << text.toStdString();
        for (const QString& line : text.split(QLatin1Char('\n')))
            EXPECT_FALSE(line.startsWith(QStringLiteral("01.01.2024, 00:00:00"))) << line.toStdString();
    }
    // One device was flashed: the line that says so is its own.
    QStringList done;
    for (const QString& line : program.output.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral(" | ")) && line.endsWith(QStringLiteral(": Done upgrading")))
            done.append(line);
    ASSERT_EQ(done.size(), 1) << program.output.toStdString();
    EXPECT_TRUE(done[0].endsWith(QStringLiteral(" | dev2: Done upgrading"))) << done[0].toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Failed to upgrade: ")), 1) << program.output.toStdString();
}

TEST_F(batch_test, offline_contacts_no_service_and_reports_the_lines_as_failed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_quick));
    ASSERT_TRUE(start_service_offering_every_device_fw_a());
    const QString csv = program.task_file(devsim.devices());
    EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--offline"), csv},
                          service.installation_environment()),
              2)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Disabling remote communications because offline mode was specified.")), 1);
    EXPECT_EQ(program.count(QStringLiteral("Cancelling task update for device")), 2);
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(batch_test, settings_cache_and_session_log_are_written_for_their_owner_alone_and_older_ones_narrowed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick));
    const QString csv = program.task_file(devsim.devices());
    const QStringList files{QStringLiteral("tq.config"), QStringLiteral("cache.tqpack"), QStringLiteral("blackbox.log")};
    const auto mode_of = [this](const QString& name) {
        struct stat info {};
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
        QFile settings(program.path(QStringLiteral("tq.config")));
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write("export_password_key=" + key + "\n");
    }
    for (const QString& name : files)
        ASSERT_EQ(::chmod(QFile::encodeName(program.path(name)).constData(), name.endsWith(".log") ? 0640 : 0644), 0);

    EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--offline"), csv}, QProcessEnvironment()), 2)
        << program.output.toStdString();
    for (const QString& name : files)
        EXPECT_EQ(mode_of(name), 0600u) << name.toStdString();
    EXPECT_FALSE(program.output.contains(QStringLiteral("Failed to load the cache file"))) << program.output.toStdString();
    QFile settings(program.path(QStringLiteral("tq.config")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("export_password_key=" + key));
}

TEST_F(batch_test, usage_errors_and_empty_task_files_end_at_once_with_their_codes)
{
    ASSERT_TRUE(program.ok());
    program.write(QStringLiteral("garbage.csv"), "this is no task line\n");
    struct usage_case {
        QStringList arguments;
        int code;
        QString output;
    };
    const std::vector<usage_case> cases{
        {{QStringLiteral("--batch")}, 0, QStringLiteral("taskfile.csv")},
        {{QStringLiteral("--fetch-only"), QStringLiteral("x.csv")}, 0, QStringLiteral("--fetch-only")},
        {{QStringLiteral("--bogus")}, 1, QStringLiteral("bogus")},
        {{QStringLiteral("--batch"), program.path(QStringLiteral("garbage.csv"))}, 3, QStringLiteral("no device to run")},
        {{QStringLiteral("--batch"), program.path(QStringLiteral("missing.csv"))}, 3, QStringLiteral("File not found")},
    };
    for (const usage_case& c : cases) {
        EXPECT_EQ(program.run(c.arguments, QProcessEnvironment(), 30000), c.code) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(program.output.contains(c.output)) << program.output.toStdString();
    }
}

TEST_F(batch_test, staged_self_update_is_handed_to_the_installer_before_anything_else)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_UPDATER_PATH), program.path(QStringLiteral("updater"))));
    ASSERT_TRUE(QFile::setPermissions(program.path(QStringLiteral("updater")), executable));
    const test_support::ed25519_signer signer;
    const QByteArray build = "#!/bin/sh\necho 'new build' > restarted.marker\nexit 0\n# " + QByteArray(60000, 'x') + "\n";
    ASSERT_TRUE(staged_update::stage(program.path(QString()), build, 1970,
                                     signer.sign(update_repository::signed_message(1970, build))));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRINE_UPDATE_PUBKEY"), QString::fromLatin1(signer.public_key().toHex()));
    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("none.csv"))}, env, 30000), 0)
        << program.output.toStdString();
    const QString marker = program.path(QStringLiteral("restarted.marker"));
    EXPECT_TRUE(wait_until([&marker] { return QFileInfo::exists(marker) && QFileInfo(marker).size() > 0; }, 20000));
    QFile tool(program.path(QStringLiteral("tavrine")));
    ASSERT_TRUE(tool.open(QIODevice::ReadOnly));
    EXPECT_EQ(tool.readAll(), build);
}

TEST_F(batch_test, installed_tool_hands_a_staged_build_to_the_installer_under_the_key_of_its_installation_file)
{
    // Installed, the tool keeps its installation file in the data folder that its organisation
    // and name decide; the key to check the staged build with comes from there alone.
    ASSERT_TRUE(program.ok());
    const test_support::ed25519_signer signer;
    const QByteArray build = "#!/bin/sh\necho 'new build' > restarted.marker\nexit 0\n# " + QByteArray(60000, 'x') + "\n";
    ASSERT_TRUE(staged_update::stage(program.path(QString()), build, 1970,
                                     signer.sign(update_repository::signed_message(1970, build))));
    const QString data_home = program.path(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data_home + QStringLiteral("/Korbel/Tavrine")));
    program.write(QStringLiteral("data/Korbel/Tavrine/installation.ini"),
                  "[General]\nupdate_public_key=" + signer.public_key().toHex() + "\n");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QLatin1String(installation_data::public_key_variable));
    env.insert(QStringLiteral("HOME"), program.path(QString()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), program.path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), program.path(QStringLiteral("cache")));
    QProcess installed;
    installed.setProcessEnvironment(env);
    installed.setWorkingDirectory(program.path(QString()));
    installed.setProcessChannelMode(QProcess::MergedChannels);
    installed.start(QStringLiteral(TAVRINE_INSTALLED_RUN_PATH),
                    {QStringLiteral(TAVRINE_PROGRAM_PATH), QStringLiteral(TAVRINE_UPDATER_PATH), QStringLiteral("--"),
                     QStringLiteral("--batch"), program.path(QStringLiteral("none.csv"))});
    ASSERT_TRUE(installed.waitForFinished(30000));
    const QString output = QString::fromUtf8(installed.readAll());
    if (installed.exitCode() == 77)
        GTEST_SKIP() << output.toStdString();
    EXPECT_EQ(installed.exitCode(), 0) << output.toStdString();
    const QString marker = program.path(QStringLiteral("restarted.marker"));
    EXPECT_TRUE(wait_until([&marker] { return QFileInfo::exists(marker) && QFileInfo(marker).size() > 0; }, 20000))
        << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(program.path(staged_update::staging_file_name)));
}

TEST_F(batch_test, staged_build_with_a_foreign_signature_is_removed_and_the_run_goes_on)
{
    ASSERT_TRUE(program.ok());
    const test_support::ed25519_signer signer, stranger;
    const QByteArray build = "#!/bin/sh\necho 'foreign build' > restarted.marker\n# " + QByteArray(60000, 'x') + "\n";
    ASSERT_TRUE(staged_update::stage(program.path(QString()), build, 1970,
                                     stranger.sign(update_repository::signed_message(1970, build))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRINE_UPDATE_PUBKEY"), QString::fromLatin1(signer.public_key().toHex()));
    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("none.csv"))}, env, 30000), 3)
        << program.output.toStdString();
    EXPECT_TRUE(program.output.contains(QStringLiteral("its signature does not verify"))) << program.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(program.path(staged_update::staging_file_name)));
    EXPECT_FALSE(QFileInfo::exists(program.path(QStringLiteral("restarted.marker"))));
}

}  // namespace
