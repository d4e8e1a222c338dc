/*
 * Checks how location settings pass from a device's JSON answer into a record and back into JSON.
 * Small helpers wrap a few members into a full answer, read it, or write a record and parse the
 * result, so a test spells out just the members it is about. A text found in a known list becomes
 * its position there; one that is not listed becomes -1 and is still written back as received.
 * Further tests cover DST defaults, failed reads and reuse of a filled record.
 */
#include "device/netip/dvr_networking.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <vector>

namespace {

// members is raw JSON text without the outer braces. An empty string gives an empty object, which
// still counts as a valid answer.
QString location_answer(const QString& members)
{
    return QStringLiteral("{\"Name\":\"General.Location\",\"General.Location\":{%1}}").arg(members);
}

// A failed read is reported but does not end the test, since an ASSERT macro cannot be used in a
// function that returns a value.
location_settings read(const QString& members)
{
    location_settings r;
    EXPECT_TRUE(dvr_networking::json_to_location(location_answer(members), r)) << members.toStdString();
    return r;
}

// Parsing the text again lets a test compare single values and their JSON types, whatever the key
// order.
QJsonObject written_object(const location_settings& r)
{
    QString text;
    EXPECT_TRUE(dvr_networking::location_to_json(r, text));
    return QJsonDocument::fromJson(text.toUtf8()).object().value("General.Location").toObject();
}

bool same_dst(const dst_time& a, const dst_time& b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Week == b.Week && a.Day == b.Day && a.Hour == b.Hour &&
        a.Minute == b.Minute;
}

// unlisted is compared as well: -1 in a list field does not say which value the device sent, so
// equal indexes alone could hide different answers.
bool same(const location_settings& a, const location_settings& b)
{
    return a.VideoFormat == b.VideoFormat && a.Language == b.Language && a.DateFormat == b.DateFormat &&
        a.DateSeparator == b.DateSeparator && a.TimeFormat == b.TimeFormat && a.WorkDay == b.WorkDay &&
        same_dst(a.DSTStart, b.DSTStart) && same_dst(a.DSTEnd, b.DSTEnd) && a.unlisted == b.unlisted;
}

TEST(location_json, list_fields_read_as_positions_in_their_lists)
{
    struct list_case {
        QString members;
        std::int32_t location_settings::*field;
        std::int32_t index;
    };
    // An absent member gives 0, the first item, but a present one that is not in the list gives
    // -1. Matching is exact in case and type: "russian" is not "Russian", and the number 24 is not
    // the listed text "24".
    const std::vector<list_case> cases = {
        {R"("Language":"English")", &location_settings::Language, 0},
        {R"("Language":"Russian")", &location_settings::Language, 6},
        {R"("Language":"German")", &location_settings::Language, 8},
        {R"("Language":"Korean")", &location_settings::Language, -1},
        {R"("Language":"russian")", &location_settings::Language, -1},
        {R"("Language":"")", &location_settings::Language, -1},
        {"", &location_settings::Language, 0},
        {R"("VideoFormat":"NTSC")", &location_settings::VideoFormat, 1},
        {R"("VideoFormat":"SECAM")", &location_settings::VideoFormat, 2},
        {R"("DateFormat":"DDMMYY")", &location_settings::DateFormat, 2},
        {R"("DateSeparator":"/")", &location_settings::DateSeparator, 2},
        {R"("DateSeparator":"-")", &location_settings::DateSeparator, 1},
        {R"("TimeFormat":"24")", &location_settings::TimeFormat, 1},
        {R"("TimeFormat":24)", &location_settings::TimeFormat, -1},
        {R"("TimeFormat":null)", &location_settings::TimeFormat, -1},
        {R"("TimeFormat":["12"])", &location_settings::TimeFormat, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.members).*c.field, c.index) << c.members.toStdString();
}

TEST(location_json, dst_members_take_defaults_only_when_the_object_is_present)
{
    // Year comes from the object; the others take their defaults: Month 1, Week 0, Day 1, Hour 1,
    // Minute 1.
    const auto partial = read(R"("DSTStart":{"Year":2021})");
    EXPECT_TRUE(same_dst(partial.DSTStart, dst_time{2021, 1, 0, 1, 1, 1}));
    EXPECT_TRUE(same_dst(partial.DSTEnd, dst_time{})) << "absent DSTEnd reads as six zeros";

    const auto full = read(R"("DSTEnd":{"Year":2024,"Month":10,"Week":5,"Day":0,"Hour":3,"Minute":0})");
    EXPECT_TRUE(same_dst(full.DSTEnd, dst_time{2024, 10, 5, 0, 3, 0}));

    // In DSTEnd the unusable Year, Month and Hour read 0, while the absent Week, Day and Minute
    // take their defaults 0, 1 and 1.
    const auto garbage = read(R"("DSTStart":"March","DSTEnd":{"Year":"2021","Month":null,"Hour":[1]})");
    EXPECT_TRUE(same_dst(garbage.DSTStart, dst_time{2000, 1, 0, 1, 1, 1})) << "a non-object reads as empty";
    EXPECT_TRUE(same_dst(garbage.DSTEnd, dst_time{0, 0, 0, 1, 0, 1})) << "present members of a wrong type read 0";
}

TEST(location_json, written_body_is_compact_sorted_and_holds_only_the_known_members)
{
    // DSTEnd brings only its Year, so the expected text shows the defaults written out in full.
    // Sorting goes by character code, which puts DSTStart before DateFormat.
    const auto r = read(R"("VideoFormat":"NTSC","Language":"Russian","DateFormat":"MMDDYY","DateSeparator":"/",)"
                        R"("TimeFormat":"12","WorkDay":62,"DSTStart":{"Year":2021,"Month":3,"Week":5,"Day":0,)"
                        R"("Hour":2,"Minute":0},"DSTEnd":{"Year":2021},"MachineName":"x","OverWrite":"On",)"
                        R"("Extra":{"nested":[1,2,3]})");
    QString text;
    ASSERT_TRUE(dvr_networking::location_to_json(r, text));
    EXPECT_EQ(text,
              R"({"General.Location":{"DSTEnd":{"Day":1,"Hour":1,"Minute":1,"Month":1,"Week":0,"Year":2021},)"
              R"("DSTStart":{"Day":0,"Hour":2,"Minute":0,"Month":3,"Week":5,"Year":2021},"DateFormat":"MMDDYY",)"
              R"("DateSeparator":"/","Language":"Russian","TimeFormat":"12","VideoFormat":"NTSC","WorkDay":62},)"
              R"("Name":"General.Location"})");
}

TEST(location_json, missing_work_day_is_written_back_as_zero)
{
    const auto r = read(R"("Language":"English")");
    EXPECT_EQ(r.WorkDay, 0);
    // value() gives undefined for a missing key, which does not equal 0, so this also proves that
    // WorkDay is written.
    EXPECT_EQ(written_object(r).value("WorkDay"), QJsonValue(0));
}

TEST(location_json, unknown_list_values_are_written_back_as_the_device_sent_them)
{
    const auto r = read(R"("Language":"Korean","TimeFormat":24,"VideoFormat":null,"DateFormat":{"a":[1]},)"
                        R"("DateSeparator":":")");
    EXPECT_EQ(r.Language, -1);
    EXPECT_EQ(r.TimeFormat, -1);
    const QJsonObject out = written_object(r);
    EXPECT_EQ(out.value("Language"), QJsonValue("Korean"));
    EXPECT_EQ(out.value("TimeFormat"), QJsonValue(24));
    EXPECT_TRUE(out.value("TimeFormat").isDouble()) << "a number stays a number";
    EXPECT_TRUE(out.value("VideoFormat").isNull());
    EXPECT_EQ(out.value("DateFormat"), QJsonValue(QJsonObject{{"a", QJsonArray{1}}}));
    EXPECT_EQ(out.value("DateSeparator"), QJsonValue(":"));
}

TEST(location_json, a_changed_list_field_is_written_from_its_list)
{
    // Both fields get the same unlisted text to show that device values are kept per field: index
    // 6 overrides the one for Language, while TimeFormat stays at -1 and keeps its own.
    auto r = read(R"("Language":"Korean","TimeFormat":"Korean")");
    r.Language = 6;
    const QJsonObject out = written_object(r);
    EXPECT_EQ(out.value("Language"), QJsonValue("Russian"));
    EXPECT_EQ(out.value("TimeFormat"), QJsonValue("Korean")) << "the untouched field keeps the device's value";
}

TEST(location_json, index_outside_the_list_without_a_device_value_gives_the_first_item)
{
    // No read has filled this record, so it has no device value to write. Index 9 is one past
    // "German" at 8, the end of the language list.
    location_settings r;
    r.VideoFormat = -1;
    r.Language = 9;
    r.DateFormat = 3;
    r.DateSeparator = 1000;
    r.TimeFormat = -5;
    const QJsonObject out = written_object(r);
    EXPECT_EQ(out.value("VideoFormat"), QJsonValue("PAL"));
    EXPECT_EQ(out.value("Language"), QJsonValue("English"));
    EXPECT_EQ(out.value("DateFormat"), QJsonValue("YYMMDD"));
    EXPECT_EQ(out.value("DateSeparator"), QJsonValue("."));
    EXPECT_EQ(out.value("TimeFormat"), QJsonValue("12"));
}

TEST(location_json, settings_survive_a_round_trip)
{
    // The empty DSTEnd reads as defaults, which are written in full and must read the same again.
    // The numeric TimeFormat has no index, so it survives only as a kept device value.
    const auto first = read(R"("VideoFormat":"SECAM","Language":"Korean","DateFormat":"DDMMYY","DateSeparator":"-",)"
                            R"("TimeFormat":24,"WorkDay":-3,"DSTStart":{"Year":2030,"Month":12,"Week":-1,"Day":31,)"
                            R"("Hour":23,"Minute":59},"DSTEnd":{})");
    QString text;
    ASSERT_TRUE(dvr_networking::location_to_json(first, text));
    location_settings second;
    ASSERT_TRUE(dvr_networking::json_to_location(text, second));
    EXPECT_TRUE(same(first, second)) << text.toStdString();
}

TEST(location_json, reading_clears_what_the_record_held_before)
{
    // The second answer holds only Language, so WorkDay and DSTStart must return to zeros and the
    // kept "Korean" must go.
    location_settings r = read(R"("Language":"Korean","WorkDay":5,"DSTStart":{"Year":2021})");
    ASSERT_TRUE(dvr_networking::json_to_location(location_answer(R"("Language":"French")"), r));
    EXPECT_TRUE(same(r, read(R"("Language":"French")")));
    EXPECT_TRUE(r.unlisted.isEmpty());
}

TEST(location_json, failed_reads_leave_the_record_unchanged)
{
    // An object is required under the exactly spelled key; text, an array or null in its place
    // fails the read.
    const std::vector<QString> inputs = {
        "",
        "garbage",
        "{\"General.Location\":",
        "[]",
        "null",
        "{}",
        R"({"Name":"General.Location"})",
        R"({"General.Location":"Russian"})",
        R"({"General.Location":[]})",
        R"({"General.Location":null})",
        R"({"general.location":{}})",
        QString(5000, '{'),
    };
    // These non-default values would expose a record that is cleared before the input has proved
    // usable.
    const location_settings before = read(R"("Language":"Korean","WorkDay":9,"DSTEnd":{"Year":2022})");
    for (const auto& input : inputs) {
        location_settings r = before;
        EXPECT_FALSE(dvr_networking::json_to_location(input, r)) << input.left(60).toStdString();
        EXPECT_TRUE(same(r, before)) << input.left(60).toStdString();
    }
}

TEST(location_json, list_helpers)
{
    const QStringList list = {"a", "b", "c"};
    const QJsonObject object = {{"x", "c"}, {"y", "d"}, {"z", 2}};
    EXPECT_EQ(dvr_networking::list_index_of(object, "x", list), 2);
    EXPECT_EQ(dvr_networking::list_index_of(object, "y", list), -1);
    EXPECT_EQ(dvr_networking::list_index_of(object, "z", list), -1);
    EXPECT_EQ(dvr_networking::list_index_of(object, "absent", list), 0);
    EXPECT_EQ(dvr_networking::list_item_or_first(1, list), "b");
    EXPECT_EQ(dvr_networking::list_item_or_first(3, list), "a");
    EXPECT_EQ(dvr_networking::list_item_or_first(-1, list), "a");
    // An empty list has no first item to fall back on, so the result is an empty string.
    EXPECT_EQ(dvr_networking::list_item_or_first(0, QStringList()), "");
}

}  // namespace
