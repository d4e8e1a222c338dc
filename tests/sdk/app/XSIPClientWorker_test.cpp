/*
 * Runs a client worker against a simulated log server on the loopback address and checks login,
 * keep-alives, reconnection, requests in both directions, log batching and file transfers. A test
 * starts the server, lets the worker log in, and then judges the outcome by what the server
 * received, by the worker's state and by the answers a caller object recorded. Time-outs are
 * brought about by moving the tick clock, so a test first waits until the request in question has
 * reached the server and then advances the clock. Code that needs the worker's own thread is
 * posted to it as a task, and the test waits for that task to finish.
 */
#include "app/XSIPClientWorker.h"

#include "../base/HeldTickClock.h"
#include "../base/TempDir.h"
#include "../net/ClientRuntime.h"
#include "app/OSEx.h"
#include "app/XAPPConfig.h"
#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XData.h"
#include "base/XLog.h"
#include "LogServerLogin.h"
#include "XSIPWorkerFixture.h"

#include "platform/sys/clock.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using sdktest::HandlerTask;
using sdktest::Probe;
using sdktest::WaitFor;
using xlogsim::Received;

namespace {

// A client worker that runs test code on its own thread, where its handler-only state lives.
class TestWorker : public CXSIPClientWorker {
public:
    // OnMsg takes this id before the base class sees it, so it must stay different from the ids
    // the worker itself handles; a clash would swallow a real message and cast its object to a
    // task.
    static constexpr int kRunTask = 3001;
    using CXSIPClientWorker::CXSIPClientWorker;
    // Writes the field without a lock, so it belongs in a task on the worker's thread, and ahead
    // of the ReconnectNow whose login is to run under the new answer time.
    void SetReplyTime(int ms) { m_replyTimeoutMs = ms; }
    int OnMsg(XMSG* msg) override
    {
        if (msg->id == kRunTask) {
            // The cast holds because OnWorker is the one sender of this id and puts a HandlerTask
            // into the message's object.
            static_cast<HandlerTask*>(msg->pObject)->Run();
            return 0;
        }
        return CXSIPClientWorker::OnMsg(msg);
    }
};

// Builds a predicate for the server's wait_for. It captures by value, so the strings made from
// literal arguments live on inside it. Responses are skipped, so an answer that carries the same
// name is not mistaken for a request. More matches than count also satisfy it, so a late check
// does not fail on an extra message.
std::function<bool(const std::vector<Received>&)> Has(const std::string& method, const std::string& name, int count = 1)
{
    return [=](const std::vector<Received>& all) {
        int n = 0;
        for (const Received& message : all)
            if (!message.response && message.method == method && message.name == name)
                ++n;
        return n >= count;
    };
}

// The responses the worker gave to requests of the server, in order.
std::vector<Received> Responses(const xlogsim::LogServer& server)
{
    // Works on the list as it is at the time of the call, so a test first waits with
    // HasResponses(server, n) and then reads index n - 1.
    std::vector<Received> out;
    for (const Received& message : server.received())
        if (message.response)
            out.push_back(message);
    return out;
}

// The count runs from the start of the server and not from the previous call: after one answered
// request, the next one is awaited with n = 2.
bool HasResponses(xlogsim::LogServer& server, std::size_t n)
{
    return server.wait_for([n](const std::vector<Received>& all) {
        std::size_t count = 0;
        for (const Received& message : all)
            count += message.response ? 1 : 0;
        return count >= n;
    });
}

// The member is detached before the tree is deleted, which is what keeps it valid on return. The
// caller owns it and frees it with cJSON_Delete. A body that is not JSON or has no such member
// gives null.
cJSON* Param(const Received& message, const char* name)
{
    cJSON* root = cJSON_Parse(message.body.c_str());
    cJSON* param = cJSON_DetachItemFromObject(root, name);
    cJSON_Delete(root);
    return param;
}

// Adds to the shared fixture a way to start the worker against a server and to create caller
// objects that are ended together after the test. The worker pointer belongs to the base class;
// Start, or a test that needs a special setup, fills it in and takes a reference.
class XSIPClientWorkerTest : public XSIPWorkerFixture<TestWorker> {
protected:
    void TearDown() override
    {
        XSIPWorkerFixture::TearDown();
        // Undoes NewCaller: the object is ended through its handle first, and then the reference
        // taken there is given back.
        for (Probe* caller : callers) {
            XBASIC::DestroyObject(caller->GetHandle());
            caller->Release();
        }
        // Peer rights and the clock setter are set by free functions and not on the worker, so
        // they would outlast it. Resetting both here keeps one test's permissions from leaking
        // into the next.
        SetXSIPPeerRights(SXSIPPeerRights{});
        OS::SetLocalClockSetter(nullptr);
    }

    // Runs fn on the worker's thread. With afterDueDelays it goes through the manager's delayed
    // messages, so it runs after every delayed message (a pending time-out) that is due by now.
    void OnWorker(const std::function<void()>& fn, bool afterDueDelays = false)
    {
        // The reference taken here keeps the task alive until this function is done with it,
        // whatever the message does with its own hold on the object after the run.
        auto* task = new HandlerTask(fn);
        task->AddRef();
        std::future<void> done = task->Done();
        XMSG* msg = XMSG::NewObjMsg(TestWorker::kRunTask, 0, task);
        if (afterDueDelays)
            XBASIC::SendDelayMsg(worker->GetHandle(), msg, 0);
        else
            XBASIC::SendMsg(worker->GetHandle(), msg);
        // Waiting for the run is what allows callers to capture their locals by reference. The
        // minute is real time, so moving the tick clock does not shorten it. A failed ASSERT
        // leaves just this function, and the calling test goes on unless it checks for that.
        ASSERT_EQ(done.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        task->Release();
    }

    // A worker connecting to the server.
    void Start(xlogsim::LogServer& server, XHandle user = 0, const char* name = "", const char* password = "")
    {
        // The server has to be up before its port can be read, and the port is then copied into
        // the task for the worker's thread.
        ASSERT_TRUE(server.start());
        worker = new TestWorker("XLogClient", user, name, password);
        worker->AddRef();
        const int port = server.port();
        // Address and connection attempt go into one task, so the attempt cannot begin with the
        // remote host or port still unset.
        OnWorker([this, port] {
            worker->GetNetObject()->SetRemoteHost("127.0.0.1");
            worker->GetNetObject()->SetRemotePort(port);
            worker->ReconnectNow();
        });
    }
    // A worker started against the server, once it is logged in. The tick clock stands meanwhile:
    // the login's answer time passes only when a test moves the clock, however long a busy machine
    // keeps the exchange from running.
    bool StartLoggedIn(xlogsim::LogServer& server)
    {
        // The hold ends when this function returns. A test that needs the clock to stand
        // afterwards, such as a file transfer, creates its own.
        sdktest::HeldTickClock held;
        Start(server);
        // An ASSERT in Start returns from Start alone, so the failure is looked up here; otherwise
        // the wait would run on a worker that may not exist.
        return !HasFatalFailure() && WaitForState(CXSIPWorker::WORKER_LOGGED_IN);
    }
    // Goes through the attribute and can be called straight from the test's thread, whereas the
    // tests call GetWorkerState inside a task on the worker's thread.
    int State() { return worker->GetIntAttr(CXSIPWorker::kAttrWorkerState, -1); }
    // This samples the state, so one that comes and goes between two looks can be missed. It suits
    // states that last until the test moves the clock.
    bool WaitForState(int state)
    {
        return WaitFor([&] { return State() == state; });
    }

    // A message object that records the answers it gets; ended after the test.
    Probe* NewCaller()
    {
        // The reference taken here is owned by the callers list; a test that uses this helper does
        // not release the object itself.
        auto* caller = new Probe();
        caller->AddRef();
        callers.push_back(caller);
        return caller;
    }

    sdktest::ClientRuntime runtime;
    std::vector<Probe*> callers;
};

}  // namespace

TEST_F(XSIPClientWorkerTest, logs_in_with_the_digest_and_takes_the_session_of_the_answer)
{
    xlogsim::Options options = LoginOptions();
    // The two values come back in different places: 3 as the data type, and 7 both as the object
    // id and as the kAttrDataDBId attribute.
    options.login_ret_ex = "DataType=3&DataDBId=7";
    xlogsim::LogServer server(options);
    ASSERT_TRUE(StartLoggedIn(server));
    EXPECT_EQ(server.logins(), 1);
    const std::vector<Received> all = server.received();
    ASSERT_GE(all.size(), 2u);
    // The first message is the opening login, which announces a capability; the second is the
    // reply to the server's challenge and carries the digest. That makes two requests but one
    // counted login.
    EXPECT_NE(all[0].header("authorization").find("Capability"), std::string::npos);
    EXPECT_EQ(all[0].header("clienttype"), "XLogClient");
    // Entry 2 of the call numbers is the message id, 528 for a login. Entry 4 is the number by
    // which an answer finds its pending request, so the login below must not carry 0 there.
    EXPECT_EQ(all[0].call_numbers[2], 528);
    EXPECT_EQ(all[1].header("authorization").compare(0, 7, "Digest "), 0);
    EXPECT_NE(all[1].call_numbers[4], 0);
    OnWorker([this] {
        EXPECT_EQ(worker->GetSessionId(), 0xabcd);
        EXPECT_EQ(worker->GetObjectId(), 7);
        EXPECT_EQ(worker->GetDataType(), 3);
    });
    EXPECT_EQ(worker->GetIntAttr(CXSIPClientWorker::kAttrDataDBId, -1), 7);
}

TEST_F(XSIPClientWorkerTest, a_dripping_server_still_logs_the_client_in)
{
    xlogsim::Options options = LoginOptions();
    options.mode = xlogsim::Mode::drip;
    xlogsim::LogServer server(options);
    // Slow delivery cannot run into the login's answer time here, because StartLoggedIn holds the
    // clock until the state is reached.
    EXPECT_TRUE(StartLoggedIn(server));
}

TEST_F(XSIPClientWorkerTest, keep_alives_go_out_every_45_seconds_with_the_session)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // One millisecond past the 45 s interval, so the keep-alive is due whatever the rounding at
    // the boundary.
    sys::advance_tick_for_test(45001);
    ASSERT_TRUE(server.wait_for(Has("MESSAGE", "Keepalive")));
    Received keepalive;
    for (const Received& message : server.received())
        if (message.name == "Keepalive")
            keepalive = message;
    cJSON* status = Param(keepalive, "Keepalive");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(status, "Status")), "OK");
    cJSON_Delete(status);
    // The raw text is compared, including the tab that cJSON prints after a colon. The session
    // 0xabcd is written with eight hex digits, which gives 0x0000abcd.
    EXPECT_NE(keepalive.body.find("\"SessionID\":\t\"0x0000abcd\""), std::string::npos) << keepalive.body;
    EXPECT_EQ(State(), CXSIPWorker::WORKER_LOGGED_IN);
}

TEST_F(XSIPClientWorkerTest, a_wrong_password_is_refused_and_retried_10_seconds_later)
{
    xlogsim::Options options = LoginOptions();
    options.password = "another";
    xlogsim::LogServer server(options);
    Start(server);
    // Both the opening login and the one with the digest must have arrived; a closed state seen
    // before that would say nothing about the password.
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) { return all.size() >= 2; }));
    ASSERT_TRUE(WaitForState(CXSIPWorker::WORKER_CLOSED));
    EXPECT_EQ(server.logins(), 0);
    sys::advance_tick_for_test(10001);
    // The predicate ignores the messages and looks at the connection count, because a second
    // connection is already proof of the retry, whether or not its login has arrived.
    EXPECT_TRUE(server.wait_for([&](const std::vector<Received>&) { return server.connections() >= 2; }));
}

TEST_F(XSIPClientWorkerTest, a_server_that_closes_after_the_challenge_is_retried)
{
    xlogsim::Options options = LoginOptions();
    options.mode = xlogsim::Mode::close_after_challenge;
    xlogsim::LogServer server(options);
    Start(server);
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) { return !all.empty(); }));
    ASSERT_TRUE(WaitForState(CXSIPWorker::WORKER_CLOSED));
    // The server becomes cooperative while the worker is still waiting to reconnect, so the second
    // connection meets normal behaviour from its first message. The count of 2 below shows that
    // one retry was enough.
    server.set_mode(xlogsim::Mode::normal);
    sys::advance_tick_for_test(10001);
    EXPECT_TRUE(WaitForState(CXSIPWorker::WORKER_LOGGED_IN));
    EXPECT_EQ(server.connections(), 2);
}

// The timeline in ticks: the first login goes out at 0 and is due at 8000, the second goes out at
// 5000 and is due at 13000, and the check happens at 8001. A time-out that was not tied to its own
// connection would close the second one at that point.
TEST_F(XSIPClientWorkerTest, the_login_time_out_of_a_closed_connection_leaves_the_next_login_alone)
{
    xlogsim::Options options = LoginOptions();
    options.mode = xlogsim::Mode::close_after_challenge;
    xlogsim::LogServer server(options);
    Start(server);
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) { return !all.empty(); }));
    ASSERT_TRUE(WaitForState(CXSIPWorker::WORKER_CLOSED));
    // The first connection's login request is still pending; its 8 s count from before the clock moves.
    OnWorker([] {}, true);
    // Silence keeps the second login pending, so the worker stays in the registering state unless
    // the old time-out wrongly ends it.
    server.set_mode(xlogsim::Mode::silent);
    sys::advance_tick_for_test(5000);
    // At 5 s the worker's own 10 s reconnection is not due yet, so the new attempt is started by
    // hand.
    OnWorker([this] { worker->ReconnectNow(); });
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) {
        return !all.empty() && all.back().connection == 2 && !all.back().response;
    }));
    // The old login's time-out is due now, the new login's only in 5 s.
    sys::advance_tick_for_test(3001);
    int state = -1;
    // Sent through the delayed messages, this task lands behind the old login's time-out, so the
    // state is read after that time-out was handled. A plain task could overtake it and pass
    // without testing anything.
    OnWorker([&] { state = worker->GetWorkerState(); }, true);
    EXPECT_EQ(state, CXSIPWorker::WORKER_REGISTERING);
    EXPECT_EQ(server.connections(), 2);
}

// Each round moves the clock by 8001 + 2001 = 10002 ms, so the attempts start at about 0, 10002
// and 20004. The word changes with each time-out, which makes the first and third attempts equal
// and the second different.
TEST_F(XSIPClientWorkerTest, unanswered_logins_time_out_and_alternate_LOGIN_and_REGISTER)
{
    xlogsim::Options options = LoginOptions();
    options.mode = xlogsim::Mode::silent;
    xlogsim::LogServer server(options);
    Start(server);
    std::vector<std::string> methods;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(server.wait_for(
            [attempt](const std::vector<Received>& all) { return static_cast<int>(all.size()) >= attempt; }));
        methods.push_back(server.received()[static_cast<std::size_t>(attempt - 1)].method);
        // The login's answer time of 8 s passes, then the reconnection's 10 s.
        sys::advance_tick_for_test(8001);
        // The closed state has to be seen before the clock moves on; it shows that the login ended
        // through its own time-out and not through the reconnection.
        ASSERT_TRUE(WaitForState(CXSIPWorker::WORKER_CLOSED));
        sys::advance_tick_for_test(2001);
    }
    EXPECT_NE(methods[0], methods[1]);
    EXPECT_EQ(methods[0], methods[2]);
    for (const std::string& method : methods)
        EXPECT_TRUE(method == "LOGIN" || method == "REGISTER") << method;
}

// A login whose answer time reaches past the reconnection time: the reconnection waits for the
// login's time-out, which closes the connection and switches the register method word, instead of
// withdrawing the login unanswered and leaving the word as it was.
TEST_F(XSIPClientWorkerTest, a_login_waiting_for_its_answer_is_not_cut_short_by_the_reconnection)
{
    xlogsim::Options options = LoginOptions();
    options.mode = xlogsim::Mode::silent;
    xlogsim::LogServer server(options);
    ASSERT_TRUE(server.start());
    // Start is not used here because it reconnects at once, while the reply time has to be changed
    // before the first login goes out.
    worker = new TestWorker("XLogClient", 0, "", "");
    worker->AddRef();
    const int port = server.port();
    OnWorker([this, port] {
        // Far longer than the reconnection time, so that the real time a busy machine spends
        // between the login and the state check cannot end the login before the check.
        worker->SetReplyTime(60000);
        worker->GetNetObject()->SetRemoteHost("127.0.0.1");
        worker->GetNetObject()->SetRemotePort(port);
        worker->ReconnectNow();
    });
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) { return !all.empty(); }));
    const std::string first = server.received()[0].method;
    // Past the reconnection time, within the login's answer time.
    sys::advance_tick_for_test(10001);
    int state = -1;
    OnWorker([&] {
        // Calling the timer by hand makes sure that a timer pass at the new time has happened
        // before the state is read. Without it the check could succeed merely because the worker's
        // timer had not run yet.
        worker->OnTimer(OS::GetTickMs());
        state = worker->GetWorkerState();
    });
    EXPECT_EQ(state, CXSIPWorker::WORKER_REGISTERING);
    EXPECT_EQ(server.connections(), 1);
    // The login's time-out ends it; the next attempt uses the other method word. The worker's own
    // timer may start that attempt at once, the clock being past the reconnection time: the closed
    // state can pass too quickly to be seen, so the test goes on once the time-out, due now, was
    // handled.
    sys::advance_tick_for_test(50001);
    // The clock now stands at least 10001 + 50001 = 60002 ms after the login, past its 60000 ms.
    // This empty task returns once that time-out was handled, and the timer call after it starts
    // the next attempt if none is under way.
    OnWorker([] {}, true);
    OnWorker([&] { worker->OnTimer(OS::GetTickMs()); });
    ASSERT_TRUE(server.wait_for([](const std::vector<Received>& all) { return all.size() >= 2; }));
    EXPECT_NE(server.received()[1].method, first);
    EXPECT_EQ(server.received()[1].connection, 2);
}

TEST_F(XSIPClientWorkerTest, a_server_that_falls_silent_is_left_and_reconnected)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // Switched off before the clock moves, so that the first keep-alive already goes unanswered.
    // The connection is given up 30 s after it and tried again 10 s later, hence the two further
    // steps of the clock.
    server.set_answer_keepalive(false);
    sys::advance_tick_for_test(45001);
    ASSERT_TRUE(server.wait_for(Has("MESSAGE", "Keepalive")));
    sys::advance_tick_for_test(30001);
    ASSERT_TRUE(WaitForState(CXSIPWorker::WORKER_CLOSED));
    // Answers are turned on again before the retry, so the second session has a peer that
    // responds.
    server.set_answer_keepalive(true);
    sys::advance_tick_for_test(10001);
    ASSERT_TRUE(WaitForState(CXSIPWorker::WORKER_LOGGED_IN));
    EXPECT_EQ(server.logins(), 2);
}

TEST_F(XSIPClientWorkerTest, a_peer_may_not_set_the_clock_unless_allowed)
{
    // The setter below captures nothing and reaches the vector because it is static. Being static,
    // it also keeps its content if the test runs again in the same process, hence the clear.
    static std::vector<OS::SXTime> set;
    set.clear();
    OS::SetLocalClockSetter([](const OS::SXTime& time) {
        set.push_back(time);
        return 0;
    });
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    const std::string params = R"({"sParam":"2031-02-03 04:05:06","nParam1":0})";
    ASSERT_TRUE(server.send_request("SET_PARAMETER", "SysTimeSync", params));
    ASSERT_TRUE(HasResponses(server, 1));
    // A refusal is a normal response whose body carries Ret -2, so the body has to be checked
    // here. With the right granted, the same request gives Ret 0, the value the setter returned.
    EXPECT_NE(Responses(server)[0].body.find("\"Ret\":\t-2"), std::string::npos) << Responses(server)[0].body;
    EXPECT_TRUE(set.empty());

    // The first flag lets a peer set the clock; the second, used in the configuration test, lets
    // it read the configuration.
    SetXSIPPeerRights(SXSIPPeerRights{true, false});
    ASSERT_TRUE(server.send_request("SET_PARAMETER", "SysTimeSync", params));
    ASSERT_TRUE(HasResponses(server, 2));
    EXPECT_NE(Responses(server)[1].body.find("\"Ret\":\t0"), std::string::npos) << Responses(server)[1].body;
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].year, 2031);
    EXPECT_EQ(set[0].second, 6);
}

TEST_F(XSIPClientWorkerTest, the_configuration_goes_to_a_peer_only_when_allowed_and_without_secrets)
{
    {
        // The inner block gives the lock back before the worker starts, since the worker needs the
        // configuration to answer the request.
        XBASIC::CAutoLock guard;
        XBASIC::CXAPPConfig* config = XAPP_LockAppConfig(guard);
        config->Parse(R"({"Server":"logs.example","Password":"hunter2","Inner":{"ApiKey":"k1","Port":9}})");
    }
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    ASSERT_TRUE(server.send_request("OPTIONS", "BackupConfig", R"({"sParam":"backup-1"})"));
    ASSERT_TRUE(HasResponses(server, 1));
    EXPECT_EQ(Responses(server)[0].status, 403);
    // The status alone is not enough: the refusal must not carry any of the configuration in its
    // body either.
    EXPECT_EQ(Responses(server)[0].body.find("logs.example"), std::string::npos);

    SetXSIPPeerRights(SXSIPPeerRights{false, true});
    ASSERT_TRUE(server.send_request("OPTIONS", "BackupConfig", R"({"sParam":"backup-1"})"));
    ASSERT_TRUE(HasResponses(server, 2));
    const Received answer = Responses(server)[1];
    EXPECT_EQ(answer.status, 200);
    cJSON* param = Param(answer, "BackupConfig");
    // The text is copied into a string here because it belongs to param, which the next line
    // frees.
    const std::string printed = cJSON_GetStringValue(cJSON_GetObjectItem(param, "sParam"));
    cJSON_Delete(param);
    EXPECT_NE(printed.find("logs.example"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Port"), std::string::npos) << printed;
    // One secret sits at the top level and the other inside a nested object next to Port. Port
    // surviving while ApiKey's value is gone shows that single members are dropped at depth and
    // not whole objects.
    EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("k1"), std::string::npos) << printed;
    XBASIC::CAutoLock guard;
    // The configuration is shared by the process, so it is emptied again for the tests that
    // follow.
    XAPP_LockAppConfig(guard)->Parse("{}");
}

TEST_F(XSIPClientWorkerTest, requests_are_answered_by_their_name)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // PeerBatch and Keepalive carry the same message id, 912, yet one is answered and the other is
    // not: the name decides.
    const struct {
        const char* method;
        const char* name;
        int msgId;
        int status;  // 0: not answered
    } cases[] = {
        {"SET_PARAMETER", "SetLogLevel", 0, 200}, {"OPTIONS", "GetNetSharedData", 0, 404},
        {"OPTIONS", "RestoreConfig", 0, 0},       {"MESSAGE", "PeerBatch", 912, 200},
        {"MESSAGE", "Keepalive", 912, 0},         {"GET_PARAMETER", "Anything", 0, 0},
    };
    std::size_t answered = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(server.send_request(c.method, c.name, R"({"nParam1":4,"sParam":"x"})", c.msgId));
        // A request that is always answered follows, so that an answer to the one before shows
        // up first when there is one.
        ASSERT_TRUE(server.send_request("SET_PARAMETER", "SetLogLevel", R"({"nParam1":4})"));
        // The follow-up request adds one answer and the case itself adds another if it has a
        // status. Over the six cases the total runs 2, 4, 5, 7, 8, 9.
        answered += c.status != 0 ? 2 : 1;
        ASSERT_TRUE(HasResponses(server, answered)) << c.name;
        const std::vector<Received> responses = Responses(server);
        ASSERT_EQ(responses.size(), answered) << c.name;
        if (c.status != 0) {
            // The last answer belongs to the follow-up, so the one for the case itself is the one
            // before it.
            EXPECT_EQ(responses[answered - 2].status, c.status) << c.name;
        }
    }
}

TEST_F(XSIPClientWorkerTest, bytes_that_never_frame_close_the_connection)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // The bytes hold no line break, so no message head can ever end in them, however many arrive.
    ASSERT_TRUE(server.send_raw(std::string(3000, 'x')));
    EXPECT_TRUE(WaitForState(CXSIPWorker::WORKER_CLOSED));
}

TEST_F(XSIPClientWorkerTest, posted_requests_reach_the_peer_and_their_answers_the_caller)
{
    // This caller is not in the fixture's list, so the test ends and releases it itself.
    auto* caller = new Probe();
    caller->AddRef();
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    EXPECT_GT(CXSIPWorker::PostXmsgRequest(caller->GetHandle(), worker->GetHandle(), "NetGetConfig", 109, 1, 2, 3,
                                           "General", 0, 60000, 0, 0),
              0);
    ASSERT_TRUE(server.wait_for(Has("MESSAGE", "NetGetConfig")));
    ASSERT_TRUE(WaitFor([&] { return caller->Count() == 1; }));
    EXPECT_EQ(caller->History()[0].id, 109);
    EXPECT_EQ(caller->History()[0].param1, 0);

    server.set_mode(xlogsim::Mode::silent);
    // Here the body is ready-made JSON and the request goes out as SET_PARAMETER, while the one
    // above went out as MESSAGE. With the server silent, the pending entry of 3000 ms can end in
    // nothing but its time-out.
    EXPECT_GT(CXSIPWorker::PostJsonRequest(caller->GetHandle(), worker->GetHandle(), "NetSetConfig", 110,
                                           R"({"General":{"A":1}})", 3000, 0, 2, 0),
              0);
    ASSERT_TRUE(server.wait_for(Has("SET_PARAMETER", "NetSetConfig")));
    sys::advance_tick_for_test(3001);
    ASSERT_TRUE(WaitFor([&] { return caller->Count() == 2; }));
    EXPECT_EQ(caller->History()[1].id, 110);
    EXPECT_EQ(caller->History()[1].param1, XBASIC::EE_PENDING_TIMEOUT);
    XBASIC::DestroyObject(caller->GetHandle());
    caller->Release();
}

// A request as a caller prepares it: the message id of its choice in the Call-ID, its own body.
NSXPTL::CXSIPProtocol* NewPreparedRequest(int msgId, const char* name)
{
    // The session is a local that merely builds the request; the request outlives it through the
    // reference taken before returning, which the caller releases after use.
    NSXPTL::CXSIPPtlUser session;
    NSXPTL::CXSIPProtocol* request = session.CreateRequest(0, 0, msgId, 0, 0, "MESSAGE");
    NSXPTL::CXSIPProtocol::SetJsonBody(request, 0, 0, name, R"({"General":{"A":1}})", NSXPTL::kXSIPNoRet, "");
    request->AddRef();
    return request;
}

// The result points into the vector passed in, so that vector must be a variable that stays alive,
// not the temporary returned by received(). The first match wins, and null means there is none.
const Received* FindNamed(const std::vector<Received>& all, const std::string& name)
{
    for (const Received& message : all)
        if (!message.response && message.name == name)
            return &message;
    return nullptr;
}

TEST_F(XSIPClientWorkerTest, prepared_requests_of_two_callers_each_get_their_own_answer)
{
    Probe* first = NewCaller();
    Probe* second = NewCaller();
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // Both requests are pending at the same time, and the final arguments 7 and 8 come back in
    // param4. Swapped answers would therefore show both in the id and in that value.
    NSXPTL::CXSIPProtocol* a = NewPreparedRequest(3101, "PreparedA");
    NSXPTL::CXSIPProtocol* b = NewPreparedRequest(3102, "PreparedB");
    // Answered: a minute to answer in, long against a busy machine's delays.
    const int idA = CXSIPWorker::PostPreparedRequest(first->GetHandle(), worker->GetHandle(), 3101, a, 60000, 7);
    const int idB = CXSIPWorker::PostPreparedRequest(second->GetHandle(), worker->GetHandle(), 3102, b, 60000, 8);
    EXPECT_GT(idA, 0);
    EXPECT_GT(idB, 0);
    ASSERT_TRUE(WaitFor([&] { return first->Count() == 1 && second->Count() == 1; }));
    EXPECT_EQ(first->History()[0].id, 3101);
    EXPECT_EQ(first->History()[0].param1, 0);
    EXPECT_EQ(first->History()[0].param4, 7);
    EXPECT_EQ(second->History()[0].id, 3102);
    EXPECT_EQ(second->History()[0].param1, 0);
    EXPECT_EQ(second->History()[0].param4, 8);

    // The peer got each message with the caller's message id and the number its answer is found by.
    const std::vector<Received> all = server.received();
    const Received* sentA = FindNamed(all, "PreparedA");
    const Received* sentB = FindNamed(all, "PreparedB");
    ASSERT_NE(sentA, nullptr);
    ASSERT_NE(sentB, nullptr);
    EXPECT_EQ(sentA->call_numbers[2], 3101);
    // The value returned on posting is the same number that travels in the Call-ID, which ties the
    // caller's view to what is on the wire.
    EXPECT_EQ(sentA->call_numbers[4], idA);
    EXPECT_EQ(sentB->call_numbers[2], 3102);
    EXPECT_EQ(sentB->call_numbers[4], idB);
    a->Release();
    b->Release();
}

TEST_F(XSIPClientWorkerTest, an_unanswered_prepared_request_times_out_to_its_caller)
{
    Probe* caller = NewCaller();
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    server.set_mode(xlogsim::Mode::silent);
    NSXPTL::CXSIPProtocol* request = NewPreparedRequest(3103, "PreparedSilent");
    EXPECT_GT(CXSIPWorker::PostPreparedRequest(caller->GetHandle(), worker->GetHandle(), 3103, request, 3000, 0), 0);
    ASSERT_TRUE(server.wait_for(Has("MESSAGE", "PreparedSilent")));
    sys::advance_tick_for_test(3001);
    ASSERT_TRUE(WaitFor([&] { return caller->Count() == 1; }));
    EXPECT_EQ(caller->History()[0].id, 3103);
    EXPECT_EQ(caller->History()[0].param1, XBASIC::EE_PENDING_TIMEOUT);
    request->Release();
}

// Posted as a bare message, a prepared request names no pending request in its Call-ID: the
// answer reaches nobody and the caller learns of the time-out, never of another caller's answer.
TEST_F(XSIPClientWorkerTest, a_prepared_request_posted_without_its_builder_is_answered_by_the_time_out)
{
    Probe* caller = NewCaller();
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    NSXPTL::CXSIPProtocol* request = NewPreparedRequest(3104, "PreparedBare");
    // The message goes straight to the worker and so skips the step in PostPreparedRequest that
    // gives the request its number. The 3000 is the answer time that later ends it.
    XBASIC::SendMsg(
        worker->GetHandle(),
        XMSG::NewMsgFrom(caller->GetHandle(), XMSG_XSIP_PREPARED_REQUEST, 3104, 0, 3000, nullptr, nullptr, request));
    // The server answers in order: once the answer of a later request is back, the prepared
    // message's answer was handled before it.
    EXPECT_GT(CXSIPWorker::PostXmsgRequest(caller->GetHandle(), worker->GetHandle(), "NetGetConfig", 109, 1, 2, 3,
                                           "General", 0, 60000, 0, 0),
              0);
    // The single answer so far must be 109. Had the earlier response to the prepared request been
    // handed to this caller, it would have come first or raised the count to 2.
    ASSERT_TRUE(WaitFor([&] { return caller->Count() == 1; }));
    EXPECT_EQ(caller->History()[0].id, 109);
    ASSERT_TRUE(server.wait_for(Has("MESSAGE", "PreparedBare")));
    sys::advance_tick_for_test(3001);
    ASSERT_TRUE(WaitFor([&] { return caller->Count() == 2; }));
    EXPECT_EQ(caller->History()[1].id, 3104);
    EXPECT_EQ(caller->History()[1].param1, XBASIC::EE_PENDING_TIMEOUT);
    request->Release();
}

TEST_F(XSIPClientWorkerTest, a_waiting_prepared_request_returns_the_answer_or_the_time_out)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    NSXPTL::CXSIPProtocol* request = NewPreparedRequest(3105, "PreparedWait");
    // Blocks the test's thread until the answer is there. The returned message belongs to the
    // caller, who has to release it.
    XMSG* answer = CXSIPWorker::SendPreparedRequestAndWait(worker->GetHandle(), 3105, request, 60000);
    request->Release();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->id, 3105);
    EXPECT_EQ(answer->param1, 0);
    answer->Release();

    server.set_mode(xlogsim::Mode::silent);
    // The waiting call below blocks this thread, so a second one moves the clock. It does so after
    // the server has seen the request; moved earlier, the clock would leave the request its full
    // minute and the call would hang on real time.
    std::thread clock([&] {
        if (server.wait_for(Has("MESSAGE", "PreparedLate")))
            sys::advance_tick_for_test(60001);
    });
    request = NewPreparedRequest(3106, "PreparedLate");
    answer = CXSIPWorker::SendPreparedRequestAndWait(worker->GetHandle(), 3106, request, 60000);
    clock.join();
    request->Release();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->id, 3106);
    EXPECT_EQ(answer->param1, XBASIC::EE_PENDING_TIMEOUT);
    answer->Release();
}

TEST_F(XSIPClientWorkerTest, a_log_level_of_its_process_goes_to_the_peer)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // Sender 0 means that nobody expects an answer; the level 5 must turn up as nParam1 in the
    // request to the peer.
    XBASIC::SendMsg(worker->GetHandle(), XMSG::NewMsgFrom(0, XMSG_XSIP_LOG_LEVEL, 5));
    ASSERT_TRUE(server.wait_for(Has("SET_PARAMETER", "SetLogLevel")));
    for (const Received& message : server.received()) {
        if (message.name != "SetLogLevel")
            continue;
        cJSON* param = Param(message, "SetLogLevel");
        EXPECT_EQ(cJSON_GetObjectItem(param, "nParam1")->valueint, 5);
        cJSON_Delete(param);
    }
}

TEST_F(XSIPClientWorkerTest, log_lines_arrive_in_order_in_batches_of_at_most_129)
{
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    const int lines = 300;
    for (int i = 0; i < lines; ++i)
        XBASIC::SendMsg(worker->GetHandle(),
                        XMSG::NewStrMsg(XMSG_XSIP_LOG_LINE, 3, ("{\"n\":" + std::to_string(i) + "}").c_str()));
    std::vector<int> seen;
    // The predicate may run several times, and each time over the complete list, so it starts by
    // clearing what it gathered before; otherwise lines would be counted twice. Its last run
    // leaves the lines in seen for the order check below.
    auto collect = [&](const std::vector<Received>& all) {
        seen.clear();
        for (const Received& message : all) {
            if (message.name != "LogNotify")
                continue;
            cJSON* batch = Param(message, "LogNotify");
            // With at most 129 lines a batch, 300 lines need at least three messages, for example
            // 129 + 129 + 42.
            EXPECT_LE(cJSON_GetArraySize(batch), 129);
            // Walks the linked list of the array directly; a missing batch is treated as having no
            // lines.
            for (cJSON* line = batch != nullptr ? batch->child : nullptr; line != nullptr; line = line->next)
                seen.push_back(cJSON_GetObjectItem(line, "n")->valueint);
            cJSON_Delete(batch);
        }
        return static_cast<int>(seen.size()) >= lines;
    };
    ASSERT_TRUE(server.wait_for(collect));
    for (int i = 0; i < lines; ++i)
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

namespace {

// The id under which a transfer's result reaches its caller. It differs from the 700 in the head's
// Call-ID, so results and messages on the wire cannot be confused.
constexpr int kFileMsgId = 701;

// A head for a file transfer, as a caller of the worker builds it; one reference for the caller.
NSXPTL::CXSIPProtocol* NewFileHead()
{
    PalvinPtl::CPalvinPtl session;
    // The 700 becomes entry 2 of the call numbers, by which a test finds the head among the
    // received messages.
    NSXPTL::CXSIPProtocol* head = session.CreateRequest(1, 0, 700, 0, 0, "MESSAGE");
    head->AddRef();
    return head;
}

// Steps through the alphabet by 7, giving a, h, o, v, c and so on. As 7 and 26 share no factor,
// all 26 letters appear before the pattern repeats, so a lost or shifted piece shows up unless its
// length is a multiple of 26. There are no line breaks in it that could look like part of a head.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i * 7 % 26);
    return bytes;
}

// What a transfer's caller was told: the progress values and the one result.
struct TransferReport {
    std::vector<int> progress;
    int results = 0;
    // Starts at 1, not 0, so a result that never came is not taken for success.
    int result = 1;
};

// Rebuilt from the full history on each call, so it can be polled while the transfer is running.
// If several results came, the last one is kept and the count tells.
TransferReport Report(Probe& caller)
{
    TransferReport report;
    for (const Probe::Seen& seen : caller.History()) {
        if (seen.id == XMSG_XSIP_SEND_FILE_PROGRESS)
            report.progress.push_back(seen.param1);
        if (seen.id == kFileMsgId) {
            ++report.results;
            report.result = seen.param1;
        }
    }
    return report;
}

bool HasResult(Probe& caller)
{
    return WaitFor([&] { return Report(caller).results > 0; });
}

}  // namespace

TEST_F(XSIPClientWorkerTest, a_file_goes_out_behind_its_head_with_progress_and_one_result)
{
    TempDir dir;
    const std::string content = Pattern(20000);
    const std::string path = dir.write("file.bin", content);
    auto* caller = new Probe();
    caller->AddRef();
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // The clock stands while the file goes out: its time and each piece's pass only when a test
    // moves the clock, however long a busy machine keeps the transfer from running.
    sdktest::HeldTickClock held;
    NSXPTL::CXSIPProtocol* head = NewFileHead();
    EXPECT_GT(CXSIPWorker::PostSendFileRequest(caller->GetHandle(), worker->GetHandle(), kFileMsgId, head, path.c_str(),
                                               0, 60000, 0),
              0);
    // The test gives up its reference right after posting; the transfer must hold the head on its
    // own from here.
    head->Release();
    ASSERT_TRUE(HasResult(*caller));
    const TransferReport report = Report(*caller);
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.results, 1);
    ASSERT_FALSE(report.progress.empty());
    EXPECT_EQ(report.progress.front(), 0);
    EXPECT_EQ(report.progress.back(), 100);
    // Strictly rising, so a percentage is reported once at most, even though many pieces may fall
    // within the same one.
    for (std::size_t i = 1; i < report.progress.size(); ++i)
        EXPECT_GT(report.progress[i], report.progress[i - 1]);
    // The result comes after every progress message.
    EXPECT_EQ(caller->History().back().id, kFileMsgId);
    // The result tells that the worker has finished sending, not that the server has read it all,
    // so the content is awaited separately.
    ASSERT_TRUE(server.wait_for([&](const std::vector<Received>& all) {
        for (const Received& message : all)
            if (!message.response && message.body == content)
                return true;
        return false;
    }));
    for (const Received& message : server.received()) {
        if (message.body == content) {
            EXPECT_EQ(message.header("content-length"), "20000");
        }
    }
    EXPECT_EQ(State(), CXSIPWorker::WORKER_LOGGED_IN);
    XBASIC::DestroyObject(caller->GetHandle());
    caller->Release();
}

TEST_F(XSIPClientWorkerTest, a_transfer_without_a_readable_file_or_a_head_reports_the_failure)
{
    TempDir dir;
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // The clock stands: a head goes out whatever a busy machine costs, and only the file decides.
    sdktest::HeldTickClock held;
    const struct {
        const char* name;
        bool head;
        bool file;
        int result;
        bool headSent;
    } cases[] = {
        // The peer is told of an empty body; the caller learns that the file was not read.
        {"missing file", true, false, -99995, true},
        {"no head", false, true, XBASIC::EE_BAD_PARAM, false},
    };
    for (const auto& c : cases) {
        auto* caller = new Probe();
        caller->AddRef();
        // The server's list keeps growing over the cases, so each case looks from this position
        // on.
        const std::size_t before = server.received().size();
        const std::string path = c.file ? dir.write("present.bin", "bytes") : dir / "missing.bin";
        // Either a real head or an object of another type, to see that the worker checks what it
        // was given. NewFileHead already returns a reference while the XData gets its own below,
        // so the one Release fits both.
        XBASIC::IReferable* data = c.head ? static_cast<XBASIC::IReferable*>(NewFileHead()) : new XData("x", 2, 1);
        if (!c.head)
            data->AddRef();
        CXSIPWorker::PostSendFileRequest(caller->GetHandle(), worker->GetHandle(), kFileMsgId, data, path.c_str(), 0,
                                         60000, 0);
        data->Release();
        ASSERT_TRUE(HasResult(*caller)) << c.name;
        EXPECT_EQ(Report(*caller).result, c.result) << c.name;
        EXPECT_TRUE(Report(*caller).progress.empty()) << c.name;
        // A request that is always answered shows whether the transfer put anything on the wire.
        ASSERT_TRUE(server.send_request("SET_PARAMETER", "SetLogLevel", R"({"nParam1":4})"));
        // Message id 0 marks the response to the SetLogLevel request just sent, as opposed to a
        // head with 700. Once it is the last entry, whatever the transfer sent stands before it.
        ASSERT_TRUE(server.wait_for([&](const std::vector<Received>& all) {
            return all.size() > before && all.back().response && all.back().call_numbers[2] == 0;
        })) << c.name;
        const std::vector<Received> all = server.received();
        bool headSeen = false;
        for (std::size_t i = before; i < all.size(); ++i)
            headSeen = headSeen || (!all[i].response && all[i].call_numbers[2] == 700);
        EXPECT_EQ(headSeen, c.headSent) << c.name;
        if (c.headSent) {
            for (std::size_t i = before; i < all.size(); ++i) {
                // The file could not be read, so the head that still goes out has to announce a
                // length of 0; any other value would make the peer wait for bytes that never come.
                if (all[i].call_numbers[2] == 700) {
                    EXPECT_EQ(all[i].header("content-length"), "0") << c.name;
                }
            }
        }
        EXPECT_EQ(State(), CXSIPWorker::WORKER_LOGGED_IN) << c.name;
        XBASIC::DestroyObject(caller->GetHandle());
        caller->Release();
    }
}

TEST_F(XSIPClientWorkerTest, a_transfer_past_its_deadline_fails_and_closes_the_connection)
{
    TempDir dir;
    // Larger than what the kernel buffers while the server reads nothing.
    const std::string path = dir.write("large.bin", Pattern(32 * 1024 * 1024));
    auto* caller = new Probe();
    caller->AddRef();
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    // Stopped after the login, so the transfer fills the buffers and then stalls part of the way
    // through its 32 MiB.
    server.set_reading(false);
    NSXPTL::CXSIPProtocol* head = NewFileHead();
    CXSIPWorker::PostSendFileRequest(caller->GetHandle(), worker->GetHandle(), kFileMsgId, head, path.c_str(), 0, 30000,
                                     0);
    head->Release();
    // The first progress message comes after the head went out: the deadline is set by then.
    ASSERT_TRUE(WaitFor([&] { return !Report(*caller).progress.empty(); }));
    sys::advance_tick_for_test(30001);
    // Reading resumes after the deadline has passed, which lets the server take in what is left
    // and the login on the next connection.
    server.set_reading(true);
    ASSERT_TRUE(HasResult(*caller));
    EXPECT_EQ(Report(*caller).result, XBASIC::EE_PENDING_TIMEOUT);
    EXPECT_EQ(Report(*caller).results, 1);
    // The cut connection is left; the client worker connects and logs in again.
    EXPECT_TRUE(server.wait_for([&](const std::vector<Received>&) { return server.logins() >= 2; }));
    EXPECT_EQ(server.connections(), 2);
    XBASIC::DestroyObject(caller->GetHandle());
    caller->Release();
}

TEST_F(XSIPClientWorkerTest, waiting_calls_return_the_answer_and_not_the_progress)
{
    TempDir dir;
    const std::string path = dir.write("file.bin", Pattern(50000));
    xlogsim::LogServer server(LoginOptions());
    ASSERT_TRUE(StartLoggedIn(server));
    NSXPTL::CXSIPProtocol* head = NewFileHead();
    XMSG* answer = nullptr;
    {
        // The clock stands while the file goes out, as in the transfer above.
        sdktest::HeldTickClock held;
        // Progress messages arrive before the result, so the wait has to pass over them; the id
        // check below would fail if it returned the first message it got.
        answer = CXSIPWorker::SendFileAndWait(worker->GetHandle(), kFileMsgId, head, path.c_str(), 0, 60000);
    }
    head->Release();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->id, kFileMsgId);
    EXPECT_EQ(answer->param1, 0);
    answer->Release();

    answer =
        CXSIPWorker::SendXmsgRequestAndWait(worker->GetHandle(), "NetGetConfig", 109, 1, 2, 3, "General", 0, 60000, 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->id, 109);
    EXPECT_EQ(answer->param1, 0);
    answer->Release();

    // An unanswered request: the waiting call returns the time-out answer once the clock passes it.
    server.set_mode(xlogsim::Mode::silent);
    // Same arrangement as for the waiting prepared request: the main thread is blocked in the
    // call, and the clock moves once the request has been seen.
    std::thread clock([&] {
        if (server.wait_for(Has("SET_PARAMETER", "NetSetConfig")))
            sys::advance_tick_for_test(60001);
    });
    answer = CXSIPWorker::SendJsonRequestAndWait(worker->GetHandle(), "NetSetConfig", 110, R"({"General":{"A":1}})",
                                                 60000, 2, 0);
    // The thread uses the server by reference and must have ended before the test leaves this
    // scope; destroying a thread that is still joinable would end the process.
    clock.join();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->id, 110);
    EXPECT_EQ(answer->param1, XBASIC::EE_PENDING_TIMEOUT);
    answer->Release();
}
