// Schedules that tell when a periodic or daily job is due: every N minutes, hours or days, on
// week days, or on a day of the month, at a time of day in local time. A schedule belongs to one
// thread at a time; the free functions take null for "no schedule".
#pragma once

#include "base/OSUtils.h"

#include <cstdint>

namespace OS {

class CSchedule {
public:
    enum Kind : int { kNone = 0, kMinutes = 1, kHours = 2, kDays = 3, kWeekDays = 4, kMonthDay = 5 };

    CSchedule() = default;

    // Kind text "Min@N", "Hour@N", "Day@N", "Week@d,d,..." (0 Sunday .. 6 Saturday) or
    // "Month@D", letters in any case; time text "h:m:s" (null: 0:0:0). -1 for a null or empty
    // kind text (nothing changes); a text of no kind makes a schedule that is never due.
    int Parse(const char* kindText, const char* timeText);
    // Stores kind, value and the time of day (hour, minute and second of the record), putting
    // defaults in place of values out of range, and computes the next due time from now. 0.
    int Set(int kind, int value, const SXTime& time);

    // When enabled and due at now (seconds since 1970): returns the due time and computes the next
    // one after now; else 0. The form without now reads the clock.
    std::int64_t CheckDue();
    std::int64_t CheckDue(std::int64_t now);
    // Enabling a disabled schedule first computes its next due time from now (times missed while
    // it was disabled are not caught up). 0.
    int SetEnable(int flag);
    int SetEnable(int flag, std::int64_t now);

    // The first due time strictly after now; 0 when none comes (kind 4 without a week day,
    // kind 5 with day 0).
    std::int64_t NextAfter(std::int64_t now) const;

    int GetKind() const { return m_kind; }
    int GetValue() const { return m_value; }
    const SXTime& GetTime() const { return m_time; }
    std::int64_t GetNextDue() const { return m_nextDue; }
    int IsEnabled() const { return m_enabled; }

private:
    int m_kind = kNone;
    SXTime m_time{0, 0, 0, 0, 0, 0};
    int m_value = 0;
    std::int64_t m_nextDue = 0;
    int m_enabled = 1;
};

// A new schedule (kind 0, time 0:0:0, enabled) after Parse, whatever Parse gave.
CSchedule* CreateScheduleFromText(const char* kindText, const char* timeText);
// A new schedule after Set.
CSchedule* CreateSchedule(int kind, int value, const SXTime& time);
// CheckDue; 0 for null.
std::int64_t CheckSchedule(CSchedule* schedule);
// SetEnable; -1 for null.
int EnableSchedule(CSchedule* schedule, int flag);
void DestroySchedule(CSchedule* schedule);

}  // namespace OS
