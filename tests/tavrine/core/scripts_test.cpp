// Scripts as a user reaches them in batch mode: the start-up's autorun list in the settings,
// command-language and Lua scripts run by a copy of the real executable, which keeps its
// settings beside itself. While it runs the test serves its own HTTP stub.
#include "../scripting/http_stub.h"
#include "core_fixture.h"
#include "support/program_copy.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using test_support::wait_until;

class script_program : public test_support::program_copy {
public:
    script_program()
    {
        // A device that refuses at once, so that a run that gets that far ends quickly.
        write(QStringLiteral("tasks.csv"), "refusing,127.0.0.1,1,admin,pw\n");
    }

    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The settings: the autorun list (entries "path;enabled;lua" joined by ";;") and more.
    void settings(const QString& autorun, bool enabled = true, const QByteArray& general = {}) const
    {
        write(QStringLiteral("tq.config"),
              "[General]\n" + general + "\n[Autorun]\nenabled=" + (enabled ? "true" : "false") + "\nlist=\"" +
                  autorun.toUtf8() + "\"\n");
    }

    // Runs `tavrine --batch tasks.csv` to its end while this thread serves its events (the HTTP
    // stub); standard input stays open. The exit code, or -1 when it crashed or did not end.
    int run(int timeout_ms = 60000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QFileInfo(path(QStringLiteral("tasks.csv"))).absolutePath());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(path(QStringLiteral("tavrine")), {QStringLiteral("--batch"), path(QStringLiteral("tasks.csv"))});
        const bool ended = wait_until([&] { return p.state() == QProcess::NotRunning; }, timeout_ms);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        output = QString::fromUtf8(p.readAll());
        lines = output.split(QLatin1Char('\n'));
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    bool printed(const QString& line) const { return lines.contains(line); }
    int index_of(const QString& part) const
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines.at(i).contains(part))
                return i;
        return -1;
    }

    QStringList lines;
};

}  // namespace

TEST(scripts_test, the_autorun_list_runs_command_and_lua_scripts_in_order_before_the_run)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    p.write(QStringLiteral("first.tqs"), "print from the command script\nvar = set\n");
    p.write(QStringLiteral("second.lua"), "tavrine.log('from the Lua script')\n");
    p.write(QStringLiteral("skipped.tqs"), "print from a disabled entry\n");
    p.settings(QStringLiteral("first.tqs;1;0;;skipped.tqs;0;0;;%1;1;1").arg(p.path(QStringLiteral("second.lua"))));
    EXPECT_EQ(p.run(), 2) << p.output.toStdString();
    const int command = p.index_of(QStringLiteral("from the command script"));
    const int lua = p.index_of(QStringLiteral("from the Lua script"));
    const int launch = p.index_of(QStringLiteral("Launching 1 tasks"));
    ASSERT_GE(command, 0) << p.output.toStdString();
    EXPECT_GT(lua, command);
    EXPECT_GT(launch, lua);
    EXPECT_TRUE(p.printed(QStringLiteral("var set to \"set\"")));
    EXPECT_EQ(p.index_of(QStringLiteral("from a disabled entry")), -1);

    // The switch off: the list is read but nothing runs.
    p.settings(QStringLiteral("first.tqs;1;0"), false);
    EXPECT_EQ(p.run(), 2);
    EXPECT_EQ(p.index_of(QStringLiteral("from the command script")), -1) << p.output.toStdString();

    // A missing script ends the list: the one after it does not run.
    p.settings(QStringLiteral("missing.tqs;1;0;;first.tqs;1;0"));
    EXPECT_EQ(p.run(), 2);
    EXPECT_EQ(p.index_of(QStringLiteral("from the command script")), -1) << p.output.toStdString();
}

TEST(scripts_test, exit_in_a_start_up_script_ends_the_program_and_nothing_queued_after_it_runs)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    p.write(QStringLiteral("exit.tqs"), "print before exit\nexit; print after exit\nprint a line later\n");
    p.write(QStringLiteral("never.tqs"), "print the next script\n");
    p.settings(QStringLiteral("exit.tqs;1;0;;never.tqs;1;0"));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.run(), 0) << p.output.toStdString();
        EXPECT_TRUE(p.printed(QStringLiteral("before exit")));
        for (const char* never : {"after exit", "a line later", "the next script", "Launching"})
            EXPECT_EQ(p.index_of(QString::fromLatin1(never)), -1) << never << "\n" << p.output.toStdString();
    }
}

TEST(scripts_test, a_lua_script_that_catches_the_stop_does_not_hold_the_exit)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    // The stop raises an error the script catches; each loop goes on after it. The script calls
    // none of the tool's functions, which would end it on a stop that came first: wherever the
    // stop meets it, it meets it inside a loop that catches.
    p.write(QStringLiteral("catching.lua"),
            "local function busy() local x = 0 for i = 1, 100000 do x = x + i end end\n"
            "local co = coroutine.create(function() while true do pcall(busy) end end)\n"
            "while true do pcall(busy) pcall(coroutine.resume, co) end\n");
    p.write(QStringLiteral("start.tqs"), "script.lua.run catching.lua\nexit\n");
    p.settings(QStringLiteral("start.tqs;1;0"));
    EXPECT_EQ(p.run(20000), 0) << p.output.toStdString();
    EXPECT_EQ(p.index_of(QStringLiteral("did not stop")), -1) << p.output.toStdString();
}

TEST(scripts_test, a_lua_script_the_stop_cannot_reach_is_left_behind_after_the_bounded_wait)
{
    // Lua runs no hook inside a C function: there the stop never arrives, and the exit goes on
    // after the wait all the same. The exit may come before the script's thread has run a
    // single instruction, so the script reaches its trap before anything the stop could end.
    script_program p;
    ASSERT_TRUE(p.ok());
    // Standard input stays open and silent: the read never returns.
    p.write(QStringLiteral("stuck.lua"), "io.read() tavrine.log('read')\n");
    p.write(QStringLiteral("start.tqs"), "script.lua.run stuck.lua\nexit\n");
    p.settings(QStringLiteral("start.tqs;1;0"));
    EXPECT_EQ(p.run(20000), 0) << p.output.toStdString();
    EXPECT_GE(p.index_of(QStringLiteral("The Lua script did not stop within 2000 ms; it is left behind")), 0)
        << p.output.toStdString();
    EXPECT_EQ(p.index_of(QStringLiteral("Runtime message: read")), -1);
}

TEST(scripts_test, a_looping_message_handler_or_finaliser_does_not_hold_the_exit)
{
    // Lua calls a message handler that the stop's error reaches, and every finaliser, with its
    // hooks off: the handler is not called once the stop is under way, and a script sets no
    // finaliser. Each script reaches its loop before the exit's stop could end it.
    const struct {
        const char* name;
        const char* script;
        const char* printed;
    } cases[] = {
        {"looping message handler", "xpcall(function() while true do end end, function() while true do end end)\n",
         nullptr},
        {"message handler that an error started",
         "while true do xpcall(function() error('x') end, function() while true do end end) end\n", nullptr},
        {"looping finaliser",
         "print(pcall(setmetatable, {}, {__gc = function() while true do end end})) collectgarbage()\n"
         "while true do end\n",
         "false\ta metatable with __gc is not available to scripts"},
    };
    for (const auto& c : cases) {
        script_program p;
        ASSERT_TRUE(p.ok());
        p.write(QStringLiteral("stuck.lua"), c.script);
        p.write(QStringLiteral("start.tqs"), "script.lua.run stuck.lua\nexit\n");
        p.settings(QStringLiteral("start.tqs;1;0"));
        EXPECT_EQ(p.run(20000), 0) << c.name << "\n" << p.output.toStdString();
        EXPECT_EQ(p.index_of(QStringLiteral("did not stop")), -1) << c.name << "\n" << p.output.toStdString();
        if (c.printed != nullptr) {
            EXPECT_GE(p.index_of(QString::fromLatin1(c.printed)), 0) << c.name << "\n" << p.output.toStdString();
        }
    }
}

TEST(scripts_test, a_lua_script_reads_neither_the_installation_key_nor_the_process_memory)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    const QString id = QStringLiteral("0011223344556677");
    const QString key = QStringLiteral("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677");
    // The script tries the environment and the process's memory by every name it has, then
    // waits until the test has looked at the running process. It is an entry of the start-up
    // list, which a batch start waits for before it goes on (to the exit of the entry after
    // it); started by script.lua.run from a command script, it would be stopped by that
    // script's next line, an exit, and the tool could be gone before the test had looked.
    p.write(QStringLiteral("probe.lua"),
            "local function try(name, mode) print(name .. ' ' .. tostring(select(2, io.open(name, mode)))) end\n"
            "try('/proc/self/environ') try('/proc/self/mem', 'r+') try('/proc/' .. 'thread-self/environ')\n"
            "print('load ' .. tostring(select(2, loadfile('/proc/self/environ'))))\n"
            "print('env ' .. tostring(os.getenv))\n"
            "print('probed')\n"
            "while not io.open('go') do end\n");
    p.write(QStringLiteral("end.tqs"), "exit\n");
    p.settings(QStringLiteral("probe.lua;1;1;;end.tqs;1;0"));
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRINE_INSTALL_ID"), id);
    env.insert(QStringLiteral("TAVRINE_INSTALL_KEY"), key);
    env.insert(QStringLiteral("TAVRINE_TEST_MARKER"), QStringLiteral("kept"));
    // Nothing answers there: the tool talks to no service outside this machine.
    env.insert(QStringLiteral("TAVRINE_SERVER"), QStringLiteral("127.0.0.1:1"));
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(QFileInfo(p.path(QStringLiteral("tasks.csv"))).absolutePath());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(p.path(QStringLiteral("tavrine")), {QStringLiteral("--batch"), p.path(QStringLiteral("tasks.csv"))});
    QByteArray output;
    ASSERT_TRUE(wait_until(
        [&] {
            output += tool.readAll();
            return output.contains("probed\n") || tool.state() == QProcess::NotRunning;
        },
        60000))
        << output.constData();
    // The running tool's environment, as any process of its user sees it.
    const qint64 pid = tool.processId();
    QFile environ_file(QStringLiteral("/proc/%1/environ").arg(pid));
    ASSERT_TRUE(environ_file.open(QIODevice::ReadOnly))
        << "process " << pid << ", state " << tool.state() << ": " << environ_file.errorString().toStdString() << "\n"
        << output.constData();
    const QByteArray environment = environ_file.readAll();
    p.write(QStringLiteral("go"), "");
    ASSERT_TRUE(wait_until([&] { return tool.state() == QProcess::NotRunning; }, 60000));
    output += tool.readAll();
    EXPECT_EQ(tool.exitCode(), 0) << output.constData();
    EXPECT_FALSE(environment.contains(key.toLatin1()));
    EXPECT_FALSE(environment.contains(id.toLatin1()));
    EXPECT_TRUE(environment.contains("TAVRINE_TEST_MARKER=kept")) << "the rest of the environment stays";
    const QString text = QString::fromUtf8(output);
    for (const char* line :
         {"/proc/self/environ /proc/self/environ: a file of the running system, not open to scripts",
          "/proc/self/mem /proc/self/mem: a file of the running system, not open to scripts",
          "/proc/thread-self/environ /proc/thread-self/environ: a file of the running system, not "
          "open to scripts",
          "load cannot read /proc/self/environ: a file of the running system, not open to scripts", "env nil"})
        EXPECT_TRUE(text.split(QLatin1Char('\n')).contains(QString::fromLatin1(line))) << line << "\n"
                                                                                       << output.constData();
    EXPECT_FALSE(text.contains(key)) << output.constData();
    // The installation was read before it was wiped: the tool knew it had one.
    EXPECT_FALSE(text.contains(QStringLiteral("No installation data"))) << output.constData();
}

TEST(scripts_test, what_a_lua_script_is_refused_it_is_told_in_the_interfaces_language)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(::mknod(QFile::encodeName(p.path(QStringLiteral("zero"))).constData(), S_IFCHR | 0600, ::makedev(1, 5)),
              0);
    // Each line: what the script tried, then what it was told.
    p.write(QStringLiteral("refused.lua"),
            "print('environ', select(2, io.open('/proc/self/environ')))\n"
            "print('device', select(2, io.open('zero')))\n"
            "print('load', select(2, loadfile('/proc/self/environ')))\n"
            "print('folder', select(2, loadfile('.')))\n"
            "print('missing', select(2, loadfile('missing.lua')))\n"
            "print('finaliser', select(2, pcall(setmetatable, {}, {__gc = print})))\n"
            "print('import', select(2, pcall(tavrine.devices.import, '/proc/self/environ')))\n");
    // An entry of the start-up list, which ends before the next entry's exit begins: started by
    // script.lua.run, the exit after it would stop it at whichever of its calls it had reached.
    p.write(QStringLiteral("end.tqs"), "exit\n");
    p.settings(QStringLiteral("refused.lua;1;1;;end.tqs;1;0"), true, "language=ru_RU");
    EXPECT_EQ(p.run(), 0) << p.output.toStdString();
    const QString system = QString::fromUtf8("файл работающей системы, закрытый для сценариев");
    for (const QString& line : {
             QStringLiteral("environ\t/proc/self/environ: ") + system,
             QString::fromUtf8("device\tzero: устройство, закрытое для сценариев"),
             QString::fromUtf8("load\tневозможно прочитать /proc/self/environ: ") + system,
             QString::fromUtf8("folder\tневозможно прочитать .: Это каталог"),
             QString::fromUtf8("missing\tневозможно прочитать missing.lua: Нет такого файла или каталога"),
             QString::fromUtf8("finaliser\tметатаблица с __gc недоступна сценариям"),
             QStringLiteral("import\t/proc/self/environ: ") + system,
         })
        EXPECT_TRUE(p.printed(line)) << line.toStdString() << "\n" << p.output.toStdString();
    // The installation, read before the settings' language was loaded, is said in it too.
    EXPECT_TRUE(p.output.contains(QString::fromUtf8("[core]: Нет данных установки: идентификатор и ключ установки не "
                                                    "заданы (искались в %1 и в переменных окружения "
                                                    "TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY и TAVRINE_SERVER); "
                                                    "обращений к удалённым службам не будет.")
                                      .arg(p.path(QStringLiteral("installation.ini")))))
        << p.output.toStdString();
}

TEST(scripts_test, the_help_listing_reads_as_plain_text)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    p.write(QStringLiteral("help.tqs"), "?\ndevices.?\nsettings.get.?\nvalue = <b>&amp\nexit\n");
    p.settings(QStringLiteral("help.tqs;1;0"));
    EXPECT_EQ(p.run(), 0) << p.output.toStdString();
    EXPECT_TRUE(
        p.printed(QStringLiteral("[  ]: aliases, caps, clean, clear, client, devices, download_file, echo, events, "
                                 "exit, log, macro, notify, pack, plugins, print, script, settings, sleep, stop, "
                                 "task, url_contents, vars, version")))
        << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("[ devices ]: add, assign_addresses, change_ip, check, clear, export, import, "
                                         "reboot, reset_configuration, scan")))
        << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("[ settings.get ]: <argument as the next subcommand>")))
        << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("value set to \"<b>&amp\""))) << p.output.toStdString();
}

TEST(scripts_test, a_second_lua_chunk_while_one_runs_is_refused_and_the_command_fails)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    // The first script runs until the command script has written go.csv.
    p.write(QStringLiteral("waiting.lua"),
            "while true do local f = io.open('go.csv') if f then f:close() break end end\n"
            "tavrine.log('first done')\n");
    p.write(QStringLiteral("start.tqs"),
            "script.lua.run waiting.lua\n"
            "script.lua.runline tavrine.log('second')\n"
            "print second started: ${$last/ok}\n"
            "devices.add 127.0.0.1 1\n"
            "devices.export go.csv\n");
    p.settings(QStringLiteral("start.tqs;1;0"));
    EXPECT_EQ(p.run(), 2) << p.output.toStdString();
    EXPECT_TRUE(
        p.printed(QStringLiteral("Unable to run Lua code tavrine.log('second'): another script is still running")))
        << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("second started: 0")));
    EXPECT_TRUE(p.printed(QStringLiteral("first done")));
    EXPECT_FALSE(p.printed(QStringLiteral("second")));
}

TEST(scripts_test, devices_import_adds_to_the_list_through_the_one_import_and_export_writes_it)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    // The second line's password is marked encrypted but does not open with the export key:
    // the import refuses the line instead of adding the device with an empty password.
    p.write(QStringLiteral("list.csv"),
            "cam1,127.0.0.1,1,admin,0,pw1\n"
            "cam2,127.0.0.2,1,admin,1," +
                QByteArray("not an envelope of this key").toBase64() + "\n");
    p.write(QStringLiteral("empty.csv"), "");
    p.write(QStringLiteral("io.tqs"),
            "devices.add 127.0.0.9\n"
            "devices.import missing.csv\n"
            "print after missing: ${$last/ok}\n"
            "devices.import empty.csv\n"
            "print after empty: ${$last/ok} ${$last/result}\n"
            "devices.import list.csv\n"
            "print after list: ${$last/ok} ${$last/result}\n"
            "devices.export out.csv\n"
            "print after export: ${$last/ok} ${$last/result}\n"
            "devices.export no/such/folder/out.csv\n"
            "print after no folder: ${$last/ok}\n"
            "devices.clear\n"
            "devices.export none.csv\n"
            "print after none: ${$last/ok} ${$last/result}\n"
            "exit\n");
    p.settings(QStringLiteral("io.tqs;1;0"), true, "encrypt_passwords_on_export=false\n");
    EXPECT_EQ(p.run(), 0) << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("Unable to import missing.csv: File not found"))) << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("after missing: 0")));
    EXPECT_TRUE(p.printed(QStringLiteral("Devices imported: 0")));
    EXPECT_TRUE(p.printed(QStringLiteral("after empty: 1 0")));
    EXPECT_GE(p.index_of(QStringLiteral("127.0.0.2: Encrypted password does not open with the export key")), 0)
        << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("Devices imported: 1")));
    EXPECT_TRUE(p.printed(QStringLiteral("after list: 1 1")));
    EXPECT_TRUE(p.printed(QStringLiteral("Devices exported: 2")));
    EXPECT_TRUE(p.printed(QStringLiteral("after export: 1 2")));
    EXPECT_GE(p.index_of(QStringLiteral("Unable to export to no/such/folder/out.csv: ")), 0) << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("after no folder: 0")));
    EXPECT_TRUE(p.printed(QStringLiteral("Devices exported: 0")));
    EXPECT_TRUE(p.printed(QStringLiteral("after none: 1 0")));
    EXPECT_FALSE(QFileInfo::exists(p.path(QStringLiteral("none.csv"))));
    // The import added to the list: the device added before it is written too (the flows'
    // order is their idents').
    QStringList written = QString::fromUtf8(p.read(QStringLiteral("out.csv"))).split(QLatin1Char('\n'));
    written.sort();
    EXPECT_EQ(written,
              QStringList({QString(), QStringLiteral(",,,127.0.0.9,,,0,"), QStringLiteral("cam1,127.0.0.1,1,,0,pw1")}));
}

TEST(scripts_test, script_http_is_bounded_by_the_setting_and_a_failed_download_keeps_the_file)
{
    http_stub server;
    server.flood(QStringLiteral("/endless"));
    script_program p;
    ASSERT_TRUE(p.ok());
    p.write(QStringLiteral("kept.bin"), "old content");
    p.write(QStringLiteral("net.tqs"),
            "url_contents " + server.url(QStringLiteral("/endless")).toUtf8() +
                "\nprint contents: ${$last/ok}\n"
                "download_file " +
                server.url(QStringLiteral("/endless")).toUtf8() +
                " kept.bin\n"
                "download_file http://127.0.0.1:1/refused kept.bin\n"
                "print download: ${$last/ok}\n");
    p.write(QStringLiteral("fetch.lua"),
            "tavrine.log(tostring(pcall(tavrine.url_contents, '" + server.url(QStringLiteral("/endless")).toUtf8() +
                "')))\n");
    p.write(QStringLiteral("end.tqs"), "exit\n");
    p.settings(QStringLiteral("net.tqs;1;0;;fetch.lua;1;1;;end.tqs;1;0"), true, "script_http_limit_mib=1\n");
    EXPECT_EQ(p.run(), 0) << p.output.toStdString();
    const QString refused = QStringLiteral("The answer of %1 is larger than 1 MiB (setting script_http_limit_mib)")
                                .arg(server.url(QStringLiteral("/endless")));
    EXPECT_TRUE(p.printed(refused)) << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("contents: 0")));
    EXPECT_TRUE(p.printed(
        QStringLiteral("Unable to download from %1: %2").arg(server.url(QStringLiteral("/endless")), refused)));
    EXPECT_GE(p.index_of(QStringLiteral("Unable to download from http://127.0.0.1:1/refused: Request failed: ")), 0);
    EXPECT_TRUE(p.printed(QStringLiteral("download: 0")));
    EXPECT_TRUE(p.printed(QStringLiteral("false"))) << p.output.toStdString();
    EXPECT_EQ(p.read(QStringLiteral("kept.bin")), "old content");
}

TEST(scripts_test, a_script_that_is_no_regular_file_is_refused_at_once)
{
    script_program p;
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), p.path(QStringLiteral("zero.lua"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(p.path(QStringLiteral("fifo.tqs"))).constData(), 0600), 0);
    p.write(QStringLiteral("after.tqs"), "print still running\n");
    p.settings(QStringLiteral("/dev/zero;1;0;;fifo.tqs;1;0;;zero.lua;1;1;;after.tqs;1;0"));
    EXPECT_EQ(p.run(20000), 2) << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("Unable to open script /dev/zero: Is a character device")))
        << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("Unable to open script %1: Is a FIFO (named pipe)").arg(p.path("fifo.tqs"))));
    EXPECT_TRUE(p.printed(QStringLiteral("Unable to load Lua script %1: cannot read %1: Is a character device")
                              .arg(p.path(QStringLiteral("zero.lua")))))
        << p.output.toStdString();
    EXPECT_TRUE(p.printed(QStringLiteral("still running")));
}
