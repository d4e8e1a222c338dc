// The real program without --batch on the offscreen platform, watched and answered by the
// ui_driver plug-in: the splash counts its steps, the main window opens, the usage warning is
// asked once and remembered, a refused warning ends the program with exit code 1, a stored
// interface language shows in the splash screen, the main window and the settings window, a
// cache file that does not load is named and never dropped by a Return, settings that cannot be
// saved or read are said once, the warning pressed away while a start-up script waits on its
// devices starts no further device, and a quit from the window while a start-up script waits ends
// the script and the program.
#include "model/packs/block_v3.h"
#include "program_fixture.h"
#include "support/file_bytes.h"
#include "support/loopback_listener.h"
#include "support/pack_writer.h"
#include "support/servicesim_fixture.h"
#include "tavrine/core/core_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class program_test : public ui_test::program_fixture { };

}  // namespace

TEST_F(program_test, starts_in_window_mode_and_asks_the_warning_once_when_remembered)
{
    ASSERT_TRUE(program.ok());
    ASSERT_EQ(run(QStringLiteral("remember")), 0) << program.output.toStdString();
    EXPECT_EQ(
        of(QStringLiteral("splash Loading|splash Done")),
        (QStringList{"splash Loading: Loading plugins 1/11", "splash Loading: Starting plugins 2/11",
                     "splash Loading: Service client 3/11", "splash Loading: Lua runtime 4/11",
                     "splash Loading: Creating cache 5/12", "splash Loading: Loading cache 6/13",
                     "splash Loading: Interface 7/13", "splash Loading: Actions 8/13",
                     "splash Loading: Actions toolbar 9/13", "splash Loading: Menu 10/13",
                     "splash Loading: Events 11/13", "splash Loading: Script autorun 12/13", "splash Done 13/13"}))
        << noted.join('\n').toStdString();
    EXPECT_EQ(of(QStringLiteral("main_window")), QStringList{"main_window Korbel Firmware Update"});
    EXPECT_EQ(of(QStringLiteral("usage_warning")).size(), 1);
    EXPECT_EQ(of(QStringLiteral("settings_")),
              (QStringList{"settings_buttons OK|Cancel|Apply", "settings_titles whole"}))
        << noted.join('\n').toStdString();
    EXPECT_EQ(noted.last(), QStringLiteral("quit"));
    // Every icon of the main toolbar (SVG, drawn by Qt's SVG plug-ins) shows.
    const QStringList icons = of(QStringLiteral("icons "));
    ASSERT_EQ(icons.size(), 1) << noted.join('\n').toStdString();
    const QStringList counts = icons.first().mid(6).split(QLatin1Char('/'));
    EXPECT_GT(counts.value(1).toInt(), 0);
    EXPECT_EQ(counts.value(0), counts.value(1));
    QSettings saved(program.path(QStringLiteral("tq.config")), QSettings::IniFormat);
    EXPECT_TRUE(saved.value(QStringLiteral("usage_warning_accepted")).toBool());
    // Quitting from the menu saved the window's layout, as closing it does.
    EXPECT_TRUE(saved.contains(QStringLiteral("Window/geometry")));
    EXPECT_TRUE(saved.contains(QStringLiteral("Window/columns")));

    ASSERT_EQ(run(QStringLiteral("refuse")), 0) << program.output.toStdString();
    EXPECT_TRUE(of(QStringLiteral("usage_warning")).isEmpty());
    EXPECT_EQ(of(QStringLiteral("splash Done")), QStringList{"splash Done 12/12"});
}

TEST_F(program_test, a_warning_accepted_without_remembering_is_asked_at_the_next_start)
{
    ASSERT_TRUE(program.ok());
    ASSERT_EQ(run(QStringLiteral("accept")), 0) << program.output.toStdString();
    ASSERT_EQ(run(QStringLiteral("accept")), 0) << program.output.toStdString();
    EXPECT_EQ(of(QStringLiteral("usage_warning")).size(), 1);
    QSettings saved(program.path(QStringLiteral("tq.config")), QSettings::IniFormat);
    EXPECT_FALSE(saved.value(QStringLiteral("usage_warning_accepted"), false).toBool());
}

TEST_F(program_test, a_refused_warning_ends_the_program_with_exit_code_1)
{
    ASSERT_TRUE(program.ok());
    EXPECT_EQ(run(QStringLiteral("refuse")), 1) << program.output.toStdString();
    EXPECT_EQ(of(QStringLiteral("usage_warning")).size(), 1);
    EXPECT_FALSE(of(QStringLiteral("main_window")).isEmpty());
    EXPECT_FALSE(of(QStringLiteral("quit")).size() > 0);
    QSettings saved(program.path(QStringLiteral("tq.config")), QSettings::IniFormat);
    EXPECT_FALSE(saved.value(QStringLiteral("usage_warning_accepted"), false).toBool());
}

TEST_F(program_test, the_stored_language_comes_up_from_the_translation_built_into_the_program)
{
    ASSERT_TRUE(program.ok());
    {
        QSettings stored(program.path(QStringLiteral("tq.config")), QSettings::IniFormat);
        stored.setValue(QStringLiteral("language"), QStringLiteral("ru_RU"));
        stored.setValue(QStringLiteral("usage_warning_accepted"), true);
    }
    ASSERT_EQ(run(QStringLiteral("accept")), 0) << program.output.toStdString();
    EXPECT_EQ(of(QStringLiteral("main_window")),
              QStringList{QString::fromUtf8("main_window Korbel: обновление прошивок")})
        << noted.join('\n').toStdString();
    EXPECT_FALSE(of(QString::fromUtf8("splash Загрузка: Интерфейс")).isEmpty()) << noted.join('\n').toStdString();
    // Qt's own texts come from the system's Qt translations, and the settings window's page tree
    // is as wide as its Russian titles.
    EXPECT_EQ(of(QStringLiteral("settings_")),
              (QStringList{QString::fromUtf8("settings_buttons OK|Отмена|Применить"), "settings_titles whole"}))
        << noted.join('\n').toStdString();
}

// A cache file that does not load is named with its cause. One that another installation made
// is whole: it is left as it is, and nothing offers to delete it. A damaged one (also one that
// goes on past a block whose fields reach past the end it states, one whose block's fields do not
// end where the block states, or one whose header counts two blocks fewer than it holds) may be
// deleted, but only by choosing Yes: Return keeps it. One cut inside its last
// block keeps the blocks before it without a question; one cut inside its header holds nothing and is made anew without
// one. One whole firmware past the count, as an addition stopped before it counted its block
// leaves it, is a sound cache: it opens without a question.
TEST_F(program_test, a_cache_file_that_does_not_load_is_named_and_return_never_deletes_it)
{
    ASSERT_TRUE(program.ok());
    using test_packs::pack_writer;
    const QByteArray theirs = QByteArray::fromHex("8899aabbccddeeff");
    const auto firmware = [](const QByteArray& id, const char* version) {
        return test_packs::tool_firmware_fields(QLatin1String(version), QByteArray(5000, 'f'), 7, id);
    };
    const QString cache = program.path(QStringLiteral("cache.tqpack"));
    pack_writer ours(3, firmware_pack::kind_cache);
    ours.v3_firmware(firmware(installation_id, "v1"));
    const qint64 first_block_end = ours.size();
    const QByteArray two_blocks = ours.v3_firmware(firmware(installation_id, "v2")).bytes();
    // What is left once the cut second block is gone: the first one, counted alone.
    QByteArray one_block = two_blocks.left(int(first_block_end));
    one_block[6] = 1;
    // A first block whose Payload field claims far more than the block, and the file, hold.
    QList<test_packs::field_bytes> reaching_past = firmware(installation_id, "v1");
    for (test_packs::field_bytes& f : reaching_past)
        if (f.id == firmware_pack::field::payload_id)
            f.units += 0x01000000;
    // A first block whose own length is 16 more than its fields.
    QByteArray length_wrong = two_blocks;
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(two_blocks.constData() + firmware_pack::header_size + 1) + 16,
                             length_wrong.data() + firmware_pack::header_size + 1);
    const QByteArray made_anew("FFCF\x03\x01\x00", 7);
    const struct {
        const char* name;
        QByteArray file;
        QString box;
        QByteArray after;  // the file's bytes afterwards (the first 7 when it was made anew); none: as it was
    } cases[] = {
        {"made by another installation",
         pack_writer(3, firmware_pack::kind_cache)
             .v3_firmware(firmware(theirs, "v1"))
             .v3_firmware(firmware(theirs, "v2"))
             .bytes(),
         QStringLiteral("box Cache file error|The cache file %1 was made by another installation (another "
                        "identifier and key): it is left as it is, and this run uses no cache.|OK")
             .arg(cache),
         {}},
        {"damaged",
         pack_writer(3, firmware_pack::kind_cache)
             .v3_firmware(firmware(installation_id, "v1"))
             .raw(QByteArray("\x07\0\0\0\0", 5))
             .block_count(2)
             .bytes(),
         QStringLiteral("box Cache file error|Unable to load the cache file %1: its block 2 of 2 is of an unknown "
                        "kind. Delete it and create a new one?|No")
             .arg(cache),
         {}},
        {"a block whose fields reach past the end it states",
         pack_writer(3, firmware_pack::kind_cache)
             .v3_firmware(reaching_past)
             .v3_firmware(firmware(installation_id, "v2"))
             .bytes(),
         QStringLiteral("box Cache file error|Unable to load the cache file %1: its block 1 of 2 is damaged: its "
                        "fields reach past the end the block states. Delete it and create a new one?|No")
             .arg(cache),
         {}},
        {"a block whose fields do not end where it states",
         length_wrong,
         QStringLiteral("box Cache file error|Unable to load the cache file %1: its block 1 of 2 is damaged: its "
                        "fields do not end where the block states its end. Delete it and create a new one?|No")
             .arg(cache),
         {}},
        {"a block count lowered two below its firmwares",
         [&] {
             QByteArray lowered = pack_writer(ours).v3_firmware(firmware(installation_id, "v3")).bytes();
             lowered[6] = 1;
             return lowered;
         }(),
         QStringLiteral("box Cache file error|Unable to load the cache file %1: more follows the blocks its header "
                        "counts (1) than an interrupted addition leaves. Delete it and create a new one?|No")
             .arg(cache),
         {}},
        // An addition stopped between writing its block and counting it: a sound cache, opened
        // and left as it is.
        {"a firmware past its count",
         [&] {
             QByteArray uncounted = two_blocks;
             uncounted[6] = 1;
             return uncounted;
         }(),
         QString(),
         {}},
        {"empty", QByteArray(), QString(), made_anew},
        {"cut after its version byte", QByteArray("FFCF\x03", 5), QString(), made_anew},
        {"cut inside its last block", two_blocks.left(int(first_block_end) + 300), QString(), one_block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test_support::write_file(cache, c.file));
        QFile::remove(program.path(QStringLiteral("blackbox.log")));
        ASSERT_EQ(run(QStringLiteral("accept"), true), 0) << program.output.toStdString();
        EXPECT_EQ(of(QStringLiteral("box ")), c.box.isEmpty() ? QStringList() : QStringList{c.box})
            << noted.join('\n').toStdString();
        const QByteArray now = test_support::read_file(cache);
        if (c.after == made_anew) {
            EXPECT_EQ(now.size(), firmware_pack::header_size);
            EXPECT_EQ(now.left(7), made_anew);
            EXPECT_TRUE(test_support::read_file(program.path(QStringLiteral("blackbox.log")))
                            .contains(QStringLiteral("The cache file %1 ended inside its header and held nothing: "
                                                     "it was made anew.")
                                          .arg(cache)
                                          .toUtf8()));
        } else {
            EXPECT_EQ(now, c.after.isEmpty() ? c.file : c.after);
        }
    }
    EXPECT_TRUE(test_support::read_file(program.path(QStringLiteral("blackbox.log")))
                    .contains(QStringLiteral("The cache file %1 was cut short: it ends inside its block 2 of 2. The "
                                             "whole blocks before it are kept and the rest is cut off.")
                                  .arg(cache)
                                  .toUtf8()));
}

// A file that cannot hold the settings (here the disk is full for it) loses what changes: the
// program says so once, in a box and in the session log, however often it saves.
TEST_F(program_test, settings_that_cannot_be_saved_are_said_once_in_a_box_and_in_the_session_log)
{
    ASSERT_TRUE(program.ok());
    // Larger than the program may write a file: every save of it fails, while the session log
    // stays small enough to be written.
    program.write(QStringLiteral("tq.config"), "[General]\npadding=" + QByteArray(300000, 'p') + "\n");
    program.limit_file_size(200000);
    ASSERT_EQ(run(QStringLiteral("remember")), 0) << program.output.toStdString();
    const QString text = QStringLiteral("The settings could not be saved to %1: File too large. Changes to the "
                                        "settings are lost when the program ends.")
                             .arg(program.path(QStringLiteral("tq.config")));
    EXPECT_EQ(of(QStringLiteral("box ")), QStringList{QStringLiteral("box Settings not saved|%1|OK").arg(text)})
        << noted.join('\n').toStdString();
    EXPECT_EQ(QString::fromUtf8(test_support::read_file(program.path(QStringLiteral("blackbox.log")))).count(text), 1);
}

// A settings file that is there but cannot be read is never written over: a save would replace
// what it holds with the changes alone. The program starts (a FIFO held it for ever), says so once
// and leaves the file as it was.
TEST_F(program_test, settings_that_cannot_be_read_are_not_saved_over)
{
    ASSERT_TRUE(program.ok());
    const QString settings = program.path(QStringLiteral("tq.config"));
    const QByteArray held = "[General]\nlimit_concurrent_tasks=7\n";
    const struct {
        const char* name;
        std::function<bool()> make;
        const char* reason;
    } cases[] = {
        {"no read permission",
         [&] {
             return test_support::write_file(settings, held) &&
                 QFile::setPermissions(settings, QFileDevice::WriteOwner);
         },
         "Permission denied"},
        {"fifo", [&] { return ::mkfifo(QFile::encodeName(settings).constData(), 0600) == 0; },
         "Is a FIFO (named pipe)"},
    };
    program.without_access_override();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(settings);
        QFile::remove(program.path(QStringLiteral("blackbox.log")));
        ASSERT_TRUE(c.make());
        ASSERT_EQ(run(QStringLiteral("remember")), 0) << program.output.toStdString();
        const QString text = QStringLiteral("The settings could not be saved to %1: it could not be read (%2), and a "
                                            "save would replace what it holds. Changes to the settings are lost when "
                                            "the program ends.")
                                 .arg(settings, QLatin1String(c.reason));
        EXPECT_EQ(of(QStringLiteral("box ")), QStringList{QStringLiteral("box Settings not saved|%1|OK").arg(text)})
            << noted.join('\n').toStdString();
        EXPECT_EQ(QString::fromUtf8(test_support::read_file(program.path(QStringLiteral("blackbox.log")))).count(text),
                  1);
        const QFileInfo after(settings);
        if (QByteArray(c.name) == "fifo") {
            EXPECT_FALSE(after.isFile());
        } else {
            ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            EXPECT_EQ(test_support::read_file(settings), held);
        }
    }
}

// A start-up script imports twelve devices and checks them four at a time; the service holds
// each check while the usage warning is up, and the command waits for its devices in an event
// loop of its own. Escape then stops the run at once, whatever waits: the eight devices not yet
// started are never contacted, no device is flashed, no further script runs, and the stop is
// logged before the four held ones end.
TEST_F(program_test, warning_pressed_away_while_a_start_up_script_waits_on_devices_starts_no_further_device)
{
    ASSERT_TRUE(program.ok());
    const struct {
        const char* list;
        const char* second;  // the text of "second.tqs"
    } cases[] = {
        {"first.tqs;1;0", ""},
        // A second start-up script, queued behind the first, would check the devices again.
        {"first.tqs;1;0;;second.tqs;1;0", "devices.check check all\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        test_support::devsim_fixture devsim;
        ASSERT_TRUE(devsim.start_random(12, test_support::core_fixture_quick)) << devsim.error().toStdString();
        QJsonObject held = test_support::pending_offer(QStringLiteral("fw_a"));
        held.insert(QStringLiteral("faults"), QJsonObject{{"update", QJsonObject{{"silent", true}}}});
        QJsonObject devices;
        for (const test_support::devsim_device& d : devsim.devices())
            devices.insert(d.serial, held);
        test_support::servicesim_fixture service;
        ASSERT_TRUE(service.start(
            QJsonObject{{"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", 100000}}}}}, {"devices", devices}}))
            << service.error().toStdString();
        const QString csv = program.task_file(devsim.devices());
        program.write(QStringLiteral("first.tqs"),
                      QStringLiteral("devices.import %1\ndevices.check check all\n").arg(csv).toUtf8());
        program.write(QStringLiteral("second.tqs"), c.second);
        program.write(QStringLiteral("tq.config"),
                      QByteArray("[General]\nlanguage=en_US\nlimit_concurrent_tasks=4\n"
                                 "[Autorun]\nenabled=true\nlist=\"") +
                          c.list + "\"\n");
        QFile::remove(program.path(QStringLiteral("blackbox.log")));
        QFile::remove(program.path(QStringLiteral("go")));

        QProcessEnvironment env = driven(QStringLiteral("escape"), service.installation_environment());
        env.insert(QStringLiteral("TAVRINE_DRIVER_GO"), program.path(QStringLiteral("go")));
        QProcess process;
        program.start(process, {}, env);
        const auto running = [&process] { return process.state() != QProcess::NotRunning; };
        // The devices that have been contacted.
        const auto started = [&devsim] {
            QStringList out;
            for (const test_support::devsim_device& d : devsim.devices())
                if (devsim.record(d.id).value(QStringLiteral("connections")).toInt() > 0)
                    out.append(d.id);
            return out;
        };
        // Four devices run (the limit), one of them held in its update check.
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                return (started().size() >= 4 && !service.requests(QStringLiteral("update")).isEmpty()) || !running();
            },
            60000));
        const QStringList first = started();
        ASSERT_EQ(first.size(), 4) << program.output.toStdString();

        program.write(QStringLiteral("go"), {});
        EXPECT_TRUE(test_support::wait_until(
            [&] {
                read_notes();
                return noted.contains(QStringLiteral("escape")) || !running();
            },
            60000));
        EXPECT_TRUE(noted.contains(QStringLiteral("escape"))) << noted.join('\n').toStdString();
        // From here on the service answers (the held request, which the client sends again once
        // its connection is closed, included): a device that the stop let go on would be flashed.
        for (const test_support::devsim_device& d : devsim.devices())
            ASSERT_TRUE(service.set_device(d.serial, test_support::pending_offer(QStringLiteral("fw_a"))));
        ASSERT_TRUE(service.release());
        EXPECT_EQ(program.finish(process, 60000), 1) << program.output.toStdString();

        EXPECT_EQ(started(), first);
        for (const test_support::devsim_device& d : devsim.devices())
            EXPECT_TRUE(devsim.record(d.id).value(QStringLiteral("upload")).toObject().isEmpty()) << d.id.toStdString();
        QFile session(program.path(QStringLiteral("blackbox.log")));
        ASSERT_TRUE(session.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(session.readAll());
        const int stop = log.indexOf(QStringLiteral("Stopping (the usage warning was refused)"));
        ASSERT_GE(stop, 0) << log.toStdString();
        EXPECT_LT(stop, log.indexOf(QStringLiteral(": Flow ended"))) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Launching 12 tasks")), 1) << log.toStdString();
    }
}

namespace {

// What a start-up script waits on when the user ends the program from the window.
enum class script_wait { check, flash, sleep, lua, network };
// How the user ends it: Ctrl+Q (the Quit action), or the window's close button.
enum class ending { keys, close };

struct quit_case {
    const char* name;
    script_wait wait;
    ending way;
    bool answer_no;  // the question of the devices being flashed is answered No
    // The usage warning is asked: the script runs under it, before the program's event loop, and
    // the warning is accepted once the wait has begun.
    bool under_warning;
};

class program_quit_test : public program_test, public ::testing::WithParamInterface<quit_case> {
protected:
    // The script's waiting line: FOLDER stands for the folder of the program's files, URL for one
    // that never answers.
    static QString wait_line(script_wait wait)
    {
        switch (wait) {
        case script_wait::check:
            return QStringLiteral("devices.check fetch all");
        case script_wait::flash:
            return QStringLiteral("devices.check check all");
        case script_wait::sleep:
            return QStringLiteral("sleep 600");
        case script_wait::lua:
            return QStringLiteral("script.lua.run FOLDER/wait.lua");
        case script_wait::network:
            return QStringLiteral("network.get URL");
        }
        return {};
    }

    // The devices that have been contacted.
    QStringList started()
    {
        QStringList out;
        for (const test_support::devsim_device& d : devsim.devices())
            if (devsim.record(d.id).value(QStringLiteral("connections")).toInt() > 0)
                out.append(d.id);
        return out;
    }

    bool some_upload_begun()
    {
        for (const test_support::devsim_device& d : devsim.devices())
            if (!devsim.record(d.id).value(QStringLiteral("upload")).toObject().isEmpty())
                return true;
        return false;
    }

    int uploads_complete()
    {
        int complete = 0;
        for (const test_support::devsim_device& d : devsim.devices()) {
            const QJsonObject record = devsim.record(d.id);
            if (record.value(QStringLiteral("upload")).toObject().value(QStringLiteral("complete")).toBool())
                ++complete;
        }
        return complete;
    }

    test_support::devsim_fixture devsim;
    test_support::servicesim_fixture service;
};

}  // namespace

// A start-up script waits, when the user ends the program from the window, on its devices' update
// checks (held by the service), on a flash (the device holds the upload), in a sleep, in a Lua
// chunk that waits for an HTTP answer, or in a command that waits for one; three devices run one
// at a time. The wait ends at once, the script's later commands never run (they would log a line
// and check every device), no device starts after the answer, an upload under way is cut, the
// stop is logged, and the program ends as it does without a script. Answered No, nothing
// changes: the script goes on to its end.
TEST_P(program_quit_test, a_quit_while_a_start_up_script_waits_ends_the_script_and_the_program)
{
    const quit_case& c = GetParam();
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(3, [&c](QList<test_support::devsim_device>& devices) {
        test_support::core_fixture_quick(devices);
        if (c.wait == script_wait::flash)
            for (test_support::devsim_device& d : devices)
                d.faults.insert(QStringLiteral("hold"), QJsonArray{1522});
    })) << devsim.error().toStdString();
    QJsonObject offer = test_support::pending_offer(QStringLiteral("fw_a"));
    if (c.wait == script_wait::check)
        offer.insert(QStringLiteral("faults"), QJsonObject{{"update", QJsonObject{{"silent", true}}}});
    QJsonObject devices;
    for (const test_support::devsim_device& d : devsim.devices())
        devices.insert(d.serial, offer);
    ASSERT_TRUE(service.start(
        QJsonObject{{"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", 100000}}}}}, {"devices", devices}}))
        << service.error().toStdString();
    // A peer that takes the request and never answers.
    std::uint16_t port = 0;
    const int silent_peer = listen_on_loopback(port, 8);
    ASSERT_GE(silent_peer, 0);
    const QString silent_url = QStringLiteral("http://127.0.0.1:%1/held").arg(port);

    const QString csv = program.task_file(devsim.devices());
    const QString wait = wait_line(c.wait)
                             .replace(QLatin1String("FOLDER"), QFileInfo(csv).absolutePath())
                             .replace(QLatin1String("URL"), silent_url);
    program.write(QStringLiteral("wait.lua"),
                  QStringLiteral("tavrine.url_contents(\"%1\")\n").arg(silent_url).toUtf8());
    program.write(QStringLiteral("first.tqs"),
                  QStringLiteral("devices.import %1\n%2\nlog later-command-ran\ndevices.check fetch all\nexit\n")
                      .arg(csv, wait)
                      .toUtf8());
    program.write(QStringLiteral("tq.config"),
                  QByteArray("[General]\nlanguage=en_US\nlimit_concurrent_tasks=1\nusage_warning_accepted=") +
                      (c.under_warning ? "false" : "true") + "\n[Autorun]\nenabled=true\nlist=\"first.tqs;1;0\"\n");

    QProcessEnvironment env = driven(c.under_warning ? QStringLiteral("accept_when_told") : QStringLiteral("remember"),
                                     service.installation_environment());
    env.insert(QStringLiteral("TAVRINE_DRIVER_GO"), program.path(QStringLiteral("go")));
    env.insert(QStringLiteral("TAVRINE_DRIVER_QUIT"),
               c.way == ending::keys ? QStringLiteral("keys") : QStringLiteral("close"));
    env.insert(QStringLiteral("TAVRINE_DRIVER_QUIT_IN"), wait);
    // The question's default is No: a person who quits presses Yes.
    env.insert(QStringLiteral("TAVRINE_DRIVER_ANSWER"), c.answer_no ? QStringLiteral("No") : QStringLiteral("Yes"));
    QProcess process;
    program.start(process, {}, env);
    const auto running = [&process] { return process.state() != QProcess::NotRunning; };
    // The devices' waits are seen where the devices and the service are; the others once the
    // console shows the line under way (the driver looks).
    const auto wait_seen = [&] {
        if (c.wait == script_wait::flash)
            return some_upload_begun();
        if (c.wait == script_wait::check)
            return !service.requests(QStringLiteral("update")).isEmpty();
        return true;
    };
    ASSERT_TRUE(test_support::wait_until([&] { return wait_seen() || !running(); }, 60000));
    ASSERT_TRUE(running()) << program.output.toStdString();
    const QStringList before = started();
    program.write(QStringLiteral("go"), {});

    const QString quit_note = c.way == ending::keys ? QStringLiteral("quit keys") : QStringLiteral("quit close");
    const QStringList asked{QStringLiteral("box Quit|1 device(s) are being flashed.|No")};
    if (c.answer_no) {
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                read_notes();
                return of(QStringLiteral("box ")) == asked || !running();
            },
            60000))
            << noted.join('\n').toStdString();
        for (const test_support::devsim_device& d : devsim.devices())
            ASSERT_TRUE(devsim.set_faults(d.id, QJsonObject{{"hold", QJsonArray()}}));
    }
    const int code = program.finish(process, 120000);
    ::close(silent_peer);
    read_notes();
    EXPECT_EQ(code, 0) << program.output.toStdString();
    EXPECT_EQ(of(QStringLiteral("quit ")), QStringList{quit_note}) << noted.join('\n').toStdString();
    EXPECT_EQ(of(QStringLiteral("box ")), c.wait == script_wait::flash ? asked : QStringList())
        << noted.join('\n').toStdString();
    EXPECT_EQ(of(QStringLiteral("accept")).size(), c.under_warning ? 1 : 0) << noted.join('\n').toStdString();
    const QString log = QString::fromUtf8(test_support::read_file(program.path(QStringLiteral("blackbox.log"))));
    const QString stopped =
        QStringLiteral("Script stopped (the program is quitting): its remaining commands are not run");
    if (c.answer_no) {
        EXPECT_EQ(uploads_complete(), 3);
        EXPECT_EQ(log.count(QStringLiteral("later-command-ran")), 1) << log.toStdString();
        EXPECT_EQ(log.count(stopped), 0) << log.toStdString();
        return;
    }
    EXPECT_EQ(started(), before);
    const bool on_devices = c.wait == script_wait::check || c.wait == script_wait::flash;
    EXPECT_EQ(before.size(), on_devices ? 1 : 0);
    EXPECT_EQ(uploads_complete(), 0);
    EXPECT_EQ(log.count(QStringLiteral("later-command-ran")), 0) << log.toStdString();
    EXPECT_EQ(log.count(stopped), 1) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    waits, program_quit_test,
    ::testing::Values(quit_case{"check_keys", script_wait::check, ending::keys, false, false},
                      quit_case{"check_close", script_wait::check, ending::close, false, false},
                      quit_case{"flash_keys_yes", script_wait::flash, ending::keys, false, false},
                      quit_case{"flash_close_yes", script_wait::flash, ending::close, false, false},
                      quit_case{"sleep_keys", script_wait::sleep, ending::keys, false, false},
                      quit_case{"sleep_close", script_wait::sleep, ending::close, false, false},
                      quit_case{"lua_keys", script_wait::lua, ending::keys, false, false},
                      quit_case{"lua_close", script_wait::lua, ending::close, false, false},
                      quit_case{"network_keys", script_wait::network, ending::keys, false, false},
                      quit_case{"network_close", script_wait::network, ending::close, false, false},
                      quit_case{"flash_keys_yes_before_the_loop", script_wait::flash, ending::keys, false, true},
                      quit_case{"flash_close_yes_before_the_loop", script_wait::flash, ending::close, false, true},
                      quit_case{"flash_keys_no", script_wait::flash, ending::keys, true, false}),
    [](const ::testing::TestParamInfo<quit_case>& info) { return std::string(info.param.name); });

// Without --batch on a host where no window can open (no display named, or one that is not
// there, or a platform that is not installed): one line says that no display was found and
// suggests --batch, in the user's language, and the program ends with 1 instead of Qt's abort.
TEST_F(program_test, without_a_display_one_line_suggests_batch_and_the_program_ends_with_1)
{
    ASSERT_TRUE(program.ok());
    const QString csv = program.task_file({});
    const QString english = QStringLiteral(
        "tavrine: no display was found, so the windows cannot open; to work on the devices of a task file "
        "without windows, start with --batch: tavrine --batch FILE.csv\n");
    const QString russian = QString::fromUtf8(
        "tavrine: дисплей не найден, окна открыть нельзя; чтобы обработать устройства из файла заданий без "
        "окон, запустите с --batch: tavrine --batch ФАЙЛ.csv\n");
    const struct {
        const char* platform;  // QT_QPA_PLATFORM, none when empty
        const char* display;  // DISPLAY, none when empty
        const char* lang;
        const char* chosen;  // the settings' language, none when empty
        const QString& said;
    } cases[] = {
        {"", "", "C.UTF-8", "", english},
        {"xcb", "", "C.UTF-8", "", english},
        // A display named that no server answers for (a local socket that is not there).
        {"", ":97", "C.UTF-8", "", english},
        {"wayland", "", "C.UTF-8", "", english},
        {"", "", "ru_RU.UTF-8", "", russian},
        // The language chosen in the settings holds over the user's own, as in the windows.
        {"", "", "C.UTF-8", "ru_RU", russian},
        {"xcb", ":97", "C.UTF-8", "ru_RU", russian},
        {"", "", "ru_RU.UTF-8", "en_US", english},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.display + " " + c.lang + " " + c.chosen);
        program.write(QStringLiteral("tq.config"), QByteArray("[General]\nlanguage=") + c.chosen + "\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL",
                                 "XDG_SESSION_TYPE", "TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
            env.remove(QString::fromLatin1(name));
        if (*c.platform != '\0')
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        if (*c.display != '\0')
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang));
        EXPECT_EQ(program.run({csv}, env, 30000), 1) << program.output.toStdString();
        EXPECT_EQ(program.errors, c.said);
        EXPECT_EQ(program.output, program.errors);
    }
}

// After "--" every argument is a task file, also one named "--batch": the program reads the
// command line as its parser does and opens the windows (or says that no display was found),
// where it took such a start for a batch run, made no window application and aborted.
TEST_F(program_test, a_task_file_named_batch_after_the_end_of_options_is_no_batch_start)
{
    ASSERT_TRUE(program.ok());
    program.write(QStringLiteral("--batch"), "refusing,127.0.0.1,1,admin,pw\n");
    QProcessEnvironment no_display = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL", "XDG_SESSION_TYPE",
                             "TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
        no_display.remove(QString::fromLatin1(name));
    no_display.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    enum class started { no_display, windows, batch };
    const struct {
        QStringList arguments;
        bool with_display;
        int code;
        started as;
    } cases[] = {
        {{"--", "--batch"}, false, 1, started::no_display},
        {{"--", "--batch"}, true, 0, started::windows},
        {{"--offline", "--", "--batch"}, true, 0, started::windows},
        {{"--batch", "--", "--batch"}, false, 2, started::batch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.arguments.join(' ') + (c.with_display ? " (display)" : "")).toStdString());
        QFile::remove(program.path(QStringLiteral("driver.log")));
        const QProcessEnvironment env = c.with_display ? driven(QStringLiteral("remember")) : no_display;
        EXPECT_EQ(program.run(c.arguments, env, 60000), c.code) << program.output.toStdString();
        read_notes();
        EXPECT_EQ(program.errors.startsWith(QStringLiteral("tavrine: no display was found")),
                  c.as == started::no_display)
            << program.errors.toStdString();
        EXPECT_EQ(of(QStringLiteral("main_window")).size(), c.as == started::windows ? 1 : 0)
            << noted.join('\n').toStdString();
        EXPECT_EQ(program.count(QStringLiteral("[core]: Successfully imported 1 tasks")),
                  c.as == started::batch ? 1 : 0)
            << program.output.toStdString();
    }
}
