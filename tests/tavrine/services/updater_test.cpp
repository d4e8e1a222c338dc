#include "services/staged_update.h"
#include "services/updater.h"

#include "support/servicesim_fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr uint own_revision = 1964;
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
    return "#!/bin/sh\necho 'new build' > restarted.marker\nexit 0\n# " + QByteArray(60000, 'x') + "\n";
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets replies that are on the wire arrive, for checks that something did not happen.
void settle(int ms = 400)
{
    wait_until([] { return false; }, ms);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct recorder {
    explicit recorder(updater& u)
    {
        QObject::connect(&u, &updater::new_update_available, [this](updater::update_info info) { infos.push_back(info); });
        QObject::connect(&u, &updater::downloaded, [this] { ++downloads; });
        QObject::connect(&u, &updater::warning, [this](QString title, QString text) {
            warnings.push_back({title, text});
        });
    }
    std::vector<updater::update_info> infos;
    int downloads = 0;
    std::vector<std::pair<QString, QString>> warnings;
};

class updater_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new test_support::servicesim_fixture;
        QFile script(sim->file_path("tool_build.sh"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(tool_build());
        script.close();
        const QJsonArray builds{
            QJsonObject{{"platform", "l"},
                        {"revision", 1970},
                        {"time", "02.03.2024 10:20:30"},
                        {"file", QJsonObject{{"size", 65536}, {"seed", 1970}}},
                        {"changelog", QJsonArray{QJsonObject{{"message", "Faster uploads"}, {"important", true}, {"since_rev", 1965}},
                                                 QJsonObject{{"message", "Fixes"}, {"since_rev", 1966}}}}},
            QJsonObject{{"platform", "l"}, {"revision", 1980}, {"file", QJsonObject{{"size", 51200}}}},
            QJsonObject{{"platform", "l"}, {"revision", 2000}, {"file", QJsonObject{{"path", "tool_build.sh"}}}},
        };
        ASSERT_TRUE(sim->start(QJsonObject{{"repo", QJsonObject{{"offer", 1970}, {"builds", builds}}}}))
            << sim->error().toStdString();
        key = new QByteArray(sim->public_key());
        ASSERT_EQ(key->size(), 32);
    }
    static void TearDownTestSuite()
    {
        delete sim;
        delete key;
        sim = nullptr;
        key = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(sim->reset());
        ASSERT_TRUE(dir.isValid());
        previous_dir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_dir); }

    std::unique_ptr<updater> make_updater(bool with_key = true) const
    {
        auto u = std::make_unique<updater>(1, own_revision);
        u->set_repository(QHostAddress::LocalHost, sim->port());
        if (with_key)
            u->set_public_key(*key);
        return u;
    }

    bool announce(updater& u, recorder& r) const
    {
        u.start();
        return wait_until([&r] { return !r.infos.empty(); });
    }

    bool staged() const { return QFileInfo::exists(dir.filePath(staged_update::staging_file_name)); }

    static QString build_md5(int revision)
    {
        for (const QJsonValue& build : sim->info()["builds"].toArray())
            if (build["revision"].toInt() == revision)
                return build["md5"].toString();
        return {};
    }

    static test_support::servicesim_fixture* sim;
    static QByteArray* key;
    QTemporaryDir dir;
    QString previous_dir;
};

test_support::servicesim_fixture* updater_test::sim = nullptr;
QByteArray* updater_test::key = nullptr;

TEST_F(updater_test, check_announces_a_newer_build_once)
{
    auto u = make_updater();
    recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    const QJsonArray checks = sim->requests("check");
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0]["path"].toString(), "/repo/check/l/1964/");

    const updater::update_info& info = r.infos.front();
    EXPECT_EQ(info.latest, 1970);
    EXPECT_EQ(info.time, QDateTime(QDate(2024, 3, 2), QTime(10, 20, 30)));
    ASSERT_EQ(info.changelog.size(), 2);
    EXPECT_EQ(info.changelog[0].message, "Faster uploads");
    EXPECT_TRUE(info.changelog[0].important);
    EXPECT_EQ(info.changelog[1].since_rev, 1966);
    EXPECT_TRUE(updater::changelog_html(info).startsWith("<h3>Изменения:</h3><div style='margin-top: 2px;'>Начиная со сборки 1966:"));

    u->timeout();
    ASSERT_TRUE(wait_until([] { return sim->requests("check").size() == 2; }));
    settle();
    EXPECT_EQ(r.infos.size(), 1u);
    u->stop();
}

TEST_F(updater_test, builds_not_above_the_own_one_are_never_announced)
{
    for (const int offer : {1964, 1900}) {
        ASSERT_TRUE(sim->set_repo({{"offer", offer}}));
        ASSERT_TRUE(sim->clear_requests());
        auto u = make_updater();
        recorder r(*u);
        u->start();
        ASSERT_TRUE(wait_until([] { return sim->requests("check").size() == 1; }));
        settle();
        EXPECT_TRUE(r.infos.empty()) << offer;
    }
}

TEST_F(updater_test, failed_or_odd_checks_are_silent_and_bounded)
{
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
        auto u = make_updater();
        u->set_timeouts(300, 300);
        recorder r(*u);
        u->start();
        // Qt sends a request once more when the connection closes without an answer.
        ASSERT_TRUE(wait_until([] { return !sim->requests("check").isEmpty(); })) << c.what;
        settle(800);
        sim->release();
        EXPECT_TRUE(r.infos.empty()) << c.what;
        EXPECT_TRUE(r.warnings.empty()) << c.what;

        // The same updater still works once the repository answers again; a loaded machine may
        // take longer than the short time-out to answer.
        ASSERT_TRUE(sim->set_repo({{"check", QJsonObject()}}));
        u->set_timeouts(updater::default_check_timeout_ms, updater::default_download_timeout_ms);
        u->timeout();
        EXPECT_TRUE(wait_until([&r] { return !r.infos.empty(); })) << c.what;
    }
}

TEST_F(updater_test, no_repository_means_no_check)
{
    updater u(1, own_revision);
    u.set_public_key(*key);
    u.start();
    settle();
    EXPECT_TRUE(u.repository_base().isEmpty());
    EXPECT_TRUE(sim->requests().isEmpty());
}

TEST_F(updater_test, signed_download_is_staged_whole)
{
    auto u = make_updater();
    recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    u->download(true);
    ASSERT_TRUE(wait_until([&r] { return r.downloads == 1 || !r.warnings.empty(); }));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.downloads, 1);
    EXPECT_TRUE(u->postponed());
    const QJsonArray downloads = sim->requests("download");
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads[0]["path"].toString(), "/repo/file/l/1970/");
    const QByteArray staged_bytes = read_file(dir.filePath(staged_update::staging_file_name));
    EXPECT_EQ(staged_bytes.size(), 65536);
    EXPECT_EQ(QCryptographicHash::hash(staged_bytes, QCryptographicHash::Md5).toHex(), build_md5(1970).toLatin1());
    EXPECT_TRUE(update_repository::verify_signature(
        staged_bytes, update_repository::parse_signature(read_file(dir.filePath(staged_update::signature_file_name))),
        *key));
}

TEST_F(updater_test, build_of_exactly_51200_bytes_is_staged)
{
    ASSERT_TRUE(sim->set_repo({{"offer", 1980}}));
    auto u = make_updater();
    recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return r.downloads == 1 || !r.warnings.empty(); }));
    EXPECT_EQ(r.downloads, 1);
    EXPECT_FALSE(u->postponed());
    EXPECT_EQ(QFileInfo(dir.filePath(staged_update::staging_file_name)).size(), 51200);
}

TEST_F(updater_test, unsigned_failed_or_short_downloads_are_never_staged)
{
    struct {
        const char* what;
        const char* signature;
        QJsonObject download;
        QString text;
        bool fetched;  // whether the build is requested at all
        int timeout_ms = 2000;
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
        {"never answers", "good", {{"silent", true}}, wrong_file, true},
        // The limit below is 1 MiB; the repository then holds the connection, so only the size
        // check ends the download in time.
        {"announces 2 GiB", "good", {{"flood", 4096}, {"announce", double(qint64(2) << 30)}}, wrong_file, true, 60000},
        {"sends 2 MiB whole", "good", {{"flood", 2 << 20}}, wrong_file, true, 60000},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sim->reset());
        ASSERT_TRUE(sim->set_build("l", 1970, {{"signature", c.signature}, {"download", c.download}})) << c.what;
        auto u = make_updater();
        recorder r(*u);
        ASSERT_TRUE(announce(*u, r)) << c.what;
        // Short only for the download, so that the check is not cut off on a loaded machine.
        u->set_timeouts(c.timeout_ms, c.timeout_ms);
        u->set_max_download_size(1 << 20);
        u->download(false);
        ASSERT_TRUE(wait_until([&r] { return r.downloads > 0 || !r.warnings.empty(); })) << c.what;
        sim->release();
        EXPECT_EQ(r.downloads, 0) << c.what;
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
    recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return !r.warnings.empty(); }));
    EXPECT_EQ(r.warnings[0].second, no_key);
    EXPECT_TRUE(sim->requests("download").isEmpty());
    EXPECT_FALSE(staged());
}

TEST_F(updater_test, unwritable_staging_file_is_reported)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(staged_update::staging_file_name));
    auto u = make_updater();
    recorder r(*u);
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
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_UPDATER_PATH), installer));
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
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
    recorder r(*u);
    ASSERT_TRUE(announce(*u, r));
    EXPECT_EQ(r.infos.front().latest, 2000);
    u->download(false);
    ASSERT_TRUE(wait_until([&r] { return r.downloads > 0 || !r.warnings.empty(); }));
    ASSERT_EQ(r.downloads, 1);

    // What main does at the next start, without posting the quit into this test's event loop.
    const staged_update::outcome outcome =
        staged_update::prepare(QDir::currentPath(), *key, [] { return updater::launch_installer(1); });
    EXPECT_EQ(outcome.what, staged_update::action::installer_started) << outcome.message.toStdString();

    const QString marker = dir.filePath("restarted.marker");
    ASSERT_TRUE(wait_until([&marker] { return read_file(marker) == "new build\n"; }, 20000))
        << "marker: " << read_file(marker).constData();
    EXPECT_EQ(read_file(tool), tool_build());
    EXPECT_TRUE(QFileInfo(tool).isExecutable());
    EXPECT_FALSE(staged());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(staged_update::signature_file_name)));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(staged_update::lock_file_name)));
    // The next start of the new tool goes ahead normally.
    EXPECT_EQ(staged_update::prepare(QDir::currentPath(), *key, [] { return false; }).what,
              staged_update::action::start_normally);
}

}  // namespace
