/*
 * Drives the JSON-RPC client against a simulated service, and its reply parser directly on literal
 * bodies. The fixture keeps one simulator for the suite and resets it before each test; a test
 * then plants an answer if it needs a special one, makes the call, and checks the response or the
 * requests the simulator recorded. Throughout, code 0 means that a valid reply to this request
 * arrived, even one reporting an error, and -1 that none did. Whether a result came back is a
 * separate question, answered by value() and the members.
 */
#include "services/rpc.h"

#include "support/servicesim_fixture.h"
#include "support/loopback_listener.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The simulator outlives the single test, so planted answers and recorded requests would carry
// over without the reset in SetUp(); the tests that count requests rely on it.
class rpc_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new test_support::servicesim_fixture;
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim->reset());
        endpoint = sim->base_url() + "inrpcapi/";
    }

    // A fresh client, as each registration of the scripting API makes one.
    std::unique_ptr<rpc> client(int timeout_ms = rpc::default_timeout_ms) const
    {
        // A new client numbers its requests from 1, which is why planted bodies with "id": 1 match
        // its first call.
        auto made = std::make_unique<rpc>();
        made->set_endpoint(endpoint);
        made->set_timeout(timeout_ms);
        return made;
    }

    static test_support::servicesim_fixture* sim;
    QString endpoint;
};

test_support::servicesim_fixture* rpc_test::sim = nullptr;

TEST_F(rpc_test, requests_are_numbered_from_one_per_client)
{
    auto c = client();
    EXPECT_EQ(c->call("register_new_device", {"first", "second"}).code, 0);
    EXPECT_EQ(c->call("register_new_device", {"third", "fourth"}).code, 0);
    // The temporary client starts its own count while c has already reached 2, hence the expected
    // ids 1, 2, 1.
    EXPECT_EQ(client()->call("register_new_device", {"a", "b"}).code, 0);

    const QJsonArray seen = sim->requests("rpc");
    ASSERT_EQ(seen.size(), 3);
    const int expected_ids[] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject request = seen[i].toObject();
        EXPECT_EQ(request["id"].toInt(), expected_ids[i]);
        EXPECT_EQ(request["jsonrpc"].toString(), "2.0");
        EXPECT_EQ(request["http_method"].toString(), "POST");
        EXPECT_EQ(request["content_type"].toString(), "application/json");
        EXPECT_EQ(request["method"].toString(), "register_new_device");
    }
    EXPECT_EQ(seen[1].toObject()["params"].toArray(), (QJsonArray{"third", "fourth"}));
}

TEST_F(rpc_test, parameters_keep_their_json_types_and_an_empty_list_sends_an_empty_array)
{
    auto c = client();
    c->call("register_cloud_mac", {"cam", 7u, "aa:bb:cc:dd:ee:ff", true});
    c->call("register_cloud_mac", {});
    const QJsonArray seen = sim->requests("rpc");
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].toObject()["params"].toArray(), (QJsonArray{"cam", 7, "aa:bb:cc:dd:ee:ff", true}));
    // toArray() gives an empty array for a missing value too, so isArray() is what proves that the
    // member was really sent.
    const QJsonValue empty = seen[1].toObject()["params"];
    EXPECT_TRUE(empty.isArray());
    EXPECT_TRUE(empty.toArray().isEmpty());
}

TEST_F(rpc_test, plain_result_is_the_value)
{
    const rpc::response r = client()->call("register_new_device", {"a", "b"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.message.isEmpty());
    EXPECT_EQ(r.value(), QVariant(true));
    EXPECT_TRUE(r.members.isEmpty());
}

TEST_F(rpc_test, object_result_gives_its_members)
{
    ASSERT_TRUE(sim->set_rpc_answer(
        "register_cloud_mac",
        QJsonObject{
            {"result",
             QJsonObject{{"result", true}, {"date", "2024-01-02 03:04:05"}, {"operator_mac", "aa:bb:cc:dd:ee:ff"}}}}));
    const rpc::response r = client()->call("register_cloud_mac", {"cam", 1u, "aa:bb:cc:dd:ee:ff", "127.0.0.1"});
    EXPECT_EQ(r.code, 0);
    // An object has no single value, so value() stays invalid, even though this object has a
    // member that is itself called "result".
    EXPECT_FALSE(r.value().isValid());
    EXPECT_EQ(r.member("result"), QVariant(true));
    EXPECT_EQ(r.member("date").toString(), "2024-01-02 03:04:05");
    // The reply has no such member, so the caller's fallback comes back.
    EXPECT_EQ(r.member("operator_ip", "none").toString(), "none");
}

TEST_F(rpc_test, error_reply_is_a_reply_without_value)
{
    const rpc::response r = client()->call("no_such_method", {});
    // Code 0 alone does not promise a result; callers have to look at value() as well.
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.value().isValid());
}

TEST_F(rpc_test, failures_of_the_service_end_as_not_a_response)
{
    // The causes range from transport to content, yet they end in the same code and message, so a
    // caller cannot tell them apart. Id 5 is wrong because a fresh client's first request has id
    // 1.
    struct {
        const char* what;
        QJsonObject fault;
    } const cases[] = {
        {"reply to another id", {{"body", R"({"jsonrpc": "2.0", "id": 5, "result": true})"}}},
        {"reply without id", {{"body", R"({"jsonrpc": "2.0", "result": true})"}}},
        {"not JSON", {{"body", "<html>busy</html>"}}},
        {"connection dropped", {{"drop", true}}},
        {"error page", {{"http_status", 502}, {"body", "bad gateway"}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sim->set_rpc_answer("register_new_device", c.fault)) << c.what;
        const rpc::response r = client()->call("register_new_device", {"a", "b"});
        EXPECT_EQ(r.code, -1) << c.what;
        EXPECT_EQ(r.message, "Not a valid JsonRPC response") << c.what;
        EXPECT_FALSE(r.value().isValid()) << c.what;
    }
}

TEST_F(rpc_test, json_rpc_error_with_an_http_error_status_is_still_a_reply)
{
    // The body decides, not the HTTP status: this 500 carries a valid reply to request 1, while
    // the 502 page in the failure cases holds no JSON.
    ASSERT_TRUE(sim->set_rpc_answer(
        "register_new_device",
        {{"http_status", 500}, {"body", R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32000, "message": "x"}})"}}));
    const rpc::response r = client()->call("register_new_device", {"a", "b"});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.value().isValid());
}

TEST_F(rpc_test, silent_service_times_out_as_a_failure)
{
    ASSERT_TRUE(sim->set_rpc_answer("register_new_device", {{"silent", true}}));
    QElapsedTimer timer;
    timer.start();
    const rpc::response r = client(300)->call("register_new_device", {"a", "b"});
    const qint64 elapsed = timer.elapsed();
    sim->release();
    EXPECT_EQ(r.code, -1);
    // The lower bound sits below the 300 ms timeout to allow for a timer that fires slightly
    // early; the upper one is wide so that a busy machine does not fail the test.
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 10000);
}

TEST_F(rpc_test, unreachable_service_and_missing_endpoint_fail)
{
    // Refused: no socket holds it, and none is given it by the kernel.
    const quint16 port = port_outside_ephemeral_range();
    ASSERT_NE(port, 0);
    rpc unreachable;
    unreachable.set_endpoint(rpc::endpoint_for(QHostAddress::LocalHost, port));
    EXPECT_EQ(unreachable.call("register_new_device", {"a", "b"}).code, -1);

    rpc nowhere;
    // An empty endpoint makes the call fail by itself. The simulator's empty request list below
    // shows that neither client fell back to it.
    nowhere.set_endpoint({});
    EXPECT_EQ(nowhere.call("register_new_device", {"a", "b"}).code, -1);
    EXPECT_TRUE(sim->requests("rpc").isEmpty());
}

TEST_F(rpc_test, new_clients_take_the_default_endpoint)
{
    EXPECT_EQ(rpc::endpoint_for(QHostAddress::LocalHost, 8088), "http://127.0.0.1:8088/inrpcapi/");
    // A null address yields the empty endpoint, the same state as the client without one in the
    // test above.
    EXPECT_TRUE(rpc::endpoint_for(QHostAddress(), 8088).isEmpty());
    const QString previous = rpc::default_endpoint();
    rpc::set_default_endpoint(endpoint);
    rpc c;
    // The default is shared by the whole process, so it is put back before any check. That c still
    // has the simulator's address shows that a client takes the default when it is constructed.
    rpc::set_default_endpoint(previous);
    EXPECT_EQ(c.endpoint(), endpoint);
    EXPECT_EQ(c.call("register_new_device", {"a", "b"}).value(), QVariant(true));
}

TEST_F(rpc_test, events_of_the_calling_thread_run_during_a_call)
{
    ASSERT_TRUE(sim->set_rpc_answer("register_new_device",
                                    {{"delay_ms", 300}, {"body", R"({"jsonrpc": "2.0", "id": 1, "result": 1})"}}));
    bool fired = false;
    // The answer is held back for 300 ms, so a 20 ms timer of this thread can fire before call()
    // returns only if call() processes events while it waits.
    QTimer::singleShot(20, [&fired] { fired = true; });
    const rpc::response r = client()->call("register_new_device", {"a", "b"});
    EXPECT_TRUE(fired);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value().toInt(), 1);
}

TEST_F(rpc_test, call_works_on_a_thread_of_its_own)
{
    // Starts at -2, which is neither success nor failure, so a worker that never stored its
    // response cannot pass the check for 0.
    rpc::response result(-2, {});
    const QString target = endpoint;
    // The client is created, used and destroyed inside the worker. The endpoint is captured by
    // value, while result is shared and read only after wait() has seen the thread end.
    std::unique_ptr<QThread> worker(QThread::create([&result, target] {
        rpc c;
        c.set_endpoint(target);
        result = c.call("register_new_device", {"a", "b"});
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(20000));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.value(), QVariant(true));
}

TEST(rpc_response, replies_are_checked_against_the_request)
{
    // The id is compared as a number: 3.0 equals 3, but the text "3" and null do not. The version
    // must be the text "2.0", not the number. A reply with neither result nor error still counts,
    // whereas a batch array is refused even when its one element would match.
    struct {
        const char* body;
        int code;
        QVariant value;
    } const cases[] = {
        {R"({"jsonrpc": "2.0", "id": 3, "result": true})", 0, true},
        {R"({"jsonrpc": "2.0", "id": 3.0, "result": "ok"})", 0, "ok"},
        {R"({"jsonrpc": "2.0", "id": 3})", 0, QVariant()},
        {R"({"jsonrpc": "2.0", "id": 3, "error": {"code": -32601}})", 0, QVariant()},
        {R"({"jsonrpc": "2.0", "id": 4, "result": true})", -1, QVariant()},
        {R"({"jsonrpc": "2.0", "id": "3", "result": true})", -1, QVariant()},
        {R"({"jsonrpc": "2.0", "id": null, "result": true})", -1, QVariant()},
        {R"({"jsonrpc": "1.0", "id": 3, "result": true})", -1, QVariant()},
        {R"({"jsonrpc": 2.0, "id": 3, "result": true})", -1, QVariant()},
        {R"({"id": 3, "result": true})", -1, QVariant()},
        {R"([{"jsonrpc": "2.0", "id": 3, "result": true}])", -1, QVariant()},
        {"", -1, QVariant()},
        {"{", -1, QVariant()},
    };
    for (const auto& c : cases) {
        const rpc::response r = rpc::parse_response(c.body, 3);
        EXPECT_EQ(r.code, c.code) << c.body;
        EXPECT_EQ(r.value(), c.value) << c.body;
        // The message is empty exactly when the code is 0.
        EXPECT_EQ(r.message.isEmpty(), c.code == 0) << c.body;
    }
}

TEST(rpc_response, object_result_fills_members_only)
{
    const rpc::response r = rpc::parse_response(R"({"jsonrpc": "2.0", "id": 1, "result": {"a": 1, "b": [2]}})", 1);
    EXPECT_EQ(r.code, 0);
    // The members are filled instead of the value; nested arrays stay reachable as lists, and an
    // absent name gives the fallback 9.
    EXPECT_FALSE(r.value().isValid());
    EXPECT_EQ(r.member("a").toInt(), 1);
    EXPECT_EQ(r.member("b").toList().size(), 1);
    EXPECT_EQ(r.member("c", 9).toInt(), 9);
}

}  // namespace
