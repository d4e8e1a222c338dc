// Runs a test with the local time zone set (UTC unless named), so that local-time answers are fixed;
// the zone the process had comes back afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include <stdlib.h>

class TestZone {
public:
    explicit TestZone(const char* zone = "UTC")
    {
        const char* had = std::getenv("TZ");
        m_had = had != nullptr;
        m_zone = m_had ? had : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TestZone()
    {
        if (m_had)
            setenv("TZ", m_zone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TestZone(const TestZone&) = delete;
    TestZone& operator=(const TestZone&) = delete;

    // Seconds since 1970 of a UTC date and time.
    static std::int64_t At(int year, int month, int day, int hour, int minute, int second)
    {
        struct tm parts { };
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        return static_cast<std::int64_t>(timegm(&parts));
    }

private:
    bool m_had = false;
    std::string m_zone;
};
