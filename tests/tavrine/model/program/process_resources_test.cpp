#include "model/program/process_resources.h"

#include "support/no_descriptor_left.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The highest descriptor number open now, as a listing of the process's descriptor folder shows
// it (the listing's own descriptor is closed again before the next is opened).
int highest_open_descriptor()
{
    int highest = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
}

// A process at its limit of open files cannot open the folder that lists its descriptors
// either: that must read as no room at all, not as the whole limit free, or the tool would start
// a thread whose event loop finds no descriptor and ends the process.
TEST(process_resources, a_process_with_no_descriptor_left_has_no_room_for_a_line)
{
    test_support::no_descriptor_left full;
    ASSERT_TRUE(full.held());
    const std::uint64_t free_when_full = process_resources::free_descriptors();
    const std::uint32_t lines_when_full = process_resources::more_lines_at_once();
    ASSERT_TRUE(full.release());

    EXPECT_EQ(free_when_full, 0u);
    EXPECT_EQ(lines_when_full, 0u);
    // With the limit back the same process has room again.
    EXPECT_GT(process_resources::free_descriptors(), 0u);
}

// Each start of a device's thread or upload asks: what it is told must be what the system then
// lets the process open, up to the last descriptor (which a count that opened the listing
// itself would take from the answer). The limit lies above every open descriptor, so the free
// numbers are those above them and the holes between them.
TEST(process_resources, free_descriptors_are_exactly_those_the_system_still_gives)
{
    // A descriptor of the test's own to copy: the standard ones may be closed where tests run.
    const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const std::uint64_t above : {0u, 1u, 4u, 300u}) {
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(highest_open_descriptor() + 1) + above;
        if (tight.rlim_cur > saved.rlim_max)
            continue;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const std::uint64_t told = process_resources::free_descriptors();
        std::vector<int> taken;
        for (int fd = ::dup(source); fd >= 0; fd = ::dup(source))
            taken.push_back(fd);
        const std::uint64_t told_when_all_taken = process_resources::free_descriptors();
        const std::size_t closed = taken.size() / 2;
        for (std::size_t i = 0; i < closed; ++i)
            ::close(taken[i]);
        const std::uint64_t told_after_some_closed = process_resources::free_descriptors();
        for (std::size_t i = closed; i < taken.size(); ++i)
            ::close(taken[i]);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_GE(taken.size(), above) << above;
        EXPECT_EQ(told, taken.size()) << above;
        EXPECT_EQ(told_when_all_taken, 0u) << above;
        EXPECT_EQ(told_after_some_closed, closed) << above;
    }
    ::close(source);
}

}  // namespace
