/*
 * Pins down how SZString manages its buffer as well as the text it yields. Many tests compare
 * capacity() or the c_str() pointer, because reuse, exact growth and adoption of a buffer can't be
 * told from the text alone. Each test builds its own strings, so none depends on another having
 * run.
 */
#include "strings/SZString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using OS::SZString;

TEST(SZString, default_string_is_empty_and_equals_null_and_empty_texts)
{
    SZString s;
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_TRUE(s == static_cast<const char*>(nullptr));
    EXPECT_TRUE(s == "");
    // Trimming an empty string must not allocate, as the capacity of 0 below confirms.
    EXPECT_STREQ(s.Trim(1), "");
    EXPECT_EQ(s.capacity(), 0u);
}

TEST(SZString, first_append_leaves_256_spare_bytes)
{
    SZString s;
    EXPECT_EQ(s.append("0123456789", 10), 10);
    EXPECT_EQ(s.length(), 10u);
    // The 10 bytes needed plus 256 spare.
    EXPECT_EQ(s.capacity(), 266u);
    EXPECT_STREQ(s.c_str(), "0123456789");
}

TEST(SZString, append_stays_in_place_only_while_strictly_below_capacity)
{
    SZString s;
    s.Reserve(10);
    s.SetValue("abcde");
    ASSERT_EQ(s.capacity(), 10u);
    const char* before = s.c_str();
    // 5 + 4 = 9 is below the capacity of 10, so the pointer and the capacity stay.
    EXPECT_EQ(s.append("1234", 4), 9);
    EXPECT_EQ(s.c_str(), before);
    EXPECT_EQ(s.capacity(), 10u);

    SZString t;
    t.Reserve(10);
    t.SetValue("abcde");
    // 5 + 5 = 10 is not below 10, so the buffer is replaced and the capacity becomes 10 + 256 =
    // 266.
    EXPECT_EQ(t.append("12345", 5), 10);
    EXPECT_EQ(t.capacity(), 266u);
    EXPECT_STREQ(t.c_str(), "abcde12345");
}

TEST(SZString, append_of_nothing_changes_nothing)
{
    SZString s("abc");
    EXPECT_EQ(s.append("x", 0), 3);
    EXPECT_EQ(s.append(nullptr, 5), 3);
    EXPECT_EQ(s.append(nullptr), 3);
    EXPECT_STREQ(s.c_str(), "abc");
}

TEST(SZString, append_of_its_own_text_survives_reallocation)
{
    SZString s("abc");
    // The source lies inside the string's own buffer, so a replaced buffer may be freed only after
    // the copy.
    s.append(s.c_str(), 3);
    EXPECT_STREQ(s.c_str(), "abcabc");
}

TEST(SZString, assignment_reuses_the_buffer_and_grows_exactly)
{
    SZString s;
    s.append("0123456789", 10);
    s = "xyz";
    EXPECT_EQ(s.capacity(), 266u);
    EXPECT_EQ(s.length(), 3u);
    const std::string big(300, 'q');
    s = big.c_str();
    // 300 does not fit into 266, and assignment, unlike append, adds no spare bytes.
    EXPECT_EQ(s.capacity(), 300u);
    EXPECT_EQ(s.length(), 300u);
    EXPECT_EQ(std::string(s.c_str()), big);
    SZString copy(s);
    EXPECT_TRUE(copy == s);
    EXPECT_NE(copy.c_str(), s.c_str());
    s = s;
    EXPECT_EQ(std::string(s.c_str()), big);
}

TEST(SZString, point_to_str_adopts_and_null_gives_empty)
{
    SZString s("old");
    char* b = new char[6];
    std::memcpy(b, "hello", 6);
    // The string takes over b itself, hence the equal pointer and no delete[] in this test.
    EXPECT_EQ(s.PointToStr(b), 5);
    EXPECT_EQ(s.c_str(), b);
    EXPECT_EQ(s.capacity(), 5u);
    EXPECT_EQ(s.PointToStr(nullptr), 0);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
    s = "";
    EXPECT_STREQ(s.c_str(), "");
}

TEST(SZString, trim_with_and_without_quotes)
{
    const char text[] = " \"a b\" \r\n";
    SZString quoted(text);
    EXPECT_STREQ(quoted.Trim(1), "a b");
    EXPECT_EQ(quoted.length(), 3u);
    SZString plain(text);
    EXPECT_STREQ(plain.Trim(0), "\"a b\"");
    EXPECT_EQ(plain.length(), 5u);
}

TEST(SZString, trim_str_cases)
{
    // Only the first n characters count: "  ab  cd" with 4 gives "ab". One pair of quotes is
    // removed at most, blanks inside it stay, and an opening quote without a partner is kept
    // unless it is the whole text.
    struct Case {
        const char* in;
        int n;
        int quotes;
        const char* out;
    } cases[] = {
        {"  x  ", 5, 0, "x"},     {"\t\r\n", 3, 1, ""},         {"\"", 1, 1, ""},
        {"\"\"", 2, 1, ""},       {"\"\"x\"\"", 5, 1, "\"x\""}, {"abc", 0, 0, ""},
        {"  ab  cd", 4, 0, "ab"}, {"\" a \"", 5, 1, " a "},     {"\"abc", 4, 1, "\"abc"},
    };
    for (const auto& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(OS::TrimStr(buf, c.n, c.quotes), c.out) << c.in;
    }
    EXPECT_EQ(OS::TrimStr(nullptr, 3, 0), nullptr);
}

TEST(SZString, to_int_reserve_set_trim_and_no_blank)
{
    EXPECT_EQ(SZString().ToInt(7), 7);
    EXPECT_EQ(SZString("12ab").ToInt(7), 12);

    SZString r;
    r.append("hello");
    ASSERT_EQ(r.capacity(), 261u);
    // The size must exceed the length: 5 is refused for "hello", while 100 shrinks the buffer from
    // 261 and keeps the text.
    EXPECT_EQ(r.Reserve(5), -1);
    EXPECT_EQ(r.Reserve(static_cast<int>(r.capacity())), 0);
    EXPECT_EQ(r.Reserve(100), 0);
    EXPECT_EQ(r.capacity(), 100u);
    EXPECT_STREQ(r.c_str(), "hello");
    SZString empty;
    EXPECT_EQ(empty.Reserve(8), 0);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_STREQ(empty.c_str(), "");

    SZString t;
    // The 9 characters end just behind the closing quote and one blank, so "rest" is never seen.
    EXPECT_STREQ(t.SetTrim("  \"v al\" \r\nrest", 9), "v al");
    EXPECT_STREQ(t.SetTrim(nullptr, 3), "");
    EXPECT_STREQ(t.SetTrim("abc", 0), "");

    SZString b;
    EXPECT_STREQ(b.SetNoBlank(" a'b\"c\td\re\nf "), "abcdef");
    // 131 characters go in and the result is cut to 127, which drops the four y.
    const std::string long_text = std::string(127, 'x') + "yyyy";
    EXPECT_EQ(std::string(b.SetNoBlank(long_text.c_str())), std::string(127, 'x'));
}

TEST(SZString, comparisons_follow_strcmp)
{
    SZString a("abc"), b("abd"), c("abc");
    EXPECT_TRUE(a == c);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(a < c);
    EXPECT_TRUE(SZString() == SZString(""));
}
