/*
 * Tests CUlvJson: path lookup with a cached parent, reads and writes that convert between types,
 * array operations, comparison and copying. Member functions resolve slash-separated paths inside
 * a document, while the static functions work on nodes, often from trees that the test owns. Nodes
 * returned by GetJson stay owned by the document. The order of lookups matters in several tests,
 * because one call leaves a cached parent that the next call may use.
 */
#include "json/UlvJson.h"

#include "json/JsonNode.h"

#include "JsonTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using XBASIC::CUlvJson;

namespace {

// One node of the given JSON text, owned by the test.
JsonTree Node(const char* text)
{
    // Text that does not parse gives an empty JsonTree, as cJSON_Parse then returns null.
    return JsonTree(cJSON_Parse(text));
}

const char* kAB = R"({"a":{"b":[10,20]},"c":{"d":1}})";

}  // namespace

TEST(UlvJson, paths_with_indexes_reach_items_and_arrays_with_or_without_the_cache)
{
    CUlvJson doc(kAB);
    EXPECT_EQ(CUlvJson::ToInt(doc.GetJson("a/b[1]"), -1), 20);
    cJSON* array = doc.GetJson("a/b");  // "a" is the cached parent now
    EXPECT_EQ(GetJsonType(array), JSON_TYPE_ARRAY);
    // A new document has nothing cached, so the same path now takes the full walk and must reach
    // the same kind of node.
    CUlvJson fresh(kAB);
    EXPECT_EQ(GetJsonType(fresh.GetJson("a/b")), JSON_TYPE_ARRAY);
    EXPECT_EQ(GetJsonType(fresh.GetJson("/a")), JSON_TYPE_OBJECT);
    EXPECT_EQ(fresh.GetJson("/b[1]"), nullptr);
    EXPECT_EQ(doc.GetJson(nullptr), doc.GetJson(""));
    EXPECT_EQ(GetJsonType(doc.GetJson("")), JSON_TYPE_OBJECT);
    // A plain name is never read as an index.
    CUlvJson list(R"({"b":[1,2]})");
    EXPECT_EQ(list.GetJson("b[1]"), nullptr);
    // The leading '/' makes this a path, so the same name is now read as item 1 of "b", which is
    // 2.
    EXPECT_EQ(CUlvJson::ToInt(list.GetJson("/b[1]"), -1), 2);
}

TEST(UlvJson, path_table)
{
    // "lit" holds both a member named "b[1]" and an array "b", so reading 7 rather than 9 shows
    // which of the two is tried first.
    CUlvJson doc(
        R"({"a":{"b":[{"x":1},{"x":2}],"o":{"p":{"x":3}}},"arr":[{"k":5}],"lit":{"b[1]":{"x":7},"b":[{"x":8},{"x":9}]}})");
    const struct {
        const char* path;
        int expected;
    } cases[] = {
        {"a/b[1]/x", 2},     {"a/b/x", 1},  // an array without index is entered at item 0
        {"a/o/p/x", 3},      {"arr/k", 5},      {"a/b[7]/x", -1},  // index out of range
        {"a/missing/x", -1}, {"lit/b[1]/x", 7},  // the literal member "b[1]" is found before the index is tried
        {"lit/b[1]", -1},  // an object reads as the default
        {"missing", -1},     {"a//x", -1},      {"a/o/p/x/", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doc.GetIntOfObjs(c.path, -1), c.expected) << c.path;
        // The two forms differ for a trailing '/': the static walk still reads 3 for "a/o/p/x/",
        // while the document form gives the default. The check looks at the last character of the
        // path, so an empty path cannot be a row of this table and is tested below.
        EXPECT_EQ(CUlvJson::GetIntOfObjs(doc.GetJson(""), c.path, -1),
                  c.path[std::strlen(c.path) - 1] == '/' ? 3 : c.expected)
            << c.path;
    }
    EXPECT_EQ(CUlvJson::GetIntOfObjs(doc.GetJson(""), "", -1), -1);
    EXPECT_EQ(CUlvJson::GetIntOfObjs(nullptr, "a/x", -1), -1);
    EXPECT_EQ(CUlvJson::ToInt(CUlvJson::GetObjectItem(doc.GetJson(""), "a/b[1]/x"), -1), 2);
    EXPECT_EQ(CUlvJson::ToInt(CUlvJson::GetObjectItem(doc.GetJson(""), "lit/b[1]/x"), -1), 7);
    // An empty path names the starting node itself. That is why the int read of "" above gives the
    // default: the root is an object.
    EXPECT_EQ(CUlvJson::GetObjectItem(doc.GetJson(""), ""), doc.GetJson(""));
}

TEST(UlvJson, cached_parent_matches_only_the_same_parent_part)
{
    CUlvJson doc(R"({"a":{"x":1,"y":2},"c":{"x":3},"ab":{"x":4}})");
    // Each read leaves its parent for the next one, so the order is part of the test. After "a/y"
    // the cached parent is "a"; matching by prefix would then look up "x" there and give 1 instead
    // of 4 for "ab/x".
    EXPECT_EQ(doc.GetIntOfObjs("c/x", 0), 3);
    EXPECT_EQ(doc.GetIntOfObjs("a/x", 0), 1);  // fresh walk after parent c
    EXPECT_EQ(doc.GetIntOfObjs("a/y", 0), 2);  // cached
    EXPECT_EQ(doc.GetIntOfObjs("ab/x", 0), 4);  // "a" is a prefix of "ab" only
    EXPECT_EQ(doc.GetIntOfObjs("a/x", 0), 1);
    // The cached parent is a node of the old tree, so keeping it across Parse would lead the next
    // read into a tree that has been replaced.
    doc.Parse(R"({"a":{"x":9}})");
    EXPECT_EQ(doc.GetIntOfObjs("a/x", 0), 9);  // Parse empties the cache
}

TEST(UlvJson, parent_parts_longer_than_the_cache_resolve_and_leave_it_empty)
{
    // The lengths lie on both sides of the limit: a parent part of 510 characters still fits the
    // cache, 511 and 600 do not.
    for (int length : {510, 511, 600}) {
        const std::string name(static_cast<std::size_t>(length), 'k');
        // At length 510 both members have the same name and the first one is found, hence 510 in
        // the last check. At 511 and 600 the second member has a shorter name of its own and the
        // value 1.
        const std::string text =
            "{\"" + name + "\":{\"v\":" + std::to_string(length) + "},\"" + name.substr(0, 510) + "\":{\"v\":1}}";
        CUlvJson doc(text.c_str());
        EXPECT_EQ(doc.GetIntOfObjs((name + "/v").c_str(), -1), length);
        // The repeated read runs with whatever the first one left in the cache and must give the
        // same value.
        EXPECT_EQ(doc.GetIntOfObjs((name + "/v").c_str(), -1), length);
        // A cut copy of the long parent part must not match the 510-character one.
        EXPECT_EQ(doc.GetIntOfObjs((name.substr(0, 510) + "/v").c_str(), -1), length == 510 ? 510 : 1);
    }
}

TEST(UlvJson, setters_create_parents_and_keep_the_type_of_existing_members)
{
    CUlvJson doc;
    // The document starts without a tree, so this write creates the root as well as "p" and "q".
    EXPECT_EQ(doc.SetIntOfObjs("p/q/r", 5), 0);
    EXPECT_EQ(Compact(doc.GetJson(nullptr)), R"({"p":{"q":{"r":5}}})");
    doc.Parse(R"({"p":{"q":{"r":"text"}}})");
    // The call returns 0, yet the string member keeps its text. This differs from SetValue on the
    // node itself, which would turn the text into "5".
    EXPECT_EQ(doc.SetIntOfObjs("p/q/r", 5), 0);
    EXPECT_STREQ(doc.GetJson("p/q/r")->valuestring, "text");
    EXPECT_EQ(doc.SetStrOfObjs("p/q/r", "new"), 0);
    EXPECT_EQ(doc.SetStrOfObjs("p/s", "added"), 0);
    EXPECT_EQ(doc.SetStrOfObjs("p/q", "objects stay"), 0);
    EXPECT_EQ(doc.SetBoolOfObjs("p/b", 1), 0);
    // A null text adds no member, so "n" does not appear in the result below.
    EXPECT_EQ(doc.SetStrOfObjs("p/n", nullptr), 0);
    // The new bool member is stored as the number 1, not as true.
    EXPECT_EQ(Compact(doc.GetJson(nullptr)), R"({"p":{"q":{"r":"new"},"s":"added","b":1}})");
    // A refused path must leave the tree as it was, and in an empty document it must not create a
    // root.
    const std::string before = Compact(doc.GetJson(nullptr));
    EXPECT_EQ(doc.SetStrOfObjs("", "x"), -1);
    EXPECT_EQ(doc.SetIntOfObjs(nullptr, 1), -1);
    EXPECT_EQ(Compact(doc.GetJson(nullptr)), before);
    CUlvJson empty;
    EXPECT_EQ(empty.SetStrOfObjs("", "x"), -1);
    EXPECT_EQ(empty.GetJson(nullptr), nullptr);
    // Members named with brackets are written literally; a trailing '/' adds no empty item.
    CUlvJson literal;
    literal.SetIntOfObjs("a[1]", 3);
    literal.SetIntOfObjs("x/y/", 4);
    EXPECT_EQ(Compact(literal.GetJson(nullptr)), R"({"a[1]":3,"x":{"y":4}})");
}

TEST(UlvJson, paths_too_deep_for_cjson_are_refused_when_writing)
{
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "a/";
    deep += "v";
    CUlvJson doc;
    EXPECT_EQ(doc.SetIntOfObjs(deep.c_str(), 1), -1);
    EXPECT_EQ(doc.GetIntOfObjs(deep.c_str(), -1), -1);
    // The root and 999 parents make 1000 nested objects, which is cJSON's default nesting limit,
    // so this is the deepest path that is accepted.
    std::string allowed;
    for (int i = 0; i < 999; ++i)
        allowed += "a/";
    allowed += "v";
    EXPECT_EQ(doc.SetIntOfObjs(allowed.c_str(), 1), 0);
    EXPECT_EQ(doc.GetIntOfObjs(allowed.c_str(), -1), 1);
    CUlvJson copy(doc);
    OS::SZString printed;
    // With one name per level the text must exceed 1000 characters, which tells a real print from
    // the empty default.
    EXPECT_GT(std::string(CUlvJson::TransJsonToStr(printed, copy.GetJson(nullptr), "")).size(), 1000u);
}

TEST(UlvJson, a_text_that_does_not_parse_reads_defaults_and_writes_into_a_fresh_object)
{
    CUlvJson doc("{broken");
    EXPECT_EQ(doc.Parse("{broken"), -1);
    EXPECT_EQ(doc.GetJson(nullptr), nullptr);
    EXPECT_EQ(doc.GetIntOfObjs("a/b", 7), 7);
    EXPECT_EQ(doc.GetStrOfObjs("a", "def"), "def");
    EXPECT_EQ(doc.Parse(nullptr), -1);
    // The first write creates the missing root, so a document is usable again after a failed
    // parse.
    EXPECT_EQ(doc.SetIntOfObjs("a", 1), 0);
    EXPECT_EQ(Compact(doc.GetJson(nullptr)), R"({"a":1})");
}

TEST(UlvJson, reading_coercion_table)
{
    JsonTree all = Node(R"({"f":false,"t":true,"n":null,"i":7,"d":0.5,"s":"12ab","h":"0x1F","x":"0x",)"
                        R"("fs":"2.75","up":"TRUE","h0":"0x0","a":[1],"o":{"k":1},"neg":-3.9})");
    // The reads below pass the defaults -9, -9.0, true and "def", so -9 or "def" in a row means
    // that nothing could be converted. JSON null and a missing member give the defaults in all
    // four columns.
    struct Case {
        const char* name;
        int toInt;
        // Text is read as a whole number even for a double: "2.75" gives 2.0 and "0x1F" gives
        // 31.0. A number node keeps its fraction.
        double toDouble;
        // 0.5 reads as false, in line with its int value 0. "TRUE" is true although it converts to
        // the number 0.
        bool toBool;
        // Numbers lose their fraction here, so -3.9 becomes "-3". Arrays and objects come back as
        // JSON text.
        const char* toString;
    } cases[] = {
        {"f", 0, 0.0, false, "0"},
        {"t", 1, 1.0, true, "1"},
        {"n", -9, -9.0, true, "def"},
        {"i", 7, 7.0, true, "7"},
        {"d", 0, 0.5, false, "0"},
        {"s", 12, 12.0, true, "12ab"},
        {"h", 31, 31.0, true, "0x1F"},
        {"x", 0, 0.0, false, "0x"},
        {"fs", 2, 2.0, true, "2.75"},
        {"up", 0, 0.0, true, "TRUE"},
        {"h0", 0, 0.0, false, "0x0"},
        {"a", -9, -9.0, true, "[1]"},
        {"o", -9, -9.0, true, "{\n\t\"k\":\t1\n}"},
        {"neg", -3, -3.9, true, "-3"},
        {"missing", -9, -9.0, true, "def"},
    };
    for (const auto& c : cases) {
        cJSON* node = cJSON_GetObjectItem(all.get(), c.name);
        EXPECT_EQ(CUlvJson::ToInt(node, -9), c.toInt) << c.name;
        EXPECT_DOUBLE_EQ(CUlvJson::ToDouble(node, -9.0), c.toDouble) << c.name;
        EXPECT_EQ(CUlvJson::ToBool(node, true), c.toBool) << c.name;
        EXPECT_STREQ(CUlvJson::ToString(node, "def").c_str(), c.toString) << c.name;
    }
    EXPECT_EQ(CUlvJson::ToBool(nullptr, true), true);
    EXPECT_STREQ(CUlvJson::ToString(nullptr, nullptr).c_str(), "");
}

TEST(UlvJson, huge_numbers_saturate_instead_of_overflowing)
{
    JsonTree all =
        Node(R"({"big":1e300,"small":-1e300,"text":"99999999999999999999999","hex":"0xFFFFFFFFFFFFFFFFFFFF"})");
    EXPECT_EQ(CUlvJson::GetValueToInt(all.get(), "big", 0), std::numeric_limits<int>::max());
    EXPECT_EQ(CUlvJson::GetValueToInt(all.get(), "small", 0), std::numeric_limits<int>::min());
    // The text passes through a long before it becomes a double, so it stops at the largest long.
    EXPECT_EQ(CUlvJson::GetValueToDouble(all.get(), "text", 0), static_cast<double>(std::numeric_limits<long>::max()));
    // No result is compared; the call is there to run the conversion on hex digits that do not fit
    // into 64 bits.
    CUlvJson::GetValueToInt(all.get(), "hex", 0);
    cJSON* big = cJSON_GetObjectItem(all.get(), "big");
    // Converting infinity or NaN straight to int is undefined in C++, so the setter has to pick a
    // value: the largest int for infinity, 0 for NaN.
    CUlvJson::SetValue(big, std::numeric_limits<double>::infinity());
    EXPECT_EQ(big->valueint, std::numeric_limits<int>::max());
    CUlvJson::SetValue(big, std::nan(""));
    EXPECT_EQ(big->valueint, 0);
    JsonTree text(cJSON_CreateString(""));
    // This number has 309 digits before the decimal point, so the setter needs far more room than
    // for ordinary values.
    CUlvJson::SetValue(text.get(), -1.7976931348623157e308);
    EXPECT_GT(std::string(text->valuestring).size(), 300u);
}

TEST(UlvJson, writing_coercion_table)
{
    // The written value is converted to the type the node already has. Null, array and object
    // nodes stay unchanged.
    struct Case {
        const char* before;
        int kind;  // 0 int 5, 1 double, 2 text
        // Only kind 1 uses this. For a bool, the distance from zero decides: 0.5e-7 counts as zero
        // and gives false, while -2e-7 gives true.
        double number;
        // For a bool, "0" and the empty text give false and "x" gives true. A number takes the
        // leading digits, so "42abc" gives 42.
        const char* text;
        const char* after;
    } cases[] = {
        {"[\"s\"]", 0, 0, nullptr, "[\"5\"]"},
        {"[false]", 0, 0, nullptr, "[true]"},
        {"[1]", 0, 0, nullptr, "[5]"},
        {"[null]", 0, 0, nullptr, "[null]"},
        {"[{}]", 0, 0, nullptr, "[{}]"},
        {"[true]", 1, 0.5e-7, nullptr, "[false]"},
        {"[false]", 1, -2e-7, nullptr, "[true]"},
        {"[1]", 1, 2.75, nullptr, "[2.75]"},
        {"[\"s\"]", 1, 2.5, nullptr, "[\"2.500000\"]"},
        {"[true]", 2, 0, "0", "[false]"},
        {"[true]", 2, 0, "", "[false]"},
        {"[false]", 2, 0, "x", "[true]"},
        {"[1]", 2, 0, "42abc", "[42]"},
        {"[\"s\"]", 2, 0, "t", "[\"t\"]"},
        {"[\"s\"]", 2, 0, nullptr, "[\"s\"]"},
        {"[[]]", 2, 0, "t", "[[]]"},
    };
    for (const auto& c : cases) {
        JsonTree tree = Node(c.before);
        cJSON* item = cJSON_GetArrayItem(tree.get(), 0);
        // The argument's type selects the SetValue overload, so the three kinds need separate
        // calls.
        if (c.kind == 0)
            CUlvJson::SetValue(item, 5);
        else if (c.kind == 1)
            CUlvJson::SetValue(item, c.number);
        else
            CUlvJson::SetValue(item, c.text);
        EXPECT_EQ(Compact(tree.get()), c.after) << c.before << " kind " << c.kind;
    }
    JsonTree number = Node("[1]");
    // A double write must update valueint too, cut toward zero: 2.9 gives 2, not 3.
    CUlvJson::SetValue(cJSON_GetArrayItem(number.get(), 0), 2.9);
    EXPECT_EQ(cJSON_GetArrayItem(number.get(), 0)->valueint, 2);
    EXPECT_EQ(CUlvJson::SetValue(static_cast<cJSON*>(nullptr), 1), 0);
}

TEST(UlvJson, member_setters)
{
    JsonTree object = Node(R"({"n":1,"s":"x","o":{}})");
    CUlvJson::SetValue(object.get(), "n", 4);
    CUlvJson::SetValue(object.get(), "s", 4);  // keeps its type and text
    CUlvJson::SetValue(object.get(), "o", "no");
    CUlvJson::SetValue(object.get(), "s", "y");
    CUlvJson::SetValue(object.get(), "new", "z");
    // False does not mean failure here: the member is added, as "b":1 below shows.
    EXPECT_FALSE(CUlvJson::SetValue(object.get(), "b", true));
    EXPECT_EQ(CUlvJson::SetValue(nullptr, "n", 1), 0);
    EXPECT_EQ(CUlvJson::SetValue(object.get(), nullptr, 1), 0);
    EXPECT_EQ(Compact(object.get()), R"({"n":4,"s":"y","o":{},"new":"z","b":1})");
    // The 4 written to "s" earlier landed in its valueint while type and text stayed, which the
    // compact text cannot show.
    EXPECT_EQ(cJSON_GetObjectItem(object.get(), "s")->valueint, 4);
}

TEST(UlvJson, member_and_pointer_readers)
{
    CUlvJson doc(R"({"Log":{"LogLevel":3,"ServerIP":"127.0.0.1","Flag":"true"}})");
    EXPECT_STREQ(doc.GetStrPtrOfObjs("Log/ServerIP", "d"), "127.0.0.1");
    // The pointer form converts nothing, so a number gives the default. GetStrOfObjs below returns
    // a string of its own and can turn the same 3 into "3".
    EXPECT_STREQ(doc.GetStrPtrOfObjs("Log/LogLevel", "d"), "d");
    EXPECT_EQ(doc.GetBoolOfObjs("Log/Flag", 0), 1);
    // The default is reduced to 0 or 1 as well, so 5 comes back as 1.
    EXPECT_EQ(doc.GetBoolOfObjs("Log/Missing", 5), 1);
    EXPECT_DOUBLE_EQ(doc.GetDoubleOfObjs("Log/LogLevel", 0), 3.0);
    EXPECT_EQ(doc.GetStrOfObjs("Log/LogLevel", ""), "3");
    cJSON* log = doc.GetJson("Log");
    EXPECT_STREQ(CUlvJson::GetValueToStrPtr(log, "serverip", "d"), "127.0.0.1");  // case ignored
    EXPECT_STREQ(CUlvJson::GetValueToStrPtr(log, nullptr, "d"), "d");
    EXPECT_EQ(CUlvJson::GetValueToStr(nullptr, "x", "d"), "d");
    EXPECT_TRUE(CUlvJson::GetValueToBool(log, "Flag", false));
    EXPECT_EQ(CUlvJson::GetStrOfObjs(doc.GetJson(nullptr), "Log/ServerIP", ""), "127.0.0.1");
    EXPECT_DOUBLE_EQ(CUlvJson::GetDoubleOfObjs(doc.GetJson(nullptr), "Log/LogLevel", 0), 3.0);
    OS::SZString out;
    EXPECT_STREQ(CUlvJson::TransJsonToStr(out, nullptr, "none"), "none");
}

TEST(UlvJson, array_operations)
{
    JsonTree array = Node(R"([1,"two",3])");
    JsonTree object = Node(R"({"a":1})");
    EXPECT_EQ(CUlvJson::GetArraySize(array.get()), 3);
    EXPECT_EQ(CUlvJson::GetArraySize(object.get()), 0);
    EXPECT_EQ(CUlvJson::GetArrayItem(object.get(), 0), nullptr);
    EXPECT_EQ(CUlvJson::GetArrayItem(array.get(), 3), nullptr);
    EXPECT_EQ(CUlvJson::GetArrayItem(array.get(), -1), nullptr);
    // The type of the array is that of its first item, even though the second one is a string.
    EXPECT_EQ(CUlvJson::GetArrayType(array.get()), JSON_TYPE_NUMBER);
    JsonTree empty = Node("[]");
    EXPECT_EQ(CUlvJson::GetArrayType(empty.get()), JSON_TYPE_NULL);
    EXPECT_EQ(CUlvJson::GetArrayType(object.get()), JSON_TYPE_NULL);
    EXPECT_EQ(CUlvJson::GetArrayValueToInt(array.get(), 2, -1), 3);
    EXPECT_EQ(CUlvJson::GetArrayValueToInt(object.get(), 0, -1), -1);
    EXPECT_EQ(CUlvJson::GetArrayValueToStr(array.get(), 1, ""), "two");
    EXPECT_EQ(CUlvJson::GetArrayValueToStr(object.get(), 0, "d"), "d");
    EXPECT_EQ(CUlvJson::AddItemToArray(array.get(), 4), 0);
    EXPECT_EQ(CUlvJson::AddItemToArray(array.get(), "five"), 0);
    EXPECT_EQ(CUlvJson::AddItemToArray(object.get(), 4), -1);
    // Items keep their type when written: the text "9" becomes the number 9, and the 8 below
    // becomes the text "8".
    EXPECT_EQ(CUlvJson::SetArrayValue(array.get(), 0, "9"), 0);
    EXPECT_EQ(CUlvJson::SetArrayValue(array.get(), 1, 8), 0);
    // An index past the end changes nothing and still returns 0; -1 is for a node that is not an
    // array.
    EXPECT_EQ(CUlvJson::SetArrayValue(array.get(), 40, 8), 0);
    EXPECT_EQ(CUlvJson::SetArrayValue(object.get(), 0, 8), -1);
    // This removes the 3, and the appended 4 and "five" move down by one.
    EXPECT_EQ(CUlvJson::DeleteItemFromArray(array.get(), 2), 0);
    EXPECT_EQ(CUlvJson::DeleteItemFromArray(array.get(), 20), 0);
    EXPECT_EQ(CUlvJson::DeleteItemFromArray(object.get(), 0), -1);
    EXPECT_EQ(Compact(array.get()), R"([9,"8",4,"five"])");
}

TEST(UlvJson, is_equal_table)
{
    JsonTree items = Node(R"({"s1":"x","s2":"x","s3":"y","n1":1,"n2":1,"d":1.5,"t":true,"f":false,"z":null,)"
                          R"("z2":null,"a":[],"a2":[],"o":{},"o2":{}})");
    auto at = [&](const char* name) { return cJSON_GetObjectItem(items.get(), name); };
    // Fractions count, so 1 and 1.5 differ. Two separate empty arrays are unequal, as are two
    // empty objects, while two JSON nulls are equal.
    const struct {
        const char* a;
        const char* b;
        int equal;
    } cases[] = {
        {"s1", "s2", 1}, {"s1", "s3", 0}, {"n1", "n2", 1}, {"n1", "d", 0}, {"t", "t", 1},
        {"t", "f", 0},   {"z", "z2", 1},  {"a", "a2", 0},  {"o", "o2", 0}, {"s1", "n1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUlvJson::IsEqual(at(c.a), at(c.b)), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(CUlvJson::IsEqual(nullptr, nullptr), 1);
    EXPECT_EQ(CUlvJson::IsEqual(at("s1"), nullptr), 0);
}

TEST(UlvJson, copies_own_their_tree)
{
    CUlvJson original(R"({"a":{"b":1}})");
    // This read fills the cache of the original before it is copied. If the copy took over that
    // cached node, its write below would change the original's tree.
    EXPECT_EQ(original.GetIntOfObjs("a/b", 0), 1);
    CUlvJson copy(original);
    copy.SetIntOfObjs("a/b", 2);
    EXPECT_EQ(original.GetIntOfObjs("a/b", 0), 1);
    EXPECT_EQ(copy.GetIntOfObjs("a/b", 0), 2);
    EXPECT_NE(copy.GetJson(nullptr), original.GetJson(nullptr));
    CUlvJson assigned;
    assigned = copy;
    // Self-assignment must not free the tree before copying from it.
    assigned = assigned;
    // Assigning an empty document drops this tree, and the other documents must keep theirs.
    original = CUlvJson();
    EXPECT_EQ(assigned.GetIntOfObjs("a/b", 0), 2);
    EXPECT_EQ(original.GetJson(nullptr), nullptr);
}
