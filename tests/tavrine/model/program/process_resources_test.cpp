#include "model/program/process_resources.h"

#include "support/no_descriptor_left.h"

#include <gtest/gtest.h>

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

}  // namespace
