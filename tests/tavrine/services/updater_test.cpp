/*
 * Drives the updater against a simulated repository, and the real installer binary against files
 * on disk, to check which builds are announced, staged, installed or refused. The updater tests
 * share one simulator and work in a temporary current folder, since that is where builds are
 * staged. Most of them wait for an announcement, ask for the download and then look at the
 * recorded signals and the staged files. The installer tests use no network: they sign a build
 * themselves, put it in place and run the installer as a child process. Small shell scripts play
 * the old and the new tool, and the text they leave in restarted.marker shows which one ran.
 */
#include "services/staged_update.h"
#include "services/update_repository.h"
#include "services/updater.h"

#include "ed25519_signer.h"

#include "support/file_bytes.h"
#include "support/servicesim_fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <vector>

namespace {

// The build the tests claim to be running. An offer has to lie above it to be announced: 1970
// does, while 1964 itself and 1900 do not.
constexpr uint own_revision = 1964;
// The texts are compared whole, because the refusals share this one title and only the message
// tells which check turned a download down.
const QString error_title = QStringLiteral("Ошибка обновления");
const QString wrong_file = QStringLiteral("Получен неправильный файл обновления.");
const QString cannot_save = QStringLiteral("Невозможно сохранить файл обновления.");
const QString no_key = QStringLiteral("Не задан ключ проверки обновлений: файл обновления не будет установлен.");
const QString not_signed = QStringLiteral("Файл обновления не подписан: он не будет установлен.");
const QString bad_signature = QStringLiteral("Подпись файла обновления неверна: он не будет установлен.");

// The build that replaces the fake tool in the end-to-end test: a script that leaves a marker in
// its working folder, padded past the smallest accepted build size.
QByteArray tool_build()
{
    // The script exits before the padding, and the padding sits behind a comment sign, so the
    // shell does not try to run it. The 60000 filler bytes alone exceed the 51200 that a build
    // needs. The marker path is relative and so lands in whatever folder the script is started in.
    return "#!/bin/sh\necho 'new build' > restarted.marker\nexit 0\n# " + QByteArray(60000, 'x') + "\n";
}

// Runs the Qt event loop in short slices, because signals and network replies are delivered on
// this same thread and a plain sleep would hold them back. The condition is tested before the
// first slice, so one that already holds returns at once. It is called again and again and must
// bear repetition. The limit is only looked at between slices, so a wait can overrun it a little.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        // With nothing pending this returns at once rather than after 20 ms; the short sleep after
        // it keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets replies that are on the wire arrive, for checks that something did not happen.
void settle(int ms = 400)
{
    // The condition cannot come true, so the full time passes while events are still handled; the
    // result says nothing and is dropped.
    wait_until([] { return false; }, ms);
}

// Turns the updater's signals into values a test can poll. The connections hold the address of
// this object, so it must not be copied or moved, and it has to exist before the updater is
// started or an early signal would be lost.
struct updater_recorder {
    explicit updater_recorder(updater& u)
    {
        QObject::connect(&u, &updater::new_update_available,
                         [this](updater::update_info info) { infos.push_back(info); });
        QObject::connect(&u, &updater::downloaded, [this] { ++downloads; });
        QObject::connect(&u, &updater::warning, [this](QString title, QString text) {
            warnings.push_back({title, text});
        });
    }
    std::vector<updater::update_info> infos;
    int downloads = 0;
    std::vector<std::pair<QString, QString>> warnings;
};

// The simulator and its key live for the whole suite, while the temporary folders are members and
// so are new for each test. State a test leaves in the simulator therefore has to be reset, but
// files on disk do not.
class updater_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The script is written and closed before the start, so the file that build 2000 refers to
        // is complete when the simulator receives its configuration.
        sim = new test_support::servicesim_fixture;
        QFile script(sim->file_path("tool_build.sh"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(tool_build());
        script.close();
        // Build 1970 is the ordinary case and the one offered by default; 1980 sits exactly on the
        // smallest accepted size; 2000 is a script that can really be run. Tests pick another one
        // by changing the offer.
        const QJsonArray builds{
            QJsonObject{
                {"platform", "l"},
                {"revision", 1970},
                {"time", "02.03.2024 10:20:30"},
                {"file", QJsonObject{{"size", 65536}, {"seed", 1970}}},
                {"changelog",
                 QJsonArray{QJsonObject{{"message", "Faster uploads"}, {"important", true}, {"since_rev", 1965}},
                            QJsonObject{{"message", "Fixes"}, {"since_rev", 1966}}}}},
            QJsonObject{{"platform", "l"}, {"revision", 1980}, {"file", QJsonObject{{"size", 51200}}}},
            QJsonObject{{"platform", "l"}, {"revision", 2000}, {"file", QJsonObject{{"path", "tool_build.sh"}}}},
            // Build 1970's bytes and signature, served again as a newer build.
            QJsonObject{{"platform", "l"},
                        {"revision", 1990},
                        {"file", QJsonObject{{"size", 65536}, {"seed", 1970}}},
                        {"signed_as", 1970}},
        };
        ASSERT_TRUE(sim->start(QJsonObject{{"repo", QJsonObject{{"offer", 1970}, {"builds", builds}}}}))
            << sim->error().toStdString();
        // Read only after the start has succeeded. An Ed25519 public key is 32 raw bytes, so any
        // other length points to a broken setup and not to a fault in the updater.
        key = new QByteArray(sim->public_key());
        ASSERT_EQ(key->size(), 32);
    }
    static void TearDownTestSuite()
    {
        // Deleting is harmless even if the setup stopped early, since both pointers start as null.
        delete sim;
        delete key;
        sim = nullptr;
        key = nullptr;
    }

    void SetUp() override
    {
        // Offers, faults and recorded requests of the previous test would otherwise still be in
        // the shared simulator and upset the request counts.
        ASSERT_TRUE(sim->reset());
        ASSERT_TRUE(dir.isValid());
        // The current folder belongs to the whole process, so it is remembered here and put back
        // in TearDown, before the temporary folder is deleted. Without that, later tests would run
        // in a folder that no longer exists.
        previous_dir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_dir); }

    // Returns the updater unstarted, so that a recorder can be attached first. The first argument
    // is the platform, which shows up as "l" in the request paths. Leaving out the key gives the
    // case in which a build is announced but cannot be verified.
    std::unique_ptr<updater> make_updater(bool with_key = true) const
    {
        auto u = std::make_unique<updater>(1, own_revision, program_folder.path());
        u->set_repository(QHostAddress::LocalHost, sim->port());
        if (with_key)
            u->set_public_key(*key);
        return u;
    }

    // Starts the first check and waits for its result. The recorder must already be connected to
    // the same updater. False means that no announcement came within the default 15 seconds.
    bool announce(updater& u, updater_recorder& r) const
    {
        u.start();
        return wait_until([&r] { return !r.infos.empty(); });
    }

    // Only existence counts, so a partly written file would be noticed too: a false result means
    // that nothing at all was left under the staging name.
    bool staged() const { return QFileInfo::exists(dir.filePath(staged_update::staging_file_name)); }

    // Asks the simulator for the digest of the bytes it serves, so the tests need no copy of the
    // build. An unknown revision gives an empty string, which matches no real digest and makes the
    // comparison fail.
    static QString build_md5(int revision)
    {
        for (const QJsonValue& build : sim->info()["builds"].toArray())
            if (build["revision"].toInt() == revision)
                return build["md5"].toString();
        return {};
    }

    // Owned by the suite: created in SetUpTestSuite, freed in TearDownTestSuite and valid only in
    // between.
    static test_support::servicesim_fixture* sim;
    static QByteArray* key;
    // The working folder, where builds are staged.
    QTemporaryDir dir;
    QString previous_dir;
    // The tool's own folder, which holds no installer.
    QTemporaryDir program_folder;
};

test_support::servicesim_fixture* updater_test::sim = nullptr;
QByteArray* updater_test::key = nullptr;

TEST_F(updater_test, check_announces_a_newer_build_once)
{
    auto u = make_updater();
    updater_recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    const QJsonArray checks = sim->requests("check");
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0]["path"].toString(), "/repo/check/l/1964/");

    const updater::update_info& info = r.infos.front();
    EXPECT_EQ(info.latest, 1970);
    // The date is read day first: "02.03.2024" is 2 March, not 3 February.
    EXPECT_EQ(info.time, QDateTime(QDate(2024, 3, 2), QTime(10, 20, 30)));
    ASSERT_EQ(info.changelog.size(), 2);
    EXPECT_EQ(info.changelog[0].message, "Faster uploads");
    EXPECT_TRUE(info.changelog[0].important);
    EXPECT_EQ(info.changelog[1].since_rev, 1966);
    // The page opens with the group for 1966 although that entry comes second in the list, so the
    // newest changes are shown first.
    EXPECT_TRUE(updater::changelog_html(info).startsWith(
        "<h3>Изменения:</h3><div style='margin-top: 2px;'>Начиная со сборки 1966:"));

    // Triggers a second check by hand. Waiting for the second request proves that it took place,
    // and settling gives its answer time to arrive; the count of one then shows that the same
    // build is not announced again.
    u->timeout();
    ASSERT_TRUE(wait_until([] { return sim->requests("check").size() == 2; }));
    settle();
    EXPECT_EQ(r.infos.size(), 1u);
    u->stop();
}

TEST_F(updater_test, builds_not_above_the_own_one_are_never_announced)
{
    // The running build itself and an older one. The equal number is the edge where a comparison
    // that is off by one would announce the build already in use.
    for (const int offer : {1964, 1900}) {
        ASSERT_TRUE(sim->set_repo({{"offer", offer}}));
        // The wait below expects exactly one check, so the request from the previous round must
        // not be counted.
        ASSERT_TRUE(sim->clear_requests());
        auto u = make_updater();
        updater_recorder r(*u);
        u->start();
        ASSERT_TRUE(wait_until([] { return sim->requests("check").size() == 1; }));
        // The request being seen does not mean that its answer has been handled; without this
        // pause the test could pass before an announcement had a chance to appear.
        settle();
        EXPECT_TRUE(r.infos.empty()) << offer;
    }
}

TEST_F(updater_test, failed_or_odd_checks_are_silent_and_bounded)
{
    // The server error carries a body that offers build 1970, so it shows that the status is
    // respected and not just the content. The terabyte answer sends only 4096 bytes and must be
    // judged by its announced length; the 2 MiB one announces none and must be judged by what
    // arrives.
    struct {
        const char* what;
        QJsonObject fault;
    } const cases[] = {
        {"server error", {{"http_status", 500}, {"body", R"({"latest": 1970, "time": "", "changelog": {}})"}}},
        {"no newer build", {{"body", "{}"}}},
        {"not JSON", {{"body", "<html></html>"}}},
        {"dropped", {{"drop", true}}},
        {"silent", {{"silent", true}}},
        {"announces a terabyte", {{"flood", 4096}, {"announce", double(qint64(1) << 40)}}},
        {"2 MiB without a length", {{"flood", 2 << 20}, {"announce", QJsonValue::Null}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sim->reset());
        ASSERT_TRUE(sim->set_repo({{"check", c.fault}}));
        // The check keeps its usual time-out: a short one starts before the connection does, and
        // on a loaded machine it ended the check before the repository ever saw it. The answers
        // that never end are ended by their announced or delivered size, or by the release below.
        auto u = make_updater();
        updater_recorder r(*u);
        u->start();
        ASSERT_TRUE(wait_until([] { return !sim->requests("check").isEmpty(); })) << c.what;
        settle(800);
        // Qt sends a request once more when the connection closes without an answer.
        sim->release();
        EXPECT_TRUE(r.infos.empty()) << c.what;
        // A failed check stays quiet because the user did not ask for it; a failed download, in
        // contrast, raises a warning.
        EXPECT_TRUE(r.warnings.empty()) << c.what;

        // The same updater still works once the repository answers again.
        ASSERT_TRUE(sim->set_repo({{"check", QJsonObject()}}));
        // Calls the timer's handler directly instead of waiting for the next regular check. It
        // would bring no announcement if the failed check had left the updater believing that one
        // was still running.
        u->timeout();
        EXPECT_TRUE(wait_until([&r] { return !r.infos.empty(); })) << c.what;
    }
}

// A key alone is not enough to cause traffic: without a repository address the base stays empty,
// and the unfiltered request list shows that nothing of any kind was asked for.
TEST_F(updater_test, no_repository_means_no_check)
{
    updater u(1, own_revision, program_folder.path());
    u.set_public_key(*key);
    u.start();
    settle();
    EXPECT_TRUE(u.repository_base().isEmpty());
    EXPECT_TRUE(sim->requests().isEmpty());
}

TEST_F(updater_test, signed_download_is_staged_whole)
{
    auto u = make_updater();
    updater_recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    u->download(true);
    // Either outcome ends the wait, so a refusal fails at once on the warnings below and not as a
    // time-out without a reason.
    ASSERT_TRUE(wait_until([&r] { return r.downloads == 1 || !r.warnings.empty(); }));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.downloads, 1);
    // Reports the flag handed to download; the next test passes false and expects false here.
    EXPECT_TRUE(u->postponed());
    const QJsonArray downloads = sim->requests("download");
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads[0]["path"].toString(), "/repo/file/l/1970/");
    const QByteArray staged_bytes = test_support::read_file(dir.filePath(staged_update::staging_file_name));
    EXPECT_EQ(staged_bytes.size(), 65536);
    EXPECT_EQ(QCryptographicHash::hash(staged_bytes, QCryptographicHash::Md5).toHex(), build_md5(1970).toLatin1());
    // The signature is stored beside the build together with its number, so that a later start can
    // verify the pair without the network. Reading it back with the real parser and verifying it
    // against the staged bytes checks just that.
    const auto record =
        staged_update::parse_signature_file(test_support::read_file(dir.filePath(staged_update::signature_file_name)));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->build, 1970);
    EXPECT_TRUE(update_repository::verify_build_signature(1970, staged_bytes, record->signature, *key));
}

TEST_F(updater_test, build_of_exactly_51200_bytes_is_staged)
{
    // The lower edge of the size check: 51200 bytes are accepted here, while the table further
    // down has 51199 bytes refused.
    ASSERT_TRUE(sim->set_repo({{"offer", 1980}}));
    auto u = make_updater();
    updater_recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return r.downloads == 1 || !r.warnings.empty(); }));
    EXPECT_EQ(r.downloads, 1);
    EXPECT_FALSE(u->postponed());
    EXPECT_EQ(QFileInfo(dir.filePath(staged_update::staging_file_name)).size(), 51200);
}

TEST_F(updater_test, unsigned_failed_or_short_downloads_are_never_staged)
{
    // Several rows are built to get past the earlier checks. The replaced file has 60000 bytes,
    // enough for the size limit, so only its signature can fail. The error page is just as long,
    // so the status must reject it. The download cut at 60000 of 65536 bytes is also long enough
    // and has to be recognised as incomplete. A missing or malformed signature is refused before
    // the build is requested.
    struct {
        const char* what;
        const char* signature;
        QJsonObject download;
        QString text;
        bool fetched;  // whether the build is requested at all
        // Short only where the time-out is what ends the download: a loaded machine may take
        // longer to deliver a whole build, which must then fail on its bytes, not on time.
        int timeout_ms = updater::default_check_timeout_ms;
    } const cases[] = {
        {"no signature", "none", {}, not_signed, false},
        {"malformed signature", "malformed", {}, not_signed, false},
        {"signature over other bytes", "bad", {}, bad_signature, true},
        {"signature by another key", "wrong_key", {}, bad_signature, true},
        {"other file in its place", "good", {{"body", QString(60000, 'x')}}, bad_signature, true},
        {"one byte short", "good", {{"short", 51199}}, wrong_file, true},
        {"error page", "good", {{"http_status", 404}, {"body", QString(60000, 'x')}}, wrong_file, true},
        {"connection dropped", "good", {{"drop", true}}, wrong_file, true},
        {"cut off midway", "good", {{"truncate_at", 60000}}, wrong_file, true},
        {"never answers", "good", {{"silent", true}}, wrong_file, true, 2000},
        // The limit below is 1 MiB; the repository then holds the connection, so only the size
        // check ends the download in time.
        {"announces 2 GiB", "good", {{"flood", 4096}, {"announce", double(qint64(2) << 30)}}, wrong_file, true, 60000},
        {"sends 2 MiB whole", "good", {{"flood", 2 << 20}}, wrong_file, true, 60000},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sim->reset());
        // Changes build 1970 because that is the one offered after a reset.
        ASSERT_TRUE(sim->set_build("l", 1970, {{"signature", c.signature}, {"download", c.download}})) << c.what;
        auto u = make_updater();
        updater_recorder r(*u);
        ASSERT_TRUE(announce(*u, r)) << c.what;
        // Set after the check, so that the check is not cut off on a loaded machine.
        u->set_timeouts(c.timeout_ms, c.timeout_ms);
        // The limit is 1048576 bytes: the genuine 65536 fit, the 2097152 of the last row do not.
        u->set_max_download_size(1 << 20);
        u->download(false);
        // This wait gives up after 15 seconds. The two oversized rows have a time-out of 60
        // seconds, so they pass only if the size ends the download, not the clock.
        ASSERT_TRUE(wait_until([&r] { return r.downloads > 0 || !r.warnings.empty(); })) << c.what;
        sim->release();
        EXPECT_EQ(r.downloads, 0) << c.what;
        // Must stop the test when it fails, since the next lines read the first entry. Exactly one
        // also rules out a second warning for the same failure.
        ASSERT_EQ(r.warnings.size(), 1u) << c.what;
        EXPECT_EQ(r.warnings[0].first, error_title) << c.what;
        EXPECT_EQ(r.warnings[0].second, c.text) << c.what;
        EXPECT_EQ(!sim->requests("download").isEmpty(), c.fetched) << c.what;
        EXPECT_FALSE(staged()) << c.what;
    }
}

TEST_F(updater_test, nothing_is_staged_without_a_public_key)
{
    auto u = make_updater(false);
    updater_recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    // The build is announced even without a key; it is the download that is refused, and before
    // anything is requested.
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return !r.warnings.empty(); }));
    EXPECT_EQ(r.warnings[0].second, no_key);
    EXPECT_TRUE(sim->requests("download").isEmpty());
    EXPECT_FALSE(staged());
}

TEST_F(updater_test, build_served_again_under_a_newer_number_is_refused)
{
    // The signature covers the build number as well as the bytes. Entry 1990 carries what was
    // signed for 1970, so the bytes are genuine and yet verification for 1990 fails. Otherwise an
    // old build could be passed off as an update.
    ASSERT_TRUE(sim->set_repo({{"offer", 1990}}));
    auto u = make_updater();
    updater_recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    EXPECT_EQ(r.infos.front().latest, 1990);
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return r.downloads > 0 || !r.warnings.empty(); }));
    EXPECT_EQ(r.downloads, 0);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].second, bad_signature);
    EXPECT_FALSE(staged());
}

TEST_F(updater_test, installing_a_download_now_takes_the_lock_like_a_start)
{
    auto u = make_updater();
    updater_recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return r.downloads > 0 || !r.warnings.empty(); }));
    ASSERT_EQ(r.downloads, 1);
    const QString lock = dir.filePath(staged_update::lock_file_name);

    // Another start of the tool has handed the build to an installer meanwhile: no second one.
    {
        // Only the existence of the lock matters; leaving the block closes the file.
        QFile other(lock);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    // True here cannot come from a launch, because the program folder has no installer. It means
    // that another start already has the build in hand, so this one has nothing more to do.
    EXPECT_TRUE(u->install_now());
    EXPECT_TRUE(staged());
    ASSERT_TRUE(QFile::remove(lock));

    // The tool's folder holds no installer: nothing starts, the lock goes again and the staged
    // build stays for the next start.
    EXPECT_FALSE(u->install_now());
    // A lock left behind after a failed launch would make the next start believe that an installer
    // is at work.
    EXPECT_FALSE(QFileInfo::exists(lock));
    EXPECT_TRUE(staged());
}

TEST_F(updater_test, unwritable_staging_file_is_reported)
{
    // A folder under the staging name makes the write fail for every user, whereas withdrawn
    // permissions would not stop a test run as root.
    ASSERT_TRUE(QDir(dir.path()).mkdir(staged_update::staging_file_name));
    auto u = make_updater();
    updater_recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return r.downloads > 0 || !r.warnings.empty(); }));
    EXPECT_EQ(r.downloads, 0);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].second, cannot_save);
}

TEST_F(updater_test, signed_build_replaces_the_tool_and_the_tool_restarts)
{
    // The program folder: the installer and a tool that must not run again as it is.
    const QString installer = dir.filePath("updater");
    // Here the temporary folder is both working folder and program folder, so the installer finds
    // the staged build and the tool to replace in one place.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_UPDATER_PATH), installer));
    const QFileDevice::Permissions executable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    ASSERT_TRUE(QFile::setPermissions(installer, executable));
    const QString tool = dir.filePath("tavrine");
    {
        QFile old_tool(tool);
        ASSERT_TRUE(old_tool.open(QIODevice::WriteOnly));
        old_tool.write("#!/bin/sh\necho 'old build' > restarted.marker\n");
    }
    ASSERT_TRUE(QFile::setPermissions(tool, executable));

    ASSERT_TRUE(sim->set_repo({{"offer", 2000}}));
    auto u = make_updater();
    updater_recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    EXPECT_EQ(r.infos.front().latest, 2000);
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return r.downloads > 0 || !r.warnings.empty(); }));
    ASSERT_EQ(r.downloads, 1);

    // What main does at the next start, without posting the quit into this test's event loop.
    const staged_update::outcome outcome = staged_update::prepare(QDir::currentPath(), *key, own_revision, [this] {
        return updater::launch_installer(1, own_revision, *key, dir.path());
    });
    EXPECT_EQ(outcome.what, staged_update::action::installer_started) << outcome.message.toStdString();

    const QString marker = dir.filePath("restarted.marker");
    // The content is compared and not just the existence, since the shell creates the marker
    // before it writes the text. The installer works in a process of its own, hence the generous
    // limit. Once the new tool has written this, the replacement is over and the folder can be
    // examined.
    ASSERT_TRUE(wait_until([&marker] { return test_support::read_file(marker) == "new build\n"; }, 60000))
        << "marker: " << test_support::read_file(marker).constData();
    EXPECT_EQ(test_support::read_file(tool), tool_build());
    EXPECT_TRUE(QFileInfo(tool).isExecutable());
    EXPECT_FALSE(staged());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(staged_update::signature_file_name)));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(staged_update::lock_file_name)));
    // The next start of the new tool goes ahead normally.
    EXPECT_EQ(staged_update::prepare(QDir::currentPath(), *key, own_revision, [] { return false; }).what,
              staged_update::action::start_normally);
}

}  // namespace

namespace {

// A program folder with the installer and an old tool that leaves its marker when started.
class installer_test : public ::testing::Test {
protected:
    // Each test gets its own installer copy and an old tool, both executable, in a folder that
    // serves as working folder too.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        installer = dir.filePath("updater");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_UPDATER_PATH), installer));
        ASSERT_TRUE(QFile::setPermissions(installer, executable));
        tool = dir.filePath("tavrine");
        write(tool, old_tool);
        ASSERT_TRUE(QFile::setPermissions(tool, executable));
    }

    // A failed assertion leaves only this helper, not the calling test, though the failure is
    // still recorded. Truncating an existing file keeps its permissions, so the tool can be
    // rewritten between rounds and stays executable.
    static void write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
    }

    // Signs the message made of number and bytes, not the bytes alone, so a signature made for
    // 1969 does not verify for the same bytes under 1970.
    QByteArray sign(int build, const QByteArray& bytes) const
    {
        return signer.sign(update_repository::signed_message(build, bytes));
    }

    // Runs the installer as the tool starts it, but waits for it; its exit code and what it said.
    std::pair<int, QByteArray> run_installer(const QStringList& arguments) const
    {
        QProcess process;
        // No argument names a folder, so the installer finds the staged files through its working
        // folder.
        process.setWorkingDirectory(dir.path());
        process.start(installer, arguments);
        // Also false when the program could not be started. The code -1 differs from the 0, 1, 6
        // and 7 the tests expect, so a hang cannot be mistaken for a refusal.
        if (!process.waitForFinished(20000))
            return {-1, "did not finish"};
        return {process.exitCode(), process.readAllStandardError()};
    }

    // The installer receives the running build and the public key, as 64 hex digits, so that it
    // can repeat the checks on its own and need not rely on what the tool found earlier.
    QStringList arguments() const
    {
        return {"--build", QString::number(own_revision), "--key", QString::fromLatin1(signer.public_key().toHex())};
    }

    QString marker() const { return dir.filePath("restarted.marker"); }

    const QFileDevice::Permissions executable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QByteArray old_tool = "#!/bin/sh\necho 'old build' > restarted.marker\n";
    QTemporaryDir dir;
    test_support::ed25519_signer signer;
    QString installer;
    QString tool;
};

TEST_F(installer_test, build_swapped_after_the_tool_checked_it_is_never_installed)
{
    const QByteArray good = tool_build();
    // Long enough for the size limit, so that it is the signature that has to stop it.
    const QByteArray evil = "#!/bin/sh\necho 'evil build' > restarted.marker\n# " + QByteArray(60000, 'e') + "\n";
    ASSERT_TRUE(staged_update::stage(dir.path(), good, 1970, sign(1970, good)));

    // The tool verifies and starts the installer; the file is replaced in between.
    std::pair<int, QByteArray> result;
    // The swap happens inside the callback, that is after prepare has verified the good build and
    // before the installer reads the file. The tool therefore reports a started installer, and
    // only the installer's own check can still notice the change.
    const staged_update::outcome outcome = staged_update::prepare(dir.path(), signer.public_key(), own_revision, [&] {
        QFile::remove(dir.filePath(staged_update::staging_file_name));
        write(dir.filePath(staged_update::staging_file_name), evil);
        result = run_installer(arguments());
        return true;
    });
    EXPECT_EQ(outcome.what, staged_update::action::installer_started);
    EXPECT_EQ(result.first, 1);
    EXPECT_TRUE(result.second.contains("signature does not verify")) << result.second.constData();
    EXPECT_EQ(test_support::read_file(tool), old_tool);
    // The old tool starts again; the files are cleared.
    ASSERT_TRUE(wait_until([this] { return test_support::read_file(marker()) == "old build\n"; }));
    for (const QString& name :
         {staged_update::staging_file_name, staged_update::signature_file_name, staged_update::lock_file_name})
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
}

TEST_F(installer_test, restarted_tool_gets_the_arguments_and_in_place_its_exit_code_is_the_installers)
{
    // Both builds say what they were started with and end with a code of their own.
    const QByteArray build =
        "#!/bin/sh\nprintf 'new %s\\n' \"$@\" > restarted.marker\nexit 7\n# " + QByteArray(60000, 'x') + "\n";
    // The "--" in the middle must reach the tool: only the first one on the installer's command
    // line separates the two sets. The name with spaces must stay a single argument, which printf
    // shows by giving it one line.
    const QStringList tool_arguments{"--batch", "--", "list with spaces.csv"};
    // In place, the caller receives the exit code of the restarted tool: 7 from the new build, 6
    // from the old one after a refusal. Detached, the installer reports its own 0 and the tool's
    // code is not seen.
    struct {
        const char* what;
        bool signed_right;
        QStringList extra;
        int exit_code;
        QString marker;
    } const cases[] = {
        {"installed, in place", true, {"--in-place"}, 7, "new --batch\nnew --\nnew list with spaces.csv\n"},
        {"refused, in place", false, {"--in-place"}, 6, "old --batch\nold --\nold list with spaces.csv\n"},
        {"installed, detached", true, {}, 0, "new --batch\nnew --\nnew list with spaces.csv\n"},
    };
    for (const auto& c : cases) {
        // The first round replaces the tool, so the old script is put back before each one.
        write(tool, "#!/bin/sh\nprintf 'old %s\\n' \"$@\" > restarted.marker\nexit 6\n");
        QFile::remove(marker());
        // The wrong signature is a real one by the right key, but made for 1969 and filed under
        // 1970.
        ASSERT_TRUE(
            staged_update::stage(dir.path(), build, 1970, c.signed_right ? sign(1970, build) : sign(1969, build)));
        const auto result = run_installer(arguments() + c.extra + QStringList{"--"} + tool_arguments);
        EXPECT_EQ(result.first, c.exit_code) << c.what << ": " << result.second.constData();
        EXPECT_TRUE(wait_until([&] { return test_support::read_file(marker()) == c.marker.toUtf8(); }))
            << c.what << ": " << test_support::read_file(marker()).constData();
    }
}

TEST_F(installer_test, refuses_what_it_cannot_verify_and_restarts_the_old_tool)
{
    const QByteArray build = tool_build();
    const test_support::ed25519_signer stranger;
    // Takes the number written in the file separately from the one that was signed, so that the
    // two can be made to disagree.
    const auto text = [](int number, const QByteArray& signature) {
        return staged_update::signature_file_text(number, signature);
    };
    // The genuine signature for 1950 fails only because 1950 is below 1964; the same signature
    // filed under 1990 passes that comparison but no longer verifies. In the "usage" row the key
    // is well formed, 64 hex digits, so it is the missing build number that is rejected. The last
    // row shows that the number passed in is what counts: 1970 is not newer than 1980.
    struct {
        const char* what;
        QByteArray signature_file;  // null: none
        QStringList arguments;  // empty: the usual ones
        const char* said;
    } const cases[] = {
        {"no signature", QByteArray(), {}, "cannot open"},
        {"signature by another key",
         text(1970, stranger.sign(update_repository::signed_message(1970, build))),
         {},
         "does not verify"},
        {"older build signed as itself", text(1950, sign(1950, build)), {}, "not newer than the running build 1964"},
        {"build replayed under a new number", text(1990, sign(1950, build)), {}, "does not verify"},
        {"signature of the bare file", text(1970, signer.sign(build)), {}, "does not verify"},
        {"started without the running build", text(1970, sign(1970, build)), {"--key", QString(64, 'a')}, "usage"},
        {"started with another key",
         text(1970, sign(1970, build)),
         {"--build", "1964", "--key", QString::fromLatin1(stranger.public_key().toHex())},
         "does not verify"},
        {"started with a newer running build",
         text(1970, sign(1970, build)),
         {"--build", "1980", "--key", QString::fromLatin1(signer.public_key().toHex())},
         "not newer"},
    };
    for (const auto& c : cases) {
        // A marker from the previous round would satisfy the wait below before the tool had been
        // started again.
        QFile::remove(marker());
        write(dir.filePath(staged_update::staging_file_name), build);
        QFile::remove(dir.filePath(staged_update::signature_file_name));
        // A null array means that no file is written at all, which differs from an empty file.
        if (!c.signature_file.isNull())
            write(dir.filePath(staged_update::signature_file_name), c.signature_file);
        const auto result = run_installer(c.arguments.isEmpty() ? arguments() : c.arguments);
        EXPECT_EQ(result.first, 1) << c.what;
        EXPECT_TRUE(result.second.contains(c.said)) << c.what << ": " << result.second.constData();
        EXPECT_EQ(test_support::read_file(tool), old_tool) << c.what;
        EXPECT_TRUE(wait_until([this] { return test_support::read_file(marker()) == "old build\n"; })) << c.what;
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(staged_update::staging_file_name))) << c.what;
    }
}

TEST_F(installer_test, lock_that_is_a_fifo_neither_holds_up_the_installer_nor_outlives_it)
{
    const QByteArray build = tool_build();
    ASSERT_TRUE(staged_update::stage(dir.path(), build, 1970, sign(1970, build)));
    const QString lock = dir.filePath(staged_update::lock_file_name);
    // Opening a FIFO for writing normally blocks until someone reads from it, and nobody does
    // here. An installer that simply opened the lock would hang until run_installer gives up after
    // 20 seconds.
    ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    const auto result = run_installer(arguments());
    EXPECT_EQ(result.first, 0) << result.second.constData();
    EXPECT_EQ(test_support::read_file(tool), build);
    EXPECT_TRUE(wait_until([this] { return test_support::read_file(marker()) == "new build\n"; }));
    EXPECT_FALSE(QFileInfo::exists(lock));
}

TEST_F(installer_test, tool_and_installer_read_signature_files_by_the_same_rules)
{
    const QByteArray build = tool_build();
    // An Ed25519 signature has 64 bytes, which Base64 turns into 22 groups of four characters, 88
    // in all, ending in two padding signs. Taking the first 86 therefore drops just the padding.
    const QByteArray line = sign(1970, build).toBase64();
    ASSERT_EQ(line.size(), 88);
    // What the tool writes, and what it does not: each is taken by both readers or by neither.
    const struct {
        const char* what;
        QByteArray text;
        bool taken;
    } cases[] = {
        {"as written", "1970\n" + line + "\n", true},
        {"padding only", "1970\n====\n", false},
        {"line ends CRLF", "1970\r\n" + line + "\r\n", false},
        {"blank before the build", " 1970\n" + line + "\n", false},
        {"blank before the signature", "1970\n " + line + "\n", false},
        {"NUL after the signature", "1970\n" + line + QByteArray(1, '\0') + "\n", false},
        {"padding missing", "1970\n" + line.left(86) + "\n", false},
        {"no final line feed", "1970\n" + line, false},
        {"leading zero", "01970\n" + line + "\n", false},
        {"a third line", "1970\n" + line + "\nmore\n", false},
        {"sign before the build", "+1970\n" + line + "\n", false},
        {"build zero", "0\n" + line + "\n", false},
        {"build beyond 31 bits", "2147483648\n" + line + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(marker());
        write(dir.filePath(staged_update::staging_file_name), build);
        write(dir.filePath(staged_update::signature_file_name), c.text);
        EXPECT_EQ(staged_update::parse_signature_file(c.text).has_value(), c.taken);

        // The tool at its start hands the build on only when it can read the file ...
        int launches = 0;
        // The callback counts its calls and reports success, so a single launch is expected for a
        // readable file and none for the others.
        const staged_update::outcome outcome = staged_update::prepare(dir.path(), signer.public_key(), own_revision,
                                                                      [&launches] { return ++launches > 0; });
        EXPECT_EQ(launches, c.taken ? 1 : 0);
        EXPECT_EQ(outcome.what,
                  c.taken ? staged_update::action::installer_started : staged_update::action::start_normally)
            << outcome.message.toStdString();
        if (!c.taken) {
            EXPECT_TRUE(outcome.message.contains(QStringLiteral("no signature"))) << outcome.message.toStdString();
            // ... and the installer, started all the same, refuses it alike and cleans up.
            write(dir.filePath(staged_update::staging_file_name), build);
            write(dir.filePath(staged_update::signature_file_name), c.text);
        }
        const auto result = run_installer(arguments());
        EXPECT_EQ(result.first, c.taken ? 0 : 1) << result.second.constData();
        // The message has to appear in exactly the refused rows. That proves that the file failed
        // to parse, not that a parsed signature failed to verify.
        EXPECT_EQ(result.second.contains("no readable signature"), !c.taken) << result.second.constData();
        EXPECT_EQ(test_support::read_file(tool), c.taken ? build : old_tool);
        EXPECT_TRUE(wait_until(
            [this, &c] { return test_support::read_file(marker()) == (c.taken ? "new build\n" : "old build\n"); }));
        for (const QString& name :
             {staged_update::staging_file_name, staged_update::signature_file_name, staged_update::lock_file_name})
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
        // An accepted row has replaced the tool, and the next one expects the old script again.
        write(tool, old_tool);
    }
}

TEST_F(installer_test, lock_that_links_elsewhere_is_not_written_through)
{
    const QByteArray build = tool_build();
    ASSERT_TRUE(staged_update::stage(dir.path(), build, 1970, sign(1970, build)));
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim.txt");
    write(victim, "precious");
    // On Unix this makes a symbolic link, so opening the lock name for writing in the ordinary way
    // would truncate or overwrite the linked file.
    ASSERT_TRUE(QFile::link(victim, dir.filePath(staged_update::lock_file_name)));
    const auto result = run_installer(arguments());
    EXPECT_EQ(result.first, 0) << result.second.constData();
    EXPECT_EQ(test_support::read_file(victim), "precious");
    EXPECT_EQ(test_support::read_file(tool), build);
    // Looks at the name itself and not at its target, so it shows that the link is gone although
    // the file it pointed to still exists.
    EXPECT_FALSE(QFileInfo(dir.filePath(staged_update::lock_file_name)).isSymLink());
}

TEST_F(installer_test, installer_is_never_taken_from_the_working_folder)
{
    // The working folder holds a program named like the installer; the tool's own folder holds
    // none, and an unknown one is never taken for the working folder either.
    QTemporaryDir working;
    QTemporaryDir program_folder;
    const QString planted = working.filePath("updater");
    write(planted, "#!/bin/sh\ntouch planted.ran\n");
    ASSERT_TRUE(QFile::setPermissions(planted, executable));
    // This fixture leaves the current folder alone, so the test has to save and restore it itself,
    // before the temporary folder is removed.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    const bool started = updater::launch_installer(1, own_revision, signer.public_key(), program_folder.path());
    const bool started_without_folder = updater::launch_installer(1, own_revision, signer.public_key(), QString());
    // A program started by mistake would run detached; the pause gives it time to leave its trace
    // before the check for planted.ran.
    settle(500);
    QDir::setCurrent(previous);
    EXPECT_FALSE(started);
    EXPECT_FALSE(started_without_folder);
    EXPECT_FALSE(QFileInfo::exists(working.filePath("planted.ran")));
    // The path is built from the given folder, with a suffix that depends on the platform: none
    // for 1, ".exe" for 2. An unknown platform such as 7 gives an empty path.
    EXPECT_EQ(updater::installer_path(1, "/opt/tavrine"), "/opt/tavrine/updater");
    EXPECT_EQ(updater::installer_path(2, "/opt/tavrine"), "/opt/tavrine/updater.exe");
    EXPECT_TRUE(updater::installer_path(7, "/opt/tavrine").isEmpty());
}

}  // namespace
