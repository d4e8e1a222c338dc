/*
 * Exercises JObject records, whose leaves read and write nodes of a parsed cJSON tree instead of
 * holding values of their own. Parse builds the tree and binds the leaves by name; array elements
 * are made through NewChild and replaced at the next bind. The tests follow who owns which tree,
 * what an unbound object answers, and how many elements stay alive. The live counter is shared by
 * the whole program, so each test must destroy its records before the next one counts.
 */
#include "json/JObject.h"

#include "json/JsonNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

// Counts its living instances, so a test can see whether array elements were deleted or left
// behind. Both leaves are given this as parent, which is how the record's Parse reaches them.
struct Channel : JObject {
    explicit Channel(JObject* parent = nullptr, const char* name = "") : JObject(parent, name) { ++live; }
    ~Channel() override { --live; }
    static inline int live = 0;
    JIntObj Id{this, "Id"};
    JStrObj Label{this, "Label"};
};

// A record with an array of channel records.
struct ChannelList : JObject {
    using JObject::JObject;
    // Called once for each array item during a bind. The counter only grows, so it tells how many
    // were made, while Channel::live tells how many remain.
    std::unique_ptr<JObject> NewChild() override
    {
        ++made;
        return std::make_unique<Channel>();
    }
    int made = 0;
};

struct Record : JObject {
    using JObject::JObject;
    JIntObj Count{this, "Count"};
    JDoubleObj Ratio{this, "Ratio"};
    JStrObj Text{this, "Text"};
    JIntHex Hex{this, "Hex"};
    JBoolObj On{this, "On"};
    ChannelList Channels{this, "Channels"};
};

const char* kRecord =
    R"({"Name":"Record","Ret":100,"Record":{"Count":3,"Ratio":0.25,"Text":"abc","Hex":"0x1A","On":true,)"
    R"("Channels":[{"Id":1,"Label":"one"},{"Id":2,"Label":"two"}]}})";

// Parses and prints again so that comparisons do not depend on white space. Unparsable text gives
// an empty string. The printed text is cJSON's allocation and must go back through cJSON_free.
std::string Compact(const char* text)
{
    cJSON* tree = cJSON_Parse(text);
    char* printed = cJSON_PrintUnformatted(tree);
    std::string out = printed != nullptr ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(tree);
    return out;
}

}  // namespace

TEST(JObject, binding_reads_every_leaf_kind)
{
    Record record(nullptr, "Record");
    EXPECT_EQ(record.Parse(kRecord), 0);
    EXPECT_EQ(record.Count.Value(), 3);
    EXPECT_DOUBLE_EQ(record.Ratio.Value(), 0.25);
    EXPECT_STREQ(record.Text.Value(), "abc");
    EXPECT_EQ(record.Hex.Value(), 26);
    EXPECT_EQ(record.Hex.ToInt(), 26);
    EXPECT_TRUE(record.On.Value());
    EXPECT_EQ(record.Channels.made, 2);
    // A nested object prints just its own part of the tree, here the array.
    EXPECT_EQ(Compact(record.Channels.ToString()), R"([{"Id":1,"Label":"one"},{"Id":2,"Label":"two"}])");
}

// Leaves write into the tree that the record prints, so no separate save step is needed.
// Hexadecimal leaves write lower case without padding: 255 becomes "0xff".
TEST(JObject, writes_through_leaves_show_in_every_ancestor)
{
    Record record(nullptr, "Record");
    record.Parse(kRecord);
    record.Count = 9;
    record.Ratio = 1.5;
    record.Text = "xyz";
    record.Hex = 255;
    record.On = false;
    EXPECT_EQ(Compact(record.ToString()),
              R"({"Count":9,"Ratio":1.5,"Text":"xyz","Hex":"0xff","On":false,)"
              R"("Channels":[{"Id":1,"Label":"one"},{"Id":2,"Label":"two"}]})");
    record.Hex.SetValue(true);
    EXPECT_STREQ(record.Hex.JStrObj::Value(), "0x1");
    // Text given to a number leaf is converted, so the member stays a number.
    record.Count.SetValue("12");
    EXPECT_EQ(record.Count.Value(), 12);
}

TEST(JObject, names_match_without_case_and_fall_back_to_the_reply_name)
{
    JIntObj lower(nullptr, "SystemInfo");
    EXPECT_EQ(lower.Parse(R"({"systeminfo":4})"), 0);
    EXPECT_EQ(lower.Value(), 4);

    // There is no member A, so the record binds to B, the member that the reply's own Name points
    // to.
    Record record(nullptr, "A");
    EXPECT_EQ(record.Parse(R"({"Name":"B","B":{"Count":5}})"), 0);
    EXPECT_EQ(record.Count.Value(), 5);
    // An empty Name gives nothing to fall back to. The record ends up unbound and the earlier 5 is
    // not kept.
    EXPECT_EQ(record.Parse(R"({"Name":"","B":{"Count":5}})"), 0);
    EXPECT_EQ(record.Count.Value(), 0);
}

TEST(JObject, unparsable_texts_leave_records_unbound)
{
    Record unnamed;
    EXPECT_EQ(unnamed.Parse("{oops"), -1);
    Record named(nullptr, "Record");
    // A named record returns 0 even for broken or null text, so the result does not tell whether
    // anything was bound. Only the unnamed record above reports -1.
    EXPECT_EQ(named.Parse("{oops"), 0);
    EXPECT_EQ(named.Parse(nullptr), 0);
    EXPECT_STREQ(named.ToString(), "");
    EXPECT_EQ(named.Count.Value(), 0);
    EXPECT_STREQ(named.Text.Value(), "");
    named.Count = 4;  // writes to an unbound leaf change nothing
    EXPECT_EQ(named.Count.Value(), 0);
    EXPECT_EQ(named.DelChild("Count"), -1);
    EXPECT_EQ(named.JSON_DelFromArray(0), -1);
    EXPECT_EQ(named.JSON_AddToArray(&unnamed), -1);
}

// Without a name there is no member to look for, so the leaves bind directly to the top-level
// object.
TEST(JObject, unnamed_record_is_the_root)
{
    Record root;
    EXPECT_EQ(root.Parse(R"({"Count":2,"Text":"t"})"), 0);
    EXPECT_EQ(root.Count.Value(), 2);
    EXPECT_STREQ(root.Text.Value(), "t");
}

TEST(JObject, array_elements_are_replaced_not_appended_on_every_bind)
{
    Record record(nullptr, "Record");
    for (int round = 0; round < 5; ++round) {
        record.Parse(kRecord);
        // Each round makes two new elements, so the total reaches 10 after five rounds while only
        // two stay alive.
        EXPECT_EQ(record.Channels.made, 2 * (round + 1));
        EXPECT_EQ(Channel::live, 2);
    }
    record.Parse(R"({"Record":{"Channels":[{"Id":7}]}})");
    EXPECT_EQ(Compact(record.Channels.ToString()), R"([{"Id":7}])");
    // A direct rebind of the array drops the elements of the previous bind too.
    cJSON* tree = cJSON_Parse(R"({"Channels":[{"Id":1},{"Id":2},{"Id":3}]})");
    // The total is cumulative, so the check uses the difference across this bind.
    const int before = record.Channels.made;
    EXPECT_EQ(record.Channels.Parse(tree, -1), 0);
    EXPECT_EQ(record.Channels.made - before, 3);
    EXPECT_EQ(Channel::live, 3);
    record.Channels.Parse(tree, -1);
    EXPECT_EQ(Channel::live, 3);
    cJSON_Delete(tree);
    // The test owned the tree it just deleted, and Channels was bound to it. This Parse gives the
    // record a tree of its own before anything reads those leaves again.
    record.Parse(kRecord);
    EXPECT_EQ(record.Count.Value(), 3);
    EXPECT_EQ(Channel::live, 2);
}

TEST(JObject, clear_deletes_the_array_elements)
{
    {
        Record record(nullptr, "Record");
        record.Parse(kRecord);
        EXPECT_EQ(Channel::live, 2);
        // The text has no Record member, so the record is unbound and its elements are deleted at
        // once. The bind after it leaves two for the destructor to delete.
        record.Parse("{}");
        EXPECT_EQ(Channel::live, 0);
        record.Parse(kRecord);
    }
    EXPECT_EQ(Channel::live, 0);
}

TEST(JObject, json_int_hex_table)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {{"\"0x1A\"", 26}, {"\"26\"", 0}, {"\"0x\"", 0}, {"\"0xg\"", 0}, {"\"0xFFFFFFFF\"", -1}, {"12", 0}};
    for (const auto& c : cases) {
        JIntHex hex(nullptr, "v");
        hex.Parse((std::string("{\"v\":") + c.text + "}").c_str());
        EXPECT_EQ(hex.Value(), c.value) << c.text;
    }
    JIntHex number(nullptr, "v");
    number.Parse(R"({"v":12})");
    number = 255;  // the text 0xff read by atoi into a number member
    EXPECT_EQ(Compact(number.ToString()), "0");
    JStrObj text(nullptr, "v");
    text.Parse(R"({"v":12})");
    EXPECT_STREQ(text.Value(), "12");
    // The member was a number and remains one; conversion stops at the x, leaving 34.
    text = "34x";
    EXPECT_EQ(Compact(text.ToString()), "34");
}

TEST(JObject, channel_names_never_overflow_the_buffer)
{
    JObject object;
    char out[16];
    // The full name has 16 characters and the buffer room for 15 plus the NUL, so the closing
    // bracket is cut off.
    EXPECT_STREQ(object.GetChannelName(2, "Camera.Param", out, sizeof out), "Camera.Param.[2");
    char wide[64];
    EXPECT_STREQ(object.GetChannelName(2, "Camera.Param", wide, sizeof wide), "Camera.Param.[2]");
    // A negative channel adds no suffix.
    EXPECT_STREQ(object.GetChannelName(-1, "Camera.Param", wide, sizeof wide), "Camera.Param");
    EXPECT_EQ(object.GetChannelName(1, "x", nullptr, 8), nullptr);
}

TEST(JObject, get_bool_of_objs_reads_the_own_tree)
{
    // The text holds no member called Unused, yet lookups work, because paths start at the root of
    // the parsed tree and not at the bound node.
    JObject root(nullptr, "Unused");
    EXPECT_EQ(root.GetBoolOfObjs("a/v", 7), 7);  // no tree yet
    root.Parse(R"({"a":{"v":1,"arr":[{"v":5},{"v":6}]},"b":[{"v":9}]})");
    const struct {
        // The default -1 comes back for a missing member, an array used without an index, an empty
        // path and index 5 in an array of two. Found numbers are returned as they are, such as 6,
        // and not reduced to 0 or 1.
        const char* path;
        int expected;
    } cases[] = {
        {"a/v", 1}, {"a/arr[1]/v", 6}, {"b[0]/v", 9}, {"a/missing[0]/v", -1}, {"b/v", -1}, {"", -1}, {"a/arr[5]/v", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(root.GetBoolOfObjs(c.path, -1), c.expected) << c.path;
}

TEST(JObject, add_child_moves_a_whole_own_tree_only)
{
    Record record;
    record.Parse(R"({"Count":1})");
    JObject part;
    EXPECT_EQ(part.Parse(R"({"x":1})"), 0);
    // Named only after parsing, so the part stays bound to the root of its own tree; the name
    // becomes the key under which it is added.
    part.SetName("Part");
    EXPECT_EQ(record.AddChild(&part), 0);
    EXPECT_EQ(Compact(record.ToString()), R"({"Count":1,"Part":{"x":1}})");
    // A named record is bound inside its tree: handing that node over would share it.
    JIntObj named(nullptr, "v");
    named.Parse(R"({"v":3})");
    EXPECT_EQ(record.AddChild(&named), -1);
    EXPECT_EQ(named.Value(), 3);
    JObject unbound;
    EXPECT_EQ(record.AddChild(&unbound), -1);
    // The moved tree is deleted with the record's tree; the child no longer owns it.
    record.Parse(R"({"Count":2})");
}

TEST(JObject, array_helpers_move_and_delete_items)
{
    JObject list;
    list.Parse("[1,2]");
    JObject item;
    item.Parse(R"({"k":3})");
    EXPECT_EQ(list.JSON_AddToArray(&item), 0);
    EXPECT_EQ(Compact(list.ToString()), R"([1,2,{"k":3}])");
    // Indexes start at 0, and later items move down by one.
    EXPECT_EQ(list.JSON_DelFromArray(0), 0);
    EXPECT_EQ(Compact(list.ToString()), R"([2,{"k":3}])");
}

TEST(JObject, deleting_a_member_unbinds_the_child_bound_to_it)
{
    Record record;
    record.Parse(R"({"Count":1,"Text":"t"})");
    EXPECT_EQ(record.DelChild("Text"), 0);
    EXPECT_STREQ(record.Text.Value(), "");
    // The node is gone, so the leaf must have let go of it; otherwise this write would touch freed
    // memory.
    record.Text = "not written anywhere";
    EXPECT_EQ(Compact(record.ToString()), R"({"Count":1})");
}

// Leaves are built with their parent's address, which a copy would carry over from the original.
// These checks run at compile time.
TEST(JObject, objects_cannot_be_copied)
{
    static_assert(!std::is_copy_constructible_v<JObject>);
    static_assert(!std::is_copy_assignable_v<JObject>);
    static_assert(!std::is_copy_constructible_v<JIntObj>);
    static_assert(!std::is_copy_constructible_v<JStrObj>);
}
