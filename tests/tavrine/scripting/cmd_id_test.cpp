/*
 * Pins down how commands are named and numbered. Text splits into an owner and a name and joins
 * back, and a command id pairs an owner with a number, where an empty owner means built in.
 */
#include "scripting/cmd_id.h"

#include <gtest/gtest.h>

using scripting::action_ref;
using scripting::cmd_id;

TEST(split_ident, gives_owner_and_name_by_the_slash_rules)
{
    struct row {
        const char* text;
        const char* owner;
        const char* name;
    };
    // A slash needs text on both sides, so "/caps" and "plug.in/" give nothing at all. Repeated
    // slashes count as one, and a third part, as in "a/b/c", is dropped.
    const row rows[] = {
        {"caps", "", "caps"}, {"/caps", "", ""}, {"plug.in/", "", ""}, {"plug.in//run", "plug.in", "run"},
        {"a/b/c", "a", "b"},  {"", "", ""},      {"a/b", "a", "b"},
    };
    for (const row& r : rows) {
        const action_ref ref = split_ident(QString::fromUtf8(r.text));
        EXPECT_EQ(ref.owner, QString::fromUtf8(r.owner)) << r.text;
        EXPECT_EQ(ref.name, QString::fromUtf8(r.name)) << r.text;
    }
}

TEST(join_ident, always_writes_the_owner)
{
    // Joining doesn't undo splitting for a name without an owner: "caps" becomes "/caps", which
    // would split into two empty parts.
    EXPECT_EQ(join_ident(split_ident("caps")), "/caps");
    EXPECT_EQ(join_ident(action_ref("plug", "act")), "plug/act");
    for (const char* text : {"a/b", "some.plugin/do_it", "x/y"}) {
        EXPECT_EQ(join_ident(split_ident(text)), text);
    }
    EXPECT_FALSE(action_ref().is_valid());
    EXPECT_TRUE(action_ref("n").is_valid());
}

TEST(cmd_id, built_in_and_plugin_ids_compare_by_owner_then_value)
{
    EXPECT_EQ(cmd_id::make(15), cmd_id(QString(), 15));
    EXPECT_EQ(cmd_id::make(15), cmd_id(15));
    const cmd_id plugin("plug", 15);
    EXPECT_NE(plugin, cmd_id::make(15));
    // With equal values the owner decides, and the empty owner of a built-in id sorts first.
    EXPECT_TRUE(cmd_id::make(15) < plugin);
    EXPECT_FALSE(plugin < cmd_id::make(15));
    EXPECT_TRUE(cmd_id(4) < cmd_id(77));
    EXPECT_TRUE(cmd_id("a", 900) < cmd_id("b", 1));
    EXPECT_FALSE(cmd_id("b", 1) < cmd_id("a", 900));
    // A plugin id answers 0 here even though its value is 15.
    EXPECT_EQ(plugin.core_command(), 0u);
    EXPECT_EQ(cmd_id::make(15).core_command(), 15u);
    EXPECT_TRUE(cmd_id::make(15).is_builtin());
    EXPECT_FALSE(plugin.is_builtin());
    EXPECT_EQ(cmd_id::make(0), cmd_id());
    // The value is an unsigned 64-bit number, so -1 wraps round to all bits set.
    EXPECT_EQ(cmd_id::make(-1).value, ~std::uint64_t(0));
    EXPECT_EQ(cmd_id::value_of(70), 70u);
}
