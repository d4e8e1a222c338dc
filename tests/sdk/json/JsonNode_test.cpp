/*
 * Checks the free helpers that work on cJSON nodes: type numbers, in-place writes of text and
 * bools, insertion after a given item, member access and index parsing. Apart from the index
 * parsing, the tests hold a small tree in a JsonTree, change it through borrowed node pointers,
 * then compare single fields or the compact text of the tree. An item handed to an add call
 * belongs to the array from then on.
 */
#include "json/JsonNode.h"

#include "JsonTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

TEST(JsonNode, every_installed_type_maps_to_the_old_numbering)
{
    JsonTree tree(cJSON_Parse(R"({"f":false,"t":true,"n":null,"d":1.5,"s":"x","a":[],"o":{}})"));
    ASSERT_TRUE(tree);
    // The expected types are bare numbers, not the constants, so renumbering the constants fails
    // here.
    const struct {
        const char* name;
        int type;
    } cases[] = {{"f", 0}, {"t", 1}, {"n", 2}, {"d", 3}, {"s", 4}, {"a", 5}, {"o", 6}};
    for (const auto& c : cases)
        EXPECT_EQ(GetJsonType(cJSON_GetObjectItem(tree.get(), c.name)), c.type) << c.name;
    EXPECT_EQ(GetJsonType(nullptr), JSON_TYPE_INVALID);
    // A raw node is valid in cJSON but has no number in this scheme, so it reads like a null
    // pointer.
    JsonTree raw(cJSON_CreateRaw("1"));
    EXPECT_EQ(GetJsonType(raw.get()), JSON_TYPE_INVALID);
    // Flags beside the type (a reference) do not change it.
    JsonTree reference(cJSON_CreateStringReference("x"));
    EXPECT_EQ(GetJsonType(reference.get()), JSON_TYPE_STRING);
}

TEST(JsonNode, set_string_value_copies_before_freeing_and_takes_over_references)
{
    JsonTree tree(cJSON_Parse(R"(["abcdef", 1])"));
    cJSON* text = cJSON_GetArrayItem(tree.get(), 0);
    // Freeing the old buffer before copying would read freed memory here, since the new text
    // starts two characters into it.
    cJSON_SetStringValue(text, text->valuestring + 2);  // a text inside the old one
    EXPECT_STREQ(text->valuestring, "cdef");
    cJSON* number = cJSON_GetArrayItem(tree.get(), 1);
    cJSON_SetStringValue(number, "x");
    EXPECT_EQ(GetJsonType(number), JSON_TYPE_NUMBER);
    cJSON_SetStringValue(text, nullptr);
    EXPECT_STREQ(text->valuestring, "cdef");
    cJSON_SetStringValue(nullptr, "x");

    // A reference node does not own its text. The setter must leave this array alone and give the
    // node a copy of its own, which the tree then frees.
    static const char constant[] = "constant";
    JsonTree reference(cJSON_CreateStringReference(constant));
    cJSON_SetStringValue(reference.get(), "owned now");
    EXPECT_STREQ(reference->valuestring, "owned now");
    EXPECT_STREQ(constant, "constant");
}

TEST(JsonNode, set_bool_value_changes_only_bools)
{
    JsonTree tree(cJSON_Parse(R"([false, true, 0])"));
    // Nonzero counts as true, so 7 turns the first item to true, while the number 0 below stays a
    // number.
    cJSON_SetBoolValue(cJSON_GetArrayItem(tree.get(), 0), 7);
    cJSON_SetBoolValue(cJSON_GetArrayItem(tree.get(), 1), 0);
    cJSON_SetBoolValue(cJSON_GetArrayItem(tree.get(), 2), 1);
    cJSON_SetBoolValue(nullptr, 1);
    EXPECT_EQ(Compact(tree.get()), "[true,false,0]");
}

TEST(JsonNode, add_item_after_keeps_the_last_item_link_for_later_appends)
{
    JsonTree array(cJSON_CreateArray());
    // With no last item yet, a null position puts the first item into the empty array.
    cJSON* last = nullptr;
    for (int i = 0; i < 3; ++i) {
        cJSON* item = cJSON_CreateNumber(i);
        cJSON_AddItemAfter(array.get(), last, item);
        last = item;
    }
    // An insertion in the middle, then cJSON's own append, which relies on child->prev.
    cJSON_AddItemAfter(array.get(), cJSON_GetArrayItem(array.get(), 0), cJSON_CreateNumber(9));
    cJSON_AddItemToArray(array.get(), cJSON_CreateNumber(5));
    EXPECT_EQ(Compact(array.get()), "[0,9,1,2,5]");
    EXPECT_EQ(array->child->prev->valueint, 5);
    // This removes the 5, so the 2 at index 3 is last. Inserting 7 after it must move the tail
    // link too, or the append of 8 would attach to the wrong item.
    cJSON_DeleteItemFromArray(array.get(), 4);
    cJSON_AddItemAfter(array.get(), cJSON_GetArrayItem(array.get(), 3), cJSON_CreateNumber(7));
    cJSON_AddItemToArray(array.get(), cJSON_CreateNumber(8));
    EXPECT_EQ(Compact(array.get()), "[0,9,1,2,7,8]");
    cJSON_AddItemAfter(nullptr, nullptr, nullptr);
}

TEST(JsonNode, object_member_helpers)
{
    JsonTree object(cJSON_Parse(R"({"Text":"abc","Count":"0x1F","Num":3})"));
    // Three bytes hold two characters and the terminator, so "abc" comes back as "ab".
    char buffer[3];
    EXPECT_STREQ(cJSON_GetObjectString(object.get(), "text", buffer, sizeof buffer, "d"), "ab");
    EXPECT_STREQ(cJSON_GetObjectString(object.get(), "missing", buffer, sizeof buffer, "d"), "d");
    EXPECT_STREQ(cJSON_GetObjectString(object.get(), "Num", buffer, sizeof buffer, nullptr), "");
    EXPECT_EQ(cJSON_GetObjectInt(object.get(), "Count", -1), 31);
    EXPECT_EQ(cJSON_GetObjectInt(object.get(), "missing", -1), -1);
    EXPECT_EQ(cJSON_GetObjectStringPtr(object.get(), "Num"), nullptr);
    EXPECT_EQ(cJSON_SetObjectString(object.get(), "Text", "new"), 0);
    EXPECT_EQ(cJSON_SetObjectString(object.get(), "Added", "v"), 0);
    EXPECT_STREQ(cJSON_GetObjectStringPtr(object.get(), "Added"), "v");
    EXPECT_STREQ(cJSON_GetObjectStringPtr(object.get(), "Text"), "new");
    EXPECT_TRUE(cJSON_ArrayIsEmpty(object.get()));
    EXPECT_EQ(cJSON_StrCopy(nullptr, "x", 4), -1);
    EXPECT_EQ(cJSON_StrCopy(buffer, "x", 0), -1);
    // The result is the full source length, 6, not the two characters that fit, so a caller can
    // detect a cut.
    EXPECT_EQ(cJSON_StrCopy(buffer, "abcdef", sizeof buffer), 6);
}

TEST(JsonNode, index_items_need_a_name_digits_and_a_closing_bracket)
{
    // The open field is the position of the '[' that starts the index, or -1. In "a[[1]" it is 2,
    // the bracket next to the digits.
    const struct {
        const char* item;
        int open;
    } cases[] = {
        {"a[0]", 1}, {"ab[12]", 2}, {"[12]", -1},  {"a[]", -1},  {"ab[]", -1}, {"a[x]", -1},
        {"a[1", -1}, {"a1]", -1},   {"a[1a]", -1}, {"a[[1]", 2}, {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XBASIC::JsonPath::FindIndex(c.item, static_cast<int>(std::strlen(c.item))), c.open) << c.item;
    // An index too large for int stops at the largest int instead of wrapping.
    EXPECT_EQ(XBASIC::JsonPath::IndexAt("a[99999999999999999999]", 1), 2147483647);
}
