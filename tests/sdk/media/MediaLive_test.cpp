// Live media through the exports against simulated devices (tools/devsim) that push a frame
// stream made by x264 and wrapped by streamgen, cut into link messages at random points: parsed
// frames agreeing with ffprobe, raw blocks, the open answer and state reports, stop, the
// watchdog's reconnection, a replaced channel and many channels at once.
#include "UlvarSDK.h"

#include "EncodedStreams.h"
#include "MediaReports.h"
#include "../device/DevsimPeer.h"
#include "../device/SessionHarness.h"
#include "../base/StdoutCapture.h"
#include "../base/HeldTickClock.h"
#include "../base/RunOnTestClock.h"
#include "../base/RuntimeScope.h"
#include "../net/LoopbackPeers.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/WaitMsg.h"
#include "base/XLog.h"
#include "base/XIndex.h"
#include "media/ChnFaceImage.h"
#include "media/FrameBatch.h"
#include "media/ChnRealStream.h"
#include "media/ChnTalk.h"
#include "media/STDStream.h"
#include "net/UlvarClientMsg.h"
#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sdktest::DevsimRecord;
using sdktest::HeldTickClock;
using sdktest::JsonTrue;
using sdktest::kAnswerMs;
using sdktest::RegisteredObjects;
using sdktest::RunOnTestClock;
using namespace media_test;

std::mutex stateMutex;
std::condition_variable stateChanged;
std::map<int, int> loggedIn;  // device handle -> number of 12500 {6}
int dasDevices = 0;  // registrations the active-registration server reported
int dasListening = 0;  // listen results of 0 the active-registration server reported

// The serial port's reports to the result callback.
struct PortReport {
    int object, id, param1, param2;
    std::string data;
    int seq;
};
std::vector<PortReport> portReports;

int32_t OnResult(int32_t object, int32_t id, int32_t p1, int32_t p2, int32_t, const char*, void* data, int32_t seq,
                 void*)
{
    std::lock_guard<std::mutex> hold(stateMutex);
    if (id == ULVR_MSG_DEV_STATE && p1 == 6)
        ++loggedIn[object];
    if (id == ULVR_MSG_DAS_DEVICE)
        ++dasDevices;
    if (id == ULVR_MSG_DAS_LISTEN && p1 == 0)
        ++dasListening;
    if (id == 12107 || id == 12108 || id == 12109)
        portReports.push_back(PortReport{object, id, p1, p2,
                                         id == 12109 && data != nullptr && p1 > 0
                                             ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(p1))
                                             : std::string(),
                                         seq});
    stateChanged.notify_all();
    return 0;
}

PortReport PortWithId(const std::vector<PortReport>& reports, int id)
{
    for (const PortReport& r : reports)
        if (r.id == id)
            return r;
    return PortReport{0, 0, 0, 0, "", 0};
}

// Waits (a minute at most) until a report of the id has come; the reports so far.
std::vector<PortReport> WaitForPort(int id)
{
    std::unique_lock<std::mutex> hold(stateMutex);
    stateChanged.wait_for(hold, std::chrono::minutes(1), [&] {
        for (const PortReport& r : portReports)
            if (r.id == id)
                return true;
        return false;
    });
    return portReports;
}

// Returns once the object has handled every message posted to it so far: a name given through a
// message of its own shows only after them (a minute at most).
bool HandledSoFar(XHandle handle, const std::string& name)
{
    XBASIC::SetObjName(handle, name.c_str());
    const auto named = [&] {
        XBASIC::CXIndex& table = XBASIC::GetObjectTable(handle.Table());
        auto* object = static_cast<XBASIC::CMSGObject*>(table.LockGet(handle));
        if (object == nullptr)
            return false;
        const bool done = object->GetObjName() == name;
        table.UnLock(handle);
        return done;
    };
    return PollUntil(named);
}

// Has the live session's watchdog look at the tick clock as it stands, after every message posted to
// the session so far, as its timer would at its next run; returns once it has (a minute at most).
bool WatchdogLooked(int media, const std::string& name)
{
    XBASIC::SendMsg(media, XMSG::NewMsg(XMSG_NET_TIMER));
    return HandledSoFar(media, name);
}

// The x264 stream of the tests, once per run.
const std::string& Annexb()
{
    static const std::string path =
        Encode("live_h264", "libx264", 320, 240, "25", 50, {"-preset", "veryfast", "-g", "10", "-bf", "0"});
    return path;
}

// Its frame stream with audio, once per run.
const std::string& StreamFile()
{
    static const std::string path = [] {
        const std::string out = WorkFolder() + "/live.std";
        WrapStream({"--codec", "h264", "--input", Annexb(), "--width", "320", "--height", "240", "--audio"}, out);
        return out;
    }();
    return path;
}

// The stream ending 16 bytes into its last unit, which never completes: a live parser holds each
// unit until 16 bytes of the next have come, so that the unit before is handed on as the last byte
// the device sends is read, and a test that has its frame knows the session has had all the device
// sent (the time of the last receive is noted before the frames of a receive are handed on). The
// reconnected link starts the stream again from its first unit, which a sealed stream is read from
// anew, not as the rest of that unit.
const std::string& StreamCutInItsLastUnit()
{
    static const std::string path = [] {
        const std::string bytes = ReadFile(StreamFile());
        const std::vector<std::string> units = StreamUnits(bytes);
        const std::string out = WorkFolder() + "/live_cut.std";
        std::ofstream(out, std::ios::binary) << bytes.substr(0, bytes.size() - units.back().size() + 16);
        return out;
    }();
    return path;
}

// The pictures of the stream a live session delivers: the last unit of the stream is a picture,
// and a live stream holds its last unit until the next one's header shows it complete (the cut
// stream's is incomplete).
constexpr std::size_t kLiveFrames = 49;

std::string MediaMembers(int seed, int maxPiece = 3000, const std::string& stream = StreamFile())
{
    return R"("media": {"stream": ")" + stream + R"(", "seed": )" + std::to_string(seed) + R"(, "max_piece": )" +
        std::to_string(maxPiece) + "}";
}

// A devsim configuration of count devices at base + 1, base + 2, ..., each pushing the stream with
// its own seed.
std::string StreamingDevices(const std::string& base, int count, int firstSeed,
                             const std::string& stream = StreamFile())
{
    std::string devices;
    for (int i = 0; i < count; ++i)
        devices += std::string(i == 0 ? "" : ",") + R"({"id": "d)" + std::to_string(i) + R"(", "address": ")" + base +
            std::to_string(i + 1) + R"(", "user": "admin", "password": "secret", )" +
            MediaMembers(firstSeed + i, 3000, stream) + "}";
    return R"({"devices": [)" + devices + "]}";
}

// A frame a live link delivers: its kind (1 video, 2 audio) and its length.
using SoakFrame = std::pair<int, int>;

// What one long-running session saw, kept small. Its media come in periods, one per link: each
// period ends with 13002 {2} and must carry the expected frames from the first on, each once and
// in order (a period the watchdog cut short may end early); a complete one carries all of them.
class SoakSession {
public:
    explicit SoakSession(const std::vector<SoakFrame>* expected = nullptr) : m_expected(expected) { }
    void Expect(const std::vector<SoakFrame>* expected) { m_expected = expected; }
    void Add(int type, int param1, const ULVR_MediaFrameInfo* info)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (type == ULVR_MSG_MEDIA_STATE && param1 == 2) {
            m_complete += m_period == m_expected->size() ? 1 : 0;
            m_period = 0;
            m_streaming = false;
        } else if (type == ULVR_MSG_MEDIA_STATE && param1 == 8) {
            m_streaming = true;
        } else if (type == ULVR_MEDIA_PARSED_FRAME && info != nullptr) {
            if (info->nType == 1 && info->nPosition <= m_lastPosition)
                ++m_outOfOrder;
            if (info->nType == 1)
                m_lastPosition = info->nPosition;
            if (m_period >= m_expected->size() || (*m_expected)[m_period] != SoakFrame(info->nType, info->nFrameLen))
                ++m_misplaced;
            ++m_period;
        }
        m_changed.notify_all();
    }
    // Waits (60 s at most) until the session has had periods complete periods, the one in
    // progress counted, and the one in progress is complete.
    bool WaitFor(int periods)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(60),
                                  [&] { return Complete() && m_complete + 1 >= periods; });
    }
    // Complete periods so far, the one in progress counted when it is complete.
    int Periods()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_complete + (Complete() ? 1 : 0);
    }
    std::string Describe()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::to_string(m_complete) + " complete periods, " + std::to_string(m_period) +
            " frames in the current one, " + std::to_string(m_misplaced) + " misplaced";
    }
    int Misplaced()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_misplaced;
    }
    int OutOfOrder()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_outOfOrder;
    }

private:
    // The period in progress has all its frames and its "streaming" report: the frames come on the
    // channel's link and the start's answer on the device's own, so that either may come last, and a
    // clock moved on before the answer came would end the start's wait for it.
    bool Complete() const { return m_period == m_expected->size() && m_streaming; }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::vector<SoakFrame>* m_expected;
    std::size_t m_period = 0;
    bool m_streaming = false;
    int m_complete = 0;
    int m_misplaced = 0;
    std::int64_t m_lastPosition = -1;
    int m_outOfOrder = 0;
};

void OnSoakMedia(int32_t, char*, int32_t param1, int32_t type, void* info, int32_t, void* user)
{
    static_cast<SoakSession*>(user)->Add(type, param1, static_cast<const ULVR_MediaFrameInfo*>(info));
}

// Bytes the process's allocator holds for the program: small blocks in every arena and the mapped
// large ones.
std::size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

class MediaLiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Annexb().empty());
        ASSERT_FALSE(ReadFile(StreamFile()).empty());
        {
            std::lock_guard<std::mutex> hold(stateMutex);
            loggedIn.clear();
            portReports.clear();
            dasDevices = 0;
            dasListening = 0;
        }
        const ULVR_InitParam init{0, OnResult, nullptr};
        ASSERT_EQ(ULVR_Init(&init), 0);
    }
    void TearDown() override
    {
        // The encrypted login is a setting of the process: back to its default for later tests.
        ULVR_SetSDKIntAttr(1024, 1);
        RunOnTestClock(ULVR_UnInit);
        EXPECT_EQ(RegisteredObjects(), 0) << "nothing of the library is left after its stop";
    }
    int Login(const std::string& address, int port = 34567)
    {
        ULVR_LoginParam login{};
        std::snprintf(login.szHost, sizeof login.szHost, "%s", address.c_str());
        login.nPort = port;
        std::snprintf(login.szUser, sizeof login.szUser, "admin");
        std::snprintf(login.szPassword, sizeof login.szPassword, "secret");
        const int device = ULVR_DevLogin(&login, kAnswerMs, 1);
        EXPECT_GT(device, 0);
        std::unique_lock<std::mutex> hold(stateMutex);
        EXPECT_TRUE(stateChanged.wait_for(hold, std::chrono::minutes(1), [&] { return loggedIn[device] > 0; }));
        return device;
    }
    int Play(int device, MediaReports& reports, int parseFlag, int channel = 0, int streamType = 0)
    {
        ULVR_RealPlayParam param{};
        param.nChannel = channel;
        param.nStreamType = streamType;
        param.nParseFlag = parseFlag;
        param.pfnCallback = OnMedia;
        param.pUserData = &reports;
        return ULVR_MediaRealPlay(device, &param, 9, kAnswerMs);
    }

    // A G.711 A-law talk session of 16-bit samples at 8000 Hz, reporting into reports.
    static int StartTalk(int device, MediaReports& reports)
    {
        ULVR_TalkParam param{};
        param.nBitRate = 64;
        param.nSampleRate = 8000;
        param.nBitsPerSample = 16;
        std::snprintf(param.szEncodeType, sizeof param.szEncodeType, "G711_ALAW");
        param.pfnCallback = OnMedia;
        param.pUserData = &reports;
        return ULVR_StartTalk(device, &param);
    }
    // The talk blocks the device recorded, {size, "head hex/payload hex"}, once there are count
    // of them (or after a minute).
    static std::vector<std::pair<int, std::string>> TalkBlocks(DevsimPeer& devsim, std::size_t count)
    {
        std::vector<std::pair<int, std::string>> blocks;
        PollUntil([&] {
            blocks.clear();
            DevsimRecord record(devsim.Record());
            for (int i = 0; i < record.Count("record/media"); ++i) {
                cJSON* event = record.Item("record/media", i);
                if (std::string(cJSON_GetObjectItem(event, "event")->valuestring) == "talk")
                    blocks.emplace_back(cJSON_GetObjectItem(event, "size")->valueint,
                                        std::string(cJSON_GetObjectItem(event, "head")->valuestring) + "/" +
                                            cJSON_GetObjectItem(event, "payload")->valuestring);
            }
            return blocks.size() >= count;
        });
        return blocks;
    }

    // A live session (sessions[0], parsed) on a device that never answers a claim: the channel waits
    // in its claim. Logs in without the encryption probe, so that the device's only 1413 is the
    // claim, and returns once the claim has come (or after a minute).
    int PlayWithUnansweredClaim(DevsimPeer& devsim, int seed)
    {
        EXPECT_GE(ULVR_SetSDKIntAttr(1024, 0), 0);
        if (!devsim.Start(MediaMembers(seed) + R"(, "faults": {"silence": [1413]})")) {
            ADD_FAILURE() << devsim.Error();
            return 0;
        }
        const int media = Play(Login(devsim.Address()), sessions[0], 1);
        PollUntil([&] { return DevsimRecord(devsim.Record()).Messages(1413) > 0; });
        return media;
    }

    // Waits (a minute at most) until the device has received a live stop: the second 1410 of a
    // session that was started once.
    static bool DeviceHasStop(DevsimPeer& devsim)
    {
        return PollUntil([&] { return DevsimRecord(devsim.Record()).Messages(1410) == 2; });
    }

    // Stops the session as ULVR_MediaStop does, but waits for the session's answer a minute rather
    // than the export's 6 s of real time, which a busy machine can use up before a prompt answer
    // comes: whether the session answered its stop with 0 (ULVR_MediaStop then finds it gone and
    // says 0). A test that holds the tick clock meanwhile knows that no time-out of the session's own
    // answered it. Any thread.
    static bool StopAnswered(int media)
    {
        XMSG* answer = XBASIC::SendMsgAndWait(media, XMSG::NewMsg(ULVR_LIB::DEV_MSG_CHANNEL_STOP), kAnswerMs);
        const bool answered = answer != nullptr && answer->param1 == 0;
        if (answer != nullptr)
            answer->Release();
        return ULVR_MediaStop(media) == 0 && answered;
    }

    // What each session's media callback saw. Members, so that they outlive the library's stop in
    // TearDown even when a test ends early: callbacks may come until then.
    MediaReports sessions[16];
    SoakSession soak[16];
};

}  // namespace

TEST(ChnRealStream, request_texts_name_the_action_channel_and_stream_type)
{
    const struct {
        int channel, streamType;
        const char* action;
        const char* expected;
    } cases[] = {
        {3, 0, "Start",
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Start\", \"Parameter\" : { \"Channel\" : 3, "
         "\"CombinMode\" : \"NONE\", \"StreamType\" : \"Main\", \"TransMode\" : \"TCP\" } }, \"SessionID\" : "
         "\"0x0000000000\" }"},
        {0, 5, "Claim",
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", \"Parameter\" : { \"Channel\" : 0, "
         "\"CombinMode\" : \"NONE\", \"StreamType\" : \"Extra1\", \"TransMode\" : \"TCP\" } }, \"SessionID\" : "
         "\"0x0000000000\" }"},
        {1, 2, "Stop",
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Stop\", \"Parameter\" : { \"Channel\" : 1, "
         "\"CombinMode\" : \"NONE\", \"StreamType\" : \"Third\", \"TransMode\" : \"TCP\" } }, \"SessionID\" : "
         "\"0x0000000000\" }"},
    };
    const ULVR_InitParam init{0, nullptr, nullptr};
    ASSERT_EQ(ULVR_Init(&init), 0);
    for (const auto& c : cases) {
        ULVR_LIB::SRealStreamRequest request;
        request.channel = c.channel;
        request.streamType = c.streamType;
        auto* channel = new ULVR_LIB::CChnRealStream(0, 0, request);
        EXPECT_EQ(channel->BuildBody(c.action), c.expected);
        XBASIC::DestroyObject(channel->GetHandle(), 0);
    }
    RunOnTestClock(ULVR_UnInit);
}

TEST_F(MediaLiveTest, parsed_frames_reach_the_callback_once_each_in_order_as_ffprobe_cuts_them)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(7))) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const int media = Play(device, reports, 1);
    ASSERT_GT(media, 0);
    const auto packets = ProbePackets(Annexb());
    ASSERT_EQ(packets.size(), 50u);
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Video(all).size() >= kLiveFrames; }));

    const auto all = FirstLink(reports.All());
    EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_REAL_PLAY, 0), 1u) << "the open answer with the start's result";
    EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_STATE, 8), 1u);
    const auto video = Video(all);
    ASSERT_EQ(video.size(), kLiveFrames);
    std::int64_t lastPosition = -1;
    for (std::size_t i = 0; i < video.size(); ++i) {
        const MediaReport& f = video[i];
        EXPECT_EQ(f.object, media);
        EXPECT_EQ(f.infoSize, 112);
        EXPECT_TRUE(f.payloadInFrame) << i;
        EXPECT_EQ(f.info.nPayloadLen, packets[i].size) << i;
        EXPECT_EQ(f.info.nSubType == 0, packets[i].key) << i;
        EXPECT_EQ(f.info.nWidth, 320);
        EXPECT_EQ(f.info.nHeight, 240);
        EXPECT_EQ(f.info.nCodec, 2) << "H.264";
        EXPECT_GT(f.info.nPosition, lastPosition) << "each frame once, in order";
        lastPosition = f.info.nPosition;
    }
    EXPECT_EQ(video[0].info.nYear, 2024);
    EXPECT_EQ(video[1].info.nTimeStamp - video[0].info.nTimeStamp, 40) << "25 frames a second";
    std::size_t audio = 0;
    for (const MediaReport& r : all)
        audio += r.type == ULVR_MEDIA_PARSED_FRAME && r.info.nType == 2 ? 1 : 0;
    EXPECT_GE(audio, 2 * kLiveFrames);

    EXPECT_EQ(ULVR_MediaStop(media), 0);
    EXPECT_EQ(ULVR_MediaStop(media), 0) << "a second stop finds the session gone";
}

TEST_F(MediaLiveTest, raw_blocks_carry_the_stream_in_order_and_point_at_their_own_start)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(11, 700))) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const int media = Play(device, reports, 0);
    ASSERT_GT(media, 0);
    const std::string stream = ReadFile(StreamFile());
    auto received = [&](const std::vector<MediaReport>& all) {
        std::string bytes;
        for (const MediaReport& r : all)
            if (r.type == ULVR_MSG_MEDIA_LIVE)
                bytes += r.bytes;
        return bytes;
    };
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return received(all).size() >= stream.size(); }));
    const auto all = FirstLink(reports.All());
    EXPECT_TRUE(received(all) == stream) << "every byte once, in order";
    for (const MediaReport& r : all) {
        if (r.type != ULVR_MSG_MEDIA_LIVE)
            continue;
        EXPECT_TRUE(r.arg5IsData) << "the block's own start, never past it";
        EXPECT_EQ(r.infoSize, 0);
        EXPECT_LE(r.param1, 700);
    }
    EXPECT_EQ(ULVR_MediaStopAsyn(media), 0);
}

// After an encrypted login the links a client claims belong to the login session: the device
// answers the claim under the session's cipher and reads what the client seals on the link. The
// stream itself (1412) is among the messages the device leaves in clear.
TEST_F(MediaLiveTest, a_live_stream_under_the_session_cipher_reaches_the_caller_byte_for_byte)
{
    const std::string stream = ReadFile(StreamFile());
    for (int parseFlag : {0, 1}) {
        SCOPED_TRACE(parseFlag == 1 ? "parsed" : "raw");
        DevsimPeer devsim;
        ASSERT_TRUE(devsim.Start(MediaMembers(13, 700) + R"(, "encryption": {"answer": "clear"})")) << devsim.Error();
        const int device = Login(devsim.Address());
        EXPECT_TRUE(JsonTrue(DevsimRecord(devsim.Record()).Item("record/logins", 0), "session_key"))
            << "the login brought a session key: the payload cipher is on";
        MediaReports& reports = sessions[parseFlag];
        const int media = Play(device, reports, parseFlag);
        ASSERT_GT(media, 0);
        const int type = parseFlag == 1 ? ULVR_MEDIA_PARSED_FRAME : ULVR_MSG_MEDIA_LIVE;
        auto received = [&](const std::vector<MediaReport>& all) {
            std::string bytes;
            for (const MediaReport& r : all)
                if (r.type == type)
                    bytes += r.bytes;
            return bytes;
        };
        if (parseFlag == 1) {
            ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Video(all).size() >= kLiveFrames; }));
            const std::string frames = received(FirstLink(reports.All()));
            EXPECT_TRUE(stream.compare(0, frames.size(), frames) == 0) << "every frame once, in order";
        } else {
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return received(all).size() >= stream.size(); }));
            EXPECT_TRUE(received(FirstLink(reports.All())) == stream) << "every byte once, in order";
        }
        EXPECT_EQ(ULVR_MediaStop(media), 0);
        ULVR_DevLogout(device);
    }
}

TEST_F(MediaLiveTest, talk_audio_sealed_on_its_link_under_the_session_cipher_reaches_the_device_readable)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("encryption": {"answer": "clear"})")) << devsim.Error();
    MediaReports& reports = sessions[0];
    const int talk = StartTalk(Login(devsim.Address()), reports);
    ASSERT_GT(talk, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_TALK) == 1; }));
    std::vector<std::int16_t> pcm(160, 0);
    pcm[1] = 32767;
    pcm[2] = -32768;
    EXPECT_GE(ULVR_SendTalkData(talk, reinterpret_cast<const char*>(pcm.data()), 320), 0);
    const auto blocks = TalkBlocks(devsim, 1);
    ASSERT_EQ(blocks.size(), 1u);
    // The block as the device opened it: A-law at 8000 Hz (rate code 2), 160 samples.
    EXPECT_EQ(blocks[0].second, "000001fa0e02a000/d5aa2ad5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5");
    EXPECT_EQ(ULVR_MediaStop(talk), 0);
}

// A live channel fed as its link's receive feeds it: every slice of one receive, then the
// frames of that receive go over.
class ReceivingChannel : public ULVR_LIB::CChnRealStream {
public:
    static constexpr int kReceive = 30001;
    using CChnRealStream::CChnRealStream;
    int OnMsg(XMSG* msg) override
    {
        if (msg->id != kReceive)
            return CChnRealStream::OnMsg(msg);
        for (int at = 0; at < msg->param1; at += 4096)
            OnRecvData(msg->pData + at, std::min(4096, msg->param1 - at));
        HandFramesOver();
        return 0;
    }
};

// What a channel's user object receives: per message, the frames' bytes.
class FrameUser : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override
    {
        if (msg->id != 1412 || msg->param3 != 1)
            return CMSGObject::OnMsg(msg);
        std::vector<std::string> frames;
        if (const auto* batch = dynamic_cast<const ULVR_LIB::CFrameBatch*>(msg->pObject)) {
            for (const NSXPTL::FRAME_INFO* f : batch->Frames())
                frames.emplace_back(reinterpret_cast<const char*>(f->frame), f->frameLength);
        } else if (const auto* f = dynamic_cast<const NSXPTL::FRAME_INFO*>(msg->pObject)) {
            frames.emplace_back(reinterpret_cast<const char*>(f->frame), f->frameLength);
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_messages.push_back(frames);
        m_changed.notify_all();
        return 0;
    }
    // The messages once there are count of them (or after a minute).
    std::vector<std::vector<std::string>> WaitForMessages(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::minutes(1), [&] { return m_messages.size() >= count; });
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<std::string>> m_messages;
};

// The stream in 1412 messages of at most 3,000 bytes, as a live link carries it.
std::string LiveLinkOf(const std::string& stream)
{
    std::string link;
    for (std::size_t at = 0; at < stream.size(); at += 3000) {
        const std::string body = stream.substr(at, 3000);
        char head[20] = {};
        head[0] = static_cast<char>(0xFF);
        head[1] = 1;
        const std::uint16_t id = 1412;
        const auto length = static_cast<std::uint32_t>(body.size());
        std::memcpy(head + 14, &id, 2);
        std::memcpy(head + 16, &length, 4);
        link.append(head, sizeof head);
        link += body;
    }
    return link;
}

// A channel's user that keeps a reference of every frame it is handed, as a player that queues
// them for later does.
class FrameKeeper : public XBASIC::CMSGObject {
public:
    ~FrameKeeper() override { Drop(); }
    int OnMsg(XMSG* msg) override
    {
        if (msg->id != 1412 || msg->param3 != 1)
            return CMSGObject::OnMsg(msg);
        std::lock_guard<std::mutex> hold(m_mutex);
        if (const auto* batch = dynamic_cast<const ULVR_LIB::CFrameBatch*>(msg->pObject)) {
            for (NSXPTL::FRAME_INFO* f : batch->Frames())
                Keep(f);
        } else if (auto* f = dynamic_cast<NSXPTL::FRAME_INFO*>(msg->pObject)) {
            Keep(f);
        }
        ++m_messages;
        m_changed.notify_all();
        return 0;
    }
    // The frames kept once count messages came (or after a minute); the caller owns their references.
    std::vector<NSXPTL::FRAME_INFO*> TakeAfter(int count)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::minutes(1), [&] { return m_messages >= count; });
        std::vector<NSXPTL::FRAME_INFO*> frames;
        frames.swap(m_frames);
        return frames;
    }

private:
    void Keep(NSXPTL::FRAME_INFO* f)
    {
        f->AddRef();
        m_frames.push_back(f);
    }
    void Drop()
    {
        for (NSXPTL::FRAME_INFO* f : m_frames)
            f->Release();
        m_frames.clear();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<NSXPTL::FRAME_INFO*> m_frames;
    int m_messages = 0;
};

TEST_F(MediaLiveTest, frames_a_user_keeps_past_the_end_of_their_channel_are_freed_on_another_thread)
{
    const std::string stream = ReadFile(StreamFile());
    const std::string link = LiveLinkOf(stream);
    auto* keeper = new FrameKeeper;
    ULVR_LIB::SRealStreamRequest request;
    request.parseFlag = 1;
    const XHandle channel = (new ReceivingChannel(keeper->GetHandle(), 0, request))->GetHandle();
    XBASIC::SendMsg(
        channel,
        XMSG::NewMsg(ReceivingChannel::kReceive, static_cast<int>(link.size()), 0, 0, link.data(), nullptr, nullptr));
    std::vector<NSXPTL::FRAME_INFO*> frames = keeper->TakeAfter(1);
    ASSERT_GT(frames.size(), 1u);
    // The channel ends (its handler done, its table's reference drained) before any kept frame is
    // released.
    XBASIC::DestroyObject(channel, 0);
    XBASIC::DrainReleaseQueue();
    EXPECT_EQ(XBASIC::IsObjExist(channel), 0);
    std::string bytes;
    std::thread player([&] {
        for (NSXPTL::FRAME_INFO* f : frames) {
            bytes.append(reinterpret_cast<const char*>(f->frame), static_cast<std::size_t>(f->frameLength));
            f->Release();
        }
    });
    player.join();
    EXPECT_TRUE(stream.compare(0, bytes.size(), bytes) == 0) << "the kept frames hold their own bytes";
    XBASIC::DestroyObject(keeper->GetHandle(), 0);
}

TEST_F(MediaLiveTest, the_frames_of_one_receive_reach_the_user_in_one_message_in_order)
{
    // The stream in 1412 messages of at most 3,000 bytes, received in two halves.
    const std::string stream = ReadFile(StreamFile());
    const std::string link = LiveLinkOf(stream);
    auto* user = new FrameUser;
    ULVR_LIB::SRealStreamRequest request;
    request.parseFlag = 1;
    auto* channel = new ReceivingChannel(user->GetHandle(), 0, request);
    const std::size_t half = link.size() / 2;
    for (const auto& part : {std::make_pair(std::size_t{0}, half), std::make_pair(half, link.size() - half)})
        XBASIC::SendMsg(channel->GetHandle(),
                        XMSG::NewMsg(ReceivingChannel::kReceive, static_cast<int>(part.second), 0, 0,
                                     link.data() + part.first, nullptr, nullptr));
    const auto messages = user->WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u) << "one message per receive";
    std::string frames;
    for (const auto& message : messages) {
        EXPECT_GT(message.size(), 1u) << "a batch";
        for (const std::string& frame : message)
            frames += frame;
    }
    // The last unit waits for the next one's header.
    EXPECT_GT(frames.size(), stream.size() / 2);
    EXPECT_TRUE(stream.compare(0, frames.size(), frames) == 0) << "every frame once, in order";
    XBASIC::DestroyObject(channel->GetHandle(), 0);
    XBASIC::DestroyObject(user->GetHandle(), 0);
}

TEST_F(MediaLiveTest, a_stop_while_streaming_asks_the_device_to_stop_and_reports_the_end_of_streaming)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(3))) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const int media = Play(device, reports, 1);
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }));
    {
        // The clock stands while the session stops: the device's answer ends the stop's wait, not
        // the session's own time-out for it.
        HeldTickClock held;
        EXPECT_TRUE(StopAnswered(media));
    }
    EXPECT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 2) == 1; }));
    DevsimRecord record(devsim.Record());
    std::vector<std::string> events;
    for (int i = 0; i < record.Count("record/media"); ++i)
        events.push_back(cJSON_GetObjectItem(record.Item("record/media", i), "event")->valuestring);
    const std::vector<std::string> expected = {"claim", "Start", "Stop"};
    std::vector<std::string> withoutPushed;
    for (const std::string& e : events)
        if (e != "pushed")
            withoutPushed.push_back(e);
    EXPECT_EQ(withoutPushed, expected);
}

TEST_F(MediaLiveTest, a_device_logged_out_while_streaming_ends_its_live_session_and_the_session_s_link)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(7))) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const int media = Play(device, reports, 1);
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }));
    ASSERT_TRUE(XBASIC::IsObjExist(media));
    ULVR_DevLogout(device);
    EXPECT_TRUE(PollUntil([&] { return XBASIC::IsObjExist(media) == 0; }))
        << "the session outlived its device and kept streaming on its own link";
    EXPECT_EQ(ULVR_MediaStop(media), 0);
}

TEST_F(MediaLiveTest, a_start_refused_by_the_device_answers_the_open_with_its_code)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(5) + R"(, "faults": {"ret": {"1410": 105}})")) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const int media = Play(device, reports, 1);
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_REAL_PLAY) == 1; }));
    const auto all = reports.All();
    EXPECT_EQ(First(all, ULVR_MSG_MEDIA_REAL_PLAY).param1, -70105);
    EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_STATE), 0u) << "never streaming, so no state change";
    EXPECT_EQ(ULVR_MediaStop(media), 0);
}

TEST_F(MediaLiveTest, a_session_on_a_gone_device_hears_its_open_with_minus_one_and_its_handle_is_dead)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(5))) << devsim.Error();
    const int device = Login(devsim.Address());
    ULVR_DevLogout(device);
    MediaReports& reports = sessions[0];
    const int media = Play(device, reports, 1);
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_REAL_PLAY, -1) == 1; }));
    EXPECT_EQ(First(reports.All(), ULVR_MSG_MEDIA_REAL_PLAY).object, media);
    EXPECT_EQ(ULVR_MediaStop(media), 0);
    ULVR_RealPlayParam noCallback{};
    EXPECT_EQ(ULVR_MediaRealPlay(device, &noCallback, 0, 0), ULVR_EE_BAD_PARAM);
    EXPECT_EQ(ULVR_MediaRealPlay(device, nullptr, 0, 0), ULVR_EE_BAD_PARAM);
}

// The test clock stands but where the test moves it: the link falls silent for 20 s of it at the
// test's step and not before, however long real time takes, and no request of the restart times out
// before its answer comes, however late that is read. The step comes once the session has had all
// the device sends: a byte read after it would count its 20 s from the step.
TEST_F(MediaLiveTest, the_watchdog_reconnects_and_claims_again_after_20_s_without_media)
{
    const std::vector<std::string> units = StreamUnits(ReadFile(StreamCutInItsLastUnit()));
    const std::string& lastWhole = units[units.size() - 2];
    const struct {
        const char* name;
        std::string members;
    } cases[] = {
        {"in clear", MediaMembers(9, 3000, StreamCutInItsLastUnit())},
        {"sealed, one unit a message but the last two in one",
         R"("media": {"stream": ")" + StreamCutInItsLastUnit() + R"(", "cuts": )" +
             CutsJoining(units, units.size() - 1) +
             R"(}, "encryption": {"answer": "clear", "not_encrypt": [1006, -1]})"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimPeer devsim;
        ASSERT_TRUE(devsim.Start(c.members)) << devsim.Error();
        const int device = Login(devsim.Address());
        MediaReports& reports = sessions[index++];
        int media = 0;
        {
            HeldTickClock held;
            media = Play(device, reports, 1);
            // The pictures come on the channel's link and the start's answer on the device's own:
            // the clock moves once the answer, the "streaming" report, has come too.
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) {
                return Video(all).size() == kLiveFrames && HasFrame(all, lastWhole) &&
                    Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1;
            }));
            sys::advance_tick_for_test(21000);
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 2) == 1; }));
            // A restart waits 10 s after the last start, which was 21 s ago: the link is claimed again
            // at once.
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 2; }));
            ASSERT_TRUE(
                reports.WaitUntil([&](const auto& all) { return Video(Of(all, media)).size() == 2 * kLiveFrames; }));
        }
        const auto states = reports.All();
        std::vector<int> sequence;
        for (const MediaReport& r : states)
            if (r.type == ULVR_MSG_MEDIA_STATE)
                sequence.push_back(r.param1);
        EXPECT_EQ(sequence, (std::vector<int>{8, 2, 8}));
        DevsimRecord record(devsim.Record());
        int claims = 0;
        for (int i = 0; i < record.Count("record/media"); ++i)
            claims += std::string(cJSON_GetObjectItem(record.Item("record/media", i), "event")->valuestring) == "claim";
        EXPECT_EQ(claims, 2);
        EXPECT_EQ(ULVR_MediaStop(media), 0);
        ULVR_DevLogout(device);
    }
}

// A live stream sent a unit a message that a sealed reading holds at its end: it begins inside a
// group of pictures (the live stream without its first key frame: the pictures before the next one
// wait for it), and its last picture either ends on a zero of its own (a trailing zero, which an
// H.264 byte stream allows), which may as well be the padding's, so that the picture stays in doubt
// until a next body, or is cut inside. The file's path and the bytes of the held unit.
std::pair<std::string, std::string> StreamHeldAtItsEnd(bool cut)
{
    std::vector<std::string> units = StreamUnits(ReadFile(StreamFile()));
    units.erase(std::find_if(units.begin(), units.end(), [](const std::string& u) { return u[3] == '\xFC'; }));
    std::string& last = units.back();
    if (cut) {
        last.resize(last.size() - 100);
    } else {
        last.push_back('\0');
        const auto length = static_cast<std::uint32_t>(last.size() - 8);
        for (int i = 0; i < 3; ++i)
            last[static_cast<std::size_t>(4 + i)] = static_cast<char>(length >> (8 * i));
    }
    std::string stream;
    for (const std::string& unit : units)
        stream += unit;
    const std::string path = WorkFolder() + (cut ? "/live_held_cut.std" : "/live_held_zero.std");
    std::ofstream(path, std::ios::binary) << stream;
    return {path, last};
}

// A device that seals its live stream falls silent while the reading holds its last picture,
// undecided or cut: when the watchdog starts the link again after 20 s the held unit is told as
// passed over, and the parser takes it as a fault in the stream: the stream, which starts over
// inside a group of pictures, hands on no picture before its key frame, and its audio meanwhile no
// time (its clock is yet to come). The held picture comes in one message with the unit before it, so
// that the frame of that unit tells the test the session has had all the device sends; the clock is
// held as in the test above.
TEST_F(MediaLiveTest, the_units_a_sealed_live_reading_holds_are_told_when_the_watchdog_starts_the_link_again)
{
    const struct {
        const char* name;
        bool cut;
    } cases[] = {
        {"a last picture in doubt", false},
        {"a last picture cut inside", true},
    };
    // The pictures of the stream's second key frame on, but the held one.
    const std::size_t shown = kLiveFrames - 10;
    XBASIC::InitLogBuffer();
    XB_LogSetLevel(1, 3);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [path, held] = StreamHeldAtItsEnd(c.cut);
        const std::string stream = ReadFile(path);
        const std::vector<std::string> units = StreamUnits(stream);
        const std::string& beforeHeld = units[units.size() - 2];
        DevsimPeer devsim;
        ASSERT_TRUE(devsim.Start(R"("media": {"stream": ")" + path + R"(", "cuts": )" +
                                 CutsJoining(units, units.size() - 1) +
                                 R"(}, "encryption": {"answer": "clear", "not_encrypt": [1006, -1]})"))
            << devsim.Error();
        StdoutCapture out;
        const int device = Login(devsim.Address());
        MediaReports& reports = sessions[index++];
        int media = 0;
        {
            HeldTickClock heldClock;
            media = Play(device, reports, 1);
            ASSERT_GT(media, 0);
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) {
                return Video(all).size() == shown && HasFrame(all, beforeHeld) &&
                    Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1;
            }));
            sys::advance_tick_for_test(21000);
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Video(all).size() == 2 * shown; }));
        }
        // Zeros at a body's end that a reading took as data are not counted.
        const std::size_t counted = held.find_last_not_of('\0') + 1;
        EXPECT_EQ(UnitsPassedOver(out, media),
                  "1 units (" + std::to_string(counted) + " bytes) of its messages 1412 after " +
                      std::to_string(stream.size() - held.size()) +
                      " bytes: the reading of the frame stream ended while it held them, not yet decided");
        const auto all = reports.All();
        const auto second = std::find_if(all.begin(), all.end(), [](const MediaReport& r) {
            return r.type == ULVR_MSG_MEDIA_STATE && r.param1 == 2;
        });
        const std::vector<MediaReport> after(second, all.end());
        const auto video = Video(after);
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(video.front().info.nSubType, 0) << "no picture of the restarted stream before its key frame";
        for (const MediaReport& r : after) {
            if (r.type == ULVR_MEDIA_PARSED_FRAME && r.info.nType == 1)
                break;
            if (r.type == ULVR_MEDIA_PARSED_FRAME) {
                EXPECT_EQ(r.info.nTimeStamp, 0) << "audio after the loss has no time until a dated unit";
            }
        }
        EXPECT_EQ(ULVR_MediaStop(media), 0);
        ULVR_DevLogout(device);
    }
    XB_LogSetLevel(0, 4);
}

// The same streams in the clear, one unit a message but the last two in one: the parser holds the
// last picture back, whole (until a next header would show it so), or holds the bytes of it that
// came. When the watchdog starts the link again after 20 s, the stream starts over on the new link,
// no continuation of the old one's: a whole last picture is handed on then, one cut inside is passed
// over and the log says so, and the new link's stream, which starts inside a group of pictures,
// hands on no picture before its key frame. Every picture handed on is a unit of the stream with the
// stamp it has in the clear, in order. The frame of the unit before the last tells the test that the
// session has had all the device sends; the clock is held as in the tests above.
TEST_F(MediaLiveTest, a_clear_live_link_started_again_hands_on_its_last_whole_picture_and_passes_over_a_cut_one)
{
    const struct {
        const char* name;
        bool cut;
    } cases[] = {
        {"a last picture whole", false},
        {"a last picture cut inside", true},
    };
    XBASIC::InitLogBuffer();
    XB_LogSetLevel(1, 3);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [path, last] = StreamHeldAtItsEnd(c.cut);
        const std::string stream = ReadFile(path);
        const std::vector<std::string> units = StreamUnits(stream);
        const std::string& beforeLast = units[units.size() - 2];
        // The pictures of a link, read by the frame parser itself, and their stamps in the clear: from
        // the stream's first key frame on, but the last, which a link holds back or never has whole.
        std::map<std::string, std::int64_t> stamps;
        std::vector<std::string> link;
        {
            CSTDStream parser(nullptr, ULVR_LIB::kChnMaxUnit);
            ASSERT_EQ(parser.PutData(stream.data(), static_cast<int>(stream.size())), 0);
            while (NSXPTL::FRAME_INFO* f = parser.PopFrameFlush()) {
                const std::string bytes(reinterpret_cast<const char*>(f->frame),
                                        static_cast<std::size_t>(f->frameLength));
                if (f->type == NSXPTL::FRAME_TYPE_VIDEO && bytes != last) {
                    stamps[bytes] = f->timeStamp;
                    link.push_back(bytes);
                }
                if (bytes == last)
                    stamps[bytes] = f->timeStamp;
                f->Release();
            }
        }
        std::vector<std::string> expected = link;
        if (!c.cut)
            expected.push_back(last);
        expected.insert(expected.end(), link.begin(), link.end());
        DevsimPeer devsim;
        ASSERT_TRUE(devsim.Start(R"("media": {"stream": ")" + path + R"(", "cuts": )" +
                                 CutsJoining(units, units.size() - 1) + "}"))
            << devsim.Error();
        const int device = Login(devsim.Address());
        MediaReports& reports = sessions[index++];
        std::string log;
        int media = 0;
        {
            HeldTickClock heldClock;
            media = Play(device, reports, 1);
            ASSERT_GT(media, 0);
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) {
                return HasFrame(all, beforeLast) && Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1;
            }));
            // The log is read until the new link streams: the session drops what it held of the old
            // one as the new link comes up, before its claim.
            {
                StdoutCapture out;
                sys::advance_tick_for_test(21000);
                const bool streams =
                    reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 2; });
                log = out.Text();
                ASSERT_TRUE(streams);
            }
            ASSERT_TRUE(reports.WaitUntil([&](const auto& all) {
                std::size_t shown = 0;
                for (const MediaReport& r : all)
                    shown += r.type == ULVR_MEDIA_PARSED_FRAME && r.bytes == beforeLast ? 1 : 0;
                return shown == 2 && Count(all, ULVR_MSG_MEDIA_STATE, 8) == 2;
            }));
        }
        const std::string told = "media session " + std::to_string(media) + " passes over ";
        if (c.cut) {
            EXPECT_NE(log.find(told + "1 units (" + std::to_string(last.size()) +
                               " bytes) of its messages 1412 after " + std::to_string(stream.size() - last.size()) +
                               " bytes: the stream started over while the frame parser held them, not known whole"),
                      std::string::npos)
                << (log.find(told) == std::string::npos ? std::string("no unit told passed over")
                                                        : log.substr(log.find(told), 200));
        } else {
            EXPECT_EQ(log.find(told), std::string::npos) << "nothing of a unit was held";
        }
        std::vector<std::string> handed;
        for (const MediaReport& r : Video(reports.All())) {
            handed.push_back(r.bytes);
            const auto clear = stamps.find(r.bytes);
            if (clear == stamps.end()) {
                ADD_FAILURE() << "a picture that is no unit of the stream, " << r.bytes.size() << " bytes";
                continue;
            }
            EXPECT_EQ(r.info.nTimeStamp, clear->second) << "a picture stamped otherwise than in the clear";
        }
        EXPECT_EQ(handed.size(), expected.size());
        EXPECT_TRUE(handed == expected) << "each link's pictures from its key frame on, the first link's last "
                                           "when it was whole, in order";
        EXPECT_EQ(ULVR_MediaStop(media), 0);
        ULVR_DevLogout(device);
    }
    XB_LogSetLevel(0, 4);
}

TEST_F(MediaLiveTest, a_second_session_of_the_same_channel_replaces_the_first_and_streams_without_a_time_out)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(13))) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& first = sessions[0];
    MediaReports& second = sessions[1];
    int older = 0;
    int newer = 0;
    {
        // No time-out can pass while the clock stands: the newer session opens on answers alone.
        HeldTickClock held;
        older = Play(device, first, 1);
        ASSERT_TRUE(first.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }));
        newer = Play(device, second, 1);
        ASSERT_TRUE(second.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_REAL_PLAY) == 1; }))
            << "the open waited for a time-out";
        EXPECT_EQ(First(second.All(), ULVR_MSG_MEDIA_REAL_PLAY).param1, 0);
        EXPECT_TRUE(second.WaitUntil([&](const auto& all) { return Video(all).size() == kLiveFrames; }));
        // The older session reports its end on its own: the newer one's pictures may come first.
        EXPECT_TRUE(first.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 2) >= 1; }));
    }
    EXPECT_EQ(Count(first.All(), ULVR_MSG_MEDIA_STATE, 2), 1u) << "the older session stopped";
    EXPECT_EQ(ULVR_MediaStop(older), 0);
    EXPECT_EQ(ULVR_MediaStop(newer), 0);
}

TEST_F(MediaLiveTest, sixteen_devices_stream_at_once_through_one_library_each_frame_once_in_order)
{
    constexpr int kDevices = 16;
    const std::string base = "127.61." + std::to_string(20 + getpid() % 200) + ".";
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.StartConfiguration(StreamingDevices(base, kDevices, 100))) << devsim.Error();
    MediaReports* reports = sessions;
    int media[kDevices];
    for (int i = 0; i < kDevices; ++i)
        media[i] = Play(Login(base + std::to_string(i + 1)), reports[i], 1);
    for (int i = 0; i < kDevices; ++i) {
        ASSERT_TRUE(reports[i].WaitUntil([&](const auto& all) { return Video(all).size() >= kLiveFrames; })) << i;
        const auto all = FirstLink(reports[i].All());
        const auto video = Video(all);
        EXPECT_EQ(video.size(), kLiveFrames) << i;
        std::int64_t last = -1;
        for (const MediaReport& f : video) {
            EXPECT_EQ(f.object, media[i]);
            EXPECT_GT(f.info.nPosition, last);
            last = f.info.nPosition;
        }
    }
    for (int i = 0; i < kDevices; ++i)
        EXPECT_EQ(ULVR_MediaStop(media[i]), 0);
}

TEST_F(MediaLiveTest, sixteen_live_channels_over_ten_simulated_minutes_deliver_every_frame_once_and_hold_no_more_memory)
{
    // The frames a live link delivers, read from the stream file by the frame parser itself: those
    // of every unit but the last, which the stream ends inside, so that a session that has its
    // frames has had all its device sends.
    std::vector<SoakFrame> expected;
    {
        const std::string file = ReadFile(StreamCutInItsLastUnit());
        CSTDStream parser(nullptr, ULVR_LIB::kChnMaxUnit);
        ASSERT_EQ(parser.PutData(file.data(), static_cast<int>(file.size())), 0);
        while (NSXPTL::FRAME_INFO* f = parser.PopFrame()) {
            expected.emplace_back(f->type, f->frameLength);
            f->Release();
        }
    }
    ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const SoakFrame& f) { return f.first == NSXPTL::FRAME_TYPE_VIDEO; }),
              static_cast<std::ptrdiff_t>(kLiveFrames));
    ASSERT_EQ(expected.size(), StreamUnits(ReadFile(StreamCutInItsLastUnit())).size() - 1);
    constexpr int kDevices = 16;
    const std::string base = "127.62." + std::to_string(20 + getpid() % 200) + ".";
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.StartConfiguration(StreamingDevices(base, kDevices, 300, StreamCutInItsLastUnit())))
        << devsim.Error();
    // The clock moves only at the rounds' steps: a link falls silent for 20 s of it there and not
    // before, and no request of a restart times out before its answer comes, however long the
    // machine takes.
    HeldTickClock held;
    int media[kDevices];
    for (int i = 0; i < kDevices; ++i) {
        soak[i].Expect(&expected);
        ULVR_RealPlayParam param{};
        param.nParseFlag = 1;
        param.pfnCallback = OnSoakMedia;
        param.pUserData = &soak[i];
        media[i] = ULVR_MediaRealPlay(Login(base + std::to_string(i + 1)), &param, 9, kAnswerMs);
        ASSERT_GT(media[i], 0) << i;
    }
    // Reads the heap and the library's objects at a moment when every session's period is
    // complete (all streams pushed and delivered), the same moment of each round.
    const auto settled = [&](int round, std::size_t& heap, int& objects) {
        for (int i = 0; i < kDevices; ++i) {
            if (!soak[i].WaitFor(round))
                return testing::AssertionFailure()
                    << "device " << i << ", round " << round << ": " << soak[i].Describe();
        }
        heap = HeapInUse();
        objects = RegisteredObjects();
        return testing::AssertionSuccess();
    };
    // Each round: every device pushes its whole stream on the channel's link and then says nothing;
    // the clock moves 32 s in one step: the watchdog gives the silent link up and, its last start
    // being that long ago, opens a new link and claims again at once, and the stream comes once
    // more. 19 rounds of 32 s cover ten minutes of the simulated clock.
    constexpr int kRounds = 19;
    std::size_t heapAfterWarmUp = 0;
    std::size_t heapAtEnd = 0;
    int objectsAfterWarmUp = 0;
    int objectsAtEnd = 0;
    for (int round = 1; round <= kRounds; ++round) {
        std::size_t heap = 0;
        int objects = 0;
        ASSERT_TRUE(settled(round, heap, objects));
        if (round == 2) {
            heapAfterWarmUp = heap;
            objectsAfterWarmUp = objects;
        }
        if (round == kRounds) {
            heapAtEnd = heap;
            objectsAtEnd = objects;
            break;
        }
        sys::advance_tick_for_test(32000);
    }
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(soak[i].OutOfOrder(), 0) << i;
        EXPECT_EQ(soak[i].Misplaced(), 0) << "device " << i << ": each frame once, in order";
        EXPECT_GE(soak[i].Periods(), kRounds) << i;
    }
    // After the second round and after the last: the library holds the same objects, and the heap
    // has not grown by anything like what 17 rounds of 16 streams passed (a leaked picture per
    // round, or a small block per picture, would show).
    EXPECT_EQ(objectsAtEnd, objectsAfterWarmUp);
    RecordProperty("heap_after_round_2", std::to_string(heapAfterWarmUp));
    RecordProperty("heap_after_last_round", std::to_string(heapAtEnd));
    EXPECT_LT(heapAtEnd, heapAfterWarmUp + 1024 * 1024)
        << "heap in use after round 2: " << heapAfterWarmUp << ", after round " << kRounds << ": " << heapAtEnd;
    for (int i = 0; i < kDevices; ++i)
        EXPECT_EQ(ULVR_MediaStop(media[i]), 0);
}

TEST(ChnFaceImage, the_last_marker_with_a_length_that_fits_tells_where_the_trailing_block_lies)
{
    const std::string picture(100, 'p');
    const std::string block(16, 'b');
    const struct {
        const char* name;
        std::string body;
        bool found;
        int pictureLength, blockLength;
    } cases[] = {
        {"block that fits", picture + std::string("\xFF\xEE\x00\x10", 4) + block, true, 100, 16},
        {"length past the end", picture + std::string("\xFF\xEE\x00\x20", 4) + block, false, 0, 0},
        {"two markers: the later counts",
         std::string("\xFF\xEE\x00\x01x", 5) + picture + std::string("\xFF\xEE\x00\x10", 4) + block, true, 105, 16},
        {"marker in the last two bytes", picture + "\xFF\xEE", false, 0, 0},
        {"zero length", picture + std::string("\xFF\xEE\x00\x00", 4) + block, false, 0, 0},
        {"marker only", "\xFF\xEE", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        int pictureLength = 0, blockLength = 0;
        EXPECT_EQ(ULVR_LIB::FindTrailingBlock(reinterpret_cast<const unsigned char*>(c.body.data()),
                                              static_cast<int>(c.body.size()), pictureLength, blockLength),
                  c.found)
            << c.name;
        EXPECT_EQ(pictureLength, c.pictureLength) << c.name;
        EXPECT_EQ(blockLength, c.blockLength) << c.name;
    }
}

TEST_F(MediaLiveTest, face_pictures_reach_the_callback_with_the_picture_length_and_the_trailing_block)
{
    const std::string withBlock = std::string(100, '\x11') + std::string("\xFF\xEE\x00\x10", 4) + std::string(16, 'b');
    const std::string badLength = std::string(100, '\x22') + std::string("\xFF\xEE\x00\x20", 4) + std::string(16, 'b');
    auto hex = [](const std::string& s) {
        std::string out;
        char two[3];
        for (unsigned char c : s) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    DevsimPeer devsim;
    ASSERT_TRUE(
        devsim.Start(R"("media": {"face_pictures": [")" + hex(withBlock) + R"(", ")" + hex(badLength) + R"("]})"))
        << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    ULVR_FaceImageParam param{};
    param.nImageTypeMask = 3;
    std::snprintf(param.szIntelType, sizeof param.szIntelType, "Face");
    param.pfnCallback = OnMedia;
    param.pUserData = &reports;
    param.nChannel = 1;
    EXPECT_EQ(ULVR_MediaGetFaceImage(device, &param, 4, kAnswerMs), ULVR_EE_BAD_PARAM) << "only channel 0";
    param.nChannel = 0;
    const int faces = ULVR_MediaGetFaceImage(device, &param, 4, kAnswerMs);
    ASSERT_GT(faces, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_FACE_PICTURE) == 2; }));
    const auto all = reports.All();
    EXPECT_EQ(First(all, ULVR_MSG_MEDIA_FACE_IMAGE).param1, 0);
    std::vector<MediaReport> pictures;
    for (const MediaReport& r : all)
        if (r.type == ULVR_MSG_MEDIA_FACE_PICTURE)
            pictures.push_back(r);
    EXPECT_EQ(pictures[0].param1, 100);
    EXPECT_EQ(pictures[0].infoSize, 16) << "the trailing block's length";
    EXPECT_TRUE(pictures[0].arg5IsData);
    EXPECT_EQ(pictures[1].param1, 120) << "a length past the end: the whole body is the picture";
    EXPECT_EQ(pictures[1].infoSize, 0);
    DevsimRecord record(devsim.Record());
    cJSON* start = record.Item("record/media", 1);
    ASSERT_NE(start, nullptr);
    char* request = cJSON_PrintUnformatted(cJSON_GetObjectItem(start, "request"));
    EXPECT_STREQ(request, R"({"Channel":0,"ImgTypeMsk":3,"IntelType":"Face","Opr":"Start"})");
    cJSON_free(request);
    EXPECT_EQ(ULVR_MediaStop(faces), 0);
}

TEST(ChnTalk, request_texts_carry_the_audio_format_and_the_action_of_the_talk_mode)
{
    const ULVR_InitParam init{0, nullptr, nullptr};
    ASSERT_EQ(ULVR_Init(&init), 0);
    ULVR_LIB::STalkRequest request;
    request.bitRate = 64;
    request.sampleRate = 8000;
    request.bitsPerSample = 16;
    std::snprintf(request.encodeType, sizeof request.encodeType, "G711_ALAW");
    auto* talk = new ULVR_LIB::CChnTalk(0, 0, request, 2, 1);
    EXPECT_EQ(talk->BuildBody("AcrossStart"),
              "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"AcrossStart\", \"Channel\": 2, \"AudioFormat\" : "
              "{ \"BitRate\" : 64, \"EncodeType\" : \"G711_ALAW\", \"SampleBit\" : 16, \"SampleRate\" : 8000 } }, "
              "\"SessionID\" : \"0xc15\" }");
    EXPECT_EQ(talk->GetRateCode(), 2);
    EXPECT_EQ(talk->SendTalkData(0, "x"), -1);
    EXPECT_EQ(talk->SendTalkData(4, nullptr), -1);
    XBASIC::DestroyObject(talk->GetHandle(), 0);
    RunOnTestClock(ULVR_UnInit);
}

TEST_F(MediaLiveTest, talk_blocks_carry_g711_with_the_rate_code_of_the_start_answer_and_long_audio_is_split)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("media": {"talk_sample_rate": 16000})")) << devsim.Error();
    MediaReports& reports = sessions[0];
    const int talk = StartTalk(Login(devsim.Address()), reports);
    ASSERT_GT(talk, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_TALK) == 1; }));
    EXPECT_EQ(First(reports.All(), ULVR_MSG_MEDIA_TALK).param1, 0);

    std::vector<std::int16_t> pcm(160, 0);
    pcm[1] = 32767;
    pcm[2] = -32768;
    EXPECT_GE(ULVR_SendTalkData(talk, reinterpret_cast<const char*>(pcm.data()), 320), 0);
    // More samples than a block's 16-bit length can say: two blocks.
    std::vector<std::int16_t> longPcm(70000, 0);
    EXPECT_GE(ULVR_SendTalkData(talk, reinterpret_cast<const char*>(longPcm.data()), 140000), 0);
    EXPECT_EQ(ULVR_SendTalkData(talk, nullptr, 4), ULVR_EE_BAD_PARAM);

    const auto blocks = TalkBlocks(devsim, 3);
    ASSERT_EQ(blocks.size(), 3u);
    // A-law, rate code 4 (16000 Hz from the start answer), 160 samples; 0 -> D5, 32767 -> AA, -32768 -> 2A.
    EXPECT_EQ(blocks[0].first, 168);
    EXPECT_EQ(blocks[0].second, "000001fa0e04a000/d5aa2ad5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5");
    EXPECT_EQ(blocks[1].first, 8 + 65535);
    EXPECT_EQ(blocks[1].second.substr(0, 16), "000001fa0e04ffff");
    EXPECT_EQ(blocks[2].first, 8 + 4465);
    EXPECT_EQ(blocks[2].second.substr(0, 16), "000001fa0e047111");
    EXPECT_EQ(ULVR_MediaStop(talk), 0);
    EXPECT_EQ(ULVR_SendTalkData(talk, reinterpret_cast<const char*>(pcm.data()), 320), ULVR_EE_OBJ_NOT_EXIST);
}

// The work buffer of the blocks, made for the first, is reused for later ones: those of a few more
// samples must not be written past its end.
TEST_F(MediaLiveTest, talk_blocks_of_a_few_samples_each_carry_every_sample_whatever_block_came_before)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    MediaReports& reports = sessions[0];
    const int talk = StartTalk(Login(devsim.Address()), reports);
    ASSERT_GT(talk, 0);
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_TALK) == 1; }));
    const std::size_t samples[] = {1, 3, 5, 7, 2, 9, 16};
    for (const std::size_t n : samples) {
        const std::vector<std::int16_t> pcm(n, 32767);
        EXPECT_GE(ULVR_SendTalkData(talk, reinterpret_cast<const char*>(pcm.data()), static_cast<int>(n * 2)), 0);
    }
    const auto blocks = TalkBlocks(devsim, std::size(samples));
    ASSERT_EQ(blocks.size(), std::size(samples));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(samples[i]);
        // A-law at 8000 Hz (rate code 2); 32767 is AA.
        char head[17];
        std::snprintf(head, sizeof head, "000001fa0e02%02x00", static_cast<unsigned>(samples[i]));
        std::string payload;
        for (std::size_t s = 0; s < samples[i]; ++s)
            payload += "aa";
        EXPECT_EQ(blocks[i].first, static_cast<int>(8 + samples[i]));
        EXPECT_EQ(blocks[i].second, std::string(head) + "/" + payload);
    }
    EXPECT_EQ(ULVR_MediaStop(talk), 0);
}

TEST_F(MediaLiveTest, a_stop_whose_device_answer_never_comes_closes_after_5_s_all_the_same)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(17))) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const int media = Play(device, reports, 1);
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }));
    ASSERT_NE(devsim.Command(R"({"cmd": "set_faults", "device": "dev", "faults": {"silence": [1410]}})"), "");
    // The clock stands but where the test moves it: the session's 5 s for the device's answer pass
    // at the test's step, and nothing else can end the stop's wait, however long the device takes to
    // report it had the stop.
    HeldTickClock held;
    const std::uint64_t before = sys::tick_ms();
    std::atomic<bool> answered{false};
    std::atomic<std::uint64_t> returned{0};
    std::thread stopper([&] {
        answered = StopAnswered(media);
        returned = sys::tick_ms();
    });
    EXPECT_TRUE(DeviceHasStop(devsim)) << "the device never saw the stop";
    EXPECT_EQ(returned.load(), 0u) << "the stop ended before the device answered or its time-out passed";
    sys::advance_tick_for_test(5000);
    stopper.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(returned.load() - before, 5000u) << "the stop ends as its 5 s pass";
    EXPECT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 2) == 1; }));
}

// A stop still waiting for the device's answer when the device logs out (its sessions end with
// it) is answered then, not at the caller's time-out; an asynchronous stop's helper would otherwise
// outlive a library stop that follows at once. The clock stands meanwhile: no time-out can answer
// the stop.
TEST_F(MediaLiveTest, a_stop_still_waiting_for_the_device_is_answered_when_the_device_logs_out)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(23))) << devsim.Error();
    const int device = Login(devsim.Address());
    MediaReports& reports = sessions[0];
    const int media = Play(device, reports, 1);
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }));
    ASSERT_NE(devsim.Command(R"({"cmd": "set_faults", "device": "dev", "faults": {"silence": [1410]}})"), "");
    HeldTickClock held;
    std::atomic<bool> answered{false};
    std::thread stopper([&] { answered = StopAnswered(media); });
    EXPECT_TRUE(DeviceHasStop(devsim)) << "the device never saw the stop";
    ULVR_DevLogout(device);
    stopper.join();
    EXPECT_TRUE(answered.load()) << "the stop waited for its time-out although its session had ended";
}

TEST_F(MediaLiveTest, a_stop_before_the_start_was_asked_sends_no_stop_to_the_device_and_ends_at_once)
{
    DevsimPeer devsim;
    const int media = PlayWithUnansweredClaim(devsim, 19);
    ASSERT_EQ(DevsimRecord(devsim.Record()).Messages(1413), 1);
    {
        // No time-out can pass while the clock stands: the stop is answered at once or never.
        HeldTickClock held;
        EXPECT_TRUE(StopAnswered(media));
    }
    EXPECT_EQ(DevsimRecord(devsim.Record()).Messages(1410), 0) << "no stop request";
    EXPECT_EQ(Count(sessions[0].All(), ULVR_MSG_MEDIA_STATE), 0u);
}

TEST_F(MediaLiveTest, a_claim_the_device_never_answers_is_given_up_and_made_again_on_a_new_link)
{
    DevsimPeer devsim;
    // The clock moves only at the test's steps: the claim is given up and made again there, however
    // long the machine takes.
    HeldTickClock held;
    const int media = PlayWithUnansweredClaim(devsim, 23);
    // The links on which the device heard a claim, in order.
    const auto claimLinks = [&] {
        DevsimRecord record(devsim.Record());
        std::vector<int> links;
        for (int i = 0; i < record.Count("record/messages"); ++i) {
            cJSON* message = record.Item("record/messages", i);
            if (cJSON_GetObjectItem(message, "id")->valueint == 1413)
                links.push_back(cJSON_GetObjectItem(message, "conn")->valueint);
        }
        return links;
    };
    ASSERT_EQ(claimLinks().size(), 1u);
    // More than 12 s in its claim: the watchdog gives the claim up; more than 10 s after that, it
    // starts again. The second step comes once the watchdog has looked at the first (looking only
    // after both, it would give the claim up then and start again 10 s later).
    sys::advance_tick_for_test(13000);
    ASSERT_TRUE(WatchdogLooked(media, "claim given up"));
    sys::advance_tick_for_test(11000);
    PollUntil([&] { return claimLinks().size() >= 2; });
    const std::vector<int> links = claimLinks();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_NE(links[0], links[1]) << "the second claim comes on a new link";
    EXPECT_EQ(Count(sessions[0].All(), ULVR_MSG_MEDIA_STATE), 0u) << "never streaming, so no state change";
    EXPECT_EQ(ULVR_MediaStop(media), 0);
}

namespace {

// The active-registration server on a free loopback port, with the devsim device registered there
// (extra: members of the register request); the server's handle, its port and the device's handle
// (0 for each when a step failed).
struct RegisteredDevice {
    int server = 0;
    std::uint16_t port = 0;
    int device = 0;
};

RegisteredDevice RegisterWithServer(DevsimPeer& devsim, const std::string& extra = "")
{
    RegisteredDevice out;
    out.port = port_outside_ephemeral_range();
    EXPECT_NE(out.port, 0);
    out.server = ULVR_StartDASServer("127.0.0.1", out.port);
    EXPECT_GT(out.server, 0);
    {
        // The device registers once, at once: the server must be listening by then.
        std::unique_lock<std::mutex> hold(stateMutex);
        if (!stateChanged.wait_for(hold, std::chrono::minutes(1), [] { return dasListening > 0; })) {
            ADD_FAILURE() << "the registration server does not listen";
            return out;
        }
    }
    const std::string registered = devsim.Command(R"({"cmd": "register", "device": "dev", "server": "127.0.0.1", )"
                                                  R"("port": )" +
                                                  std::to_string(out.port) + extra + "}");
    EXPECT_NE(registered.find("\"ok\":true"), std::string::npos) << registered;
    {
        std::unique_lock<std::mutex> hold(stateMutex);
        if (!stateChanged.wait_for(hold, std::chrono::minutes(1), [] { return dasDevices > 0; })) {
            ADD_FAILURE() << "the device was not reported registered";
            return out;
        }
    }
    out.device = ULVR_GetDASDevHandle("dev");
    EXPECT_GT(out.device, 0);
    return out;
}

// A blocking TCP connection from the local address from to 127.0.0.1:port whose reads give up
// after a minute, or -1.
int ConnectFrom(const std::string& from, std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit{60, 0};
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A live-stream claim as a registered device sends it on a link of its own: header session and
// "SessionID" name the device object.
std::string ClaimFromDevice(int session, int channel, const std::string& extraMember = "")
{
    char sessionText[16];
    std::snprintf(sessionText, sizeof sessionText, "0x%08X", static_cast<unsigned>(session));
    const std::string body = R"({"Name":"OPMonitor","OPMonitor":{"Action":"Claim","Parameter":{"Channel":)" +
        std::to_string(channel) + R"(,"StreamType":"Main"}},"SessionID":")" + sessionText + "\"" + extraMember + "}" +
        std::string(1, '\0');
    std::string head(20, '\0');
    head[0] = static_cast<char>(0xFF);
    head[1] = 1;
    for (int i = 0; i < 4; ++i) {
        head[4 + i] = static_cast<char>((static_cast<unsigned>(session) >> (8 * i)) & 0xFF);
        head[16 + i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    }
    head[14] = static_cast<char>(1413 & 0xFF);
    head[15] = static_cast<char>(1413 >> 8);
    return head + body;
}

// The pictures a session delivered are the stream's, from its first on, each once and in order.
void ExpectPicturesOnceInOrder(const std::vector<MediaReport>& video, int object,
                               const std::vector<ProbedPacket>& packets)
{
    ASSERT_LE(video.size(), packets.size());
    std::int64_t lastPosition = -1;
    for (std::size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].object, object);
        EXPECT_EQ(video[i].info.nPayloadLen, packets[i].size) << i;
        EXPECT_GT(video[i].info.nPosition, lastPosition) << "each picture once, in order: " << i;
        lastPosition = video[i].info.nPosition;
    }
}

// The events of devsim's media record: {conn, event} in order.
std::vector<std::pair<int, std::string>> MediaEvents(DevsimPeer& devsim)
{
    DevsimRecord record(devsim.Record());
    std::vector<std::pair<int, std::string>> events;
    for (int i = 0; i < record.Count("record/media"); ++i) {
        cJSON* item = record.Item("record/media", i);
        cJSON* conn = cJSON_GetObjectItem(item, "conn");
        events.emplace_back(conn != nullptr ? conn->valueint : -1, cJSON_GetObjectItem(item, "event")->valuestring);
    }
    return events;
}

int RegistrationConnection(DevsimPeer& devsim)
{
    DevsimRecord record(devsim.Record());
    cJSON* entry = record.Item("record/registrations", 0);
    cJSON* conn = entry != nullptr ? cJSON_GetObjectItem(entry, "conn") : nullptr;
    return conn != nullptr ? conn->valueint : -1;
}

}  // namespace

TEST_F(MediaLiveTest, a_live_session_on_a_registered_device_asks_over_the_command_link_and_opens_no_link)
{
    // A device that registered by itself (connection type 1) opens the media link itself: the
    // channel sends "Request" over the device's command link and waits for the device's claim on
    // a link the registration server hands it; it connects nowhere.
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(29))) << devsim.Error();
    const RegisteredDevice registeredDevice = RegisterWithServer(devsim);
    const int server = registeredDevice.server;
    const int device = registeredDevice.device;
    ASSERT_GT(device, 0);
    const auto mediaEvents = [&] { return MediaEvents(devsim); };
    const int media = Play(device, sessions[0], 1);
    ASSERT_GT(media, 0);
    // devsim is another process: its record is read until the request is in it (a minute at most).
    PollUntil([&] { return !mediaEvents().empty(); });
    DevsimRecord record(devsim.Record());
    const int registration = cJSON_GetObjectItem(record.Item("record/registrations", 0), "conn")->valueint;
    const auto events = mediaEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, registration) << "asked over the device's own registered connection";
    EXPECT_EQ(events[0].second, "Request");
    EXPECT_EQ(record.Messages(1413), 0) << "no claim of the SDK's own";
    for (int i = 0; i < record.Count("record/messages"); ++i)
        EXPECT_EQ(cJSON_GetObjectItem(record.Item("record/messages", i), "conn")->valueint, registration)
            << "the SDK connected to the device nowhere: message " << i;
    EXPECT_EQ(ULVR_MediaStop(media), 0);
    EXPECT_EQ(DevsimRecord(devsim.Record()).Messages(1410), 1) << "stopped before any start: no stop request";
    ULVR_StopDASServer(server);
}

TEST_F(MediaLiveTest, a_serial_port_starts_passes_the_device_s_data_writes_and_stops)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("media": {"serial_data": "0102fe00ff"})")) << devsim.Error();
    const int device = Login(devsim.Address());
    const int port = ULVR_OpenTransCom(device, "RS485");
    ASSERT_GT(port, 0);
    WaitForPort(12107);
    auto reports = WaitForPort(12109);
    // The port's data comes straight from the device object, the start's answer through the port
    // object: either may come first.
    const PortReport started = PortWithId(reports, 12107);
    const PortReport data = PortWithId(reports, 12109);
    EXPECT_EQ(started.param1, 0);
    EXPECT_EQ(started.object, device) << "the device's answer, passed on unchanged";
    EXPECT_EQ(data.object, -1);
    EXPECT_EQ(data.param1, 5);
    EXPECT_EQ(data.param2, 1583) << "a named port";
    EXPECT_EQ(data.data, std::string("\x01\x02\xFE\x00\xFF", 5));
    const char bytes[] = {'\x10', '\x00', '\x7F'};
    EXPECT_GE(ULVR_TransComWrite(device, 1, bytes, 3, 44), 0);
    const PortReport written = PortWithId(WaitForPort(12108), 12108);
    EXPECT_EQ(written.param1, 0);
    EXPECT_EQ(written.seq, 44);
    EXPECT_EQ(ULVR_TransComWrite(device, 0, nullptr, 3, 45), ULVR_EE_BAD_PARAM);
    ULVR_CloseTransCom(port);
    // The stop goes to the device after the close returned: its record shows it a little later.
    PollUntil([&] { return DevsimRecord(devsim.Record()).Count("record/media") >= 3; });
    DevsimRecord record(devsim.Record());
    std::vector<std::string> events;
    for (int i = 0; i < record.Count("record/media"); ++i) {
        cJSON* event = record.Item("record/media", i);
        cJSON* request = cJSON_GetObjectItem(event, "request");
        std::string text = cJSON_GetObjectItem(event, "event")->valuestring;
        if (request != nullptr) {
            char* printed = cJSON_PrintUnformatted(request);
            text += std::string(" ") + printed;
            cJSON_free(printed);
        } else {
            text += " " + std::to_string(cJSON_GetObjectItem(event, "id")->valueint) + " " +
                cJSON_GetObjectItem(event, "data")->valuestring;
        }
        events.push_back(text);
    }
    const std::vector<std::string> expected = {R"(serial {"Action":"Start","CommName":"RS485"})",
                                               "serial_write 1576 10007f",
                                               R"(serial {"Action":"Stop","CommName":"RS485"})"};
    EXPECT_EQ(events, expected);
}

TEST_F(MediaLiveTest, a_serial_port_of_a_gone_device_reports_its_first_start_failed_and_ends)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    const int device = Login(devsim.Address());
    ULVR_DevLogout(device);
    const int port = ULVR_OpenTransCom(device, "");
    ASSERT_GT(port, 0);
    const auto reports = WaitForPort(12107);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].param1, ULVR_EE_OBJ_NOT_EXIST);
    EXPECT_EQ(reports[0].object, port);
}

TEST_F(MediaLiveTest, a_refused_restart_of_the_serial_port_is_retried_every_5_s_by_one_timer)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    const int device = Login(devsim.Address());
    const int port = ULVR_OpenTransCom(device, "");
    ASSERT_EQ(PortWithId(WaitForPort(12107), 12107).param1, 0);
    auto starts = [&] {
        DevsimRecord record(devsim.Record());
        int n = 0;
        for (int i = 0; i < record.Count("record/media"); ++i) {
            cJSON* request = cJSON_GetObjectItem(record.Item("record/media", i), "request");
            n += request != nullptr && std::string(cJSON_GetObjectItem(request, "Action")->valuestring) == "Start";
        }
        return n;
    };
    auto waitForStarts = [&](int n) {
        PollUntil([&] { return starts() >= n; });
        return starts();
    };
    ASSERT_EQ(waitForStarts(1), 1);
    ASSERT_NE(devsim.Command(R"({"cmd": "set_faults", "device": "dev", "faults": {"ret": {"1578": 105}}})"), "");
    // Three refused restarts in a row: one retry timer. The port sets it while it handles them,
    // and its period counts from then: the clock stands but where the test moves it, once the port
    // has set it, each time to just past the next period, so that the real time the waits take adds
    // no period.
    HeldTickClock held;
    for (int i = 0; i < 3; ++i)
        XBASIC::SendMsg(port, XMSG::NewMsg(12311, -70105));
    ASSERT_TRUE(HandledSoFar(port, "refused three times"));
    const std::uint64_t timerSet = sys::tick_ms();
    const auto toPeriodEnd = [&](int period) {
        const std::uint64_t target = timerSet + 5000u * static_cast<std::uint64_t>(period) + 100u;
        const std::uint64_t now = sys::tick_ms();
        if (target > now)
            sys::advance_tick_for_test(target - now);
    };
    toPeriodEnd(1);
    EXPECT_EQ(waitForStarts(2), 2);
    toPeriodEnd(2);
    EXPECT_EQ(waitForStarts(3), 3) << "refused again: retried again";
    ASSERT_NE(devsim.Command(R"({"cmd": "clear_faults", "device": "dev"})"), "");
    toPeriodEnd(3);
    EXPECT_EQ(waitForStarts(4), 4) << "one retry per period, not three";
    ULVR_CloseTransCom(port);
}

TEST_F(MediaLiveTest, a_registered_device_streams_on_a_link_it_opens_itself_and_every_picture_arrives_in_order)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(31))) << devsim.Error();
    const RegisteredDevice registered = RegisterWithServer(devsim, R"(, "media_links": true)");
    ASSERT_GT(registered.device, 0);
    MediaReports& reports = sessions[0];
    const int media = Play(registered.device, reports, 1);
    ASSERT_GT(media, 0);
    const auto packets = ProbePackets(Annexb());
    ASSERT_EQ(packets.size(), 50u);
    ASSERT_TRUE(reports.WaitUntil([&](const auto& all) { return Video(all).size() >= kLiveFrames; }))
        << devsim.Record();

    const auto all = FirstLink(reports.All());
    EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_REAL_PLAY, 0), 1u) << "the open answer with the start's result";
    EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_STATE, 8), 1u);
    const auto video = Video(all);
    ASSERT_EQ(video.size(), kLiveFrames);
    ExpectPicturesOnceInOrder(video, media, packets);

    // The request and the start went over the registered connection; the media link was the
    // device's own, claimed by the device and answered by the channel on it.
    const int command = RegistrationConnection(devsim);
    int link = -1;
    std::vector<std::string> onCommand;
    std::vector<std::string> onLink;
    for (const auto& event : MediaEvents(devsim)) {
        if (event.second == "link_opened")
            link = event.first;
        if (event.first == command)
            onCommand.push_back(event.second);
        else if (event.first == link)
            onLink.push_back(event.second);
    }
    EXPECT_NE(link, -1);
    EXPECT_NE(link, command);
    EXPECT_EQ(onCommand, (std::vector<std::string>{"Request", "Start"}));
    // The device's end of pushing and the channel's answer to its claim may be recorded in either order.
    std::sort(onLink.begin(), onLink.end());
    EXPECT_EQ(onLink, (std::vector<std::string>{"claim_answer", "link_opened", "pushed"}));
    DevsimRecord record(devsim.Record());
    for (int i = 0; i < record.Count("record/media"); ++i) {
        cJSON* item = record.Item("record/media", i);
        if (std::string(cJSON_GetObjectItem(item, "event")->valuestring) == "claim_answer") {
            EXPECT_EQ(cJSON_GetObjectItem(item, "id")->valueint, 1414);
            EXPECT_EQ(cJSON_GetObjectItem(item, "ret")->valueint, 100);
        }
    }

    EXPECT_EQ(ULVR_MediaStop(media), 0);
    ULVR_StopDASServer(registered.server);
}

TEST_F(MediaLiveTest, a_media_link_is_taken_only_from_the_registered_address_for_a_channel_that_waits)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(MediaMembers(33))) << devsim.Error();
    // Without media links of the device's own: the test brings the links.
    const RegisteredDevice registered = RegisterWithServer(devsim);
    ASSERT_GT(registered.device, 0);
    const int media = Play(registered.device, sessions[0], 1);
    ASSERT_GT(media, 0);
    PollUntil([&] { return !MediaEvents(devsim).empty(); });
    ASSERT_EQ(MediaEvents(devsim).size(), 1u) << "the channel asked the device for its link";

    const std::string other = devsim.Address() == "127.0.0.2" ? "127.0.0.3" : "127.0.0.2";
    const struct {
        const char* name;
        std::string from;
        int channel;
        bool taken;
    } cases[] = {
        {"from another address", other, 0, false},
        {"for a channel no session waits on", devsim.Address(), 5, false},
        {"from the registered address for the waiting channel", devsim.Address(), 0, true},
    };
    StdoutCapture output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ConnectFrom(c.from, registered.port);
        ASSERT_GE(fd, 0);
        sdktest::WriteAll(fd,
                          ClaimFromDevice(registered.device, c.channel,
                                          R"(,"Note":"<)"
                                          "\xff\x7f"
                                          R"(>")"));
        const std::string answer = sdktest::ReadExactly(fd, 20);
        if (c.taken) {
            ASSERT_EQ(answer.size(), 20u);
            EXPECT_EQ(static_cast<unsigned char>(answer[14]) | static_cast<unsigned char>(answer[15]) << 8, 1414);
        } else {
            EXPECT_EQ(answer, "");
            char byte = 0;
            EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed by the server, not timed out";
        }
        close(fd);
    }
    const std::string printed = output.Text();
    EXPECT_TRUE(sessions[0].WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 8) == 1; }))
        << "the adopted link is started";
    EXPECT_NE(printed.find("No User"), std::string::npos) << printed;
    EXPECT_NE(printed.find("<\\xFF\\x7F>"), std::string::npos) << "the peer's bytes escaped: " << printed;
    EXPECT_EQ(printed.find('\xff'), std::string::npos);

    EXPECT_EQ(ULVR_MediaStop(media), 0);
    ULVR_StopDASServer(registered.server);
}

TEST_F(MediaLiveTest, a_registered_device_plays_a_recording_back_on_a_link_it_opens_itself_every_picture_in_order)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start(R"("media": {"recording": ")" + StreamFile() + R"(", "seed": 35, "max_piece": 3000})"))
        << devsim.Error();
    const RegisteredDevice registered = RegisterWithServer(devsim, R"(, "media_links": true)");
    ASSERT_GT(registered.device, 0);
    MediaReports& reports = sessions[0];
    ULVR_RecordPlayParam param{};
    param.nParseFlag = 1;
    std::snprintf(param.szFileName, sizeof param.szFileName, "/idea0/2024-01-05/001/10.00.00-10.01.00[R].h264");
    std::snprintf(param.szIntelEvent, sizeof param.szIntelEvent, "ALL");
    param.pfnCallback = OnMedia;
    param.pUserData = &reports;
    const int session = ULVR_MediaRecordPlayByName(registered.device, &param, 5, kAnswerMs);
    ASSERT_GT(session, 0);
    // The device's end of the recording comes over the registered connection once it was sent.
    ASSERT_TRUE(reports.WaitUntil([](const auto& all) { return Count(all, ULVR_MSG_MEDIA_STATE, 9) == 1; }))
        << devsim.Record();
    const auto all = reports.All();
    EXPECT_EQ(Count(all, ULVR_MSG_MEDIA_PLAY_BY_NAME, 0), 1u) << "the open answer";
    const auto video = Video(all);
    const auto packets = ProbePackets(Annexb());
    ASSERT_GE(video.size(), kLiveFrames);
    ExpectPicturesOnceInOrder(video, session, packets);
    // The playback link was the device's own, claimed with 1424 and answered 1425 on it; the
    // request and the start went over the registered connection.
    DevsimRecord record(devsim.Record());
    const int command = RegistrationConnection(devsim);
    int link = -1;
    int answer = 0;
    std::vector<std::string> onCommand;
    for (int i = 0; i < record.Count("record/media"); ++i) {
        cJSON* item = record.Item("record/media", i);
        const std::string event = cJSON_GetObjectItem(item, "event")->valuestring;
        cJSON* conn = cJSON_GetObjectItem(item, "conn");
        if (event == "link_opened" && cJSON_GetObjectItem(item, "id")->valueint == 1424)
            link = conn->valueint;
        if (event == "claim_answer") {
            answer = cJSON_GetObjectItem(item, "id")->valueint;
            EXPECT_EQ(cJSON_GetObjectItem(item, "ret")->valueint, 100);
        }
        if (conn != nullptr && conn->valueint == command)
            onCommand.push_back(event);
    }
    EXPECT_NE(link, -1);
    EXPECT_NE(link, command);
    EXPECT_EQ(answer, 1425);
    EXPECT_EQ(onCommand, (std::vector<std::string>{"Request", "Start"}));

    EXPECT_EQ(ULVR_MediaStop(session), 0);
    ULVR_StopDASServer(registered.server);
}
