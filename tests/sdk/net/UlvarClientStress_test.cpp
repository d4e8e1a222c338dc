// 1,000 client objects over loopback against one echo server, each sending and closing at random
// over several connections: every send is answered exactly once, every connection is made, and
// nothing is left behind.
#include "ClientRuntime.h"
#include "LoopbackPeers.h"

#include "base/TickClock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWantedClients = 1000;
constexpr int kRounds = 3;
constexpr int kSendsPerRound = 4;

// Runs its own script on its handler: on every connection it sends a few messages and then,
// at random, closes at once (with sends in flight) or after the answers came; then it connects
// again until its rounds are done.
class ScriptedClient : public CUlvarClient {
public:
    ScriptedClient(std::uint16_t port, unsigned seed, std::atomic<int>& finished)
        : CUlvarClient(NET_TYPE_IOEVENT_TCP, 4096), m_port(port), m_random(seed), m_finished(finished),
          m_results(kRounds * kSendsPerRound)
    {
        for (auto& count : m_results)
            count.store(0);
    }

    int OnConnect(int result) override
    {
        if (result < 0) {
            ++m_failedConnects;
            return 0;
        }
        m_pendingInRound = kSendsPerRound;
        for (int i = 0; i < kSendsPerRound; ++i) {
            const std::string text(1 + m_random() % 3000, static_cast<char>('a' + i));
            SendCopy(text.data(), static_cast<int>(text.size()), 0, m_round * kSendsPerRound + i, 0);
        }
        if (m_random() % 2 == 0)
            NextRound();
        return 0;
    }
    int OnDisConnect(int) override
    {
        ++m_disconnects;
        return 0;
    }
    int OnReady() override { return 0; }
    int OnSendResult(int, XBASIC::IReferable*, int sendId) override
    {
        if (sendId >= 0 && sendId < static_cast<int>(m_results.size()))
            ++m_results[static_cast<std::size_t>(sendId)];
        else
            ++m_strayResults;
        if (sendId / kSendsPerRound == m_round && --m_pendingInRound == 0)
            NextRound();
        return 0;
    }

    bool EveryResultCame() const
    {
        for (const auto& count : m_results)
            if (count.load() == 0)
                return false;
        return true;
    }
    bool EveryResultOnce() const
    {
        for (const auto& count : m_results)
            if (count.load() != 1)
                return false;
        return m_strayResults.load() == 0;
    }
    int FailedConnects() const { return m_failedConnects.load(); }
    int Disconnects() const { return m_disconnects.load(); }

private:
    void NextRound()
    {
        if (m_round >= kRounds)
            return;
        ++m_round;
        Close();
        if (m_round < kRounds)
            ConnectTo("127.0.0.1", m_port, 0, 0, 0, 0);
        else
            ++m_finished;
    }

    std::uint16_t m_port;
    std::minstd_rand m_random;
    std::atomic<int>& m_finished;
    std::vector<std::atomic<int>> m_results;
    std::atomic<int> m_strayResults{0};
    std::atomic<int> m_failedConnects{0};
    std::atomic<int> m_disconnects{0};
    int m_round = 0;
    int m_pendingInRound = 0;
};

// As many clients as the descriptor limit allows (each needs two descriptors here), at most 1,000.
int ClientsForDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    const long fit = (static_cast<long>(limit.rlim_cur) - 256) / 2;
    return static_cast<int>(std::min<long>(kWantedClients, fit));
}

TEST(UlvarClientStress, thousand_clients_sending_and_closing_at_random_answer_every_send_once)
{
    const int clients = ClientsForDescriptorLimit();
    ASSERT_GE(clients, 100) << "too few descriptors for the stress";
    sdktest::ClientRuntime runtime;
    const int before = sdktest::OpenSockets();
    std::atomic<int> finished{0};
    std::vector<ScriptedClient*> all;
    {
        sdktest::LoopbackServer echo(sdktest::LoopbackServer::Mode::echo, std::string(), 4096);
        for (int i = 0; i < clients; ++i) {
            auto* client = new ScriptedClient(echo.Port(), static_cast<unsigned>(i + 1), finished);
            client->AddRef();
            all.push_back(client);
            client->ConnectTo("127.0.0.1", echo.Port(), 0, 0, 0, 0);
        }
        const auto answered = [&] {
            if (finished.load() != clients)
                return false;
            for (ScriptedClient* client : all)
                if (!client->EveryResultCame())
                    return false;
            return true;
        };
        EXPECT_TRUE(sdktest::WaitFor(answered, 60000)) << finished.load() << " of " << clients << " finished";
        // Destroyed first, so that no answer can still come: then each send has exactly one.
        for (ScriptedClient* client : all)
            XBASIC::DestroyObject(client->GetHandle(), 0);
        int wrong = 0;
        int failedConnects = 0;
        for (ScriptedClient* client : all) {
            wrong += client->EveryResultOnce() ? 0 : 1;
            failedConnects += client->FailedConnects();
            client->Release();
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(failedConnects, 0);
    }
    XBASIC::DrainReleaseQueue();
    // Sockets may still be closing on the runtime's threads once the clients are destroyed: a
    // minute is long against a thousand closes on a busy machine.
    EXPECT_TRUE(sdktest::WaitFor([&] { return sdktest::OpenSockets() <= before; }, 60000))
        << sdktest::OpenSockets() << " sockets open, " << before << " before";
}

}  // namespace
