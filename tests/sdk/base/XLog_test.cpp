/*
 * Checks the log from call to output: XB_Log filters by level, numbers and formats a message and
 * prints it in a frame, which StdoutCapture collects and ParseLines takes apart so that tests can
 * compare fields. The level, the flags, the tag and the line counter outlive a single test, so the
 * fixture sets a known state before each one and resets level and tag afterwards. The XLogItem
 * tests need none of that: they build a record or escape a text directly and check that the JSON
 * stays on one line and keeps valid texts exact.
 */
#include "base/XLog.h"

#include "StdoutCapture.h"
#include "base/LogSink.h"
#include "base/XLogItem.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Console logging on, threshold 4, no records, no sink; restored after each test.
class XLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        XBASIC::InitLogBuffer();
        XB_LogSetEnable(1);
        XB_LogSetLevel(1, 4);
    }
    void TearDown() override
    {
        // Flags 0 silence the console for tests outside this fixture, and the tag goes back to the
        // value that the tag test expects to find.
        XB_LogSetLevel(0, 4);
        XB_LogSetTag("SDK_LOG");
    }
};

struct ConsoleLine {
    long number;
    std::string elapsed, time, tag, file;
    int line;
    std::string type, object, key, text;
};

// Reads the framed lines "\r\n[n][elapsed][time][tag-file:line][type:object:key]\r\ntext\r\n".
std::vector<ConsoleLine> ParseLines(const std::string& out)
{
    std::vector<ConsoleLine> lines;
    std::size_t at = 0;
    // The text between at and the next stop, moving at behind the stop; false when it is missing.
    auto field = [&](const char* stop, std::string& value) {
        const std::size_t end = out.find(stop, at);
        if (end == std::string::npos)
            return false;
        value = out.substr(at, end - at);
        at = end + std::strlen(stop);
        return true;
    };
    while ((at = out.find("\r\n[", at)) != std::string::npos) {
        at += 3;
        ConsoleLine l;
        std::string number, tagFile, lineNumber;
        // Fields are cut strictly in frame order, and a missing stop ends the parse with the lines
        // found so far. The text ends at its first CR LF, so a hex dump, which begins with one,
        // yields an empty text.
        if (!field("][", number) || !field("][", l.elapsed) || !field("][", l.time) || !field(":", tagFile) ||
            !field("][", lineNumber) || !field(":", l.type) || !field(":", l.object) || !field("]\r\n", l.key) ||
            !field("\r\n", l.text))
            break;
        // The first dash parts tag from file, so these tests use tags without one. The time must
        // be 21 characters long; a frame that fails either check is skipped and the search goes on
        // behind it.
        const std::size_t dash = tagFile.find('-');
        if (dash == std::string::npos || l.time.size() != 21)
            continue;
        l.tag = tagFile.substr(0, dash);
        l.file = tagFile.substr(dash + 1);
        l.number = std::stol(number);
        l.line = std::stoi(lineNumber);
        lines.push_back(l);
        at -= 2;  // the CR LF closing this line may open the next frame
    }
    return lines;
}

}  // namespace

TEST_F(XLogTest, console_line_carries_every_field_in_the_frame)
{
    StdoutCapture capture;
    const int result =
        XB_Log("C:\\src\\dev\\NetDevice.cpp", 42, 4, "TAG", "Dev", "192.0.2.1", "OnDisConnect", "value %d", 7);
    const std::vector<ConsoleLine> lines = ParseLines(capture.Text());
    ASSERT_EQ(lines.size(), 1u);
    // The result is the length of the formatted text, "value 7", not of the framed line.
    EXPECT_EQ(result, 7);
    EXPECT_EQ(lines[0].tag, "TAG");
    EXPECT_EQ(lines[0].file, "NetDevice.cpp");
    EXPECT_EQ(lines[0].line, 42);
    EXPECT_EQ(lines[0].type, "Dev");
    EXPECT_EQ(lines[0].object, "192.0.2.1");
    EXPECT_EQ(lines[0].key, "OnDisConnect");
    EXPECT_EQ(lines[0].text, "value 7");
}

TEST_F(XLogTest, level_filter_and_line_numbers)
{
    StdoutCapture capture;
    XB_Log("a.cpp", 1, 3, "T", "", "", "", "filtered");
    XB_Log("a.cpp", 2, 4, "T", "", "", "", "first");
    XB_Log("a.cpp", 3, 7, "T", "", "", "", "counted, never printed");
    XB_Log("a.cpp", 4, 6, "T", "", "", "", "after the gap");
    XB_LogSetLevel(-1, 0);
    XB_Log("a.cpp", 5, 3, "T", "", "", "", "threshold 0 prints level 3");
    XB_LogSetEnable(0);
    EXPECT_EQ(XB_Log("a.cpp", 6, 6, "T", "", "", "", "switched off"), 0);
    XB_LogSetEnable(1);
    const std::vector<ConsoleLine> lines = ParseLines(capture.Text());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "first");
    EXPECT_EQ(lines[1].text, "after the gap");
    // The level 7 message took the number between these two without being printed, hence the step
    // of 2.
    EXPECT_EQ(lines[1].number, lines[0].number + 2);
    EXPECT_EQ(lines[2].number, lines[1].number + 1);
    EXPECT_EQ(lines[2].text, "threshold 0 prints level 3");
}

TEST_F(XLogTest, forward_slash_paths_are_shown_whole)
{
    StdoutCapture capture;
    XB_Log("/src/dev/file.cpp", 9, 5, "T", "", "", "", "x");
    const std::vector<ConsoleLine> lines = ParseLines(capture.Text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].file, "/src/dev/file.cpp");
}

TEST_F(XLogTest, outside_control_characters_never_reach_the_terminal_raw)
{
    StdoutCapture capture;
    XB_Log("a.cpp", 1, 6, "T", "\x1b[2J", "dev\x07", "", "name \x1b]0;owned\x07 end\r\n");
    const std::string out = capture.Text();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    // A control byte becomes four visible characters: 0x1b turns into a backslash followed by x1b.
    // Type, object and text are all treated this way, while the printable rest of the sequence
    // passes unchanged.
    EXPECT_NE(out.find("\\x1b[2J:dev\\x07:"), std::string::npos);
    EXPECT_NE(out.find("name \\x1b]0;owned\\x07 end\r\n"), std::string::npos);
}

TEST_F(XLogTest, set_level_with_negative_flags_keeps_the_flags_and_sets_the_threshold)
{
    XB_LogSetLevel(-1, 5);
    // The threshold is inclusive: with 5 set, level 4 is filtered and level 5 passes.
    EXPECT_EQ(XBASIC::IsLogLevelFiltered(4), 1);
    EXPECT_EQ(XBASIC::IsLogLevelFiltered(5), 0);
    EXPECT_EQ(XBASIC::GetLogFlags(), 1);
    StdoutCapture capture;
    XB_Log("a.cpp", 1, 5, "T", "", "", "", "still on");
    EXPECT_EQ(ParseLines(capture.Text()).size(), 1u);
}

TEST_F(XLogTest, no_output_returns_before_formatting_and_no_buffer_gives_minus_one)
{
    XB_LogSetLevel(0, 4);
    // The text "x" would count 1 if it were formatted; 0 shows that the call left earlier.
    EXPECT_EQ(XB_Log("a.cpp", 1, 6, "T", "", "", "", "%s", "x"), 0);
    XB_LogSetLevel(1, 4);
    XB_LogUnInit();
    EXPECT_EQ(XB_Log("a.cpp", 1, 6, "T", "", "", "", "x"), -1);
    XBASIC::InitLogBuffer();
}

TEST_F(XLogTest, long_texts_are_cut_and_report_their_full_length)
{
    const std::string text(20000, 'a');
    StdoutCapture capture;
    EXPECT_EQ(XB_Log("a.cpp", 1, 6, "T", "", "", "", "%s", text.c_str()), 20000);
    const std::vector<ConsoleLine> lines = ParseLines(capture.Text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), 10239u);
}

TEST_F(XLogTest, tags_are_cut_to_62_characters_and_stay_valid)
{
    // Keeps the pointer across the tag changes below: it must still read "SDK_LOG" afterwards, so
    // a new tag may not overwrite the text an earlier reader holds.
    const char* before = XBASIC::GetLogTag();
    EXPECT_STREQ(before, "SDK_LOG");
    XB_LogSetTag(std::string(100, 't').c_str());
    EXPECT_EQ(std::string(XBASIC::GetLogTag()), std::string(62, 't'));
    EXPECT_STREQ(before, "SDK_LOG");
    XB_LogSetTag(nullptr);
    EXPECT_STREQ(XBASIC::GetLogTag(), "");
}

TEST_F(XLogTest, hex_dump_breaks_lines_every_32_bytes_within_the_capacity)
{
    std::vector<unsigned char> bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    StdoutCapture capture;
    const int length = XB_LogHexDump(bytes.data(), 40, 6, 1000);
    // The expected dump is 126 characters: CR LF, 32 groups of three, CR LF, 8 groups of three and
    // a final CR LF, or 2 + 96 + 2 + 24 + 2.
    std::string expected = "\r\n";
    for (int i = 0; i < 40; ++i) {
        if (i == 32)
            expected += "\r\n";
        char group[4];
        std::snprintf(group, sizeof group, "%02X ", i);
        expected += group;
    }
    expected += "\r\n";
    EXPECT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_NE(capture.Text().find(expected), std::string::npos);

    StdoutCapture small;
    EXPECT_EQ(XB_LogHexDump(bytes.data(), 40, 6, 3), 0);
    EXPECT_EQ(XB_LogHexDump(bytes.data(), 40, 6, 7), 5);  // CR LF and "00 "; two left is too little
    EXPECT_EQ(XB_LogHexDump(bytes.data(), 40, 6, 4), 4);  // cut at the capacity
    EXPECT_EQ(ParseLines(small.Text()).size(), 2u);  // the empty dump logs nothing
}

TEST(XLogItem, hostile_texts_give_one_json_line_with_the_exact_texts)
{
    // The fifth text tries to close its own string and add a Prio of 0; the parsed Prio of 6 below
    // shows that it stayed text.
    const std::string hostile[] = {
        "trailing backslash \\",  "quote \" and \\\" escaped quote",
        "line\r\nbreak",          std::string("controls \x01\x1f\x7f tab\t"),
        "\",\"Prio\":0,\"x\":\"", "utf-8 \xc3\xa9 \xe2\x82\xac",
    };
    for (const std::string& text : hostile) {
        XBASIC::CXLogItem item("file.cpp", 12, 6, text.c_str(), text.c_str(), text.c_str(), text.c_str(), "t");
        item.value = text.c_str();
        const std::string line = item.ToJson(text.c_str());
        ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
        // The first CR or LF of the whole line must be the closing pair, so a break inside a text
        // has to come out escaped.
        EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << line;
        cJSON* parsed = cJSON_Parse(line.c_str());
        ASSERT_NE(parsed, nullptr) << line;
        for (const char* name : {"User", "Tag", "Type", "Obj", "Key", "Value"})
            EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parsed, name)),
                         std::string(text).c_str())
                << name << ": " << line;
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(parsed, "Prio")->valueint, 6);
        cJSON_Delete(parsed);
    }
}

TEST(XLogItem, bytes_that_are_not_utf8_become_replacement_characters)
{
    XBASIC::CXLogItem item("f", 1, 3, "", "", "", "", "t");
    // One replacement stands for each rejected byte: 0xff, 0xc3 with no continuation byte, and the
    // three bytes ed a0 80, which would encode a surrogate.
    item.value = "a\xff\xc3 \xed\xa0\x80z";
    const std::string line = item.ToJson("");
    EXPECT_NE(line.find(R"("Value":"a\ufffd\ufffd \ufffd\ufffd\ufffdz")"), std::string::npos) << line;
    EXPECT_EQ(line.find("User"), std::string::npos);
    EXPECT_EQ(line.find("Tag"), std::string::npos);
    EXPECT_NE(line.find(R"("Src":"f:1")"), std::string::npos);
}

TEST(XLogItem, source_is_cut_to_63_characters)
{
    XBASIC::CXLogItem item(std::string(100, 's').c_str(), 123, 3, "", "", "", "", "t");
    EXPECT_EQ(item.src.length(), 63u);
}

TEST(XLogItem, a_byte_to_escape_at_any_place_of_a_long_text_is_escaped_there)
{
    // Plain bytes are taken eight at a time: a byte that needs escaping must be found at every
    // place of such a group, also as the last byte of the text and right after a group.
    struct Special {
        std::string bytes;
        std::string escaped;
    };
    // Complete UTF-8 sequences pass unchanged. A lone 0xc3 gives one replacement, and the plain
    // letter behind it must survive.
    const Special specials[] = {
        {"\"", "\\\""},      {"\\", "\\\\"},
        {"\n", "\\n"},       {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"}, {"\x7f", "\\u007f"},
        {"\xff", "\\ufffd"}, {"\xc3\xa9", "\xc3\xa9"},
        {"\xc3", "\\ufffd"}, {"\xe2\x82\xac", "\xe2\x82\xac"},
    };
    const std::string plain = "abcdefghijklmnopqrstuvwx";
    for (const Special& special : specials) {
        // The 24 letters make three groups of eight; at runs from 0 to 24, so the special bytes
        // come before, inside and between the groups and at the very end.
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            const std::string text = plain.substr(0, at) + special.bytes + plain.substr(at);
            std::string out;
            XBASIC::AppendJsonEscaped(out, text.c_str());
            EXPECT_EQ(out, plain.substr(0, at) + special.escaped + plain.substr(at)) << "at " << at;
        }
    }
}

TEST_F(XLogTest, threads_share_one_line_counter_and_never_mix_lines)
{
    StdoutCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread sets the shared tag four times while the others read it, so the tag
                // handed to XB_Log may be replaced during the call.
                if (i % 50 == 0)
                    XB_LogSetTag(t % 2 == 0 ? "EVEN" : "ODD");
                // The thread index doubles as the source line, so each parsed frame can be checked
                // against the thread named in its own text.
                XB_Log("a.cpp", t, 6, XBASIC::GetLogTag(), "", "", "", "thread %d line %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<ConsoleLine> lines = ParseLines(capture.Text());
    ASSERT_EQ(lines.size(), 800u);
    std::set<long> numbers;
    for (const ConsoleLine& line : lines) {
        numbers.insert(line.number);
        EXPECT_EQ(line.text.rfind("thread " + std::to_string(line.line) + " line ", 0), 0u) << line.text;
    }
    EXPECT_EQ(numbers.size(), 800u);
    // 800 different numbers spanning 799 leave no gap in the count.
    EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), 799);
}
