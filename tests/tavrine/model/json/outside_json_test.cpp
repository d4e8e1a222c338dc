/*
 * Checks a reader for JSON from outside that refuses some texts Qt's parser would accept.
 * refusal_of scans the raw bytes and gives a kind and a byte offset; from_outside turns a refusal
 * into a null document with IllegalValue at that offset, and otherwise has to give the same
 * document and error as QJsonDocument::fromJson. The tables therefore run each refused text
 * through both functions. The last test uses the leak helpers to show that refusing repeated keys
 * loses no memory.
 */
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
        {"inside a network reply",
         R"({"Name":"NetWork.NetCommon","NetWork.NetCommon":{},"NetWork.NetCommon":{"HostIP":"0x0100007F"}})", 51},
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
        const json::refusal refused = json::refusal_of(c.text);
        EXPECT_EQ(refused.offset, c.offset);
        if (c.offset < 0) {
            EXPECT_EQ(refused.what, json::refusal::kind::none);
            continue;
        }
        EXPECT_EQ(refused.what, json::refusal::kind::repeated_key);
        // Qt's error type has no code for a repeated key, so callers see IllegalValue, and the
        // offset has to survive the translation.
        QJsonParseError error{};
        EXPECT_TRUE(json::from_outside(c.text, &error).isNull());
        EXPECT_EQ(error.error, QJsonParseError::IllegalValue);
        EXPECT_EQ(error.offset, c.offset);
    }
}

TEST(outside_json, documents_without_a_repeated_key_read_as_qt_reads_them)
{
    // The list mixes valid and broken texts, with a byte order mark, a trailing comma and a bare
    // number among them.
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
        // A failed parse gives a null document on both sides, so for broken texts only the code
        // and the offset can tell the two readers apart.
        EXPECT_EQ(ours.error, theirs.error);
        EXPECT_EQ(ours.offset, theirs.offset);
    }
}

TEST(outside_json, deep_nesting_is_read_without_recursion)
{
    // One stack frame for each of 200000 levels could exhaust the stack. Only refusal_of runs
    // here, as Qt's parser has a nesting limit of its own.
    const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
    EXPECT_EQ(json::refusal_of(deep).what, json::refusal::kind::none);
    const QByteArray objects = QByteArray("{\"a\":").repeated(100000) + "{\"b\":1,\"b\":2}";
    // Each opening {"a": takes 5 bytes, so the innermost object starts at 500000 and its second
    // "b" stands 7 bytes further, at 500007. The outer objects are never closed, which does not
    // keep the repeat from being found.
    EXPECT_EQ(json::refusal_of(objects).offset, 100000 * 5 + 7);
}

TEST(outside_json, raw_control_characters_inside_strings_are_refused_where_they_stand)
{
    // Texts with a raw NUL need an explicit length, or QByteArray would stop at the NUL. In the
    // last case the control character at 6 comes before the repeated key at 9, and the earlier one
    // decides the kind.
    const struct {
        const char* what;
        QByteArray text;
        int offset;
    } cases[] = {
        {"keys that differ after a raw NUL", QByteArray("{\"a\0x\":{},\"a\0y\":[]}", 19), 3},
        {"raw NUL in a value", QByteArray("{\"a\":\"b\0\"}", 10), 7},
        {"raw line feed in a serial", "{\"SerialNo\":\"SN\n1\"}", 15},
        {"raw tab in a key", "{\"a\tb\":1}", 3},
        {"raw escape in an array", "[\"x\",\"\x1b]0;t\x07\"]", 6},
        {"control character after a backslash", "[\"\\\n\"]", 3},
        {"unit separator", "[\"\x1f\"]", 2},
        {"before a repeated key", "{\"a\":\"\x01\",\"a\":1}", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const json::refusal refused = json::refusal_of(c.text);
        EXPECT_EQ(refused.what, json::refusal::kind::control_character);
        EXPECT_EQ(refused.offset, c.offset);
        QJsonParseError error{};
        EXPECT_TRUE(json::from_outside(c.text, &error).isNull());
        EXPECT_EQ(error.error, QJsonParseError::IllegalValue);
        EXPECT_EQ(error.offset, c.offset);
    }
    // Escaped, the same characters are plain JSON; outside strings white space is no string.
    const QJsonDocument escaped = json::from_outside("{\"a\\u0000x\":1,\"s\":\"\\n\\t\\u001b\"}\r\n\t");
    ASSERT_TRUE(escaped.isObject());
    EXPECT_EQ(escaped.object().value(QStringLiteral("s")).toString(), QStringLiteral("\n\t\x1b"));
    // What follows the document is not read, by Qt or by the check.
    EXPECT_EQ(json::refusal_of(QByteArray("{\"a\":1}\0\"\n\"", 11)).what, json::refusal::kind::none);
}

// It stands at namespace scope because the leak helpers take a plain function pointer, which a
// lambda with captures cannot become.
const QByteArray repeated_keys = R"({"NetWork.NetCommon":{"a":[1]},"NetWork.NetCommon":[{}],"Ret":100,"Ret":[]})";

TEST(outside_json, repeated_keys_cost_no_memory)
{
    // The lambda returns 2 for a wrong result because 1 is the helper's code for lost memory.
    EXPECT_EQ(leak_checked_run([] { return json::from_outside(repeated_keys).isNull() ? 0 : 2; }), 0);
#ifdef TAVRINE_LEAK_CHECKS
    // Qt's own parser loses the earlier values; the reader never hands it such a document.
    EXPECT_EQ(leak_checked_run_in_child([] { return QJsonDocument::fromJson(repeated_keys).isNull() ? 2 : 0; }), 1);
#endif
}

}  // namespace
