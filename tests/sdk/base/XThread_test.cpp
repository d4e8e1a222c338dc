/*
 * Starts real threads through the wrapper to check the id it reports, the join, and a wrapper
 * destroyed while its thread runs. The two events in Job fix the order: the thread stores its id,
 * waits for go, then sets done.
 */
#include "base/XThread.h"

#include "base/XEvent.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Job {
    XBASIC::CXEvent go;
    XBASIC::CXEvent done;
    std::atomic<std::uint32_t> seen_id{0};
};

unsigned RunJob(void* arg)
{
    auto* job = static_cast<Job*>(arg);
    job->seen_id = sys::current_thread_id();
    job->go.Wait(XBASIC::XINFINITE);
    job->done.Set();
    return 0;
}

}  // namespace

TEST(XThread, start_reports_the_thread_id_at_once_and_join_waits_for_the_end)
{
    Job job;
    XBASIC::XThread thread;
    ASSERT_EQ(thread.Start(RunJob, &job, 0), 1);
    const std::uint32_t id = thread.GetThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, sys::current_thread_id());
    EXPECT_EQ(thread.Start(RunJob, &job, 0), 0);  // one thread per wrapper
    // Go must be set before Join: RunJob waits for it without limit, so Join would never return.
    job.go.Set();
    thread.Join();
    EXPECT_EQ(job.seen_id.load(), id);
    EXPECT_EQ(job.done.Wait(0), 1);
    EXPECT_FALSE(thread.HasThread());
    EXPECT_EQ(thread.GetThreadId(), 0u);
    thread.Join();  // nothing held: returns at once
}

TEST(XThread, destroying_the_wrapper_neither_stops_nor_joins_the_thread)
{
    Job job;
    {
        XBASIC::XThread thread;
        ASSERT_EQ(thread.Start(RunJob, &job, 0), 1);
    }
    job.go.Set();
    EXPECT_EQ(job.done.Wait(60000), 1);
}
