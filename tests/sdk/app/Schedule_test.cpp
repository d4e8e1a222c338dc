/*
 * Checks when a schedule, read from a kind such as "Min@15" and a time of day, falls due. Make
 * builds one and restarts it at a chosen moment, so nearly all cases work with fixed times from
 * January 2024 instead of the clock. GetNextDue then shows the computed time, and CheckDue is
 * asked with explicit moments. Only the last case relies on the real clock.
 */
#include "app/Schedule.h"

#include "TestZone.h"

#include <gtest/gtest.h>

#include <memory>

using OS::CSchedule;

namespace {

std::int64_t At(int day, int hour, int minute, int second)
{
    // 2024-01-01 is a Monday.
    return TestZone::At(2024, 1, day, hour, minute, second);
}

class ScheduleTest : public testing::Test {
protected:
    TestZone utc;

    // A schedule from its texts, restarted at now as enabling it does.
    static std::unique_ptr<CSchedule> Make(const char* kind, const char* time, std::int64_t now)
    {
        std::unique_ptr<CSchedule> schedule(OS::CreateScheduleFromText(kind, time));
        // Switched off first, so that the next call is a change from off to on and computes the
        // due time from now instead of the clock.
        schedule->SetEnable(0);
        schedule->SetEnable(1, now);
        return schedule;
    }
};

}  // namespace

TEST_F(ScheduleTest, every_15_minutes_adds_the_seconds_after_the_multiple)
{
    auto schedule = Make("Min@15", "0:0:20", At(1, 10, 7, 0));
    // From 10:07:00 the next multiple of 15 is 10:15, and the 20 seconds are added to it.
    EXPECT_EQ(schedule->GetNextDue(), At(1, 10, 15, 20));
    EXPECT_EQ(schedule->CheckDue(At(1, 10, 15, 19)), 0);
    // Returns the due time that was reached and moves on to the next one.
    EXPECT_EQ(schedule->CheckDue(At(1, 10, 15, 20)), At(1, 10, 15, 20));
    EXPECT_EQ(schedule->GetNextDue(), At(1, 10, 30, 20));
    // The multiple is searched first and the seconds are added afterwards: 10:15:10 is already
    // past 10:15, so the answer is 10:30:20, although 10:15:20 is still ahead.
    EXPECT_EQ(schedule->NextAfter(At(1, 10, 15, 10)), At(1, 10, 30, 20));
}

TEST_F(ScheduleTest, known_next_due_times)
{
    // Hours work as the minutes do: the first multiple after now, then the minutes added. At 00:00
    // that multiple is 3, giving 03:30; at 23:00 it is 24, giving 00:30 the next day. A due time
    // must lie after now, so a Wednesday at exactly 08:00 moves on to the following Monday.
    struct Case {
        const char* kind;
        const char* time;
        std::int64_t now;
        std::int64_t next;
    } cases[] = {
        // Every 3 hours counted from 03:30, not from the schedule's hour.
        {"Hour@3", "7:30:0", At(1, 0, 0, 0), At(1, 3, 30, 0)},
        {"Hour@3", "7:30:0", At(1, 7, 0, 0), At(1, 9, 30, 0)},
        {"Hour@3", "7:30:0", At(1, 9, 30, 0), At(1, 12, 30, 0)},
        {"Hour@3", "7:30:0", At(1, 23, 0, 0), At(2, 0, 30, 0)},
        // Hours outside 1..23 take 2.
        {"Hour@30", "0:15:0", At(1, 2, 20, 0), At(1, 4, 15, 0)},
        // Days whose day of the year (0 = 1 January) divides by 2: 1, 3, 5 January.
        {"Day@2", "6:0:0", At(1, 7, 0, 0), At(3, 6, 0, 0)},
        {"Day@1", "6:0:0", At(1, 5, 0, 0), At(1, 6, 0, 0)},
        // Monday (bit 1) and Wednesday (bit 3); the 9 is dropped. 1 January 2024 is a Monday.
        {"Week@1,3,9", "8:0:0", At(1, 9, 0, 0), At(3, 8, 0, 0)},
        {"Week@1,3,9", "8:0:0", At(3, 8, 0, 0), At(8, 8, 0, 0)},
        // No valid week day: Tuesday.
        {"Week@", "8:0:0", At(1, 9, 0, 0), At(2, 8, 0, 0)},
        {"Week@7,9", "8:0:0", At(1, 9, 0, 0), At(2, 8, 0, 0)},
        // Letters in any case.
        {"month@15", "12:0:0", At(1, 0, 0, 0), At(15, 12, 0, 0)},
        {"Month@15", "12:0:0", At(15, 12, 0, 1), TestZone::At(2024, 2, 15, 12, 0, 0)},
        // A time out of range becomes 0:0:0.
        {"Month@15", "25:00:00", At(1, 0, 0, 0), At(15, 0, 0, 0)},
        // Day 31 is out of range (0 then), and day 0 never comes.
        {"Month@31", "1:0:0", At(1, 0, 0, 0), 0},
    };
    for (const Case& c : cases) {
        auto schedule = Make(c.kind, c.time, c.now);
        EXPECT_EQ(schedule->GetNextDue(), c.next) << c.kind << " " << c.time;
    }
}

TEST_F(ScheduleTest, parsing_gives_kind_value_and_time)
{
    auto week = Make("WEEK@1,3,9", "1:2:3", At(1, 0, 0, 0));
    EXPECT_EQ(week->GetKind(), CSchedule::kWeekDays);
    // One bit for each week day: 2 for Monday and 8 for Wednesday make 10.
    EXPECT_EQ(week->GetValue(), (1 << 1) | (1 << 3));
    EXPECT_EQ(week->GetTime().hour, 1);
    EXPECT_EQ(week->GetTime().minute, 2);
    EXPECT_EQ(week->GetTime().second, 3);

    // Zero minutes is out of range and becomes 60; a null time text counts as 0:0:0.
    auto minutes = Make("Min@0", nullptr, At(1, 0, 0, 0));
    EXPECT_EQ(minutes->GetValue(), 60);
    EXPECT_EQ(minutes->GetTime().hour, 0);

    CSchedule untouched;
    // An empty or null kind is refused and leaves the schedule without a kind.
    EXPECT_EQ(untouched.Parse("", "1:0:0"), -1);
    EXPECT_EQ(untouched.Parse(nullptr, "1:0:0"), -1);
    EXPECT_EQ(untouched.GetKind(), CSchedule::kNone);
}

TEST_F(ScheduleTest, a_text_of_no_kind_is_never_due)
{
    auto schedule = Make("Year@1", "1:0:0", At(1, 0, 0, 0));
    EXPECT_EQ(schedule->GetKind(), CSchedule::kNone);
    EXPECT_EQ(schedule->CheckDue(At(400, 0, 0, 0)), 0);
    // The free functions accept a null schedule.
    EXPECT_EQ(OS::CheckSchedule(nullptr), 0);
    EXPECT_EQ(OS::EnableSchedule(nullptr, 1), -1);
    OS::DestroySchedule(nullptr);
}

TEST_F(ScheduleTest, a_disabled_schedule_is_not_due_and_does_not_catch_up)
{
    auto schedule = Make("Min@15", "0:0:0", At(1, 10, 0, 1));
    schedule->SetEnable(0);
    EXPECT_EQ(schedule->CheckDue(At(1, 10, 15, 0)), 0);
    // Enabled again at 11:00:05, the schedule counts from there: the times missed since 10:15 are
    // dropped, and the next one is 11:15.
    schedule->SetEnable(1, At(1, 11, 0, 5));
    EXPECT_EQ(schedule->CheckDue(At(1, 11, 0, 6)), 0);
    EXPECT_EQ(schedule->GetNextDue(), At(1, 11, 15, 0));
}

TEST_F(ScheduleTest, created_schedules_compute_from_the_clock)
{
    std::unique_ptr<CSchedule> schedule(OS::CreateSchedule(CSchedule::kMinutes, 1, OS::SXTime{0, 0, 0, 0, 0, 0}));
    const std::int64_t now = std::time(nullptr);
    // With a step of one minute and no seconds, the next due time is the coming full minute, at
    // most 60 seconds away.
    EXPECT_GT(schedule->GetNextDue(), now);
    EXPECT_LE(schedule->GetNextDue(), now + 60);
    EXPECT_EQ(OS::CheckSchedule(schedule.get()), 0);
}
