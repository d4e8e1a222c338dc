/*
 * Works out when a repeating job is next due. Parse turns texts into a kind, a value and a time of
 * day and hands them to Set, which replaces values out of range and stores the next due time found
 * by NextAfter. CheckDue compares that stored time with now and, once it is reached, returns it
 * and moves on to the next. The free functions wrap the same calls for callers that hold a
 * pointer, from a Create function to DestroySchedule.
 */
#include "app/Schedule.h"

#include "strings/StrArray.h"
#include "strings/StrUtils.h"

#include <cstdio>
#include <ctime>

namespace OS {

namespace {

constexpr std::int64_t kDay = 86400;
// Day-by-day searches end after this many days: a year for "every N days", less for the others.
constexpr int kSearchDays = 400;

// Today (local time of now) at the given time of day.
std::int64_t TodayAt(std::int64_t now, int hour, int minute, int second)
{
    const time_t t = static_cast<time_t>(now);
    struct tm parts { };
    if (LocalTime(&t, &parts) == nullptr)
        return now;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets the conversion decide whether daylight saving applies at the new time of day, which
    // may differ from its state at now.
    parts.tm_isdst = -1;
    return static_cast<std::int64_t>(MakeLocalTime(&parts));
}

bool LocalParts(std::int64_t t, struct tm& parts)
{
    const time_t value = static_cast<time_t>(t);
    return LocalTime(&value, &parts) != nullptr;
}

}  // namespace

int CSchedule::Parse(const char* kindText, const char* timeText)
{
    if (kindText == nullptr || *kindText == '\0')
        return -1;
    static const char* const kPrefixes[] = {"Min@", "Hour@", "Day@", "Week@", "Month@"};
    int kind = kNone;
    const char* rest = nullptr;
    for (int i = 0; i < 5; ++i) {
        if (StrStartWithNoCase(kindText, kPrefixes[i])) {
            // The order of kPrefixes must follow enum Kind: "Day@" at index 2 gives 3, kDays.
            kind = i + 1;
            rest = kindText + std::char_traits<char>::length(kPrefixes[i]);
            break;
        }
    }
    SXTime time{0, 0, 0, 0, 0, 0};
    if (kind == kNone)
        return Set(kNone, 0, time);
    if (timeText != nullptr)
        std::sscanf(timeText, "%d:%d:%d", &time.hour, &time.minute, &time.second);
    int value = 0;
    if (kind == kWeekDays) {
        StrArray items(rest, ",");
        for (int i = 0; i < items.GetCount(); ++i) {
            const int day = StrToInt(items.GetAt(i));
            // One bit per week day: "1,3" gives 2 + 8 = 10. Numbers outside 0 to 6 are dropped; if
            // none remain, Set replaces the 0 with 4, which is bit 2, Tuesday.
            if (day >= 0 && day <= 6)
                value |= 1 << day;
        }
    } else {
        value = StrToInt(rest);
    }
    return Set(kind, value, time);
}

int CSchedule::Set(int kind, int value, const SXTime& time)
{
    m_kind = kind;
    m_value = value;
    m_time = time;
    if (kind == kMinutes && value <= 0)
        m_value = 60;
    else if (kind == kHours && (value < 1 || value > 23))
        m_value = 2;
    else if (kind == kDays && value <= 0)
        m_value = 1;
    else if (kind == kWeekDays && value <= 0)
        m_value = 4;
    else if (kind == kMonthDay && (value < 0 || value > 30))
        m_value = 0;
    // One part out of range resets all three, so 25:30:00 becomes 0:0:0 and not 0:30:00.
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 59)
        m_time.hour = m_time.minute = m_time.second = 0;
    m_nextDue = NextAfter(static_cast<std::int64_t>(std::time(nullptr)));
    return 0;
}

std::int64_t CSchedule::NextAfter(std::int64_t now) const
{
    const std::int64_t base = TodayAt(now, m_time.hour, m_time.minute, m_time.second);
    switch (m_kind) {
    case kMinutes: {
        const std::int64_t period = static_cast<std::int64_t>(m_value) * 60;
        // Division rounded down, also before 1970. Periods count from 1970, not from the start of
        // the schedule: with N = 5 and second 0, now = 1000 gives quotient 3 and 4 * 300 = 1200.
        const std::int64_t quotient = now >= 0 ? now / period : -((-now + period - 1) / period);
        return (quotient + 1) * period + m_time.second;
    }
    case kHours: {
        const std::int64_t step = static_cast<std::int64_t>(m_value) * 3600;
        // The value is also the hour of the day's first run; the hour in m_time plays no part.
        // With N = 6 and 0:0:0, at 13:00 t starts as 06:00 and moves on two steps to 18:00.
        std::int64_t t = TodayAt(now, m_value, m_time.minute, m_time.second);
        if (t <= now)
            t += ((now - t) / step + 1) * step;
        return t;
    }
    case kDays:
    case kWeekDays:
    case kMonthDay: {
        std::int64_t t = base;
        for (int day = 0; day < kSearchDays; ++day, t += kDay) {
            struct tm parts { };
            if (t <= now || !LocalParts(t, parts))
                continue;
            // Days are counted from 1 January (tm_yday 0), so the count starts afresh each year:
            // "Day@10" is due on day 360 and then on 1 January. A month without the wanted day is
            // passed over, as February is for day 30.
            if ((m_kind == kDays && parts.tm_yday % m_value == 0) ||
                (m_kind == kWeekDays && (m_value & (1 << parts.tm_wday)) != 0) ||
                (m_kind == kMonthDay && parts.tm_mday == m_value))
                return t;
        }
        return 0;
    }
    default:
        return base;
    }
}

std::int64_t CSchedule::CheckDue()
{
    return CheckDue(static_cast<std::int64_t>(std::time(nullptr)));
}

std::int64_t CSchedule::CheckDue(std::int64_t now)
{
    if (!m_enabled || m_kind == kNone || m_nextDue == 0 || now < m_nextDue)
        return 0;
    const std::int64_t due = m_nextDue;
    // Counting from now and not from due makes missed runs come as one: with N = 5 and second 0, a
    // due time of 1200 checked at 2000 returns 1200, and the next is 2100.
    m_nextDue = NextAfter(now);
    return due;
}

int CSchedule::SetEnable(int flag)
{
    return SetEnable(flag, static_cast<std::int64_t>(std::time(nullptr)));
}

int CSchedule::SetEnable(int flag, std::int64_t now)
{
    // Enabling a schedule that is already enabled keeps its due time, so repeated calls do not put
    // the job off.
    if (!m_enabled && flag)
        m_nextDue = NextAfter(now);
    m_enabled = flag;
    return 0;
}

CSchedule* CreateScheduleFromText(const char* kindText, const char* timeText)
{
    auto* schedule = new CSchedule;
    // With a null or empty kind text Parse changes nothing, and the caller gets a schedule of kind
    // 0 that is never due, not null.
    schedule->Parse(kindText, timeText);
    return schedule;
}

CSchedule* CreateSchedule(int kind, int value, const SXTime& time)
{
    auto* schedule = new CSchedule;
    schedule->Set(kind, value, time);
    return schedule;
}

std::int64_t CheckSchedule(CSchedule* schedule)
{
    return schedule != nullptr ? schedule->CheckDue() : 0;
}

int EnableSchedule(CSchedule* schedule, int flag)
{
    return schedule != nullptr ? schedule->SetEnable(flag) : -1;
}

void DestroySchedule(CSchedule* schedule)
{
    delete schedule;
}

}  // namespace OS
