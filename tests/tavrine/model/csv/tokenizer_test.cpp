/*
 * Pins down how tokenize splits one line into fields: which quotes are dropped, which spaces
 * vanish and which empty fields survive. One table runs with a comma or semicolon, the other with
 * a space, where markers can keep a token's quotes in place. The expected lists fix exact output,
 * including results that may surprise, so a change to the splitting rules shows up as a failed
 * row. Two single tests cover the options object and long, irregular input.
 */
#include "model/csv/tokenizer.h"

#include <gtest/gtest.h>

namespace {

struct token_case {
    const char* line;  // UTF-8
    char separator;
    QStringList markers;
    QStringList expected;
};

// The markers are not printed, so two rows that differ in nothing else look alike in a failure
// report.
void PrintTo(const token_case& c, std::ostream* os)
{
    *os << "'" << c.line << "' sep '" << c.separator << "'";
}

class tokenizer_table : public ::testing::TestWithParam<token_case> { };

TEST_P(tokenizer_table, splits_line_as_the_rules_say)
{
    const token_case& c = GetParam();
    EXPECT_EQ(tokenize(QString::fromUtf8(c.line), c.separator, c.markers), c.expected);
}

// An empty list turns marking off. Split at spaces, a"b c" then gives ab and c, while with
// dash_marker the same line stays one token and keeps its quotes.
const QStringList no_markers;
const QStringList dash_marker{QStringLiteral("--")};

// Empty fields survive inside and at the end of a line, but at the start some are lost: ",a" and
// ",,a" both give just a, while ",,,a" gives an empty field and a. Spaces before a field go and
// those after it stay, so "a,  b c " ends with "b c ". Text after a closing quote joins the field.
INSTANTIATE_TEST_SUITE_P(
    character_mode, tokenizer_table,
    ::testing::Values(
        token_case{"", ',', no_markers, {}}, token_case{"   ", ',', no_markers, {}},
        token_case{"a", ',', no_markers, {"a"}}, token_case{"a,,b", ',', no_markers, {"a", "", "b"}},
        token_case{"a,", ',', no_markers, {"a", ""}}, token_case{",a", ',', no_markers, {"a"}},
        token_case{",,a", ',', no_markers, {"a"}}, token_case{",,,a", ',', no_markers, {"", "a"}},
        token_case{" ,,a", ',', no_markers, {"", "a"}}, token_case{"a,,,", ',', no_markers, {"a", "", "", ""}},
        token_case{"a ,b", ',', no_markers, {"a ", "b"}}, token_case{"a,  b c ", ',', no_markers, {"a", "b c "}},
        token_case{"x,\"1,2\",y", ',', no_markers, {"x", "1,2", "y"}}, token_case{"\" a\"", ',', no_markers, {"a"}},
        token_case{"\",a\"", ',', no_markers, {",a"}}, token_case{"\"ab\"cd", ',', no_markers, {"abcd"}},
        token_case{"\"ab\" ,x", ',', no_markers, {"abx"}}, token_case{"\"ab\"x,y", ',', no_markers, {"abx", "y"}},
        token_case{"ab\"cd", ',', no_markers, {"abcd"}},
        // Glue set by a dropped quote outlives the separator that follows.
        token_case{"ab\"cd\",x", ',', no_markers, {"abcdx"}}, token_case{"\"\"a", ',', no_markers, {"a"}},
        token_case{"\"'a\"", ',', no_markers, {"a"}}, token_case{"\"\",b", ',', no_markers, {",b"}},
        token_case{"'a\"b'", ',', no_markers, {"a\"b"}}, token_case{"\"a'b\"", ',', no_markers, {"a'b"}},
        token_case{"\"a'\"'b\"c'", ',', no_markers, {"a'b\"c"}}, token_case{"\"abc", ',', no_markers, {"abc"}},
        token_case{"a,\"", ',', no_markers, {"a", ""}},
        token_case{
            "\xd0\xb6,\xe2\x82\xac \xf0\x9d\x84\x9e", ',', no_markers, {"\xd0\xb6", "\xe2\x82\xac \xf0\x9d\x84\x9e"}},
        // A character above Latin-1 whose low byte is a comma is an ordinary one.
        token_case{"a\xc4\xac"
                   "b",
                   ',',
                   no_markers,
                   {"a\xc4\xac"
                    "b"}},
        token_case{"a;b,c", ';', no_markers, {"a", "b,c"}}));

INSTANTIATE_TEST_SUITE_P(
    space_mode, tokenizer_table,
    ::testing::Values(token_case{"--name=\"a b\"", ' ', dash_marker, {"--name=\"a b\""}},
                      token_case{"a b  c", ' ', dash_marker, {"a", "b", "c"}},
                      token_case{"a ", ' ', dash_marker, {"a", ""}}, token_case{"  a", ' ', dash_marker, {"a"}},
                      token_case{"x \"a b\"", ' ', dash_marker, {"x", "a b"}},
                      token_case{"a\"b c\"", ' ', dash_marker, {"a\"b c\""}},
                      // Too few characters left for the marker: the token is unmarked and drops its quote.
                      token_case{"x a\"b", ' ', dash_marker, {"x", "ab"}}, token_case{"a\"b", ' ', dash_marker, {"ab"}},
                      // A line no longer than the marker: marked unless its rest is the marker itself.
                      token_case{"a\"", ' ', dash_marker, {"a\""}}, token_case{"--", ' ', dash_marker, {"--"}},
                      token_case{"a\"b c\"", ' ', no_markers, {"ab", "c"}},
                      token_case{"a,b c", ' ', no_markers, {"a,b", "c"}}));

TEST(tokenizer, options_carry_separator_and_markers)
{
    const tokenizer_options options(' ', {QStringLiteral("--")});
    EXPECT_EQ(tokenize_with(options, QStringLiteral("--x=\"1 2\" y")),
              (QStringList{QStringLiteral("--x=\"1 2\""), QStringLiteral("y")}));
}

TEST(tokenizer, survives_nul_and_unpaired_quotes_in_long_lines)
{
    QString line;
    // The length 6 is passed because the literal holds a zero byte, which would otherwise cut off
    // the space after it.
    for (int i = 0; i < 20000; ++i)
        line += QString::fromUtf8("\"a,'\0 ", 6) + QChar(0xd800);
    // The quote characters serve as separators too, so here one character has both roles.
    for (char sep : {',', ' ', '"', '\''}) {
        const QStringList fields = tokenize(line, sep, dash_marker);
        int total = 0;
        for (const QString& f : fields)
            total += f.size();
        // Bounds the output instead of fixing it. 20000 rounds of 7 characters make a line of
        // 140000, so the fields may hold 140001 together; text copied into several fields would
        // exceed that.
        EXPECT_LE(total, line.size() + 1);
    }
}

}  // namespace
