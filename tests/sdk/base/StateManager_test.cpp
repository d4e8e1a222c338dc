/*
 * Checks a process-wide registry of state records by writing records through the set and start
 * calls and comparing the text that a filtered dump returns. Expected lines are built from one
 * fixed moment through the local-clock helpers, so they hold in any time zone. Since records and
 * the notification setting outlive a test, each registry test first switches recording on or off
 * with SetStateNotify and filters on its own keys. One test attaches a window callback that
 * collects notices, and the last exercises the bounded append helper by itself.
 */
#include "base/StateManager.h"

#include "base/XMsgWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace XBASIC;

// The registry is one per process and keeps its records: each test uses types and keys of its own
// and lists with filters.

namespace {

// A fixed moment and its local clock text.
constexpr std::uint64_t kAt = 1700000000123ull;

// Gives the HH:MM:SS_mmm form used in listings; the milliseconds come from the remainder, since
// time_t holds whole seconds here.
std::string ClockText(std::uint64_t ms)
{
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local { };
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d_%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// Same local time as ClockText, as one number: 01:02:03_004 gives 3600000 + 120000 + 3000 + 4 =
// 3723004.
int MsOfDay(std::uint64_t ms)
{
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local { };
    localtime_r(&seconds, &local);
    return local.tm_hour * 3600000 + local.tm_min * 60000 + local.tm_sec * 1000 + static_cast<int>(ms % 1000);
}

// The three vectors grow together, so one index describes one notice.
struct Notices {
    std::vector<std::string> lines;
    std::vector<int> msOfDay;
    std::vector<int> ids;
};

// The context is the Notices pointer stored in the window. The text is copied into a string, so
// the checks don't depend on the record outliving the call.
int CollectNotice(void* context, int windowMsg, int msgId, const SHwndMsg* record)
{
    auto* notices = static_cast<Notices*>(context);
    EXPECT_EQ(windowMsg, XWM_SDK_MSG);
    notices->ids.push_back(msgId);
    notices->lines.push_back(record->str);
    notices->msOfDay.push_back(record->param1);
    return 1;
}

}  // namespace

TEST(StateManager, disabled_it_records_nothing_and_lists_nothing)
{
    // The last argument 0 turns recording off; the calls below then return 1, where an accepted
    // change returns 0.
    SetStateNotify(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(SetStateValue("Off", "cam1", "1", "k-off", kAt), 1);
    EXPECT_EQ(StartStateValue("Off", "cam1", "k-off", kAt), 1);
    EXPECT_STREQ(DumpStateValues("Off", "k-off"), "");
}

TEST(StateManager, one_record_per_type_key_and_object_listed_where_it_was_first_made)
{
    SetStateNotify(nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(SetStateValue("Order", "cam1", "old", "k-order", kAt), 0);
    EXPECT_EQ(SetStateIntValue("Order", "cam2", 7, "k-order", kAt + 1), 0);
    EXPECT_EQ(SetStateValue("Order", "cam1", "new", "k-order", kAt + 2), 0);
    EXPECT_EQ(SetStateValue("Order", "cam3", "", "k-order", kAt + 3), 0);
    // cam1 keeps its first place but shows its newest value and time. cam3 has an empty value, so
    // its line has no colon part.
    const std::string expected = "Order-k-order-cam1:new-" + ClockText(kAt + 2) + "\r\n" + "Order-k-order-cam2:7-" +
        ClockText(kAt + 1) + "\r\n" + "Order-k-order-cam3-" + ClockText(kAt + 3) + "\r\n";
    EXPECT_EQ(DumpStateValues("Order", "k-order"), expected);
}

TEST(StateManager, a_started_then_set_record_shows_its_duration)
{
    SetStateNotify(nullptr, nullptr, nullptr, 1);
    StartStateValue("Span", "dev", "k-span", kAt);
    EXPECT_EQ(DumpStateValues("Span", "k-span"), "Span-k-span-dev-" + ClockText(kAt) + "\r\n");
    // Setting a started record adds the elapsed milliseconds after the slash: (kAt + 1500) - kAt =
    // 1500.
    SetStateValue("Span", "dev", "done", "k-span", kAt + 1500);
    EXPECT_EQ(DumpStateValues("Span", "k-span"), "Span-k-span-dev:done-" + ClockText(kAt + 1500) + "/1500\r\n");
}

// The key text used to be type, key and object joined by "_": two different records collided.
TEST(StateManager, texts_with_underscores_never_merge_two_records)
{
    SetStateNotify(nullptr, nullptr, nullptr, 1);
    // Joined by underscores, this record and the next would both read Under_a_b_x.
    SetStateValue("Under_a", "x", "1", "b", kAt);
    SetStateValue("Under", "x", "2", "a_b", kAt);
    EXPECT_EQ(DumpStateValues("Under_a", "b"), "Under_a-b-x:1-" + ClockText(kAt) + "\r\n");
    EXPECT_EQ(DumpStateValues("Under", "a_b"), "Under-a_b-x:2-" + ClockText(kAt) + "\r\n");
    // The two types agree in their first 300 characters, so a key cut short would merge them, and
    // a prefix filter would list both.
    const std::string longType(300, 't');
    SetStateValue(longType.c_str(), "x", "3", "k-long", kAt);
    SetStateValue((longType + "u").c_str(), "x", "4", "k-long", kAt);
    EXPECT_NE(std::string(DumpStateValues(longType.c_str(), "k-long")).find(":3-"), std::string::npos);
    EXPECT_EQ(std::string(DumpStateValues(longType.c_str(), "k-long")).find(":4-"), std::string::npos);
}

TEST(StateManager, a_type_filter_lists_that_type_and_records_without_a_type)
{
    SetStateNotify(nullptr, nullptr, nullptr, 1);
    SetStateValue("State", "dev9", "1", "k-filter", kAt);
    SetStateValue("Other", "dev9", "2", "k-filter", kAt);
    SetStateValue("", "dev9", "3", "k-filter", kAt);
    EXPECT_EQ(DumpStateValues("State", "k-filter"),
              "State-k-filter-dev9:1-" + ClockText(kAt) + "\r\n" + "-k-filter-dev9:3-" + ClockText(kAt) + "\r\n");
}

TEST(StateManager, a_listing_holds_whole_lines_within_4096_bytes)
{
    SetStateNotify(nullptr, nullptr, nullptr, 1);
    const std::string value(90, 'v');
    // Each line takes 125 or 126 bytes, so 100 of them far exceed the limit. Ten of 125 and 22 of
    // 126 make 4022 bytes; another would pass 4096.
    for (int i = 0; i < 100; ++i)
        SetStateValue("Many", ("object" + std::to_string(i)).c_str(), value.c_str(), "k-many", kAt);
    const std::string listing = DumpStateValues("Many", "k-many");
    EXPECT_LT(listing.size(), 4096u);
    EXPECT_GT(listing.size(), 3900u);
    EXPECT_EQ(listing.substr(listing.size() - 2), "\r\n");
    EXPECT_EQ(listing.rfind("Many-k-many-object", 0), 0u);
}

TEST(StateManager, the_window_gets_changes_of_its_type_only_but_every_change_is_recorded)
{
    Notices notices;
    SXMsgWindow window{&CollectNotice, &notices};
    SetStateNotify(&window, "Watched", nullptr, 1);
    SetStateValue("Unwatched", "dev", "1", "k-notice", kAt);
    SetStateValue("Watched", "dev", "up", "k-notice", kAt);
    // Detaches the window before the checks, because it and the notices are locals while the
    // registry lives on.
    SetStateNotify(nullptr, nullptr, nullptr, 1);
    ASSERT_EQ(notices.lines.size(), 1u);
    EXPECT_EQ(notices.ids[0], 5);
    EXPECT_EQ(notices.lines[0], "Watched-k-notice-dev:up-" + ClockText(kAt) + "\r\n");
    EXPECT_EQ(notices.msOfDay[0], MsOfDay(kAt));
    EXPECT_NE(std::string(DumpStateValues("Unwatched", "k-notice")).find("dev:1"), std::string::npos);
}

TEST(StateManager, append_to_buffer_writes_only_what_fits_with_its_nul)
{
    struct Case {
        std::size_t position, count;
        const char* bytes;
        bool appended;
    };
    // With 10 bytes, 5 + 4 leaves index 9 for the NUL, while 6 + 4 leaves no room. Zero counts and
    // null bytes are refused too.
    for (const Case& c : {Case{0, 3, "abc", true}, Case{5, 4, "abcd", true}, Case{6, 4, "abcd", false},
                          Case{0, 0, "", false}, Case{0, 2, nullptr, false}}) {
        char buffer[10] = "xxxxxxxxx";
        std::size_t position = c.position;
        EXPECT_EQ(AppendToBuffer(buffer, sizeof buffer, position, c.bytes, c.count), c.appended)
            << c.position << "+" << c.count;
        // A refused append must leave the position where it was.
        EXPECT_EQ(position, c.appended ? c.position + c.count : c.position);
        if (c.appended) {
            EXPECT_EQ(buffer[position], '\0');
        }
    }
}
