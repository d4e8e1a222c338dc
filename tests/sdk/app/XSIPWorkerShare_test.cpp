// The XSIP worker between the peer and the application data centre's shared store, driven from the
// peer's side by the simulated log server over loopback.
#include "app/NetDataShare.h"
#include "app/XDataCenter.h"
#include "app/XSIPClientWorker.h"
#include "app/XShareMsg.h"

#include "../base/HeldTickClock.h"
#include "../net/ClientRuntime.h"
#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "LogServerLogin.h"
#include "XSIPWorkerFixture.h"
#include "platform/sys/clock.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

using sdktest::WaitFor;
using xlogsim::Received;

namespace {

// Values copied out of a forwarded message, so that a test can compare them without holding on to
// the message itself.
struct Seen {
    int id;
    int sender;
    int param1;
    std::string text;
};

// A data centre that records the messages the worker forwards to it.
class RecordingCentre : public CXDataCenter {
public:
    // Keeps the two log messages for the test and returns 0 without passing them to the base
    // class. Everything else still goes to CXDataCenter, because the share tests need the real
    // data centre behind this one.
    int OnMsg(XMSG* msg) override
    {
        if (msg->id == XMSG_XSIP_LOG_NOTIFY || msg->id == XMSG_XSIP_LOG_LEVEL) {
            // A test polls SeenMessages while messages may still be arriving, so both sides take
            // the lock around the list.
            std::lock_guard<std::mutex> hold(m_mutex);
            m_seen.push_back(Seen{msg->id, msg->sender, msg->param1, msg->GetStr()});
            return 0;
        }
        return CXDataCenter::OnMsg(msg);
    }
    // Returns a copy made under the lock, so the caller can index the list without holding it.
    std::vector<Seen> SeenMessages()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// The messages of that name the server got: requests or the client's responses. Takes the list,
// so that it can run inside the server's wait, which holds the server's lock.
std::vector<Received> Named(const std::vector<Received>& all, const std::string& name, bool responses)
{
    // The order of the list is kept: index 0 of the result is the earliest match, and the answer
    // to the nth request of a name is at n - 1 when the requests were answered one by one.
    std::vector<Received> out;
    for (const Received& message : all)
        if (message.response == responses && message.name == name)
            out.push_back(message);
    return out;
}

// Fetches the list from the server itself, so it belongs outside wait_for. A condition inside the
// wait calls Named on the list it is handed.
std::vector<Received> Requests(const xlogsim::LogServer& server, const std::string& name)
{
    return Named(server.received(), name, false);
}

// The same for the answers the client gave to requests that the test sent through the server.
std::vector<Received> Responses(const xlogsim::LogServer& server, const std::string& name)
{
    return Named(server.received(), name, true);
}

// Gives dflt when the body is not JSON, lacks the member or holds something other than a number
// there, since the cJSON calls accept the null that results. The tests read "Ret" with a default
// of 1, so a reply without it cannot pass for a 0.
int JsonInt(const std::string& body, const char* member, int dflt)
{
    cJSON* root = cJSON_Parse(body.c_str());
    const cJSON* node = cJSON_GetObjectItemCaseSensitive(root, member);
    const int value = cJSON_IsNumber(node) ? node->valueint : dflt;
    cJSON_Delete(root);
    return value;
}

// The event id of the first row of the first "NetShareNotify" the server got, once it got one;
// -1 when none came.
int FirstNoticeIndex(xlogsim::LogServer& server)
{
    if (!server.wait_for([](const std::vector<Received>& all) { return !Named(all, "NetShareNotify", false).empty(); }))
        return -1;
    // The wait has ended by now, so Requests may ask the server for the list, and index 0 exists
    // because the condition found a match.
    cJSON* root = cJSON_Parse(Requests(server, "NetShareNotify")[0].body.c_str());
    const cJSON* row = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "NetShareNotify"), 0);
    const cJSON* index = cJSON_GetObjectItemCaseSensitive(row, "Index");
    // A body of another shape makes the lookups above return null, which ends in -1 here. The
    // number is copied before the tree that holds it is deleted.
    const int id = cJSON_IsNumber(index) ? index->valueint : -1;
    cJSON_Delete(root);
    return id;
}

// A test calls StartCentre first, if it wants a data centre, and then StartWorker, which hands the
// centre's handle to the worker. Tests then act from two sides: through the store directly, and
// through the simulated server as the peer.
class XSIPWorkerShareTest : public XSIPWorkerFixture<CXSIPClientWorker> {
protected:
    // Takes things down in the reverse direction of their use: the worker, which holds the
    // centre's handle, then the probes, then the centre. A test that registered a probe or the
    // worker with the store takes it out again itself before this runs.
    void TearDown() override
    {
        XSIPWorkerFixture::TearDown();
        for (sdktest::Probe* probe : probes) {
            XBASIC::DestroyObject(probe->GetHandle());
            probe->Release();
        }
        // Null when the test started no centre, or ended it and did not start another.
        if (centre != nullptr) {
            CXDataCenter::ReleaseInstance();
            centre->Release();
        }
    }

    // A message object that records what it gets; ended after the test.
    sdktest::Probe* NewProbe()
    {
        // The reference taken here belongs to the fixture and is given back in TearDown, so the
        // pointer a test holds stays usable until then.
        auto* probe = new sdktest::Probe();
        probe->AddRef();
        probes.push_back(probe);
        return probe;
    }

    void StartCentre()
    {
        centre = new RecordingCentre;
        // The fixture's own reference, separate from the running instance: ReleaseInstance ends
        // the instance, and the Release after it gives this one back.
        centre->AddRef();
        SXAPPParam param;
        // Makes the instance run on the recording object, so that messages sent to the data centre
        // pass through its OnMsg.
        param.dataCenter = centre;
        param.texts[XAPP_TEXT_NAME] = "sharetest";
        ASSERT_EQ(CXDataCenter::StartInstance(param), 0);
        // Borrowed from the centre, with no reference taken: it must not be used once the centre
        // is released.
        store = centre->GetDataUser();
    }

    // A worker logged in at the server; made after the data centre, whose handle it keeps. The tick
    // clock stands while it logs in: the login's answer time passes only when a test moves the
    // clock, however long a busy machine keeps the exchange from running.
    void StartWorker(xlogsim::LogServer& server)
    {
        // The server has to be listening before the connect message is made, because its port goes
        // into that message.
        ASSERT_TRUE(server.start());
        sdktest::HeldTickClock held;
        // Without a data centre the worker gets handle 0, the case that
        // without_a_data_centre_share_requests_are_answered_not_kept relies on.
        worker = new CXSIPClientWorker("XLogClient", centre != nullptr ? centre->GetHandle().Value() : 0, "", "");
        worker->AddRef();
        XBASIC::SendMsg(worker->GetHandle(), XMSG::NewMsg(XMSG_NET_CONNECT, server.port(), 0, 0, nullptr, "127.0.0.1"));
        // Login runs through messages, so the state is polled. Once it is reached, a test can send
        // requests and post events straight away.
        ASSERT_TRUE(WaitFor(
            [&] { return worker->GetIntAttr(CXSIPWorker::kAttrWorkerState, -1) == CXSIPWorker::WORKER_LOGGED_IN; }));
    }

    // Counts all answers of that name since the server started, not just new ones. A test that
    // sends several requests therefore passes a running total: 1 after the first, 2 after the
    // second.
    bool WaitForResponses(xlogsim::LogServer& server, const std::string& name, std::size_t n)
    {
        return server.wait_for([&](const std::vector<Received>& all) { return Named(all, name, true).size() >= n; });
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the objects ended
    // there still have their runtime.
    sdktest::ClientRuntime runtime;
    RecordingCentre* centre = nullptr;
    XBASIC::CNetDataUser* store = nullptr;
    std::vector<sdktest::Probe*> probes;
};

}  // namespace

TEST_F(XSIPWorkerShareTest, a_store_change_reaches_the_peer_as_a_data_page_and_a_notice)
{
    StartCentre();
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    store->UpdateDataByNet(0, 5, 1, "State", "on", -1, 0);
    store->SetCenterHandle(worker->GetHandle());
    // The key starts as "on" through the network call and is then changed locally, with the worker
    // set as the store's centre handle. The page must therefore carry one row with "off".
    ASSERT_EQ(store->UpdateDataByLocal(5, 1, "State", "off", -1, 0), 1);
    store->CheckNotify(1);
    ASSERT_TRUE(
        server.wait_for([](const std::vector<Received>& all) { return !Named(all, "NetShareData", false).empty(); }));
    const Received page = Requests(server, "NetShareData")[0];
    EXPECT_EQ(page.method, "MESSAGE");
    EXPECT_EQ(page.header("startindex"), "0");
    EXPECT_EQ(page.header("totalcount"), "1");
    cJSON* root = cJSON_Parse(page.body.c_str());
    const cJSON* rows = cJSON_GetObjectItemCaseSensitive(root, "NetShareData");
    // Asserted rather than expected, because the lines below dereference row 0.
    ASSERT_TRUE(cJSON_IsArray(rows)) << page.body;
    ASSERT_EQ(cJSON_GetArraySize(rows), 1);
    const cJSON* row = cJSON_GetArrayItem(rows, 0);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(row, "Type")->valueint, 5);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(row, "Id")->valueint, 1);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(row, "Key")->valuestring, "State");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(row, "Value")->valuestring, "off");
    cJSON_Delete(root);

    // The arguments come back in the notice under these names: 5 as DataType, 1 as ObjId, 2 as
    // Type and "gone" as sParam.
    store->PostEvent(worker->GetHandle(), 5, 1, 2, "gone", 1);
    ASSERT_TRUE(
        server.wait_for([](const std::vector<Received>& all) { return !Named(all, "NetShareNotify", false).empty(); }));
    root = cJSON_Parse(Requests(server, "NetShareNotify")[0].body.c_str());
    const cJSON* notices = cJSON_GetObjectItemCaseSensitive(root, "NetShareNotify");
    ASSERT_TRUE(cJSON_IsArray(notices));
    ASSERT_EQ(cJSON_GetArraySize(notices), 1);
    const cJSON* notice = cJSON_GetArrayItem(notices, 0);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(notice, "Type")->valueint, 2);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(notice, "DataType")->valueint, 5);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(notice, "ObjId")->valueint, 1);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(notice, "sParam")->valuestring, "gone");
    cJSON_Delete(root);
    // Takes the worker out of the store before TearDown destroys it, as the store outlives it.
    store->SetCenterHandle(XHandle::kDefault);
}

TEST_F(XSIPWorkerShareTest, a_peer_row_is_stored_only_for_a_key_writable_by_the_network)
{
    StartCentre();
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    store->UpdateDataByNet(0, 5, 1, "State", "on", -1, 0);
    store->UpdateDataByNet(0, 5, 1, "Name", "front door", -1, 0);
    // Opens "State" of object 1 to this worker. "Name" exists in the same object but gets no
    // flags, and object 2 does not exist at all, which gives the refused cases below.
    ASSERT_EQ(store->SetUserKeyFlags(worker->GetHandle(), 5, 1, "State", 1, 1), 0);

    // Rows are judged one by one, while the answer covers the whole page. In the last case "State"
    // is written and "Name" is refused, so the answer is EE_SHARE_REFUSED although "again" was
    // stored.
    const struct {
        const char* rows;
        int ret;
    } cases[] = {
        {R"([{"Type":5,"Id":1,"Key":"State","Value":"off"}])", 0},
        {R"([{"Type":5,"Id":1,"Key":"Name","Value":"\u001b[2Jhacked"}])", XBASIC::EE_SHARE_REFUSED},
        {R"([{"Type":5,"Id":2,"Key":"State","Value":"new object"}])", XBASIC::EE_SHARE_REFUSED},
        {R"([{"Type":5,"Id":1,"Key":"State","Value":"again"},{"Type":5,"Id":1,"Key":"Name","Value":"x"}])",
         XBASIC::EE_SHARE_REFUSED},
    };
    std::size_t answered = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(server.send_request("MESSAGE", "NetShareData", c.rows));
        ++answered;
        // Waiting for the answer before the next page goes out ties the answer at answered - 1 to
        // this case.
        ASSERT_TRUE(WaitForResponses(server, "NetShareData", answered)) << c.rows;
        EXPECT_EQ(JsonInt(Responses(server, "NetShareData")[answered - 1].body, "Ret", 1), c.ret) << c.rows;
    }
    // "State" went from "on" to "off" to "again", the last from a page that was answered as
    // refused. "Name" kept its first value through two attempts, and the refused row for object 2
    // did not create it.
    OS::SZString value;
    EXPECT_STREQ(store->GetValue(5, 1, "State", value), "again");
    EXPECT_STREQ(store->GetValue(5, 1, "Name", value), "front door");
    EXPECT_FALSE(store->HasKey(5, 2, "State"));
}

TEST_F(XSIPWorkerShareTest, without_a_data_centre_share_requests_are_answered_not_kept)
{
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    ASSERT_TRUE(server.send_request("MESSAGE", "NetShareData", R"([{"Type":5,"Id":1,"Key":"State","Value":"off"}])"));
    ASSERT_TRUE(WaitForResponses(server, "NetShareData", 1));
    EXPECT_EQ(JsonInt(Responses(server, "NetShareData")[0].body, "Ret", 1), XBASIC::EE_OBJ_NOT_EXIST);
    ASSERT_TRUE(server.send_request("MESSAGE", "NetShareNotify", R"([{"Type":2,"DataType":5,"ObjId":1}])"));
    ASSERT_TRUE(WaitForResponses(server, "NetShareNotify", 1));
    // Unlike the rows above, a notice is answered with 0 even though there is no data centre to
    // take it.
    EXPECT_EQ(JsonInt(Responses(server, "NetShareNotify")[0].body, "Ret", 1), 0);
    // An empty page is not answered; the request after it is.
    ASSERT_TRUE(server.send_request("MESSAGE", "NetShareData", "[]"));
    // Serves as a marker: once this second notice is answered, an answer to the empty page sent
    // before it would have arrived too, so the count of one below means there was none.
    ASSERT_TRUE(server.send_request("MESSAGE", "NetShareNotify", "[]"));
    ASSERT_TRUE(WaitForResponses(server, "NetShareNotify", 2));
    EXPECT_EQ(Responses(server, "NetShareData").size(), 1u);
}

TEST_F(XSIPWorkerShareTest, a_peer_notice_of_a_removal_reaches_the_data_centre_which_drops_the_object)
{
    StartCentre();
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    store->UpdateDataByNet(0, 5, 1, "State", "on", -1, 0);
    ASSERT_TRUE(server.send_request("MESSAGE", "NetShareNotify", R"([{"Type":2,"DataType":5,"ObjId":1}])"));
    ASSERT_TRUE(WaitForResponses(server, "NetShareNotify", 1));
    // The answer to the peer does not say that the data centre has dealt with the notice yet, so
    // the store is polled until its single object of type 5 is gone.
    EXPECT_TRUE(WaitFor([&] { return store->GetIdCount(5) == 0; }));
}

TEST_F(XSIPWorkerShareTest, log_batches_and_log_levels_of_the_peer_are_forwarded_to_the_data_centre)
{
    StartCentre();
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    // The batch carries the message id as its last argument, while the level request gives none
    // and is sent with another method. They still have to arrive under their two message ids, the
    // level's nParam1 of 4 as param1.
    ASSERT_TRUE(server.send_request("MESSAGE", "PeerBatch", R"([{"line":1}])", XMSG_XSIP_LOG_NOTIFY));
    ASSERT_TRUE(server.send_request("SET_PARAMETER", "SetLogLevel", R"({"nParam1":4})"));
    ASSERT_TRUE(WaitFor([&] { return centre->SeenMessages().size() >= 2; }));
    const std::vector<Seen> seen = centre->SeenMessages();
    EXPECT_EQ(seen[0].id, XMSG_XSIP_LOG_NOTIFY);
    // The forwarded message names the worker as its sender.
    EXPECT_EQ(seen[0].sender, worker->GetHandle().Value());
    EXPECT_NE(seen[0].text.find("PeerBatch"), std::string::npos);
    EXPECT_EQ(seen[1].id, XMSG_XSIP_LOG_LEVEL);
    EXPECT_EQ(seen[1].param1, 4);
}

TEST_F(XSIPWorkerShareTest, pages_close_only_after_the_object_that_takes_them_past_2000_rows)
{
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    auto* changes = new XBASIC::XShareMsg;
    const int keysPerObject[] = {1500, 1500, 10};
    // Objects 1 and 2 get 1500 rows and object 3 gets 10. After object 1 the page is below 2000;
    // object 2 takes it to 3000 without being split, and the page closes there. Object 3 starts
    // the next page at index 3000.
    for (int id = 0; id < 3; ++id)
        for (int k = 0; k < keysPerObject[id]; ++k)
            changes->AddData(7, id + 1, k, ("K" + std::to_string(k)).c_str(), "v", 1);
    // The changes go straight to the worker, so no data centre is needed. The test does not touch
    // the object again after handing it over.
    XBASIC::SendMsg(worker->GetHandle(), XMSG::NewObjMsg(XBASIC::XMSG_SHARE_CHANGES, 0, changes));
    ASSERT_TRUE(server.wait_for(
        [](const std::vector<Received>& all) { return Named(all, "NetShareData", false).size() >= 2; }));
    const std::vector<Received> pages = Requests(server, "NetShareData");
    ASSERT_EQ(pages.size(), 2u);
    const struct {
        const char* start;
        int rows;
    } expected[] = {{"0", 3000}, {"3000", 10}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pages[i].header("startindex"), expected[i].start);
        // The total covers all pages, 1500 + 1500 + 10, and is the same on both.
        EXPECT_EQ(pages[i].header("totalcount"), "3010");
        cJSON* root = cJSON_Parse(pages[i].body.c_str());
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(root, "NetShareData")), expected[i].rows);
        cJSON_Delete(root);
    }
}

// The peer's page numbers come from outside: below 0, past its total or past the int range, the
// progress still reads 0 to 99, and 100 once the rows reach the total.
TEST_F(XSIPWorkerShareTest, page_numbers_of_the_peer_give_a_progress_between_0_and_100)
{
    StartCentre();
    sdktest::Probe* owner = NewProbe();
    // The owner is told of each written key, with the progress in param3.
    store->SetOwnerHandle(owner->GetHandle().Value());
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    // One row is sent per case. Start 50 of 100 gives 50, and 51 rows do not complete the total,
    // so no 100 follows; start 99 gives 99 and then 100. 4294967346 is 2^32 + 50: cut to 32 bits
    // it would read as 50, but it must count as past the total and give 99 and 100.
    const struct {
        const char* headers;
        std::vector<int> progress;
    } cases[] = {
        {"", {0, 100}},
        {"StartIndex: -50\r\nTotalCount: 100\r\n", {0}},
        {"StartIndex: 50\r\nTotalCount: 100\r\n", {50}},
        {"StartIndex: 99\r\nTotalCount: 100\r\n", {99, 100}},
        {"StartIndex: 4294967346\r\nTotalCount: 100\r\n", {99, 100}},
        {"StartIndex: 10\r\nTotalCount: -5\r\n", {0, 100}},
        {"StartIndex: 1\r\nTotalCount: 99999999999999999999\r\n", {0}},
    };
    std::vector<int> expected;
    std::size_t answered = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(server.send_request("MESSAGE", "NetShareData", R"([{"Type":5,"Id":1,"Key":"State","Value":"x"}])",
                                        0, c.headers));
        ASSERT_TRUE(WaitForResponses(server, "NetShareData", ++answered)) << c.headers;
        expected.insert(expected.end(), c.progress.begin(), c.progress.end());
    }
    // Rebuilt from the probe's whole history each time, so it is compared with the values of all
    // cases joined together. Other messages the probe got are left out.
    const auto progress = [&] {
        std::vector<int> out;
        for (const sdktest::Probe::Seen& seen : owner->History())
            if (seen.id == XBASIC::XMSG_SHARE_KEY_WRITTEN)
                out.push_back(seen.param3);
        return out;
    };
    ASSERT_TRUE(WaitFor([&] { return progress().size() >= expected.size(); }));
    EXPECT_EQ(progress(), expected);
    // The probe is destroyed in TearDown before the centre, so the store must stop naming it as
    // owner first.
    store->SetOwnerHandle(0);
}

// The store numbers the events of all its receivers in one series: a peer's answer acknowledges
// the events this worker sent it, never another receiver's.
TEST_F(XSIPWorkerShareTest, a_peer_acknowledges_only_the_events_it_was_sent)
{
    StartCentre();
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    // Another receiver of the store's events, which fetches none of them.
    sdktest::Probe* receiver = NewProbe();
    const int other = receiver->GetHandle().Value();
    // Two events posted back to back take neighbouring numbers, so the other receiver's event is
    // sent + 1.
    store->PostEvent(worker->GetHandle().Value(), 5, 1, 2, "mine", 1);
    store->PostEvent(other, 5, 2, 2, "not for the peer", 0);
    const int sent = FirstNoticeIndex(server);
    // FirstNoticeIndex gives -1 when no notice came, and the rows below would then name
    // meaningless numbers.
    ASSERT_GT(sent, 0);
    // The peer's answer names its own event, the other receiver's and one that never was.
    const std::string rows = "[{\"Index\":" + std::to_string(sent) + "},{\"Index\":" + std::to_string(sent + 1) +
        "},{\"Index\":" + std::to_string(sent + 100) + "}]";
    ASSERT_TRUE(server.send_response("NetShareNotify", rows, 0, XBASIC::XMSG_SHARE_EVENTS));
    // Handled in order: once the request after it is answered, the answer was taken.
    ASSERT_TRUE(server.send_request("MESSAGE", "NetShareNotify", "[]"));
    ASSERT_TRUE(WaitForResponses(server, "NetShareNotify", 1));
    // Past the store's resend time, what is left shows up again.
    sys::advance_tick_for_test((XBASIC::CNetDataShare::kEventResendSeconds + 1) * 1000);
    std::map<int, XBASIC::SShareEvent> left;
    // The worker's event was acknowledged and does not come back. The map stays empty, so it can
    // be reused for the other receiver, whose event must still be there although the peer named
    // its number.
    store->FetchEvents(worker->GetHandle().Value(), left, 0);
    EXPECT_TRUE(left.empty());
    store->FetchEvents(other, left, 0);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left.count(sent + 1), 1u);
}

// The peer answers after the data centre ended, then after another one started: nothing of the
// ended store is touched, and the new store's events are not acknowledged by the old numbers.
TEST_F(XSIPWorkerShareTest, answers_after_the_data_centre_ended_or_was_replaced_touch_no_other_store)
{
    StartCentre();
    xlogsim::LogServer server(LoginOptions());
    StartWorker(server);
    // Kept as a number because the same worker is the receiver in both stores, the ended one and
    // its successor.
    const int workerHandle = worker->GetHandle().Value();
    store->PostEvent(workerHandle, 5, 1, 2, "old", 1);
    const int sent = FirstNoticeIndex(server);
    ASSERT_GT(sent, 0);

    // The worker stays connected while its data centre ends, so the answers below reach it with a
    // handle that no longer leads to a centre.
    CXDataCenter::ReleaseInstance();
    centre->Release();
    // Cleared so that TearDown does not release the centre a second time if the test stops before
    // StartCentre sets both pointers again.
    centre = nullptr;
    store = nullptr;
    const std::string rows = R"([{"Type":5,"Id":1,"Key":"State","Value":"late"}])";
    ASSERT_TRUE(server.send_response("NetShareNotify", "[{\"Index\":" + std::to_string(sent) + "}]", 0,
                                     XBASIC::XMSG_SHARE_EVENTS));
    ASSERT_TRUE(server.send_response("NetShareData", rows, 0, XBASIC::XMSG_SHARE_CHANGES));
    // Sent after the two late answers, it shows that the worker got past them, and its own result
    // confirms that the centre is gone.
    ASSERT_TRUE(server.send_request("MESSAGE", "NetShareData", rows));
    ASSERT_TRUE(WaitForResponses(server, "NetShareData", 1));
    EXPECT_EQ(JsonInt(Responses(server, "NetShareData")[0].body, "Ret", 1), XBASIC::EE_OBJ_NOT_EXIST);

    StartCentre();
    store->PostEvent(workerHandle, 5, 1, 2, "new", 0);
    std::map<int, XBASIC::SShareEvent> fresh;
    // Fetched by the test itself to learn the new number; the worker never sent this event to the
    // peer.
    store->FetchEvents(workerHandle, fresh, 0);
    ASSERT_EQ(fresh.size(), 1u);
    const int newId = fresh.begin()->first;
    // Names the old number and the new one, so the check holds whichever numbers the new store
    // gives out. Neither may acknowledge the new event, because the peer was not sent it.
    ASSERT_TRUE(server.send_response(
        "NetShareNotify", "[{\"Index\":" + std::to_string(sent) + "},{\"Index\":" + std::to_string(newId) + "}]", 0,
        XBASIC::XMSG_SHARE_EVENTS));
    // Handled in order: once the request after it is answered, the answer was taken.
    ASSERT_TRUE(server.send_request("MESSAGE", "NetShareNotify", "[]"));
    ASSERT_TRUE(WaitForResponses(server, "NetShareNotify", 1));
    sys::advance_tick_for_test((XBASIC::CNetDataShare::kEventResendSeconds + 1) * 1000);
    std::map<int, XBASIC::SShareEvent> left;
    store->FetchEvents(workerHandle, left, 0);
    // Still present after the resend time, so the peer's answer did not remove it from the new
    // store.
    EXPECT_EQ(left.count(newId), 1u);
}
