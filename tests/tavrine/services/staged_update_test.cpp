/*
 * Exercises the hand-over of a downloaded build to an installer, using real files in a temporary
 * directory. A test stages a signed build or arranges the build, signature and lock files itself,
 * then asks the start-up check for a decision and compares the action, the launches and the files
 * left on disk. The installer is a callback that only counts or leaves a marker, so no update is
 * ever applied. Races between several starts are run with forked processes, because they share the
 * directory but not memory.
 */
#include "services/staged_update.h"
#include "services/update_repository.h"
#include "services/updater.h"

#include "ed25519_signer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using staged_update::action;

// GoogleTest builds a new fixture object for each test, so the directory, the signer and the
// launch counters are not carried over. Loops inside one test do share them, which is why those
// loops reset launches and clean up files themselves.
class staged_update_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path below is built from this directory, so the test stops here if it could not be
        // created.
        ASSERT_TRUE(dir.isValid());
        build = QByteArray(60000, 'n');
        build.prepend("new build ");
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }

    // Bypasses stage() so that a test can place content that stage() would not produce. Truncating
    // lets a loop overwrite what an earlier case left. The ASSERT macros return from the enclosing
    // function, so helpers that use them must return void.
    void write(const QString& name, const QByteArray& data) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
    }

    // The signature covers the build number together with the bytes. Passing a number here that
    // differs from the one in the signature file yields a signature that is genuine but belongs to
    // another build.
    QByteArray sign(int number, const QByteArray& bytes) const
    {
        return signer.sign(update_repository::signed_message(number, bytes));
    }
    void stage_signed() const
    {
        ASSERT_TRUE(staged_update::stage(dir.path(), build, build_number, sign(build_number, build)));
    }
    // Uses lstat, so a link reports its own mode and not that of its target. A name that does not
    // exist gives 0, which also fails a comparison with 0600.
    mode_t mode_of(const QString& name) const
    {
        struct stat status { };
        return ::lstat(QFile::encodeName(path(name)).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    // Moves the modification time of an existing lock: 360 puts it six minutes in the past, -3600
    // an hour in the future. ReadWrite keeps the content, whereas WriteOnly would truncate the
    // process id that some cases store there.
    void age_lock(qint64 seconds) const
    {
        QFile lock(path(staged_update::lock_file_name));
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            lock.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime));
    }

    // Runs the start-up check with the matching key and a counting callback in place of the
    // installer. With launch_result false the callback still counts the call but reports that the
    // installer could not be started.
    staged_update::outcome prepare(bool launch_result = true)
    {
        return staged_update::prepare(dir.path(), signer.public_key(), own_revision, [this, launch_result] {
            ++launches;
            // The installer starts while the lock exists: the tool creates it first.
            lock_seen_by_installer = exists(staged_update::lock_file_name);
            return launch_result;
        });
    }

    // Starts that many tool processes on the staged build at the same moment, each with an
    // installer that leaves a marker "launched.<pid>" and, with finishing, is done at once (it
    // removes the build, its signature and then the lock, as the installer does). The actions
    // the starts ended with, in order.
    std::vector<int> starts_at_once(int starts, bool finishing)
    {
        // The pipe serves as a starting gate: each child blocks in read until the parent has
        // forked all of them, so that they reach prepare() as close together as possible.
        int go[2];
        if (::pipe(go) != 0)
            return {};
        std::vector<pid_t> children;
        for (int i = 0; i < starts; ++i) {
            const pid_t child = ::fork();
            // The child must leave through _exit on every path. Returning would run the rest of
            // the test twice, and the destructor of its copy of dir would delete the directory the
            // other processes still use. The alarm ends a child that hangs, so the parent does not
            // wait forever.
            if (child == 0) {
                ::alarm(20);
                ::close(go[1]);
                char byte = 0;
                // With the child's own write end closed, read returns 0 once all other write ends
                // are closed without a byte. The child then exits with 10 instead of taking part.
                if (::read(go[0], &byte, 1) != 1)
                    ::_exit(10);
                const auto outcome = staged_update::prepare(dir.path(), signer.public_key(), own_revision, [&] {
                    // Counting in launches would be lost here, since a forked child changes only
                    // its own copy of memory. A file named after the process id is visible to the
                    // parent and distinct for each child.
                    QFile marker(path(QStringLiteral("launched.%1").arg(::getpid())));
                    const bool made = marker.open(QIODevice::WriteOnly);
                    // The lock goes last, so there is no moment at which this installer has left
                    // the build in place without a lock.
                    if (finishing)
                        for (const QString& name : {staged_update::staging_file_name,
                                                    staged_update::signature_file_name, staged_update::lock_file_name})
                            QFile::remove(path(name));
                    return made;
                });
                ::_exit(int(outcome.what));
            }
            if (child > 0)
                children.push_back(child);
        }
        ::close(go[0]);
        // One byte for each child, as each reads exactly one: six starts need "gggggg". A single
        // write releases them together.
        const QByteArray bytes(starts, 'g');
        const bool released = ::write(go[1], bytes.constData(), std::size_t(starts)) == starts;
        ::close(go[1]);
        std::vector<int> actions;
        for (const pid_t child : children) {
            int status = 0;
            // A child killed by a signal, such as the alarm, adds no entry. The result is then
            // shorter than the number of starts, and callers notice that through its size or an
            // exact comparison.
            if (::waitpid(child, &status, 0) == child && WIFEXITED(status) && released)
                actions.push_back(WEXITSTATUS(status));
        }
        // Children are collected in the order they were forked, which says nothing about who won
        // the race. Sorting by numeric value makes the result comparable.
        std::sort(actions.begin(), actions.end());
        return actions;
    }

    // The markers of the installers started, which are removed.
    int take_launches()
    {
        const QStringList launched = QDir(dir.path()).entryList({"launched.*"}, QDir::Files);
        for (const QString& name : launched)
            QFile::remove(path(name));
        // The list was read before the files were removed, so its size is still the number of
        // installers started. Removing the markers lets the next round count from zero.
        return launched.size();
    }

    // The two numbers belong together: a staged build is accepted here because 1970 is above 1964.
    // Tests that use 1950 or 1964 as a build number rely on those not being above own_revision.
    static constexpr uint own_revision = 1964;
    static constexpr int build_number = 1970;
    QTemporaryDir dir;
    test_support::ed25519_signer signer;
    QByteArray build;
    int launches = 0;
    bool lock_seen_by_installer = false;
};

// The id of a process that has ended and been reaped.
qint64 finished_process_id()
{
    // Once waitpid has reaped the child, its id no longer names a process, unless the system hands
    // it out again. A failed fork or wait gives 0, which the caller rejects.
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
    // A lock alone must not block the tool, even a new one. The user is told about it through a
    // message, unlike in the start with nothing staged.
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
    // The lock is created for its owner only, the same mode that the staged files get.
    EXPECT_EQ(mode_of(staged_update::lock_file_name), 0600u);
}

TEST_F(staged_update_test, two_starts_at_once_start_one_installer)
{
    // Two tool processes find the same staged build at the same moment.
    for (int round = 0; round < 20; ++round) {
        stage_signed();
        // The order of the expected pair follows the sorted exit codes, so it depends on
        // installer_started having a smaller value than installer_running.
        EXPECT_EQ(starts_at_once(2, false),
                  (std::vector<int>{int(action::installer_started), int(action::installer_running)}))
            << "round " << round;
        EXPECT_EQ(take_launches(), 1) << "round " << round;
        // This installer never finishes, so the winner's lock is still there and would make both
        // starts of the next round report a running installer.
        QFile::remove(path(staged_update::lock_file_name));
        if (HasFailure())
            return;
    }
}

TEST_F(staged_update_test, six_starts_at_once_start_one_installer_even_when_it_finishes_at_once)
{
    // The installer that the first start starts is done at once, while the others may still be
    // between their check of the build and the lock.
    for (int round = 0; round < 50; ++round) {
        stage_signed();
        const std::vector<int> actions = starts_at_once(6, true);
        // A child that hung or crashed would leave fewer entries, and the count below would then
        // say little about the race.
        ASSERT_EQ(actions.size(), 6u);
        // Only the winner is fixed. What the other five report depends on whether they looked
        // before or after the installer removed its files, so their actions are not compared.
        EXPECT_EQ(std::count(actions.begin(), actions.end(), int(action::installer_started)), 1) << "round " << round;
        EXPECT_EQ(take_launches(), 1) << "round " << round;
        QFile::remove(path(staged_update::lock_file_name));
        if (HasFailure())
            return;
    }
}

TEST_F(staged_update_test, staging_files_are_never_read_or_written_through_a_link)
{
    // A signed build and its signature elsewhere, and a file that must stay as it is.
    QTemporaryDir elsewhere;
    // The linked build carries a genuine signature from the right key, so a refusal below comes
    // from the link and not from a failed verification.
    ASSERT_TRUE(staged_update::stage(elsewhere.path(), build, build_number, sign(build_number, build)));
    const QString victim = elsewhere.filePath("victim.txt");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    const auto link = [this](const QString& target, const QString& name) { return QFile::link(target, path(name)); };
    // The "(gone)" marker keeps a deleted file apart from an emptied one, so a failing comparison
    // shows which of the two happened.
    const auto read = [](const QString& file_path) {
        QFile file(file_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(gone)");
    };

    // Each case turns exactly one of the three names into a link and keeps the others as valid
    // regular files, so every name is tested on its own.
    struct {
        const char* what;
        std::function<void()> arrange;
    } const cases[] = {
        {"staging name links to a signed build",
         [&] {
             ASSERT_TRUE(link(elsewhere.filePath(staged_update::staging_file_name), staged_update::staging_file_name));
             write(staged_update::signature_file_name,
                   staged_update::signature_file_text(build_number, sign(build_number, build)));
         }},
        {"signature name links to a signature",
         [&] {
             write(staged_update::staging_file_name, build);
             ASSERT_TRUE(
                 link(elsewhere.filePath(staged_update::signature_file_name), staged_update::signature_file_name));
         }},
        {"lock name links to another file",
         [&] {
             stage_signed();
             ASSERT_TRUE(link(victim, staged_update::lock_file_name));
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        launches = 0;
        const auto outcome = prepare();
        EXPECT_EQ(outcome.what, action::start_normally) << c.what;
        EXPECT_EQ(launches, 0) << c.what;
        // The names are gone; what they pointed to is untouched.
        EXPECT_FALSE(QFileInfo(path(staged_update::staging_file_name)).isSymLink()) << c.what;
        // isSymLink looks at the name itself. An existence check would follow the link and could
        // not tell a link from a regular file.
        EXPECT_FALSE(QFileInfo(path(staged_update::lock_file_name)).isSymLink()) << c.what;
        EXPECT_FALSE(QFileInfo(path(staged_update::signature_file_name)).isSymLink()) << c.what;
        EXPECT_EQ(read(victim), "precious") << c.what;
        EXPECT_EQ(read(elsewhere.filePath(staged_update::staging_file_name)), build) << c.what;
        // Clears regular files that a case may leave behind, so the next case can create its link
        // under a free name. Removing a link deletes the link, not its target.
        for (const QString& name :
             {staged_update::staging_file_name, staged_update::signature_file_name, staged_update::lock_file_name})
            QFile::remove(path(name));
    }

    // Staging over links replaces the links, not what they point to.
    ASSERT_TRUE(link(victim, staged_update::staging_file_name));
    ASSERT_TRUE(link(victim, staged_update::signature_file_name));
    stage_signed();
    EXPECT_EQ(read(victim), "precious");
    EXPECT_FALSE(QFileInfo(path(staged_update::staging_file_name)).isSymLink());
    EXPECT_EQ(read(path(staged_update::staging_file_name)), build);
    // After the links were replaced by regular files, the same directory passes the check, so
    // having held links before does not spoil it.
    EXPECT_EQ(prepare().what, action::installer_started);
}

TEST_F(staged_update_test, installer_that_cannot_start_leaves_no_lock_and_the_tool_starts)
{
    stage_signed();
    const auto outcome = prepare(false);
    EXPECT_EQ(outcome.what, action::start_normally);
    EXPECT_FALSE(outcome.message.isEmpty());
    EXPECT_FALSE(exists(staged_update::lock_file_name));
    // The build stays staged when only the launch failed, so a later start can find it again. This
    // differs from a build that fails verification or is found with a stale lock, where the files
    // are removed.
    EXPECT_TRUE(exists(staged_update::staging_file_name));
}

TEST_F(staged_update_test, unverifiable_builds_are_removed_and_never_installed)
{
    const test_support::ed25519_signer stranger;
    QByteArray altered = build;
    // Index 100 lies behind the ten-byte prefix "new build ", so exactly one 'n' changes and the
    // length stays the same.
    altered[100] = 'x';
    using staged_update::signature_file_text;
    // Every case must end in removal, for different reasons: an unusable signature file, a
    // signature over other content, a foreign key, or a number that is not newer. For the last
    // group, 1950 is below the running 1964 and 1964 equals it, so even a valid signature does not
    // help.
    struct {
        const char* what;
        QByteArray signature_file;  // null: no signature file
        bool with_key;
    } const cases[] = {
        {"no signature file", QByteArray(), true},
        {"empty signature file", QByteArray(""), true},
        {"not Base64", "1970\n#not base64#\n", true},
        {"no build number", sign(build_number, build).toBase64() + "\n", true},
        {"signature of other bytes", signature_file_text(build_number, sign(build_number, altered)), true},
        {"signature by another key",
         signature_file_text(build_number, stranger.sign(update_repository::signed_message(build_number, build))),
         true},
        {"signature of the bare file", signature_file_text(build_number, signer.sign(build)), true},
        // A build signed once, served again under a newer number.
        {"signed for another build", signature_file_text(build_number, sign(1950, build)), true},
        {"older build, genuinely signed", signature_file_text(1950, sign(1950, build)), true},
        {"the running build, genuinely signed", signature_file_text(1964, sign(1964, build)), true},
        {"no key configured", signature_file_text(build_number, sign(build_number, build)), false},
    };
    for (const auto& c : cases) {
        // The previous case had its files removed, so the build is written again. Deleting the
        // signature file as well keeps the null case free of leftovers even if an earlier case
        // failed.
        write(staged_update::staging_file_name, build);
        QFile::remove(path(staged_update::signature_file_name));
        // QByteArray() is null while QByteArray("") is empty but not null. That difference
        // separates a directory without a signature file from one with an empty file.
        if (!c.signature_file.isNull())
            write(staged_update::signature_file_name, c.signature_file);
        launches = 0;
        // Calls the function directly because the fixture's prepare() passes the signer's key in
        // every case, and the last case needs an empty key.
        const auto outcome =
            staged_update::prepare(dir.path(), c.with_key ? signer.public_key() : QByteArray(), own_revision, [this] {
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
    // All these locks have just been written, so their age speaks for an installer at work.
    // Content that holds no process id, whether empty or text, does not count against it. The
    // test's own id serves as one that is certain to be running.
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
    // Either sign is enough to make a lock stale: a process that has ended, even with a fresh lock
    // (age 0), or an age beyond five minutes (360 seconds against 300), even with a living
    // process. A time one hour ahead is stale too.
    struct {
        const char* what;
        QByteArray lock_content;
        qint64 age_s;
    } const cases[] = {
        {"installer gone", QByteArray::number(dead_pid), 0},
        {"empty lock older than five minutes", "", 6 * 60},
        {"running pid but lock older than five minutes", QByteArray::number(QCoreApplication::applicationPid()),
         6 * 60},
        {"lock from the future", "", -60 * 60},
    };
    for (const auto& c : cases) {
        stage_signed();
        write(staged_update::lock_file_name, c.lock_content);
        // Must follow write(), which sets the modification time to now.
        age_lock(c.age_s);
        launches = 0;
        const auto outcome = prepare();
        EXPECT_EQ(outcome.what, action::start_normally) << c.what;
        EXPECT_TRUE(outcome.message.startsWith("Cleared a stale update lock")) << outcome.message.toStdString();
        EXPECT_EQ(launches, 0) << c.what;
        EXPECT_FALSE(exists(staged_update::lock_file_name)) << c.what;
        // A stale lock takes the staged build with it, so the tool does not run into the same
        // update at every start.
        EXPECT_FALSE(exists(staged_update::staging_file_name)) << c.what;
        EXPECT_FALSE(exists(staged_update::signature_file_name)) << c.what;
        // The next start finds nothing left over.
        EXPECT_EQ(prepare().what, action::start_normally) << c.what;
    }
}

TEST_F(staged_update_test, stage_writes_the_build_and_its_signature_whole)
{
    const QByteArray signature = sign(build_number, build);
    ASSERT_TRUE(staged_update::stage(dir.path(), build, build_number, signature));
    QFile staged(path(staged_update::staging_file_name));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), build);
    QFile signature_file(path(staged_update::signature_file_name));
    ASSERT_TRUE(signature_file.open(QIODevice::ReadOnly));
    // Reads the file back through the parser, so the text that stage() writes and the format that
    // the parser accepts are checked against each other.
    const auto record = staged_update::parse_signature_file(signature_file.readAll());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->build, build_number);
    EXPECT_EQ(record->signature, signature);
    // Only this user may read or change what the installer is to run.
    EXPECT_EQ(mode_of(staged_update::staging_file_name), 0600u);
    EXPECT_EQ(mode_of(staged_update::signature_file_name), 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // no temporary file left
}

TEST_F(staged_update_test, apply_staged_update_ends_the_tool_while_an_installer_works)
{
    stage_signed();
    write(staged_update::lock_file_name, "");
    // No directory is passed to apply_staged_update, so the test makes its own directory the
    // current one. It is restored before any expectation, because the current directory belongs to
    // the whole process and would affect later tests.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const bool quit = updater::apply_staged_update(1, own_revision, signer.public_key(), QString());
    QDir::setCurrent(previous);
    // The queued quit is meant for main's event loop, not for this test's later waits.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(exists(staged_update::staging_file_name));
}

}  // namespace
