#include "services/staged_update.h"
#include "services/updater.h"

#include "ed25519_signer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using staged_update::action;

class staged_update_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        build = QByteArray(60000, 'n');
        build.prepend("new build ");
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }

    void write(const QString& name, const QByteArray& data) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
    }

    void stage_signed() const { ASSERT_TRUE(staged_update::stage(dir.path(), build, signer.sign(build))); }

    void age_lock(qint64 seconds) const
    {
        QFile lock(path(staged_update::lock_file_name));
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime));
    }

    staged_update::outcome prepare(bool launch_result = true)
    {
        return staged_update::prepare(dir.path(), signer.public_key(), [this, launch_result] {
            ++launches;
            // The installer starts while the lock exists: the tool creates it first.
            lock_seen_by_installer = exists(staged_update::lock_file_name);
            return launch_result;
        });
    }

    QTemporaryDir dir;
    test_support::ed25519_signer signer;
    QByteArray build;
    int launches = 0;
    bool lock_seen_by_installer = false;
};

// The id of a process that has ended and been reaped.
qint64 finished_process_id()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    if (pid < 0 || ::waitpid(pid, nullptr, 0) != pid)
        return 0;
    return pid;
}

TEST_F(staged_update_test, nothing_staged_starts_normally)
{
    const auto outcome = prepare();
    EXPECT_EQ(outcome.what, action::start_normally);
    EXPECT_TRUE(outcome.message.isEmpty());
    EXPECT_EQ(launches, 0);
}

TEST_F(staged_update_test, lock_without_staged_build_is_removed)
{
    write(staged_update::lock_file_name, "");
    const auto outcome = prepare();
    EXPECT_EQ(outcome.what, action::start_normally);
    EXPECT_FALSE(outcome.message.isEmpty());
    EXPECT_FALSE(exists(staged_update::lock_file_name));
    EXPECT_EQ(launches, 0);
}

TEST_F(staged_update_test, signed_build_is_handed_to_the_installer_under_a_lock)
{
    stage_signed();
    const auto outcome = prepare();
    EXPECT_EQ(outcome.what, action::installer_started);
    EXPECT_TRUE(outcome.quit());
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(lock_seen_by_installer);
    EXPECT_TRUE(exists(staged_update::staging_file_name));
    EXPECT_TRUE(exists(staged_update::lock_file_name));
}

TEST_F(staged_update_test, installer_that_cannot_start_leaves_no_lock_and_the_tool_starts)
{
    stage_signed();
    const auto outcome = prepare(false);
    EXPECT_EQ(outcome.what, action::start_normally);
    EXPECT_FALSE(outcome.message.isEmpty());
    EXPECT_FALSE(exists(staged_update::lock_file_name));
    EXPECT_TRUE(exists(staged_update::staging_file_name));
}

TEST_F(staged_update_test, unverifiable_builds_are_removed_and_never_installed)
{
    const test_support::ed25519_signer stranger;
    QByteArray altered = build;
    altered[100] = 'x';
    struct {
        const char* what;
        QByteArray signature_file;  // null: no signature file
        bool with_key;
    } const cases[] = {
        {"no signature file", QByteArray(), true},
        {"empty signature file", QByteArray(""), true},
        {"not Base64", QByteArray("#not base64#"), true},
        {"signature of other bytes", signer.sign(altered).toBase64(), true},
        {"signature by another key", stranger.sign(build).toBase64(), true},
        {"no key configured", signer.sign(build).toBase64(), false},
    };
    for (const auto& c : cases) {
        write(staged_update::staging_file_name, build);
        QFile::remove(path(staged_update::signature_file_name));
        if (!c.signature_file.isNull())
            write(staged_update::signature_file_name, c.signature_file);
        launches = 0;
        const auto outcome = staged_update::prepare(dir.path(), c.with_key ? signer.public_key() : QByteArray(), [this] {
            ++launches;
            return true;
        });
        EXPECT_EQ(outcome.what, action::start_normally) << c.what;
        EXPECT_TRUE(outcome.message.contains("removed")) << c.what;
        EXPECT_EQ(launches, 0) << c.what;
        EXPECT_FALSE(exists(staged_update::staging_file_name)) << c.what;
        EXPECT_FALSE(exists(staged_update::signature_file_name)) << c.what;
        EXPECT_FALSE(exists(staged_update::lock_file_name)) << c.what;
    }
}

TEST_F(staged_update_test, installer_at_work_is_left_alone)
{
    struct {
        const char* what;
        QByteArray lock_content;
    } const cases[] = {
        {"empty lock", ""},
        {"lock of a running installer", QByteArray::number(QCoreApplication::applicationPid())},
        {"lock with text", "garbage"},
    };
    for (const auto& c : cases) {
        stage_signed();
        write(staged_update::lock_file_name, c.lock_content);
        launches = 0;
        const auto outcome = prepare();
        EXPECT_EQ(outcome.what, action::installer_running) << c.what;
        EXPECT_TRUE(outcome.quit()) << c.what;
        EXPECT_EQ(launches, 0) << c.what;
        EXPECT_TRUE(exists(staged_update::staging_file_name)) << c.what;
        EXPECT_TRUE(exists(staged_update::lock_file_name)) << c.what;
    }
}

TEST_F(staged_update_test, stale_lock_is_cleared_and_the_tool_starts)
{
    const qint64 dead_pid = finished_process_id();
    ASSERT_GT(dead_pid, 0);
    struct {
        const char* what;
        QByteArray lock_content;
        qint64 age_s;
    } const cases[] = {
        {"installer gone", QByteArray::number(dead_pid), 0},
        {"empty lock older than five minutes", "", 6 * 60},
        {"running pid but lock older than five minutes", QByteArray::number(QCoreApplication::applicationPid()), 6 * 60},
        {"lock from the future", "", -60 * 60},
    };
    for (const auto& c : cases) {
        stage_signed();
        write(staged_update::lock_file_name, c.lock_content);
        age_lock(c.age_s);
        launches = 0;
        const auto outcome = prepare();
        EXPECT_EQ(outcome.what, action::start_normally) << c.what;
        EXPECT_TRUE(outcome.message.startsWith("Cleared a stale update lock")) << outcome.message.toStdString();
        EXPECT_EQ(launches, 0) << c.what;
        EXPECT_FALSE(exists(staged_update::lock_file_name)) << c.what;
        EXPECT_FALSE(exists(staged_update::staging_file_name)) << c.what;
        EXPECT_FALSE(exists(staged_update::signature_file_name)) << c.what;
        // The next start finds nothing left over.
        EXPECT_EQ(prepare().what, action::start_normally) << c.what;
    }
}

TEST_F(staged_update_test, stage_writes_the_build_and_its_signature_whole)
{
    const QByteArray signature = signer.sign(build);
    ASSERT_TRUE(staged_update::stage(dir.path(), build, signature));
    QFile staged(path(staged_update::staging_file_name));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), build);
    QFile signature_file(path(staged_update::signature_file_name));
    ASSERT_TRUE(signature_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray::fromBase64(signature_file.readAll().trimmed()), signature);
}

TEST_F(staged_update_test, apply_staged_update_ends_the_tool_while_an_installer_works)
{
    stage_signed();
    write(staged_update::lock_file_name, "");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const bool quit = updater::apply_staged_update(1, signer.public_key());
    QDir::setCurrent(previous);
    // The queued quit is meant for main's event loop, not for this test's later waits.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(exists(staged_update::staging_file_name));
}

TEST_F(staged_update_test, public_key_comes_from_environment_before_installation_file)
{
    const QString hex_a(64, QLatin1Char('a'));
    const QString hex_b(64, QLatin1Char('b'));
    const QString ini = path("installation.ini");
    struct {
        const char* what;
        const char* environment;  // null: unset
        QString file_value;  // empty: no file
        QByteArray expected;
    } const cases[] = {
        {"environment wins", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", hex_a,
         QByteArray(32, '\xbb')},
        {"installation file", nullptr, hex_a, QByteArray(32, '\xaa')},
        {"malformed variable is no key", "xyz", hex_a, QByteArray()},
        {"malformed file value", nullptr, hex_b.left(10), QByteArray()},
        {"neither", nullptr, QString(), QByteArray()},
    };
    for (const auto& c : cases) {
        QFile::remove(ini);
        if (!c.file_value.isEmpty())
            write("installation.ini", "[General]\nupdate_public_key=" + c.file_value.toLatin1() + "\n");
        if (c.environment)
            qputenv(updater::public_key_variable, c.environment);
        else
            qunsetenv(updater::public_key_variable);
        EXPECT_EQ(updater::configured_public_key(ini), c.expected) << c.what;
    }
    qunsetenv(updater::public_key_variable);
}

}  // namespace
