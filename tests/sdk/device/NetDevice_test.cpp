// The device session against a simulated device (tools/devsim) over loopback: the login in every
// mode the device offers, the refused password and its delay, keep-alive, the session time-out,
// reconnection with its delays, and the restart of a device. Time rules run on the SDK's tick
// clock moved forward by the test.
#include "DevsimPeer.h"
#include "SessionHarness.h"

#include "../base/StdoutCapture.h"
#include "../base/HeldTickClock.h"
#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "device/PasswordHash.h"
#include "device/ProtocolNetIP.h"
#include "device/SDKAttr.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

constexpr const char* kConfigGet = R"({"Name": "NetWork.NetCommon"})";

class NetDeviceTest : public SessionTest {
protected:
    DevsimRecord Record() { return DevsimRecord(peer.Record()); }
    int Connections() { return Record().Int("record/connections"); }

    // Logs a new session in and waits for its answer and state 6.
    XHandle LoggedIn(SessionCaller* caller, const char* password = "secret")
    {
        const XHandle device = NewSession();
        EXPECT_GE(Login(device, caller, peer.Address(), peer.Port(), password), 0);
        EXPECT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
        EXPECT_TRUE(caller->WaitFor(DEV_MSG_STATE));
        return device;
    }

    DevsimPeer peer;
};

// A listener on 127.0.0.1 that ends every connection at once, counting them twice: when it
// accepts one, and when the client has closed its end as well.
class ClosingListener {
public:
    ClosingListener()
    {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        listen(m_socket, 16);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_socket, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const int accepted = accept(m_socket, nullptr, nullptr);
                if (accepted < 0)
                    continue;
                // Counted before the end: the client learns of it and may look at the count at once.
                ++m_accepted;
                shutdown(accepted, SHUT_WR);
                if (ReadUntilClosed(accepted))
                    ++m_closed;
                close(accepted);
            }
        });
    }
    ~ClosingListener()
    {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    int Port() const { return m_port; }
    int Accepted() const { return m_accepted; }
    // Connections the client has closed too. The client closes in the turn that handles the end,
    // so its own reaction to the end (the next delay of a device session) is in place by then.
    int Closed() const { return m_closed; }

private:
    // Reads what the client sends until it closes; false when the listener stops first.
    bool ReadUntilClosed(int fd)
    {
        char buffer[4096];
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            if (read(fd, buffer, sizeof buffer) <= 0)
                return true;
        }
        return false;
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

TEST_F(NetDeviceTest, logs_in_in_every_mode_the_device_offers)
{
    struct Case {
        const char* name;
        const char* members;
        int encryptedLogin;  // SDK attribute 1024
        bool rsa, whole, sessionKey;
    } cases[] = {
        {"plain, no probe", R"("encryption": {"answer": "clear", "rsa": true, "aes": true})", 0, false, false, false},
        {"probe refused", R"("encryption": {"answer": "none"})", 1, false, false, false},
        {"md5 offer", R"("encryption": {"answer": "clear", "md5": true, "rsa": false, "aes": false})", 1, false, false,
         false},
        {"rsa 1024 with aes",
         R"("encryption": {"answer": "clear", "rsa": true, "aes": true, "md5": false, "none": false, "key_bits": 1024})",
         1, true, false, true},
        {"rsa 2048 without aes",
         R"("encryption": {"answer": "clear", "rsa": true, "aes": false, "md5": false, "none": false, "key_bits": 2048})",
         1, true, false, false},
        {"whole login under the fixed key",
         R"("encryption": {"answer": "fixed_key", "rsa": true, "aes": true, "md5": false, "none": false})", 1, true,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimPeer device;
        ASSERT_TRUE(device.Start(c.members)) << device.Error();
        SetSDKIntAttr(SDK_ATTR_ENCRYPTED_LOGIN, c.encryptedLogin);
        SessionCaller* caller = NewCaller();
        const XHandle session = NewSession();
        ASSERT_GE(Login(session, caller, device.Address(), device.Port(), "secret"), 0);
        ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
        EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, 0);
        EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param3, 1001);
        ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE));
        EXPECT_EQ(caller->States(), std::vector<int>{DEV_STATE_LOGGED_IN});
        EXPECT_NE(XBASIC::GetObjIntAttr(session, DEV_ATTR_SESSION_ID, 0), 0);

        // A request and its reply travel under whatever the login set up.
        ASSERT_GE(Command(session, caller, 1042, kConfigGet), 0);
        ASSERT_TRUE(caller->WaitFor(12100));
        const SessionCaller::Event reply = caller->EventsWithId(12100)[0];
        EXPECT_EQ(reply.param1, 0);
        EXPECT_EQ(reply.param3, 1043);
        EXPECT_NE(reply.body.find("NetCommon"), std::string::npos) << reply.body;

        DevsimRecord record(device.Record());
        ASSERT_EQ(record.Count("record/logins"), 1);
        cJSON* login = record.Item("record/logins", 0);
        EXPECT_EQ(cJSON_GetObjectItem(login, "ret")->valueint, 100);
        EXPECT_TRUE(JsonTrue(login, "form_ok"));
        EXPECT_EQ(JsonTrue(login, "rsa"), c.rsa);
        EXPECT_EQ(JsonTrue(login, "whole_encrypted"), c.whole);
        EXPECT_EQ(JsonTrue(login, "session_key"), c.sessionKey);
        EXPECT_EQ(record.Count("record/probes"), c.encryptedLogin);
        SetSDKIntAttr(SDK_ATTR_ENCRYPTED_LOGIN, 1);
        XBASIC::DestroyObject(session, 0);
    }
}

TEST_F(NetDeviceTest, wrong_password_gives_70203_no_state_and_the_next_attempt_after_600_s)
{
    ASSERT_TRUE(peer.Start("")) << peer.Error();
    // Only the test moves the clock: it stands 10 s short of the delay however long a busy machine
    // takes between the refusal and the check.
    HeldTickClock held;
    SessionCaller* caller = NewCaller();
    const XHandle session = NewSession();
    ASSERT_GE(Login(session, caller, peer.Address(), peer.Port(), "wrong"), 0);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, DEV_ERR_BAD_PASSWORD);
    EXPECT_EQ(Connections(), 1);

    Advance(590);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Connections(), 1) << "no attempt before 600 s";
    Advance(12);
    EXPECT_TRUE(Eventually([&] { return Connections() == 2; }));
    EXPECT_TRUE(caller->States().empty()) << "listeners never saw the session";
}

TEST_F(NetDeviceTest, a_probe_answer_with_an_unknown_session_id_sends_no_login)
{
    ASSERT_TRUE(peer.Start(R"("encryption": {"answer": "clear", "rsa": true, "aes": true},
                               "faults": {"probe_session": 4242})"))
        << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = NewSession();
    // The login ends at its time-out (nothing else ends it), which is long against the connection,
    // the probe and its answer that must come before it; the wait is the login's own.
    ASSERT_GE(Login(session, caller, peer.Address(), peer.Port(), "secret", 10000), 0);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN, 1, 60000));
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, XBASIC::EE_PENDING_TIMEOUT);
    // A session not logged in 10 s after it connected connects again and probes anew, which a
    // loaded machine can let happen before the record is read: one probe on each connection.
    DevsimRecord record = Record();
    const int probes = record.Count("record/probes");
    EXPECT_GE(probes, 1);
    std::set<int> connections;
    for (int i = 0; i < probes; ++i)
        connections.insert(cJSON_GetObjectItem(record.Item("record/probes", i), "conn")->valueint);
    EXPECT_EQ(connections.size(), static_cast<std::size_t>(probes)) << "one probe a connection";
    EXPECT_EQ(record.Messages(1000), 0) << "no login after an answer the session cannot place";
    EXPECT_TRUE(caller->States().empty());
}

TEST_F(NetDeviceTest, a_refused_device_key_ends_the_login_at_once_with_its_code)
{
    ASSERT_TRUE(
        peer.Start(R"("encryption": {"answer": "clear", "public_key": ")" + std::string(256, 'F') + R"(,10003"})"))
        << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = NewSession();
    ASSERT_GE(Login(session, caller, peer.Address(), peer.Port(), "secret"), 0);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, NETIP_ERR_LOGIN_KEY_REFUSED);
    EXPECT_EQ(Record().Messages(1000), 0) << "no login went out";
    EXPECT_TRUE(caller->States().empty());
}

TEST_F(NetDeviceTest, the_log_never_holds_the_password_or_its_hash_and_device_texts_are_escaped)
{
    ASSERT_TRUE(
        peer.Start(R"("encryption": {"answer": "clear", "rsa": true, "aes": true, "md5": false, "none": false})"))
        << peer.Error();
    XBASIC::InitLogBuffer();
    XB_LogSetEnable(1);
    XB_LogSetLevel(1, 0);
    std::string output;
    {
        StdoutCapture capture;
        SessionCaller* caller = NewCaller();
        const XHandle session = LoggedIn(caller, "secret");
        Advance(51);
        ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE, 3));
        XBASIC::DestroyObject(session, 0);
        const XHandle refused = NewSession();
        ASSERT_GE(Login(refused, caller, peer.Address(), peer.Port(), "wrong-secret"), 0);
        ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN, 2));
        std::fflush(stdout);
        output = capture.Text();
    }
    XB_LogSetLevel(0, 6);
    char hash[9];
    EncryptPasswordMD5(hash, "secret");
    EXPECT_NE(output.find("OnDisConnect"), std::string::npos) << "the log was captured";
    EXPECT_EQ(output.find("secret"), std::string::npos);
    EXPECT_EQ(output.find(hash), std::string::npos);

    struct Case {
        const char* text;
        const char* logged;
    } cases[] = {{"DVR", "DVR"}, {"a\\b", "a\\x5Cb"}, {"\x1B[2J\r\n\xFF", "\\x1B[2J\\x0D\\x0A\\xFF"}};
    for (const Case& c : cases)
        EXPECT_EQ(CleanLogText(c.text), c.logged) << c.logged;
}

TEST_F(NetDeviceTest, keep_alive_goes_out_after_30_s_of_quiet_and_only_when_logged_in)
{
    ASSERT_TRUE(peer.Start("")) << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    // The session takes the keep-alive's starting point just after it reports state 6. A command's
    // answer comes in a later turn of the session, so the point is taken before the clock moves.
    ASSERT_GE(Command(session, caller, 1042, kConfigGet), 0);
    ASSERT_TRUE(caller->WaitFor(12100));
    EXPECT_EQ(Record().Messages(1006), 0);
    Advance(31);
    EXPECT_TRUE(Eventually([&] { return Record().Messages(1006) == 1; }));
    EXPECT_EQ(caller->States(), std::vector<int>{DEV_STATE_LOGGED_IN}) << "the answer keeps the session";
}

TEST_F(NetDeviceTest, silence_over_50_s_gives_99991_and_an_immediate_reconnect)
{
    ASSERT_TRUE(peer.Start("")) << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    Advance(51);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE, 3));
    const auto states = caller->EventsWithId(DEV_MSG_STATE);
    EXPECT_EQ(states[1].param1, DEV_STATE_DISCONNECTED);
    EXPECT_EQ(states[1].param2, XBASIC::EE_PENDING_TIMEOUT);
    EXPECT_EQ(states[2].param1, DEV_STATE_LOGGED_IN);
    EXPECT_EQ(Connections(), 2);
    EXPECT_EQ(Record().Count("record/logins"), 2);
    EXPECT_NE(XBASIC::GetObjIntAttr(session, DEV_ATTR_SESSION_ID, 0), 0);
}

TEST_F(NetDeviceTest, a_first_connection_that_fails_is_retried_after_60_90_120_150_180_180_s)
{
    // Only the test moves the clock: real time, however much a busy machine spends, adds nothing.
    HeldTickClock held;
    ClosingListener listener;
    SessionCaller* caller = NewCaller();
    const XHandle session = NewSession();
    ASSERT_GE(Login(session, caller, "127.0.0.1", listener.Port(), "secret"), 0);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    EXPECT_LT(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, 0);
    EXPECT_EQ(listener.Accepted(), 1);
    int attempts = 1;
    for (int delay : {60, 90, 120, 150, 180, 180}) {
        SCOPED_TRACE(delay);
        // The session sets the next delay when it handles the end of the last attempt. The clock
        // moves only once that is done: before, the old delay, still in place, could start an
        // attempt too early.
        ASSERT_TRUE(Eventually([&] { return listener.Closed() == attempts; }));
        // The clock stays well short of the delay, which still tells each delay from the one
        // before.
        Advance(delay - 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(2300));
        EXPECT_EQ(listener.Accepted(), attempts) << "too early";
        Advance(13);
        ++attempts;
        ASSERT_TRUE(Eventually([&] { return listener.Accepted() == attempts; }));
    }
    EXPECT_TRUE(caller->States().empty());
}

TEST_F(NetDeviceTest, a_device_that_restarts_is_logged_in_again_with_fresh_keys_after_the_immediate_attempt_fails)
{
    // Only the test moves the clock: the delay counted from the immediate attempt gains nothing from
    // the real time a busy machine spends before the checks.
    HeldTickClock held;
    ASSERT_TRUE(peer.Start(
        R"("encryption": {"answer": "clear", "rsa": true, "aes": true, "md5": false, "none": false},
           "faults": {"reboot_silence_s": 2})"))
        << peer.Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    // The session reports no state when its immediate attempt is refused, but it logs the refusal.
    // The line is written in the turn that sets the next delay, so the session's timer sees that
    // delay once the line is there.
    XBASIC::InitLogBuffer();
    XB_LogSetLevel(1, 4);
    int sent = -1;
    bool refused = false;
    {
        // Nothing is asserted while standard output is captured: a failure would be lost with it.
        StdoutCapture capture;
        sent = Command(session, caller, 1450, R"({"Name": "OPMachine", "OPMachine": {"Action": "Reboot"}})");
        refused = sent >= 0 && Eventually([&] {
                      const std::string text = capture.Peek();
                      const std::size_t closed = text.find("OnDisConnect");
                      return closed != std::string::npos && text.find("OnConnect Failed", closed) != std::string::npos;
                  });
    }
    XB_LogSetLevel(0, 4);
    ASSERT_GE(sent, 0);
    ASSERT_TRUE(refused) << "the immediate attempt met the restarting device";
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE, 2));
    EXPECT_EQ(caller->States()[1], DEV_STATE_DISCONNECTED);
    // An attempt made too early now would reach the device, not be refused again.
    ASSERT_TRUE(Eventually([&] {
        DevsimRecord state(peer.Command(R"({"cmd": "get_state", "device": "dev"})"));
        return cJSON_IsFalse(state.Value("state/down"));
    }));
    // The next attempt waits 90 s, not 60: the clock stands well past 60 s and short of 90 s.
    Advance(75);
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ(Connections(), 1);
    Advance(16);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_STATE, 3));
    EXPECT_EQ(caller->States()[2], DEV_STATE_LOGGED_IN);
    DevsimRecord record = Record();
    ASSERT_EQ(record.Count("record/logins"), 2);
    EXPECT_TRUE(JsonTrue(record.Item("record/logins", 1), "session_key"));
    EXPECT_TRUE(JsonTrue(record.Item("record/logins", 1), "form_ok"));
}

}  // namespace
