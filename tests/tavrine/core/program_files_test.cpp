// Where the executable keeps its files: an installed tool's settings against a site-wide
// default file, a start whose executable is replaced as it starts, and a program folder where
// the session log cannot be written. Each runs a copy of the real program.
#include "core_fixture.h"
#include "support/file_bytes.h"
#include "support/program_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A device that refuses at once: a run that gets as far as its devices ends quickly (exit 2).
const QByteArray refusing_device = "refusing,127.0.0.1,1,admin,pw\n";

QProcessEnvironment without_installation()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
        env.remove(QString::fromLatin1(name));
    return env;
}

bool write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
        file.write(content) == content.size();
}

// Runs the command to its end; the exit code, or -1. output: standard output and error.
int run_to_end(QProcess& p, const QString& program, const QStringList& arguments, const QString& folder,
               const QProcessEnvironment& env, QString& output)
{
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ended = p.waitForFinished(60000);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    output = QString::fromUtf8(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A process that, when asked to, drops root for an ordinary user's ids before it starts, so
// that a folder's mode binds it; as an ordinary user already, it starts as it is.
class unprivileged_process : public QProcess {
public:
    explicit unprivileged_process(bool drop_root) : drop_root_(drop_root) { }

protected:
    void setupChildProcess() override
    {
        const gid_t nobody = 65534;
        if (drop_root_ && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(126);
    }

private:
    bool drop_root_;
};

TEST(program_files, installed_tool_reads_the_site_settings_as_defaults_and_writes_only_the_users_own)
{
    const struct {
        const char* name;
        QByteArray user;  // the user's file before the start; empty: none yet
        QMap<QString, QVariant> expected;  // in the user's file afterwards
        QStringList absent;
    } cases[] = {
        {"first start",
         {},
         {{"limit_concurrent_tasks", 3},
          {"site_note", "from the site"},
          {"Autorun/enabled", false},
          {"Autorun/list", "site.tqs;1;0"}},
         {}},
        {"a user with settings of their own",
         "[General]\nlimit_concurrent_tasks=5\n[Autorun]\nenabled=false\n",
         {{"limit_concurrent_tasks", 5}, {"site_note", "from the site"}, {"Autorun/enabled", false}},
         {"Autorun/list"}},
    };
    const QByteArray site_settings = "[General]\nlimit_concurrent_tasks=3\nsite_note=from the site\n"
                                     "[Autorun]\nenabled=false\nlist=\"site.tqs;1;0\"\n";
    for (const auto& c : cases) {
        QTemporaryDir home;
        const QString site_file = home.filePath(QStringLiteral("site/Korbel/Tavrine/tq.config"));
        ASSERT_TRUE(write_file(site_file, site_settings));
        ASSERT_TRUE(QFile::setPermissions(site_file,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther));
        const QString user_file = home.filePath(QStringLiteral("data/Korbel/Tavrine/tq.config"));
        if (!c.user.isEmpty()) {
            ASSERT_TRUE(write_file(user_file, c.user));
        }
        ASSERT_TRUE(write_file(home.filePath(QStringLiteral("tasks.csv")), refusing_device));

        QProcessEnvironment env = without_installation();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("site")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        QProcess installed;
        QString output;
        const int code = run_to_end(installed, QStringLiteral(TAVRINE_INSTALLED_RUN_PATH),
                                    {QStringLiteral(TAVRINE_PROGRAM_PATH), QStringLiteral("--"),
                                     QStringLiteral("--batch"), home.filePath(QStringLiteral("tasks.csv"))},
                                    home.path(), env, output);
        if (code == 77)
            GTEST_SKIP() << output.toStdString();
        EXPECT_EQ(code, 2) << c.name << "\n" << output.toStdString();

        // The site's file is as the administrator left it: content, mode, readable to all.
        EXPECT_EQ(test_support::read_file(site_file), site_settings) << c.name;
        struct stat status { };
        ASSERT_EQ(::stat(QFile::encodeName(site_file).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u) << c.name;
        // The user's own file holds the defaults it lacked, the user's own values and what the
        // tool itself stored.
        ASSERT_TRUE(QFileInfo(user_file).isFile()) << c.name << "\n" << output.toStdString();
        QSettings user(user_file, QSettings::IniFormat);
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(user.value(it.key()).toString(), it.value().toString())
                << c.name << ": " << it.key().toStdString();
        for (const QString& key : c.absent)
            EXPECT_FALSE(user.contains(key)) << c.name << ": " << key.toStdString();
        EXPECT_TRUE(user.contains(QStringLiteral("firmware_pack_functionality"))) << c.name;
    }
}

TEST(program_files, a_start_whose_executable_is_replaced_keeps_its_files_in_the_program_folder)
{
    test_support::program_copy program;
    ASSERT_TRUE(program.ok());
    program.write(QStringLiteral("tasks.csv"), refusing_device);
    QTemporaryDir elsewhere;
    QProcess p;
    QString output;
    EXPECT_EQ(run_to_end(p, QStringLiteral(TAVRINE_REPLACED_RUN_PATH),
                         {program.path(QStringLiteral("tavrine")), QStringLiteral("--batch"),
                          program.path(QStringLiteral("tasks.csv"))},
                         elsewhere.path(), without_installation(), output),
              2)
        << output.toStdString();
    for (const char* name : {"tq.config", "blackbox.log", "cache.tqpack"})
        EXPECT_TRUE(QFileInfo(program.path(QString::fromLatin1(name))).isFile()) << name << "\n"
                                                                                 << output.toStdString();
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST(program_files, a_program_folder_without_a_session_log_says_so_and_why)
{
    const struct {
        const char* name;
        bool read_only_folder;
        const char* cause;
    } cases[] = {
        {"read-only folder", true, "Permission denied"},
        {"the log's name taken by a folder", false, "Is a directory"},
    };
    for (const auto& c : cases) {
        test_support::program_copy program;
        ASSERT_TRUE(program.ok());
        program.write(QStringLiteral("tasks.csv"), refusing_device);
        const QString folder = program.path(QString());
        const QString log = program.path(QStringLiteral("blackbox.log"));
        const QFileDevice::Permissions readable =
            QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        const QFileDevice::Permissions runnable =
            readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        if (c.read_only_folder) {
            ASSERT_TRUE(QFile::setPermissions(program.path(QStringLiteral("tavrine")), runnable));
            ASSERT_TRUE(QFile::setPermissions(program.path(QStringLiteral("tasks.csv")), readable));
            ASSERT_TRUE(QFile::setPermissions(folder, runnable));
        } else {
            ASSERT_TRUE(QDir().mkdir(log));
        }
        unprivileged_process p(c.read_only_folder);
        QString output;
        EXPECT_EQ(run_to_end(p, program.path(QStringLiteral("tavrine")),
                             {QStringLiteral("--batch"), program.path(QStringLiteral("tasks.csv"))}, folder,
                             without_installation(), output),
                  2)
            << c.name << "\n"
            << output.toStdString();
        QFile::setPermissions(folder, runnable | QFileDevice::WriteOwner);
        EXPECT_TRUE(output.contains(QStringLiteral("tavrine: no session log is written: cannot open %1: %2")
                                        .arg(QDir::cleanPath(log), QString::fromLatin1(c.cause))))
            << c.name << "\n"
            << output.toStdString();
    }
}

}  // namespace
