// Playback and download of recordings through the exports against a simulated device (tools/devsim)
// that sends a dated frame stream (x264 wrapped by streamgen at one picture a second from
// 2024-01-05 10:00:00, a key frame every 10 s) on one playback link per login session: by time
// and by name, the device's end mark and the end time, pause, continue, speed, seek, the stall
// restart, the exclusivity of a download and two sessions on one link.
#include "UlvarSDK.h"

#include "EncodedStreams.h"
#include "FrameUnits.h"
#include "MediaReports.h"
#include "../device/DevsimPeer.h"
#include "../device/SessionHarness.h"
#include "../base/HeldTickClock.h"
#include "../base/RunOnTestClock.h"
#include "../base/RuntimeScope.h"

#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "base/WaitMsg.h"
#include "base/XIndex.h"
#include "device/NetDevice.h"
#include "media/ChnRecord.h"
#include "media/ChnRecordStream.h"
#include "media/OPPlayBack.h"
#include "media/STDStream.h"
#include "media/SubChannel.h"
#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using sdktest::DevsimRecord;
using sdktest::HeldTickClock;
using sdktest::JsonTrue;
using sdktest::kAnswerMs;
using sdktest::RegisteredObjects;
using sdktest::RunOnTestClock;
using namespace media_test;

std::mutex loginMutex;
std::condition_variable loginChanged;
std::map<int, int> playbackLoggedIn;

int32_t OnLoginResult(int32_t object, int32_t id, int32_t p1, int32_t, int32_t, const char*, void*, int32_t, void*)
{
    std::lock_guard<std::mutex> hold(loginMutex);
    if (id == ULVR_MSG_DEV_STATE && p1 == 6)
        ++playbackLoggedIn[object];
    loginChanged.notify_all();
    return 0;
}

// The recording the device holds: 50 pictures, one a second from 10:00:00, keys every 10 s.
const std::string& Recording()
{
    static const std::string path = [] {
        const std::string annexb =
            Encode("live_h264", "libx264", 320, 240, "25", 50, {"-preset", "veryfast", "-g", "10", "-bf", "0"});
        const std::string out = WorkFolder() + "/recording.std";
        WrapStream({"--codec", "h264", "--input", annexb, "--width", "320", "--height", "240", "--fps", "1", "--date",
                    "2024-01-05 10:00:00"},
                   out);
        return out;
    }();
    return path;
}

// Byte offset of the key unit of the index (0 = 10:00:00, 1 = 10:00:10, ...).
int KeyUnitOffset(int index)
{
    const std::string bytes = ReadFile(Recording());
    std::size_t at = 0;
    for (int k = 0; k <= index; ++k) {
        at = bytes.find(std::string("\x00\x00\x01\xFC", 4), k == 0 ? 0 : at + 4);
        if (at == std::string::npos)
            return -1;
    }
    return static_cast<int>(at);
}

// An offset just past the header of the picture that follows the key unit of the index: the key
// frame is then whole, and nothing of the end of the recording (nor the device's end mark) comes.
int JustPastKeyUnit(int index)
{
    const std::string bytes = ReadFile(Recording());
    const std::size_t next =
        bytes.find(std::string("\x00\x00\x01\xFD", 4), static_cast<std::size_t>(KeyUnitOffset(index)));
    return next == std::string::npos ? -1 : static_cast<int>(next) + 16;
}

// The recording holds this many pictures.
constexpr std::size_t kPictures = 50;

// more: further members of "media", each with its leading comma.
std::string DeviceMembers(int stallAfter = 0, const std::string& more = "")
{
    return R"("media": {"recording": ")" + Recording() +
        R"(", "seed": 5, "max_piece": 3000, "recording_stall_after": )" + std::to_string(stallAfter) + more + "}";
}

// The recording's units, in order.
const std::vector<std::string>& RecordingUnits()
{
    static const std::vector<std::string> units = StreamUnits(ReadFile(Recording()));
    return units;
}

// The unit before the recording's last: the picture of 10:00:48, handed on as the last one's first
// 16 bytes come.
const std::string& LastButOneUnit()
{
    return RecordingUnits()[RecordingUnits().size() - 2];
}

// A member of "media" (with its leading comma): the recording in messages that end every 1,499
// bytes, units straddling them, but its last unit in a message of its own. The picture before that
// unit is handed on as the message, the last the device sends, is read: a test that has the picture
// knows that the session has had all the data the device sends.
std::string LastUnitAlone()
{
    const std::vector<std::string>& units = RecordingUnits();
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < units.size(); ++i)
        last += units[i].size();
    std::string cuts;
    for (std::size_t at = 1499; at < last; at += 1499)
        cuts += std::to_string(at) + ", ";
    return R"(, "cuts": [)" + cuts + std::to_string(last) + "]";
}

// One "OPPlayBack" action the device received.
struct PlayAction {
    std::string action;
    int channel = -1;
    std::string startTime, fileName, playMode;
    int value = -1;
};

std::vector<PlayAction> Actions(DevsimPeer& devsim)
{
    DevsimRecord record(devsim.Record());
    std::vector<PlayAction> actions;
    for (int i = 0; i < record.Count("record/media"); ++i) {
        cJSON* item = record.Item("record/media", i);
        cJSON* request = cJSON_GetObjectItem(item, "request");
        if (cJSON_GetObjectItem(item, "id") == nullptr || cJSON_GetObjectItem(item, "id")->valueint != 1420)
            continue;
        cJSON* parameter = cJSON_GetObjectItem(request, "Parameter");
        auto text = [](cJSON* o, const char* name) {
            cJSON* v = cJSON_GetObjectItem(o, name);
            return v != nullptr && cJSON_IsString(v) ? std::string(v->valuestring) : std::string();
        };
        PlayAction a;
        a.action = text(item, "event");
        a.channel = cJSON_GetObjectItem(item, "channel")->valueint;
        a.startTime = text(request, "StartTime");
        a.fileName = text(parameter, "FileName");
        a.playMode = text(parameter, "PlayMode");
        cJSON* value = cJSON_GetObjectItem(parameter, "Value");
        a.value = value != nullptr ? value->valueint : -1;
        actions.push_back(a);
    }
    return actions;
}

std::size_t CountAction(const std::vector<PlayAction>& actions, const std::string& name)
{
    std::size_t n = 0;
    for (const PlayAction& a : actions)
        n += a.action == name ? 1 : 0;
    return n;
}

// Seconds after 10:00:00 of a key frame's date.
int KeySecond(const MediaReport& r)
{
    return (r.info.nHour - 10) * 3600 + r.info.nMinute * 60 + r.info.nSecond;
}

std::vector<MediaReport> KeyFrames(const std::vector<MediaReport>& all)
{
    std::vector<MediaReport> keys;
    for (const MediaReport& r : Video(all))
        if (r.info.nSubType == 0)
            keys.push_back(r);
    return keys;
}

// The playback connection without its link: a start only reports connecting.
class UnlinkedRecord : public ULVR_LIB::CChnRecord {
public:
    using CChnRecord::CChnRecord;

protected:
    void Start() override { SetState(ULVR_LIB::REC_CONNECTING); }
};

// Stands for a session of a playback connection: counts the ends it is told of.
class EndCounter : public XBASIC::CMSGObject {
public:
    static constexpr int kFlush = 30002;

    int OnMsg(XMSG* msg) override
    {
        if (msg->id == kFlush) {
            ReplyMsg(msg, 0);
            return 0;
        }
        if (msg->id == ULVR_LIB::REC_MSG_END) {
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_ends;
            m_changed.notify_all();
        }
        return CMSGObject::OnMsg(msg);
    }
    // The ends counted once there are at least count, or after a minute.
    int WaitForEnds(int count)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::minutes(1), [&] { return m_ends >= count; });
        return m_ends;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ends = 0;
};

class PlayBackTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(ReadFile(Recording()).empty());
        {
            std::lock_guard<std::mutex> hold(loginMutex);
            playbackLoggedIn.clear();
        }
        const ULVR_InitParam init{0, OnLoginResult, nullptr};
        ASSERT_EQ(ULVR_Init(&init), 0);
    }
    void TearDown() override
    {
        RunOnTestClock(ULVR_UnInit);
        EXPECT_EQ(RegisteredObjects(), 0) << "nothing of the library is left after its stop";
    }
    int Login(const std::string& address)
    {
        ULVR_LoginParam login{};
        std::snprintf(login.szHost, sizeof login.szHost, "%s", address.c_str());
        login.nPort = 34567;
        std::snprintf(login.szUser, sizeof login.szUser, "admin");
        std::snprintf(login.szPassword, sizeof login.szPassword, "secret");
        const int device = ULVR_DevLogin(&login, kAnswerMs, 1);
        EXPECT_GT(device, 0);
        std::unique_lock<std::mutex> hold(loginMutex);
        EXPECT_TRUE(loginChanged.wait_for(hold, std::chrono::minutes(1), [&] { return playbackLoggedIn[device] > 0; }));
        return device;
    }
    static ULVR_RecordPlayParam Record(MediaReports& reports, int channel, int parseFlag, const char* start,
                                       const char* end, const char* fileName = "")
    {
        ULVR_RecordPlayParam param{};
        param.nChannel = channel;
        param.nParseFlag = parseFlag;
        std::snprintf(param.szStartTime, sizeof param.szStartTime, "%s", start);
        std::snprintf(param.szEndTime, sizeof param.szEndTime, "%s", end);
        std::snprintf(param.szFileName, sizeof param.szFileName, "%s", fileName);
        std::snprintf(param.szIntelEvent, sizeof param.szIntelEvent, "ALL");
        param.pfnCallback = OnMedia;
        param.pUserData = &reports;
        return param;
    }
    // Waits until the device has received the action (count times), a minute at most; its actions
    // then.
    std::vector<PlayAction> WaitForAction(DevsimPeer& devsim, const std::string& name, std::size_t count = 1)
    {
        std::vector<PlayAction> actions;
        PollUntil([&] {
            actions = Actions(devsim);
            return CountAction(actions, name) >= count;
        });
        return actions;
    }

    // devsim with the recording (silent after stallAfter bytes when > 0; more: further members of
    // its "media"), a login and a playback of channel 0 from 10:00:00 with parsed frames into
    // sessions[0]; the session's handle.
    int PlayFromTen(DevsimPeer& devsim, int stallAfter, const char* end = "", const std::string& more = "")
    {
        if (!devsim.Start(DeviceMembers(stallAfter, more))) {
            ADD_FAILURE() << devsim.Error();
            return 0;
        }
        m_device = Login(devsim.Address());
        const ULVR_RecordPlayParam param = Record(sessions[0], 0, 1, "2024-01-05 10:00:00", end);
        return ULVR_MediaRecordPlay(m_device, &param, 5, kAnswerMs);
    }

    // Members, so that they outlive the library's stop in TearDown even when a test ends early.
    MediaReports sessions[8];
    // The device PlayFromTen logged in.
    int m_device = 0;
};

}  // namespace

TEST(OPPlayBack, requests_carry_the_action_channel_file_name_and_times_of_the_record)
{
    const struct {
        int channel, byName;
        const char* start;
        const char* fileName;
        const char* action;
        const char* expectedName;
        const char* expectedMode;
    } cases[] = {
        {3, 0, "2024-01-05 10:00:00", "", "Start", "03_2024-01-05 10:00:00", "ByTime"},
        {12, 0, "2024-01-05 10:30:00", "", "DownloadStart", "12_2024-01-05 10:30:00", "ByTime"},
        {1, 1, "2024-01-05 10:00:00", "/idea0/2024-01-05/001/10.00.00-10.10.00[R][@1][0].h264", "Stop",
         "/idea0/2024-01-05/001/10.00.00-10.10.00[R][@1][0].h264", "ByName"},
    };
    for (const auto& c : cases) {
        ULVR_LIB::SRecordStreamParam record{};
        record.channel = c.channel;
        record.byName = c.byName;
        std::snprintf(record.startTime, sizeof record.startTime, "%s", c.start);
        std::snprintf(record.endTime, sizeof record.endTime, "2024-01-05 23:59:59");
        std::snprintf(record.fileName, sizeof record.fileName, "%s", c.fileName);
        std::snprintf(record.intelEvent, sizeof record.intelEvent, "ALL");
        ULVR_CFG::OPPlayBack request;
        XBASIC::CUlvJson text(ULVR_LIB::FillOPPlayBack(request, record, c.action).c_str());
        EXPECT_EQ(std::string(text.GetStrOfObjs("Action", "").c_str()), c.action);
        EXPECT_EQ(text.GetIntOfObjs("Parameter/Channel", -1), c.channel);
        EXPECT_EQ(std::string(text.GetStrOfObjs("Parameter/FileName", "").c_str()), c.expectedName);
        EXPECT_EQ(std::string(text.GetStrOfObjs("Parameter/PlayMode", "").c_str()), c.expectedMode);
        EXPECT_EQ(std::string(text.GetStrOfObjs("Parameter/TransMode", "").c_str()), "TCP");
        EXPECT_EQ(std::string(text.GetStrOfObjs("StartTime", "").c_str()), c.start);
        EXPECT_EQ(std::string(text.GetStrOfObjs("EndTime", "").c_str()), "2024-01-05 23:59:59");
    }
}

TEST_F(PlayBackTest, playback_by_time_without_an_end_time_plays_every_frame_until_the_device_ends_it)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(DeviceMembers())) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const ULVR_RecordPlayParam param = Record(reports, 3, 1, "2024-01-05 10:00:00", "");
    const int session = ULVR_MediaRecordPlay(device, &param, 5, kAnswerMs);
    ASSERT_GT(session, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
    const auto all = reports.All();
    EXPECT_EQ(Video(all).size(), kPictures) << "every picture comes before the end is reported";
    EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_PLAY_BY_TIME, 0), 1u) << "the open answer";
    EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_STATE, 8), 1u);
    const auto keys = KeyFrames(all);
    ASSERT_EQ(keys.size(), 5u);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(KeySecond(keys[i]), static_cast<int>(10 * i));
    const auto actions = Actions(devsim);
    ASSERT_EQ(CountAction(actions, "Start"), 1u);
    EXPECT_EQ(actions[0].channel, 3) << "header byte 12 is the channel";
    EXPECT_EQ(actions[0].fileName, "03_2024-01-05 10:00:00");
    EXPECT_EQ(actions[0].playMode, "ByTime");
    EXPECT_EQ(DevsimRecord(devsim.Record()).Messages(1424), 1) << "one claim of the playback link";
    // A playback stays in its end state until the caller stops it.
    EXPECT_TRUE(XBASIC::IsObjExist(session));
    EXPECT_EQ(ULVR_MediaStop(session), 0);
    EXPECT_FALSE(XBASIC::IsObjExist(session));
}

TEST_F(PlayBackTest, the_last_picture_reaches_the_caller_when_the_end_mark_overtakes_the_last_block)
{
    DevsimPeer devsim;
    // The device sends its end mark on the command link and the last block only half a second
    // later on the playback link.
    MediaReports& reports = sessions[0];
    const int session = PlayFromTen(devsim, 0, "", R"(, "recording_end_first_ms": 500)");
    ASSERT_GT(session, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
    const auto all = reports.All();
    EXPECT_EQ(Video(all).size(), kPictures) << "the pictures of the last block come before the end";
    EXPECT_EQ(ULVR_MediaStop(session), 0);
}

TEST_F(PlayBackTest, an_end_mark_from_before_a_sessions_restart_does_not_end_the_restarted_sending)
{
    auto* device = new XBASIC::CMSGObject();
    device->StoreIntAttr(ULVR_LIB::DEV_ATTR_SESSION_ID, 0x1234);
    auto* connection = new UnlinkedRecord(device->GetHandle(), 0, nullptr);
    auto* restarted = new EndCounter();
    auto* ended = new EndCounter();
    const XHandle link = connection->GetHandle();
    XBASIC::SendMsg(link, XMSG::NewMsgFrom(restarted->GetHandle(), ULVR_LIB::REC_MSG_REGISTER, 1, 0));
    XBASIC::SendMsg(link, XMSG::NewMsgFrom(ended->GetHandle(), ULVR_LIB::REC_MSG_REGISTER, 2, 0));
    XBASIC::SendMsg(link, XMSG::NewMsg(ULVR_LIB::DEV_MSG_PLAYBACK_END, 1));
    // A seek or stall restart of channel 1 right after the device's end of its earlier sending.
    XBASIC::SendMsg(link, XMSG::NewMsgFrom(restarted->GetHandle(), ULVR_LIB::REC_MSG_STARTING, 1));
    XBASIC::SendMsg(link, XMSG::NewMsg(ULVR_LIB::DEV_MSG_PLAYBACK_END, 2));
    EXPECT_EQ(ended->WaitForEnds(1), 1) << "the end of a sending that was not restarted comes after the grace";
    // Channel 1's check was due first: whatever it sent is queued ahead of this.
    if (XMSG* answer = XBASIC::SendMsgAndWait(restarted->GetHandle(), XMSG::NewMsg(EndCounter::kFlush), kAnswerMs))
        answer->Release();
    EXPECT_EQ(restarted->WaitForEnds(0), 0) << "the restarted sending has not ended";
    for (const XHandle object : {link, restarted->GetHandle(), ended->GetHandle(), device->GetHandle()})
        XBASIC::DestroyObject(object, 0);
}

TEST_F(PlayBackTest, a_download_by_name_gets_the_recording_whole_then_stops_and_destroys_itself)
{
    DevsimPeer devsim;
    // The last block ends the download: the clock need not move, and standing it lets no 8 s without
    // data start the download again, however long the machine takes between blocks.
    HeldTickClock held;
    ASSERT_TRUE(devsim.Start(DeviceMembers())) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const ULVR_RecordPlayParam param = Record(reports, 0, 0, "", "", "/idea0/rec.h264");
    const int session = ULVR_MediaRecordDownloadByName(device, &param, 5, kAnswerMs);
    ASSERT_GT(session, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
    const auto actions = WaitForAction(devsim, "DownloadStop");
    EXPECT_EQ(CountAction(actions, "DownloadStart"), 1u);
    EXPECT_EQ(CountAction(actions, "DownloadStop"), 1u) << "a download that ends stops itself";
    EXPECT_EQ(actions[0].playMode, "ByName");
    EXPECT_EQ(actions[0].fileName, "/idea0/rec.h264");
    std::string received;
    for (const MediaReport& r : reports.All())
        if (r.type == ULVR_MSG_MEDIA_DOWNLOAD)
            received += r.bytes;
    EXPECT_EQ(received, ReadFile(Recording())) << "the raw blocks are the recording, in order";
    EXPECT_TRUE(PollUntil([&] { return !XBASIC::IsObjExist(session); })) << "the session destroyed itself";
    EXPECT_EQ(ULVR_MediaStop(session), 0);
}

// After an encrypted login the playback link belongs to the login session: the device answers its
// claim under the session's cipher. Its data (1422, 1426) are among the messages the device leaves
// in clear; each kind of session, raw and parsed, gets the recording whole.
TEST_F(PlayBackTest, playback_and_download_under_the_session_cipher_reach_the_caller_byte_for_byte)
{
    const struct {
        const char* name;
        int parseFlag;
        bool download;
        int type;
    } cases[] = {
        {"raw playback", 0, false, ULVR_MSG_MEDIA_PLAYBACK},
        {"parsed playback", 1, false, ULVR_MEDIA_PARSED_FRAME},
        {"download", 0, true, ULVR_MSG_MEDIA_DOWNLOAD},
    };
    const std::string recording = ReadFile(Recording());
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimPeer devsim;
        ASSERT_TRUE(devsim.Start(DeviceMembers() +
                                 R"(, "encryption": {"answer": "clear", "not_encrypt": [1006, -1, 1412, 1422, 1426]})"))
            << devsim.Error();
        const int device = Login(devsim.Address());
        EXPECT_TRUE(JsonTrue(DevsimRecord(devsim.Record()).Item("record/logins", 0), "session_key"))
            << "the login brought a session key: the payload cipher is on";
        MediaReports& reports = sessions[index++];
        const ULVR_RecordPlayParam param = Record(reports, 0, c.parseFlag, "2024-01-05 10:00:00", "");
        const int session = c.download ? ULVR_MediaRecordDownload(device, &param, 5, kAnswerMs)
                                       : ULVR_MediaRecordPlay(device, &param, 5, kAnswerMs);
        ASSERT_GT(session, 0);
        ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
        std::string received;
        for (const MediaReport& r : reports.All())
            if (r.type == c.type)
                received += r.bytes;
        EXPECT_EQ(received.size(), recording.size());
        EXPECT_TRUE(received == recording) << "every byte once, in order";
        if (c.parseFlag == 1) {
            EXPECT_EQ(Video(reports.All()).size(), kPictures);
        }
        ULVR_DevLogout(device);
    }
}

TEST_F(PlayBackTest, a_download_beside_another_session_and_a_channel_above_255_are_refused)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(DeviceMembers())) << devsim.Error();
    const int device = Login(devsim.Address());
    const ULVR_RecordPlayParam play = Record(sessions[0], 1, 1, "2024-01-05 10:00:00", "");
    ASSERT_GT(ULVR_MediaRecordPlay(device, &play, 1, kAnswerMs), 0);
    ASSERT_TRUE(sessions[0].WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_PLAY_BY_TIME) == 1; }));
    EXPECT_EQ(First(sessions[0].All(), ULVR_MSG_MEDIA_PLAY_BY_TIME).param1, 0);

    const ULVR_RecordPlayParam download = Record(sessions[1], 2, 0, "2024-01-05 10:00:00", "2024-01-05 10:01:00");
    const int refused = ULVR_MediaRecordDownload(device, &download, 2, kAnswerMs);
    ASSERT_GT(refused, 0);
    ASSERT_TRUE(
        sessions[1].WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_DOWNLOAD_BY_TIME) == 1; }));
    EXPECT_EQ(First(sessions[1].All(), ULVR_MSG_MEDIA_DOWNLOAD_BY_TIME).param1, -99992);

    const ULVR_RecordPlayParam high = Record(sessions[2], 256, 1, "2024-01-05 10:00:00", "");
    ASSERT_GT(ULVR_MediaRecordPlay(device, &high, 3, kAnswerMs), 0);
    ASSERT_TRUE(sessions[2].WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_PLAY_BY_TIME) == 1; }));
    EXPECT_EQ(First(sessions[2].All(), ULVR_MSG_MEDIA_PLAY_BY_TIME).param1, ULVR_EE_BAD_PARAM)
        << "channel 256 would be routed as channel 0";
    EXPECT_TRUE(PollUntil([&] { return !XBASIC::IsObjExist(refused); })) << "a refused session ends";
    EXPECT_EQ(CountAction(Actions(devsim), "DownloadStart"), 0u);
}

TEST_F(PlayBackTest, two_playbacks_share_one_link_and_each_gets_only_the_data_of_its_channel)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(DeviceMembers())) << devsim.Error();
    const int device = Login(devsim.Address());
    const ULVR_RecordPlayParam first = Record(sessions[0], 1, 1, "2024-01-05 10:00:00", "");
    const ULVR_RecordPlayParam second = Record(sessions[1], 2, 1, "2024-01-05 10:00:20", "");
    const int a = ULVR_MediaRecordPlay(device, &first, 1, kAnswerMs);
    const int b = ULVR_MediaRecordPlay(device, &second, 2, kAnswerMs);
    ASSERT_TRUE(sessions[0].WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
    ASSERT_TRUE(sessions[1].WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
    EXPECT_EQ(Video(Of(sessions[0].All(), a)).size(), kPictures);
    EXPECT_EQ(Video(Of(sessions[1].All(), b)).size(), kPictures - 20) << "channel 2 from 10:00:20 only";
    EXPECT_EQ(KeySecond(KeyFrames(sessions[1].All()).front()), 20);
    EXPECT_EQ(DevsimRecord(devsim.Record()).Messages(1424), 1) << "one link for both";
}

TEST_F(PlayBackTest, a_playback_ends_once_its_key_frames_pass_the_end_time_by_more_than_16_s)
{
    DevsimPeer devsim;
    // The device sends up to the key frame of 10:00:40 and then nothing: only the end time ends it.
    // The clock stands: no 8 s without data start the playback again, however long the machine
    // takes.
    HeldTickClock held;
    MediaReports& reports = sessions[0];
    const int session = PlayFromTen(devsim, JustPastKeyUnit(4), "2024-01-05 10:00:20");
    ASSERT_GT(session, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
    const auto actions = WaitForAction(devsim, "Stop");
    EXPECT_EQ(CountAction(actions, "Stop"), 1u);
    const auto keys = KeyFrames(reports.All());
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(KeySecond(keys.back()), 30) << "the key frame of 10:00:40 (> 10:00:36) is not delivered";
    EXPECT_TRUE(PollUntil([&] { return !XBASIC::IsObjExist(session); }));
}

// The device sends a unit a message and falls silent right after the key unit of 10:00:40, which
// the parser holds back until a next header shows it whole: no next header comes. When the session
// finds the playback stalled it hands that key frame on first, before it stops and starts the
// device again, and the frame, past the end time of 10:00:20 by more than 16 s, ends the playback
// with one stop: no start after it, no speed, and the key frame is not delivered. The key unit
// comes in one message with the picture before it, whose frame tells the test that the session has
// it. A second playback, opened once the first is gone, sends its start on the same command link
// after all of the first's requests: once the device has it, it has all of those.
TEST_F(PlayBackTest, a_stalled_playback_whose_held_back_key_frame_is_past_the_end_time_ends_without_a_new_start)
{
    const std::vector<std::string>& units = RecordingUnits();
    std::size_t key = 0, stall = 0;
    for (const auto at = static_cast<std::size_t>(KeyUnitOffset(4)); stall < at; stall += units[key++].size()) {
    }
    stall += units[key].size();
    DevsimPeer devsim;
    MediaReports& reports = sessions[0];
    int session = 0;
    {
        HeldTickClock held;
        session = PlayFromTen(devsim, static_cast<int>(stall), "2024-01-05 10:00:20",
                              R"(, "cuts": )" + CutsJoining(units, key));
        ASSERT_GT(session, 0);
        ASSERT_TRUE(reports.WaitUntil([&](const auto& all) {
            return HasFrame(all, units[key - 1]) && Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1;
        }));
        // Nothing comes for more than 8 s.
        sys::advance_tick_for_test(9000);
        ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
    }
    EXPECT_TRUE(PollUntil([&] { return !XBASIC::IsObjExist(session); }));
    const auto keys = KeyFrames(reports.All());
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(KeySecond(keys.back()), 30) << "the key frame of 10:00:40 (> 10:00:36) is not delivered";
    const ULVR_RecordPlayParam param = Record(sessions[1], 0, 1, "2024-01-05 10:00:05", "");
    const int second = ULVR_MediaRecordPlay(m_device, &param, 5, kAnswerMs);
    ASSERT_GT(second, 0);
    std::vector<PlayAction> actions;
    const auto marked = [&] {
        return std::find_if(actions.begin(), actions.end(),
                            [](const PlayAction& a) { return a.startTime == "2024-01-05 10:00:05"; });
    };
    ASSERT_TRUE(PollUntil([&] {
        actions = Actions(devsim);
        return marked() != actions.end();
    }));
    std::vector<std::string> first;
    for (auto a = actions.begin(); a != marked(); ++a)
        first.push_back(a->action);
    EXPECT_EQ(first, (std::vector<std::string>{"Start", "Stop"}));
    EXPECT_EQ(ULVR_MediaStop(second), 0);
}

TEST_F(PlayBackTest, pause_continue_and_speed_send_their_actions_once_each)
{
    DevsimPeer devsim;
    // The clock stands: the silent playback is not started again after 8 s without data (which
    // would send its own pause after a start answered while paused), however long the machine takes.
    HeldTickClock held;
    MediaReports& reports = sessions[0];
    const int session = PlayFromTen(devsim, KeyUnitOffset(2));
    ASSERT_GT(session, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }));
    // While the device is silent in the middle of the recording, so that the session is still
    // playing; the continue lets the device send the rest.
    EXPECT_GE(ULVR_MediaSetSpeed(session, -4), 0);
    EXPECT_GE(ULVR_MediaSetSpeed(session, 2), 0);
    WaitForAction(devsim, "Fast");
    EXPECT_GE(ULVR_MediaPause(session, 1), 0);
    EXPECT_GE(ULVR_MediaPause(session, 1), 0);
    WaitForAction(devsim, "Pause");
    EXPECT_GE(ULVR_MediaPause(session, 0), 0);
    EXPECT_GE(ULVR_MediaPause(session, 0), 0);
    const auto actions = WaitForAction(devsim, "Continue");
    EXPECT_EQ(CountAction(actions, "Pause"), 1u) << "a pause while paused sends nothing";
    EXPECT_EQ(CountAction(actions, "Continue"), 1u);
    ASSERT_EQ(CountAction(actions, "Slow"), 1u);
    for (const PlayAction& a : actions) {
        if (a.action == "Slow") {
            EXPECT_EQ(a.value, 4);
        } else if (a.action == "Fast") {
            EXPECT_EQ(a.value, 2);
        }
    }
    EXPECT_EQ(ULVR_MediaPause(-5, 1), ULVR_EE_OBJ_NOT_EXIST);
}

// The clock stands while the device is silent and while the seek's sending comes, so that the
// playback does not start again on its own after 8 s without data, however long the machine takes;
// once the last of the data has come it goes on with real time, which brings the end 2 s after the
// device's end mark.
TEST_F(PlayBackTest, a_seek_starts_again_from_its_time_and_nothing_from_before_it_reaches_the_caller)
{
    DevsimPeer devsim;
    // The device goes silent at the key frame of 10:00:20: 19 pictures arrive, the 20th is held
    // until the next unit would show it whole.
    MediaReports& reports = sessions[0];
    int session = 0;
    {
        HeldTickClock held;
        session = PlayFromTen(devsim, KeyUnitOffset(2), "", LastUnitAlone());
        ASSERT_GT(session, 0);
        ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Video(all).size() == 19u; }));
        EXPECT_GE(ULVR_MediaSeekToTime(session, "2024-01-05 10:00:30"), 0);
        ASSERT_TRUE(reports.WaitUntil([](const auto& all) {
            return Count(all, ULVR_MSG_MEDIA_SEEK_DONE) == 1 && HasFrame(all, LastButOneUnit());
        }));
    }
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Video(all).size() >= 38u; }));
    const auto all = reports.All();
    std::size_t seekDone = all.size();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].type == ULVR_MSG_MEDIA_SEEK_DONE && seekDone == all.size())
            seekDone = i;
    ASSERT_LT(seekDone, all.size());
    EXPECT_EQ(all[seekDone].param1, 0);
    const auto after = KeyFrames(std::vector<MediaReport>(all.begin() + static_cast<long>(seekDone), all.end()));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(KeySecond(after.front()), 30) << "the first picture after the seek is its key frame";
    const auto actions = Actions(devsim);
    ASSERT_EQ(CountAction(actions, "Start"), 2u);
    EXPECT_EQ(CountAction(actions, "Stop"), 1u);
    EXPECT_EQ(actions.back().startTime, "2024-01-05 10:00:30");
    EXPECT_EQ(actions.back().fileName, "00_2024-01-05 10:00:30");
}

// The stamp each unit of the recording gets in the clear, the recording read in one go; by the unit's
// bytes.
const std::map<std::string, std::int64_t>& ClearStamps()
{
    static const std::map<std::string, std::int64_t> stamps = [] {
        RecordingOwner owner;
        CSTDStream parser(&owner, ULVR_LIB::kChnMaxUnit);
        const std::string bytes = ReadFile(Recording());
        parser.InputData(bytes.data(), static_cast<int>(bytes.size()));
        std::map<std::string, std::int64_t> made;
        while (NSXPTL::FRAME_INFO* f = parser.PopFrameFlush()) {
            made[std::string(reinterpret_cast<const char*>(f->frame), static_cast<std::size_t>(f->frameLength))] =
                f->timeStamp;
            f->Release();
        }
        return made;
    }();
    return stamps;
}

// A device that sends its recording a unit a message falls silent once: on a unit's boundary, or
// inside a unit (within its first 16 bytes, inside a picture, inside a key frame). After 8 s without
// data the session starts it again, a playback from its last key frame, a download from its start,
// and reads what the device sends again from its first unit on, not as the rest of the unit the
// silence cut: the session hands on the pictures before the silence and those sent again, each a
// unit of the recording with the stamp it has in the clear, every key frame sent again among them;
// the cut unit is passed over, and the log says so. The message before the silence holds the unit
// before the cut one and what came of that one, so that the picture before those tells the test
// that the session has had all the device sent. The clock stands but where the test moves it until
// the restart's start is answered and its sending has come: the session falls silent for 8 s of it
// at the test's step and not before, and no request of the restart times out before its answer
// comes; then it goes on with real time, which brings a playback's end 2 s after the device's end
// mark.
TEST_F(PlayBackTest, a_recording_that_stalls_inside_a_unit_is_read_again_from_the_first_unit_sent_again)
{
    const std::vector<std::string>& units = RecordingUnits();
    const auto keyUnit = [&](int key) {
        const auto at = static_cast<std::size_t>(KeyUnitOffset(key));
        std::size_t offset = 0, index = 0;
        while (offset < at)
            offset += units[index++].size();
        return index;
    };
    const std::size_t picture = keyUnit(1) + 5;
    const struct {
        const char* name;
        bool download;
        std::size_t cut;  // the unit the silence comes in
        std::size_t into;  // bytes of it sent
    } cases[] = {
        {"playback, on a unit's boundary", false, keyUnit(2), 0},
        {"playback, within a unit's first 16 bytes", false, picture, 12},
        {"playback, inside a picture", false, picture, units[picture].size() / 2},
        {"playback, inside a key frame", false, keyUnit(2), units[keyUnit(2)].size() / 2},
        {"download, on a unit's boundary", true, keyUnit(2), 0},
        {"download, inside a picture", true, picture, units[picture].size() / 2},
    };
    XBASIC::InitLogBuffer();
    XB_LogSetLevel(1, 3);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t stall = c.into;
        for (std::size_t i = 0; i < c.cut; ++i)
            stall += units[i].size();
        // A playback goes on from its last key frame, 10:00:10; a download starts again from its start.
        const std::size_t again = c.download ? 0 : keyUnit(1);
        std::vector<std::string> expected(units.begin(), units.begin() + static_cast<long>(c.cut));
        expected.insert(expected.end(), units.begin() + static_cast<long>(again), units.end());
        std::vector<int> expectedKeys;
        for (const std::string& unit : expected)
            if (unit[3] == '\xFC')
                expectedKeys.push_back(
                    static_cast<int>((ClearStamps().at(unit) - LocalMs(2024, 1, 5, 10, 0, 0)) / 1000));
        DevsimPeer devsim;
        ASSERT_TRUE(devsim.Start(DeviceMembers(static_cast<int>(stall), R"(, "cuts": )" + CutsJoining(units, c.cut))))
            << devsim.Error();
        const int device = Login(devsim.Address());
        MediaReports& reports = sessions[index++];
        const ULVR_RecordPlayParam param = Record(reports, 0, 1, "2024-01-05 10:00:00", "");
        int session = 0;
        std::string log;
        {
            HeldTickClock held;
            session = c.download ? ULVR_MediaRecordDownload(device, &param, 5, kAnswerMs)
                                 : ULVR_MediaRecordPlay(device, &param, 5, kAnswerMs);
            ASSERT_GT(session, 0);
            // The pictures and the start's answer (the "streaming" report) come on different links: the
            // clock moves once both have.
            const std::string& shows = units[c.cut - 2];
            ASSERT_TRUE(reports.WaitUntil(
                [&](const auto& all) { return HasFrame(all, shows) && Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }));
            // Nothing comes for more than 8 s. The log is read until the device has the restart's start,
            // which the session sends after it has dropped what it held.
            const char* start = c.download ? "DownloadStart" : "Start";
            std::vector<PlayAction> actions;
            {
                StdoutCapture out;
                sys::advance_tick_for_test(9000);
                actions = WaitForAction(devsim, start, 2);
                log = out.Text();
            }
            ASSERT_EQ(CountAction(actions, start), 2u);
            // A download sent again may end, and stop itself, before the test reads the actions.
            actions.erase(
                std::find_if(actions.rbegin(), actions.rend(), [&](const PlayAction& a) { return a.action == start; })
                    .base(),
                actions.end());
            EXPECT_EQ(CountAction(actions, c.download ? "DownloadStop" : "Stop"), 1u) << "one stop before the start";
            EXPECT_EQ(actions.back().startTime, c.download ? "2024-01-05 10:00:00" : "2024-01-05 10:00:10")
                << "a playback from the last key frame received, a download from its start";
            // The restart's start answered and the sending from it in, its last message too; a download
            // ends with its last block, which may come before the answer to its start.
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) {
                return c.download ? Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1
                                  : Count(all, ULVR_MSG_MEDIA_STATE, 8) == 2 && HasFrame(all, LastButOneUnit());
            }));
        }
        // The answer to the restart's stop does not end the session: it goes on to the end.
        ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
        const std::string told = "media session " + std::to_string(session) + " passes over ";
        if (c.into == 0) {
            EXPECT_EQ(log.find(told), std::string::npos) << "nothing of a unit was held";
        } else {
            EXPECT_NE(log.find(told + "1 units (" + std::to_string(c.into) + " bytes) of its messages " +
                               (c.download ? "1426" : "1422") + " after " + std::to_string(stall - c.into) +
                               " bytes: the stream started over while the frame parser held them, not known whole"),
                      std::string::npos)
                << (log.find(told) == std::string::npos ? std::string("no unit told passed over")
                                                        : log.substr(log.find(told), 200));
        }
        const auto video = Video(reports.All());
        std::vector<std::string> handed;
        std::vector<int> keys;
        for (const MediaReport& frame : video) {
            handed.push_back(frame.bytes);
            const auto clear = ClearStamps().find(frame.bytes);
            if (clear == ClearStamps().end()) {
                ADD_FAILURE() << "a picture that is no unit of the recording, " << frame.bytes.size() << " bytes";
                continue;
            }
            EXPECT_EQ(frame.info.nTimeStamp, clear->second) << "a picture stamped otherwise than in the clear";
            if (frame.info.nSubType == 0)
                keys.push_back(KeySecond(frame));
        }
        EXPECT_EQ(keys, expectedKeys) << "every key frame the device sent, those sent again too";
        EXPECT_EQ(handed.size(), expected.size());
        EXPECT_TRUE(handed == expected) << "the pictures before the silence and those sent again, in order";
        if (!c.download) {
            EXPECT_TRUE(XBASIC::IsObjExist(session));
        }
        EXPECT_EQ(ULVR_MediaStop(session), 0);
        ULVR_DevLogout(device);
    }
    XB_LogSetLevel(0, 4);
}

// The recording with the picture after its key unit of 10:00:20 ending on a zero of its own (a
// trailing zero, which an H.264 byte stream allows): sent a unit a message, that zero may be data or
// the padding's, and a sealed reading holds the picture until a next body decides. The file's path,
// the held unit and where it ends.
struct HeldRecording {
    std::string path, held;
    int end = 0;
};
const HeldRecording& RecordingHeldAfterItsThirdKey()
{
    static const HeldRecording made = [] {
        std::string bytes = ReadFile(Recording());
        const auto at = static_cast<std::size_t>(JustPastKeyUnit(2)) - 16;
        const auto* unit = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        const auto n =
            static_cast<std::size_t>(CSTDStream::UnitHeaderSize(unit[3]) + CSTDStream::UnitPayloadLength(unit));
        HeldRecording r;
        r.held = bytes.substr(at, n) + std::string(1, '\0');
        const auto length = static_cast<std::uint32_t>(r.held.size() - 8);
        for (int i = 0; i < 3; ++i)
            r.held[static_cast<std::size_t>(4 + i)] = static_cast<char>(length >> (8 * i));
        bytes.replace(at, n, r.held);
        r.end = static_cast<int>(at + r.held.size());
        r.path = WorkFolder() + "/recording_held.std";
        std::ofstream(r.path, std::ios::binary) << bytes;
        return r;
    }();
    return made;
}

// A device that seals its playback, one unit a message, goes silent while the reading holds a unit:
// cut inside, or whole but in doubt (its last byte a zero that may be the padding's). When the session
// starts the recording again after 8 s without data, the held unit is told as passed over, and what
// the device sends again from the last key frame is read from its first unit on, not as the rest of
// the unit before. The held unit comes in one message with the key unit before it, so that the key
// frame tells the test the session has had all the device sends; the clock is held as in the test
// above until the restart's start is answered and its sending has come.
TEST_F(PlayBackTest, a_sealed_playback_that_stalls_holding_a_unit_tells_it_and_reads_on_from_its_last_key_frame)
{
    const HeldRecording& inDoubt = RecordingHeldAfterItsThirdKey();
    const int cutAt = JustPastKeyUnit(2);
    const std::string cut = ReadFile(Recording()).substr(static_cast<std::size_t>(cutAt) - 16, 16);
    const struct {
        const char* name;
        std::string path;
        int stallAfter;
        std::size_t heldAt;
        std::size_t counted;  // the held bytes but zeros at a body's end that a reading took as data
    } cases[] = {
        {"inside a unit", Recording(), cutAt, static_cast<std::size_t>(cutAt) - 16, cut.find_last_not_of('\0') + 1},
        {"after a unit in doubt", inDoubt.path, inDoubt.end,
         static_cast<std::size_t>(inDoubt.end) - inDoubt.held.size(), inDoubt.held.size() - 1},
    };
    XBASIC::InitLogBuffer();
    XB_LogSetLevel(1, 3);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recording = ReadFile(c.path);
        // The held unit's index: the units before it are whole.
        const std::size_t held = StreamUnits(recording.substr(0, c.heldAt)).size();
        DevsimPeer devsim;
        ASSERT_TRUE(devsim.Start(R"("media": {"recording": ")" + c.path + R"(", "cuts": )" +
                                 CutsJoining(StreamUnits(recording), held) + R"(, "recording_stall_after": )" +
                                 std::to_string(c.stallAfter) +
                                 R"(}, "encryption": {"answer": "clear", "not_encrypt": [1006, -1]})"))
            << devsim.Error();
        StdoutCapture out;
        const int device = Login(devsim.Address());
        MediaReports& reports = sessions[index++];
        const ULVR_RecordPlayParam param = Record(reports, 0, 1, "2024-01-05 10:00:00", "");
        int session = 0;
        {
            HeldTickClock held;
            session = ULVR_MediaRecordPlay(device, &param, 5, kAnswerMs);
            ASSERT_GT(session, 0);
            // The key frame of 10:00:20 and the start's answer (the "streaming" report): see above.
            ASSERT_TRUE(reports.WaitUntil([](const auto& all) {
                return KeyFrames(all).size() == 3 && Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1;
            }));
            sys::advance_tick_for_test(9000);
            EXPECT_EQ(UnitsPassedOver(out, session),
                      "1 units (" + std::to_string(c.counted) + " bytes) of its messages 1422 after " +
                          std::to_string(c.heldAt) +
                          " bytes: the reading of the frame stream ended while it held them, not yet decided");
            // The restart's start answered and the sending from 10:00:20 in: a sealed reading hands
            // on each whole unit as its message comes, the last one too.
            const std::string last = StreamUnits(recording).back();
            ASSERT_TRUE(reports.WaitUntil(
                [&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 2 && HasFrame(all, last); }));
        }
        ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }));
        const auto all = reports.All();
        EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_STATE, ULVR_EE_MEDIA_SEALED), 0u);
        std::vector<int> seconds;
        for (const MediaReport& key : KeyFrames(all))
            seconds.push_back(KeySecond(key));
        EXPECT_EQ(seconds, (std::vector<int>{0, 10, 20, 20, 30, 40})) << "sent again from 10:00:20";
        for (const MediaReport& frame : Video(all))
            EXPECT_NE(recording.find(frame.bytes), std::string::npos) << "a frame that is no unit of the recording";
        EXPECT_EQ(ULVR_MediaStop(session), 0);
        ULVR_DevLogout(device);
    }
    XB_LogSetLevel(0, 4);
}

TEST_F(PlayBackTest, a_second_playback_of_a_channel_replaces_the_first_and_opens_without_a_time_out)
{
    DevsimPeer devsim;
    // No time-out can pass while the clock stands (nor the first playback's 8 s without data): the
    // second opens on answers alone.
    HeldTickClock held;
    const int first = PlayFromTen(devsim, KeyUnitOffset(2));
    ASSERT_GT(first, 0);
    ASSERT_TRUE(sessions[0].WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }));
    const ULVR_RecordPlayParam again = Record(sessions[1], 0, 1, "2024-01-05 10:00:30", "");
    const int second = ULVR_MediaRecordPlay(m_device, &again, 6, kAnswerMs);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(sessions[1].WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_PLAY_BY_TIME) == 1; }))
        << "the open waited for a time-out";
    EXPECT_EQ(First(sessions[1].All(), ULVR_MSG_MEDIA_PLAY_BY_TIME).param1, 0);
    ASSERT_TRUE(sessions[1].WaitUntil([](const auto& all) { return !KeyFrames(all).empty(); }));
    EXPECT_EQ(KeySecond(KeyFrames(sessions[1].All()).front()), 30);
    // The first session ends on its own thread: the second's pictures may come first.
    EXPECT_TRUE(sdktest::WaitFor([&] { return !XBASIC::IsObjExist(first); })) << "the first session ended";
    const auto actions = Actions(devsim);
    EXPECT_EQ(CountAction(actions, "Stop"), 1u);
    EXPECT_EQ(CountAction(actions, "Start"), 2u);
}
