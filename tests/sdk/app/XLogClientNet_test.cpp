#include "app/XLogClient.h"

#include "../base/HeldTickClock.h"
#include "../base/TempDir.h"
#include "../net/ClientRuntime.h"
#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "base/XString.h"
#include "LogClientScope.h"
#include "LogServerLogin.h"

#include "platform/sys/clock.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::WaitFor;
using xlogsim::Received;

namespace {

int Count(const std::vector<Received>& all, const std::string& name)
{
    int n = 0;
    for (const Received& message : all)
        n += !message.response && message.name == name ? 1 : 0;
    return n;
}

// The "Value" of every NetLog the server received, in order.
std::vector<std::string> NetLogValues(const std::vector<Received>& all)
{
    std::vector<std::string> values;
    for (const Received& message : all) {
        if (message.response || message.name != "NetLog")
            continue;
        cJSON* root = cJSON_Parse(message.body.c_str());
        const cJSON* item = cJSON_GetObjectItem(root, "NetLog");
        values.push_back(cJSON_GetStringValue(cJSON_GetObjectItem(item, "Value")));
        cJSON_Delete(root);
    }
    return values;
}

// The log client with its log file in a temporary folder, talking to a simulated log server.
class XLogClientNetTest : public testing::Test {
protected:
    void Start(xlogsim::LogServer& server, const char* user = "installer", int flags = 6)
    {
        ASSERT_TRUE(server.start());
        XB_LogInit(nullptr, log.c_str(), "127.0.0.1", server.port(), user, flags, 4);
    }
    // Starts the client against the server and returns once its session stands: logged in,
    // registered, and the registration's answer read. The tick clock stands meanwhile: the login's
    // and the registration's answer times pass only when a test moves the clock, however long a
    // busy machine keeps the exchange from running.
    bool StartRegistered(xlogsim::LogServer& server, const char* user = "installer")
    {
        sdktest::HeldTickClock held;
        Start(server, user);
        return !HasFatalFailure() && Registered(server);
    }
    // Whether the client registered with the server and read the answer: it reads the answer before a
    // request the server sends after it.
    static bool Registered(xlogsim::LogServer& server)
    {
        return server.wait_for([](const std::vector<Received>& all) { return Count(all, "LogClientRegister") == 1; }) &&
            server.send_request("OPTIONS", "GetNetSharedData", "{}") &&
            server.wait_for([](const std::vector<Received>& all) {
                for (const Received& message : all)
                    if (message.response && message.method == "OPTIONS")
                        return true;
                return false;
            });
    }
    int State() { return GetObjIntAttr(GetLogClientHandle(), CXSIPWorker::kAttrWorkerState, -1); }
    bool WaitForState(int state)
    {
        return WaitFor([&] { return State() == state; });
    }

    sdktest::ClientRuntime runtime;
    LogClientScope logging;
    TempDir dir;
    std::string log = dir / "SDK_Log.log";
};

}  // namespace

TEST_F(XLogClientNetTest, records_reach_the_server_in_order_after_the_registration)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartRegistered(server));
    for (const Received& message : server.received()) {
        if (message.name != "LogClientRegister")
            continue;
        cJSON* root = cJSON_Parse(message.body.c_str());
        EXPECT_STREQ(
            cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "LogClientRegister"), "sParam")),
            "installer");
        cJSON_Delete(root);
    }
    for (int i = 0; i < 20; ++i)
        XB_Log("net.cpp", i, 5, "T", "", "", "", "record %d", i);
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) {
        const std::vector<std::string> values = NetLogValues(all);
        return std::find(values.begin(), values.end(), "record 19") != values.end();
    }));
    const std::vector<std::string> values = NetLogValues(server.received());
    // Records the client logged about its own connection may come first.
    std::vector<std::string> ours;
    for (const std::string& value : values)
        if (value.rfind("record ", 0) == 0)
            ours.push_back(value);
    ASSERT_EQ(ours.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ours[static_cast<std::size_t>(i)], "record " + std::to_string(i));
    for (const Received& message : server.received()) {
        if (message.name == "NetLog") {
            EXPECT_NE(message.body.find("\"User\":\t\"installer\""), std::string::npos) << message.body;
            break;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("record 19") != std::string::npos; }));
    const std::string written = TempDir::read(log);
    EXPECT_NE(written.find("\"Value\":\"record 0\",\"Time\":\""), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 10), "\r\n_XJEND\r\n");
}

TEST_F(XLogClientNetTest, without_a_user_text_nothing_is_sent_but_the_client_registers)
{
    xlogsim::LogServer server(LoginOptions());
    // Once the registration's answer is read, the jump below can no longer end the registration
    // with its 5 s time-out, which would close the session and put its keep-alive 45 s of real time
    // away.
    ASSERT_TRUE(StartRegistered(server, ""));
    XB_Log("net.cpp", 1, 6, "T", "", "", "", "stays local");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("stays local") != std::string::npos; }));
    // A keep-alive after the record shows that the client went past it.
    sys::advance_tick_for_test(45001);
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) { return Count(all, "Keepalive") >= 1; }));
    EXPECT_EQ(Count(server.received(), "NetLog"), 0);
}

TEST_F(XLogClientNetTest, records_wait_for_the_session_and_the_101st_drops_the_oldest)
{
    xlogsim::Options options = LoginOptions();
    options.mode = xlogsim::Mode::silent;
    xlogsim::LogServer server(options);
    Start(server);
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) { return !all.empty(); }));
    for (int i = 0; i < 105; ++i)
        XB_Log("net.cpp", i, 5, "T", "", "", "", "queued %d", i);
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("queued 104") != std::string::npos; }));
    server.set_mode(xlogsim::Mode::normal);
    sys::advance_tick_for_test(8001);
    ASSERT_TRUE(WaitForState(CXSIPWorker::WORKER_CLOSED));
    sys::advance_tick_for_test(2001);
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) {
        const std::vector<std::string> values = NetLogValues(all);
        return std::find(values.begin(), values.end(), "queued 104") != values.end();
    }));
    const std::vector<std::string> values = NetLogValues(server.received());
    std::vector<std::string> queued;
    for (const std::string& value : values)
        if (value.rfind("queued ", 0) == 0)
            queued.push_back(value);
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.back(), "queued 104");
    // At most 100 items waited; the oldest were dropped, the rest arrive in order.
    EXPECT_LE(queued.size(), 100u);
    EXPECT_EQ(std::find(queued.begin(), queued.end(), "queued 0"), queued.end());
    for (std::size_t i = 1; i < queued.size(); ++i)
        EXPECT_LT(std::stoi(queued[i - 1].substr(7)), std::stoi(queued[i].substr(7)));
}

TEST_F(XLogClientNetTest, a_refused_or_unanswered_registration_closes_and_reconnects)
{
    const struct {
        const char* what;
        bool answer;
        int ret;
    } cases[] = {{"refused", true, -1}, {"unanswered", false, 0}};
    for (const auto& c : cases) {
        xlogsim::Options options = LoginOptions();
        options.answer_register = c.answer;
        options.register_ret = c.ret;
        xlogsim::LogServer server(options);
        Start(server);
        ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) {
            return Count(all, "LogClientRegister") == 1;
        })) << c.what;
        // The registration waits 5 s for its answer.
        sys::advance_tick_for_test(5001);
        ASSERT_TRUE(WaitForState(CXSIPWorker::WORKER_CLOSED)) << c.what;
        server.set_register(true, 3, 0);
        sys::advance_tick_for_test(10001);
        EXPECT_TRUE(server.wait_for([](const std::vector<Received>& all) {
            return Count(all, "LogClientRegister") == 2;
        })) << c.what;
        EXPECT_EQ(server.connections(), 2) << c.what;
        XB_LogUnInit();
        InitLogBuffer();
    }
}

TEST_F(XLogClientNetTest, the_server_sets_the_level_of_the_records_it_gets)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartRegistered(server));
    ASSERT_TRUE(server.send_request("MESSAGE", "LogClientSet", R"({"nParam1":5})"));
    // Answered after the LogClientSet before it was taken.
    ASSERT_TRUE(server.send_request("SET_PARAMETER", "SetLogLevel", R"({"nParam1":0})"));
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) {
        for (const Received& message : all)
            if (message.response && message.method == "SET_PARAMETER")
                return true;
        return false;
    }));
    XB_Log("net.cpp", 1, 4, "T", "", "", "", "below the level");
    XB_Log("net.cpp", 2, 6, "T", "", "", "", "above the level");
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) {
        const std::vector<std::string> values = NetLogValues(all);
        return std::find(values.begin(), values.end(), "above the level") != values.end();
    }));
    const std::vector<std::string> values = NetLogValues(server.received());
    EXPECT_EQ(std::find(values.begin(), values.end(), "below the level"), values.end());
}

TEST_F(XLogClientNetTest, a_new_server_replaces_the_session)
{
    xlogsim::LogServer first(LoginOptions());
    xlogsim::LogServer second(LoginOptions());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(StartRegistered(first));
    // The clock stands while the client logs in to the new server, as in StartRegistered.
    sdktest::HeldTickClock held;
    XB_LogInit(nullptr, log.c_str(), "127.0.0.1", second.port(), "installer", 6, 4);
    EXPECT_TRUE(Registered(second));
}

TEST_F(XLogClientNetTest, without_the_network_flag_the_client_never_connects)
{
    xlogsim::LogServer server(LoginOptions());
    Start(server, "installer", 2);
    XB_Log("net.cpp", 1, 6, "T", "", "", "", "file only");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("file only") != std::string::npos; }));
    sys::advance_tick_for_test(10001);
    XB_Log("net.cpp", 1, 6, "T", "", "", "", "after the reconnect time");
    ASSERT_TRUE(WaitFor([&] { return TempDir::read(log).find("after the reconnect time") != std::string::npos; }));
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(XLogClientNetTest, the_session_state_and_level_reach_a_user_handle)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(server.start());
    auto* user = new Probe();
    user->AddRef();
    XB_LogSetLevel(6, 4);
    auto reports = [&] {
        std::vector<std::pair<int, int>> seen;
        for (const Probe::Seen& message : user->History())
            if (message.id == XLogClient::XMSG_LOG_STATE)
                seen.emplace_back(message.param1, message.param2);
        return seen;
    };
    // A client of its own with a user handle: the SDK's client has none.
    auto* client = new XLogClient();
    client->AddRef();
    client->SetUserHandle(user->GetHandle());
    {
        // The clock stands while the client logs in and registers, as in StartRegistered.
        sdktest::HeldTickClock held;
        SendMsg(client->GetHandle(),
                XMSG::NewMsg(XMSG_LOG_START, server.port(), 0, 0, nullptr, nullptr,
                             new XString("127.0.0.1", log.c_str(), "installer")));
        // Logged in with level 0, then the registration's answer gives level 3.
        ASSERT_TRUE(WaitFor([&] { return reports().size() >= 2; }));
    }
    EXPECT_EQ(reports()[0], std::make_pair(int{CXSIPWorker::WORKER_LOGGED_IN}, 0));
    EXPECT_EQ(reports()[1], std::make_pair(int{CXSIPWorker::WORKER_LOGGED_IN}, 3));
    server.close_connections();
    ASSERT_TRUE(WaitFor([&] { return reports().size() >= 3; }));
    EXPECT_EQ(reports()[2].first, int{CXSIPWorker::WORKER_CLOSED});
    DestroyObject(client->GetHandle());
    client->Release();
    DestroyObject(user->GetHandle());
    user->Release();
}
