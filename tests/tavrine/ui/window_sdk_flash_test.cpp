// The window flashing firmware that the update service offers for the device SDK ("ulvar"): the
// rows of the main window follow each device through the SDK's upload and install, next to a
// device flashed by the tool's own client in the same run, and a device lost mid-upload ends red
// with the reason. The SDK is the program's own libUlvarSDK.so, loaded from the program's folder,
// where the test puts a copy of it and its digest; neither a library that hangs as it is loaded on
// trial nor an SDK whose start does not return holds any part of the window.
#include "model/table/main_model.h"
#include "support/file_bytes.h"
#include "support/trial_subject.h"
#include "ui_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::devsim_device;
using test_support::wait_until;

class window_sdk_flash_test : public ui_test::window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(TAVRINE_ULVAR_SDK_PATH), program_file(QStringLiteral("libUlvarSDK.so"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_ULVAR_SDK_PATH ".sha256"),
                                program_file(QStringLiteral("libUlvarSDK.so.sha256"))));
        // The temporary firmware files the core writes for the SDK go to a folder of the test's own.
        saved_tmpdir_ = qgetenv("TMPDIR");
        ASSERT_TRUE(temporary.isValid());
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    }

    void TearDown() override
    {
        window_fixture::TearDown();
        if (saved_tmpdir_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved_tmpdir_);
    }

    const main_model::record* row_of(const QString& ident)
    {
        main_model* m = c->flows().table_model();
        for (int row = 0; row < m->rowCount(); ++row)
            if (m->at(row).ident == ident)
                return &m->at(row);
        return nullptr;
    }

    QStringList temporary_files_left() const
    {
        return QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Runs one device that the service offers firmware for the SDK in the window; its ident.
    QString run_one_sdk_device()
    {
        EXPECT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
        QJsonObject offers;
        offers.insert(devsim.device(0).serial, pending(QStringLiteral("fw_a"), QStringLiteral("ulvar")));
        EXPECT_TRUE(start_service(offers)) << service.error().toStdString();
        EXPECT_TRUE(start_windows(false, true));
        const QString ident = add(devsim.device(0));
        action("act_run")->trigger();
        return ident;
    }

    // Whether the window's thread turns its events: a timer that fires at every turn fires 100 times.
    static bool turns_its_events()
    {
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(0);
        return wait_until([&] { return ticks >= 100; }, 60000);
    }

    QTemporaryDir temporary;

private:
    QByteArray saved_tmpdir_;
};

}  // namespace

TEST_F(window_sdk_flash_test, sdk_firmware_flashes_through_the_sdk_and_its_rows_follow_the_sdk_progress)
{
    ASSERT_TRUE(devsim.start_random(3, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[2].faults.insert(QStringLiteral("drop_after_chunks"), 3);
    })) << devsim.error().toStdString();
    // Devices 0 and 2 are offered firmware for the SDK, device 1 for the tool's own client.
    QJsonObject offers;
    offers.insert(devsim.device(0).serial, pending(QStringLiteral("fw_a"), QStringLiteral("ulvar")));
    offers.insert(devsim.device(1).serial, pending(QStringLiteral("fw_b")));
    offers.insert(devsim.device(2).serial, pending(QStringLiteral("fw_a"), QStringLiteral("ulvar")));
    ASSERT_TRUE(start_service(offers)) << service.error().toStdString();

    script.remember = true;
    ASSERT_TRUE(start_windows(false, true));
    QStringList idents;
    for (const devsim_device& d : devsim.devices())
        idents.append(add(d));
    follow_rows();
    action("act_run")->trigger();
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    EXPECT_EQ(status_text(), QStringLiteral("All tasks completed"));

    struct expected {
        int device;
        QString firmware;
    };
    for (const expected& e : {expected{0, QStringLiteral("fw_a")}, expected{1, QStringLiteral("fw_b")}}) {
        const main_model::record* r = row_of(idents.at(e.device));
        ASSERT_NE(r, nullptr) << e.device;
        const QStringList seen = statuses.value(r->ident);
        EXPECT_EQ(r->status.toStdString(), "Done upgrading") << e.device << ": " << seen.join(" / ").toStdString();
        EXPECT_EQ(r->colour, QColor(220, 255, 225)) << e.device;
        // The row showed the upload's percentage on its way (for the SDK device, from its 13006).
        EXPECT_FALSE(seen.filter(QStringLiteral("Uploading: ")).isEmpty())
            << e.device << ": " << seen.join(" / ").toStdString();
        const QJsonObject upload = latest_upload(devsim.device(e.device).id);
        EXPECT_EQ(upload.value(QStringLiteral("md5")).toString(), service.firmware_md5(e.firmware)) << e.device;
        EXPECT_TRUE(upload.value(QStringLiteral("complete")).toBool()) << e.device;
    }

    // The device cut mid-upload: a red row with the SDK's reason, and no confirmation for it.
    const main_model::record* cut = row_of(idents.at(2));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->status.toStdString(), "Failed to upgrade: Error 100000: the connection to the device was lost");
    EXPECT_EQ(cut->colour, QColor(255, 225, 220));
    EXPECT_FALSE(latest_upload(devsim.device(2).id).value(QStringLiteral("complete")).toBool());

    const QJsonArray confirms = service.requests(QStringLiteral("confirm"));
    EXPECT_EQ(confirms.size(), 2) << QJsonDocument(confirms).toJson().toStdString();
    // The firmware the core handed to the SDK as a file is gone in both outcomes.
    EXPECT_EQ(temporary_files_left(), QStringList());
}

// A library in the SDK's place that hangs as it is loaded on trial (no digest beside it): the
// window's thread goes on with its events while the trial runs, and the run's stop ends the trial
// and leaves the device undone.
TEST_F(window_sdk_flash_test, window_goes_on_while_a_library_that_hangs_is_tried_and_the_stop_ends_the_trial)
{
    ASSERT_TRUE(QFile::remove(program_file(QStringLiteral("libUlvarSDK.so.sha256"))));
    ASSERT_TRUE(QFile::remove(program_file(QStringLiteral("libUlvarSDK.so"))));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TAVRINE_TRIAL_SUBJECT_PATH), program_file(QStringLiteral("libUlvarSDK.so"))));
    const QString mark = temporary.filePath(QStringLiteral("trial.pid"));
    const test_support::trial_subject_doing hangs(QStringLiteral("hang:") + mark);
    const QString ident = run_one_sdk_device();
    ASSERT_TRUE(wait_until([&] { return test_support::hanging_trial(mark) > 0; }, 60000));
    const pid_t trial = test_support::hanging_trial(mark);
    // The window's thread turns its events while the trial hangs.
    EXPECT_TRUE(turns_its_events());
    EXPECT_FALSE(test_support::process_ended(trial));

    c->stop_run(QStringLiteral("the test"));
    EXPECT_TRUE(wait_until([&] { return test_support::process_ended(trial); }, 60000));
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    const main_model::record* r = row_of(ident);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->status.contains(QStringLiteral("did not end within"))) << r->status.toStdString();
    EXPECT_FALSE(r->status.startsWith(QStringLiteral("Failed"))) << r->status.toStdString();
    EXPECT_EQ(temporary_files_left(), QStringList{QStringLiteral("trial.pid")});
}

// The device SDK in the program's folder (with its digest, so it is started without a trial) whose
// start never returns: the window's thread goes on with its events while the start hangs on a
// thread of its own, and the run's stop leaves the device undone before its upload. The test lets
// the start return at its end, so that nothing of it outlives the test.
TEST_F(window_sdk_flash_test, window_goes_on_while_the_sdk_start_does_not_return)
{
    const QByteArray stand_in = test_support::read_file(QStringLiteral(TAVRINE_SDK_STAND_IN_PATH));
    ASSERT_FALSE(stand_in.isEmpty());
    ASSERT_TRUE(test_support::write_file(program_file(QStringLiteral("libUlvarSDK.so")), stand_in));
    ASSERT_TRUE(test_support::write_file(program_file(QStringLiteral("libUlvarSDK.so.sha256")),
                                         QCryptographicHash::hash(stand_in, QCryptographicHash::Sha256).toHex() +
                                             "  libUlvarSDK.so\n"));
    const QString mark = program_file(QStringLiteral("start.pid"));
    const QByteArray release = QFile::encodeName(mark + QStringLiteral(".release"));
    ASSERT_EQ(::mkfifo(release.constData(), 0600), 0);
    const test_support::sdk_stand_in_doing hangs(QStringLiteral("init-hang:") + mark);
    const QString ident = run_one_sdk_device();
    ASSERT_TRUE(wait_until([&] { return test_support::hanging_trial(mark) > 0; }, 60000));
    // In this process: no trial ran it.
    EXPECT_EQ(test_support::hanging_trial(mark), ::getpid());
    EXPECT_TRUE(turns_its_events());

    c->stop_run(QStringLiteral("the test"));
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, 60000));
    const main_model::record* r = row_of(ident);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status.toStdString(), "Not done: the run was stopped before its upload");
    EXPECT_TRUE(latest_upload(devsim.device(0).id).isEmpty());

    const int writer = ::open(release.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(writer);
}
