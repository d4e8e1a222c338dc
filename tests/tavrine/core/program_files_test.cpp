// Where the executable keeps its files: an installed tool's settings against a site-wide
// default file, a start whose executable is replaced as it starts, a program folder where
// the session log cannot be written, and settings that cannot be saved. Each runs a copy of the
// real program.
#include "core_fixture.h"
#include "support/file_bytes.h"
#include "support/program_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::read_until;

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

// An installed tool's folders in a temporary home: a site-wide settings file in the system data
// folder, the user's own beside the user's data, and a start-up script that prints the settings
// it is asked for.
class installed_home {
public:
    installed_home()
    {
        // An unprivileged run must be able to make its own folders here.
        QFile::setPermissions(home.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        write_file(home.filePath(QStringLiteral("tasks.csv")), refusing_device);
    }

    // The administrator's file, readable to all; its start-up list runs the probe script.
    bool write_site(const QByteArray& general) const
    {
        return write_file(site_file,
                          "[General]\n" + general + "[Autorun]\nenabled=true\nlist=\"" + probe_file.toUtf8() +
                              ";1;0\"\n") &&
            QFile::setPermissions(site_file,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ReadOther);
    }

    // Runs the installed tool in batch mode with the probe script given; the exit code (77: no
    // mount namespace here). output: what it printed. An unprivileged run starts copies of the
    // helper, the program and its libraries from a folder open to all, because an ordinary user
    // may not reach the build's folders (a checkout in a private folder).
    int run(const QByteArray& probe, QString& output, bool unprivileged = false) const
    {
        write_probe(probe);
        unprivileged_process installed(unprivileged);
        if (!unprivileged)
            return run_to_end(installed, QStringLiteral(TAVRINE_INSTALLED_RUN_PATH), arguments(), home.path(),
                              environment(), output);
        QTemporaryDir copies;
        const QFileDevice::Permissions open_to_all = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
            QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
            QFileDevice::ExeOther;
        QStringList files{QStringLiteral(TAVRINE_PROGRAM_PATH)};
        files += QStringLiteral(TAVRINE_PROGRAM_LIBRARIES).split(QLatin1Char(':'));
        QStringList copied;
        for (const QString& file : QStringList{QStringLiteral(TAVRINE_INSTALLED_RUN_PATH)} + files) {
            const QString copy = copies.filePath(QFileInfo(file).fileName());
            if (!QFile::copy(file, copy) || !QFile::setPermissions(copy, open_to_all)) {
                output = QStringLiteral("cannot copy %1 to %2").arg(file, copy);
                return -1;
            }
            copied << copy;
        }
        if (!QFile::setPermissions(copies.path(), open_to_all)) {
            output = QStringLiteral("cannot open %1 to all").arg(copies.path());
            return -1;
        }
        const QString helper = copied.takeFirst();
        return run_to_end(installed, helper, arguments(copied), home.path(), environment(), output);
    }

    // Runs with a probe that prints "site_note" and "limit_concurrent_tasks" and then does more;
    // expects a run that reaches its device (exit 2) and the two values printed as given. The
    // exit code (77: no mount namespace here).
    int run_printing(const QByteArray& more, const char* note, const char* limit) const
    {
        QString output;
        const int code = run("settings.get.site_note\nsettings.get.limit_concurrent_tasks\n" + more, output);
        if (code == 77)
            return code;
        EXPECT_EQ(code, 2) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("\nsite_note: %1\nlimit_concurrent_tasks: %2\n")
                                        .arg(QLatin1String(note), QLatin1String(limit))))
            << output.toStdString();
        return code;
    }

    // Starts the installed tool in batch mode with the probe script given and returns at once.
    void start(QProcess& p, const QByteArray& probe) const
    {
        write_probe(probe);
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(home.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TAVRINE_INSTALLED_RUN_PATH), arguments());
    }

    // Every key of the user's own file with its value as text.
    QMap<QString, QString> user_values() const
    {
        QSettings user(user_file, QSettings::IniFormat);
        QMap<QString, QString> out;
        for (const QString& key : user.allKeys())
            out.insert(key, user.value(key).toString());
        return out;
    }

    QTemporaryDir home;
    // The locale the tool runs under (LC_ALL and LANG); empty: the test's own.
    QString locale;
    const QString site_file = home.filePath(QStringLiteral("site/Korbel/Tavrine/tq.config"));
    const QString user_file = home.filePath(QStringLiteral("data/Korbel/Tavrine/tq.config"));
    const QString probe_file = home.filePath(QStringLiteral("probe.tqs"));

private:
    void write_probe(const QByteArray& probe) const
    {
        write_file(probe_file, probe);
        QFile::setPermissions(probe_file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = without_installation();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("site")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        if (!locale.isEmpty()) {
            env.remove(QStringLiteral("LANGUAGE"));
            env.insert(QStringLiteral("LC_ALL"), locale);
            env.insert(QStringLiteral("LANG"), locale);
        }
        return env;
    }

    // The files to install (the program first; by default the build's program alone) and the
    // program's arguments.
    QStringList arguments(const QStringList& files = {QStringLiteral(TAVRINE_PROGRAM_PATH)}) const
    {
        return files +
            QStringList{QStringLiteral("--"), QStringLiteral("--batch"), home.filePath(QStringLiteral("tasks.csv"))};
    }
};

TEST(program_files, a_site_default_changed_after_the_first_start_reaches_the_user_and_the_users_own_change_wins)
{
    installed_home h;
    ASSERT_TRUE(h.write_site("limit_concurrent_tasks=3\nsite_note=first\n"));
    if (h.run_printing({}, "first", "3") == 77)
        GTEST_SKIP() << "no mount namespace here";
    // The first start copies nothing of the site's: the user's file holds only what the tool
    // stored of its own.
    EXPECT_EQ(h.user_values(), (QMap<QString, QString>{{"firmware_pack_functionality", "legacy"}}));

    // The user changes one value, and sets another to what the site already gives.
    h.run_printing("settings.set.limit_concurrent_tasks 5\nsettings.set.site_note first\n", "first", "3");
    EXPECT_EQ(h.user_values(),
              (QMap<QString, QString>{{"firmware_pack_functionality", "legacy"}, {"limit_concurrent_tasks", "5"}}));

    // The administrator changes both defaults: the one the user left reaches the user, the
    // user's own value stays.
    ASSERT_TRUE(h.write_site("limit_concurrent_tasks=4\nsite_note=second\n"));
    const QByteArray site_settings = test_support::read_file(h.site_file);
    h.run_printing({}, "second", "5");
    EXPECT_EQ(h.user_values(),
              (QMap<QString, QString>{{"firmware_pack_functionality", "legacy"}, {"limit_concurrent_tasks", "5"}}));

    // The site's file is as the administrator left it: read only, readable to all.
    EXPECT_EQ(test_support::read_file(h.site_file), site_settings);
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(h.site_file).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// Installed, the message on missing installation data names the file that was looked for: the
// user's own, or the site's that is read in its place.
TEST(program_files, missing_installation_data_names_the_users_installation_file_or_the_sites_in_its_place)
{
    installed_home h;
    const QString said = QStringLiteral("No installation data: %1 (looked for in %2 and the environment variables");
    QString output;
    const int code = h.run({}, output);
    if (code == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 2) << output.toStdString();
    EXPECT_TRUE(output.contains(said.arg(QStringLiteral("no installation identifier and key are configured"),
                                         h.home.filePath(QStringLiteral("data/Korbel/Tavrine/installation.ini")))))
        << output.toStdString();

    const QString site = h.home.filePath(QStringLiteral("site/Korbel/Tavrine/installation.ini"));
    ASSERT_TRUE(write_file(site, "[General]\nid=0123\nkey=" + QByteArray(64, 'a') + "\n"));
    EXPECT_EQ(h.run({}, output), 2) << output.toStdString();
    EXPECT_TRUE(
        output.contains(said.arg(QStringLiteral("the installation identifier is not 16 hexadecimal characters"), site)))
        << output.toStdString();
}

TEST(program_files, a_user_file_that_an_earlier_build_filled_with_the_site_defaults_keeps_its_values)
{
    installed_home h;
    ASSERT_TRUE(h.write_site("limit_concurrent_tasks=3\nsite_note=first\n"));
    // What the first start of an earlier build left: a whole copy of the site's file then.
    ASSERT_TRUE(write_file(h.user_file,
                           test_support::read_file(h.site_file) + "[General]\nfirmware_pack_functionality=legacy\n"));
    const QMap<QString, QString> copied = h.user_values();
    ASSERT_EQ(copied.value(QStringLiteral("site_note")), QStringLiteral("first"));
    ASSERT_TRUE(h.write_site("limit_concurrent_tasks=4\nsite_note=second\n"));
    if (h.run_printing({}, "first", "3") == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(h.user_values(), copied);
}

// Two instances of one user at once, each changing a key of its own while the other holds the
// file as it read it at its start: each saves only its own change over what it finds.
TEST(program_files, two_instances_of_one_user_keep_each_others_changes)
{
    installed_home h;
    ASSERT_TRUE(h.write_site("site_note=first\n"));
    QProcess first;
    h.start(first, "settings.set.first_key 1\nprint first instance waits\nsleep 600\n");
    const QString first_output = read_until(first, QStringLiteral("first instance waits"));
    if (first_output.isEmpty() && first.state() == QProcess::NotRunning && first.exitCode() == 77)
        GTEST_SKIP() << "no mount namespace here";
    ASSERT_FALSE(first_output.isEmpty());
    QProcess second;
    h.start(second, "settings.set.second_key 2\nprint second instance waits\nsleep 600\n");
    const QString second_output = read_until(second, QStringLiteral("second instance waits"));
    ASSERT_FALSE(second_output.isEmpty());
    // The second ends first, the first saves last over the second's file.
    for (QProcess* p : {&second, &first}) {
        ASSERT_EQ(::kill(pid_t(p->processId()), SIGINT), 0);
        EXPECT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(p->exitCode(), 2) << QString::fromUtf8(p->readAll()).toStdString();
    }
    EXPECT_EQ(
        h.user_values(),
        (QMap<QString, QString>{{"firmware_pack_functionality", "legacy"}, {"first_key", "1"}, {"second_key", "2"}}));
}

TEST(program_files, a_site_settings_file_that_cannot_be_used_is_named_with_its_cause_and_the_run_goes_on)
{
    // In place of the file: a folder, a link to itself or a FIFO (which would hold a reader for ever).
    enum class stand_in { none, folder, loop, fifo };
    const struct {
        const char* name;
        bool unreadable;  // mode 0, and the tool runs as an ordinary user
        QByteArray content;
        const char* cause;
        stand_in instead;
    } cases[] = {
        {"unreadable", true, "[General]\nsite_note=first\n", "Permission denied", stand_in::none},
        {"a section never closed", false, "[General\nsite_note=first\n", "not a settings file in INI form",
         stand_in::none},
        {"a line without a value", false, "[General]\nsite_note\n", "not a settings file in INI form", stand_in::none},
        {"a folder", false, {}, "Is a directory", stand_in::folder},
        {"a link to itself", false, {}, "Too many levels of symbolic links", stand_in::loop},
        {"a FIFO", false, {}, "Is a FIFO (named pipe)", stand_in::fifo},
    };
    for (const auto& c : cases) {
        installed_home h;
        ASSERT_TRUE(write_file(h.site_file, c.content));
        if (c.unreadable) {
            ASSERT_TRUE(QFile::setPermissions(h.site_file, QFileDevice::Permissions()));
        }
        const QByteArray site = QFile::encodeName(h.site_file);
        if (c.instead != stand_in::none) {
            ASSERT_TRUE(QFile::remove(h.site_file));
        }
        if (c.instead == stand_in::folder) {
            ASSERT_TRUE(QDir().mkdir(h.site_file));
        }
        if (c.instead == stand_in::loop) {
            ASSERT_TRUE(QFile::link(QStringLiteral("tq.config"), h.site_file));
        }
        if (c.instead == stand_in::fifo) {
            ASSERT_EQ(::mkfifo(site.constData(), 0644), 0);
        }
        QString output;
        const int code = h.run("settings.get.site_note\n", output, c.unreadable);
        if (code == 77)
            GTEST_SKIP() << output.toStdString();
        EXPECT_EQ(code, 2) << c.name << "\n" << output.toStdString();
        EXPECT_TRUE(output.contains(
            QStringLiteral("[core]: The site-wide settings %1 are not used: %2; the built-in defaults apply.")
                .arg(h.site_file, QLatin1String(c.cause))))
            << c.name << "\n"
            << output.toStdString();
        EXPECT_FALSE(h.user_values().contains(QStringLiteral("site_note"))) << c.name;
    }
}

// The note on a site file that cannot be used reads whole in the interface language, its cause
// too, although the settings are read before the translations are loaded.
TEST(program_files, a_site_settings_file_that_cannot_be_used_is_named_in_russian_under_a_russian_locale)
{
    installed_home h;
    h.locale = QStringLiteral("ru_RU.UTF-8");
    ASSERT_TRUE(write_file(h.site_file, "[General\nsite_note=first\n"));
    QString output;
    const int code = h.run("settings.get.site_note\n", output);
    if (code == 77)
        GTEST_SKIP() << output.toStdString();
    EXPECT_EQ(code, 2) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8("[core]: Общие настройки %1 не используются: не файл настроек в "
                                                  "формате INI; действуют встроенные значения.")
                                    .arg(h.site_file)))
        << output.toStdString();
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

// A disk that is full for the settings (a settings file larger than the program may write,
// while the session log is small enough) loses what the run changes: the run says so once, in
// its output and its session log, however often it saves.
TEST(program_files, settings_on_a_full_disk_are_said_once_not_to_be_saved)
{
    test_support::program_copy program;
    ASSERT_TRUE(program.ok());
    program.write(QStringLiteral("tasks.csv"), refusing_device);
    const QByteArray settings = "[General]\npadding=" + QByteArray(300000, 'p') + "\n";
    program.write(QStringLiteral("tq.config"), settings);
    program.limit_file_size(200000);
    EXPECT_EQ(
        program.run({QStringLiteral("--batch"), program.path(QStringLiteral("tasks.csv"))}, without_installation()), 2)
        << program.output.toStdString();
    const QString text = QStringLiteral("[core]: The settings could not be saved to %1: File too large. Changes to "
                                        "the settings are lost when the program ends.")
                             .arg(program.path(QStringLiteral("tq.config")));
    EXPECT_EQ(program.count(text), 1) << program.output.toStdString();
    EXPECT_EQ(QString::fromUtf8(test_support::read_file(program.path(QStringLiteral("blackbox.log")))).count(text), 1);
    EXPECT_EQ(test_support::read_file(program.path(QStringLiteral("tq.config"))), settings);
}

// An installed tool whose settings folder is taken by a file says once why its settings are not
// saved.
TEST(program_files, an_installed_tools_settings_folder_taken_by_a_file_is_said_once)
{
    installed_home h;
    ASSERT_TRUE(write_file(QFileInfo(h.user_file).absolutePath(), "not a folder"));
    QString output;
    const int code = h.run({}, output);
    if (code == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 2) << output.toStdString();
    EXPECT_EQ(output.count(QStringLiteral("[core]: The settings could not be saved to %1: Not a directory. Changes "
                                          "to the settings are lost when the program ends.")
                               .arg(h.user_file)),
              1)
        << output.toStdString();
}

// An installed tool in a home where its user may make no folder: the settings, the session log
// and the cache are each named with the folder that could not be made and why, in the interface
// language, where the opens said "No such file or directory", or named neither file nor cause.
TEST(program_files, a_read_only_home_names_the_folders_that_could_not_be_made)
{
    const struct {
        const char* locale;
        QString settings;  // %1 the file, %2 the cause
        QString log;
        QString cache;
        QString cause;  // %1 the folder
    } cases[] = {
        {"C.UTF-8",
         QStringLiteral("[core]: The settings could not be saved to %1: %2. Changes to the settings are lost when the "
                        "program ends."),
         QStringLiteral("tavrine: no session log is written: cannot open %1: %2"),
         QStringLiteral("[core]: Failed to create the cache file %1: %2; no cache will be used."),
         QStringLiteral("the folder %1 cannot be made: Permission denied")},
        {"ru_RU.UTF-8",
         QString::fromUtf8("[core]: Не удалось сохранить настройки в %1: %2. Изменения настроек будут потеряны при "
                           "завершении программы."),
         QString::fromUtf8("tavrine: журнал сеанса не ведётся: нельзя открыть %1: %2"),
         QString::fromUtf8("[core]: Не удалось создать файл кэша %1: %2; кэш использоваться не будет."),
         QString::fromUtf8("папку %1 создать нельзя: Отказано в доступе")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        installed_home h;
        h.locale = QString::fromLatin1(c.locale);
        // Readable and searchable for the user the tool runs as, writable for no one but root.
        ASSERT_TRUE(QFile::setPermissions(h.home.path(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther));
        QString output;
        const int code = h.run({}, output, true);
        if (code == 77)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(code, 2) << output.toStdString();
        const QString data = h.home.filePath(QStringLiteral("data"));
        const QString cache = h.home.filePath(QStringLiteral("cache"));
        EXPECT_EQ(output.count(c.settings.arg(h.user_file, c.cause.arg(data))), 1) << output.toStdString();
        EXPECT_EQ(output.count(c.log.arg(h.home.filePath(QStringLiteral("data/Korbel/Tavrine/blackbox.log")),
                                         c.cause.arg(data))),
                  1)
            << output.toStdString();
        EXPECT_EQ(output.count(c.cache.arg(h.home.filePath(QStringLiteral("cache/Korbel/Tavrine/cache.tqpack")),
                                           c.cause.arg(cache))),
                  1)
            << output.toStdString();
        EXPECT_EQ(output.count(QStringLiteral("No such file or directory")), 0) << output.toStdString();
    }
}

}  // namespace
