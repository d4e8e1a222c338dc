// The networking library's start and stop: repeated, a second start doing nothing, and a client on
// the completion port working after every start. Broadcast and MAC addresses: DevSearcher_test.cpp
// (they need the test's own network namespace).
#include "ClientRuntime.h"
#include "LoopbackPeers.h"

#include "../base/StdoutCapture.h"

#include "net/UlvarLib.h"

#include <gtest/gtest.h>

#include <string>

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

        ULVAR_UnInit();
        EXPECT_FALSE(ULVAR::GetCompleteIO()->IsRunning());
    }
}

}  // namespace
