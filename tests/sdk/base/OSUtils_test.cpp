#include "base/OSUtils.h"

#include "TempDir.h"

#include "platform/sys/clock.h"
#include "platform/sys/proc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(OSUtils, current_time_ms_is_the_wall_clock)
{
    // Read between two readings of the C library's clock (which may lag a little), however long a
    // busy machine holds the test between the three.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t ms = OS::GetCurrentTimeMs();
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(before * 1000 - 1000, ms);
    EXPECT_LE(ms, after * 1000 + 2000);
}

TEST(OSUtils, current_time_ms_never_steps_back_at_a_second_boundary)
{
    // Seconds and milliseconds taken from two reads would step back almost a second when the
    // second turns between them; read across at least one turn.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
    std::uint64_t previous = OS::GetCurrentTimeMs();
    while (std::chrono::steady_clock::now() < until) {
        const std::uint64_t now = OS::GetCurrentTimeMs();
        ASSERT_GE(now + 100, previous);
        previous = now;
    }
}

TEST(OSUtils, time_texts_and_records)
{
    const OS::SXTime t{2021, 1, 25, 13, 45, 7};
    const time_t seconds = t.ToTime();
    OS::SXTime back{};
    EXPECT_EQ(OS::TimeToSXTime(static_cast<std::uint64_t>(seconds), back), 0);
    EXPECT_EQ(back.year, 2021);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 25);
    EXPECT_EQ(back.hour, 13);
    EXPECT_EQ(back.second, 7);

    char buf[64];
    EXPECT_STREQ(OS::FormatTime(static_cast<std::uint64_t>(seconds), buf, "%04d-%02d-%02d %02d:%02d:%02d"),
                 "2021-01-25 13:45:07");
    EXPECT_STREQ(
        OS::FormatTimeMs(buf, static_cast<std::uint64_t>(seconds) * 1000 + 42, "%04d%02d%02d%02d%02d%02d.%03d"),
        "20210125134507.042");
    // 0 and times beyond 2^32 - 1 seconds format now.
    const auto year_now = [] {
        OS::SXTime x{};
        OS::TimeToSXTime(static_cast<std::uint64_t>(std::time(nullptr)), x);
        return std::to_string(x.year);
    };
    EXPECT_EQ(std::string(OS::FormatTimeMs(buf, 0, "%04d")), year_now());
    EXPECT_EQ(std::string(OS::FormatTimeMs(buf, 0x100000000ull * 1000, "%04d")), year_now());
    OS::SXTime zero{};
    OS::TimeToSXTime(0x100000000ull, zero);
    EXPECT_LE(zero.year, 1970);  // counted as time 0

    EXPECT_EQ(OS::StrToTime("2021-01-25 13:45:07", "%d-%d-%d %d:%d:%d"), static_cast<std::int64_t>(seconds));
    EXPECT_EQ(OS::StrToTime("2021-01-25 13:45", "%d-%d-%d %d:%d:%d"), 0xFFFFFFFFll);
    EXPECT_EQ(OS::StrToTime(nullptr, "%d"), 0xFFFFFFFFll);

    EXPECT_EQ(OS::ParseDate8("20210125"), static_cast<std::int32_t>((OS::SXTime{2021, 1, 25, 0, 0, 0}).ToTime()));
    EXPECT_EQ(OS::ParseDate8("2021012"), -1);
    EXPECT_EQ(OS::ParseDate8("18990101"), -2);
    EXPECT_EQ(OS::ParseDate8("20211301"), -3);
    EXPECT_EQ(OS::ParseDate8("20210132"), -4);

    struct tm parts { };
    const time_t epoch = 0;
    ASSERT_NE(OS::GmTime(&epoch, &parts), nullptr);
    EXPECT_EQ(parts.tm_year, 70);
    EXPECT_EQ(OS::LocalTime(nullptr, &parts), nullptr);
}

// The first local-time conversion of the process reads the time zone, and another thread's mktime
// reads it again after it; the two must be ordered by the SDK (a ThreadSanitizer build reports them
// otherwise). The flags are relaxed atomics on purpose: they order nothing themselves.
TEST(OSUtils, the_first_local_time_and_a_later_mktime_on_another_thread_are_ordered)
{
    unsetenv("TZ");
    std::atomic<bool> started{false};
    std::atomic<bool> converted{false};
    std::thread making([&] {
        started.store(true, std::memory_order_relaxed);
        while (!converted.load(std::memory_order_relaxed))
            std::this_thread::yield();
        struct tm parts { };
        parts.tm_year = 120;
        parts.tm_mday = 1;
        EXPECT_NE(OS::MakeLocalTime(&parts), static_cast<time_t>(-1));
    });
    while (!started.load(std::memory_order_relaxed))
        std::this_thread::yield();
    const time_t now = std::time(nullptr);
    struct tm local { };
    EXPECT_NE(OS::LocalTime(&now, &local), nullptr);
    converted.store(true, std::memory_order_relaxed);
    making.join();
}

TEST(OSUtils, byte_order)
{
    const unsigned char bytes[9] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    OS::InitByteOrder();
    EXPECT_EQ(OS::ReadLE32(bytes + 1), 0x04030201u);  // unaligned
    EXPECT_EQ(OS::ReadLE16(bytes + 1), 0x0201u);
    EXPECT_EQ(OS::ReadLE64(bytes + 1), 0x0807060504030201ull);
    unsigned char out[9] = {};
    OS::WriteLE32(0x04030201u, out + 1);
    EXPECT_EQ(std::memcmp(out + 1, bytes + 1, 4), 0);
    OS::WriteLE64(0x0807060504030201ull, out + 1);
    EXPECT_EQ(std::memcmp(out + 1, bytes + 1, 8), 0);
    OS::WriteLE16(0x0201, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(OS::Swap16(0x1234), 0x3412);
    EXPECT_EQ(OS::Swap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(OS::Swap64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(OSUtils, run_cmd_appends_stdout_and_stderr_and_keeps_what_was_there)
{
    OS::SZString out("before|");
    EXPECT_EQ(OS::RunCmdGetOutput("echo one line", out, 0), 0);
    EXPECT_STREQ(out.c_str(), "before|one line\n");

    OS::SZString both;
    EXPECT_EQ(OS::RunCmdGetOutput("ls /no-such-folder-here", both, 60000), 0);  // failed inside: still 0
    EXPECT_NE(std::string(both.c_str()).find("no-such-folder-here"), std::string::npos) << both.c_str();
}

TEST(OSUtils, run_cmd_takes_quoted_arguments_and_never_a_shell)
{
    OS::SZString out;
    EXPECT_EQ(OS::RunCmdGetOutput("printf \"%s|\" \"a b\" ;id $(id)", out, 60000), 0);
    EXPECT_STREQ(out.c_str(), "a b|;id|$(id)|");
}

TEST(OSUtils, run_cmd_reports_what_could_not_start_and_kills_at_the_time_out)
{
    OS::SZString out;
    EXPECT_EQ(OS::RunCmdGetOutput("no-such-program-ulvar", out, 1000), -2);
    EXPECT_EQ(OS::RunCmdGetOutput("", out, 1000), -2);
    // A run that waited for the program would take ten minutes: one that ends within one was ended
    // by its time-out, however slowly a busy machine starts and kills the program.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OS::RunCmd("sleep 600", 200), -3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

TEST(OSUtils, time_out_also_ends_what_the_program_left_running_on_the_pipe)
{
    // The shell prints, leaves a job holding the pipe and ends, and names itself and the job through
    // a FIFO once it has. Only then does the limit, long against that work, pass on the test clock:
    // the job copies what the test writes to it onto the pipe, which has the run read the clock
    // again. The job never ends by itself; the run's time-out is all that can end it.
    TempDir dir;
    const std::string told = dir / "told";
    const std::string gate = dir / "gate";
    ASSERT_EQ(mkfifo(told.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const int reader = open(told.c_str(), O_RDONLY | O_NONBLOCK);
    // Read and write: the job's open never waits for a writer, and it never reads the end of it.
    const int poker = open(gate.c_str(), O_RDWR);
    ASSERT_GE(reader, 0);
    ASSERT_GE(poker, 0);
    const std::string command = "sh -c \"echo started; cat < '" + gate + "' & echo $$ $! > '" + told + "'\"";
    OS::SZString out;
    auto run = std::async(std::launch::async, [&] { return OS::RunCmdGetOutput(command.c_str(), out, 60000); });
    std::string line;
    pollfd ready{reader, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&ready, 1, 60000) == 1) {
        char block[64];
        const ssize_t n = read(reader, block, sizeof block);
        if (n <= 0)
            break;
        line.append(block, static_cast<std::size_t>(n));
    }
    close(reader);
    pid_t shell = 0;
    pid_t job = 0;
    std::sscanf(line.c_str(), "%d %d", &shell, &job);
    // The shell has ended (it stays a child of this process until the run reaps it).
    siginfo_t ended{};
    const bool shellEnded = shell > 0 && waitid(P_PID, static_cast<id_t>(shell), &ended, WEXITED | WNOWAIT) == 0;
    // Each round passes the limit, whenever the run took its reading of the clock to count it from,
    // and has the run look at the clock again.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < giveUp) {
        sys::advance_tick_for_test(60000);
        EXPECT_EQ(write(poker, "poke\n", 5), 5);
    }
    const int ran = run.get();
    close(poker);
    ASSERT_TRUE(shellEnded) << line;
    ASSERT_GT(job, 0) << line;
    EXPECT_EQ(ran, -3);
    // What the shell printed before the time-out, and what the job copied before it was killed.
    std::string printed(out.c_str());
    ASSERT_EQ(printed.rfind("started\n", 0), 0u) << printed;
    for (std::size_t at = 8; at < printed.size(); at += 5)
        EXPECT_EQ(printed.compare(at, 5, "poke\n"), 0) << printed;
    // Killed: soon gone, or a zombie that its new parent has not reaped yet.
    const auto jobState = [job] {
        std::ifstream stat("/proc/" + std::to_string(job) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        const std::size_t end = fields.rfind(')');
        return end == std::string::npos || end + 2 >= fields.size() ? 'X' : fields[end + 2];
    };
    const auto dyingUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (jobState() != 'X' && jobState() != 'Z' && std::chrono::steady_clock::now() < dyingUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const char last = jobState();
    EXPECT_TRUE(last == 'X' || last == 'Z') << last;
}

TEST(OSUtils, shell_run_starts_the_program_in_its_folder_with_run_from_an_absolute_or_relative_path)
{
    TempDir dir;
    // The program tells the test through a FIFO (its first argument, one per case) what it got and
    // where it runs; the test waits for the line with poll, bounded, so a program that never
    // starts fails the case instead of hanging it.
    const std::string script = dir.write("tool dir/starter.sh", "#!/bin/sh\necho \"$1 $(pwd)\" > \"$FIFO\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const std::string relative = std::filesystem::relative(script, std::filesystem::current_path()).string();
    ASSERT_NE(relative.front(), '/');
    int round = 0;
    for (const std::string& path : {script, relative}) {
        const std::string fifo = dir / ("said" + std::to_string(++round));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(setenv("FIFO", fifo.c_str(), 1), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(OS::ShellRun(path.c_str(), "ignored", 0), 0) << path;
        std::string line;
        pollfd ready{reader, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&ready, 1, 60000) == 1) {
            char block[512];
            const ssize_t n = read(reader, block, sizeof block);
            if (n <= 0)
                break;
            line.append(block, static_cast<std::size_t>(n));
        }
        close(reader);
        EXPECT_EQ(line, "run " + (dir / "tool dir") + "\n") << path;
    }
    unsetenv("FIFO");
    EXPECT_EQ(OS::ShellRun((dir / "missing").c_str(), nullptr, 0), -1);
}

TEST(OSUtils, machine_control_is_refused_unless_allowed)
{
    EXPECT_EQ(OS::Reboot(), -1);
    EXPECT_EQ(OS::PowerOff(), -1);
    EXPECT_EQ(OS::SetLocalClock(OS::SXTime{2030, 1, 1, 0, 0, 0}), -1);
}

TEST(OSUtils, processes_are_found_by_name_and_path_and_ended)
{
    std::string self = sys::process_image_path(getpid());
    ASSERT_FALSE(self.empty());
    char path[512];
    EXPECT_EQ(OS::GetProcessImagePath(getpid(), path), static_cast<int>(self.size()));
    EXPECT_EQ(self, path);
    EXPECT_EQ(OS::GetProcessImagePath(0, path), -1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(OS::FindProcessByPath(self.c_str()) > 0, true);
    EXPECT_EQ(OS::FindProcessByName("no-such-program-ulvar"), 0);

    OS::SZString module;
    EXPECT_EQ(OS::GetModulePath(module), static_cast<int>(self.size()));
    EXPECT_STREQ(module.c_str(), self.c_str());

    // A child of our own, found by its program name and ended by id.
    const pid_t child = fork();
    if (child == 0) {
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    for (int i = 0; i < 200 && sys::process_image_path(child).find("sleep") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(OS::FindProcessByName("SLEEP"), 0);
    EXPECT_NE(OS::KillProcessById(child), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(OS::KillProcessById(child), -1);
}

TEST(OSUtils, memory_cpu_disk_and_thread)
{
    OS::SMemInfo mem{};
    EXPECT_EQ(OS::GetMemInfo(mem), 6);
    EXPECT_GT(mem.total, 0);
    EXPECT_LE(mem.used, mem.total);
    const auto parsed = sys::parse_memory_info(
        "MemTotal: 2048000 kB\nMemFree: 1024000 kB\nMemAvailable: 1536000 kB\nBuffers: 10240 kB\n"
        "Cached: 102400 kB\nShmem: 2048 kB\nSReclaimable: 0 kB\n");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->total, 2000);
    EXPECT_EQ(parsed->free, 1000);
    EXPECT_EQ(parsed->available, 1500);
    EXPECT_EQ(parsed->used, 500);
    EXPECT_EQ(parsed->buff_cache, 110);
    EXPECT_EQ(parsed->shared, 2);
    EXPECT_FALSE(sys::parse_memory_info("garbage").has_value());

    EXPECT_GE(OS::GetCpuCount(), 1);
    EXPECT_NE(OS::GetThreadId(), 0u);
    EXPECT_GT(OS::GetDiskTotalMB("/"), 0u);
    EXPECT_EQ(OS::GetDiskFreeMB("/no/such/folder"), 0u);
}

TEST(OSUtils, normalize_path_cases)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/../c", "/a/c"},
        {"C:/a/b/../c", "C:/a/c"},
        {"C:\\a\\.\\b", "C:/a/./b"},
        {"a//b", "a//b"},
        {"/a/b/", "/a/b"},
        {"/..", "/"},
        {"/", "/"},
        {"a/..", ""},
        {"../x", "x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(OS::NormalizePath(buf), c.out) << c.in;
    }
}

TEST(OSUtils, locked_files_refuse_a_second_holder_at_once)
{
    TempDir dir;
    const std::string name = dir / "lock";
    const int first = OS::TryLockFileByName(name.c_str());
    ASSERT_GE(first, 0);
    // Tried on a thread of its own while the first holder keeps the lock: a try that waited for it
    // would not come back before the first holder lets go below (a minute only guards a hang).
    auto second = std::async(std::launch::async, [&name] { return OS::TryLockFileByName(name.c_str()); });
    const bool returned = second.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (!returned)
        OS::UnlockFileHandle(first);  // lets the waiting try end
    ASSERT_TRUE(returned) << "the try waited for the holder";
    EXPECT_EQ(second.get(), -1);

    int waited = -1;
    std::thread waiter([&] { waited = OS::LockFileByName(name.c_str()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    OS::UnlockFileHandle(first);
    waiter.join();
    EXPECT_GE(waited, 0);
    OS::UnlockFileHandle(waited);
    OS::UnlockFileHandle(-1);
    EXPECT_EQ(OS::TryLockFileByName((dir / "no/such/dir/lock").c_str()), -1);
}

TEST(OSUtils, append_file_and_error_number)
{
    TempDir dir;
    const std::string name = dir / "log";
    EXPECT_EQ(OS::AppendFile(name.c_str(), "ab", 2), 0);
    EXPECT_EQ(OS::AppendFile(name.c_str(), "cd", 2), 0);
    std::ifstream in(name);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "abcd");
    EXPECT_EQ(OS::AppendFile((dir / "no/such/file").c_str(), "x", 1), -1);
    OS::SetLastErrorNo(17);
    EXPECT_EQ(OS::GetLastErrorNo(), 17);
}
