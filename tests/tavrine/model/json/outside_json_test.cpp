#include "model/json/outside_json.h"
#include "tavrine/model/leak_check.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

TEST(outside_json, a_key_repeated_in_one_object_is_refused_where_it_repeats)
{
    const struct {
        const char* what;
        QByteArray text;
        int offset;
    } cases[] = {
        {"plain", R"({"a":1,"a":2})", 7},
        {"object value first", R"({"a":{"x":1},"b":0,"a":[]})", 19},
        {"array value first", R"({"a":[1,2],"a":3})", 11},
        {"inside an array", R"([1,{"k":{},"k":{}}])", 11},
        {"nested object", R"({"o":{"a":[],"b":1,"a":[]}})", 19},
        {"escape for the same text", R"({"a":{},"\u0061":{}})", 8},
        {"escaped quote", R"({"a\"b":[],"a\u0022b":[]})", 11},
        {"raw and escaped non-ASCII", "{\"\xc3\xa9\":[],\"\\u00e9\":[]}", 9},
        {"surrogate pair and its character", "{\"\\ud83d\\ude00\":{},\"\xf0\x9f\x98\x80\":{}}", 19},
        {"inside a network reply", R"({"Name":"NetWork.NetCommon","NetWork.NetCommon":{},"NetWork.NetCommon":{"HostIP":"0x0100007F"}})", 51},
        {"after a broken part", R"({"a":[],"a":[] x)", 8},
        {"no repeat", R"({"a":{"a":1},"b":[{"a":1},{"a":2}],"c":"a"})", -1},
        {"value equal to a key", R"({"a":"a","b":"a"})", -1},
        {"different case", R"({"a":1,"A":2})", -1},
        {"keys of sibling objects", R"([{"a":{}},{"a":{}}])", -1},
        {"after the document", R"({"a":1} {"a":1,"a":2})", -1},
        {"after a mismatched bracket", R"({"a":1] {"a":1,"a":2})", -1},
        {"unterminated key", R"({"a":1,"a)", -1},
        {"backslash at the end", "{\"a\":1,\"a\\", -1},
        {"empty", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json::repeated_key_offset(c.text), c.offset);
        if (c.offset < 0)
            continue;
        QJsonParseError error{};
        EXPECT_TRUE(json::from_outside(c.text, &error).isNull());
        EXPECT_EQ(error.error, QJsonParseError::IllegalValue);
        EXPECT_EQ(error.offset, c.offset);
    }
}

TEST(outside_json, documents_without_a_repeated_key_read_as_qt_reads_them)
{
    const QByteArray cases[] = {
        R"({"Ret":100,"SessionID":"0x0000000B","AliveInterval":21})",
        R"([{"a":1},{"a":2},"\u00e9\ud83d\ude00",-0.5e3,true,null])",
        "\xef\xbb\xbf{\"bom\":1}",
        R"({"a":1,})",
        R"({"a":1} x)",
        R"(["\x"])",
        "{\"cut\":\"ab",
        "",
        "1",
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.constData());
        QJsonParseError ours{};
        QJsonParseError theirs{};
        const QJsonDocument read = json::from_outside(text, &ours);
        EXPECT_EQ(read, QJsonDocument::fromJson(text, &theirs));
        EXPECT_EQ(ours.error, theirs.error);
        EXPECT_EQ(ours.offset, theirs.offset);
    }
}

TEST(outside_json, deep_nesting_is_read_without_recursion)
{
    const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
    EXPECT_EQ(json::repeated_key_offset(deep), -1);
    const QByteArray objects = QByteArray("{\"a\":").repeated(100000) + "{\"b\":1,\"b\":2}";
    EXPECT_EQ(json::repeated_key_offset(objects), 100000 * 5 + 7);
}

const QByteArray repeated_keys = R"({"NetWork.NetCommon":{"a":[1]},"NetWork.NetCommon":[{}],"Ret":100,"Ret":[]})";

TEST(outside_json, repeated_keys_cost_no_memory)
{
    EXPECT_EQ(leak_checked_run([] { return json::from_outside(repeated_keys).isNull() ? 0 : 2; }), 0);
#ifdef TAVRINE_LEAK_CHECKS
    // Qt's own parser loses the earlier values; the reader never hands it such a document.
    EXPECT_EQ(leak_checked_run_in_child([] { return QJsonDocument::fromJson(repeated_keys).isNull() ? 2 : 0; }), 1);
#endif
}

}  // namespace
