// The manager client against the simulated XSIP server in the manager's place: it logs in with the
// login settings' default user and registers the application after each login, never before.
#include "app/XManagerClient.h"

#include "../base/HeldTickClock.h"
#include "../net/ClientRuntime.h"
#include "LogServerLogin.h"
#include "app/XDataCenter.h"
#include "base/HandleCalls.h"
#include "base/OSUtils.h"
#include "base/XLog.h"

#include "platform/sys/clock.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using sdktest::WaitFor;
using xlogsim::Received;

namespace {

// Keeps the server's order of arrival, so index 0 is the earliest registration. The method and
// name are both checked, and responses are skipped, so a login REGISTER or an answer that carries
// the same name is not counted.
std::vector<Received> Registrations(const std::vector<Received>& all)
{
    std::vector<Received> out;
    for (const Received& message : all)
        if (!message.response && message.method == "MESSAGE" && message.name == "RegisterInfoEx")
            out.push_back(message);
    return out;
}

// Returns "<missing>" when the member is absent, is not a string, or the node itself is null,
// since cJSON passes null through both calls. A failed lookup thus shows up as a readable mismatch
// instead of a crash, and it differs from a member that is present but empty.
std::string Member(cJSON* node, const char* name)
{
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(node, name));
    return text != nullptr ? text : "<missing>";
}

class XManagerClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        XBASIC::InitLogBuffer();
        center = new CXDataCenter;
        SXAPPParam param;
        param.runbk = 0;
        param.texts[XAPP_TEXT_NAME] = "mgrtest";
        param.texts[XAPP_TEXT_APPID] = "APP-7";
        param.dataCenter = center;
        ASSERT_EQ(CXDataCenter::StartInstance(param), 0);
    }
    // The client goes before the data centre whose handle it was built with, and the release queue
    // is drained last. The null check covers a test that failed before creating a client or that
    // already gave its own back.
    void TearDown() override
    {
        if (client != nullptr) {
            XBASIC::DestroyObject(client->GetHandle());
            client->Release();
        }
        CXDataCenter::ReleaseInstance();
        XBASIC::DrainReleaseQueue();
    }

    // Takes a reference that the caller must pair with DestroyObject and Release, as TearDown
    // does. The pointer is overwritten, so a second call in one test must come after the first
    // client was released and the pointer cleared.
    void Start(xlogsim::LogServer& server)
    {
        ASSERT_TRUE(server.start());
        client = new CXManagerClient(center->GetHandle(), server.port());
        client->AddRef();
    }
    // Starts the client and returns once the server has its registration. The tick clock stands
    // meanwhile: the login's answer time passes only when a test moves the clock, however long a
    // busy machine keeps the exchange from running.
    bool StartRegistered(xlogsim::LogServer& server)
    {
        sdktest::HeldTickClock held;
        Start(server);
        // A failed ASSERT in Start returns only from Start, so the failure has to be looked up
        // here before waiting for a registration that cannot come.
        return !HasFatalFailure() && WaitForRegistrations(server, 1);
    }
    int State() { return client->GetIntAttr(CXSIPWorker::kAttrWorkerState, -1); }
    // The count covers everything the server has received, not just what arrives after the call:
    // to wait for a second registration, pass 2.
    bool WaitForRegistrations(xlogsim::LogServer& server, std::size_t n)
    {
        return server.wait_for([n](const std::vector<Received>& all) { return Registrations(all).size() >= n; });
    }

    sdktest::ClientRuntime runtime;
    CXDataCenter* center = nullptr;
    CXManagerClient* client = nullptr;
};

}  // namespace

TEST_F(XManagerClientTest, registers_the_application_after_logging_in)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartRegistered(server));
    const std::vector<Received> all = server.received();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0].header("clienttype"), "XManagerClient");
    // The capability REGISTER, the digest REGISTER (answered 200), then the registration.
    EXPECT_EQ(all[1].header("authorization").compare(0, 7, "Digest "), 0);
    EXPECT_EQ(all[2].name, "RegisterInfoEx");
    EXPECT_EQ(server.logins(), 1);

    const Received registration = Registrations(server.received())[0];
    cJSON* body = cJSON_Parse(registration.body.c_str());
    ASSERT_NE(body, nullptr) << registration.body;
    EXPECT_EQ(Member(body, "Name"), "RegisterInfoEx");
    EXPECT_EQ(Member(body, "SessionID"), "0x0000abcd");
    EXPECT_EQ(cJSON_GetObjectItem(body, "Ret"), nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(body, "StrRet"), nullptr);
    cJSON* info = cJSON_GetObjectItem(body, "RegisterInfoEx");
    OS::SZString modulePath;
    OS::GetModulePath(modulePath);
    EXPECT_EQ(Member(info, "AppID"), "APP-7");
    EXPECT_EQ(Member(info, "RunID"), center->GetText(XAPP_TEXT_RUNID));
    // The comparison above would also hold if both run IDs were empty, so this rules that case
    // out.
    EXPECT_NE(Member(info, "RunID"), "");
    EXPECT_EQ(Member(info, "FullName"), modulePath.c_str());
    EXPECT_EQ(Member(info, "Name"), "mgrtest");
    // A missing or non-numeric ObjectID gives NaN, which equals nothing, so the check fails then
    // too.
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(body, "ObjectID")), client->GetHandle().Value());
    cJSON_Delete(body);
}

TEST_F(XManagerClientTest, registers_again_after_the_manager_dropped_the_link)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartRegistered(server));
    server.close_connections();
    // The clock may move only once the client has noticed the lost link; moved earlier, the time
    // would pass while it still counted as logged in.
    ASSERT_TRUE(WaitFor([&] { return State() != CXSIPWorker::WORKER_LOGGED_IN; }));
    EXPECT_EQ(Registrations(server.received()).size(), 1u);
    sys::advance_tick_for_test(10001);
    ASSERT_TRUE(WaitForRegistrations(server, 2));
    EXPECT_EQ(server.logins(), 2);
    const std::vector<Received> registrations = Registrations(server.received());
    // Different connections show that the second registration came over a new link.
    EXPECT_NE(registrations[0].connection, registrations[1].connection);
}

TEST_F(XManagerClientTest, never_registers_without_a_login)
{
    const struct {
        const char* what;
        std::string password;
        xlogsim::Mode mode;
        // The number of requests the server must see before the checks run: 2 for the wrong
        // password, the capability REGISTER and the digest REGISTER that gets refused, but 1 when
        // the link closes right after the first is challenged.
        std::size_t requests;
    } cases[] = {
        {"wrong password", "another", xlogsim::Mode::normal, 2},
        {"closed after the challenge", LoginOptions().password, xlogsim::Mode::close_after_challenge, 1},
    };
    for (const auto& c : cases) {
        xlogsim::Options options = LoginOptions();
        // Only the server's expected password changes; the client still logs in with the default
        // one from the login settings.
        options.password = c.password;
        options.mode = c.mode;
        xlogsim::LogServer server(options);
        Start(server);
        // The login went as far as the server let it; without its 200 there is no state 5.
        ASSERT_TRUE(server.wait_for([&](const std::vector<Received>& all) { return all.size() >= c.requests; }))
            << c.what;
        EXPECT_NE(State(), CXSIPWorker::WORKER_LOGGED_IN) << c.what;
        EXPECT_EQ(server.logins(), 0) << c.what;
        EXPECT_TRUE(Registrations(server.received()).empty()) << c.what;
        XBASIC::DestroyObject(client->GetHandle());
        client->Release();
        // Cleared so that the next case can start its own client and TearDown does not release
        // this one again.
        client = nullptr;
    }
}

TEST_F(XManagerClientTest, logs_in_with_the_login_settings_default_user_and_password)
{
    const PalvinPtl::SXSIPLoginSettings saved = PalvinPtl::GetLoginSettings();
    ASSERT_EQ(PalvinPtl::SetLoginSettings("manager-user", "manager-secret", nullptr), 0);
    xlogsim::Options options = LoginOptions();
    // Ties the server's expected user to the name just set, so that a successful login proves the
    // client used the settings.
    ASSERT_EQ(options.user, "manager-user");
    xlogsim::LogServer server(options);
    // The result is kept rather than asserted here, because returning early would leave the
    // changed login settings in place for later tests.
    const bool registered = StartRegistered(server);
    PalvinPtl::SetLoginSettings(saved.defaultUser.c_str(), saved.defaultPassword.c_str(), nullptr);
    EXPECT_TRUE(registered);
    EXPECT_EQ(server.logins(), 1);
}
