/*
 * Converts the device's location configuration between its JSON text and the tool's record, in
 * both directions. Settings the device names by text are held in the record as positions in fixed
 * lists, and one table drives both conversions so that they stay symmetric. A text outside its
 * list is stored in the record's unlisted member on reading and returned from there on writing.
 * The daylight saving start and end go through their own pair of helpers.
 */
#include "device/netip/dvr_networking.h"
#include "model/json/outside_json.h"

namespace {

const QString location_key = QStringLiteral("General.Location");

// A text's position is the value kept in the record, so reordering a list changes what existing
// indexes mean: 1 is NTSC here.
const QStringList video_formats = {"PAL", "NTSC", "SECAM"};
const QStringList languages = {"English",  "SimpChinese", "TradChinese", "Italian", "Spanish",
                               "Japanese", "Russian",     "French",      "German"};
const QStringList date_formats = {"YYMMDD", "MMDDYY", "DDMMYY"};
const QStringList date_separators = {".", "-", "/"};
const QStringList time_formats = {"12", "24"};

struct list_field {
    const char* key;
    std::int32_t location_settings::*index;
    const QStringList* items;
};

// Both conversions walk this table, so a further list setting needs only a row here and its member
// in location_settings.
const list_field list_fields[] = {
    {"VideoFormat", &location_settings::VideoFormat, &video_formats},
    {"Language", &location_settings::Language, &languages},
    {"DateFormat", &location_settings::DateFormat, &date_formats},
    {"DateSeparator", &location_settings::DateSeparator, &date_separators},
    {"TimeFormat", &location_settings::TimeFormat, &time_formats},
};

}  // namespace

bool dvr_networking::json_to_location(const QString& text, location_settings& record)
{
    if (text.isEmpty())
        return false;
    const QJsonDocument document = json::from_outside(text.toUtf8());
    if (!document.isObject())
        return false;
    const QJsonValue location_value = document.object().value(location_key);
    if (!location_value.isObject())
        return false;
    const QJsonObject location = location_value.toObject();

    // Cleared only once the text has proved usable, so a failed conversion leaves the caller's
    // record alone, while a successful one drops unlisted entries from an earlier read.
    record = location_settings{};
    if (location.contains(QLatin1String("DSTStart")))
        json_to_dst(location.value(QLatin1String("DSTStart")).toObject(), record.DSTStart);
    if (location.contains(QLatin1String("DSTEnd")))
        json_to_dst(location.value(QLatin1String("DSTEnd")).toObject(), record.DSTEnd);
    for (const list_field& field : list_fields) {
        const QString key = QLatin1String(field.key);
        // An absent member becomes index 0. An unknown text, say "Korean" for Language, becomes -1
        // and its original value is kept under the same key.
        record.*field.index = list_index_of(location, key, *field.items);
        if (record.*field.index < 0)
            record.unlisted.insert(key, location.value(key));
    }
    record.WorkDay = location.value(QLatin1String("WorkDay")).toInt();
    return true;
}

bool dvr_networking::location_to_json(const location_settings& record, QString& text)
{
    QJsonObject location;
    for (const list_field& field : list_fields) {
        const QString key = QLatin1String(field.key);
        const int index = record.*field.index;
        // A value the lists do not know goes back as the device sent it: replacing it by the
        // list's first item would silently change the device's settings.
        const bool in_list = index >= 0 && index < field.items->size();
        // The kept value is used only while the index is outside the list; once a caller sets a
        // valid index, that choice wins even though the old entry is still there.
        if (!in_list && record.unlisted.contains(key))
            location.insert(key, record.unlisted.value(key));
        else
            location.insert(key, list_item_or_first(index, *field.items));
    }
    location.insert(QLatin1String("WorkDay"), record.WorkDay);
    location.insert(QLatin1String("DSTStart"), dst_to_json(record.DSTStart));
    location.insert(QLatin1String("DSTEnd"), dst_to_json(record.DSTEnd));

    QJsonObject root;
    root.insert(QLatin1String("Name"), location_key);
    root.insert(location_key, location);
    text = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
    return true;
}

void dvr_networking::json_to_dst(const QJsonObject& object, dst_time& dst)
{
    // The default applies only to an absent member; one that is present but not an integer number
    // reads as 0.
    const auto member = [&object](const char* key, std::int32_t absent) {
        const QString name = QLatin1String(key);
        return object.contains(name) ? object.value(name).toInt() : absent;
    };
    dst.Year = member("Year", 2000);
    dst.Month = member("Month", 1);
    dst.Week = member("Week", 0);
    dst.Day = member("Day", 1);
    dst.Hour = member("Hour", 1);
    dst.Minute = member("Minute", 1);
}

QJsonObject dvr_networking::dst_to_json(const dst_time& dst)
{
    QJsonObject object;
    object.insert(QLatin1String("Year"), dst.Year);
    object.insert(QLatin1String("Month"), dst.Month);
    object.insert(QLatin1String("Week"), dst.Week);
    object.insert(QLatin1String("Day"), dst.Day);
    object.insert(QLatin1String("Hour"), dst.Hour);
    object.insert(QLatin1String("Minute"), dst.Minute);
    return object;
}

int dvr_networking::list_index_of(const QJsonObject& object, const QString& key, const QStringList& list)
{
    if (!object.contains(key))
        return 0;
    return list.indexOf(object.value(key).toString());
}

QString dvr_networking::list_item_or_first(int index, const QStringList& list)
{
    if (list.isEmpty())
        return QString();
    // An index outside the list falls back to the first item: 7 with the three date formats gives
    // "YYMMDD".
    return index >= 0 && index < list.size() ? list.at(index) : list.first();
}
