// Feeds arbitrary text to the location-settings reader: a failed read leaves the record as it
// was, and whatever it read, including values the lists do not know, survives a write and a
// second read unchanged. The limit of the write-back: Qt writes every number through a double,
// so an integer beyond +-2^53 inside a value the lists do not know comes back as the nearest
// double.
#include "device/netip/dvr_networking.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>

namespace {

// The value as it reads back after a write: every number as the double Qt writes.
QJsonValue as_written(const QJsonValue& value)
{
    if (value.isDouble())
        return QJsonValue(value.toDouble());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& item : value.toArray())
            out.append(as_written(item));
        return out;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QJsonObject out;
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), as_written(it.value()));
        return out;
    }
    return value;
}

bool same_dst(const dst_time& a, const dst_time& b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Week == b.Week && a.Day == b.Day && a.Hour == b.Hour &&
        a.Minute == b.Minute;
}

bool same(const location_settings& a, const location_settings& b)
{
    return a.VideoFormat == b.VideoFormat && a.Language == b.Language && a.DateFormat == b.DateFormat &&
        a.DateSeparator == b.DateSeparator && a.TimeFormat == b.TimeFormat && a.WorkDay == b.WorkDay &&
        same_dst(a.DSTStart, b.DSTStart) && same_dst(a.DSTEnd, b.DSTEnd) &&
        as_written(a.unlisted) == as_written(b.unlisted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));

    location_settings record;
    record.Language = 77;
    record.DSTEnd.Year = 1999;
    record.unlisted.insert(QStringLiteral("marker"), 1);
    const location_settings before = record;
    if (!dvr_networking::json_to_location(text, record)) {
        if (!same(record, before))
            std::abort();
        return 0;
    }

    QString written;
    if (!dvr_networking::location_to_json(record, written))
        std::abort();
    location_settings again;
    if (!dvr_networking::json_to_location(written, again) || !same(record, again))
        std::abort();
    return 0;
}
