// The real program without --batch on the offscreen platform, watched and answered by the
// ui_driver plug-in: the splash counts its steps, the main window opens, the usage warning is
// asked once and remembered, a refused warning ends the program with exit code 1, a stored
// interface language shows in the splash screen and the main window, a cache file that does not
// load is named and never dropped by a Return, and settings that cannot be saved are said once.
#include "support/file_bytes.h"
#include "support/pack_writer.h"
#include "support/program_copy.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

class program_test : public ::testing::Test {
protected:
    // with_installation: the program has an installation identifier and key, and no server.
    int run(const QString& usage, bool with_installation = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
            env.remove(QString::fromLatin1(name));
        if (with_installation) {
            env.insert(QStringLiteral("TAVRINE_INSTALL_ID"), QString::fromLatin1(installation_id.toHex()));
            env.insert(QStringLiteral("TAVRINE_INSTALL_KEY"), QString(64, QLatin1Char('5')));
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A sanitizer build of the program would report the offscreen platform's leak at exit.
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" TAVRINE_OFFSCREEN_LEAKS));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TAVRINE_UI_DRIVER_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("ui_driver"));
        env.insert(QStringLiteral("TAVRINE_DRIVER_LOG"), program.path(QStringLiteral("driver.log")));
        env.insert(QStringLiteral("TAVRINE_DRIVER_USAGE"), usage);
        QFile::remove(program.path(QStringLiteral("driver.log")));
        const int code = program.run({}, env, 60000);
        QFile log(program.path(QStringLiteral("driver.log")));
        noted.clear();
        if (log.open(QIODevice::ReadOnly))
            noted = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return code;
    }

    QStringList of(const QString& prefix) const { return noted.filter(QRegularExpression(QLatin1Char('^') + prefix)); }

    test_support::program_copy program;
    QStringList noted;
    const QByteArray installation_id = QByteArray::fromHex("0011223344556677");
};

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
}

// A cache file that does not load is named with its cause. One that another installation made
// is whole: it is left as it is, and nothing offers to delete it. A damaged one may be deleted,
// but only by choosing Yes: Return keeps it. One cut inside its last block keeps the blocks
// before it without a question.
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
    const struct {
        const char* name;
        QByteArray file;
        QString box;
        QByteArray after;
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
        {"cut inside its last block", two_blocks.left(int(first_block_end) + 300), QString(), one_block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test_support::write_file(cache, c.file));
        QFile::remove(program.path(QStringLiteral("blackbox.log")));
        ASSERT_EQ(run(QStringLiteral("accept"), true), 0) << program.output.toStdString();
        EXPECT_EQ(of(QStringLiteral("box ")), c.box.isEmpty() ? QStringList() : QStringList{c.box})
            << noted.join('\n').toStdString();
        EXPECT_EQ(test_support::read_file(cache), c.after.isEmpty() ? c.file : c.after);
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
