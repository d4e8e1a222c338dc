// Requests through the device session against a simulated device (tools/devsim): replies matched
// by sequence, time-outs, requests of an ended link, replies that cannot be read, the alarm
// subscription across logins and the continuous PTZ command.
#include "DevsimPeer.h"
#include "SessionHarness.h"

#include <thread>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

// Drives one device session against one simulated device and checks both ends of each exchange:
// what the caller was told and what the device recorded. A test starts the peer first, since the
// login needs its address and port, then logs in, sends requests and waits for the events they
// cause. Faults are given to the peer at its start when the login should meet them, or by a
// command afterwards when it should not. Rules that take many seconds are reached by moving the
// SDK's clock with Advance.
class NetDeviceRequestsTest : public SessionTest {
protected:
    // Asks the peer anew on each call, which lets a lambda under Eventually see the record grow.
    DevsimRecord Record() { return DevsimRecord(peer.Record()); }

    // Uses EXPECT because the ASSERT macros cannot return from a function with a result. After a
    // failed login the handle is still returned and the test runs on, with the failure noted.
    XHandle LoggedIn(SessionCaller* caller)
    {
        const XHandle device = NewSession();
        EXPECT_GE(Login(device, caller, peer.Address(), peer.Port(), "secret"), 0);
        EXPECT_TRUE(caller->WaitFor(DEV_MSG_STATE));
        return device;
    }
    // The PTZ requests the device received, and how many of them were the stop form.
    std::pair<int, int> PtzRequests()
    {
        // Both counts come from one snapshot, so the stops are always part of the total returned
        // with them.
        DevsimRecord record = Record();
        int all = 0, stops = 0;
        for (int i = 0; i < record.Count("record/messages"); ++i) {
            cJSON* message = record.Item("record/messages", i);
            if (cJSON_GetObjectItem(message, "id")->valueint != 1400)
                continue;
            ++all;
            cJSON* body = cJSON_GetObjectItem(message, "body");
            cJSON* control = body != nullptr ? cJSON_GetObjectItem(body, "OPPTZControl") : nullptr;
            cJSON* parameter = control != nullptr ? cJSON_GetObjectItem(control, "Parameter") : nullptr;
            cJSON* preset = parameter != nullptr ? cJSON_GetObjectItem(parameter, "Preset") : nullptr;
            // A Preset of -1 marks the stop form and adds 1. A message lacking any level down to
            // Preset adds 0 and still counts as a PTZ request.
            stops += preset != nullptr && preset->valueint == -1 ? 1 : 0;
        }
        return {all, stops};
    }

    DevsimPeer peer;
};

TEST_F(NetDeviceRequestsTest, commands_in_flight_are_answered_by_their_own_replies)
{
    ASSERT_TRUE(peer.Start("")) << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    // All three requests carry the same message id, 1042, and go out before any answer is awaited.
    // Only the ids 12101 to 12103, given for the answers, show which reply went to which request.
    ASSERT_GE(Command(session, caller, 1042, R"({"Name": "NetWork.NetCommon"})", kAnswerMs, 12101), 0);
    ASSERT_GE(Command(session, caller, 1042, R"({"Name": "General.Location"})", kAnswerMs, 12102), 0);
    ASSERT_GE(Command(session, caller, 1042, R"({"Name": "No.Such.Thing"})", kAnswerMs, 12103), 0);
    ASSERT_TRUE(caller->WaitFor(12101) && caller->WaitFor(12102) && caller->WaitFor(12103));
    const auto common = caller->EventsWithId(12101);
    const auto location = caller->EventsWithId(12102);
    const auto unknown = caller->EventsWithId(12103);
    ASSERT_EQ(common.size(), 1u);
    ASSERT_EQ(location.size(), 1u);
    EXPECT_EQ(common[0].param1, 0);
    EXPECT_NE(common[0].body.find("NetCommon"), std::string::npos) << common[0].body;
    EXPECT_EQ(location[0].param1, 0);
    EXPECT_NE(location[0].body.find("Location"), std::string::npos) << location[0].body;
    // The device's code is reported as -70000 minus its value, so 607 becomes -70607.
    EXPECT_EQ(unknown[0].param1, -70607) << "the device's Ret 607";
    EXPECT_EQ(common[0].sender, session.Value());
}

TEST_F(NetDeviceRequestsTest, a_command_without_reply_gets_99991_at_its_timeout_and_the_session_goes_on)
{
    ASSERT_TRUE(peer.Start(R"("faults": {"silence": [1042]})")) << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    ASSERT_GE(Command(session, caller, 1042, R"({"Name": "NetWork.NetCommon"})", 1000, 12101), 0);
    ASSERT_TRUE(caller->WaitFor(12101));
    EXPECT_EQ(caller->EventsWithId(12101)[0].param1, XBASIC::EE_PENDING_TIMEOUT);

    // The fault is lifted on the running device, so the second request uses the same session
    // without a new login.
    peer.Command(R"({"cmd": "clear_faults", "device": "dev"})");
    ASSERT_GE(Command(session, caller, 1042, R"({"Name": "NetWork.NetCommon"})", 60000, 12102), 0);
    ASSERT_TRUE(caller->WaitFor(12102));
    EXPECT_EQ(caller->EventsWithId(12102)[0].param1, 0);
    EXPECT_EQ(caller->EventsWithId(12101).size(), 1u) << "answered once";
}

TEST_F(NetDeviceRequestsTest, requests_of_a_link_that_ended_fail_with_100000_at_once)
{
    ASSERT_TRUE(peer.Start(R"("faults": {"silence": [1042]})")) << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    // The time-out of 600 s is far beyond the 51 s the clock moves below, so the failure can only
    // come from the end of the link.
    ASSERT_GE(Command(session, caller, 1042, R"({"Name": "NetWork.NetCommon"})", 600000, 12101), 0);
    // The request must have reached the device before the clock moves; otherwise it might not yet
    // be in flight when the link ends.
    ASSERT_TRUE(Eventually([&] { return Record().Messages(1042) == 1; }));
    // Just over the 50 s of silence after which a session gives up its link and connects again.
    Advance(51);
    ASSERT_TRUE(caller->WaitFor(12101));
    EXPECT_EQ(caller->EventsWithId(12101)[0].param1, XBASIC::EE_DISCONNECTED);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE, 3));
    EXPECT_EQ(caller->States(), (std::vector<int>{DEV_STATE_LOGGED_IN, DEV_STATE_DISCONNECTED, DEV_STATE_LOGGED_IN}));
}

TEST_F(NetDeviceRequestsTest, replies_under_a_stale_key_fail_the_request_keep_alive_and_login)
{
    ASSERT_TRUE(
        peer.Start(R"("encryption": {"answer": "clear", "rsa": true, "aes": true, "md5": false, "none": false})"))
        << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    // Set after the login, which therefore succeeds and leaves a working key for the later replies
    // to miss.
    peer.Command(R"({"cmd": "set_faults", "device": "dev", "faults": {"stale_key": true}})");

    ASSERT_GE(Command(session, caller, 1042, R"({"Name": "NetWork.NetCommon"})", 60000, 12101), 0);
    ASSERT_TRUE(caller->WaitFor(12101));
    EXPECT_EQ(caller->EventsWithId(12101)[0].param1, DEV_ERR_REPLY_UNREADABLE);

    // The keep-alive's answer cannot be read: the session ends and its new login fails too.
    Advance(31);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE, 2));
    // Event 0 is the login's state and event 1 the disconnection, whose param2 carries the reason.
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_STATE)[1].param2, DEV_ERR_REPLY_UNREADABLE);
    ASSERT_TRUE(Eventually([&] { return Record().Count("record/logins") == 2; }));
    // A state that must not come cannot be waited for, so a wrong third one gets half a second to
    // appear after the second login was recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(caller->States(), (std::vector<int>{DEV_STATE_LOGGED_IN, DEV_STATE_DISCONNECTED}));
    // The default of -1 tells a session id reset to 0 from an attribute that could not be read.
    EXPECT_EQ(XBASIC::GetObjIntAttr(session, DEV_ATTR_SESSION_ID, -1), 0);
}

TEST_F(NetDeviceRequestsTest, a_reply_that_deciphers_to_a_nul_and_garbage_is_unreadable_not_empty)
{
    // One reply in about 256 under a stale key deciphers to a first byte NUL: the text before it
    // is empty, the bytes behind it are not.
    ASSERT_TRUE(
        peer.Start(R"("encryption": {"answer": "clear", "rsa": true, "aes": true, "md5": false, "none": false})"))
        << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    // The fault produces the rare case on demand, after a login that went through normally.
    peer.Command(R"({"cmd": "set_faults", "device": "dev", "faults": {"blank_garbled": true}})");
    ASSERT_GE(Command(session, caller, 1042, R"({"Name": "NetWork.NetCommon"})", 60000, 12101), 0);
    ASSERT_TRUE(caller->WaitFor(12101));
    EXPECT_EQ(caller->EventsWithId(12101)[0].param1, DEV_ERR_REPLY_UNREADABLE);
}

TEST_F(NetDeviceRequestsTest, a_login_whose_reply_cannot_be_read_is_refused)
{
    ASSERT_TRUE(peer.Start(R"("encryption": {"answer": "clear", "rsa": true, "aes": true, "md5": false, "none": false},
                               "faults": {"stale_key": true})"))
        << peer.Error();
    SessionCaller* caller = NewCaller();
    // LoggedIn is not used here: it waits for a state message, and a refused login sends none.
    const XHandle session = NewSession();
    ASSERT_GE(Login(session, caller, peer.Address(), peer.Port(), "secret"), 0);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, DEV_ERR_REPLY_UNREADABLE);
    EXPECT_TRUE(caller->States().empty());
}

TEST_F(NetDeviceRequestsTest, the_alarm_subscription_is_renewed_after_every_login)
{
    ASSERT_TRUE(peer.Start("")) << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    ASSERT_GE(XBASIC::SendMsg(session, XMSG::NewMsgFrom(caller->GetHandle(), DEV_MSG_ALARM_LISTEN)), 0);
    ASSERT_TRUE(Eventually([&] { return Record().Messages(1500) == 1; }));
    // The device's answer must have reached the session before the clock moves: an answer read
    // after the move would count as fresh traffic and keep the session from falling silent.
    ASSERT_TRUE(caller->WaitFor(1501));
    Advance(51);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE, 3));
    // The test subscribed once, so the second 1500 was sent by the session itself after its new
    // login.
    EXPECT_TRUE(Eventually([&] { return Record().Messages(1500) == 2; }));

    // Unsubscribing, then the device object's end tells the listener.
    ASSERT_GE(XBASIC::SendMsg(session, XMSG::NewMsgFrom(0, DEV_MSG_ALARM_LISTEN)), 0);
    // The same message with sender 0 instead of the caller's handle ends the subscription, and the
    // device sees a 1502.
    EXPECT_TRUE(Eventually([&] { return Record().Messages(1502) == 1; }));
}

TEST_F(NetDeviceRequestsTest, a_continuous_ptz_command_repeats_every_300_ms_and_stops_itself_after_15_s)
{
    ASSERT_TRUE(peer.Start("")) << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    ASSERT_GE(XBASIC::SendMsg(
                  session, XMSG::NewMsgFrom(caller->GetHandle(), DEV_MSG_PTZ_START, 1, 5, 0, nullptr, "DirectionUp")),
              0);
    // One start message was sent, so four requests prove that the session repeats it.
    ASSERT_TRUE(Eventually([&] { return PtzRequests().first >= 4; }));
    // A stop for another channel changes nothing.
    ASSERT_GE(XBASIC::SendMsg(session, XMSG::NewMsgFrom(caller->GetHandle(), DEV_MSG_PTZ_STOP, 2)), 0);
    const int before = PtzRequests().first;
    // Two more are needed because one repeat could have gone out before the session handled the
    // stop.
    ASSERT_TRUE(Eventually([&] { return PtzRequests().first >= before + 2; }));
    EXPECT_EQ(PtzRequests().second, 0);

    // Passes the 15 s limit but stays short of the 30 s keep-alive and the 50 s of silence, so the
    // link is undisturbed.
    Advance(16);
    ASSERT_TRUE(Eventually([&] { return PtzRequests().second == 1; }));
    // This total includes the stop request itself.
    const int stopped = PtzRequests().first;
    // Three periods of 300 ms, in which a command still running would have raised the total.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(PtzRequests().first, stopped) << "no repeat after the stop";
    // The device's answers have no pending request: they reach the caller as packets.
    EXPECT_FALSE(caller->EventsWithId(1401).empty());
}

}  // namespace
