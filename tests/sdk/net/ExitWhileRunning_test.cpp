#include "platform/sys/process.h"

#include <gtest/gtest.h>

#include <string>

// The program exits while the SDK's threads record states, post messages, send through the
// select worker and resolve names: exit() must not destroy what they use.
TEST(ExitWhileRunning, a_host_that_exits_without_stopping_the_sdk_ends_cleanly)
{
    for (int run = 0; run < 10; ++run) {
        std::string output;
        const sys::run_result result = sys::run_process({ULVAR_EXIT_PROGRAM}, output, 60000);
        ASSERT_EQ(result.status, sys::run_result::finished) << output;
        ASSERT_EQ(result.exit_code, 0) << "run " << run << ":\n" << output.substr(0, 4000);
    }
}
