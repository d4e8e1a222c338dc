// The NAT-traversal and P2P transports: device sessions of connection types 2, 3 and 4 fail with
// -1005 through the empty libraries; the session table; a connection over a library of the test
// (sessions it hands out, sends it takes in pieces or refuses, closes it reports) driven through a
// real client object; the P2P server probe against a UDP responder on 127.0.0.0/8, port 7999.
#include "SessionHarness.h"
#include "StatusTestPeers.h"
#include "../base/StdoutCapture.h"

#include "device/DevStatusChecker.h"
#include "device/NatConnection.h"
#include "device/NetXTS.h"
#include "device/QHNetP2P.h"
#include "base/TaskDriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

// A transport library of the test: the connect gives session 7, each send writes as much as the
// next scripted count says (all when none is left), closes are recorded.
struct TestLibrary {
    // Guards the three members below. The tests take it too when they script counts or read
    // results.
    std::mutex mutex;
    // Used up from the front and returned as they are, so 0 and negative values reach the caller
    // of Send as its result.
    std::deque<int> sendCounts;
    std::string written;
    std::vector<int> closed;

    // Send and Close are handed over as plain function pointers without a context argument, so
    // they can only find their state through this one instance.
    static TestLibrary& Get()
    {
        static TestLibrary library;
        return library;
    }
    // The instance outlives each test, so leftover counts or recorded closes would otherwise show
    // up in the next one.
    void Reset()
    {
        std::lock_guard<std::mutex> hold(mutex);
        sendCounts.clear();
        written.clear();
        closed.clear();
    }
    static int Send(int, const char* bytes, int length, int)
    {
        TestLibrary& library = Get();
        std::lock_guard<std::mutex> hold(library.mutex);
        int r = length;
        if (!library.sendCounts.empty()) {
            r = library.sendCounts.front();
            library.sendCounts.pop_front();
        }
        // A count of 0 or less writes nothing, and min keeps a scripted count that is too large
        // from reading past the caller's bytes. With counts 4 and 6, ten digits arrive as "0123"
        // and then "456789".
        if (r > 0)
            library.written.append(bytes, static_cast<std::size_t>(std::min(r, length)));
        return r;
    }
    static void Close(int session)
    {
        TestLibrary& library = Get();
        std::lock_guard<std::mutex> hold(library.mutex);
        library.closed.push_back(session);
    }
};

class TestNatServer : public CNatServer {
public:
    TestNatServer() : CNatServer(&TestLibrary::Send) { }
    // Starts nothing and returns 1, unlike the P2P server, whose Start returns 0 in the tests
    // below.
    int Start() override { return 1; }
    static TestNatServer& Get()
    {
        // Never deleted, so the reference each TestConnection is given stays valid until the
        // process ends.
        static auto* server = new TestNatServer();
        return *server;
    }
};

constexpr int kTestSession = 7;

// Answers a connect by sending the request message back to its sender with the session in param1.
// The value has to be set before the send, since the receiver may handle the message at once on
// another thread.
int TestConnectTask(XMSG* msg)
{
    msg->param1 = kTestSession;
    XBASIC::SendMsg(msg->sender, msg);
    return 0;
}

// Ties the test server, the recording Close and the instant connect together, so the connection
// code under test runs without any real transport.
class TestConnection : public CNatConnection {
public:
    TestConnection() : CNatConnection("test", TestNatServer::Get(), &TestLibrary::Close, &TestConnectTask) { }
    int GetNetType() override { return NET_TYPE_P2P; }
};

// A login record of the connection type, as the exports post it.
int LoginAs(XHandle device, SessionCaller* caller, const char* id, int connectType)
{
    ULVR_LoginParam login{};
    std::snprintf(login.szHost, sizeof login.szHost, "%s", id);
    std::snprintf(login.szUser, sizeof login.szUser, "%s", "admin");
    login.nConnectType = connectType;
    auto* record = new XData(reinterpret_cast<const char*>(&login), sizeof login, 1);
    return XBASIC::SendMsg(device,
                           XMSG::NewMsgFrom(caller->GetHandle(), DEV_MSG_LOGIN, sizeof login,
                                            caller->GetHandle().Value(), 10000, record->Data(), nullptr, record));
}

// A UDP responder on port 7999 of an address of 127.0.0.0/8 of its own. It records each request
// and answers it with the reply it is given, or holds it until released.
class ProbeResponder {
public:
    // An empty reply makes the responder echo each request. With hold set, a request is recorded
    // at once but answered only after Release.
    explicit ProbeResponder(std::string reply, bool hold = false)
        : m_reply(std::move(reply)), m_hold(hold), m_fd(BindOwnLoopback(SOCK_DGRAM, CQHNetP2PServer::kProbePort, m_ip))
    {
        EXPECT_GE(m_fd, 0);
        // Started in the body, when every member that Serve uses has been built.
        m_thread = std::thread([this] { Serve(); });
    }
    ~ProbeResponder()
    {
        // The stop flag comes before the release, so a thread woken from holding sends its reply
        // and then leaves the loop. The socket is closed only after the join, because Serve would
        // otherwise poll a descriptor that is closed or already reused.
        m_stop = true;
        Release();
        m_thread.join();
        close(m_fd);
    }
    const std::string& Ip() const { return m_ip; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_requests;
    }
    // The flag stays set, so a release before the first request also counts and later requests are
    // not held.
    void Release()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // The predicate also covers a request that came before the call. After a minute without one
    // the result is false.
    bool WaitForRequest()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::minutes(1), [&] { return !m_requests.empty(); });
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd entry{m_fd, POLLIN, 0};
            // The 50 ms limit is what lets the loop notice m_stop when no datagram comes.
            if (poll(&entry, 1, 50) <= 0)
                continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            std::unique_lock<std::mutex> hold(m_mutex);
            // Recorded before the reply goes out, so a test that has its answer can read Requests
            // at once and find the request there.
            m_requests.emplace_back(buffer, static_cast<std::size_t>(n));
            m_changed.notify_all();
            // The wait gives up the mutex, so WaitForRequest, Requests and Release can still get
            // in while the reply is held.
            if (m_hold)
                m_changed.wait(hold, [&] { return m_released; });
            const std::string reply = m_reply.empty() ? std::string(buffer, static_cast<std::size_t>(n)) : m_reply;
            sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    std::string m_reply;
    bool m_hold;
    // Must stay declared before m_fd: the initializer of m_fd passes it to BindOwnLoopback, which
    // needs a string that is already built.
    std::string m_ip;
    int m_fd;
    // Atomic because the destructor sets it without the mutex while Serve reads it.
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    bool m_released = false;
    std::thread m_thread;
};

// The type goes in front as four bytes, low byte first, and the address follows without a closing
// NUL, so a reader has to go by the length of the datagram.
std::string ProbeReply(const std::string& address, std::uint32_t type = P2P_PROBE_REPLY)
{
    std::string reply(4, '\0');
    for (int i = 0; i < 4; ++i)
        reply[static_cast<std::size_t>(i)] = static_cast<char>(type >> (8 * i));
    return reply + address;
}

class NatTransportTest : public SessionTest {
protected:
    // The connects run as tasks of driver 1, as after library start.
    void SetUp() override
    {
        TestLibrary::Get().Reset();
        XB_CreateTaskDriver(4, 1);
    }
    void TearDown() override
    {
        // The P2P server object is shared by the whole process, so hosts left here would be probed
        // by later tests. The base tear-down comes before the task drivers go, since connects run
        // as tasks on them.
        GetNetP2PServer().SetServerHosts("");
        SessionTest::TearDown();
        XB_DestroyTaskDrivers();
    }
};

// The failure has to arrive as the answer to the login, in param1, and not as a failed post:
// LoginAs itself still succeeds.
TEST_F(NatTransportTest, sessions_of_the_transport_types_fail_with_1005)
{
    const struct {
        int connectType;
        int netType;
    } cases[] = {{DEV_CONNECT_XTS, NET_TYPE_XTS}, {DEV_CONNECT_XTC, NET_TYPE_XTC}, {DEV_CONNECT_P2P, NET_TYPE_P2P}};
    for (const auto& c : cases) {
        SessionCaller* caller = NewCaller();
        const XHandle device = NewSession(c.connectType);
        ASSERT_GE(LoginAs(device, caller, "abcdef0123456789", c.connectType), 0);
        ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN)) << c.connectType;
        EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, NAT_ERR_NOT_STARTED) << c.connectType;
        // The session keeps its connection type after the failed login.
        EXPECT_EQ(XBASIC::GetObjIntAttr(device, DEV_ATTR_CONNECT_TYPE, -1), c.connectType);

        auto* client = new TestClient(NET_TYPE_NONE);
        int netType = 0;
        // The lambda writes netType by reference and it is compared right afterwards, so this
        // relies on Run returning only once the lambda is done.
        client->Run([&] {
            netType = SetDevNetObject(*client, c.connectType);
            // A second call keeps the back-end it has.
            CUlvarObject* before = client->GetNetObject();
            SetDevNetObject(*client, c.connectType);
            EXPECT_EQ(client->GetNetObject(), before);
        });
        EXPECT_EQ(netType, c.netType);
        XBASIC::DestroyObject(client->GetHandle(), 0);
    }
}

TEST_F(NatTransportTest, nat_status_query_is_not_sent_while_the_library_does_not_run)
{
    SDevStatusQuery query{};
    std::snprintf(query.szDevId, sizeof query.szDevId, "%s", "abcdef0123456789");
    query.nMask = CDevStatusChecker::kSerialMask;
    StdoutCapture out;
    EXPECT_EQ(GetNetXTSServer().StatusQuery(&query, 0), XTS_ERR_QUERY_NOT_SENT);
    EXPECT_EQ(GetNetXTSServer().StatusQuery(&query, 0), XTS_ERR_QUERY_NOT_SENT);
    const std::string text = out.Text();
    const std::string line = "CNetServerP2P_xtsnat_init_leave ret:-1\n";
    EXPECT_NE(text.find(line), std::string::npos);
    // Searches on from just past the first match. The line has to be there twice, as two queries
    // that each try to start the library would print it.
    EXPECT_NE(text.find(line, text.find(line) + 1), std::string::npos);
}

// Handle value 0 stands for no owner, both for a number never added and for one already removed or
// taken.
TEST_F(NatTransportTest, session_table_gives_owners_and_removes_only_the_owners_session)
{
    TestNatServer& server = TestNatServer::Get();
    EXPECT_EQ(server.GetSessionOwner(41).Value(), 0);
    server.AddSession(41, XHandle(1001));
    EXPECT_EQ(server.GetSessionOwner(41).Value(), 1001);
    // A removal by another handle changes nothing. That protects a number which has passed to a
    // new owner from a late removal by the old one.
    server.RemoveSession(41, XHandle(1002));
    EXPECT_EQ(server.GetSessionOwner(41).Value(), 1001);
    // Adding a number that is already in the table replaces its owner: 1003 takes over from 1001.
    server.AddSession(41, XHandle(1003));
    EXPECT_EQ(server.GetSessionOwner(41).Value(), 1003);
    // Taking gives the owner and removes the entry in one step, so a second take finds 0.
    EXPECT_EQ(server.TakeSession(41).Value(), 1003);
    EXPECT_EQ(server.GetSessionOwner(41).Value(), 0);
    EXPECT_EQ(server.TakeSession(41).Value(), 0);
    server.AddSession(42, XHandle(1004));
    server.RemoveSession(42, XHandle(1004));
    EXPECT_EQ(server.GetSessionOwner(42).Value(), 0);
}

// Gives a test a client already connected over the test library. The client is destroyed through
// its handle at the end of the scope.
class ConnectedClient {
public:
    ConnectedClient() : client(new TestClient(NET_TYPE_NONE))
    {
        // The back-end has to be in place before ConnectTo, which otherwise would not go through
        // the test library.
        client->Run([this] { client->SetNetObject(std::make_unique<TestConnection>()); });
        client->ConnectTo("dev-1", 0, 2000, 0, 0, 0);
        // An ASSERT cannot be used in a constructor, so a failed connect is only noted here and
        // the test goes on.
        EXPECT_TRUE(client->WaitForCount(TestClient::Event::connect, 1));
    }
    ~ConnectedClient() { XBASIC::DestroyObject(client->GetHandle(), 0); }
    TestClient* client;
};

TEST_F(NatTransportTest, library_close_closes_the_session_of_its_connection)
{
    ConnectedClient connected;
    // The session number that TestConnectTask put into param1 comes out as the value of the
    // connect event.
    EXPECT_EQ(connected.client->EventsOf(TestClient::Event::connect)[0].value, kTestSession);
    EXPECT_EQ(TestNatServer::Get().GetSessionOwner(kTestSession).Value(), connected.client->GetHandle().Value());
    // The reason given by the library, -5, has to reach the client unchanged as the value of the
    // disconnect event.
    TestNatServer::Get().OnClosed(kTestSession, -5);
    ASSERT_TRUE(connected.client->WaitForCount(TestClient::Event::disconnect, 1));
    EXPECT_EQ(connected.client->EventsOf(TestClient::Event::disconnect)[0].value, -5);
    EXPECT_EQ(TestNatServer::Get().GetSessionOwner(kTestSession).Value(), 0);
    // Declared after the client, so the lock is gone before the client is destroyed. A Close
    // called during that destruction would otherwise block on it.
    std::lock_guard<std::mutex> hold(TestLibrary::Get().mutex);
    EXPECT_EQ(TestLibrary::Get().closed, std::vector<int>{kTestSession});
}

TEST_F(NatTransportTest, library_data_reaches_the_connection)
{
    ConnectedClient connected;
    TestNatServer::Get().OnData(kTestSession, "hello", 5);
    ASSERT_TRUE(connected.client->WaitForReceived(5));
    EXPECT_EQ(connected.client->Received(), "hello");
    // Bytes for a session nobody holds go nowhere.
    TestNatServer::Get().OnData(99, "x", 1);
}

// Each row scripts what the library accepts per pass. Counts 4 and 6 finish ten bytes in two
// passes with one EE_SKT_SENT. An error after 4 bytes gives EE_SKT_SEND and leaves the client
// connected, while a count of 0 disconnects it.
TEST_F(NatTransportTest, pump_reports_each_finished_send_once_with_its_result)
{
    const struct {
        std::vector<int> counts;
        // With -1 no report is expected, even when all bytes have gone out, as the fourth row
        // shows.
        int sendId;
        int passes;
        int result;  // of the send report; 0 for none
        bool disconnects;
        const char* written;
    } cases[] = {
        {{4, 6}, 5, 2, EE_SKT_SENT, false, "0123456789"},
        {{10}, 6, 1, EE_SKT_SENT, false, "0123456789"},
        {{4, -1}, 7, 2, EE_SKT_SEND, false, "0123"},
        {{4, 6}, -1, 2, 0, false, "0123456789"},
        {{0}, -1, 1, 0, true, ""},
    };
    for (const auto& c : cases) {
        TestLibrary::Get().Reset();
        ConnectedClient connected;
        {
            // Held only in this inner scope: Send locks the same mutex from within PumpSends, so
            // keeping it would deadlock.
            std::lock_guard<std::mutex> hold(TestLibrary::Get().mutex);
            TestLibrary::Get().sendCounts.assign(c.counts.begin(), c.counts.end());
        }
        connected.client->Run([&] { connected.client->SendCopy("0123456789", 10, 0, c.sendId, 0); });
        for (int pass = 0; pass < c.passes; ++pass)
            TestNatServer::Get().PumpSends();
        // One pass more than needed has to find nothing to do. A repeated send would take the
        // whole length, as no counts are left, and show up in the written text.
        EXPECT_EQ(TestNatServer::Get().PumpSends(), 0);
        if (c.result != 0) {
            ASSERT_TRUE(connected.client->WaitForCount(TestClient::Event::send_result, 1));
            EXPECT_EQ(connected.client->EventsOf(TestClient::Event::send_result)[0].value, c.result);
            EXPECT_EQ(connected.client->EventsOf(TestClient::Event::send_result)[0].sendId, c.sendId);
        }
        if (c.disconnects) {
            EXPECT_TRUE(connected.client->WaitForCount(TestClient::Event::disconnect, 1));
        }
        // Everything the pump posted has been handled once the client answers.
        EXPECT_EQ(connected.client->StateNow(),
                  c.disconnects ? CUlvarClient::STATE_DISCONNECTED : CUlvarClient::STATE_CONNECTED);
        // Counted exactly, and only after the state query above, because waiting for one event
        // would let a second report go unnoticed.
        EXPECT_EQ(connected.client->EventsOf(TestClient::Event::send_result).size(), c.result != 0 ? 1u : 0u);
        std::lock_guard<std::mutex> hold(TestLibrary::Get().mutex);
        EXPECT_EQ(TestLibrary::Get().written, c.written);
    }
}

// The address ends at its first NUL or after 20 characters, so 24 digits come back as the first
// 20. A bare type with no address is taken as an empty address, but two bytes are too few to hold
// a type.
TEST_F(NatTransportTest, probe_reply_is_read_only_with_its_type_and_its_address_cut_to_20)
{
    const struct {
        std::string reply;
        bool taken;
        const char* chosen;
    } cases[] = {
        {ProbeReply(std::string("10.0.0.1\0junk", 13)), true, "10.0.0.1"},
        {ProbeReply("12345678901234567890"), true, "12345678901234567890"},
        {ProbeReply("123456789012345678901234"), true, "12345678901234567890"},
        {ProbeReply("10.0.0.1", P2P_PROBE_REQUEST), false, ""},
        {ProbeReply(""), true, ""},
        {std::string("\x14\x20", 2), false, ""},
    };
    for (const auto& c : cases) {
        std::string chosen;
        EXPECT_EQ(ReadP2PProbeReply(c.reply.data(), static_cast<int>(c.reply.size()), chosen), c.taken);
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST_F(NatTransportTest, probe_sends_the_request_and_takes_the_answer)
{
    ProbeResponder responder(ProbeReply("12345678901234567890"));
    std::string chosen;
    // Uses an address of the full 20 characters, so one cut too early would show.
    EXPECT_EQ(ProbeP2PServer(responder.Ip().c_str(), chosen, CQHNetP2PServer::kProbeDevId), 1);
    EXPECT_EQ(chosen, "12345678901234567890");
    const auto requests = responder.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Four bytes of type, the 12 characters of the device id and 88 NULs make the 104 bytes, so
    // the id sits in a field of 100 bytes padded with zeros.
    ASSERT_EQ(requests[0].size(), 104u);
    EXPECT_EQ(requests[0].substr(0, 4), std::string("\x14\x20\xF4\x05", 4));
    EXPECT_EQ(requests[0].substr(4), std::string("1234567890ab") + std::string(88, '\0'));
}

// An echo carries the type of a request, so it is refused although it comes from the right address
// and has a full body.
TEST_F(NatTransportTest, probe_echoed_back_is_no_answer)
{
    ProbeResponder echo("");
    std::string chosen;
    EXPECT_EQ(ProbeP2PServer(echo.Ip().c_str(), chosen, CQHNetP2PServer::kProbeDevId), -1);
    EXPECT_EQ(ProbeP2PServer("not an address", chosen, CQHNetP2PServer::kProbeDevId), -1);
}

TEST_F(NatTransportTest, p2p_session_probes_the_configured_servers_then_fails_with_1005)
{
    ProbeResponder echo("");
    ProbeResponder server(ProbeReply("127.0.0.9"));
    // The hosts are separated by semicolons. The first one only echoes, so the probe has to move
    // on to the second to get an address.
    GetNetP2PServer().SetServerHosts((echo.Ip() + ";" + server.Ip()).c_str());
    SessionCaller* caller = NewCaller();
    const XHandle device = NewSession(DEV_CONNECT_P2P);
    StdoutCapture out;
    ASSERT_GE(LoginAs(device, caller, "abcdef0123456789", DEV_CONNECT_P2P), 0);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    // Finding a server does not save the login: the library start still returns -1, as the printed
    // line below shows, and the session fails with the same code.
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, NAT_ERR_NOT_STARTED);
    EXPECT_EQ(echo.Requests().size(), 1u);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(GetNetP2PServer().GetChosenServer(), "127.0.0.9");
    EXPECT_NE(out.Text().find("CNetServerP2P_qh_nat_init_leave[ip=127.0.0.9],ret:-1\n"), std::string::npos);
}

TEST_F(NatTransportTest, second_start_while_the_first_probes_answers_at_once)
{
    ProbeResponder slow(ProbeReply("127.0.0.9"), true);
    GetNetP2PServer().SetServerHosts(slow.Ip().c_str());
    // The async policy gives the first start a thread of its own. A deferred one would not run
    // before get() and no request would ever come.
    auto first = std::async(std::launch::async, [] { return GetNetP2PServer().Start(); });
    // Makes sure the first start is in the middle of its probe, held by the responder, before the
    // second one is called.
    ASSERT_TRUE(slow.WaitForRequest());
    EXPECT_EQ(GetNetP2PServer().Start(), 0);
    slow.Release();
    EXPECT_EQ(first.get(), 0);
    // Both starts return 0, so only the single request shows that the second one did not probe.
    EXPECT_EQ(slow.Requests().size(), 1u);
}

TEST_F(NatTransportTest, without_configured_servers_nothing_is_probed)
{
    StdoutCapture out;
    EXPECT_EQ(GetNetP2PServer().Start(), 0);
    EXPECT_EQ(GetNetP2PServer().GetChosenServer(), "");
    EXPECT_NE(out.Text().find("CNetServerP2P_qh_nat_init_leave[ip=],ret:-1\n"), std::string::npos);
}

// The size counts the closing NUL: 11 just fits the ten characters, 10 leaves room for nine, and 1
// holds the NUL alone.
TEST_F(NatTransportTest, p2p_library_version_is_cut_to_the_callers_buffer)
{
    const struct {
        std::size_t size;
        const char* text;
    } cases[] = {
        {64, "NO VERSION"},
        {11, "NO VERSION"},
        {10, "NO VERSIO"},
        {1, ""},
    };
    for (const auto& c : cases) {
        char buffer[80];
        // The filler makes a write past the given size visible. The buffer is larger than the
        // biggest size, 64, so buffer[c.size] is always inside it.
        std::memset(buffer, 'x', sizeof buffer);
        qh_nat_get_version(buffer, c.size);
        EXPECT_STREQ(buffer, c.text) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "nothing past the given size";
    }
    char untouched = 'x';
    // With size 0 not even the NUL may be written.
    qh_nat_get_version(&untouched, 0);
    EXPECT_EQ(untouched, 'x');
    // There is nothing to compare here: the call only has to return without writing through the
    // null pointer.
    qh_nat_get_version(nullptr, 16);
}

}  // namespace
