#include "app/XLogClient.h"

#include "../base/RuntimeScope.h"
#include "../base/StdoutCapture.h"
#include "../base/TempDir.h"
#include "LogClientScope.h"
#include "base/XLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace XBASIC;
using sdktest::WaitFor;

namespace {

// The records of a log file text: every piece between end markers, which must all be whole.
std::vector<std::string> Records(const std::string& text)
{
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("_XJEND\r\n", start);
        if (end == std::string::npos) {
            records.push_back(text.substr(start));
            break;
        }
        records.push_back(text.substr(start, end - start));
        start = end + 8;
    }
    return records;
}

bool Whole(const std::string& record)
{
    return record.size() >= 3 && record.front() == '{' && record.compare(record.size() - 3, 3, "}\r\n") == 0;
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
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("new 4 ") != std::string::npos; }, 20000));
    const std::string text = TempDir::read(log);
    EXPECT_LE(text.size(), static_cast<std::size_t>(XLogClient::kTrimKeep + 5 * 1100));
    EXPECT_GT(text.size(), static_cast<std::size_t>(XLogClient::kTrimKeep - 3000));
    EXPECT_EQ(text.find("\"old 0 "), std::string::npos);
    for (const std::string& record : Records(text))
        ASSERT_TRUE(Whole(record)) << record.substr(0, 80);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(text.find("new " + std::to_string(i) + " "), std::string::npos) << i;
    EXPECT_FALSE(std::filesystem::exists(log + ".temp"));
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
    StdoutCapture capture;
    XB_LogSaveCrash(nullptr, "");
    writer.join();
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("writer done") != std::string::npos; }, 20000));
    int seen = 0;
    for (const std::string& name : {log + ".crash_0.txt", log}) {
        for (const std::string& record : Records(TempDir::read(name))) {
            ASSERT_TRUE(Whole(record)) << name << ": " << record.substr(0, 80);
            seen += record.find("of the writer") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(seen, lines);
}
