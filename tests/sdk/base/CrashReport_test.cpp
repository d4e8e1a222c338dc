#include "TempDir.h"

#include "base/CrashReport.h"

#include "platform/sys/crash_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a child that switches the report on (or not) in folder and then faults at address 0x10,
// with its file-size limit lowered to fileLimit bytes when that is given. Returns the child's wait
// status.
int CrashInChild(const std::string& folder, bool reportOn, rlim_t fileLimit = RLIM_INFINITY)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(90);
        rlimit limit{fileLimit, fileLimit};
        if (fileLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(92);
        if (reportOn && XB_SetCrashReport(1) != 0)
            _exit(91);
        // Read through a volatile, so the compiler cannot see the address is bad.
        volatile std::uintptr_t address = 0x10;
        *reinterpret_cast<volatile int*>(address) = 1;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::filesystem::path> Reports(const std::string& folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path());
    return found;
}

}  // namespace

TEST(CrashReport, switched_on_a_fault_leaves_a_report_with_signal_address_and_backtrace)
{
    TempDir folder;
    const int status = CrashInChild(folder.path(), true);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fault still ends the process";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 90) << "child set-up failed";
    const auto reports = Reports(folder.path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string name = reports[0].filename().string();
    // "Dump_" + "_" + date + "-" + time + ".dmp"
    ASSERT_EQ(name.size(), std::string("Dump__20240131-235959.dmp").size()) << name;
    EXPECT_EQ(name.rfind("Dump__", 0), 0u) << name;
    EXPECT_EQ(name[14], '-') << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".dmp");
    std::ifstream in(reports[0]);
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    EXPECT_NE(text.find("signal: 11 (SIGSEGV)\naddress: 0x10\nbacktrace:\n"), std::string::npos) << text;
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 4) << "frames follow";
}

// Before, the report's write past the limit ended the process by SIGXFSZ in place of the fault,
// and left the report cut short. The fault goes on to the handler before (the system's, or a
// sanitizer's that ends the process with its own code).
TEST(CrashReport, a_report_past_the_file_size_limit_is_left_out_and_the_fault_ends_the_process_as_its_own)
{
    TempDir folder;
    const int status = CrashInChild(folder.path(), true, 100);
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) >= 90))
        << "the fault still ends the process, the child's set-up did not fail";
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) != SIGSEGV) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(Reports(folder.path()).empty());
}

TEST(CrashReport, off_by_default_so_a_fault_writes_nothing_and_the_hosts_handlers_stay)
{
    EXPECT_EQ(XB_GetCrashReport(), 0);
    TempDir folder;
    const int status = CrashInChild(folder.path(), false);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Reports(folder.path()).empty());

    EXPECT_EQ(XB_SetCrashReport(1), 0);
    EXPECT_TRUE(sys::crash_handler_installed());
    EXPECT_EQ(XB_SetCrashReport(0), 0);
    EXPECT_FALSE(sys::crash_handler_installed());
}

TEST(CrashReport, a_report_can_be_written_without_a_fault)
{
    TempDir folder;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    EXPECT_EQ(XBASIC::WriteMiniDump(nullptr), 1);
    std::filesystem::current_path(before);
    ASSERT_EQ(Reports(folder.path()).size(), 1u);
}

TEST(CrashReport, the_tracer_of_a_process_is_read_from_its_status_text)
{
    struct Case {
        const char* text;
        long tracer;
    };
    for (const Case& c :
         {Case{"Name:\tx\nTracerPid:\t0\nUid:\t0\n", 0}, Case{"Name:\tx\nTracerPid:\t4321\nUid:\t0\n", 4321},
          Case{"Name:\tx\n", 0}, Case{"NotTracerPid:\t7\n", 0}, Case{"TracerPid:\t12", 12}}) {
        EXPECT_EQ(sys::tracer_pid_in_status(c.text, std::strlen(c.text)), c.tracer) << c.text;
    }
    EXPECT_FALSE(sys::debugger_attached()) << "run without a debugger";
}

TEST(CrashReport, the_handlers_local_time_agrees_with_the_c_library)
{
    const auto same = [](const sys::civil_time& t, time_t when) {
        struct tm local { };
        localtime_r(&when, &local);
        return t.year == local.tm_year + 1900 && t.month == local.tm_mon + 1 && t.day == local.tm_mday &&
            t.hour == local.tm_hour && t.minute == local.tm_min && t.second == local.tm_sec;
    };
    // The same clock as the handler's: time() reads a coarse clock that can still show the last
    // second for a few milliseconds after the precise one has moved on.
    const auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const time_t before = now();
    const sys::civil_time t = sys::crash_local_time();
    const time_t after = now();
    EXPECT_TRUE(same(t, before) || same(t, after));
}
