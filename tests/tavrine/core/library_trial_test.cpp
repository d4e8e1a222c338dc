// `tavrine --library-trial` started other than by the tool, as a shell or a script may start it:
// the trial ends only the process group it leads, never its caller's, and writes its verdict only
// to the pipe its command line names, never into whatever else holds descriptor 4.
#include "core_fixture.h"
#include "device/sdk/library_trial.h"
#include "support/file_bytes.h"
#include "support/program_copy.h"
#include "support/trial_subject.h"

#include <QFile>
#include <QProcess>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::ends_left_behind;
using test_support::hanging_trial;
using test_support::process_ended;
using test_support::wait_until;

// A process that leads a process group of its own, with verdict as its descriptor 4 (-1: none).
class own_group_process : public QProcess {
public:
    explicit own_group_process(int verdict) : verdict_(verdict) { }

protected:
    void setupChildProcess() override
    {
        if (::setpgid(0, 0) != 0)
            ::_exit(126);
        if (verdict_ < 0)
            ::close(4);
        else if (::dup2(verdict_, 4) != 4 || ::fcntl(4, F_SETFD, 0) != 0)
            ::_exit(126);
    }

private:
    int verdict_;
};

// A pipe, both ends closed as it goes.
struct verdict_pipe {
    int ends[2] = {-1, -1};
    verdict_pipe()
    {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            ends[0] = ends[1] = -1;
    }
    ~verdict_pipe()
    {
        for (const int end : ends)
            if (end >= 0)
                ::close(end);
    }
    verdict_pipe(const verdict_pipe&) = delete;
    verdict_pipe& operator=(const verdict_pipe&) = delete;
    bool ok() const { return ends[0] >= 0; }
    // The name the trial's command line gives it.
    QString name() const
    {
        struct stat status { };
        return ::fstat(ends[1], &status) == 0 ? QString::fromStdString(sdk::library_trial::verdict_name(status))
                                              : QString();
    }
    void close_writer()
    {
        ::close(ends[1]);
        ends[1] = -1;
    }
    // What has been written to it, without waiting.
    QByteArray said() const
    {
        QByteArray got;
        char block[256];
        const int flags = ::fcntl(ends[0], F_GETFL);
        ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
        for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;)
            got.append(block, int(n));
        return got;
    }
};

// A shell runs the trial as a job of its own group (a shell without job control does), naming
// itself as the trial's starter, as a user may; SIGTERM, SIGINT or SIGHUP sent to the trial ends
// the trial, the library's process and what the library started, and the shell goes on.
TEST(library_trial, started_from_a_shell_and_sent_an_end_signal_ends_its_own_group_and_not_the_shells)
{
    test_support::program_copy program;
    ASSERT_TRUE(program.ok());
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_SDK_STAND_IN_PATH), library));
    const QString hanging = program.path(QStringLiteral("hang.pid"));
    const QString spawned = program.path(QStringLiteral("child.pid"));
    const QString trial_mark = program.path(QStringLiteral("trial.pid"));
    const test_support::sdk_stand_in_doing does(QStringLiteral("init-spawn:%1;init-hang:%2").arg(spawned, hanging));
    for (const int end : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(end);
        for (const QString& mark : {hanging, spawned, trial_mark})
            QFile::remove(mark);
        const ends_left_behind cleanup({hanging, spawned, trial_mark});
        verdict_pipe verdict;
        ASSERT_TRUE(verdict.ok());

        own_group_process shell(verdict.ends[1]);
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("\"$0\" --library-trial $$ start \"$1\" \"$2\" &\n"
                                    "echo $! > \"$3\"\n"
                                    "wait $!\n"
                                    "echo \"the shell goes on; its trial ended with $?\"\n"),
                     program.path(QStringLiteral("tavrine")), verdict.name(), library, trial_mark});
        ASSERT_TRUE(shell.waitForStarted());
        verdict.close_writer();
        ASSERT_TRUE(wait_until([&] { return hanging_trial(hanging) > 0 && hanging_trial(trial_mark) > 0; }, 60000))
            << shell.readAllStandardError().toStdString();
        const pid_t trial = hanging_trial(trial_mark);
        const pid_t library_process = hanging_trial(hanging);
        EXPECT_NE(library_process, trial);
        // The library's process has loaded it; the trial tells so once it runs, which a busy
        // machine may put off past the library's mark: the signal comes after the telling.
        QByteArray said;
        ASSERT_TRUE(wait_until(
            [&] {
                said += verdict.said();
                return !said.isEmpty();
            },
            60000));
        ASSERT_EQ(::kill(trial, end), 0);

        const bool ended = shell.waitForFinished(60000);
        if (!ended) {
            ::kill(-pid_t(shell.processId()), SIGKILL);
            shell.waitForFinished();
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(shell.exitCode(), 0);
        // The trial went with its group, killed (128 + SIGKILL).
        EXPECT_EQ(shell.readAllStandardOutput().toStdString(), "the shell goes on; its trial ended with 137\n");
        EXPECT_TRUE(wait_until([&] { return process_ended(library_process); }, 60000));
        EXPECT_TRUE(wait_until([&] { return process_ended(hanging_trial(spawned)); }, 60000));
        // The verdict so far reached the pipe it was given, and nothing after it.
        EXPECT_EQ(said + verdict.said(), QByteArray("loaded\n"));
    }
}

// Descriptor 4 not the pipe the command line names (none, a file of the caller's, another pipe):
// the trial says so on standard error, writes nothing there and tries nothing.
TEST(library_trial, started_with_another_descriptor_4_than_its_verdict_pipe_writes_nothing_there_and_tries_nothing)
{
    test_support::program_copy program;
    ASSERT_TRUE(program.ok());
    const QString library = program.path(QStringLiteral("library.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_TRIAL_SUBJECT_PATH), library));
    const QString loaded = program.path(QStringLiteral("loaded"));
    const test_support::trial_subject_doing marks(QStringLiteral("exit:") + loaded);
    const QString own_file = program.path(QStringLiteral("own.log"));
    verdict_pipe named;
    verdict_pipe other;
    ASSERT_TRUE(named.ok() && other.ok());
    enum class descriptor_4 { none, callers_file, other_pipe };
    for (const descriptor_4 held : {descriptor_4::none, descriptor_4::callers_file, descriptor_4::other_pipe}) {
        SCOPED_TRACE(int(held));
        ASSERT_TRUE(test_support::write_file(own_file, "the caller's own line\n"));
        const int file = ::open(QFile::encodeName(own_file).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(file, 0);
        own_group_process trial(held == descriptor_4::none               ? -1
                                    : held == descriptor_4::callers_file ? file
                                                                         : other.ends[1]);
        trial.start(program.path(QStringLiteral("tavrine")),
                    {QString::fromLatin1(sdk::library_trial::option), QString::number(::getpid()),
                     QStringLiteral("load"), named.name(), library});
        const bool ended = trial.waitForFinished(60000);
        ::close(file);
        ASSERT_TRUE(ended);
        EXPECT_EQ(trial.exitCode(), 64);
        EXPECT_EQ(trial.readAllStandardError(),
                  QByteArray("tavrine --library-trial: descriptor 4 is not the verdict pipe it was given; nothing "
                             "was tried\n"));
        EXPECT_EQ(test_support::read_file(own_file), QByteArray("the caller's own line\n"));
        EXPECT_EQ(other.said(), QByteArray());
        EXPECT_FALSE(QFile::exists(loaded));
    }
}

}  // namespace
