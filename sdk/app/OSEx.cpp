/*
 * Makes zip archives with the external 7z program, sets the local clock from a text, and tests
 * bytes for UTF-8 and number ranges for overlap. Both zip functions check their arguments, report
 * the command and leave the run to RunSevenZip, which turns the outcome into one int. The clock
 * function goes through a replaceable setter held in an atomic, the one state kept here.
 */
#include "app/OSEx.h"

#include "base/XLog.h"

#include "platform/sys/process.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace OS {

namespace {

constexpr std::uint32_t kArchiveTimeoutMs = 5000;

std::atomic<LocalClockSetter> clock_setter{nullptr};

// Runs 7z with the fixed arguments, "--" and the sources split into paths.
int RunSevenZip(std::vector<std::string> argv, const char* sources)
{
    // For ZipFiles("a", "b c") the vector ends up as 7z, a, a.zip, --, b, c.
    argv.insert(argv.begin(), "7z");
    argv.push_back("--");
    for (std::string& path : sys::split_command(sources))
        argv.push_back(std::move(path));
    std::string output;
    const sys::run_result result = sys::run_process(argv, output, kArchiveTimeoutMs);
    switch (result.status) {
    case sys::run_result::finished:
        // 7z answers 1 for warnings, 2 for a fatal error, 7 for a bad command line, 8 without
        // memory: none of them is an archive made as asked.
        return result.exit_code;
    case sys::run_result::no_pipe:
        return -1;
    case sys::run_result::timed_out:
        return -3;
    default:
        return -2;
    }
}

bool Empty(const char* text)
{
    return text == nullptr || *text == '\0';
}

}  // namespace

int ZipFilesTo(const char* archive, const char* sources)
{
    if (Empty(archive) || Empty(sources))
        return -99999;
    XB_Log(__FILE__, __LINE__, 3, "SDK_LOG", "", "", "", "%s",
           ("7z a -tzip " + std::string(archive) + " " + sources).c_str());
    return RunSevenZip({"a", "-tzip", archive}, sources);
}

int ZipFiles(const char* baseName, const char* sources)
{
    if (Empty(baseName) || Empty(sources))
        return -99999;
    // The suffix is added whatever the name ends in: "x.zip" gives "x.zip.zip".
    const std::string archive = std::string(baseName) + ".zip";
    std::printf("CMD[7z a  %s %s]\r\n", archive.c_str(), sources);
    return RunSevenZip({"a", archive}, sources);
}

void SetLocalClockSetter(LocalClockSetter setter)
{
    clock_setter.store(setter);
}

int SetLocalTimeFromText(const char* text, int daylightSaving)
{
    if (text == nullptr)
        return -1;
    SXTime wanted{};
    if (std::sscanf(text, "%04d-%02d-%02d %02d:%02d:%02d", &wanted.year, &wanted.month, &wanted.day, &wanted.hour,
                    &wanted.minute, &wanted.second) < 6)
        return -1;
    const time_t now = std::time(nullptr);
    struct tm parts { };
    parts.tm_year = wanted.year - 1900;
    parts.tm_mon = wanted.month - 1;
    parts.tm_mday = wanted.day;
    parts.tm_hour = wanted.hour;
    parts.tm_min = wanted.minute;
    parts.tm_sec = wanted.second;
    parts.tm_isdst = daylightSaving;
    time_t t = OS::MakeLocalTime(&parts);
    if (t == static_cast<time_t>(-1))
        return -1;
    // Example: the text says 12:00 with flag 0 while daylight saving is in force. By mktime's
    // rules that is standard time, an instant the clock would show as 13:00; taking off 3600 makes
    // it show 12:00. Flag 1 in standard time is the mirror case, and a negative flag shifts
    // nothing.
    struct tm current { };
    if (LocalTime(&now, &current) != nullptr) {
        if (current.tm_isdst > 0 && daylightSaving == 0)
            t -= 3600;
        else if (current.tm_isdst <= 0 && daylightSaving == 1)
            t += 3600;
    }
    if (std::llabs(static_cast<long long>(t) - static_cast<long long>(now)) <= 4)
        return 0;
    struct tm target { };
    if (LocalTime(&t, &target) == nullptr)
        return -1;
    // The fields are read back from t, so the setter gets the shifted time and not the numbers of
    // the text.
    const SXTime set{target.tm_year + 1900, target.tm_mon + 1, target.tm_mday,
                     target.tm_hour,        target.tm_min,     target.tm_sec};
    const LocalClockSetter setter = clock_setter.load();
    // OS::SetLocalClock refuses unless the machine's owner allowed clock changes.
    const int result = setter != nullptr ? setter(set) : SetLocalClock(set);
    return result < 0 ? -2 : 0;
}

int IsUTF8(const void* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Continuation bytes still owed by the current sequence. For C3 A9 the lead byte sets it to 1
    // and A9 brings it back to 0, so the answer is 1.
    int expected = 0;
    bool ascii = true;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = p[i];
        if (c & 0x80)
            ascii = false;
        if (expected > 0) {
            if ((c & 0xC0) != 0x80)
                return 0;
            --expected;
        } else if (c & 0x80) {
            int ones = 0;
            for (unsigned char bit = 0x80; bit != 0 && (c & bit); bit >>= 1)
                ++ones;
            // One leading 1 bit is a continuation byte without a lead byte, such as 80; FE and FF
            // have more than six.
            if (ones < 2 || ones > 6)
                return 0;
            expected = ones - 1;
        }
    }
    // A sequence cut off by the end of the buffer leaves expected above 0 and gives 0.
    return !ascii && expected == 0 ? 1 : 0;
}

int IsRangeOverlap(long long a, long long b, long long c, long long d)
{
    // Bounds count as inside, so 1..5 and 5..9 overlap. Each range must be given with its lower
    // bound first.
    return b < c || d < a ? 0 : 1;
}

}  // namespace OS
