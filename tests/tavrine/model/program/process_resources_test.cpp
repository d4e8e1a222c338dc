#include "model/program/process_resources.h"

#include "support/no_descriptor_left.h"

#include <gtest/gtest.h>

#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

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

// The check made at each start of a device's thread or upload: exactly as many descriptors as
// are free, holes below the highest open one included, and the limit back as it was after.
TEST(process_resources, descriptors_free_says_whether_that_many_can_be_opened_now)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const struct {
        const char* what;
        int hole;  // descriptors freed below the highest open one
        int above;  // free ones above it
    } cases[] = {{"none_free", 0, 0},
                 {"one_free", 0, 1},
                 {"four_free", 0, 4},
                 {"a_hole_and_three_above", 1, 3},
                 {"only_holes", 2, 0}};
    for (const auto& c : cases) {
        std::vector<int> held;
        for (int i = 0; i < c.hole + 1; ++i)
            held.push_back(::dup(0));
        ASSERT_GE(held.back(), 0);
        const int highest = held.back();
        for (int i = 0; i < c.hole; ++i)
            ::close(held[std::size_t(i)]);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(highest + 1 + c.above);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const std::uint32_t free_now = std::uint32_t(c.hole + c.above);
        const bool enough = process_resources::descriptors_free(free_now);
        const bool one_more = process_resources::descriptors_free(free_now + 1);
        // Given back: the same room is there again.
        const bool enough_again = process_resources::descriptors_free(free_now);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        ::close(highest);
        EXPECT_TRUE(enough) << c.what;
        EXPECT_FALSE(one_more) << c.what;
        EXPECT_TRUE(enough_again) << c.what;
    }
}

}  // namespace
