/*
 * Covers helpers that zip files, set the clock from a text, recognise UTF-8 and compare ranges.
 * The zip cases run the archiver on files in a temporary folder and let Python list the result, so
 * a second program judges the archive. Most clock cases install ClockRecorder as the setter, which
 * shows the requested time without moving the machine's clock; the fixture resets the counters
 * before each case and removes the setter after it.
 */
#include "app/OSEx.h"

#include "../base/StdoutCapture.h"
#include "../base/TempDir.h"
#include "ScopedEnv.h"
#include "TestZone.h"

#include "platform/sys/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

// The names in a zip archive as Python's zipfile reads them, one a line (the wait only guards a hang:
// Python starts slowly on a busy machine).
std::string ZipNames(const std::string& archive)
{
    std::string output;
    // The archive path is an argument of its own, sys.argv[1], so blanks or quotes in it need no
    // escaping.
    const sys::run_result result =
        sys::run_process({ULVAR_PYTHON3, "-c",
                          "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", archive},
                         output, 120000);
    // A failure comes back as text, so the caller's search for a name fails and prints the reason.
    return result.status == sys::run_result::finished && result.exit_code == 0 ? output : "unreadable: " + output;
}

// Works in a folder for one test and goes back to the folder the test started in.
class ScopedFolder {
public:
    explicit ScopedFolder(const std::string& folder) : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    // Runs also when an ASSERT leaves the test early, so later tests do not start in the wrong
    // folder.
    ~ScopedFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

}  // namespace

TEST(ZipFiles, zip_archive_holds_the_sources_and_reads_back_with_python)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "first");
    const std::string b = dir.write("with blank.txt", "second");
    const std::string archive = dir / "out.zip";
    // The sources are one text split at blanks, so a path that contains a blank has to stand in
    // quotes.
    EXPECT_EQ(OS::ZipFilesTo(archive.c_str(), (a + " \"" + b + "\"").c_str()), 0);
    const std::string names = ZipNames(archive);
    EXPECT_NE(names.find("a.txt"), std::string::npos) << names;
    EXPECT_NE(names.find("with blank.txt"), std::string::npos) << names;

    StdoutCapture out;
    // Unlike ZipFilesTo, this call adds ".zip" to the name itself and prints the command line.
    EXPECT_EQ(OS::ZipFiles((dir / "second").c_str(), a.c_str()), 0);
    EXPECT_NE(out.Text().find("CMD[7z a  " + dir / "second.zip " + a + "]\r\n"), std::string::npos);
    EXPECT_NE(ZipNames(dir / "second.zip").find("a.txt"), std::string::npos);
}

TEST(ZipFiles, paths_that_look_like_switches_or_list_files_are_archived_as_files)
{
    TempDir dir;
    dir.write("-sdel", "a file named like the switch that deletes the sources");
    // Read as a list file, this would add keep.txt and leave "@list" itself out of the archive.
    dir.write("@list", "keep.txt\n");
    const std::string keep = dir.write("keep.txt", "kept");
    // The names must be relative, as a full path would not begin with "-" or "@". Declared after
    // dir and so destroyed first: the process has left the folder before dir goes.
    ScopedFolder inside(dir.path());
    EXPECT_EQ(OS::ZipFilesTo("out.zip", "-sdel @list keep.txt"), 0);
    const std::string names = ZipNames(dir / "out.zip");
    EXPECT_NE(names.find("-sdel"), std::string::npos) << names;
    EXPECT_NE(names.find("@list"), std::string::npos) << names;
    // Taken as a switch, -sdel would have deleted the sources after packing.
    EXPECT_TRUE(std::filesystem::exists(keep));
    EXPECT_TRUE(std::filesystem::exists(dir / "-sdel"));
}

TEST(ZipFiles, a_missing_program_gives_the_start_failure_code)
{
    TempDir dir;
    const std::string source = dir.write("a.txt", "x");
    // The search path names a folder that was never made, so the archiver cannot be found.
    ScopedEnv path("PATH", (dir / "empty").c_str());
    EXPECT_EQ(OS::ZipFilesTo((dir / "out.zip").c_str(), source.c_str()), -2);
    EXPECT_EQ(OS::ZipFiles((dir / "out").c_str(), source.c_str()), -2);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.zip"));
}

TEST(ZipFiles, a_failed_archive_is_not_reported_as_success)
{
    TempDir dir;
    const int result = OS::ZipFilesTo((dir / "out.zip").c_str(), (dir / "missing.txt").c_str());
    // A positive result tells a failed run apart from -2, a failed start, and -99999, bad
    // arguments.
    EXPECT_GT(result, 0);
    EXPECT_EQ(OS::ZipFilesTo("", "a"), -99999);
    EXPECT_EQ(OS::ZipFiles("a", nullptr), -99999);
}

namespace {

// Records what the clock was to be set to; answers with the configured result.
struct ClockRecorder {
    // The setter is a plain function pointer without a context argument, so what it records has to
    // live in static members.
    static int Set(const OS::SXTime& time)
    {
        ++calls;
        last = time;
        return answer;
    }
    static inline int calls = 0;
    static inline int answer = 0;
    static inline OS::SXTime last{};
};

// The recorder's members are static and outlive a case, so SetUp clears the count and the answer.
// The last time is not cleared and means something only once calls is above 0. TearDown removes
// the setter, so that no later test reaches the recorder.
class SetLocalTimeFromTextTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClockRecorder::calls = 0;
        ClockRecorder::answer = 0;
    }
    void TearDown() override { OS::SetLocalClockSetter(nullptr); }

    TestZone utc;
};

// Writes the time in UTC, while the function under test reads local time; the two agree only while
// the fixture's zone is in force.
std::string Text(time_t t)
{
    struct tm parts { };
    gmtime_r(&t, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

TEST_F(SetLocalTimeFromTextTest, bad_texts_are_refused_and_set_nothing)
{
    OS::SetLocalClockSetter(&ClockRecorder::Set);
    for (const char* text : {"", "2024-01-02", "2024-01-02 03:04", "yesterday", "2024/01/02 03:04:05"})
        EXPECT_EQ(OS::SetLocalTimeFromText(text, 0), -1) << text;
    EXPECT_EQ(OS::SetLocalTimeFromText(nullptr, 0), -1);
    EXPECT_EQ(ClockRecorder::calls, 0);
}

TEST_F(SetLocalTimeFromTextTest, a_time_within_four_seconds_changes_nothing)
{
    OS::SetLocalClockSetter(&ClockRecorder::Set);
    // Two seconds ahead leaves a margin: if the machine is slow, the gap first shrinks to 0 before
    // it grows again.
    EXPECT_EQ(OS::SetLocalTimeFromText(Text(std::time(nullptr) + 2).c_str(), 0), 0);
    EXPECT_EQ(ClockRecorder::calls, 0);
}

TEST_F(SetLocalTimeFromTextTest, a_distant_time_reaches_the_setter_as_local_time)
{
    OS::SetLocalClockSetter(&ClockRecorder::Set);
    EXPECT_EQ(OS::SetLocalTimeFromText("2001-02-03 04:05:06", 0), 0);
    // ASSERT, because last holds nothing useful without a call.
    ASSERT_EQ(ClockRecorder::calls, 1);
    const OS::SXTime& t = ClockRecorder::last;
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<int>{2001, 2, 3, 4, 5, 6}));
}

TEST_F(SetLocalTimeFromTextTest, a_refused_clock_change_is_reported)
{
    OS::SetLocalClockSetter(&ClockRecorder::Set);
    // A setter that fails gives -2, whereas a text that cannot be read gives -1.
    ClockRecorder::answer = -1;
    EXPECT_EQ(OS::SetLocalTimeFromText("2001-02-03 04:05:06", 0), -2);
}

TEST_F(SetLocalTimeFromTextTest, the_machine_clock_is_not_set_unless_allowed)
{
    // No setter installed: the machine's own, which the machine-control setting keeps off.
    OS::SetMachineControlAllowed(0);
    const time_t before = std::time(nullptr);
    EXPECT_EQ(OS::SetLocalTimeFromText("2001-02-03 04:05:06", 0), -2);
    // Had the clock been set to 2001, this time would lie before the one taken above.
    EXPECT_GE(std::time(nullptr), before);
}

TEST(IsUTF8, known_answers)
{
    // The answer is 1 only when the bytes hold at least one complete sequence of several bytes, so
    // plain ASCII gives 0. For example E2 announces three bytes, and 82 and AC both continue it:
    // 1. Without AC it is cut short: 0. In C3 41 the second byte is no continuation: 0.
    struct Case {
        std::string bytes;
        int answer;
    } cases[] = {
        {"plain ascii", 0},
        {"", 0},
        {"\x80", 0},
        {"\xC3", 0},
        {"a\xC3\xA9", 1},
        {"\xE2\x82\xAC", 1},
        {"\xF0\x9F\x98\x80", 1},
        {"\xE2\x82", 0},
        {"\xC3\x41", 0},
        // Lead bytes of five and six one bits still count.
        {"\xF8\x88\x80\x80\x80", 1},
        {"\xFC\x84\x80\x80\x80\x80", 1},
        {"\xFE\x80", 0},
        {"\xFF", 0},
        {std::string("\xC3\xA9\0x", 4), 1},
    };
    // The length is passed along, so the zero byte inside the last case does not end the text.
    for (const Case& c : cases)
        EXPECT_EQ(OS::IsUTF8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.answer) << c.bytes;
    EXPECT_EQ(OS::IsUTF8(nullptr, 3), 0);
}

TEST(IsRangeOverlap, bounds_are_included)
{
    // The value 5 belongs to both ranges, which is enough.
    EXPECT_EQ(OS::IsRangeOverlap(1, 5, 5, 9), 1);
    EXPECT_EQ(OS::IsRangeOverlap(5, 9, 1, 5), 1);
    // Neighbours such as 4 and 5 share no value, so they do not overlap.
    EXPECT_EQ(OS::IsRangeOverlap(1, 4, 5, 9), 0);
    EXPECT_EQ(OS::IsRangeOverlap(6, 9, 1, 5), 0);
    EXPECT_EQ(OS::IsRangeOverlap(1, 9, 3, 4), 1);
}
