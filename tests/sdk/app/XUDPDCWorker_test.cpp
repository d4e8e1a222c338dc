// The data centre's UDP worker against a Python XSIP-over-UDP client on loopback: requests reach
// the application's callback and replies go to each datagram's own sender; broken datagrams,
// responses to pending requests and the sender rule.
#include "../base/StdoutCapture.h"
#include "ProbeDrain.h"
#include "UDPWorkerFixture.h"

#include "base/TickClock.h"
#include "base/XData.h"

#include "platform/sys/clock.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

using sdktest::Probe;
using sdktest::RecordedRequests;
using sdktest::SClientLine;
using sdktest::SUDPRequest;
using sdktest::UDPWorkerTest;
using sdktest::WaitFor;

namespace {

// The strings go into the JSON unescaped, so from and name must be plain text without quotes or
// control bytes. Text of that kind goes through Raw().
std::string Request(const char* from, const char* name, int id)
{
    return std::string(R"({"from":")") + from + R"(","request":")" + name + R"(","id":)" + std::to_string(id) + "}";
}

std::string Recv(const char* from)
{
    return std::string(R"({"from":")") + from + R"(","recv":1})";
}

// cJSON builds this step because raw text may hold control bytes, quotes and line ends that need
// escaping. The text is taken as a C string, so it ends at its first zero byte.
std::string Raw(const char* from, const std::string& text)
{
    cJSON* step = cJSON_CreateObject();
    cJSON_AddStringToObject(step, "from", from);
    cJSON_AddStringToObject(step, "raw", text.c_str());
    char* printed = cJSON_PrintUnformatted(step);
    // The printed text belongs to cJSON, so it is copied before cJSON_free().
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(step);
    return out;
}

// Joins the steps into one JSON array for Client(). The opening bracket makes the size 1, so a
// size above 1 means that a step is already there and a comma is due. An empty list gives "[]".
std::string Steps(const std::vector<std::string>& steps)
{
    std::string out = "[";
    for (const std::string& step : steps)
        out += (out.size() > 1 ? "," : "") + step;
    return out + "]";
}

// An XSIP MESSAGE as the Python client writes it, for datagrams built by hand.
std::string MessageText(const std::string& body, int declaredLength)
{
    // The declared length is a parameter of its own so that a test can promise more bytes than the
    // body has. A correct message passes body.size().
    return "MESSAGE sip:dc@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKhand\r\n"
           "Call-ID: XCID_PYAPP_PYRUN_py_1_0_0_0_0\r\nFrom: <sip:pyclient@127.0.0.1>;tag=hand\r\n"
           "To: <sip:dc@127.0.0.1>\r\nCSeq: 1 MESSAGE\r\nContent-Type: json\r\nContent-Length: " +
        std::to_string(declaredLength) + "\r\n\r\n" + body;
}

std::string EchoBody(int id)
{
    return R"({"Name":"Echo","SessionID":"0x00000001","Echo":{"id":)" + std::to_string(id) + "}}";
}

// Reads the ids back out of the recorded bodies, in the order of recording. The id sits in the
// object that bears the request's name, such as "Echo":{"id":7}. A body that doesn't parse or has
// no numeric id gives -1, so a stray request still shows up in a comparison.
std::vector<int> RequestIds()
{
    std::vector<int> ids;
    for (const SUDPRequest& request : RecordedRequests()) {
        cJSON* root = cJSON_Parse(request.body.c_str());
        cJSON* param = cJSON_GetObjectItem(root, request.name.c_str());
        ids.push_back(cJSON_IsNumber(cJSON_GetObjectItem(param, "id")) ? cJSON_GetObjectItem(param, "id")->valueint
                                                                       : -1);
        cJSON_Delete(root);
    }
    return ids;
}

}  // namespace

TEST_F(UDPWorkerTest, a_request_reaches_the_callback_and_its_reply_goes_back_to_the_sender)
{
    StartWorker();
    const std::vector<SClientLine> lines = Client(Steps({Request("a", "Echo", 1), Recv("a")}));
    // ASSERT and not EXPECT: with no reply, lines[0] below would index an empty vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].start, "SIP/2.0 200 OK");
    EXPECT_EQ(EchoedId(lines[0]), 1);
    EXPECT_EQ(lines[0].callId, "XCID_PYAPP_PYRUN_py_1_0_0_0_0");
    const std::vector<SUDPRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].worker, worker->GetHandle().Value());
    EXPECT_EQ(requests[0].name, "Echo");
    // Request() hands over just a name and an id and the client writes the body, with spaces after
    // the colons. EchoBody() has none, so this search fits client-made bodies only.
    EXPECT_NE(requests[0].body.find(R"("Echo": {"id": 1})"), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[0].msgType, NSXPTL::HTTP_CODE_MESSAGE);
}

// Keepalive and NetShareData have types of their own, while Echo arrives with the general
// HTTP_CODE_MESSAGE. All three requests are sent before the first reply is read, so the recorded
// order must match the order of the table.
TEST_F(UDPWorkerTest, the_callback_gets_the_message_type_of_the_body_name)
{
    StartWorker();
    const struct {
        const char* name;
        int type;
    } cases[] = {
        {"Keepalive", NSXPTL::XSIP_KEEPALIVE},
        {"NetShareData", NSXPTL::XSIP_NET_SHARE_DATA},
        {"Echo", NSXPTL::HTTP_CODE_MESSAGE},
    };
    std::vector<std::string> steps;
    for (const auto& c : cases)
        steps.push_back(Request("a", c.name, 1));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        steps.push_back(Recv("a"));
    ASSERT_EQ(Client(Steps(steps)).size(), std::size(cases));
    const std::vector<SUDPRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(requests[i].msgType, cases[i].type) << cases[i].name;
}

TEST_F(UDPWorkerTest, the_data_centres_user_values_are_kept_by_the_worker)
{
    StartWorker();
    EXPECT_EQ(worker->GetUserValue1(), 11u);
    EXPECT_EQ(worker->GetUserValue2(), 22u);
}

// The callback still sees the quiet request, as ids 1 and 2 show; only the reply is left out. A
// single Recv is enough, since a reply to id 1 would take the place of the one to id 2.
TEST_F(UDPWorkerTest, a_null_reply_sends_nothing)
{
    StartWorker();
    // Datagrams are handled in order: had the quiet request been answered, its reply would come
    // first.
    const std::vector<SClientLine> lines =
        Client(Steps({Request("a", "Quiet", 1), Request("a", "Echo", 2), Recv("a")}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(EchoedId(lines[0]), 2);
    EXPECT_EQ(RequestIds(), (std::vector<int>{1, 2}));
}

TEST_F(UDPWorkerTest, two_interleaved_senders_each_get_their_own_replies)
{
    StartWorker();
    const std::vector<SClientLine> lines =
        Client(Steps({Request("a", "Echo", 1), Request("b", "Echo", 2), Request("a", "Echo", 3),
                      Request("b", "Echo", 4), Recv("a"), Recv("a"), Recv("b"), Recv("b")}));
    ASSERT_EQ(lines.size(), 4u);
    // Lines follow the order of the Recv steps, not of the requests: a, a, b, b. Sent were a1, b2,
    // a3, b4, so the expected ids are 1, 3, 2, 4.
    EXPECT_EQ(lines[0].at, "a");
    EXPECT_EQ(EchoedId(lines[0]), 1);
    EXPECT_EQ(EchoedId(lines[1]), 3);
    EXPECT_EQ(lines[2].at, "b");
    EXPECT_EQ(EchoedId(lines[2]), 2);
    EXPECT_EQ(EchoedId(lines[3]), 4);
}

TEST_F(UDPWorkerTest, a_broken_datagram_does_not_spoil_the_next)
{
    StartWorker();
    const std::string whole = MessageText(EchoBody(7), static_cast<int>(EchoBody(7).size()));
    // The cut body is the first 10 bytes, {"Name":"E, under a head that declares the full 56. The
    // missing 46 bytes must not be taken from the datagram that follows.
    const std::string cut = EchoBody(7).substr(0, 10);
    const struct {
        const char* what;
        std::vector<std::string> broken;
    } cases[] = {
        // One sender's unfinished message must not take in another sender's datagram.
        {"a head promising more body than the datagram holds",
         {Raw("x", MessageText(cut, static_cast<int>(EchoBody(7).size())))}},
        // Even the same sender's next datagram does not finish it: a datagram is a whole unit.
        {"a message split over two datagrams",
         {Raw("x", whole.substr(0, whole.size() / 2)), Raw("x", whole.substr(whole.size() / 2))}},
        {"bytes that begin no message", {Raw("x", std::string("\x01\x02 no start line\r\n\r\n"))}},
        {"a declared length beyond the largest unit", {Raw("x", MessageText("{}", 99999999))}},
        {"an empty datagram", {Raw("x", "")}},
    };
    // The same worker serves every case, so anything a broken datagram left behind would also show
    // in the later rounds.
    for (const auto& c : cases) {
        {
            // The list outlives a round. Without the clearing, RequestIds() below would also
            // return the ids of earlier cases.
            std::lock_guard<std::mutex> hold(sdktest::UDPRequestsLock());
            sdktest::UDPRequests().clear();
        }
        std::vector<std::string> steps = c.broken;
        // The broken datagrams go out first. Then b shows that another sender is unharmed, and x
        // that the sender of the broken data can still be served.
        steps.push_back(Request("b", "Echo", 1));
        steps.push_back(Request("x", "Echo", 2));
        steps.push_back(Recv("b"));
        steps.push_back(Recv("x"));
        const std::vector<SClientLine> lines = Client(Steps(steps));
        ASSERT_EQ(lines.size(), 2u) << c.what;
        EXPECT_EQ(EchoedId(lines[0]), 1) << c.what;
        EXPECT_EQ(EchoedId(lines[1]), 2) << c.what;
        // The broken messages carry id 7 or no id, so exactly 1 and 2 means that no part of them
        // reached the callback.
        EXPECT_EQ(RequestIds(), (std::vector<int>{1, 2})) << c.what;
    }
}

TEST_F(UDPWorkerTest, two_messages_in_one_datagram_are_both_answered_to_its_sender)
{
    StartWorker();
    // Each message declares its own exact length, which is the only thing that marks where the
    // first ends and the second begins.
    const std::string both = MessageText(EchoBody(1), static_cast<int>(EchoBody(1).size())) +
        MessageText(EchoBody(2), static_cast<int>(EchoBody(2).size()));
    const std::vector<SClientLine> lines = Client(Steps({Raw("a", both), Recv("a"), Recv("a")}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(EchoedId(lines[0]), 1);
    EXPECT_EQ(EchoedId(lines[1]), 2);
}

TEST_F(UDPWorkerTest, a_request_far_beyond_four_kilobytes_is_answered_whole_and_apart_from_the_next)
{
    StartWorker();
    // Near the longest datagram UDP carries: the worker reads it whole, not in receive-sized pieces.
    const std::string padding(60000, 'p');
    // The body comes to 60065 bytes: 62 before the padding, 60000 of it and 3 behind. With the
    // head it stays below the 65507 bytes that a UDP datagram can carry over IPv4.
    const std::string longBody = R"({"Name":"Echo","SessionID":"0x00000001","Echo":{"id":5,"pad":")" + padding + "\"}}";
    const std::vector<SClientLine> lines =
        Client(Steps({Raw("a", MessageText(longBody, static_cast<int>(longBody.size()))), Request("a", "Echo", 6),
                      Recv("a"), Recv("a")}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(EchoedId(lines[0]), 5);
    EXPECT_EQ(EchoedId(lines[1]), 6);
    // Id 6 on its own behind id 5 shows that no rest of the long datagram was taken for the start
    // of the next message.
    EXPECT_EQ(RequestIds(), (std::vector<int>{5, 6}));
    EXPECT_NE(RecordedRequests()[0].body.find(padding), std::string::npos) << "the whole body";
}

TEST(UDPWorkerSenderRule, only_loopback_senders_are_accepted_unless_others_are_switched_on)
{
    const struct {
        const char* address;
        bool byDefault;
    } cases[] = {
        {"127.0.0.1", true},  {"127.255.255.254", true}, {"10.213.0.1", false},
        {"128.0.0.1", false}, {"0.0.0.0", false},        {"192.168.1.127", false},
    };
    for (bool others : {false, true}) {
        CXUDPDCWorker::SetAcceptRemoteSenders(others);
        EXPECT_EQ(CXUDPDCWorker::GetAcceptRemoteSenders(), others);
        for (const auto& c : cases) {
            in_addr address{};
            ASSERT_EQ(inet_pton(AF_INET, c.address, &address), 1);
            // inet_pton() leaves s_addr in network byte order, and IsAcceptedSender() is given it
            // in that form.
            EXPECT_EQ(CXUDPDCWorker::IsAcceptedSender(address.s_addr), c.byDefault || others) << c.address;
        }
    }
    // The switch is static and not tied to a worker, so it would stay on for tests that run later
    // in the same process.
    CXUDPDCWorker::SetAcceptRemoteSenders(false);
}

// The answer of a pending request, as the requester's probe saw it.
struct SPendingAnswer {
    int id = 0;
    // Filled from the message's param1: the "ret" of the response, or EE_PENDING_TIMEOUT when none
    // came in time.
    int ret = 0;
    int length = 0;
    std::string name;
    std::string data;
    // True if the message carried the parsed response as a CXSIPProtocol object.
    bool responseAttached = false;
};

// Adds a probe that plays the requester. AddPending() registers a request in its name, the
// worker's answer comes back to the probe as a message, and the hook stores it in answers, where
// the test body polls for it.
class UDPWorkerPendingTest : public UDPWorkerTest {
protected:
    void SetUp() override
    {
        UDPWorkerTest::SetUp();
        requester = new Probe;
        // This reference keeps the pointer usable until TearDown() releases it, even after
        // DestroyObject() has been called on the handle.
        requester->AddRef();
        // The message is copied into a plain struct, because the test looks at it later and from
        // another place than the hook.
        requester->SetHook([this](Probe*, XMSG* msg) {
            if (msg->id != kRequestId)
                return;
            SPendingAnswer answer;
            answer.id = msg->id;
            answer.ret = msg->param1;
            answer.length = msg->param2;
            answer.name = msg->GetStr();
            // A length of zero or less is left out: a negative one would turn into a huge size_t
            // in the cast.
            if (msg->pData != nullptr && msg->param2 > 0)
                answer.data.assign(msg->pData, static_cast<std::size_t>(msg->param2));
            // dynamic_cast of a null pointer gives null, so a message without an object simply
            // yields false.
            answer.responseAttached = dynamic_cast<NSXPTL::CXSIPProtocol*>(msg->pObject) != nullptr;
            std::lock_guard<std::mutex> hold(mutex);
            answers.push_back(answer);
        });
    }
    void TearDown() override
    {
        // The hook holds this fixture's address, so the probe is taken down while answers and
        // mutex still exist. The handle is read before Release() gives up the reference.
        XBASIC::DestroyObject(requester->GetHandle());
        requester->Release();
        UDPWorkerTest::TearDown();
    }

    // A request of the requester waiting in the worker's pending list; its key.
    int AddPending(int timeoutMs)
    {
        // Any thread may add a pending request.
        return worker->AddPendingMsg(XMSG::NewMsgFrom(requester->GetHandle(), kRequestId), timeoutMs, nullptr, 1);
    }
    // Returns a copy made under the lock, so a test can poll it in WaitFor() while the hook may
    // still be adding.
    std::vector<SPendingAnswer> Answers()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return answers;
    }
    // A client step that sends a 200 response. The pending number must be the key that
    // AddPending() returned; it ties the response to its request.
    static std::string Response(int pending, int ret)
    {
        return R"({"from":"a","response":200,"name":"Answer","ret":)" + std::to_string(ret) + R"(,"pending":)" +
            std::to_string(pending) + R"(,"extra":{"Answer":{"v":"w"}}})";
    }

    // The hook drops messages with another id, so nothing else sent to the probe counts as an
    // answer.
    static constexpr int kRequestId = 4711;
    Probe* requester = nullptr;
    // Guards answers, which the hook fills and the test reads.
    std::mutex mutex;
    std::vector<SPendingAnswer> answers;
};

TEST_F(UDPWorkerPendingTest, a_response_answers_its_pending_request_with_ret_length_name_and_body)
{
    StartWorker();
    // A minute is far longer than the test runs, so the answer can only come from the response and
    // not from the timeout.
    const int key = AddPending(60000);
    ASSERT_NE(key, 0);
    Client(Steps({Response(key, 5)}));
    // The step list has no Recv, so Client() returning doesn't tell that the worker has handled
    // the response. Hence the wait.
    ASSERT_TRUE(WaitFor([&] { return !Answers().empty(); }));
    const SPendingAnswer answer = Answers()[0];
    EXPECT_EQ(answer.ret, 5);
    EXPECT_EQ(answer.name, "Answer");
    EXPECT_EQ(answer.length, static_cast<int>(answer.data.size()));
    EXPECT_NE(answer.data.find(R"("Answer": {"v": "w"})"), std::string::npos) << answer.data;
    EXPECT_TRUE(answer.responseAttached);
    // The request was taken: a second response for the same key answers nothing, and responses
    // never reach the request callback.
    Client(Steps({Response(key, 6), Request("a", "Echo", 1), Recv("a")}));
    // The Echo reply shows that the second response was handled. Draining the probe then lets a
    // wrong second answer arrive before the count is taken.
    ASSERT_TRUE(sdktest::DrainProbe(requester));
    EXPECT_EQ(Answers().size(), 1u);
    // None of the responses is in the list: the callback saw the Echo request alone.
    EXPECT_EQ(RequestIds(), (std::vector<int>{1}));
}

TEST_F(UDPWorkerPendingTest, a_request_without_response_times_out_and_a_late_response_answers_nothing)
{
    StartWorker();
    const int key = AddPending(5000);
    ASSERT_NE(key, 0);
    // Moves the test clock one millisecond past the 5000 ms timeout, so the request expires
    // without a real wait.
    sys::advance_tick_for_test(5001);
    ASSERT_TRUE(WaitFor([&] { return !Answers().empty(); }));
    EXPECT_EQ(Answers()[0].ret, XBASIC::EE_PENDING_TIMEOUT);
    // The late response, one with id 0 and one with an id nobody gave: the request behind them in
    // the same socket is answered, so they were handled before it.
    Client(Steps({Response(key, 5), Response(0, 5), Response(key + 1000, 5), Request("a", "Echo", 1), Recv("a")}));
    ASSERT_TRUE(sdktest::DrainProbe(requester));
    // Still just the timeout answer: none of the three responses added one.
    EXPECT_EQ(Answers().size(), 1u);
}

// Inside a private network namespace the test has an address of its own besides loopback.
class UDPWorker_in_namespace : public UDPWorkerTest { };

TEST_F(UDPWorker_in_namespace, a_sender_outside_loopback_is_refused_unless_others_are_switched_on)
{
    StartWorker();
    const char* own = "10.213.0.1";
    // The refused request comes first on the socket's queue; the loopback one behind it is answered.
    std::vector<SClientLine> lines = Client(Steps({Request("r", "Echo", 1)}), own, own);
    // This client had no Recv step, so the empty result alone doesn't prove the refusal. The proof
    // is the list of ids below, which lacks 1.
    EXPECT_TRUE(lines.empty());
    lines = Client(Steps({Request("a", "Echo", 2), Recv("a")}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(RequestIds(), (std::vector<int>{2}));
    // The worker is already running, so the switch must take effect on its next datagram without a
    // restart.
    CXUDPDCWorker::SetAcceptRemoteSenders(true);
    lines = Client(Steps({Request("r", "Echo", 3), Recv("r")}), own, own);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(EchoedId(lines[0]), 3);
    EXPECT_EQ(RequestIds(), (std::vector<int>{2, 3}));
}

TEST_F(UDPWorkerTest, a_dropped_datagram_reaches_the_log_escaped)
{
    StartWorker();
    XB_LogSetLevel(1, 3);
    StdoutCapture out;
    // Bytes that would forge a log line of their own and colour the console.
    const std::string forged = "\x01\r\n[999][SDK_LOG] forged line\x1b[31m";
    Client(Steps({Raw("a", forged), Request("a", "Echo", 1), Recv("a")}));
    // The Echo reply has come back by now, so the worker is done with the datagram before it and
    // the output can be read.
    const std::string text = out.Text();
    XB_LogSetLevel(0, 4);
    // Control bytes appear as backslash, x and two capital hex digits, while printable text stays
    // as it is. The forged prefix thus remains inside the worker's own line.
    EXPECT_NE(text.find(R"(\x01\x0D\x0A[999][SDK_LOG] forged line\x1B[31m)"), std::string::npos) << text;
    EXPECT_EQ(text.find("\r\n[999][SDK_LOG] forged line"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(UDPWorkerTest, another_socket_cannot_bind_the_workers_port_even_with_address_reuse)
{
    StartWorker();
    // Both the wildcard and the loopback address must be refused, as either would cover datagrams
    // sent to 127.0.0.1.
    for (const char* address : {"0.0.0.0", "127.0.0.1"}) {
        const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(other, 0);
        const int on = 1;
        // The option must really be set, or the refused bind below would prove nothing. Linux lets
        // two UDP sockets share a port if both have SO_REUSEADDR, so the refusal depends on how
        // the worker's own socket is set up.
        ASSERT_EQ(setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(inet_pton(AF_INET, address, &local.sin_addr), 1);
        EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << address;
        close(other);
    }
    // The worker still answers on its port.
    EXPECT_EQ(Client(Steps({Request("a", "Echo", 1), Recv("a")})).size(), 1u);
}
