// The help pages against what the program has: every built-in command of the command tree and
// every function of the Lua table "tavrine" has an entry, named by its anchor, in both
// languages, and no entry describes something that does not exist. A new command or Lua
// function without help fails here.
#include "model/program/settings_store.h"
#include "scripting/cmddb.h"
#include "scripting/lua_runtime.h"
#include "ui/help.h"

#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QStringList locales = {"en_US", "ru_RU"};

QString page(const QString& name, const QString& locale)
{
    // The pages are resources of the help window; one window registers them.
    static QTemporaryDir dir;
    static settings_store settings(dir.filePath("tq.config"));
    static help registering(&settings);
    return read_text_file(QStringLiteral(":/docs/%1.%2").arg(name, locale));
}

QStringList matches(const QString& text, const QString& pattern)
{
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext())
        found.append(it.next().captured(1));
    return found;
}

QStringList anchors(const QString& text)
{
    return matches(text, QStringLiteral("<a name=\"([^\"]+)\">"));
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The typed form of every command path of the tree; a word that takes any word is "*".
void command_paths(const scripting::cmddb::tree_level& level, const QString& prefix,
                   QMap<QString, scripting::cmd_id>& out)
{
    for (auto it = level.cbegin(); it != level.cend(); ++it) {
        const QString path = prefix + (it.key().isEmpty() ? QStringLiteral("*") : it.key());
        if (it->id.value != 0 && it->id.is_builtin())
            out.insert(path, it->id);
        command_paths(it->children, path + QLatin1Char('.'), out);
    }
}

// The Lua table as a script sees it: every function under "tavrine", by its dotted name.
QStringList lua_functions()
{
    lua_runtime runtime;
    EXPECT_TRUE(runtime.init());
    QMutex lock;
    QStringList names;
    QObject::connect(
        &runtime, &lua_runtime::log, &runtime,
        [&](const QString& name) {
            QMutexLocker held(&lock);
            names.append(name);
        },
        Qt::DirectConnection);
    EXPECT_TRUE(runtime.load_string(QStringLiteral(R"(
        local function walk(t, prefix)
          for k, v in pairs(t) do
            if type(v) == "table" then walk(v, prefix .. k .. ".")
            elseif type(v) == "function" then tavrine.log(prefix .. k) end
          end
        end
        walk(tavrine, "tavrine."))")));
    EXPECT_TRUE(runtime.start());
    EXPECT_TRUE(runtime.wait(30000));
    QMutexLocker held(&lock);
    return sorted(names);
}

TEST(help_pages, every_built_in_command_has_an_entry_and_every_entry_a_command)
{
    scripting::cmddb::build();
    QMap<QString, scripting::cmd_id> tree_commands;
    QStringList paths;
    {
        scripting::cmddb::read_access access;
        command_paths(access.tree(), QString(), tree_commands);
        // Every entry of the flat table is reached by at least one path, so covering the
        // paths covers the table.
        for (auto it = access.commands().cbegin(); it != access.commands().cend(); ++it)
            EXPECT_FALSE(tree_commands.key(it.key()).isEmpty()) << it.value().name.toStdString();
        paths = tree_commands.keys();
    }
    ASSERT_FALSE(paths.isEmpty());
    for (const QString& locale : locales) {
        SCOPED_TRACE(locale.toStdString());
        const QString text = page("cmd_reference", locale);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_EQ(sorted(anchors(text)), sorted(paths));
    }
}

TEST(help_pages, every_lua_function_has_an_entry_and_every_entry_a_function)
{
    const QStringList functions = lua_functions();
    ASSERT_FALSE(functions.isEmpty());
    EXPECT_EQ(functions.size(), lua_runtime::function_table().size());
    for (const QString& locale : locales) {
        SCOPED_TRACE(locale.toStdString());
        const QString text = page("lua_reference", locale);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_EQ(sorted(anchors(text)), functions);
    }
}

TEST(help_pages, pages_have_the_sections_the_style_marker_and_the_same_structure_in_both_languages)
{
    const QStringList command_sections = {"General syntax",   "Common",       "Scripting",           "Task management",
                                          "Settings control", "Upgrade pack", "Device manipulation", "Update service"};
    EXPECT_EQ(matches(page("cmd_reference", "en_US"), "<h2>([^<]*)</h2>"), command_sections);
    EXPECT_EQ(matches(page("lua_reference", "en_US"), "<h2>([^<]*)</h2>"),
              (QStringList{"Common", "Upgrade pack", "Device manipulation"}));
    for (const char* name : {"cmd_reference", "lua_reference", "settings_page"}) {
        SCOPED_TRACE(name);
        const QString english = page(name, "en_US");
        const QString russian = page(name, "ru_RU");
        for (const QString& text : {english, russian}) {
            EXPECT_TRUE(text.contains("<style>%%%</style>"));
            EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
            EXPECT_EQ(matches(text, "<h1>([^<]*)</h1>").size(), 1);
        }
        // One structure: the same classes in the same order, the same links.
        const QString classes = "class=\"([a-z_]+)\"";
        EXPECT_EQ(matches(english, classes), matches(russian, classes));
        EXPECT_EQ(matches(english, "href=\"([^\"]+)\""), matches(russian, "href=\"([^\"]+)\""));
        EXPECT_EQ(matches(english, "<h2>").size(), matches(russian, "<h2>").size());
    }
}

TEST(help_pages, command_links_name_commands_that_run_without_arguments)
{
    scripting::cmddb::build();
    for (const QString& locale : locales) {
        SCOPED_TRACE(locale.toStdString());
        const QStringList links = matches(page("cmd_reference", locale), "href=\"special://tq_command/([^\"]+)\"");
        ASSERT_FALSE(links.isEmpty());
        scripting::cmddb::read_access access;
        for (const QString& command : links) {
            SCOPED_TRACE(command.toStdString());
            const scripting::cmddb::tree_level* level = &access.tree();
            const scripting::cmddb::node* node = nullptr;
            for (const QString& word : command.split(QLatin1Char('.'))) {
                ASSERT_TRUE(level->contains(word));
                node = &level->find(word).value();
                level = &node->children;
            }
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(access.commands().value(node->id).min_args, 0);
        }
    }
}

}  // namespace
