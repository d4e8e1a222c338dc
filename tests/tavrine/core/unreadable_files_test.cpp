// Every file `tavrine --batch` reads, when it cannot be read, is named with the system's own
// reason: the task file, the installation data, the settings, the firmware cache, a plug-in, the
// start-up scripts and a firmware pack a script applies, each made a folder, a link loop, a path
// through a file, a name too long, a socket, a FIFO or a file the program may not read. The
// program runs without the capabilities with which the superuser would read any file.
#include "support/program_copy.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Makes something other than a readable file at path, in the folder of the program copy.
using file_maker = std::function<bool(const QString& path)>;

struct file_kind {
    const char* name;
    file_maker make;
    // The reason in English and in Russian.
    const char* reason;
    const char* russian;
};

void PrintTo(const file_kind& kind, std::ostream* os)
{
    *os << kind.name;
}

bool make_socket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

const file_kind kinds[] = {
    {"folder", [](const QString& path) { return QDir().mkdir(path); }, "Is a directory", "Это каталог"},
    {"link_loop", [](const QString& path) { return QFile::link(QFileInfo(path).fileName(), path); },
     "Too many levels of symbolic links", "Слишком много уровней символьных ссылок"},
    {"path_through_a_file",
     [](const QString& path) {
         QFile plain(path + QStringLiteral(".plain"));
         return plain.open(QIODevice::WriteOnly) && QFile::link(plain.fileName() + QStringLiteral("/x"), path);
     },
     "Not a directory", "Это не каталог"},
    {"name_too_long", [](const QString& path) { return QFile::link(QString(300, QLatin1Char('n')), path); },
     "File name too long", "Слишком длинное имя файла"},
    {"socket", make_socket, "Is a socket", "Это сокет"},
    {"fifo", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
     "Is a FIFO (named pipe)", "Это именованный канал (FIFO)"},
    {"no_read_permission",
     [](const QString& path) {
         QFile file(path);
         return file.open(QIODevice::WriteOnly) && file.write("[General]\n") > 0 &&
             file.setPermissions(QFileDevice::Permissions());
     },
     "Permission denied", "Отказано в доступе"},
};

class unreadable_files_test : public ::testing::TestWithParam<file_kind> {
protected:
    // Runs `tavrine --batch tasks.csv` without the capabilities that would read any file; the
    // exit code.
    int run(const QProcessEnvironment& env = QProcessEnvironment())
    {
        test_support::permission_bound_process process;
        program.start(process, {QStringLiteral("--batch"), program.path(QStringLiteral("tasks.csv"))}, env);
        return program.finish(process, 30000);
    }

    void expect_said(const QString& text)
    {
        EXPECT_TRUE(program.output.contains(text)) << text.toStdString() << "\n" << program.output.toStdString();
    }

    test_support::program_copy program;
};

TEST_P(unreadable_files_test, the_task_file_installation_data_settings_cache_and_plug_in_name_their_cause)
{
    const file_kind& kind = GetParam();
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(QDir().mkdir(program.path(QStringLiteral("plugins"))));
    const bool fifo = QByteArray(kind.name) == "fifo";
    const QStringList files{QStringLiteral("tasks.csv"), QStringLiteral("installation.ini"),
                            QStringLiteral("cache.tqpack"), QStringLiteral("plugins/libtool_plugin.so"),
                            QStringLiteral("tq.config")};
    for (const QString& name : files)
        ASSERT_TRUE(kind.make(program.path(name))) << name.toStdString();

    EXPECT_EQ(run(), 3) << program.output.toStdString();
    const QString reason = QLatin1String(kind.reason);
    // A FIFO is a task file too, as long as a program writes to it.
    expect_said(QStringLiteral("tavrine: cannot read the task file %1: %2\n")
                    .arg(program.path(QStringLiteral("tasks.csv")),
                         fifo ? QStringLiteral("No program is writing to the pipe (waited 1 s)") : reason));
    expect_said(QStringLiteral("[core]: No installation data: the installation file %1 cannot be read: %2 (looked "
                               "for in %1 and the environment variables TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY and "
                               "TAVRINE_SERVER); remote services will not be contacted.")
                    .arg(program.path(QStringLiteral("installation.ini")), reason));
    expect_said(QStringLiteral("[core]: The settings %1 cannot be read: %2; the defaults apply.")
                    .arg(program.path(QStringLiteral("tq.config")), reason));
    expect_said(QStringLiteral("[core]: The cache file %1 cannot be read: %2; no cache will be used.")
                    .arg(program.path(QStringLiteral("cache.tqpack")), reason));
    // A folder among the plug-ins is no plug-in file.
    const QString plugin = QStringLiteral("Failed to load plugin: %1: %2 (status 1, found)")
                               .arg(program.path(QStringLiteral("plugins/libtool_plugin.so")), reason);
    EXPECT_EQ(program.output.contains(plugin), QByteArray(kind.name) != "folder") << program.output.toStdString();
    EXPECT_FALSE(program.output.contains(QStringLiteral("File not found"))) << program.output.toStdString();
}

TEST_P(unreadable_files_test, start_up_scripts_and_packs_name_their_cause_and_a_script_not_there_ends_the_list)
{
    const file_kind& kind = GetParam();
    ASSERT_TRUE(program.ok());
    program.write(QStringLiteral("tasks.csv"), "refusing,127.0.0.1,1,admin,pw\n");
    program.write(QStringLiteral("packs.tqs"), "pack.apply broken\n");
    program.write(QStringLiteral("tq.config"),
                  "[Autorun]\nenabled=true\nlist=\"packs.tqs;1;0;;start.lua;1;1;;start.tqs;1;0\"\n");
    for (const QString& name :
         {QStringLiteral("start.lua"), QStringLiteral("start.tqs"), QStringLiteral("broken.tqpack")})
        ASSERT_TRUE(kind.make(program.path(name))) << name.toStdString();

    EXPECT_EQ(run(), 2) << program.output.toStdString();
    const QString lua = program.path(QStringLiteral("start.lua"));
    const QString commands = program.path(QStringLiteral("start.tqs"));
    const QString reason = QLatin1String(kind.reason);
    expect_said(QStringLiteral("Error loading firmware package broken.tqpack: %1").arg(reason));
    if (QFileInfo::exists(lua)) {
        expect_said(QStringLiteral("Unable to load Lua script %1: cannot read %1: %2").arg(lua, reason));
        expect_said(QStringLiteral("Unable to open script %1: %2").arg(commands, reason));
    } else {
        expect_said(QStringLiteral("Unable to open script %1: %2").arg(lua, reason));
        EXPECT_FALSE(program.output.contains(commands)) << program.output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, unreadable_files_test, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<file_kind>& info) { return info.param.name; });

// The reasons read in Russian under a Russian locale, as the notes around them do.
TEST(unreadable_files, the_reasons_read_in_russian_under_a_russian_locale)
{
    test_support::program_copy program;
    ASSERT_TRUE(program.ok());
    QProcessEnvironment russian;
    russian.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    russian.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    for (const file_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const QString task_file = dir.filePath(QStringLiteral("tasks.csv"));
        const QString settings = program.path(QStringLiteral("tq.config"));
        QFile::remove(settings);
        QDir(settings).removeRecursively();
        ASSERT_TRUE(kind.make(task_file));
        ASSERT_TRUE(kind.make(settings));
        test_support::permission_bound_process process;
        program.start(process, {QStringLiteral("--batch"), task_file}, russian);
        EXPECT_EQ(program.finish(process, 30000), 3) << program.output.toStdString();
        // A FIFO is a task file too, as long as a program writes to it.
        const QString task_reason = QByteArray(kind.name) == "fifo"
            ? QString::fromUtf8("Ни одна программа не пишет в канал (ожидание 1 с)")
            : QString::fromUtf8(kind.russian);
        EXPECT_TRUE(program.errors.contains(
            QString::fromUtf8("tavrine: невозможно прочитать файл заданий %1: %2\n").arg(task_file, task_reason)))
            << program.errors.toStdString();
        EXPECT_TRUE(program.output.contains(QString::fromUtf8("[core]: Настройки %1 не читаются: %2; действуют "
                                                              "значения по умолчанию.")
                                                .arg(settings, kind.russian)))
            << program.output.toStdString();
        EXPECT_FALSE(program.output.contains(QLatin1String(kind.reason))) << program.output.toStdString();
        QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

}  // namespace
