/*
 * Checks the splitting of text, the lists of keys and values, and the free text helpers of OS.
 * Most of the wider tests run a local table of inputs and expected results through one loop, and
 * the failure message names the row. Many rows fix the outcome for null, empty or oversized input,
 * which callers can't guess from a signature. A changed expectation here therefore means changed
 * behaviour for callers.
 */
#include "strings/StrArray.h"
#include "strings/StrUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Copies the items out, since the array is gone on return, and lets one comparison check both
// their number and their text.
std::vector<std::string> Items(const char* text, const char* separator)
{
    OS::StrArray array(text, separator);
    std::vector<std::string> items;
    for (int i = 0; i < array.GetCount(); ++i)
        items.emplace_back(array.GetAt(i));
    return items;
}

using V = std::vector<std::string>;

}  // namespace

TEST(StrArray, split_cases)
{
    // A separator at the end adds no item, but one at the start or two in a row give an empty one:
    // "a,,b," yields "a", "" and "b". Matching runs from the left, so ":::" cut at "::" leaves
    // ":". An empty or null text or separator yields nothing. The separator text STR_SPLIT_NORMAL
    // is a mode of its own, which cuts at runs of blanks, tabs and line ends and yields no empty
    // items.
    struct Case {
        const char* text;
        const char* separator;
        V items;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {":::", "::", {"", ":"}},
        {"a", ",", {"a"}},
        {",", ",", {""}},
        {"", ",", {}},
        {nullptr, ",", {}},
        {"a,b", "", {}},
        {"a,b", nullptr, {}},
        {" \t \t", "STR_SPLIT_NORMAL", {}},
        {" a\t\tb\r\n", "STR_SPLIT_NORMAL", {"a", "b"}},
        {"x  y z", "STR_SPLIT_NORMAL", {"x", "y", "z"}},
        {"key=value=x", "=", {"key", "value", "x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Items(c.text, c.separator), c.items)
            << (c.text ? c.text : "(null)") << " / " << (c.separator ? c.separator : "(null)");
}

TEST(StrArray, get_at_bounds_and_resplit)
{
    OS::StrArray array("a,b", ",");
    // An index outside the items gives null on both sides, so callers can probe without asking for
    // the count.
    EXPECT_EQ(array.GetAt(-1), nullptr);
    EXPECT_EQ(array.GetAt(2), nullptr);
    EXPECT_STREQ(array.GetAt(1), "b");
    // A new split replaces the former items and returns their number.
    EXPECT_EQ(array.Split("x;y;z", ";"), 3);
    EXPECT_STREQ(array.GetAt(2), "z");
    array.GetAt(0)[0] = 'q';  // items are writable
    EXPECT_STREQ(array.GetAt(0), "q");
}

TEST(StrArray, values_of_keys)
{
    OS::StrArray array("name=cam;port=34567;portx=1;name=second", ";");
    // Of two equal keys the first one wins in this overload. Keys must match as a whole, so "nam"
    // does not find "name" and "port" is not mistaken for "portx".
    EXPECT_STREQ(array.GetValueOfKey("name", "none", '='), "cam");
    EXPECT_STREQ(array.GetValueOfKey("nam", "none", '='), "none");
    EXPECT_EQ(array.GetIntOfKey("port", -1, '='), 34567);
    EXPECT_EQ(array.GetIntOfKey("missing", -1, '='), -1);

    OS::SZString out("kept");
    OS::StrArray quoted("a= \"x y\" ,b=2,a=last", ",");
    // The overload that fills a string takes the last of equal keys instead. A key that is missing
    // leaves the string as it was, so "zz" still returns "last".
    EXPECT_STREQ(quoted.GetValueOfKey(out, "a", '='), "last");
    EXPECT_STREQ(quoted.GetValueOfKey(out, "zz", '='), "last");
    OS::StrArray one("a= \"x y\" ", ",");
    // Blanks around the value go first and then its quotes; the blank inside the quotes stays.
    EXPECT_STREQ(one.GetValueOfKey(out, "a", '='), "x y");
}

TEST(StrEqualComma, parses_a_digest_challenge)
{
    // A pair with a second equals sign or without a value reads as missing and gives the default.
    // Blanks around key and value are dropped.
    OS::StrEqualComma pairs("realm=\"x\",nonce=\"y\",bad=1=2,empty=, spaced = v ", ",");
    EXPECT_STREQ(pairs.GetValue("realm", "-"), "x");
    EXPECT_STREQ(pairs.GetValue("nonce", "-"), "y");
    EXPECT_STREQ(pairs.GetValue("bad", "-"), "-");
    EXPECT_STREQ(pairs.GetValue("empty", "-"), "-");
    EXPECT_STREQ(pairs.GetValue("spaced", "-"), "v");
}

TEST(StrEqualComma, set_get_and_text_form)
{
    OS::StrEqualComma pairs("", ";");
    pairs.SetValueInt("b", 42);
    pairs.SetValueInt64("a", 1234567890123LL);
    pairs.SetValue("c", "x");
    // A null value removes the key: reading it below gives the default, and the text form has no
    // c.
    pairs.SetValue("c", nullptr);
    pairs.SetValueFloat("f", 1.5);
    // The size of 4 includes the terminator, so three characters of the value remain.
    pairs.SetValueFmt(4, "t", "%s", "truncated");
    EXPECT_EQ(pairs.GetValueInt("b", 0), 42);
    EXPECT_EQ(pairs.GetValueInt64("a", 0), 1234567890123LL);
    EXPECT_DOUBLE_EQ(pairs.GetValueFloat("f", 0), 1.5);
    EXPECT_EQ(pairs.GetValueInt("c", -5), -5);
    EXPECT_STREQ(pairs.GetValue("t", ""), "tru");
    pairs.SetValue("e", "");
    // An empty value is stored, as "e=;" below shows, but has no number to read, so the default
    // comes back.
    EXPECT_EQ(pairs.GetValueInt("e", 9), 9);
    std::vector<char> text(static_cast<std::size_t>(pairs.GetTextSize()));
    pairs.ToString(text.data());
    // The pairs come out sorted by key, not in the order they were set, and the float has six
    // decimals. The text has 41 characters, so GetTextSize gives 42 with the terminator.
    EXPECT_STREQ(text.data(), "a=1234567890123;b=42;e=;f=1.500000;t=tru;");
    EXPECT_EQ(pairs.GetTextSize(), static_cast<int>(std::strlen(text.data())) + 1);
}

TEST(StrUtils, prefix_and_suffix_tests)
{
    EXPECT_EQ(OS::StrStartWith("abc", "ab"), 1);
    EXPECT_EQ(OS::StrStartWith("abc", "b"), 0);
    EXPECT_EQ(OS::StrStartWith("ab", "abc"), 0);
    // A null prefix matches like an empty one, but a null text never does; the suffix test returns
    // 0 when both are null.
    EXPECT_EQ(OS::StrStartWith("abc", nullptr), 1);
    EXPECT_EQ(OS::StrStartWith(nullptr, "a"), 0);
    EXPECT_EQ(OS::StrStartWithNoCase("HTTP/1.1", "http"), 1);
    EXPECT_EQ(OS::StrStartWithNoCase("[x", "{"), 0);  // only letters differ by case here
    EXPECT_EQ(OS::StrEndWith("file.bin", ".bin"), 1);
    EXPECT_EQ(OS::StrEndWith("bin", ".bin"), 0);
    EXPECT_EQ(OS::StrEndWithNoCase("FILE.BIN", ".bin"), 1);
    EXPECT_EQ(OS::StrEndWith(nullptr, nullptr), 0);
}

TEST(StrUtils, no_case_search)
{
    const char* text = "xabcx";
    EXPECT_EQ(OS::StrStrNoCase(text, "ABC", 0), text + 1);
    // Unlike StrStartWithNoCase, this search also treats '[' and '{' as equal, two characters
    // whose codes differ by the same bit as upper and lower case letters.
    EXPECT_EQ(OS::StrStrNoCase("a[b", "A{B", 0) != nullptr, true);
    EXPECT_EQ(OS::StrStrNoCase(text, "abd", 0), nullptr);
    EXPECT_EQ(OS::StrStrNoCase(text, "ab", 2), text + 1);  // starts within 2, compares beyond
    // A limit of 0 means the whole text. Otherwise a limit smaller than the word's length finds
    // nothing, although "abc" starts at index 1.
    EXPECT_EQ(OS::StrStrNoCase(text, "abc", 2), nullptr);
    EXPECT_EQ(OS::StrStrNoCase(text, "bcx", 1), nullptr);
    EXPECT_EQ(OS::StrStrNoCase(text, "abcx", 2), nullptr);  // fewer start characters than the word
    EXPECT_EQ(OS::StrStrNoCase(nullptr, "a", 0), nullptr);
    EXPECT_EQ(OS::StrStrNoCase("ab", "abc", 0), nullptr);
}

TEST(StrUtils, byte_search_and_line_ends)
{
    // Holds a zero byte and has no terminator, so the search must rely on the lengths alone.
    const char buffer[] = {'a', '\0', 'b', 'c', 'd'};
    EXPECT_EQ(OS::MemFind(buffer, 5, "\0b", 2), buffer + 1);
    EXPECT_EQ(OS::MemFind(buffer, 5, "cd", 2), buffer + 3);
    // The 'd' matches in the last byte, and the search must not read on behind it for the 'e'.
    EXPECT_EQ(OS::MemFind(buffer, 5, "de", 2), nullptr);
    EXPECT_EQ(OS::MemFind(buffer, 0, "a", 1), nullptr);
    EXPECT_EQ(OS::MemFindStr(buffer, 5, "bcd"), buffer + 2);

    int length = 0;
    const char* crlf = "ab\r\ncd";
    // CR and LF together make one line end: the next line begins at offset 4, while the length of
    // 2 covers only "ab".
    EXPECT_EQ(OS::FindLineEnd(crlf, &length), crlf + 4);
    EXPECT_EQ(length, 2);
    const char* lfcr = "ab\n\rcd";
    EXPECT_EQ(OS::FindLineEnd(lfcr, &length), lfcr + 3);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(OS::FindLineEnd("none", &length), nullptr);
    EXPECT_STREQ(OS::NextLine("a\rb"), "b");
}

TEST(StrUtils, trims)
{
    // Only spaces are trimmed, so a leading tab protects the space behind it. Quotes are removed
    // only as a pair, after the spaces; a single quote stays.
    struct Case {
        const char* in;
        const char* space;
        const char* quotes;
    } cases[] = {
        {"x", "x", "x"},    {" x ", "x", "x"},        {"   ", "", ""},      {" \"a b\" ", "\"a b\"", "a b"},
        {"\"", "\"", "\""}, {"\t x", "\t x", "\t x"}, {"\"\"", "\"\"", ""},
    };
    for (const auto& c : cases) {
        // Each trim gets a writable copy of its own, so the first can't change the input of the
        // second.
        char a[32], b[32];
        std::strcpy(a, c.in);
        std::strcpy(b, c.in);
        EXPECT_STREQ(OS::TrimSpace(a), c.space) << c.in;
        EXPECT_STREQ(OS::TrimSpaceQuotes(b), c.quotes) << c.in;
    }
}

TEST(StrUtils, split_path_cases)
{
    // The folder keeps its last slash or backslash. The extension starts at the last dot behind
    // the folder, so "file.tar.gz" splits into "file.tar" and ".gz", ".bashrc" is all extension,
    // and the dot in "/a.b/" is ignored.
    struct Case {
        const char* path;
        const char *drive, *folder, *name, *ext;
    } cases[] = {
        {"/usr/lib/libx.so", "", "/usr/lib/", "libx", ".so"},
        {"/usr/lib/", "", "/usr/lib/", "", ""},
        {"/home/u/.bashrc", "", "/home/u/", "", ".bashrc"},
        {"/a.b/c", "", "/a.b/", "c", ""},
        {"C:\\dir\\file.tar.gz", "C:", "\\dir\\", "file.tar", ".gz"},
        {"rel/name", "", "rel/", "name", ""},
        {"file.txt", "", "", "file", ".txt"},
    };
    for (const auto& c : cases) {
        OS::SZString drive, folder, name, ext;
        ASSERT_EQ(OS::SplitPath(c.path, drive, folder, name, ext), 0) << c.path;
        EXPECT_STREQ(drive.c_str(), c.drive) << c.path;
        EXPECT_STREQ(folder.c_str(), c.folder) << c.path;
        EXPECT_STREQ(name.c_str(), c.name) << c.path;
        EXPECT_STREQ(ext.c_str(), c.ext) << c.path;
    }
    OS::SZString d, f, n, e;
    EXPECT_EQ(OS::SplitPath("", d, f, n, e), -1);
    // A path of 256 characters is refused as a whole, not cut.
    EXPECT_EQ(OS::SplitPath(std::string(256, 'a').c_str(), d, f, n, e), -1);
}

TEST(StrUtils, parse_host_port_cases)
{
    // A result of 0 does not promise a host: "a.b:80" leaves it empty but still gives the port. A
    // missing port or a second colon gives port 0. The long name is cut to 31 characters, which
    // with the terminator fill the buffer of 32.
    struct Case {
        const char* text;
        int result;
        const char* host;
        int port;
    } cases[] = {
        {"10.0.0.1:80", 0, "10.0.0.1", 80},
        {"a.b:80", 0, "", 80},
        {"hostname:81", 0, "", 81},
        {"1.2.3.4:5:6", 0, "1.2.3.4", 0},
        {"1.2.3.4", 0, "1.2.3.4", 0},
        {"", -2, "", 0},
        {"a.very.long.host.name.that.does.not.fit.example:1", 0, "a.very.long.host.name.that.does", 1},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so an output that was never written fails the comparison.
        char host[32] = "untouched";
        int port = -1;
        EXPECT_EQ(OS::ParseHostPort(c.text, host, &port), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    char host[32];
    int port;
    EXPECT_EQ(OS::ParseHostPort(nullptr, host, &port), -1);
    EXPECT_EQ(OS::ParseHostPort("1.2.3.4:5", nullptr, &port), -1);
}

TEST(StrUtils, small_helpers)
{
    EXPECT_STREQ(OS::StrAfterLastUnderscore("a_b_c"), "c");
    // With nothing behind the last underscore the whole text comes back, not an empty one.
    EXPECT_STREQ(OS::StrAfterLastUnderscore("abc_"), "abc_");
    EXPECT_STREQ(OS::StrAfterLastUnderscore("abc"), "abc");
    EXPECT_STREQ(OS::StrAfterLastUnderscore(nullptr), "");

    OS::SZString out("x");
    const char* text = "hello";
    // The end pointer is exclusive: offsets 1 to 4 give three characters. A reversed range gives
    // an empty text.
    EXPECT_STREQ(OS::SetStrRange(text + 1, text + 4, out), "ell");
    EXPECT_STREQ(OS::SetStrRange(text + 4, text + 1, out), "");
    EXPECT_STREQ(OS::IntToStr(-42).c_str(), "-42");
    EXPECT_STREQ(OS::Int64ToStr(-9000000000LL).c_str(), "-9000000000");

    char buf[40];
    // The format skips the blank and stops at the CR. At most 32 characters and a terminator are
    // written, so the 40 bytes suffice.
    EXPECT_STREQ(OS::ScanAfter("Content-Length: 123\r\n", "Length:", buf, "%32s", nullptr), "123");
    // Without a match the buffer is emptied and the default returned, here null.
    EXPECT_EQ(OS::ScanAfter("nothing", "Length:", buf, "%32s", nullptr), nullptr);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(OS::ScanAfter("nothing", "Length:", buf, "%32s", "dflt"), "dflt");
    EXPECT_EQ(OS::IntAfter("a len=77 b", "len=", -1), 77);
    EXPECT_EQ(OS::IntAfter("a b", "len=", -1), -1);

    char* copy = OS::StrDup("dup");
    EXPECT_STREQ(copy, "dup");
    // The copy belongs to the caller and is released with delete[], not free.
    delete[] copy;
    EXPECT_EQ(OS::StrDup(nullptr), nullptr);

    // Inserted text is not searched again; otherwise replacing "a" by "aa" would never end. Each
    // of the three letters becomes two, six in all.
    EXPECT_EQ(OS::StrReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(OS::StrReplaceAll("a.b.c", ".", ""), "abc");
    std::string in_place = "x--y--z";
    OS::StrReplaceAllInPlace(in_place, "--", "+");
    EXPECT_EQ(in_place, "x+y+z");
}

TEST(StrUtils, random_texts_use_the_alphabet_and_differ)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // 16 characters and the terminator.
        char buf[17];
        OS::RandomStr(buf, 16);
        ASSERT_EQ(std::strlen(buf), 16u);
        for (const char c : std::string(buf))
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;
        seen.insert(buf);
    }
    EXPECT_EQ(seen.size(), 50u);  // same second, same counter value: still all different
    char untouched[4] = "abc";
    // A length of 0 writes nothing, not even a terminator.
    OS::RandomStr(untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(StrUtils, charset_conversions)
{
    OS::SZString out("keep");
    // An unsupported pair of names leaves the output alone and returns its old text, so a caller
    // sees no error.
    EXPECT_STREQ(OS::ConvertCharset("latin1", "utf-8", "x", out), "keep");
    EXPECT_STREQ(OS::ConvertCharset("UTF-8", "ansi", "x", out), "keep");  // names are case-sensitive
    EXPECT_STREQ(OS::ConvertCharset("ansi", "utf-8", "t\xc3\xa9st", out), "t\xc3\xa9st");

    const char gbk_zhong[] = "\xd6\xd0";  // one CJK character in GBK
    const char utf8_zhong[] = "\xe4\xb8\xad";  // the same in UTF-8
    EXPECT_STREQ(OS::ConvertCharset("gbk", "utf-8", gbk_zhong, out), utf8_zhong);
    EXPECT_STREQ(OS::ConvertCharset("gb2312", "utf-8", gbk_zhong, out), utf8_zhong);
    EXPECT_STREQ(OS::ConvertCharset("utf-8", "gbk", utf8_zhong, out), gbk_zhong);
    // The byte 0xff is never valid in UTF-8 and becomes '?'. The literal is split because the 'b'
    // would otherwise be read as another hex digit.
    EXPECT_STREQ(OS::ConvertCharset("utf-8", "gbk",
                                    "a\xff"
                                    "b",
                                    out),
                 "a?b");

    // Two bytes per character, low byte first, and two zero bytes at the end. The length stops at
    // the zero byte of 'A', so the comparison must name its six bytes itself.
    OS::ConvertCharset("ansi", "unicode", "AB", out);
    EXPECT_EQ(out.length(), 1u);  // up to the first zero byte
    EXPECT_EQ(std::memcmp(out.c_str(), "A\0B\0\0\0", 6), 0);
}

TEST(StrUtils, str_to_int_cases)
{
    // The number may start behind other text, and a minus directly before it counts. Hexadecimal
    // is read only when something precedes it: "id=0x1F" gives 31, but "0x1F" gives 0.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},      {"ab-7", -7}, {"id=0x1F", 31}, {"0x1F", 0},  {"none", 0},   {nullptr, 0},
        {"v=0Xff", 255}, {"-", 0},     {"-7", -7},      {"x0xzz", 0}, {"12abc", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OS::StrToInt(c.text), c.value) << (c.text ? c.text : "(null)");
    EXPECT_FLOAT_EQ(OS::StrToFloat("t=1.5"), 1.5f);
    EXPECT_FLOAT_EQ(OS::StrToFloat("h=0x10"), 16.0f);
}

TEST(StrUtils, str_copy_cases)
{
    char buf[8] = "zzzzzzz";
    // Returns the full length of the source, not what was copied. With a size of 3, two characters
    // and the terminator fit, and a result of 5 tells the caller that the text was cut.
    EXPECT_EQ(OS::StrCopy(buf, "abcde", 3), 5);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(OS::StrCopy(buf, "abc", 0), -1);
    EXPECT_EQ(OS::StrCopy(nullptr, "abc", 3), -1);
    // A null source clears all eight bytes, not just the first, which the loop checks.
    EXPECT_EQ(OS::StrCopy(buf, nullptr, 8), 0);
    for (const char c : buf)
        EXPECT_EQ(c, '\0');
}
