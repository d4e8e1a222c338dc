#include "app/XLogClient.h"

#include "../base/RuntimeScope.h"
#include "../base/StdoutCapture.h"
#include "../base/TempDir.h"
#include "LogClientScope.h"
#include "LogFileRecords.h"
#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "base/XMSG.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace XBASIC;
using sdktest::WaitFor;

namespace {

// A trim of a 20 MB log under a sanitizer on a busy machine can take tens of seconds: the guard
// only stops a hang.
constexpr int kTrimGuardMs = 120000;

// The log at path is trimmed to at most maxSize bytes and holds text. Its size is asked first, so
// that a wait does not read the untrimmed 20 MB on every poll and slow the trim it waits for.
bool Trimmed(const std::string& path, long maxSize, const std::string& text)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > static_cast<std::uintmax_t>(maxSize))
        return false;
    return TempDir::read(path).find(text) != std::string::npos;
}

// Descriptors of this process that still hold a removed file of the folder.
int RemovedFilesHeldIn(const std::string& folder)
{
    int held = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        const std::string removed = " (deleted)";
        if (!error && target.rfind(folder + "/", 0) == 0 && target.size() > removed.size() &&
            target.compare(target.size() - removed.size(), removed.size(), removed) == 0)
            ++held;
    }
    return held;
}

class XLogClientFileTest : public testing::Test {
protected:
    sdktest::RuntimeScope runtime{4};
    LogClientScope logging;
    TempDir dir;
    std::string log = dir / "SDK_Log.log";
};

}  // namespace

TEST_F(XLogClientFileTest, a_log_past_20_MB_keeps_its_newest_whole_lines)
{
    {
        std::ofstream out(log, std::ios::binary);
        const std::string filler(960, 'o');
        long size = 0;
        for (int i = 0; size < XLogClient::kMaxFileSize - 2000; ++i) {
            const std::string line =
                "{\"Prio\":3,\"Value\":\"old " + std::to_string(i) + " " + filler + "\",\"Time\":\"\"}\r\n_XJEND\r\n";
            out << line;
            size += static_cast<long>(line.size());
        }
    }
    XB_LogInit(nullptr, log.c_str(), "", 0, "", 2, 4);
    const std::string filler(980, 'n');
    for (int i = 0; i < 5; ++i)
        XB_Log("trim.cpp", i, 6, "T", "", "", "", "new %d %s", i, filler.c_str());
    ASSERT_TRUE(WaitFor([&] { return Trimmed(log, XLogClient::kTrimKeep + 5 * 1100, "new 4 "); }, kTrimGuardMs));
    const std::string text = TempDir::read(log);
    EXPECT_LE(text.size(), static_cast<std::size_t>(XLogClient::kTrimKeep + 5 * 1100));
    EXPECT_GT(text.size(), static_cast<std::size_t>(XLogClient::kTrimKeep - 3000));
    EXPECT_EQ(text.find("\"old 0 "), std::string::npos);
    for (const std::string& record : LogFileRecords(text))
        ASSERT_TRUE(WholeLogRecord(record)) << record.substr(0, 80);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(text.find("new " + std::to_string(i) + " "), std::string::npos) << i;
    EXPECT_FALSE(std::filesystem::exists(log + ".temp"));
    // The replaced log is closed soon after the trim: no descriptor keeps its 20 MB on the disk.
    EXPECT_TRUE(WaitFor([&] { return RemovedFilesHeldIn(dir.path()) == 0; }, 60000));
}

namespace {

// One record of exactly total bytes, end marker included.
std::string RecordOfSize(std::size_t total, char fill)
{
    const std::string head = "{\"Prio\":3,\"Value\":\"";
    const std::string tail = "\",\"Time\":\"\"}\r\n_XJEND\r\n";
    return head + std::string(total - head.size() - tail.size(), fill) + tail;
}

}  // namespace

// The trim keeps exactly the bytes after the first end marker that starts at or after the cut
// (file size minus the kept size): cuts on a marker, inside one, just after one and mid-line.
TEST_F(XLogClientFileTest, a_trimmed_log_is_byte_for_byte_the_old_tail_from_its_first_whole_line)
{
    constexpr std::size_t kLine = 1000;
    constexpr std::size_t kLines = 19990;
    const std::string value = "the line that crosses the cap";
    const std::string probe = dir / "probe.log";
    XB_LogInit(nullptr, probe.c_str(), "", 0, "", 2, 4);
    XB_Log("trim.cpp", 1, 6, "T", "", "", "", "%s", value.c_str());
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(probe).find(value) != std::string::npos; }));
    // The client's line with its end marker; its time text always has the same length.
    const std::size_t added = TempDir::read(probe).size();
    struct Case {
        const char* name;
        std::size_t cutAfterMarkerStart;
    };
    const Case cases[] = {{"on a marker", 0},
                          {"one byte into a marker", 1},
                          {"on the marker's last byte", 7},
                          {"just after a marker", 8},
                          {"mid-line", 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Markers of the even lines start at head + j * kLine - 8; the last even line before the
        // tail line is followed by the tail line, then by the client's line, which crosses the
        // cap. The tail's length places the cut at the wanted offset from the marker of line
        // kLines - 9999.
        const std::size_t tailLength = kLine - 8 - added + c.cutAfterMarkerStart;
        const std::size_t total = static_cast<std::size_t>(XLogClient::kMaxFileSize) - added / 2;
        const std::size_t headLength = total - kLines * kLine - tailLength;
        std::string old = RecordOfSize(headLength, 'h');
        for (std::size_t i = 0; i < kLines; ++i)
            old += RecordOfSize(kLine, static_cast<char>('a' + i % 26));
        old += RecordOfSize(tailLength, 't');
        ASSERT_EQ(old.size(), total);
        {
            std::ofstream out(log, std::ios::binary | std::ios::trunc);
            out << old;
        }
        XB_LogSetFile(log.c_str());
        XB_Log("trim.cpp", 1, 6, "T", "", "", "", "%s", value.c_str());
        ASSERT_TRUE(WaitFor([&] { return Trimmed(log, XLogClient::kTrimKeep, value); }, kTrimGuardMs));
        const std::string text = TempDir::read(log);
        const std::string line = text.substr(text.size() - added);
        const std::string full = old + line;
        const std::size_t cut = full.size() - static_cast<std::size_t>(XLogClient::kTrimKeep);
        const std::size_t marker = headLength + (kLines - 9999) * kLine - 8;
        ASSERT_EQ(cut, marker + c.cutAfterMarkerStart);
        const std::size_t kept = full.find("_XJEND\r\n", cut) + 8;
        EXPECT_EQ(kept, c.cutAfterMarkerStart == 0 ? marker + 8 : marker + kLine + 8);
        EXPECT_TRUE(text == full.substr(kept)) << text.size() << " bytes instead of " << full.size() - kept;
        EXPECT_FALSE(std::filesystem::exists(log + ".temp"));
        // The next case writes its own old log.
        XB_LogSetFile(probe.c_str());
        XB_Log("trim.cpp", 1, 6, "T", "", "", "", "%s", "switched");
        ASSERT_TRUE(WaitFor([&] { return TempDir::read(probe).find("switched") != std::string::npos; }));
    }
}

TEST_F(XLogClientFileTest, crash_files_keep_the_newest_ten_and_none_is_overwritten)
{
    XB_LogInit(nullptr, log.c_str(), "", 0, "", 2, 4);
    XB_Log("crash.cpp", 1, 6, "T", "", "", "", "before the crash");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("before the crash") != std::string::npos; }));
    const auto now = std::filesystem::file_time_type::clock::now();
    for (int n = 0; n < 10; ++n) {
        const std::string name = log + ".crash_" + std::to_string(n) + ".txt";
        std::ofstream(name) << "crash " << n;
        // Number 3 is the oldest.
        const int age = n == 3 ? 1000 : 100 - n;
        std::filesystem::last_write_time(name, now - std::chrono::hours(age));
    }
    StdoutCapture capture;
    EXPECT_EQ(XB_LogSaveCrash(nullptr, "the new crash"), -1);
    int files = 0;
    for (int n = 0; n < 100; ++n)
        files += std::filesystem::exists(log + ".crash_" + std::to_string(n) + ".txt") ? 1 : 0;
    EXPECT_EQ(files, 10);
    for (int n = 0; n < 10; ++n) {
        const std::string text = TempDir::read(log + ".crash_" + std::to_string(n) + ".txt");
        if (n == 3) {
            EXPECT_NE(text.find("before the crash"), std::string::npos);
            EXPECT_EQ(text.substr(text.size() - 13), "the new crash");
        } else {
            EXPECT_EQ(text, "crash " + std::to_string(n));
        }
    }
    EXPECT_NE(capture.Text().find("New Crash Info["), std::string::npos);
}

TEST_F(XLogClientFileTest, a_crash_saved_while_the_client_writes_cuts_no_line)
{
    XB_LogInit(nullptr, log.c_str(), "", 0, "", 2, 4);
    const int lines = 3000;
    std::thread writer([] {
        for (int i = 0; i < lines; ++i)
            XB_Log("crash.cpp", i, 3, "T", "", "", "", "line %d of the writer", i);
        XB_Log("crash.cpp", 0, 6, "T", "", "", "", "writer done");
    });
    const std::string crash = log + ".crash_0.txt";
    bool done = false;
    {
        StdoutCapture capture;
        XB_LogSaveCrash(nullptr, "");
        writer.join();
        // The writer's last line is in the crash file where the writer was through before the
        // save, and in the new log otherwise.
        done = WaitFor(
            [&] { return (TempDir::read(crash) + TempDir::read(log)).find("writer done") != std::string::npos; });
    }
    ASSERT_TRUE(done) << "the writer's last line reached no file";
    int seen = 0;
    for (const std::string& name : {crash, log}) {
        for (const std::string& record : LogFileRecords(TempDir::read(name))) {
            ASSERT_TRUE(WholeLogRecord(record)) << name << ": " << record.substr(0, 80);
            seen += record.find("of the writer") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(seen, lines);
}

namespace {

// The "Time" text of a written line, which the record comparison below takes from the file.
std::string TimeOf(const std::string& record)
{
    const std::size_t at = record.find("\"Time\":\"");
    return at == std::string::npos ? std::string() : record.substr(at + 8, 21);
}

}  // namespace

TEST_F(XLogClientFileTest, logged_lines_are_byte_for_byte_the_lines_of_their_record_objects)
{
    struct Case {
        const char* path;
        const char* file;  // the record's source file: the path after its last backslash
        int line;
        int priority;
        const char* tag;
        const char* type;
        const char* object;
        const char* key;
        std::string value;
    };
    const std::string longName(80, 'n');
    const std::vector<Case> cases = {
        {"plain.cpp", "plain.cpp", 1, 3, "SDK_LOG", "Dev", "cam", "State", "device 7 connected"},
        {"C:\\src\\dev\\Net.cpp", "Net.cpp", 2, 4, "T", "", "", "", "only a value"},
        {longName.c_str(), longName.c_str(), 123456, 6, "T", "a", "b", "c", "a source cut to 63 characters"},
        {"q.cpp", "q.cpp", 3, 5, "t\"ag", "ty\\pe", "ob\r\nj", "k\te\x01y", "quote \" back \\ cr \r lf \n del \x7f"},
        {"u.cpp", "u.cpp", 4, 3, "T", "", "", "", "bytes \xff\xfe and \xc3\xa9 and \xe2\x82"},
        {"n.cpp", "n.cpp", 5, 3, nullptr, nullptr, nullptr, nullptr, "null texts are empty ones"},
        {"", "", 0, -2, "", "", "", "", ""},
        {"big.cpp", "big.cpp", 6, 3, "T", "", "", "", std::string(12000, 'v')},
    };
    XB_LogInit(nullptr, log.c_str(), "", 0, "", 2, 4);
    XB_LogSetUserName("installer \"one\"");
    for (const Case& c : cases)
        XB_Log(c.path, c.line, c.priority, c.tag, c.type, c.object, c.key, "%s", c.value.c_str());
    XB_Log("end.cpp", 0, 6, "T", "", "", "", "end");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("\"Value\":\"end\"") != std::string::npos; }));
    const std::vector<std::string> records = LogFileRecords(TempDir::read(log));
    ASSERT_EQ(records.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        CXLogItem item(c.file, c.line, c.priority, c.tag, c.type, c.object, c.key, TimeOf(records[i]).c_str());
        item.value = c.value.substr(0, 10239);
        EXPECT_EQ(records[i], item.ToJson("installer \"one\"")) << "case " << i;
    }
}

TEST_F(XLogClientFileTest, lines_of_several_threads_keep_each_thread_order_and_messages_between_them_their_place)
{
    XB_LogInit(nullptr, log.c_str(), "", 0, "first", 2, 4);
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    constexpr int kRenamedFrom = 1500;
    constexpr int kOutsideAfter = 999;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // A message of the front end and a record from an outside sender, both from a
                // logging thread: lines logged after them are written after them.
                if (t == 0 && i == kRenamedFrom)
                    XB_LogSetUserName("second");
                XB_Log("order.cpp", t, 3, "T", "", "", "", "thread %d line %d", t, i);
                if (t == 1 && i == kOutsideAfter) {
                    auto* item = new CXLogItem("outside.cpp", 1, 3, "T", "", "", "", "");
                    item->value = "from outside";
                    SendMsg(GetLogClientHandle(), XMSG::NewObjMsg(XMSG_LOG_RECORD, 0, item));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    XB_Log("end.cpp", 0, 6, "T", "", "", "", "end");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("\"Value\":\"end\"") != std::string::npos; }));

    std::vector<int> next(kThreads, 0);
    bool outsideSeen = false;
    for (const std::string& record : LogFileRecords(TempDir::read(log))) {
        ASSERT_TRUE(WholeLogRecord(record)) << record.substr(0, 80);
        if (record.find("from outside") != std::string::npos) {
            EXPECT_EQ(next[1], kOutsideAfter + 1);
            outsideSeen = true;
            continue;
        }
        int t = -1;
        int i = -1;
        const std::size_t value = record.find("\"Value\":\"thread ");
        if (value == std::string::npos ||
            std::sscanf(record.c_str() + value, "\"Value\":\"thread %d line %d", &t, &i) != 2)
            continue;
        ASSERT_TRUE(t >= 0 && t < kThreads) << record;
        ASSERT_EQ(i, next[t]) << record;
        ++next[t];
        if (t == 0) {
            EXPECT_EQ(record.find(i < kRenamedFrom ? "{\"User\":\"first\"" : "{\"User\":\"second\""), 0u) << record;
        }
    }
    EXPECT_TRUE(outsideSeen);
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST_F(XLogClientFileTest, a_crash_saved_after_the_last_line_was_written_holds_every_line)
{
    XB_LogInit(nullptr, log.c_str(), "", 0, "", 2, 4);
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i)
        XB_Log("crash.cpp", i, 3, "T", "", "", "", "kept %d", i);
    XB_Log("crash.cpp", 0, 6, "T", "", "", "", "last");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("\"Value\":\"last\"") != std::string::npos; }));
    StdoutCapture capture;
    XB_LogSaveCrash(nullptr, "the crash");
    const std::string crash = TempDir::read(log + ".crash_0.txt");
    const std::vector<std::string> records = LogFileRecords(crash);
    ASSERT_EQ(records.size(), kLines + 2u);
    for (int i = 0; i < kLines; ++i)
        ASSERT_NE(records[i].find("\"Value\":\"kept " + std::to_string(i) + "\""), std::string::npos) << records[i];
    EXPECT_EQ(records.back(), "the crash");
}
