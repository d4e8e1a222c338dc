// "scan_devices" finds devices by real broadcast, so it runs only inside a network namespace
// of its own (ctest runs each case so).
#include "commands_fixture.h"
#include "support/private_namespace.h"

namespace {

class commands_in_namespace : public commands_test {
protected:
    void SetUp() override
    {
        if (!test_support::in_private_namespace())
            GTEST_SKIP() << "broadcasts only inside a private network namespace: run under tools/netns-run";
        commands_test::SetUp();
    }
};

}  // namespace

TEST_F(commands_in_namespace, a_single_scan_fills_the_list_and_a_continuous_one_stops_on_request)
{
    ASSERT_TRUE(devsim.start_random(3, quick, QJsonObject{{"any", true}, {"broadcast_answers", true}}))
        << devsim.error().toStdString();
    make_core(true);
    QObject::connect(&c->commands(), &command_executor::console_output, &view,
                     [this](const QString& html) { console.append(html); });
    QObject::connect(&c->commands().processor(), &cmd_processor::queue_stopped, &view, [this] { ++stopped; });

    run({"devices.scan"});
    EXPECT_TRUE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("3"));
    EXPECT_EQ(plain().last(), QStringLiteral("Devices found: 3"));
    EXPECT_EQ(c->flows().task_manager().flow_count(), 3);

    run({"devices.scan START --targets=50"});
    EXPECT_TRUE(last().success);
    run({"devices.scan start"});
    EXPECT_FALSE(last().success);
    EXPECT_EQ(last().text, QStringLiteral("Already scanning"));
    run({"devices.scan stop"});
    EXPECT_TRUE(last().success);
    ASSERT_TRUE(wait_until([&] { return !c->flows().device_scanner().is_running(); }, 60000));
}

TEST_F(commands_in_namespace, devices_register_reaches_the_registration_service_of_the_installation)
{
    // The namespace gives the operator's interface (veth0) a MAC and an address of its own.
    start(1, true);
    const test_support::devsim_device& d = devsim.device(0);
    // A line as a scan makes it: with the device's MAC.
    task_element e = task_element::with_new_ident();
    e.endpoint.name = d.id;
    e.endpoint.host = d.address;
    e.endpoint.mac = d.mac;
    e.device = endpoint::to_device(e.endpoint);
    c->flows().add_task_element(e);

    run({"devices.register all"});
    EXPECT_TRUE(last().success) << last().text.toStdString();
    const QJsonArray calls = service.requests(QStringLiteral("rpc"));
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject call = calls[0].toObject();
    EXPECT_EQ(call["method"].toString(), QStringLiteral("register_cloud_mac"));
    const QJsonArray params = call["params"].toArray();
    ASSERT_EQ(params.size(), 4);
    EXPECT_EQ(params[0].toString(), d.mac);
    EXPECT_EQ(params[3].toString(), QStringLiteral("10.213.0.1"));
}
