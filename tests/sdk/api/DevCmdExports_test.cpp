// The device command exports and their blocking forms as a program of the SDK's users calls them,
// against a simulated device (tools/devsim): PTZ movement and its repetition, presets and tours,
// recording searches with their records, calendar and by-time block, clock, snapshot, key frame,
// password change, alarm listener; the blocking forms' buffers, codes and time-outs.
#include "UlvarSDK.h"

#include "ExportsHarness.h"

#include "../device/DevsimPeer.h"
#include "../device/SessionHarness.h"
#include "../base/RunOnTestClock.h"
#include "support/private_namespace.h"

#include "base/WaitMsg.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace exports_harness;
using sdktest::DevsimRecord;
using sdktest::RunOnTestClock;

// Recordings of the simulated device: two days of December 2026 on channel folders 001 and 003,
// names with a "[tag]" and a "](n" stream digit.
constexpr const char* kRecordings = R"("recordings": [
  {"FileName": "/idea0/2026-12-01/001/10.00.00-10.10.00[M][@1][0].h264", "BeginTime": "2026-12-01 10:00:00",
   "EndTime": "2026-12-01 10:10:00", "DiskNo": 0, "FileLength": 2048, "SerialNo": 1},
  {"FileName": "/idea0/2026-12-01/001/10.10.00-10.20.00[R](3).h265", "BeginTime": "2026-12-01 10:10:00",
   "EndTime": "2026-12-01 10:20:00", "DiskNo": 0, "FileLength": 4096, "SerialNo": 2},
  {"FileName": "/mnt/sdb/2026-12-01/003/11.00.00-11.30.00[H](2).h264", "BeginTime": "2026-12-01 11:00:00",
   "EndTime": "2026-12-01 11:30:00", "DiskNo": 1, "FileLength": 8192, "SerialNo": 3},
  {"FileName": "/idea0/2026-12-03/001/08.00.00-08.05.00[M](9).h264", "BeginTime": "2026-12-03 08:00:00",
   "EndTime": "2026-12-03 08:05:00", "DiskNo": 0, "FileLength": 100, "SerialNo": 4},
  {"FileName": "/idea0/2026-12-03/000/09.00.00-09.05.00.h264", "BeginTime": "2026-12-03 09:00:00",
   "EndTime": "2026-12-03 09:05:00", "DiskNo": 0, "FileLength": 200, "SerialNo": 5}])";

// The query is value-initialised, so each member not set below goes out as zero. The begin and end
// texts are copied as given and cut to the size of their arrays. The file type "h264" does not
// narrow the simulated device's answer: the searches below also get the .h265 recording back.
ULVR_FileQueryParam FileQuery(const char* begin, const char* end)
{
    ULVR_FileQueryParam query{};
    std::snprintf(query.szBeginTime, sizeof query.szBeginTime, "%s", begin);
    std::snprintf(query.szEndTime, sizeof query.szEndTime, "%s", end);
    std::snprintf(query.szFileType, sizeof query.szFileType, "h264");
    std::snprintf(query.szEvent, sizeof query.szEvent, "*");
    return query;
}

// Differs from FileQuery in naming a low channel and two stream masks. The masks are texts, not
// numbers, and the by-time test finds 0x00105CC8 in the device's request exactly as written here.
ULVR_FileQueryByTimeParam ByTimeQuery(const char* begin, const char* end)
{
    ULVR_FileQueryByTimeParam query{};
    query.nLowChannel = 1;
    std::snprintf(query.szFileType, sizeof query.szFileType, "h264");
    std::snprintf(query.szEvent, sizeof query.szEvent, "*");
    std::snprintf(query.szBeginTime, sizeof query.szBeginTime, "%s", begin);
    std::snprintf(query.szEndTime, sizeof query.szEndTime, "%s", end);
    std::snprintf(query.szHighStreamType, sizeof query.szHighStreamType, "0x00105CC8");
    std::snprintf(query.szLowStreamType, sizeof query.szLowStreamType, "0x00000000");
    return query;
}

// Returns once the runtime's manager has handed on every delayed message due by now, the time-outs
// of pending requests among them: one of no delay sent behind them comes after them.
void AfterDueDelays()
{
    // The wait object's handle is the address the marker message is sent to, so it has to exist
    // before the message is posted.
    XBASIC::SWaitObj* wait = XBASIC::CreateWaitObj();
    XBASIC::SendDelayMsg(wait->handle, XMSG::NewMsg(1), 0);
    XMSG* behind = XBASIC::WaitReply(wait, kAnswerMs, 1);
    // A fatal assertion in a helper leaves only the helper. The calling test goes on, marked as
    // failed, so a caller must not take a return from here as proof that the delays were handed
    // on.
    ASSERT_NE(behind, nullptr);
    behind->Release();
}

// December 2026 is the month with recordings in the table above; any other month asks for an empty
// calendar.
ULVR_CalendarParam Calendar(int year, int month)
{
    ULVR_CalendarParam calendar{};
    calendar.nYear = year;
    calendar.nMonth = month;
    std::snprintf(calendar.szFileType, sizeof calendar.szFileType, "h264");
    std::snprintf(calendar.szEvent, sizeof calendar.szEvent, "*");
    return calendar;
}

// Starts one simulated device, the library and a logged-in session for each test, and stops the
// library again in TearDown. Members are destroyed only after TearDown, so the callback's target
// and the device both outlive the library's stop.
class DevCmdExportsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The device has to run first, because the login below needs its address and port. A fatal
        // failure here skips the test body, but GoogleTest still calls TearDown.
        ASSERT_TRUE(devsim.Start(kRecordings)) << devsim.Error();
        // The address of results goes to the library as the callback's user pointer, so results
        // must stay where it is until ULVR_UnInit has returned.
        const ULVR_InitParam init{0, OnResult, &results};
        ASSERT_EQ(ULVR_Init(&init), 0);
        ULVR_LoginParam login = LoginRecord(devsim.Address(), devsim.Port());
        device = ULVR_DevLoginSyn(&login, kAnswerMs);
        ASSERT_GT(device, 0);
    }
    void TearDown() override
    {
        RunOnTestClock(ULVR_UnInit);
        // This turns each test of the fixture into a leak check as well: a test that leaves a
        // request, a second login or a converter behind fails here if the stop does not remove it.
        EXPECT_EQ(RegisteredObjects(), 0) << "nothing of the library is left after its stop";
    }
    // The qualification is needed: inside the class the plain name finds this member, not the
    // harness function.
    std::vector<std::string> Bodies(int id) { return exports_harness::Bodies(devsim, id); }
    // A member of the last body received with the NETIP id, by path.
    std::string LastMember(int id, const char* path)
    {
        // The two marker texts keep "no such message arrived" apart from "the message lacks this
        // member". Neither can equal printed JSON, so a comparison with an expected value fails
        // and shows which case it was.
        const auto bodies = Bodies(id);
        if (bodies.empty())
            return "<none>";
        XBASIC::CUlvJson json(bodies.back().c_str());
        // The result is compared as printed JSON, so a text keeps its quotes and a number has
        // none: a command reads "\"DirectionLeft\"" while a step reads "4". Expected values in the
        // tests have to be written the same way.
        cJSON* node = json.GetJson(path);
        if (node == nullptr)
            return "<absent>";
        // cJSON allocates the printed text for the caller. It is copied into the string and then
        // given back through cJSON_free, which uses the same allocator hooks as the printing did.
        char* text = cJSON_PrintUnformatted(node);
        std::string value = text;
        cJSON_free(text);
        return value;
    }
    // Gives the preset number of each PTZ message the device has received so far, in order of
    // arrival. A stop shows as "-1", so the list tells both how often a move was repeated and
    // whether a stop followed it.
    std::vector<std::string> PtzPresets()
    {
        std::vector<std::string> presets;
        for (const std::string& body : Bodies(1400)) {
            XBASIC::CUlvJson json(body.c_str());
            // The second argument is -2 so that it cannot be mistaken for the -1 by which the
            // tests recognise a stop.
            presets.push_back(std::to_string(json.GetIntOfObjs("OPPTZControl/Parameter/Preset", -2)));
        }
        return presets;
    }
    // Takes the ids as the text of a JSON array, brackets included: "[1440, 1444]" becomes
    // {"silence": [1440, 1444]}.
    void Silence(const char* ids) { SetFaults(std::string(R"({"silence": )") + ids + "}"); }
    void SetFaults(const std::string& faults)
    {
        // The faults are spliced into the command unquoted, so they must be a complete JSON
        // object. Checking the acknowledgement keeps a mistyped fault from passing as a device
        // that simply behaves normally.
        ASSERT_NE(
            devsim.Command(R"({"cmd": "set_faults", "device": "dev", "faults": )" + faults + "}").find("\"ok\":true"),
            std::string::npos);
    }

    DevsimPeer devsim;
    Results results;
    int device = 0;
};

// The last argument selects the form: 0 starts a move, 1 stops it. Only the stop may leave out the
// command.
TEST_F(DevCmdExportsTest, ptz_move_repeats_until_its_channel_is_stopped_and_ignores_another_channel)
{
    ASSERT_GE(ULVR_DevPtzControl(device, 0, "DirectionLeft", 4, 0), 0);
    // One call was made, so a second and third message can only come from the library's own
    // repetition.
    ASSERT_TRUE(Eventually([&] { return PtzPresets().size() >= 3; })) << "repeated every 300 ms";
    // This stop goes out while channel 0 is still moving. If it were sent to the device, or ended
    // the wrong move, the count of stop forms below would not be exactly one.
    ASSERT_GE(ULVR_DevPtzControl(device, 1, nullptr, 0, 1), 0) << "a stop of another channel";
    ASSERT_GE(ULVR_DevPtzControl(device, 0, nullptr, 0, 1), 0);
    ASSERT_TRUE(Eventually([&] {
        const auto presets = PtzPresets();
        return !presets.empty() && presets.back() == "-1";
    }));
    const auto presets = PtzPresets();
    EXPECT_EQ(std::count(presets.begin(), presets.end(), "-1"), 1) << "only its own channel's stop sends the stop form";
    // The last message is the stop, whose call passed a null command and step 0. It still carries
    // the command and step of the move it ends, so the library has to remember them per move.
    EXPECT_EQ(LastMember(1400, "OPPTZControl/Command"), "\"DirectionLeft\"");
    EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/Step"), "4");
    EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/Channel"), "0");
    EXPECT_EQ(ULVR_DevPtzControl(device, 0, nullptr, 0, 0), ULVR_EE_BAD_PARAM) << "a move needs its command";
    EXPECT_EQ(ULVR_DevPtzControl(device, -1, "DirectionUp", 1, 0), ULVR_EE_BAD_PARAM);
}

TEST_F(DevCmdExportsTest, ptz_move_stops_by_itself_when_no_call_came_for_16_seconds)
{
    ASSERT_GE(ULVR_DevPtzControl(device, 2, "ZoomTile", 3, 0), 0);
    // The first message must be at the device before the clock jumps, otherwise the test would not
    // show a running move being ended.
    ASSERT_TRUE(Eventually([&] { return !PtzPresets().empty(); }));
    // Moves the test clock 17 seconds on instead of sleeping. That is one second past the
    // 16-second limit, and no further call was made in between.
    sys::advance_tick_for_test(17000);
    ASSERT_TRUE(Eventually([&] {
        const auto presets = PtzPresets();
        return !presets.empty() && presets.back() == "-1";
    }));
    EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/Channel"), "2");
}

TEST_F(DevCmdExportsTest, presets_and_tours_send_the_template_with_only_their_members_changed)
{
    // One row per export: the call, the command it must produce and the four numbers expected in
    // the message. Where a call gives no value the row holds the template's own: preset 65535,
    // step 5 or tour 0. "SetPreset" for example gives only channel 1 and preset 7, so step 5 and
    // tour 0 remain.
    struct Case {
        std::function<int()> call;
        const char* command;
        int channel, preset, step, tour;
    } cases[] = {
        {[&] { return ULVR_DevPtzPreset(device, 1, "SetPreset", 7); }, "SetPreset", 1, 7, 5, 0},
        {[&] { return ULVR_SetPtzTourPoint(device, 2, 3, 9, 4, 1); }, "AddTour", 2, 3, 9, 4},
        {[&] { return ULVR_SetPtzTourPoint(device, 2, 3, 9, 4, 0); }, "DeleteTour", 2, 3, 9, 4},
        {[&] { return ULVR_DevPtzTour(device, 0, 6, 1); }, "StartTour", 0, 65535, 5, 6},
        {[&] { return ULVR_DevPtzTour(device, 0, 6, 0); }, "StopTour", 0, 65535, 5, 6},
        {[&] { return ULVR_DeleteDevPtzTour(device, 3, 2); }, "ClearTour", 3, 65535, 5, 2},
    };
    // Results pile up over the whole test, so each round waits for one more than the last. Waiting
    // for just one would be met at once by the first round's answer.
    std::size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_GE(c.call(), 0);
        // The answer also proves that the device has received the request, so the LastMember calls
        // below read this round's message and not the previous one.
        ASSERT_TRUE(results.WaitFor(ULVR_MSG_SET_SYS_CONFIG, ++answered));
        const Result answer = results.WithId(ULVR_MSG_SET_SYS_CONFIG).back();
        EXPECT_EQ(answer.param1, 0);
        // 1401 is the reply id to the request 1400 whose bodies are checked below.
        EXPECT_EQ(answer.param3, 1401);
        EXPECT_EQ(answer.seq, 0);
        EXPECT_EQ(LastMember(1400, "Name"), "\"OPPTZControl\"");
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Command"), std::string("\"") + c.command + "\"");
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/Channel"), std::to_string(c.channel));
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/Preset"), std::to_string(c.preset));
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/Step"), std::to_string(c.step));
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/Tour"), std::to_string(c.tour));
        // From here on the members belong to the template and no call can set them. AUX and POINT
        // are compared as whole printed texts, so an added, missing or reordered member fails too.
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/MenuOpts"), "\"Enter\"");
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/Pattern"), "\"SetBegin\"");
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/AUX"), R"({"Number":0,"Status":"On"})");
        EXPECT_EQ(LastMember(1400, "OPPTZControl/Parameter/POINT"), R"({"bottom":0,"left":0,"right":0,"top":0})");
    }
    EXPECT_EQ(ULVR_DevPtzPreset(device, 0, nullptr, 1), ULVR_EE_BAD_PARAM);
}

TEST_F(DevCmdExportsTest, file_search_hands_the_caller_one_record_per_file_with_the_name_forms_read)
{
    const ULVR_FileQueryParam query = FileQuery("2026-12-01 00:00:00", "2026-12-01 23:59:59");
    // The 41 is the caller's own sequence number, which has to come back unchanged with the
    // result.
    ASSERT_GE(ULVR_DevFindFile(device, &query, kAnswerMs, 41), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_FIND_FILE));
    const Result found = results.WithId(ULVR_MSG_FIND_FILE).at(0);
    EXPECT_EQ(found.seq, 41);
    EXPECT_EQ(found.object, device);
    // For a search that found something, param2 is the number of records and param1 their size in
    // bytes: 828 / 3 = 276 bytes per record. A change of the record layout shows up here first.
    ASSERT_EQ(found.param2, 3);
    ASSERT_EQ(found.param1, 828);
    ASSERT_EQ(found.raw.size(), 828u);
    std::vector<ULVR_FileInfo> files(3);
    // The raw bytes sit in a string, which promises no alignment for a record, so they are copied
    // into real records before being read.
    std::memcpy(files.data(), found.raw.data(), 828);
    // Channels count from 0 while folders count from 1: folder 001 gives channel 0 and folder 003
    // gives channel 2.
    EXPECT_EQ(files[0].nChannel, 0);
    EXPECT_EQ(files[0].nFileLength, 2048);
    EXPECT_EQ(files[0].nSerialNo, 1);
    // The name "[M][@1][0]" holds three bracketed parts but no "](n", so the stream is 0 and the
    // tag is the first part only. In the next name, "[R](3)" gives tag R and stream 3.
    EXPECT_EQ(files[0].nStream, 0);
    EXPECT_STREQ(files[0].szFileType, "h264");
    EXPECT_STREQ(files[0].szTag, "M");
    EXPECT_STREQ(files[0].szBeginTime, "2026-12-01 10:00:00");
    EXPECT_STREQ(files[0].szEndTime, "2026-12-01 10:10:00");
    EXPECT_STREQ(files[0].szFileName, "/idea0/2026-12-01/001/10.00.00-10.10.00[M][@1][0].h264");
    EXPECT_EQ(files[1].nStream, 3);
    // The type is read from the name's extension, not from the query, which asked for h264.
    EXPECT_STREQ(files[1].szFileType, "h265");
    EXPECT_STREQ(files[1].szTag, "R");
    EXPECT_EQ(files[2].nChannel, 2) << "folder 003 below /mnt/sd<c>";
    EXPECT_EQ(files[2].nDiskNo, 1);
    EXPECT_EQ(files[2].nStream, 2);
    EXPECT_STREQ(files[2].szTag, "H");
    EXPECT_EQ(LastMember(1440, "OPFileQuery/BeginTime"), "\"2026-12-01 00:00:00\"");
    EXPECT_EQ(LastMember(1440, "OPFileQuery/DriverTypeMask"), "\"0x0000FFFF\"");
    EXPECT_EQ(LastMember(1440, "OPFileQuery/StreamType"), "\"0x0\"");
}

TEST_F(DevCmdExportsTest, file_search_without_recordings_reaches_the_caller_as_zero_and_zero)
{
    const ULVR_FileQueryParam query = FileQuery("2025-01-01 00:00:00", "2025-01-01 23:59:59");
    ASSERT_GE(ULVR_DevFindFile(device, &query, kAnswerMs, 7), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_FIND_FILE));
    const Result found = results.WithId(ULVR_MSG_FIND_FILE).at(0);
    EXPECT_EQ(found.param1, 0) << "the device's Ret 119 is no error";
    EXPECT_EQ(found.param2, 0);
    ULVR_FileInfo files[2];
    // The blocking form gives the same empty result as a plain count of 0, so a caller must not
    // treat 0 as a failure.
    EXPECT_EQ(ULVR_DevFindFileSyn(device, &query, files, 2, kAnswerMs), 0);
    // The posted form answers a null query with the bad-parameter code. The blocking form gives
    // the small-buffer code for the same mistake.
    EXPECT_EQ(ULVR_DevFindFile(device, nullptr, 5000, 7), ULVR_EE_BAD_PARAM);
}

TEST_F(DevCmdExportsTest, blocking_file_search_copies_at_most_the_callers_count)
{
    const ULVR_FileQueryParam query = FileQuery("2026-12-01 00:00:00", "2026-12-31 23:59:59");
    std::vector<ULVR_FileInfo> files(4);
    // The fill makes any write past the allowed count visible, since an untouched record keeps
    // 0xAB in its first name byte.
    std::memset(files.data(), 0xAB, files.size() * sizeof(ULVR_FileInfo));
    // The return value is the number of records copied, not the number found, so a full array does
    // not tell the caller whether there were more.
    EXPECT_EQ(ULVR_DevFindFileSyn(device, &query, files.data(), 2, kAnswerMs), 2) << "five found";
    EXPECT_STREQ(files[1].szFileName, "/idea0/2026-12-01/001/10.10.00-10.20.00[R](3).h265");
    EXPECT_EQ(static_cast<unsigned char>(files[2].szFileName[0]), 0xAB) << "nothing past the second record";
    // The same array is used again with room for four, so the record that had to stay untouched
    // before is now filled.
    EXPECT_EQ(ULVR_DevFindFileSyn(device, &query, files.data(), 4, kAnswerMs), 4);
    // The fourth recording is named "[M](9)", which falls back to stream 0. The (3) in the second
    // recording's name is taken as it stands.
    EXPECT_EQ(files[3].nStream, 0) << "a digit above 4 is no stream";
    // A null query, a null array and a count of 0 share one code. The code alone does not tell the
    // caller which argument was at fault.
    EXPECT_EQ(ULVR_DevFindFileSyn(device, nullptr, files.data(), 2, 5000), ULVR_EE_BUFFER_SMALL);
    EXPECT_EQ(ULVR_DevFindFileSyn(device, &query, nullptr, 2, 5000), ULVR_EE_BUFFER_SMALL);
    EXPECT_EQ(ULVR_DevFindFileSyn(device, &query, files.data(), 0, 5000), ULVR_EE_BUFFER_SMALL);
    EXPECT_TRUE(results.WithId(ULVR_MSG_FIND_FILE).empty()) << "blocking answers never reach the callback";
}

TEST_F(DevCmdExportsTest, calendar_gives_the_day_mask_and_the_answer_length)
{
    const ULVR_CalendarParam december = Calendar(2026, 12);
    // Starts at -1, a value the expected masks cannot equal, so a mask that was never written is
    // noticed.
    std::int32_t mask = -1;
    const int length = ULVR_SearchCalendarSyn(device, &december, &mask, kAnswerMs);
    EXPECT_GT(length, 0);
    // Day d is bit d - 1: the recordings of 1 and 3 December set bits 0 and 2, which makes 0b101.
    // Two or three recordings on one day still set one bit.
    EXPECT_EQ(mask, 0b101) << "days 1 and 3";
    EXPECT_EQ(LastMember(1446, "OPSCalendar/Year"), "2026");
    EXPECT_EQ(LastMember(1446, "OPSCalendar/Month"), "12");
    const ULVR_CalendarParam may = Calendar(2026, 5);
    // A month without recordings is still a success with a positive answer length. The mask holds
    // December's 0b101 from before, so the 0 below shows that it was overwritten.
    EXPECT_GT(ULVR_SearchCalendarSyn(device, &may, &mask, kAnswerMs), 0);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(ULVR_SearchCalendarSyn(device, nullptr, &mask, 5000), ULVR_EE_BUFFER_SMALL);
}

TEST_F(DevCmdExportsTest, by_time_block_holds_the_answer_and_zeros_after_it)
{
    const ULVR_FileQueryByTimeParam query = ByTimeQuery("2026-12-01 00:00:00", "2026-12-01 23:59:59");
    // The 64 bytes past the block are a guard zone. The filler is not zero, so the zeroed rest of
    // the block and the untouched guard can be told apart.
    std::vector<char> block(ULVR_FILE_BY_TIME_BLOCK_SIZE + 64, '\x5A');
    const int length = ULVR_DevFindFileByTimeSyn(device, &query, block.data(), kAnswerMs);
    ASSERT_GT(length, 0);
    // The answer must be shorter than the block, or there would be no remainder for the zero check
    // below to look at.
    ASSERT_LT(length, ULVR_FILE_BY_TIME_BLOCK_SIZE);
    // strnlen stops at the first NUL but reads no further than the returned length, so the text is
    // right whether or not that length counts a NUL.
    const std::string text(block.data(), strnlen(block.data(), length));
    EXPECT_NE(text.find("\"OPFileQuery\""), std::string::npos);
    EXPECT_NE(text.find("2026-12-01 11:00:00"), std::string::npos);
    EXPECT_TRUE(std::all_of(block.begin() + length, block.begin() + ULVR_FILE_BY_TIME_BLOCK_SIZE,
                            [](char c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(block.begin() + ULVR_FILE_BY_TIME_BLOCK_SIZE, block.end(), [](char c) {
        return c == '\x5A';
    })) << "nothing written past the block";
    EXPECT_EQ(LastMember(1444, "OPFileQuery/LowChannel"), "1");
    EXPECT_EQ(LastMember(1444, "OPFileQuery/HighStreamType"), "\"0x00105CC8\"");
}

TEST_F(DevCmdExportsTest, by_time_answer_longer_than_the_block_fills_only_the_block)
{
    ASSERT_NE(
        devsim
            .Command(
                R"({"cmd": "set_faults", "device": "dev", "faults": {"oversized": {"ids": [1444], "length": 60000}}})")
            .find("\"ok\":true"),
        std::string::npos);
    const ULVR_FileQueryByTimeParam query = ByTimeQuery("2026-12-01 00:00:00", "2026-12-01 23:59:59");
    std::vector<char> block(ULVR_FILE_BY_TIME_BLOCK_SIZE + 64, '\x5A');
    // The return value is the full length of the answer, not the number of bytes copied. A caller
    // has to limit it to the block size before using it as an index.
    EXPECT_EQ(ULVR_DevFindFileByTimeSyn(device, &query, block.data(), kAnswerMs), 60000);
    // The last byte of the block is answer text here, so a cut answer has no terminating NUL and
    // the block must not be read as a C string.
    EXPECT_EQ(block[ULVR_FILE_BY_TIME_BLOCK_SIZE - 1], ' ') << "the answer's padding fills the block";
    EXPECT_TRUE(
        std::all_of(block.begin() + ULVR_FILE_BY_TIME_BLOCK_SIZE, block.end(), [](char c) { return c == '\x5A'; }));
}

TEST_F(DevCmdExportsTest, blocking_configuration_reads_copy_or_give_the_needed_length)
{
    char buffer[4096];
    // The length works both ways: it goes in as the buffer's capacity and comes out as the length
    // of the answer, its NUL counted. It must therefore be set again before each call, as the
    // lines below do.
    int32_t length = sizeof buffer;
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", buffer, &length, kAnswerMs, 1042), 0);
    ASSERT_GT(length, 0);
    EXPECT_EQ(buffer[length - 1], '\0') << "the JSON text with its NUL";
    EXPECT_NE(std::string(buffer).find("\"HostIP\""), std::string::npos);
    const int needed = length;

    char small[16];
    // A known fill shows that a buffer which is too small is left alone altogether, not filled
    // with the first part of the text.
    std::memset(small, 'x', sizeof small);
    length = sizeof small;
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", small, &length, kAnswerMs, 1042),
              ULVR_EE_BUFFER_SMALL);
    EXPECT_EQ(length, needed);
    EXPECT_TRUE(std::all_of(small, small + sizeof small, [](char c) { return c == 'x'; })) << "buffer untouched";

    length = sizeof buffer;
    // A null buffer asks for the length only. The capacity passed with it is large enough, so the
    // code comes from the missing buffer, and the needed length is reported all the same.
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", nullptr, &length, kAnswerMs, 1042),
              ULVR_EE_BUFFER_SMALL);
    EXPECT_EQ(length, needed);

    length = sizeof buffer;
    // The device's refusal 607 reaches the caller as -70607, the same form in which the password
    // test below sees the device's 203 as -70203.
    EXPECT_EQ(ULVR_DevGetChnConfigSyn(device, 0, "General.Location", buffer, &length, kAnswerMs, 1042), -70607)
        << "the device knows no channel section; its refusal comes with its answer";
    EXPECT_EQ(ULVR_DevGetChnConfigSyn(device, -1, "General.Location", buffer, &length, 5000, 1042), ULVR_EE_BAD_PARAM);
    EXPECT_TRUE(results.WithId(ULVR_MSG_GET_SYS_CONFIG).empty());
}

TEST_F(DevCmdExportsTest, blocking_configuration_writes_keep_the_result_without_an_out_buffer)
{
    const std::string value = R"({"Name": "General.Location", "General.Location": {"Language": "German"}})";
    // The length passed counts the terminating NUL, hence the size plus one. With neither an out
    // buffer nor a length the result code is all the caller gets, and it must still be 0.
    EXPECT_EQ(ULVR_DevSetSysConfigSyn(device, "General.Location", value.c_str(), static_cast<int>(value.size()) + 1,
                                      nullptr, nullptr, kAnswerMs, 1040),
              0);
    char out[256];
    int32_t length = sizeof out;
    EXPECT_EQ(ULVR_DevSetSysConfigSyn(device, "General.Location", value.c_str(), static_cast<int>(value.size()) + 1,
                                      out, &length, kAnswerMs, 1040),
              0);
    EXPECT_NE(std::string(out, strnlen(out, length)).find("\"Ret\":100"), std::string::npos);
    char tiny[4];
    length = sizeof tiny;
    EXPECT_EQ(ULVR_DevSetChnConfigSyn(device, 1, "General.Location", value.c_str(), static_cast<int>(value.size()) + 1,
                                      tiny, &length, kAnswerMs, 1040),
              ULVR_EE_BUFFER_SMALL);
    // The four bytes passed in have been replaced by the length the answer needs, so the caller
    // can tell how large a buffer it takes.
    EXPECT_GT(length, 4);
    EXPECT_EQ(ULVR_DevSetSysConfigSyn(device, "General.Location", nullptr, 4, out, &length, 5000, 1040),
              ULVR_EE_BAD_PARAM);
}

// Every blocking form against a device that stays silent, and one whose answers come late.
TEST_F(DevCmdExportsTest, blocking_forms_give_the_time_out_code_when_no_answer_or_a_late_one_comes)
{
    char buffer[1024];
    int32_t length = 0;
    const ULVR_FileQueryParam files = FileQuery("2026-12-01 00:00:00", "2026-12-01 23:59:59");
    const ULVR_FileQueryByTimeParam byTime = ByTimeQuery("2026-12-01 00:00:00", "2026-12-01 23:59:59");
    const ULVR_CalendarParam calendar = Calendar(2026, 12);
    ULVR_FileInfo records[2];
    std::vector<char> block(ULVR_FILE_BY_TIME_BLOCK_SIZE);
    std::int32_t mask = 0;
    // Seven calls, one for each blocking form, which use only five request ids: the system and
    // channel reads share 1042, the writes 1040. The configuration calls reset the length each
    // time because the call before may have changed it.
    struct Case {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"get sys",
         [&] {
             length = sizeof buffer;
             return ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", buffer, &length, 600, 1042);
         }},
        {"get chn",
         [&] {
             length = sizeof buffer;
             return ULVR_DevGetChnConfigSyn(device, 0, "NetWork.NetCommon", buffer, &length, 600, 1042);
         }},
        {"set sys",
         [&] {
             length = sizeof buffer;
             return ULVR_DevSetSysConfigSyn(device, "General.Location", "{}", 3, buffer, &length, 600, 1040);
         }},
        {"set chn",
         [&] {
             length = sizeof buffer;
             return ULVR_DevSetChnConfigSyn(device, 0, "General.Location", "{}", 3, buffer, &length, 600, 1040);
         }},
        {"files", [&] { return ULVR_DevFindFileSyn(device, &files, records, 2, 600); }},
        {"by time", [&] { return ULVR_DevFindFileByTimeSyn(device, &byTime, block.data(), 600); }},
        {"calendar", [&] { return ULVR_SearchCalendarSyn(device, &calendar, &mask, 600); }},
    };
    // The first round: the device takes the requests but sends nothing back, so only the 600 ms
    // limit can end each call.
    Silence("[1040, 1042, 1440, 1444, 1446]");
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), ULVR_EE_TIMEOUT) << c.name << " against silence";
    // The silence is lifted before the second round, in which the answers do exist but are kept
    // back.
    ASSERT_NE(devsim.Command(R"({"cmd": "clear_faults", "device": "dev"})").find("\"ok\":true"), std::string::npos);
    // Each answer is held until every wait is over: it comes only once the test lets it go.
    SetFaults(R"({"hold": [1040, 1042, 1440, 1444, 1446]})");
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), ULVR_EE_TIMEOUT) << c.name << " answered late";
    // The session's own time-outs of the late requests come first, as they do when answers are
    // late in earnest: an answer the session still waited for would go to a wait that has ended.
    // The device has every request of both rounds, so the session has sent each; an answer to a
    // request posted after that shows the session has counted each one's time from before the clock
    // moves.
    ASSERT_TRUE(Eventually([&] {
        DevsimRecord record(devsim.Record());
        int asked = 0;
        for (const int id : {1040, 1042, 1440, 1444, 1446})
            asked += record.Messages(id);
        // Each of the seven calls was made in both rounds, so the device must have 14 requests in
        // all.
        return asked == 2 * static_cast<int>(std::size(cases));
    }));
    // This request uses an id that is not held back, and its result comes under the caller's own
    // message id 12400, which lies outside the range checked at the end.
    ASSERT_GE(ULVR_DevSendData(device, "SystemInfo", nullptr, 0, 0, kAnswerMs, 1020, 12400), 0);
    ASSERT_TRUE(results.WaitFor(12400));
    // 600 is the time-out given to the late requests, so the jump makes all of them due. The next
    // line waits until those time-outs have been handed on.
    sys::advance_tick_for_test(600);
    AfterDueDelays();
    // An empty hold list releases the kept answers. Doing this before the time-outs have run would
    // let the session match them to requests it still counts as open.
    SetFaults(R"({"hold": []})");
    length = sizeof buffer;
    // Its answer follows the late ones on the same link.
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", buffer, &length, kAnswerMs, 1042), 0)
        << "the session still answers once the late answers are in";
    // The session hands a reply nobody waits for any more to its user as a message the device sent
    // unasked (its NETIP id); the answers of the blocking forms never come.
    for (const int replyId : {1041, 1043, 1441, 1445, 1447})
        EXPECT_TRUE(results.WaitFor(replyId)) << "the late reply " << replyId << " reaches the callback";
    // The late replies arrive under their NETIP ids. None may show up under the result ids of the
    // posted forms, which a caller would take for answers to requests of its own.
    for (const Result& r : results.All())
        EXPECT_FALSE(r.id >= ULVR_MSG_GET_SYS_CONFIG && r.id <= 12111) << r.id;
}

TEST_F(DevCmdExportsTest, blocking_forms_of_a_dead_handle_give_its_code_at_once)
{
    char buffer[64];
    int32_t length = sizeof buffer;
    const ULVR_FileQueryParam files = FileQuery("2026-12-01 00:00:00", "2026-12-01 23:59:59");
    const ULVR_CalendarParam calendar = Calendar(2026, 12);
    ULVR_FileInfo records[1];
    std::int32_t mask = 0;
    // A handle the library did not give out, while a live device exists beside it.
    const int dead = 0x7FFF0001;
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(dead, "NetWork.NetCommon", buffer, &length, 5000, 1042), ULVR_EE_OBJ_NOT_EXIST);
    // The value text is null here, which for a live device gives the bad-parameter code. The
    // handle's code wins, so the handle is looked at first.
    EXPECT_EQ(ULVR_DevSetSysConfigSyn(dead, "x", nullptr, 0, nullptr, nullptr, 5000, 1040), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_ULVR_DevSnapSyn(dead, 0, nullptr, buffer, &length), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_DevFindFileSyn(dead, &files, records, 1, 5000), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_SearchCalendarSyn(dead, &calendar, &mask, 5000), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_DevSnap(dead, 0, nullptr, 3), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_MakeKeyFrame(dead, 0, 0), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_DevSetAlarmListener(dead, 1), ULVR_EE_OBJ_NOT_EXIST);
}

TEST_F(DevCmdExportsTest, snapshot_hands_over_the_jpeg_picture_of_the_channel)
{
    ASSERT_GE(ULVR_DevSnap(device, 2, nullptr, 9), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_SNAP));
    const Result snap = results.WithId(ULVR_MSG_SNAP).at(0);
    EXPECT_EQ(snap.param1, 0);
    EXPECT_EQ(snap.seq, 9);
    ASSERT_GT(snap.raw.size(), 100u);
    // FF D8 and FF D9 are the JPEG markers for the start and end of an image, so both ends of the
    // picture arrived uncut.
    EXPECT_EQ(snap.raw.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(snap.raw.substr(snap.raw.size() - 2), "\xFF\xD9");
    EXPECT_NE(snap.raw.find("channel 2"), std::string::npos);
    EXPECT_EQ(LastMember(1560, "OPSNAP/Channel"), "2");

    std::vector<char> picture(4096);
    int32_t length = static_cast<int32_t>(picture.size());
    EXPECT_EQ(ULVR_ULVR_DevSnapSyn(device, 2, nullptr, picture.data(), &length), 0);
    // The simulated device gives the same picture for the same channel, so the two forms can be
    // compared byte for byte. The length covers the picture only, with no NUL added.
    EXPECT_EQ(std::string(picture.data(), length), snap.raw);
    char small[8];
    length = sizeof small;
    EXPECT_EQ(ULVR_ULVR_DevSnapSyn(device, 2, nullptr, small, &length), ULVR_EE_BUFFER_SMALL);
    // As with the configuration reads, a buffer that is too small still yields the needed length,
    // here the size of the picture.
    EXPECT_EQ(length, static_cast<int32_t>(snap.raw.size()));
    EXPECT_EQ(ULVR_ULVR_DevSnapSyn(device, -1, nullptr, small, &length), ULVR_EE_BAD_PARAM);
    EXPECT_EQ(ULVR_DevSnap(device, -1, nullptr, 9), ULVR_EE_BAD_PARAM);
}

TEST_F(DevCmdExportsTest, clock_text_reaches_the_device_as_a_text_whatever_it_holds)
{
    // The second text closes the quote and goes on with a "Name" member of its own. Pasted into
    // the message unescaped it would change the request, so the device must see it as one odd
    // clock text and refuse it.
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"2026-12-13 08:30:00", 0},
        {"2026-12-13 08:30:00\", \"Name\": \"OPMachine", -70608},
    };
    std::size_t answered = 0;
    for (const Case& c : cases) {
        ASSERT_GE(ULVR_DevSynTime(device, c.text, 33), 0);
        ASSERT_TRUE(results.WaitFor(ULVR_MSG_SET_SYS_CONFIG, ++answered));
        EXPECT_EQ(results.WithId(ULVR_MSG_SET_SYS_CONFIG).back().param1, c.result) << c.text;
        EXPECT_EQ(results.WithId(ULVR_MSG_SET_SYS_CONFIG).back().seq, 33);
        EXPECT_EQ(LastMember(1450, "Name"), "\"OPTimeSetting\"");
        // The expected value is again printed JSON: the first 19 characters are the clock itself,
        // and each quote in the remainder appears escaped. The first text has just 19 characters,
        // so only the closing quote follows.
        EXPECT_EQ(LastMember(1450, "OPTimeSetting"),
                  "\"" + std::string(c.text).substr(0, 19) +
                      (std::strlen(c.text) > 19 ? "\\\", \\\"Name\\\": \\\"OPMachine\"" : "\""));
    }
    ASSERT_GE(ULVR_DevSynTime(device, "", 34), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_SET_SYS_CONFIG, ++answered));
    EXPECT_EQ(results.WithId(ULVR_MSG_SET_SYS_CONFIG).back().param1, 0);
    const std::string local = LastMember(1450, "OPTimeSetting");
    // A clock text of 19 characters plus its two JSON quotes makes 21. The opening quote is at
    // index 0 and the year at 1 to 4, which puts the first dash at 5 and the first colon at 14.
    EXPECT_EQ(local.size(), 21u) << local;
    EXPECT_EQ(local[5], '-');
    EXPECT_EQ(local[14], ':');
}

TEST_F(DevCmdExportsTest, key_frame_request_carries_channel_and_stream_and_answers_no_one)
{
    ASSERT_GE(ULVR_MakeKeyFrame(device, 3, 1), 0);
    ASSERT_TRUE(Eventually([&] { return DevsimRecord(devsim.Record()).Messages(1562) == 1; }));
    DevsimRecord record(devsim.Record());
    // The record holds all messages of the session, the login's among them, so those with other
    // ids are passed over.
    for (int i = 0; i < record.Count("record/messages"); ++i) {
        cJSON* message = record.Item("record/messages", i);
        if (cJSON_GetObjectItem(message, "id")->valueint != 1562)
            continue;
        EXPECT_EQ(cJSON_GetObjectItem(message, "channel")->valueint, 3);
        // The stream number travels in the header's end byte, not in a JSON body, so it has to be
        // read from the recorded message itself.
        EXPECT_EQ(cJSON_GetObjectItem(message, "end")->valueint, 1);
    }
    // An answered request after it: its answer comes after the key frame's would have.
    char buffer[2048];
    int32_t length = sizeof buffer;
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", buffer, &length, kAnswerMs, 1042), 0);
    // This second request is answered through the callback. Once its result is there, anything
    // queued for the callback earlier has been delivered too, so the empty check below does not
    // merely look too soon.
    ASSERT_GE(ULVR_DevSynTime(device, "2026-12-13 08:30:00", 1), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_SET_SYS_CONFIG));
    EXPECT_TRUE(results.WithId(12100).empty());
}

TEST_F(DevCmdExportsTest, password_change_lets_the_new_password_log_in_and_a_wrong_one_is_refused)
{
    ULVR_UserPassParam change{};
    std::snprintf(change.szUserName, sizeof change.szUserName, "admin");
    std::snprintf(change.szPassword, sizeof change.szPassword, "wrong");
    // The new password contains a quote, so it only survives the way to the device if it is
    // escaped in the JSON.
    std::snprintf(change.szNewPassword, sizeof change.szNewPassword, "n3w\"pass");
    ASSERT_GE(ULVR_DevModifyIPConfig(device, &change, 0, 21, kAnswerMs), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_SET_SYS_CONFIG));
    // The device's own code is 203, as its record shows below, and the caller gets it as -70203.
    EXPECT_EQ(results.WithId(ULVR_MSG_SET_SYS_CONFIG).back().param1, -70203);
    std::snprintf(change.szPassword, sizeof change.szPassword, "secret");
    ASSERT_GE(ULVR_DevModifyIPConfig(device, &change, 0, 22, kAnswerMs), 0);
    // Waits for the second result of this id, as the refusal is still in the list.
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_SET_SYS_CONFIG, 2));
    const Result answer = results.WithId(ULVR_MSG_SET_SYS_CONFIG).back();
    EXPECT_EQ(answer.param1, 0);
    EXPECT_EQ(answer.seq, 22);
    EXPECT_EQ(LastMember(1488, "EncryptType"), "\"MD5\"");
    EXPECT_EQ(LastMember(1488, "UserName"), "\"admin\"");
    DevsimRecord record(devsim.Record());
    ASSERT_EQ(record.Count("record/password_changes"), 2);
    EXPECT_EQ(record.Int("record/password_changes[0]/ret", 0), 203);
    EXPECT_EQ(record.Int("record/password_changes[1]/ret", 0), 100);
    // A fresh login is the real proof: only the device's stored password decides it. The second
    // device object is left to the fixture's stop.
    ULVR_LoginParam login = LoginRecord(devsim.Address(), devsim.Port(), "n3w\"pass");
    const int again = ULVR_DevLoginSyn(&login, kAnswerMs);
    EXPECT_GT(again, 0);
    EXPECT_EQ(ULVR_DevModifyIPConfig(device, nullptr, 0, 22, 5000), ULVR_EE_BAD_PARAM);
}

TEST_F(DevCmdExportsTest, alarm_listener_passes_the_devices_alarms_on_and_unsubscribes)
{
    ASSERT_GE(ULVR_DevSetAlarmListener(device, 1), 0);
    ASSERT_TRUE(results.WaitFor(ULVR_MSG_ALARM));
    const Result alarm = results.WithId(ULVR_MSG_ALARM).at(0);
    EXPECT_EQ(alarm.object, device);
    EXPECT_NE(alarm.text.find("VideoMotion"), std::string::npos);
    // The same export with 0 ends the subscription. The message 1502 at the device shows that the
    // library tells the device and does not merely drop the alarms itself.
    ASSERT_GE(ULVR_DevSetAlarmListener(device, 0), 0);
    EXPECT_TRUE(Eventually([&] { return DevsimRecord(devsim.Record()).Messages(1502) == 1; }));
}

TEST_F(DevCmdExportsTest, blocking_login_refused_or_unreachable_leaves_no_device)
{
    ULVR_LoginParam wrong = LoginRecord(devsim.Address(), devsim.Port(), "bad");
    // The count includes the fixture's own logged-in device, so the checks below compare with this
    // number and not with zero.
    const int objects = RegisteredObjects();
    // The refusal is an answer: a minute to come in, long against a busy machine's delays.
    EXPECT_EQ(ULVR_DevLoginSyn(&wrong, kAnswerMs), -70203);
    // The device object may go shortly after the blocking call has returned, so the count is
    // polled instead of being read once.
    EXPECT_TRUE(Eventually([&] { return RegisteredObjects() == objects; })) << "the refused device object is gone";
    ULVR_LoginParam closed = LoginRecord(devsim.Address(), 1);
    const int result = ULVR_DevLoginSyn(&closed, 2000);
    // Only the sign is checked, since a closed port may be refused at once or run into the
    // 2-second limit, depending on the system.
    EXPECT_LT(result, 0);
    EXPECT_TRUE(Eventually([&] { return RegisteredObjects() == objects; }));
    EXPECT_EQ(ULVR_DevLoginSyn(nullptr, 1000), ULVR_EE_BAD_PARAM);
    ULVR_LoginParam empty = LoginRecord("", 34567);
    EXPECT_EQ(ULVR_DevLoginSyn(&empty, 1000), ULVR_EE_BAD_PARAM);
    EXPECT_TRUE(results.WithId(ULVR_MSG_LOGIN).empty()) << "the blocking login's answer goes to its waiter only";
    EXPECT_FALSE(results.WithId(ULVR_MSG_DEV_STATE).empty()) << "its state message reaches the callback";
}

TEST_F(DevCmdExportsTest, blocking_device_search_refuses_a_missing_array_before_searching)
{
    // These calls are turned down for their arguments before anything is broadcast, so the test
    // can run outside the private network namespace.
    ULVR_DevSearchInfo found[1];
    EXPECT_EQ(ULVR_SearchDevicesSyn(nullptr, 4), ULVR_EE_BAD_PARAM);
    EXPECT_EQ(ULVR_SearchDevicesSyn(found, 0), ULVR_EE_BAD_PARAM);
}

// A stop while the device has not answered a search: the converter waiting for the answer ends
// with the library (the fixture's stop finds nothing left).
TEST_F(DevCmdExportsTest, a_stop_while_searches_wait_for_their_answers_leaves_no_converter)
{
    Silence("[1440, 1444, 1446]");
    const ULVR_FileQueryParam query = FileQuery("2026-12-01 00:00:00", "2026-12-01 23:59:59");
    // A minute is far longer than the test runs, so no search ends by its own time-out and all
    // five are still open when TearDown stops the library.
    for (int i = 0; i < 5; ++i)
        ASSERT_GE(ULVR_DevFindFile(device, &query, 60000, i), 0);
    // Without this wait the stop could come before the requests were sent, and the case of an
    // answer still outstanding would not be tested.
    ASSERT_TRUE(Eventually([&] { return DevsimRecord(devsim.Record()).Messages(1440) == 5; }));
}

// Uses no fixture, so ULVR_Init has not been called. The calls have to return a code instead of
// waiting for a library that is not running.
TEST(DevCmdExportsNotStarted, commands_and_blocking_forms_refuse_at_once)
{
    char buffer[64];
    int32_t length = sizeof buffer;
    const ULVR_FileQueryParam files = FileQuery("2026-12-01 00:00:00", "2026-12-01 23:59:59");
    ULVR_FileInfo records[1];
    ULVR_LoginParam login = LoginRecord("127.0.0.1", 34567);
    EXPECT_EQ(ULVR_DevGetSysConfigSyn(1, "NetWork.NetCommon", buffer, &length, 5000, 1042), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_DevFindFileSyn(1, &files, records, 1, 5000), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_DevFindFile(1, &files, 5000, 0), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_DevLoginSyn(&login, 1000), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(ULVR_DevSnap(1, 0, nullptr, 0), ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(RegisteredObjects(), 0);
}

// Every JSON allocation of at least 256 bytes fails: the nodes of a small object can be made, its
// printed text (whose buffer starts at 256 bytes) cannot.
void* SmallAllocationsOnly(std::size_t size)
{
    // A null return is how malloc itself reports failure, so cJSON takes its ordinary
    // out-of-memory path. What is allocated comes from malloc and matches the std::free set as the
    // other hook.
    return size >= 256 ? nullptr : std::malloc(size);
}

TEST(DevCmdExportsNotStarted, password_change_that_cannot_be_printed_reports_a_failure)
{
    ULVR_UserPassParam user{};
    std::snprintf(user.szUserName, sizeof user.szUserName, "admin");
    std::snprintf(user.szPassword, sizeof user.szPassword, "old");
    std::snprintf(user.szNewPassword, sizeof user.szNewPassword, "new");
    cJSON_Hooks hooks{SmallAllocationsOnly, std::free};
    // The hooks apply to the whole process. They are set back right after the one call, before any
    // assertion, so neither a failure nor a later test runs with the limited allocator.
    cJSON_InitHooks(&hooks);
    const int32_t posted = ULVR_DevModifyIPConfig(1, &user, 0, 1, 1000);
    cJSON_InitHooks(nullptr);
    // The library is not started and handle 1 does not exist, yet the code is not the one for a
    // missing object: the text is made before the handle is looked up.
    EXPECT_EQ(posted, -1) << "nothing was sent: never a success";
}

class DevCmdExports_in_namespace : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body, but TearDown still runs. ULVR_UnInit is then
        // called without a ULVR_Init before it and has to cope with that.
        if (!test_support::in_private_namespace())
            GTEST_SKIP() << "broadcasts: run under tools/netns-run";
    }
    void TearDown() override { RunOnTestClock(ULVR_UnInit); }
    // The tests pass its address to ULVR_Init themselves, and as a member it lives until after
    // TearDown has stopped the library.
    Results results;
};

TEST_F(DevCmdExports_in_namespace, blocking_device_search_copies_at_most_the_callers_count)
{
    // The device is local to the test and ends before TearDown, so here the library is stopped
    // with its peers already gone.
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.StartConfiguration(R"({"discovery": {"port": 34569, "any": true, "broadcast_answers": true},
        "devices": [
          {"address": "127.79.0.1", "serial": "SIMA", "mac": "00:12:2c:79:00:01"},
          {"address": "127.79.0.2", "serial": "SIMB", "mac": "00:12:2c:79:00:02"}]})"))
        << devsim.Error();
    const ULVR_InitParam init{0, OnResult, &results};
    ASSERT_EQ(ULVR_Init(&init), 0);
    std::vector<ULVR_DevSearchInfo> found(3);
    std::memset(found.data(), 0xCD, found.size() * sizeof(ULVR_DevSearchInfo));
    // Two devices answer but there is room for one record. The count returned is what was copied,
    // and the fill of 0xCD shows that the second record was not touched.
    EXPECT_EQ(ULVR_SearchDevicesSyn(found.data(), 1), 1);
    EXPECT_EQ(found[1].szHostName[0], static_cast<char>(0xCD)) << "nothing past the first record";
    // With more room than devices the return value is the number found, so the third record keeps
    // its fill and must not be read.
    EXPECT_EQ(ULVR_SearchDevicesSyn(found.data(), 3), 2);
    EXPECT_TRUE(results.WithId(ULVR_MSG_SEARCH).empty());
}

TEST_F(DevCmdExports_in_namespace, blocking_device_search_without_devices_finds_none)
{
    const ULVR_InitParam init{0, OnResult, &results};
    ASSERT_EQ(ULVR_Init(&init), 0);
    ULVR_DevSearchInfo found[2];
    // A search that nobody answers is a success with no records, not a time-out code.
    EXPECT_EQ(ULVR_SearchDevicesSyn(found, 2), 0);
}

}  // namespace
