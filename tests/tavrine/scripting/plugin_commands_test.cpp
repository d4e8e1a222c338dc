/*
 * Checks how plug-in commands enter and leave the shared command tables: the word tree, the flat
 * table keyed by command id, and the help catalogue. The fixture builds the tables and loads two
 * plug-ins whose words partly collide; tests then integrate and remove them, comparing a text dump
 * of the tree before and after. The last two tests follow commands through the processor to a
 * plug-in's execute, and a whole folder from loading to unloading.
 */
#include "command_receiver.h"
#include "plugin_folder.h"

#include "scripting/cmddb.h"
#include "scripting/commands.h"
#include "scripting/plugin_interface.h"
#include "scripting/plugin_loader.h"

#include <gtest/gtest.h>

using scripting::cmd_id;
using scripting::cmddb;

namespace {

// The whole tree as text, one node a line, so a test can compare it before and after.
void dump(const cmddb::tree_level& level, const QString& prefix, QStringList& out)
{
    for (auto it = level.cbegin(); it != level.cend(); ++it) {
        const QString path = prefix + (it.key().isEmpty() ? "*" : it.key());
        // The command "greet" with value 7 from "test.valid", not hidden, gives "greet
        // test.valid/7 0".
        out << QString("%1 %2/%3 %4").arg(path, it->id.owner).arg(it->id.value).arg(it->hidden);
        // Parents come before their children, whose paths grow by a dot, as in "tools.one".
        dump(it->children, path + ".", out);
    }
}

QStringList tree_text()
{
    // Stays alive for the whole walk, because dump reads the tree by reference; the returned list
    // is independent of it.
    cmddb::read_access access;
    QStringList out;
    dump(access.tree(), QString(), out);
    return out;
}

// Descends one word per level: for "tools.one" it looks up "tools" at the root, then "one" among
// that node's children. A missing word gives null. The result points into the tree reached through
// access, so callers keep access alive while they use it.
const cmddb::node* find(const cmddb::read_access& access, const QString& path)
{
    const cmddb::tree_level* level = &access.tree();
    const cmddb::node* node = nullptr;
    for (const QString& word : path.split('.')) {
        auto it = level->constFind(word);
        if (it == level->constEnd()) {
            return nullptr;
        }
        node = &*it;
        level = &node->children;
    }
    return node;
}

class plugin_commands_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tables are static state of cmddb, not members of the fixture, so each test builds
        // them before touching them. A failed assertion below is fatal and keeps the test body
        // from running with null plug-in pointers.
        cmddb::build();
        ASSERT_EQ(plugins.load_file(folder.add("valid_plugin")), "test.valid");
        ASSERT_EQ(plugins.load_file(folder.add("shadow_plugin")), "test.shadow");
        valid = plugins.instance("test.valid");
        shadow = plugins.instance("test.shadow");
    }

    // Declared before the loader, so it is destroyed after it. The two pointers below are obtained
    // from the loader and are not deleted here.
    plugin_folder folder;
    plugins::loader plugins;
    plugins::plugin_interface* valid = nullptr;
    plugins::plugin_interface* shadow = nullptr;
};

}  // namespace

TEST_F(plugin_commands_test, a_plugin_adds_its_commands_and_group_under_its_own_identity)
{
    const QStringList before = tree_text();
    EXPECT_TRUE(cmddb::integrate_plugin(valid));
    cmddb::read_access access;
    const cmddb::node* greet = find(access, "greet");
    ASSERT_NE(greet, nullptr);
    EXPECT_EQ(greet->id, cmd_id("test.valid", 7));
    EXPECT_FALSE(greet->hidden);
    EXPECT_EQ(access.commands().value(cmd_id("test.valid", 7)).name, "plugin_greet");
    // The built-in command 7 is another id.
    EXPECT_EQ(access.commands().value(cmd_id::make(scripting::apply_pack)).name, "apply_pack");

    const cmddb::node* group = find(access, "tools");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->id, cmd_id());
    EXPECT_EQ(find(access, "tools.one")->id, cmd_id("test.valid", 1));
    EXPECT_EQ(find(access, "tools.two")->id, cmd_id("test.valid", 2));
    // A group is no command: the no-command id never gets a flat-table entry.
    EXPECT_FALSE(access.commands().contains(cmd_id()));
    // The 68 built-in commands plus greet, tools.one and tools.two. The tree grows by four because
    // the group "tools" has a node of its own.
    EXPECT_EQ(access.commands().size(), 68 + 3);
    EXPECT_EQ(tree_text().size(), before.size() + 4);
}

TEST_F(plugin_commands_test, removing_a_plugin_restores_the_tables_as_they_were)
{
    const QStringList before = tree_text();
    cmddb::integrate_plugin(valid);
    EXPECT_TRUE(cmddb::remove_plugin(valid));
    // Comparing the whole dump also catches a leftover "tools" node, which the flat table's size
    // would not reveal.
    EXPECT_EQ(tree_text(), before);
    cmddb::read_access access;
    EXPECT_EQ(access.commands().size(), 68);
}

TEST_F(plugin_commands_test, a_word_that_is_taken_is_skipped_and_survives_the_plugins_removal)
{
    const QStringList before = tree_text();
    cmddb::integrate_plugin(shadow);
    {
        cmddb::read_access access;
        EXPECT_EQ(find(access, "devices.extra"), nullptr);
        // A default id marks a group, so the built-in node was not replaced by the plug-in's.
        EXPECT_EQ(find(access, "devices")->id, cmd_id());
        ASSERT_NE(find(access, "shadow_cmd"), nullptr);
        EXPECT_FALSE(access.commands().contains(cmd_id("test.shadow", 1)));
    }
    // Removing it takes out its own word only: the built-in group "devices" with all its
    // commands stays.
    cmddb::remove_plugin(shadow);
    EXPECT_EQ(tree_text(), before);
    EXPECT_EQ(cmddb::find_id("clear_devices"), cmd_id::make(scripting::clear_devices));
}

TEST_F(plugin_commands_test, a_plugins_removal_leaves_another_plugins_word_it_could_not_claim)
{
    cmddb::integrate_plugin(valid);
    // Taken with the first plug-in already integrated, so the final comparison requires its
    // "greet" to outlive the second one's removal.
    const QStringList with_valid = tree_text();
    cmddb::integrate_plugin(shadow);  // its "greet" is taken by the first plug-in
    {
        cmddb::read_access access;
        EXPECT_EQ(find(access, "greet")->id, cmd_id("test.valid", 7));
        EXPECT_FALSE(access.commands().contains(cmd_id("test.shadow", 9)));
    }
    cmddb::remove_plugin(shadow);
    EXPECT_EQ(tree_text(), with_valid);
}

TEST_F(plugin_commands_test, help_entries_come_and_go_with_their_plugin_and_follow_the_language)
{
    cmddb::help_catalogue help = cmddb::help_texts();
    EXPECT_EQ(help.keys(), (QStringList{"caps", "clear", "clear_devices", "scan_devices", "version"}));
    for (const auto& entry : help) {
        EXPECT_TRUE(entry.text.isEmpty());
        EXPECT_TRUE(entry.owner.isEmpty());
    }
    // A null plug-in selects the built-in entries, whose texts stay empty until this call.
    cmddb::retranslate(nullptr);
    EXPECT_EQ(cmddb::help_texts().value("caps").text, "Print software capabilities");
    EXPECT_EQ(cmddb::help_texts().value("scan_devices").text, "Scan for devices");

    valid->set_language("en_US");
    cmddb::integrate_plugin(valid);
    help = cmddb::help_texts();
    // Plug-in entries are keyed by owner and name, which keeps equal names from different plug-ins
    // apart.
    ASSERT_TRUE(help.contains("test.valid/hello"));
    EXPECT_EQ(help.value("test.valid/hello").owner, "test.valid");
    EXPECT_EQ(help.value("test.valid/hello").name, "hello");
    // Integration adds the entry without a text, even though the language is already set;
    // retranslating fills it in.
    EXPECT_TRUE(help.value("test.valid/hello").text.isEmpty());

    valid->set_language("ru_RU");
    // The language must be set first, since the texts are fetched during this call. The built-in
    // entries keep theirs.
    cmddb::retranslate(valid);
    EXPECT_EQ(cmddb::help_texts().value("test.valid/hello").text, "hello in ru_RU");
    EXPECT_EQ(cmddb::help_texts().value("test.valid/bye").text, "bye in ru_RU");
    EXPECT_EQ(cmddb::help_texts().value("caps").text, "Print software capabilities");

    cmddb::remove_plugin(valid);
    EXPECT_EQ(cmddb::help_texts().keys(), (QStringList{"caps", "clear", "clear_devices", "scan_devices", "version"}));
    // Retranslating a plug-in whose entries are gone adds nothing.
    cmddb::retranslate(valid);
    EXPECT_EQ(cmddb::help_texts().size(), 5);
}

TEST_F(plugin_commands_test, plugin_commands_resolve_execute_and_are_listed_through_the_processor)
{
    cmddb::integrate_plugin(valid);
    cmd_processor processor;
    command_receiver receiver(processor);
    // As the core does: a plug-in's command goes to its execute and stores no result.
    QList<bool> results;
    receiver.answer = [&](const command_receiver::call& c) -> std::optional<cmd_processor::result> {
        // The owner part of the command id picks the plug-in that runs it.
        results << plugins.instance(c.command.owner)->execute(c.command, c.args, c.params);
        return std::nullopt;
    };
    // The first three lines reach the receiver as calls; the two "?" queries are answered as
    // outputs instead.
    receiver.run({"greet world", "tools.two a b --p=1", "tools.one --p=", "?", "tools.?"});
    ASSERT_EQ(receiver.calls.size(), 3u) << receiver.console.join('\n').toStdString();
    EXPECT_EQ(receiver.calls.at(0).command, cmd_id("test.valid", 7));
    EXPECT_EQ(receiver.calls.at(0).args, QStringList{"world"});
    EXPECT_EQ(receiver.calls.at(1).command, cmd_id("test.valid", 2));
    EXPECT_EQ(receiver.calls.at(1).params, (param_list{{"p", "1"}}));
    // The third command passes p with an empty value and its execute returns false, yet it still
    // counts as a delivered call.
    EXPECT_EQ(results, (QList<bool>{true, true, false}));
    ASSERT_EQ(receiver.outputs.size(), 2);
    // The separators on both sides make this match the whole word, not part of a longer one.
    EXPECT_TRUE(receiver.outputs.at(0).contains(", greet, ")) << receiver.outputs.at(0).toStdString();
    EXPECT_TRUE(receiver.outputs.at(0).contains(", tools, "));
    EXPECT_TRUE(receiver.outputs.at(1).endsWith("]: one, two"));

    cmddb::remove_plugin(valid);
    receiver.run({"greet world", "^ done"});
    EXPECT_EQ(receiver.errors.value(0), "Unknown command: greet");
    // The count stays at three: the removed word ends as an error and never reaches the receiver.
    EXPECT_EQ(receiver.calls.size(), 3u);
}

TEST(plugin_start_up, a_plugins_folder_starts_up_and_unloads_as_the_core_does)
{
    cmddb::build();
    const QStringList builtin_tree = tree_text();
    plugin_folder folder;
    for (const char* name :
         {"valid_plugin", "duplicate_plugin", "old_plugin", "shadow_plugin", "no_interface_plugin"}) {
        folder.add(name);
    }
    folder.write("readme.txt", "text");
    plugins::loader plugins;
    // Of the two files with the identifier "test.valid" the first the folder lists wins.
    EXPECT_EQ(plugins.load_folder(folder.path()), 2);
    // Refused plug-in files keep an entry too, while the text file has none.
    EXPECT_EQ(plugins.list(false).size(), 5);

    int ready = 0;
    for (const plugins::loader::entry& e : plugins.list(true)) {
        plugins::plugin_interface* plugin = plugins.instance(e.identifier);
        ASSERT_NE(plugin, nullptr);
        plugin->set_language("en_US");
        // Commands are integrated before initialize runs, and only a successful initialize marks
        // the plug-in ready.
        cmddb::integrate_plugin(plugin);
        if (plugin->initialize(nullptr)) {
            plugins.mark_ready(e.identifier);
            ++ready;
        }
    }
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(plugins.status("test.valid"), plugins::loader::ready);
    EXPECT_EQ(plugins.status("test.shadow"), plugins::loader::ready);
    {
        cmddb::read_access access;
        // Integrated in file-path order, libshadow_plugin before libvalid_plugin, so the shadow
        // plug-in claimed "greet" first.
        EXPECT_EQ(find(access, "greet")->id, cmd_id("test.shadow", 9));
        // Losing "greet" costs the second plug-in that word alone; its other commands are still
        // added.
        EXPECT_EQ(find(access, "tools.two")->id, cmd_id("test.valid", 2));
        EXPECT_EQ(find(access, "shadow_cmd")->id, cmd_id("test.shadow", 3));
        EXPECT_EQ(find(access, "devices.extra"), nullptr);
    }
    // Five built-in entries plus four from the two plug-ins.
    EXPECT_EQ(cmddb::help_texts().size(), 5 + 4);

    // plugins.unload: the commands first, then the record.
    for (const QString& name : {QString("test.shadow"), QString("test.valid")}) {
        // Removal needs the instance, which the loader can only supply while the plug-in is still
        // loaded.
        EXPECT_TRUE(cmddb::remove_plugin(plugins.instance(name)));
        EXPECT_TRUE(plugins.unload(name));
    }
    EXPECT_EQ(tree_text(), builtin_tree);
    EXPECT_EQ(cmddb::help_texts().size(), 5);
    EXPECT_TRUE(plugins.list(true).isEmpty());
}
