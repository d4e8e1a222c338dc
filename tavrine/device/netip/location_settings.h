// A device's regional settings as the tool reads and writes them through the configuration
// "General.Location": video standard, menu language, date and time formats, work day and DST.
#pragma once

#include <QJsonObject>
#include <cstdint>

// One end of the daylight-saving period.
struct dst_time {
    std::int32_t Year = 0;
    std::int32_t Month = 0;
    std::int32_t Week = 0;
    std::int32_t Day = 0;
    std::int32_t Hour = 0;
    std::int32_t Minute = 0;
};

struct location_settings {
    // The five list fields are positions in their fixed lists of device texts; -1 means the
    // device's value is not in the list.
    std::int32_t VideoFormat = 0;
    std::int32_t Language = 0;
    std::int32_t DateFormat = 0;
    std::int32_t DateSeparator = 0;
    std::int32_t TimeFormat = 0;
    std::int32_t WorkDay = 0;
    dst_time DSTStart;
    dst_time DSTEnd;

    // The device's own JSON values of list fields that the lists do not know, by JSON key, so that
    // writing the settings back returns them unchanged instead of replacing them by a list item.
    QJsonObject unlisted;
};
