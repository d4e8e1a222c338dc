/*
 * Covers the list of scripts to run at start: turning it into one line of text and back, keeping
 * it in a settings file, and running it in order. Each entry is a path with two flags; single
 * semicolons part the fields and double ones part the entries. Running goes through a callback
 * that takes a path and answers whether the script was accepted.
 */
#include "scripting/autorun.h"

#include "model/program/settings_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using scripting::autorun;
using entries = QList<autorun::entry>;

namespace {

QByteArray file_text(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

}  // namespace

TEST(autorun, stored_texts_load_as_entries)
{
    // Reading is lenient: 2 turns a flag on, while x, -1 and 99999999999 leave it off, and fields
    // after the second flag are ignored. Inside double quotes semicolons are plain text, and a
    // doubled quote stands for one.
    const struct {
        QString text;
        entries expected;
    } cases[] = {
        {"a.lua;1;1;;b.script;0;0", {{"a.lua", true, true}, {"b.script", false, false}}},
        {"", {}},
        {"a;2;x", {{"a", true, false}}},
        {"short;1;;b;1;0", {{"b", true, false}}},  // a piece with only a path and one flag is skipped
        {"a;1;0;extra;;b;0;1", {{"a", true, false}, {"b", false, true}}},
        // ";;" splits first, from the left: ";b;0;0" is then an empty path with the flags "b" and "0".
        {"a;1;1;;;b;0;0", {{"a", true, true}, {"", false, false}}},
        {"a;-1;99999999999", {{"a", false, false}}},
        {"\"x;y.lua\";1;1;;\"say \"\"hi\"\"\";0;0", {{"x;y.lua", true, true}, {"say \"hi\"", false, false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(autorun::parse_entries(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(autorun, entries_format_as_the_stored_text)
{
    EXPECT_EQ(autorun::format_entries({{"a.lua", true, true}, {"b.script", false, false}}), "a.lua;1;1;;b.script;0;0");
    EXPECT_EQ(autorun::format_entries({}), "");
    EXPECT_EQ(autorun::format_entries({{"a", true, false}}), "a;1;0");
}

TEST(autorun, the_list_round_trips_through_a_real_settings_file_even_with_separators_in_paths)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tq.config");
    // Each awkward path holds something the format itself uses: a semicolon, quotes, or the double
    // separator. An empty path must survive too.
    const entries list = {{"/opt/x;y/start.lua", true, true},
                          {"plain.script", false, false},
                          {"\"quoted\";;.script", true, false},
                          {"a;;b;c", false, true},
                          {"", true, true}};
    {
        settings_store settings(path);
        autorun::save_entries(settings, list);
        // Stored in the same group as the list, to show that both can live side by side.
        settings.setValue("Autorun/enabled", true);
    }
    EXPECT_TRUE(file_text(path).contains("[Autorun]"));
    settings_store settings(path);
    EXPECT_EQ(autorun::load_entries(settings), list);
    EXPECT_TRUE(settings.value("Autorun/enabled").toBool());

    // A file without the key loads as no entries.
    settings_store empty(dir.filePath("empty.config"));
    EXPECT_TRUE(autorun::load_entries(empty).isEmpty());
}

TEST(autorun, the_run_stops_at_the_first_refused_script)
{
    QTemporaryDir dir;
    // The temporary QFile creates an empty file and closes it at the end of the statement. "two"
    // is left out on purpose, so the callback refuses it.
    QFile(dir.filePath("one")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("three")).open(QIODevice::WriteOnly);
    QStringList ran;
    autorun runner([&](const QString& path) {
        if (!QFile::exists(path)) {
            return false;
        }
        ran << path;
        return true;
    });
    EXPECT_TRUE(runner.run());  // an empty list
    runner.add({dir.filePath("one"), dir.filePath("two"), dir.filePath("three")});
    EXPECT_FALSE(runner.run());
    // "three" exists but is never reached, because the refusal of "two" ends the run.
    EXPECT_EQ(ran, QStringList{dir.filePath("one")});
    // The list stays; running again starts from its head.
    EXPECT_FALSE(runner.run());
    // Each of the two runs accepted "one" again before stopping.
    EXPECT_EQ(ran.size(), 2);
}
