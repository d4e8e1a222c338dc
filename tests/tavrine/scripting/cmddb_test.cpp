/*
 * Pins down the tables that cmddb::build() fills: a flat one from command ids to their argument
 * rules and a tree of words that dotted paths are followed through. The tests build the tables,
 * read them through a read_access and compare exact counts, names and places, so a command or word
 * added to the tables needs new numbers here.
 */
#include "scripting/cmddb.h"
#include "scripting/commands.h"

#include <gtest/gtest.h>

#include <functional>

using scripting::cmd_id;
using scripting::cmddb;

namespace {

class cmddb_test : public ::testing::Test {
protected:
    void SetUp() override { cmddb::build(); }

    // Follows a dotted path from the root, one level per word, and returns null at the first word
    // that is missing. "*" stands for the child with the empty key: "settings.get.*" looks up
    // settings, get and then "". The result points into the tables, so the access must outlive it.
    static const cmddb::node* find(const cmddb::read_access& access, const QString& path)
    {
        const cmddb::tree_level* level = &access.tree();
        const cmddb::node* node = nullptr;
        for (const QString& word : path.split('.')) {
            auto it = level->constFind(word == "*" ? QString() : word);
            if (it == level->constEnd()) {
                return nullptr;
            }
            node = &*it;
            level = &node->children;
        }
        return node;
    }
};

}  // namespace

TEST(cmddb_tables, build_makes_68_commands_and_28_top_level_words_with_12_hidden_nodes)
{
    cmddb::build();
    cmddb::read_access access;
    EXPECT_EQ(access.commands().size(), 68);
    EXPECT_EQ(access.tree().size(), 28);
    int hidden = 0;
    // A std::function, because the lambda has to call itself by name to go down the levels.
    std::function<void(const cmddb::tree_level&)> count = [&](const cmddb::tree_level& level) {
        for (const cmddb::node& n : level) {
            hidden += n.hidden ? 1 : 0;
            // An empty owner marks a built-in id; groups without a command must have one too.
            EXPECT_TRUE(n.id.owner.isEmpty());
            count(n.children);
        }
    };
    count(access.tree());
    EXPECT_EQ(hidden, 12);
    // These ids have no command. 0 is among them: it is the id of pure groups such as devices.
    for (const char* value_without_entry : {"12", "13", "31", "63", "64", "66", "1", "2", "3", "0"}) {
        EXPECT_FALSE(access.commands().contains(cmd_id(QString(value_without_entry).toULongLong())));
    }
    QStringList visible;
    for (auto it = access.tree().cbegin(); it != access.tree().cend(); ++it) {
        if (!it->hidden) {
            visible << it.key();
        }
    }
    // Four of the twelve hidden nodes are top-level words: 28 - 24.
    EXPECT_EQ(visible.size(), 24);
    EXPECT_FALSE(visible.contains("display"));
    EXPECT_FALSE(visible.contains("view_image"));
}

TEST_F(cmddb_test, lookups_by_id_and_flat_name)
{
    EXPECT_EQ(cmddb::name_of(cmd_id::make(8)), "assign_addresses,");
    // Names must match exactly; a dotted path or another case finds nothing and gives the default
    // id.
    EXPECT_EQ(cmddb::find_id("assign_addresses"), cmd_id());
    EXPECT_EQ(cmddb::find_id("assign_addresses,"), cmd_id::make(8));
    EXPECT_EQ(cmddb::find_id("caps"), cmd_id::make(10));
    EXPECT_EQ(cmddb::find_id("devices.add"), cmd_id());
    EXPECT_EQ(cmddb::find_id("Caps"), cmd_id());
    EXPECT_EQ(cmddb::name_of(cmd_id::make(12)), "");
    // The owner is part of the id: 10 is caps as a built-in, but not for a plug-in.
    EXPECT_EQ(cmddb::name_of(cmd_id("some.plugin", 10)), "");
}

TEST_F(cmddb_test, tree_places_every_command_and_group)
{
    // A value of 0 means a group without a command. Hidden applies to the node alone: display is
    // hidden, display.log.clear is not.
    struct row {
        const char* path;
        int value;
        bool hidden;
    };
    // Two words may share one command, as clean and clear do, and a node may have both a command
    // and children, as vars does.
    const row rows[] = {
        {"clean", scripting::clear, false},
        {"clear", scripting::clear, false},
        {"devices.clear", scripting::clear_devices, false},
        {"devices", 0, false},
        {"display", 0, true},
        {"display.log.clear", scripting::clear_log, false},
        {"display.columns", scripting::display_columns, false},
        {"display.columns.reset", scripting::reset_columns, false},
        {"vars", scripting::vars, false},
        {"vars.delete", scripting::delete_variable, false},
        {"aliases.remove", scripting::remove_alias, false},
        {"settings.get", 0, false},
        {"settings.get.*", scripting::settings_get, true},
        {"settings.set.*", scripting::settings_set, true},
        {"display.menu.*", scripting::toggle_menu, true},
        {"display.toolbar.*", scripting::toolbar, true},
        {"devices.assign_addresses", scripting::assign_addresses, false},
        {"devices.fix", scripting::fix_devices, true},
        {"devices.register", scripting::register_devices, true},
        {"network", 0, true},
        {"network.post", scripting::network_post, true},
        {"play", scripting::play_video, true},
        {"script.lua.runline", scripting::runline_lua_script, false},
        {"display.console.font.mono", scripting::console_mono_font, false},
        {"display.log.filters.set", scripting::set_log_filters, false},
    };
    cmddb::read_access access;
    for (const row& r : rows) {
        const cmddb::node* n = find(access, r.path);
        ASSERT_NE(n, nullptr) << r.path;
        EXPECT_EQ(n->id, cmd_id::make(r.value)) << r.path;
        EXPECT_EQ(n->hidden, r.hidden) << r.path;
    }
    const cmddb::command add = access.commands().value(cmd_id::make(scripting::add_device));
    EXPECT_EQ(add.min_args, 1);
    EXPECT_EQ(add.max_args, 4);
    ASSERT_EQ(add.params.size(), 4);
    EXPECT_TRUE(add.params.at(0).required);
    EXPECT_FALSE(add.params.at(3).required);
    EXPECT_EQ(add.params.at(3).kind, cmddb::password);
    EXPECT_EQ(access.commands().value(cmd_id::make(scripting::settings_get)).path_args, 1);
    EXPECT_EQ(access.commands().value(cmd_id::make(scripting::print)).max_args, -1);
}
