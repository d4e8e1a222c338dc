// The recording answers read for the caller: ULVR_FileInfo records from a file-search answer
// (channel folders, stream digit, tag, extension, cut texts), the calendar mask, and the converter
// object's answers as its receiver gets them (records, -70119, failures kept, the by-time block).
#include "device/DevPtlToUser.h"

#include "../base/RuntimeScope.h"

#include "base/HandleCalls.h"
#include "base/WaitMsg.h"
#include "base/XData.h"
#include "base/XMSG.h"
#include "device/QHDevPTL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ULVR_LIB::FillFileInfo;

TEST(FileInfoRecord, channel_stream_tag_and_type_come_from_the_file_name)
{
    // The folder after a full date gives the channel, counted from zero: 016 becomes 15. Zero also
    // stands for "no channel", so folder 001 and a relative name look alike in the record. The
    // stream is the digit after "](", even without a closing parenthesis, and the tag is the first
    // bracketed text, so [M][@1][0] gives M. A tag too long for its field is dropped whole, not
    // cut.
    struct Case {
        const char* name;
        int channel, stream;
        const char* tag;
        const char* type;
    } cases[] = {
        {"/idea0/2026-12-01/001/10.00.00-10.10.00[M][@1][0].h264", 0, 0, "M", "h264"},
        {"/ideb1/2026-12-01/016/a[R](3).h265", 15, 3, "R", "h265"},
        {"/mnt/sdb/2026-12-01/003/11.00.00-11.30.00[H](2).h264", 2, 2, "H", "h264"},
        {"/mnt/sda/2026-12-01/512/x.jpg", 511, 0, "", "jpg"},
        {"/idea0/2026-12-01/000/x.h264", 0, 0, "", "h264"},  // folder 000 is no channel
        {"/idea0/2026-12-01/513/x.h264", 0, 0, "", "h264"},  // above 512 neither
        {"/mnt/sdb/2026-12/003/x.h264", 0, 0, "", "h264"},  // a date without its day: no channel
        {"/idea0/2026-12-01/002/x[M](5).h264", 1, 0, "M", "h264"},  // digit above 4: no stream
        {"/idea0/2026-12-01/002/x](4", 1, 4, "", ""},
        {"/idea0/2026-12-01/002/x[0123456789012345678901234567890123].h264", 1, 0, "", "h264"},  // tag too long
        {"/idea0/2026-12-01/002/x[open.h264", 1, 0, "", "h264"},
        {"relative[T](1).dav", 0, 1, "T", "dav"},
        {"", 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ULVR_FileInfo info;
        // Junk in every byte makes a field that the fill leaves unset show up in the comparisons
        // below.
        std::memset(&info, 0x77, sizeof info);
        // Three different numbers, so that disk, length and serial number cannot be swapped
        // unnoticed.
        FillFileInfo(info, c.name, "2026-12-01 10:00:00", "2026-12-01 10:10:00", 1, 2, 3);
        EXPECT_EQ(info.nChannel, c.channel);
        EXPECT_EQ(info.nStream, c.stream);
        EXPECT_STREQ(info.szTag, c.tag);
        EXPECT_STREQ(info.szFileType, c.type);
        EXPECT_STREQ(info.szFileName, c.name);
        EXPECT_EQ(info.nDiskNo, 1);
        EXPECT_EQ(info.nFileLength, 2);
        EXPECT_EQ(info.nSerialNo, 3);
        // end points at the terminating NUL, so the check covers it and the rest of the field; for
        // the empty name that is the whole field.
        const char* end = info.szFileName + std::strlen(info.szFileName);
        const char* last = info.szFileName + sizeof info.szFileName;
        EXPECT_TRUE(std::all_of(end, last, [](char b) { return b == 0; })) << "the record starts zeroed";
    }
}

TEST(FileInfoRecord, texts_longer_than_their_fields_are_cut_inside_them)
{
    // 22 + 300 + 5 = 327 characters, more than a whole 276-byte record, so an unchecked copy would
    // run out of the record and not just into the next field.
    const std::string longName = "/idea0/2026-12-01/001/" + std::string(300, 'n') + ".h264";
    const std::string longTime(100, '9');
    ULVR_FileInfo info;
    FillFileInfo(info, longName.c_str(), longTime.c_str(), longTime.c_str(), 0, 0, 0);
    // The text fills its field up to the last byte, which is kept for the NUL.
    EXPECT_EQ(std::strlen(info.szFileName), sizeof info.szFileName - 1);
    EXPECT_EQ(std::strlen(info.szBeginTime), sizeof info.szBeginTime - 1);
    EXPECT_EQ(std::strlen(info.szEndTime), sizeof info.szEndTime - 1);
}

TEST(FileSearchReply, items_become_records_and_what_is_no_item_leaves_its_slot_empty)
{
    // counted is the number of objects in the list, slots the number of items of every kind. In
    // the second body "a" and {} count, the object without a name included, while 7, "x" and null
    // only take a slot each: 2 of 5. A list that is no array, is absent or is broken off gives
    // neither.
    struct Case {
        const char* body;
        int counted;
        std::size_t slots;
    } cases[] = {
        {R"({"OPFileQuery":[{"FileName":"/idea0/2026-12-01/001/a.h264"},{"FileName":"b"},{"FileName":"c"}],"Ret":100})",
         3, 3},
        {R"({"OPFileQuery":[{"FileName":"a"},7,"x",null,{}],"Ret":100})", 2, 5},
        {R"({"OPFileQuery":[],"Ret":100})", 0, 0},
        {R"({"OPFileQuery":{"FileName":"a"},"Ret":100})", 0, 0},
        {R"({"Name":"OPFileQuery","Ret":119})", 0, 0},
        {R"({"OPFileQuery":[{"FileName":"a"})", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<ULVR_FileInfo> records;
        EXPECT_EQ(ULVR_LIB::ReadFileSearchReply(c.body, static_cast<int>(std::strlen(c.body)) + 1, records), c.counted);
        EXPECT_EQ(records.size(), c.slots);
    }
    // The first 20 bytes end inside the first item, after {"Fi, so the text is incomplete JSON and
    // yields no record at all.
    const char body[] = R"({"OPFileQuery":[{"FileName":"a"},{"FileName":"b"}]})";
    std::vector<ULVR_FileInfo> records;
    EXPECT_EQ(ULVR_LIB::ReadFileSearchReply(body, 20, records), 0) << "read no further than the length given";
}

// A JSON array of n copies of the item text.
std::string ListOf(const std::string& item, int n)
{
    std::string list = "[";
    // Room for the items, a comma for each and the two brackets, so a list of a million items
    // grows without reallocating. Three "{}" reserve 3 * 3 + 2 = 11 bytes and use 10.
    list.reserve(static_cast<std::size_t>(n) * (item.size() + 1) + 2);
    for (int i = 0; i < n; ++i)
        list.append(i == 0 ? "" : ",").append(item);
    return list + "]";
}

// Before, each item was looked up from the list's head (a 200 KB answer took 14 s of a library
// worker; the 1,000,000 items below would take hours), and every item took a 276-byte record
// however many the caller could take.
TEST(FileSearchReply, long_lists_are_read_in_one_pass_as_far_as_the_caller_takes)
{
    constexpr int kItems = 1000000;
    const std::string body = R"({"OPFileQuery":)" + ListOf("{}", kItems - 1) + R"(,"Ret":100})";
    // insert(1) puts the named object right after the opening bracket, so the only object stands
    // first and 999,999 zeros follow it.
    const std::string last = R"({"OPFileQuery":)" + ListOf("0", kItems - 1).insert(1, R"({"FileName":"z"},)") + "}";
    // maxRecords limits the slots, not the objects found: with 5, the second list gives the object
    // and four empty slots, so 1 is counted in 5. No time is measured here; an item lookup that
    // starts from the head each time would show as a case that does not finish.
    struct Case {
        const std::string* body;
        int maxRecords;
        int counted;
        std::size_t slots;
    } cases[] = {
        {&body, 10, 10, 10},
        {&body, ULVR_LIB::kMaxFileRecords, ULVR_LIB::kMaxFileRecords, ULVR_LIB::kMaxFileRecords},
        {&last, 1, 1, 1},
        {&last, 5, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxRecords);
        std::vector<ULVR_FileInfo> records;
        EXPECT_EQ(
            ULVR_LIB::ReadFileSearchReply(c.body->c_str(), static_cast<int>(c.body->size()) + 1, records, c.maxRecords),
            c.counted);
        EXPECT_EQ(records.size(), c.slots);
    }
}

// A return of zero does not tell an empty calendar from an answer without a mask or one that
// cannot be read.
TEST(FileSearchReply, calendar_mask_is_read_or_zero)
{
    EXPECT_EQ(ULVR_LIB::ReadCalendarMask(R"({"OPSCalendar":{"Mask":5}})", 27), 5);
    EXPECT_EQ(ULVR_LIB::ReadCalendarMask(R"({"OPSCalendar":{}})", 20), 0);
    EXPECT_EQ(ULVR_LIB::ReadCalendarMask("nonsense", 8), 0);
    EXPECT_EQ(ULVR_LIB::ReadCalendarMask(nullptr, 0), 0);
}

// The converter object between a device's answer and a wait object as receiver.
class DevPtlToUserTest : public testing::Test {
protected:
    sdktest::RuntimeScope runtime;

    // Posts the answer (id, result, the reply body) to a new converter and returns what its
    // receiver got.
    XMSG* Convert(int id, int result, const std::string& body)
    {
        XBASIC::SWaitObj* wait = XBASIC::CreateWaitObj();
        // Nothing here deletes the converter: it ends by itself once it has forwarded the answer,
        // which the check after the wait confirms.
        auto* converter = new ULVR_LIB::CDevPtlToUser(wait->handle, XHandle(0), nullptr);
        auto* reply = new ULVR_LIB::CQHDevPTL();
        if (!body.empty())
            reply->SetBody(body.data(), static_cast<int>(body.size()));
        XMSG* answer = XMSG::NewMsgFrom(XHandle(0), id, result, reply->GetBodyLen(), 0, reply->GetBody(), "", reply);
        // The handle is taken before sending, because the converter may already be gone once the
        // message is on its way.
        const XHandle handle = converter->GetHandle();
        XBASIC::SendMsg(handle, answer);
        // The caller has to release the message, and must check it for null first.
        XMSG* got = XBASIC::WaitReply(wait, 60000, -1);
        EXPECT_TRUE(EventuallyGone(handle)) << "the converter ends after forwarding";
        return got;
    }
    static bool EventuallyGone(XHandle handle)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (XBASIC::IsObjExist(handle) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Asked once more after the loop, so a converter that ends just at the deadline still
        // counts as gone.
        return !XBASIC::IsObjExist(handle);
    }
};

TEST_F(DevPtlToUserTest, answers_reach_the_receiver_converted_and_the_converter_ends)
{
    const std::string three =
        R"({"OPFileQuery":[{"FileName":"/idea0/2026-12-01/001/a.h264"},{"FileName":"/idea0/2026-12-01/001/b.h264"},{"FileName":"/idea0/2026-12-01/001/c.h264"}],"Ret":100})";
    // On success param1 is the size of the converted data: 3 records of 276 bytes make 828, a
    // calendar mask 4, a by-time block 46340. On failure it keeps the device's error, except that
    // "no file found" becomes an empty success. param2 is the file count for a search; for the
    // other two ids it stays the length of the reply body, hence 36 and 11.
    struct Case {
        const char* name;
        int id, result;
        std::string body;
        int param1, param2;
    } cases[] = {
        {"three files", ULVR_LIB::DEV_MSG_FIND_FILE, 0, three + '\0', 828, 3},
        {"no file", ULVR_LIB::DEV_MSG_FIND_FILE, ULVR_LIB::kDevNoFileFound, R"({"Ret":119})", 0, 0},
        {"search timed out", ULVR_LIB::DEV_MSG_FIND_FILE, -99991, "", -99991, 0},
        {"calendar", ULVR_LIB::DEV_MSG_SEARCH_CALENDAR, 0, R"({"OPSCalendar":{"Mask":5},"Ret":100})", 4, 36},
        {"calendar timed out", ULVR_LIB::DEV_MSG_SEARCH_CALENDAR, -99991, "", -99991, 0},
        {"by time", ULVR_LIB::DEV_MSG_FIND_FILE_BY_TIME, 0, "{\"Ret\":100}", 46340, 11},
        {"by time refused", ULVR_LIB::DEV_MSG_FIND_FILE_BY_TIME, -70101, "{\"Ret\":101}", -70101, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XMSG* got = Convert(c.id, c.result, c.body);
        // Ends the test here, since the lines below read through the pointer.
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->id, c.id);
        EXPECT_EQ(got->param1, c.param1);
        EXPECT_EQ(got->param2, c.param2);
        // Only a successful calendar answer carries a mask. It is copied out because pData is a
        // char pointer and promises no alignment for an int32.
        if (c.id == ULVR_LIB::DEV_MSG_SEARCH_CALENDAR && c.param1 == 4) {
            std::int32_t mask = 0;
            std::memcpy(&mask, got->pData, sizeof mask);
            EXPECT_EQ(mask, 5);
        }
        // The block has a fixed size: the 11 bytes of the body come first and the other 46,329 are
        // zero.
        if (c.id == ULVR_LIB::DEV_MSG_FIND_FILE_BY_TIME && c.param1 > 0) {
            EXPECT_EQ(std::string(got->pData, c.body.size()), c.body);
            EXPECT_TRUE(std::all_of(got->pData + c.body.size(), got->pData + 46340, [](char b) { return b == 0; }));
        }
        got->Release();
    }
}

// The claimed length of 100,000 exceeds both the block and the 100-byte body. Cutting it to the
// block size alone would still read 46,340 bytes, far past the body, so the copy has to be bounded
// by what the reply really holds.
TEST_F(DevPtlToUserTest, by_time_body_length_that_lies_is_never_read_past_the_body)
{
    XBASIC::SWaitObj* wait = XBASIC::CreateWaitObj();
    auto* converter = new ULVR_LIB::CDevPtlToUser(wait->handle, XHandle(0), nullptr);
    auto* reply = new ULVR_LIB::CQHDevPTL();
    const std::string body(100, 'b');
    reply->SetBody(body.data(), static_cast<int>(body.size()));
    // param2 claims far more than the reply holds.
    XBASIC::SendMsg(
        converter->GetHandle(),
        XMSG::NewMsgFrom(XHandle(0), ULVR_LIB::DEV_MSG_FIND_FILE_BY_TIME, 0, 100000, 0, reply->GetBody(), "", reply));
    XMSG* got = XBASIC::WaitReply(wait, 60000, -1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->param1, 46340);
    EXPECT_EQ(std::string(got->pData, 100), body);
    // Zeros from byte 100 on show that no neighbouring memory was copied into the block.
    EXPECT_TRUE(std::all_of(got->pData + 100, got->pData + 46340, [](char b) { return b == 0; }));
    got->Release();
}

}  // namespace
