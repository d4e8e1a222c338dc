// Many message objects passing tokens to each other from every worker, with replies, destroys and
// re-creates, timers and synchronous waits: every send is accounted for at the end and no object
// or message is left behind. Under ThreadSanitizer the same run checks the lock order of calls
// through handles.
#include "RuntimeScope.h"

#include "base/MsgBroadcast.h"
#include "base/WaitMsg.h"
#include "base/XTimer.h"

#include <gtest/gtest.h>

#include <random>

using namespace XBASIC;
using sdktest::RuntimeScope;
using sdktest::WaitFor;

namespace {

constexpr int kPeers = 64;
constexpr int kToken = 1000;
constexpr int kRequest = 2000;
constexpr int kDie = 3000;
constexpr int kTimerTick = 4000;

struct Ledger {
    std::atomic<long> sends{0};
    std::atomic<long> handled{0};
    std::atomic<long> undelivered{0};
    std::atomic<long> dropped{0};
    std::atomic<long> finished{0};
    std::atomic<long> timerTicks{0};
    std::atomic<long> handleCalls{0};
    std::atomic<std::int32_t> handles[kPeers];
};

Ledger* g_ledger = nullptr;

std::uint32_t Random(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A token is a message 1000 with param2 = hops left and param3 = the token's random state.
class Peer : public CMSGObject {
public:
    Peer()
    {
        ++Live();
        m_timer = XB_SetXTimer(GetHandle(), 20, XMSG::NewMsg(kTimerTick), -1);
    }
    ~Peer() override { --Live(); }

    static std::atomic<int>& Live()
    {
        static std::atomic<int> live{0};
        return live;
    }

    // Passes the token on to a random peer; a dead one (destroyed meanwhile) is counted and
    // another is tried, so every token runs all its hops.
    static void Forward(XHandle from, int hops, std::uint32_t state)
    {
        for (;;) {
            XHandle target = g_ledger->handles[Random(state) % kPeers].load();
            ++g_ledger->sends;
            if (SendMsg(target, XMSG::NewMsgFrom(from, kToken, 0, hops, static_cast<int>(state))) != EE_OBJ_NOT_EXIST)
                return;
            ++g_ledger->undelivered;
        }
    }

    int OnMsg(XMSG* m) override
    {
        switch (m->id) {
        case kToken:
            OnToken(m);
            break;
        case kRequest:
            ReplyMsg(m, 7);
            break;
        case kDie:
            DestroySelf();
            break;
        case kTimerTick:
            ++g_ledger->timerTicks;
            break;
        default:
            break;
        }
        return CMSGObject::OnMsg(m);
    }

    void OnDropMsg(XMSG* m) override
    {
        if (m->id != kToken)
            return;
        ++g_ledger->dropped;
        // Posting from here runs inside a destruction: it must not take a table lock while the
        // queue lock is held.
        Forward(-1, m->param2, static_cast<std::uint32_t>(m->param3));
    }

    void OnDestroy(int value) override
    {
        if (XMSG* timer = XB_KillXTimer(m_timer))
            timer->Release();
        CMSGObject::OnDestroy(value);
    }

private:
    void OnToken(XMSG* m)
    {
        ++g_ledger->handled;
        std::uint32_t state = static_cast<std::uint32_t>(m->param3);
        Random(state);
        // Calls through handles of other objects, from inside a handler, under their table locks.
        XHandle other = g_ledger->handles[state % kPeers].load();
        SetObjIntAttr(other, 1, static_cast<int>(state));
        GetObjIntAttr(g_ledger->handles[(state >> 8) % kPeers].load(), 1, 0);
        CancelObjMsg(other, 0, 0, -1, 0, 0, nullptr);
        g_ledger->handleCalls += 3;
        if (--m->param2 <= 0) {
            ++g_ledger->finished;
            return;
        }
        if (state % 4 == 0 && m->sender != -1) {
            m->param3 = static_cast<int>(state);
            ++g_ledger->sends;
            if (ReplyMsg(m, 0) == EE_OBJ_NOT_EXIST) {
                ++g_ledger->undelivered;
                Forward(GetHandle(), m->param2, state);
            }
            return;
        }
        Forward(GetHandle(), m->param2, state);
    }

    int m_timer = 0;
};

}  // namespace

TEST(RuntimeStress, tokens_replies_destroys_timers_and_waits_account_for_every_message)
{
    constexpr int kTokens = 640;
    constexpr int kHops = 1563;  // about a million sends in all
    Ledger ledger;
    g_ledger = &ledger;
    {
        RuntimeScope runtime(8);
        for (auto& handle : ledger.handles)
            handle = (new Peer)->GetHandle();

        std::atomic<bool> stop{false};
        // Destroys and re-creates peers three ways: directly, through the manager, from inside.
        std::thread churn([&] {
            std::uint32_t state = 12345;
            int round = 0;
            while (!stop.load()) {
                int slot = static_cast<int>(Random(state) % kPeers);
                XHandle old = ledger.handles[slot].exchange((new Peer)->GetHandle());
                switch (round++ % 3) {
                case 0:
                    DestroyObject(old, 0);
                    break;
                case 1:
                    DestroyObjectAsyn(old);
                    break;
                default:
                    SendMsg(old, XMSG::NewMsg(kDie));
                    break;
                }
                DrainReleaseQueue();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::atomic<long> answered{0};
        std::atomic<long> dead{0};
        std::atomic<long> timedOut{0};
        std::vector<std::thread> waiters;
        for (int w = 0; w < 2; ++w)
            waiters.emplace_back([&, w] {
                std::uint32_t state = 777u + static_cast<std::uint32_t>(w);
                while (!stop.load()) {
                    XMSG* reply = SendMsgAndWait(ledger.handles[Random(state) % kPeers].load(), XMSG::NewMsg(kRequest),
                                                 500, kRequest);
                    if (reply == nullptr) {
                        ++timedOut;
                        continue;
                    }
                    if (reply->param1 == 7)
                        ++answered;
                    else if (reply->param1 == EE_OBJ_NOT_EXIST)
                        ++dead;
                    reply->Release();
                }
            });

        std::uint32_t state = 99;
        for (int t = 0; t < kTokens; ++t)
            Peer::Forward(-1, kHops, Random(state));
        bool done = WaitFor([&] { return ledger.finished.load() == kTokens; }, 300000);
        stop = true;
        churn.join();
        for (auto& waiter : waiters)
            waiter.join();
        ASSERT_TRUE(done) << ledger.finished.load() << " of " << kTokens << " tokens finished";

        EXPECT_EQ(ledger.sends.load(), ledger.handled.load() + ledger.undelivered.load() + ledger.dropped.load());
        EXPECT_GE(ledger.handled.load(), static_cast<long>(kTokens) * kHops);
        EXPECT_GT(ledger.timerTicks.load(), 0);
        EXPECT_GT(answered.load(), 0);
        std::printf("sends %ld handled %ld undelivered %ld dropped %ld timer ticks %ld waits %ld/%ld/%ld\n",
                    ledger.sends.load(), ledger.handled.load(), ledger.undelivered.load(), ledger.dropped.load(),
                    ledger.timerTicks.load(), answered.load(), dead.load(), timedOut.load());

        for (auto& handle : ledger.handles)
            DestroyObject(handle.load(), 0);
        // Peers told to die or handed to the manager may still be on their way out.
        ASSERT_TRUE(WaitFor([] { return sdktest::RegisteredObjects() == 1; }));
        EXPECT_TRUE(WaitFor([] {
            DrainReleaseQueue();
            return Peer::Live().load() == 0;
        }));
        testing::internal::CaptureStdout();
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "objects left at stop";
    EXPECT_EQ(Peer::Live().load(), 0);
    g_ledger = nullptr;
}
