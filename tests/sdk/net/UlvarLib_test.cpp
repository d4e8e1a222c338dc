// The networking library's start and stop: repeated, a second start doing nothing, and a client on
// the completion port working after every start. Broadcast and MAC addresses: DevSearcher_test.cpp
// (they need the test's own network namespace).
#include "ClientRuntime.h"
#include "LoopbackPeers.h"

#include "../base/StdoutCapture.h"
#include "../base/RunOnTestClock.h"

#include "base/XBasic.h"
#include "net/UlvarLib.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sdktest::RunOnTestClock;
using sdktest::TestClient;
using Event = sdktest::TestClient::Event;

namespace {

TEST(UlvarLib, starts_and_stops_repeatedly_and_a_second_start_does_nothing)
{
    sdktest::NetRuntime runtime;
    sdktest::LoopbackServer echo(sdktest::LoopbackServer::Mode::echo);
    ULVAR_UnInit();  // without a start: nothing
    for (int round = 0; round < 2; ++round) {
        StdoutCapture capture;
        ASSERT_EQ(ULVAR_Init(nullptr), 0);
        EXPECT_EQ(ULVAR_Init(nullptr), 0);
        const std::string out = capture.Text();
        EXPECT_EQ(out.find("Ulvar Version 1.0 Time["), 0u) << out;
        EXPECT_EQ(out.find("Ulvar Version", 1), std::string::npos) << "the banner once per start";
        EXPECT_TRUE(ULVAR::GetCompleteIO()->IsRunning());

        auto* client = new TestClient;
        client->AddRef();
        client->ConnectTo("127.0.0.1", echo.Port(), 0, 0, 0, 0);
        ASSERT_TRUE(client->WaitForCount(Event::connect, 1));
        client->Run([&] { client->SendCopy("round", 5, 0, 1, 0); });
        EXPECT_TRUE(client->WaitForReceived(5)) << round;
        XBASIC::DestroyObject(client->GetHandle(), 0);
        client->Release();

        RunOnTestClock(ULVAR_UnInit);
        EXPECT_FALSE(ULVAR::GetCompleteIO()->IsRunning());
    }
}

// A completion-port client still connected at library stop: the stop ends the port with its
// receive armed, and the client, which outlives the stop, looks at that receive on its next timer
// before the runtime goes. The receive comes back to it as failed instead of being freed under it,
// and the client learns that its connection ended.
TEST(UlvarLib, a_completion_client_left_connected_at_library_stop_is_told_its_connection_ended)
{
    sdktest::LoopbackServer echo(sdktest::LoopbackServer::Mode::echo);
    SKT_InstallSelectWorker();
    ASSERT_EQ(XB_Init(nullptr), 0);
    ASSERT_EQ(ULVAR_Init(nullptr), 0);
    auto* client = new TestClient(NET_TYPE_IOEVENT_TCP);
    client->AddRef();
    client->ConnectTo("127.0.0.1", echo.Port(), 0, 0, 0, 0);
    ASSERT_TRUE(client->WaitForCount(Event::connect, 1));
    client->Run([&] { client->SendCopy("armed", 5, 0, 1, 0); });
    ASSERT_TRUE(client->WaitForReceived(5));

    // The library's own order, as the exported stop has it. The client's timer comes due (its
    // period at most) once the port has stopped and before the runtime stops, as in the stop's grace
    // time between the two.
    RunOnTestClock(ULVAR_UnInit);
    sys::advance_tick_for_test(2000);
    ASSERT_TRUE(client->WaitForCount(Event::disconnect, 1));
    RunOnTestClock(XB_UnInit);
    const std::vector<Event> ended = client->EventsOf(Event::disconnect);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].value, EE_SKT_RECV);
    // Stop leaves the object registered nowhere and undestroyed; a host that ends it afterwards
    // finishes it by hand.
    client->FinishDestroy(0);
    XBASIC::DrainReleaseQueue();
    client->Release();
}

}  // namespace
