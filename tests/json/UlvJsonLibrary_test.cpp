// The rules in which libUlvJson.so differs from the SDK's own JSON classes, seen through the
// library's exports only.
#include "json/JObject.h"
#include "json/UlvJson.h"
#include "strings/StrArray.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

// Copies the text into a std::string, so a result taken before a change can be compared with one
// taken after it.
std::string Printed(cJSON* node)
{
    SZString out;
    return CUlvJson::TransJsonToStr(out, node, "");
}

}  // namespace

TEST(UlvJsonLibrary, split_keeps_at_most_128_items_and_knows_no_normal_mode)
{
    // 200 commas between x and y would make 201 items. The list stops at 128 and "y" is lost.
    const std::string commas(200, ',');
    OS::StrArray items(("x" + commas + "y").c_str(), ",");
    EXPECT_EQ(items.GetCount(), 128);
    EXPECT_STREQ(items.GetAt(0), "x");
    // The separator here is the mode's own name, taken as plain text: it cuts the string into "a "
    // and " b", spaces kept.
    OS::StrArray normal("a STR_SPLIT_NORMAL b", "STR_SPLIT_NORMAL");
    ASSERT_EQ(normal.GetCount(), 2);
    EXPECT_STREQ(normal.GetAt(1), " b");
    OS::StrArray copy(normal);
    // Writing into the copy's buffer must leave the source alone, so each list needs characters of
    // its own.
    copy.GetAt(0)[0] = 'z';
    EXPECT_STREQ(normal.GetAt(0), "a ");
    EXPECT_STREQ(copy.GetAt(0), "z ");
    OS::StrArray assigned;
    assigned = copy;
    EXPECT_STREQ(assigned.GetAt(1), " b");
}

TEST(UlvJsonLibrary, strings_allocate_exactly_on_every_change)
{
    SZString text;
    const char* before = text.c_str();
    for (int i = 0; i < 10; ++i) {
        // The earlier address is only compared, never read, since the change may have released
        // that buffer.
        text.append("x", 1);
        EXPECT_NE(text.c_str(), before) << i;  // a new buffer every time
        before = text.c_str();
    }
    EXPECT_EQ(text.length(), 10u);
    text = "abc";
    EXPECT_NE(text.c_str(), before);
    // A null pointer gives an empty text of length 0, so c_str() still returns a readable string.
    text.PointToStr(nullptr);
    EXPECT_STREQ(text.c_str(), "");
    EXPECT_EQ(text.length(), 0u);
    SZString copy(text);
    copy = "other";
    EXPECT_TRUE(copy == "other");
    EXPECT_TRUE(text < copy);
}

TEST(UlvJsonLibrary, lookup_memory_reads_indexes_of_the_remembered_array)
{
    CUlvJson doc(R"({"a":{"b":[1,2,3]},"arr":[{"k":5}],"n":7})");
    // Three elements end at index 2, so index 3 finds nothing yet. The same path is asked again
    // below, once the array has grown.
    EXPECT_EQ(doc.GetJson("a/b[3]"), nullptr);
    EXPECT_EQ(CUlvJson::ToInt(doc.GetJson("a/b[1]"), -1), 2);
    EXPECT_EQ(Printed(doc.GetJson("a/b")), "[1, 2, 3]");
    EXPECT_EQ(CUlvJson::ToInt(doc.GetJson("a/b[2]"), -1), 3);
    CUlvJson::AddItemToArray(doc.GetJson("a/b"), 4);
    EXPECT_EQ(CUlvJson::ToInt(doc.GetJson("a/b[3]"), -1), 4);  // counted now, not when remembered
    EXPECT_EQ(doc.GetJson("/a"), nullptr);
    EXPECT_EQ(doc.GetJson("arr/k"), nullptr);  // no stepping into arrays
    EXPECT_EQ(CUlvJson::ToInt(doc.GetJson("arr[0]/k"), -1), 5);  // an inner index is GetObjectItem's
    EXPECT_EQ(CUlvJson::ToInt(CUlvJson::GetObjectItem(doc.GetJson(nullptr), "arr[0]/k"), -1), 5);
    EXPECT_EQ(doc.GetJson(nullptr), doc.GetJson(""));
}

TEST(UlvJsonLibrary, member_readers_table)
{
    CUlvJson doc(R"({"a":{"x":1,"l":[4,5]},"n":7,"b":5,"s":"0x1F","d":2.5,"h":0.5})");
    EXPECT_EQ(doc.GetIntOfObjs("a/x", -1), 1);
    EXPECT_EQ(doc.GetIntOfObjs("a/missing", -1), -1);
    EXPECT_EQ(doc.GetIntOfObjs("a/l[1]", -1), 5);
    EXPECT_EQ(doc.GetIntOfObjs("n", -1), 7);
    EXPECT_EQ(doc.GetBoolOfObjs("b", 0), 5);  // an int, not 0 or 1
    EXPECT_EQ(doc.GetStrOfObjs("a/x", ""), "1");
    cJSON* root = doc.GetJson(nullptr);
    // "0x1F" reads as 0, neither 31 nor the default -1: the default is not used for a member that
    // exists but holds unsuitable text.
    EXPECT_EQ(CUlvJson::GetValueToInt(root, "s", -1), 0);  // decimal texts only
    EXPECT_DOUBLE_EQ(CUlvJson::ToDouble(CUlvJson::GetObjectItem(root, "d"), 0), 2.0);  // valueint first
    // cJSON cuts 0.5 to a valueint of 0, and only then does the fractional value come through; 2.5
    // has valueint 2 and loses its half.
    EXPECT_DOUBLE_EQ(CUlvJson::ToDouble(CUlvJson::GetObjectItem(root, "h"), 0), 0.5);
    SZString out;
    EXPECT_STREQ(CUlvJson::TransJsonToStr(out, nullptr, "default"), "");
}

TEST(UlvJsonLibrary, path_setters_change_nothing_and_answer_0)
{
    CUlvJson doc(R"({"a":{"x":1}})");
    const std::string before = Printed(doc.GetJson(nullptr));
    // x exists while y and z do not, so neither changing a member nor adding one may take effect.
    EXPECT_EQ(doc.SetIntOfObjs("a/x", 5), 0);
    EXPECT_EQ(doc.SetStrOfObjs("a/y", "text"), 0);
    EXPECT_EQ(doc.SetBoolOfObjs("a/z", 1), 0);
    EXPECT_EQ(doc.SetStrOfObjs("", "x"), 0);
    EXPECT_EQ(Printed(doc.GetJson(nullptr)), before);
    CUlvJson empty;
    EXPECT_EQ(empty.SetIntOfObjs("a", 1), 0);
    EXPECT_EQ(empty.GetJson(nullptr), nullptr);
}

TEST(UlvJsonLibrary, writing_text_replaces_a_member_of_any_type)
{
    CUlvJson doc(R"({"n":1,"o":{"k":1}})");
    cJSON* root = doc.GetJson(nullptr);
    CUlvJson::SetValue(root, "n", "one");
    CUlvJson::SetValue(root, "o", "flat");
    CUlvJson::SetValue(root, "new", "added");
    // Replaced members keep their places, the object's child k goes with it, and the new member
    // lands at the end.
    EXPECT_EQ(Printed(root), "{\n\t\"n\":\t\"one\",\n\t\"o\":\t\"flat\",\n\t\"new\":\t\"added\"\n}");
}

TEST(UlvJsonLibrary, records_bind_by_name_only)
{
    struct Record : JObject {
        using JObject::JObject;
        JIntObj Count{this, "Count"};
    };
    Record record(nullptr, "A");
    // Name points to "B", but the record is called "A" and finds no such member. Count stays 0,
    // and Parse still returns 0, so its result does not tell whether anything was bound.
    EXPECT_EQ(record.Parse(R"({"Name":"B","B":{"Count":5}})"), 0);
    EXPECT_EQ(record.Count.Value(), 0);
    // "a" matches the record's "A": the case of the name does not matter.
    EXPECT_EQ(record.Parse(R"({"a":{"Count":6}})"), 0);
    EXPECT_EQ(record.Count.Value(), 6);
    static_assert(!std::is_copy_constructible_v<JObject>);
}

TEST(UlvJsonLibrary, documents_copy_their_tree)
{
    CUlvJson original(R"({"a":1})");
    CUlvJson copy(original);
    CUlvJson::SetValue(copy.GetJson(nullptr), "a", 2);
    EXPECT_EQ(original.GetIntOfObjs("a", 0), 1);
    EXPECT_EQ(copy.GetIntOfObjs("a", 0), 2);
    original = copy;
    EXPECT_EQ(original.GetIntOfObjs("a", 0), 2);
    // Equal values under different roots: assignment copies the tree as construction does, so a
    // later edit of one document cannot reach the other.
    EXPECT_NE(original.GetJson(nullptr), copy.GetJson(nullptr));
}
