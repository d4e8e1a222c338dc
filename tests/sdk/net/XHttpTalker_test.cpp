// The HTTP talker against loopback peers: JSON commands, every receive mode, attempts against a
// closed port, an answer that drips, one that never ends, one that announces 2 GB, multipart
// bodies read by Python's parser, reports that are copies, never the caller's message,
// downloaded pictures that arrive cut short, and the networking layer's stop, which each test
// ends with, while talkers are still at work.
#include "../base/TempDir.h"
#include "../base/RunOnTestClock.h"
#include "../base/HeldTickClock.h"
#include "../proto/HttpPeers.h"
#include "LoopbackPeers.h"
#include "NetRuntime.h"

#include "base/MD5.h"
#include "base/TickClock.h"
#include "base/XMsgWindow.h"
#include "net/HttpJsonTalk.h"
#include "net/UlvarLib.h"
#include "platform/sys/clock.h"
#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using NSXPTL::CHttpPtl;
using sdktest::kAnswerMs;
using sdktest::WaitFor;

namespace {

struct Report {
    int param1;
    int param2;
    int param3;
    std::string str;
    std::string data;
};

// Takes the talker's reports as a window would: called on the talker's thread.
class ReportWindow {
public:
    ReportWindow() : window{&ReportWindow::Proc, this} { }
    XBASIC::SXMsgWindow window;

    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }
    bool Finished()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return !m_reports.empty() && m_reports.back().param3 == CXHttpTalker::STAGE_FINISHED;
    }

private:
    static int Proc(void* context, int, int, const XBASIC::SHwndMsg* record)
    {
        auto* self = static_cast<ReportWindow*>(context);
        std::lock_guard<std::mutex> guard(self->m_lock);
        Report r{record->param1, record->param2, record->param3, record->str != nullptr ? record->str : "", ""};
        if (record->data != nullptr && record->length > 0) {
            r.data.assign(static_cast<const char*>(record->data), static_cast<std::size_t>(record->length));
        }
        self->m_reports.push_back(r);
        return 1;
    }
    std::mutex m_lock;
    std::vector<Report> m_reports;
};

class HttpTalkerTest : public ::testing::Test {
protected:
    // The networking layer starts and stops around each test as the library's start and stop
    // have it.
    void SetUp() override
    {
        ASSERT_EQ(ULVAR_Init(nullptr), 0);
        ASSERT_TRUE(peer.Start({ULVAR_PYTHON3, ULVAR_HTTP_PEER_PATH}));
    }
    void TearDown() override
    {
        sdktest::RunOnTestClock(ULVAR_UnInit);
        CXHttpTalker::SetMaxBody(CXHttpTalker::kDefaultMaxBody);
    }

    // Runs a request asynchronously with reports to a window; the final report. The clock is held:
    // the talker's time-out passes only when the test moves the clock, however slowly a busy
    // machine lets the peer answer, and its pauses between attempts pass on the test clock.
    Report RunAsync(CHttpPtl* request, ReportWindow& window, int attempts = 1, int timeoutMs = 4000, int mode = 0,
                    XMSG* result = nullptr)
    {
        sdktest::HeldTickClock held;
        XHandle handle = 0;
        CXHttpTalker::Talk(handle, XHandle(0), result, request, &window.window, attempts, timeoutMs, mode);
        EXPECT_NE(0, static_cast<int>(handle));
        EXPECT_TRUE(sdktest::RunOnTestClock([&] { return WaitFor([&] { return window.Finished(); }); }));
        EXPECT_TRUE(WaitFor([&] { return XBASIC::IsObjExist(handle) == 0; }));
        return window.Reports().back();
    }

    sdktest::NetRuntime runtime;
    ScriptPeer peer;
};

// Answers each connection with the next of its bodies as a JPEG picture (the last one again once
// they are used up); beforeAnswer runs once the request is read, before any byte of the answer is
// sent, so that the talker takes the answer only after it.
class PictureServer {
public:
    PictureServer(std::vector<std::string> bodies, std::function<void()> beforeAnswer = nullptr)
        : m_bodies(std::move(bodies)), m_beforeAnswer(std::move(beforeAnswer))
    {
        m_listener = listen_on_loopback(m_port, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~PictureServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::uint16_t Port() const { return m_port; }
    // The talker may report its end before this server has counted the answer it closed last:
    // the count once it reaches n (a minute at most).
    int ServedOnceAtLeast(int n) const
    {
        WaitFor([&] { return m_served >= n; }, 60000);
        return m_served;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd entry{m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 50) != 1) {
                continue;
            }
            int s = ::accept(m_listener, nullptr, nullptr);
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                long n = ::recv(s, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string& body =
                m_bodies[std::min<std::size_t>(static_cast<std::size_t>(m_served), m_bodies.size() - 1)];
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            if (m_beforeAnswer) {
                m_beforeAnswer();
            }
            ::send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(s, SHUT_WR);
            pollfd closed{s, POLLIN, 0};
            while (::poll(&closed, 1, 10000) == 1 && ::recv(s, buffer, sizeof(buffer), 0) > 0) {
            }
            ::close(s);
            ++m_served;
        }
    }
    std::vector<std::string> m_bodies;
    std::function<void()> m_beforeAnswer;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

// A download of the picture at path on the server into target.
CHttpPtl* PictureRequest(std::uint16_t port, const char* path, const std::string& target)
{
    CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", port, path);
    request->SetRecvMode(NSXPTL::HTTP_RECV_FILE);
    request->SetDownFile(target.c_str());
    return request;
}

std::string Jpeg(bool whole)
{
    std::string picture = "\xff\xd8" + std::string(3000, 'p');
    return whole ? picture + "\xff\xd9" : picture;
}

// Keeps every worker of the runtime inside a handler of a probe of its own from Hold until Open
// (or a guard of a minute, long against any row that holds them): nothing else is handled
// meanwhile. The probes are registered from construction on.
class HeldWorkers {
public:
    HeldWorkers()
    {
        for (int i = 0; i < XBASIC::GetRunDriver()->GetThreadCount(); ++i) {
            auto* probe = new sdktest::Probe;
            probe->AddRef();
            probe->SetHook([this](sdktest::Probe*, XMSG*) {
                std::unique_lock<std::mutex> hold(m_lock);
                m_opened.wait_for(hold, std::chrono::minutes(1), [this] { return m_open; });
            });
            m_probes.push_back(probe);
        }
    }
    ~HeldWorkers()
    {
        Open();
        for (sdktest::Probe* probe : m_probes) {
            XBASIC::DestroyObject(probe->GetHandle(), 0);
            probe->Release();
        }
    }
    // Returns once every worker is inside a probe's handler.
    void Hold()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_open = false;
        }
        for (sdktest::Probe* probe : m_probes)
            XBASIC::SendMsg(probe->GetHandle(), XMSG::NewMsg(1));
        ASSERT_TRUE(WaitFor([&] {
            for (sdktest::Probe* probe : m_probes)
                if (probe->Count() == 0)
                    return false;
            return true;
        }));
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    std::vector<sdktest::Probe*> m_probes;
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
};

}  // namespace

TEST_F(HttpTalkerTest, a_json_command_is_posted_and_its_reply_read)
{
    CHttpJsonTalk talk("127.0.0.1", peer.Port(), "/json", "u-1");
    talk.GetJsonRequest().SetData("answer", 42);
    talk.GetJsonRequest().SetDataF("text", "%s-%d", "v", 7);
    ASSERT_EQ(0, talk.Talk(kAnswerMs));
    EXPECT_EQ(0, talk.GetReplyCode());
    EXPECT_STREQ("ok /json", talk.GetReplyMsg());
    cJSON* data = talk.GetReply();
    EXPECT_EQ(42, XBASIC::CUlvJson::GetValueToInt(data, "answer", 0));
    EXPECT_STREQ("v-7", XBASIC::CUlvJson::GetValueToStr(data, "text", "").c_str());
    EXPECT_STREQ("u-1", XBASIC::CUlvJson::GetValueToStr(data, "uuid", "").c_str());
    EXPECT_STREQ("XHttpClient", talk.GetRequest()->GetHead("ClientType"));
}

TEST_F(HttpTalkerTest, every_receive_mode_hands_the_answer_over_its_own_way)
{
    TempDir dir;
    const std::string target = dir / "down.bin";
    struct {
        int mode;
        const char* path;
        const char* str;  // the result message's text before the talk
        int param1;
        const char* wantStr;
        std::string wantData;
    } cases[] = {
        {NSXPTL::HTTP_RECV_TEXT, "/status/200", "", 0, "", ""},
        {NSXPTL::HTTP_RECV_TEXT, "/headers-split", "", 0, "split", ""},
        {NSXPTL::HTTP_RECV_DATA, "/headers-split", "", 5, "", "split"},
        {NSXPTL::HTTP_RECV_FILE, "/file/5000", "", 0, target.c_str(), ""},
        {NSXPTL::HTTP_RECV_OBJECT, "/headers-split", "", 0, "", ""},
        {NSXPTL::HTTP_RECV_HEAD, "/headers-split", "Content-Type", 0, "Content-Type", "text/plain"},
    };
    for (const auto& c : cases) {
        CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", peer.Port(), c.path);
        request->SetRecvMode(c.mode);
        if (c.mode == NSXPTL::HTTP_RECV_FILE) {
            request->SetDownFile(target.c_str());
        }
        XMSG* result = XMSG::NewStrMsg(77, 0, c.str);
        result->AddRef();
        ReportWindow window;
        Report last = RunAsync(request, window, 1, 4000, 1, result);
        EXPECT_EQ(c.param1, last.param1) << c.mode << " " << c.path;
        EXPECT_EQ(c.mode, last.param2) << c.mode;
        EXPECT_EQ(c.wantStr, last.str) << c.mode;
        if (!c.wantData.empty()) {
            EXPECT_EQ(c.wantData, last.data.substr(0, c.wantData.size())) << c.mode;
        }
        // Report mode 1: the final stage only.
        EXPECT_EQ(1u, window.Reports().size()) << c.mode;
        result->Release();
    }
    EXPECT_EQ(5000u, TempDir::read(target).size());

    // Mode 4 hands over the answer object itself; a synchronous talk copies it into the message.
    CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", peer.Port(), "/headers-split");
    request->SetRecvMode(NSXPTL::HTTP_RECV_OBJECT);
    XMSG* result = XMSG::NewMsg(78);
    result->AddRef();
    CXHttpTalker::TalkMsg(result, request, kAnswerMs);
    EXPECT_EQ(0, result->param1);
    auto* answer = dynamic_cast<CHttpPtl*>(result->pObject);
    ASSERT_NE(nullptr, answer);
    EXPECT_STREQ("split", answer->GetContent());
    EXPECT_STREQ("text/plain", answer->GetHead("Content-Type"));
    EXPECT_STREQ("split", result->pData);
    result->Release();
}

TEST_F(HttpTalkerTest, success_banners_show_the_download_path_or_the_status_line_never_the_body)
{
    TempDir dir;
    const std::string target = dir / "banner.bin";
    const std::string line = "\r\n-------------HTTP Success---------\r\n";
    struct {
        int mode;
        const char* path;
        std::string banner;
    } cases[] = {
        {NSXPTL::HTTP_RECV_TEXT, "/headers-split", line + "HTTP/1.1 200 OK\n------------END--------------\r\n"},
        {NSXPTL::HTTP_RECV_DATA, "/headers-split", line},
        {NSXPTL::HTTP_RECV_FILE, "/file/3000",
         "\r\n-------------DownFile Success---------\r\n" + target + "\n------------END--------------\r\n"},
        {NSXPTL::HTTP_RECV_TEXT, "/status/404", line + "HTTP/1.1 404 Not Found\n------------END--------------\r\n"},
    };
    for (const auto& c : cases) {
        CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", peer.Port(), c.path);
        request->SetRecvMode(c.mode);
        if (c.mode == NSXPTL::HTTP_RECV_FILE) {
            request->SetDownFile(target.c_str());
        }
        ReportWindow window;
        ::testing::internal::CaptureStdout();
        Report last = RunAsync(request, window, 1, 4000, 1);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, last.param1 < 0 ? last.param1 : 0) << c.path;
        EXPECT_EQ(c.banner, printed) << c.path;
        EXPECT_EQ(std::string::npos, printed.find("split")) << c.path;
    }
}

TEST_F(HttpTalkerTest, reports_are_copies_and_the_callers_message_is_left_alone)
{
    XMSG* result = XMSG::NewMsg(5);
    result->AddRef();
    CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", peer.Port(), "/drip/5");
    ReportWindow window;
    Report last = RunAsync(request, window, 1, 4000, 0, result);
    EXPECT_EQ(0, last.param1);
    EXPECT_EQ("ddddd", last.str);
    std::vector<Report> reports = window.Reports();
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(CXHttpTalker::STAGE_CONNECT, reports[0].param3);
    EXPECT_EQ(CXHttpTalker::STAGE_SENT, reports[1].param3);
    EXPECT_EQ(CXHttpTalker::STAGE_RECEIVING, reports[2].param3);
    // Once the length is known, every piece received is reported with it.
    EXPECT_GT(reports[reports.size() - 2].param2, 5);
    // The thread changed only its own state; the caller's message is as it was handed over.
    EXPECT_EQ(CXHttpTalker::EE_HTTP_RUNNING, result->param1);
    EXPECT_STREQ("", result->GetStr());
    result->Release();
}

TEST_F(HttpTalkerTest, a_withdrawn_result_message_gets_no_more_reports)
{
    XMSG* result = XMSG::NewMsg(5);
    result->AddRef();
    CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", peer.Port(), "/drip/20");
    ReportWindow window;
    XHandle handle = 0;
    CXHttpTalker::Talk(handle, XHandle(0), result, request, &window.window, 1, 4000, 0);
    ASSERT_TRUE(WaitFor([&] { return window.Reports().size() >= 3; }));
    result->FreeId();
    std::size_t seen = window.Reports().size();
    // The drip ends in about a second, the talk at the latest at three times its time-out.
    ASSERT_TRUE(WaitFor([&] { return XBASIC::IsObjExist(handle) == 0; }, 60000));
    EXPECT_LE(window.Reports().size(), seen + 1);
    EXPECT_FALSE(window.Finished());
    result->Release();
}

TEST_F(HttpTalkerTest, attempts_against_a_closed_port_all_fail_to_connect)
{
    std::uint16_t port = 0;
    int listener = listen_on_loopback(port);
    ASSERT_GE(listener, 0);
    ::close(listener);
    CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", port, "/");
    ReportWindow window;
    // Refused at once: with a time-out of a minute, all three attempts end well within one.
    const auto start = std::chrono::steady_clock::now();
    Report last = RunAsync(request, window, 3, 60000, 0);
    EXPECT_EQ(CXHttpTalker::EE_HTTP_CONNECT, last.param1);
    int connects = 0;
    for (const Report& r : window.Reports()) {
        connects += r.param3 == CXHttpTalker::STAGE_CONNECT && r.param1 == CXHttpTalker::EE_HTTP_RUNNING ? 1 : 0;
    }
    EXPECT_EQ(3, connects);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpTalkerTest, answers_beyond_the_cap_fail_before_the_buffer_grows)
{
    // With a time-out of a minute the talk could end at the time-out only after a minute (three,
    // for an answer that keeps coming): an end well within it is the cap's.
    struct {
        const char* path;
        std::int64_t cap;
    } cases[] = {
        {"/huge", CXHttpTalker::kDefaultMaxBody},
        {"/never", 256 * 1024},
    };
    for (const auto& c : cases) {
        CXHttpTalker::SetMaxBody(c.cap);
        CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", peer.Port(), c.path);
        ReportWindow window;
        const auto start = std::chrono::steady_clock::now();
        Report last = RunAsync(request, window, 1, 60000, 1);
        EXPECT_EQ(CXHttpTalker::EE_HTTP_RECEIVE, last.param1) << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.path;
    }
}

// The answer keeps coming, a byte every 50 ms, so its quiet rule (3 s without data once the
// time-out has passed) never ends it; the test clock, held, moves in steps of 1 s, each once the
// talker has taken data since the step before, until the talk ends.
TEST_F(HttpTalkerTest, a_dripping_answer_ends_at_three_times_the_time_out)
{
    sdktest::HeldTickClock held;
    CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", peer.Port(), "/drip/1000");
    ReportWindow window;
    const auto pieces = [&window] {
        std::size_t n = 0;
        for (const Report& r : window.Reports())
            n += r.param3 == CXHttpTalker::STAGE_RECEIVING && r.param2 > 0 ? 1 : 0;
        return n;
    };
    const std::uint64_t start = sys::tick_ms();
    XHandle handle = 0;
    CXHttpTalker::Talk(handle, XHandle(0), nullptr, request, &window.window, 1, 1000, 0);
    ASSERT_TRUE(WaitFor([&] { return pieces() >= 1; }));
    while (!window.Finished()) {
        ASSERT_LT(sys::tick_ms() - start, 30000u) << "the talk went on";
        sys::advance_tick_for_test(1000);
        // Of the pieces reported after the step, the second was received after it.
        const std::size_t seen = pieces();
        ASSERT_TRUE(WaitFor([&] { return window.Finished() || pieces() >= seen + 2; }));
    }
    const std::uint64_t took = sys::tick_ms() - start;
    EXPECT_EQ(CXHttpTalker::EE_HTTP_RECEIVE, window.Reports().back().param1);
    // A time-out below 4000 ms is raised to it: 3 x 4000 ms.
    EXPECT_GE(took, 12000u);
    EXPECT_LT(took, 20000u);
    EXPECT_TRUE(WaitFor([&] { return XBASIC::IsObjExist(handle) == 0; }));
}

TEST_F(HttpTalkerTest, a_synchronous_talk_waits_only_the_callers_time_and_cancels)
{
    XMSG* result = XMSG::NewMsg(9);
    result->AddRef();
    CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", peer.Port(), "/drip/1200");
    request->AddRef();
    const auto start = std::chrono::steady_clock::now();
    CXHttpTalker::TalkMsg(result, request, 1000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(CXHttpTalker::EE_HTTP_RUNNING, result->param1);
    // The drip and the talk it is read by last a minute at least: an end within half of one is the
    // caller's time, however slowly a busy machine runs the call.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(30));
    request->Release();
    result->Release();
}

TEST_F(HttpTalkerTest, a_multipart_post_reaches_pythons_parser_whole)
{
    TempDir dir;
    const std::string blob(50000, 'b');
    const std::string path = dir.write("clip.mp4", blob);
    CHttpPtl* request = CXHttpTalker::NewRequest("127.0.0.1", peer.Port(), "/form");
    ASSERT_EQ(0, request->AddFormString(nullptr, 0, "note", "hello", 0));
    ASSERT_EQ(0, request->AddFormFile(nullptr, 0, "video", "clip.mp4", path.c_str(), "", 0));
    ReportWindow window;
    Report last = RunAsync(request, window, 1, 4000, 1);
    EXPECT_EQ(0, last.param1);
    char md5[33] = {0};
    OS::MD5HexString(md5, blob.data(), static_cast<int>(blob.size()));
    EXPECT_EQ("note||text/plain|5|5d41402abc4b2a76b9719d911017c592\nvideo|clip.mp4|video/mp4|50000|" + std::string(md5),
              last.str);
}

TEST_F(HttpTalkerTest, a_picture_cut_short_is_deleted_and_asked_for_again_until_the_attempts_end)
{
    TempDir dir;
    const std::string target = dir / "snap.jpg";
    PictureServer server({Jpeg(false)});
    ReportWindow window;
    Report last = RunAsync(PictureRequest(server.Port(), "/snap.jpg", target), window, 2, 4000, 1);
    EXPECT_EQ(CXHttpTalker::EE_HTTP_PICTURE_CUT, last.param1);
    EXPECT_EQ(2, server.ServedOnceAtLeast(2));
    EXPECT_NE(0, ::access(target.c_str(), F_OK)) << "the cut picture was kept";
}

TEST_F(HttpTalkerTest, a_picture_cut_short_then_whole_is_a_success)
{
    TempDir dir;
    const std::string target = dir / "snap.jpeg";
    PictureServer server({Jpeg(false), Jpeg(true)});
    ReportWindow window;
    Report last = RunAsync(PictureRequest(server.Port(), "/snap.jpeg", target), window, 3, 4000, 1);
    EXPECT_EQ(0, last.param1);
    EXPECT_EQ(2, server.ServedOnceAtLeast(2));
    EXPECT_EQ(Jpeg(true), TempDir::read(target));
}

TEST_F(HttpTalkerTest, a_picture_cut_short_after_the_time_out_is_not_asked_for_again)
{
    TempDir dir;
    const std::string target = dir / "snap.jpg";
    // The time-out has passed since the talk began before the first answer is sent: the check of
    // that attempt ends the attempts (five without the time-out). Moved before the answer rather
    // than after the talker closed, the clock cannot move while a later attempt is under way.
    PictureServer server({Jpeg(false)}, [] { sys::advance_tick_for_test(5000); });
    ReportWindow window;
    Report last = RunAsync(PictureRequest(server.Port(), "/snap.jpg", target), window, 5, 4000, 1);
    EXPECT_EQ(CXHttpTalker::EE_HTTP_PICTURE_CUT, last.param1);
    EXPECT_EQ(server.ServedOnceAtLeast(1), 1);
    EXPECT_NE(0, ::access(target.c_str(), F_OK));
}

// Each talk is under way when the layer stops: waiting for an answer that never comes, given up by
// a synchronous caller (which leaves no handle to end it by), also before a worker got to its
// start, and sending a file part of 1.5 GB. The stop ends each: no thread that the talk started is
// left, the talker is no longer registered, and the upload went no further.
TEST_F(HttpTalkerTest, the_layers_stop_ends_every_talker_still_at_work)
{
    // Takes the connection and never reads: the request is sent and no answer ever comes.
    sdktest::LoopbackServer silent(sdktest::LoopbackServer::Mode::hold);
    // Reads all it is sent.
    sdktest::LoopbackServer drain(sdktest::LoopbackServer::Mode::sink);
    TempDir dir;
    const std::string longFile = dir / "long.mp4";
    constexpr std::int64_t kLongBytes = 1500000000;
    std::ofstream(longFile, std::ios::binary).close();
    std::filesystem::resize_file(longFile, kLongBytes);
    HeldWorkers held;
    const auto receiving = [](ReportWindow& window) {
        return [&window] {
            for (const Report& r : window.Reports())
                if (r.param3 == CXHttpTalker::STAGE_RECEIVING)
                    return true;
            return false;
        };
    };
    struct {
        const char* name;
        // Starts the talk and returns once it is under way.
        std::function<void(ReportWindow&)> start;
    } cases[] = {
        {"an answer that never comes",
         [&](ReportWindow& window) {
             XHandle handle = 0;
             CXHttpTalker::Talk(handle, XHandle(0), nullptr,
                                CXHttpTalker::NewGetRequest("127.0.0.1", silent.Port(), "/"), &window.window, 1, 60000,
                                0);
             ASSERT_TRUE(WaitFor(receiving(window)));
         }},
        {"a synchronous talk that its caller gave up on",
         [&](ReportWindow&) {
             XMSG* result = XMSG::NewMsg(9);
             result->AddRef();
             CXHttpTalker::TalkMsg(result, CXHttpTalker::NewGetRequest("127.0.0.1", silent.Port(), "/"), 200);
             EXPECT_EQ(CXHttpTalker::EE_HTTP_RUNNING, result->param1);
             result->Release();
         }},
        {"an upload of a long file",
         [&](ReportWindow& window) {
             CHttpPtl* request = CXHttpTalker::NewRequest("127.0.0.1", drain.Port(), "/form");
             ASSERT_EQ(0, request->AddFormFile(nullptr, 0, "video", "long.mp4", longFile.c_str(), "", 0));
             XHandle handle = 0;
             CXHttpTalker::Talk(handle, XHandle(0), nullptr, request, &window.window, 1, 60000, 0);
             ASSERT_TRUE(WaitFor([&] { return drain.Received() > 1000000; }));
         }},
        {"a synchronous talk given up on while its start waits for a worker",
         [&](ReportWindow&) {
             held.Hold();
             XMSG* result = XMSG::NewMsg(9);
             result->AddRef();
             CXHttpTalker::TalkMsg(result, CXHttpTalker::NewGetRequest("127.0.0.1", silent.Port(), "/"), 200);
             EXPECT_EQ(CXHttpTalker::EE_HTTP_RUNNING, result->param1);
             result->Release();
         }},
    };
    // A talker left running reports to its window: they outlive the cases.
    ReportWindow windows[std::size(cases)];
    // What is registered and running before the first case: each case starts from it. What a case
    // ended may still be on its way out as the next begins (its object's end asked of the manager,
    // a thread between its join and its exit): the count waits for that, a minute at most.
    const int idle = sdktest::RegisteredObjects();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(ULVAR_Init(nullptr), 0);
        ASSERT_TRUE(WaitFor([&] { return sdktest::RegisteredObjects() == idle; }, 60000)) << cases[i].name;
        const int objects = idle;
        const std::set<std::string> before = sdktest::LiveThreadIds();
        cases[i].start(windows[i]);
        std::vector<std::string> started;
        for (const std::string& id : sdktest::LiveThreadIds())
            if (before.count(id) == 0)
                started.push_back(id);
        sdktest::RunOnTestClock(ULVAR_UnInit);
        // Read before the workers go on: the stop itself must have ended the talk.
        EXPECT_EQ(objects, sdktest::RegisteredObjects()) << cases[i].name;
        held.Open();
        const std::set<std::string> after = sdktest::LiveThreadIds();
        for (const std::string& id : started)
            EXPECT_EQ(after.count(id), 0u) << cases[i].name << ": thread " << id;
    }
    EXPECT_LT(drain.Received(), static_cast<std::size_t>(kLongBytes));
}
