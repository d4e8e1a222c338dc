#include "base/XData.h"
#include "base/XIndex.h"
#include "base/XMSG.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every test leaves the pool as it found it: empty, size 0.
class XMSGTest : public testing::Test {
protected:
    void TearDown() override { XMSG::ClearPool(); }
};

class Counted : public XBASIC::CXObject {
public:
    explicit Counted(std::atomic<int>& destroyed) : m_destroyed(destroyed) { }
    ~Counted() override { ++m_destroyed; }

private:
    std::atomic<int>& m_destroyed;
};

}  // namespace

TEST_F(XMSGTest, pool_is_filled_up_front_and_a_full_pool_deletes_released_messages)
{
    XMSG::SetPoolSize(2048);
    EXPECT_EQ(XMSG::GetPooledCount(), 2048);
    XMSG* extra = new XMSG;
    extra->AddRef();
    EXPECT_EQ(extra->Release(), 0);
    EXPECT_EQ(XMSG::GetPooledCount(), 2048);

    XMSG* taken = XMSG::NewMsg(1);
    EXPECT_EQ(XMSG::GetPooledCount(), 2047);
    taken->AddRef();
    taken->Release();
    EXPECT_EQ(XMSG::GetPooledCount(), 2048);

    XMSG::ClearPool();
    EXPECT_EQ(XMSG::GetPooledCount(), 0);
    XMSG* after = XMSG::NewMsg(2);
    after->AddRef();
    after->Release();
    EXPECT_EQ(XMSG::GetPooledCount(), 0);
}

TEST_F(XMSGTest, pooled_messages_are_reused_first_in_first_out)
{
    XMSG::SetPoolSize(0);
    XMSG::SetPoolSize(3);
    XMSG* a = XMSG::NewMsg(1);
    XMSG* b = XMSG::NewMsg(2);
    XMSG* c = XMSG::NewMsg(3);
    for (XMSG* m : {b, a, c}) {
        m->AddRef();
        m->Release();
    }
    EXPECT_EQ(XMSG::NewMsg(4), b);
    EXPECT_EQ(XMSG::NewMsg(5), a);
    EXPECT_EQ(XMSG::NewMsg(6), c);
    for (XMSG* m : {a, b, c}) {
        m->AddRef();
        m->Release();
    }
}

TEST_F(XMSGTest, messages_built_and_released_on_many_threads_never_grow_the_pool_beyond_its_size)
{
    // Every thread keeps a shard of its own; the size is still one size for all of them.
    XMSG::SetPoolSize(100);
    std::vector<std::thread> threads;
    std::vector<XMSG*> handedOver[8];
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &handedOver] {
            for (int round = 0; round < 200; ++round) {
                std::vector<XMSG*> held;
                for (int i = 0; i < 50; ++i) {
                    held.push_back(XMSG::NewMsg(i));
                    held.back()->AddRef();
                }
                // Half go back here, half are left for the next thread to release.
                for (std::size_t i = 0; i < held.size(); ++i) {
                    if (i % 2 == 0)
                        held[i]->Release();
                    else
                        handedOver[t].push_back(held[i]);
                }
                EXPECT_LE(XMSG::GetPooledCount(), 100);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    threads.clear();
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &handedOver] {
            for (XMSG* m : handedOver[(t + 1) % 8])
                m->Release();
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(XMSG::GetPooledCount(), 100);
    // One thread takes them all back, then the pool is empty.
    std::vector<XMSG*> all;
    for (int i = 0; i < 100; ++i) {
        all.push_back(XMSG::NewMsg(i));
        all.back()->AddRef();
    }
    EXPECT_EQ(XMSG::GetPooledCount(), 0);
    for (XMSG* m : all)
        m->Release();
    EXPECT_EQ(XMSG::GetPooledCount(), 100);
}

TEST_F(XMSGTest, builders_fill_every_field)
{
    std::atomic<int> destroyed{0};
    auto* object = new Counted(destroyed);
    char bytes[4] = {1, 2, 3, 4};
    int user = 0;
    XMSG* m = XMSG::NewMsgFrom(77, 1001, 1, 2, 3, bytes, "text", object, 4, &user);
    m->AddRef();
    EXPECT_EQ(static_cast<int>(m->sender), 77);
    EXPECT_EQ(m->id, 1001);
    EXPECT_EQ(m->param1 + m->param2 * 10 + m->param3 * 100 + m->param4 * 1000, 4321);
    EXPECT_EQ(m->pData, bytes);
    EXPECT_STREQ(m->GetStr(), "text");
    EXPECT_EQ(m->pObject, object);
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(m->pUserData, &user);
    EXPECT_EQ(m->reserved, 0);
    EXPECT_EQ(m->IdHandle(), 0);
    m->Release();
    EXPECT_EQ(destroyed.load(), 1);

    XMSG* s = XMSG::NewStrMsg(5, 9, nullptr);
    EXPECT_STREQ(s->GetStr(), "");
    EXPECT_EQ(static_cast<int>(s->sender), -1);
    s->AddRef();
    s->Release();
    EXPECT_EQ(static_cast<int>(XMSG().sender), 0x7FFFFFFF);
}

TEST_F(XMSGTest, set_object_keeps_an_attached_object_and_refuses_itself)
{
    auto* data = new XData("abc", 3, 1);
    XMSG* m = XMSG::NewObjMsg(1, 0, data);
    m->AddRef();
    EXPECT_EQ(data->RefCount(), 1);
    m->SetObject(data);
    EXPECT_EQ(data->RefCount(), 1);
    m->SetObject(m);
    EXPECT_EQ(m->pObject, data);
    data->AddRef();
    m->SetObject(nullptr);
    EXPECT_EQ(data->RefCount(), 1);
    EXPECT_EQ(m->pObject, nullptr);
    data->Release();
    m->Release();
}

TEST_F(XMSGTest, id_handles_register_once_and_leave_the_table_with_the_message)
{
    XMSG* m = XMSG::NewMsg(1);
    m->AddRef();
    int id = m->GetId();
    EXPECT_NE(id, 0);
    EXPECT_EQ(m->GetId(), id);
    EXPECT_EQ(m->IsIdValid(), 1);
    m->FreeId();
    EXPECT_EQ(m->IsIdValid(), 0);
    int second = m->GetId();
    EXPECT_NE(second, id);
    m->Release();
    EXPECT_EQ(XBASIC::TakeMsgById(second), nullptr);
    EXPECT_EQ(XBASIC::GetMsgIdTable().IsValid(second), 0);
}

TEST_F(XMSGTest, take_by_id_hands_out_an_owned_reference)
{
    XMSG* m = XMSG::NewMsg(1);
    m->AddRef();
    int id = m->GetId();
    XMSG* taken = XBASIC::TakeMsgById(id);
    ASSERT_EQ(taken, m);
    EXPECT_EQ(m->RefCount(), 2);
    EXPECT_EQ(m->IsIdValid(), 0);
    EXPECT_EQ(XBASIC::TakeMsgById(id), nullptr);
    taken->Release();
    m->Release();

    // A floating message is withdrawn but not handed out: nobody would own it.
    XMSG* floating = XMSG::NewMsg(2);
    int floatingId = floating->GetId();
    EXPECT_EQ(XBASIC::TakeMsgById(floatingId), nullptr);
    EXPECT_EQ(floating->IsIdValid(), 0);
    floating->AddRef();
    floating->Release();
}

// The message is released by its last holder on one thread while another thread takes it by id:
// the taker either gets a reference it owns or nothing, never a message on its way to the pool.
TEST_F(XMSGTest, take_by_id_racing_the_last_release_never_resurrects_the_message)
{
    XMSG::SetPoolSize(64);
    constexpr int kRounds = 20000;
    std::atomic<int> round{-1};
    std::atomic<int> id{0};
    std::atomic<int> done{-1};
    int taken = 0;
    std::thread taker([&] {
        for (int r = 0; r < kRounds; ++r) {
            // Yield while waiting: two threads spinning on each other without it take a whole time
            // slice per round on a busy machine.
            while (round.load() < r)
                std::this_thread::yield();
            if (XMSG* m = XBASIC::TakeMsgById(id.load())) {
                ++taken;
                m->Release();
            }
            done.store(r);
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        XMSG* m = XMSG::NewMsg(r);
        m->AddRef();
        id.store(m->GetId());
        round.store(r);
        m->Release();
        while (done.load() < r)
            std::this_thread::yield();
    }
    taker.join();
    EXPECT_EQ(XMSG::GetPooledCount(), 64);
    SUCCEED() << taken << " takes won the race";
}

TEST_F(XMSGTest, releasing_a_floating_message_reports_and_keeps_it)
{
    XMSG* m = XMSG::NewMsg(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m->Release(), -1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Check Please Error(XMSG)!\n");
    m->AddRef();
    m->AddRef();
    EXPECT_EQ(m->Release(), 0);
}

// A holder that releases a message it no longer owns, once the pool has it back, would put it in
// the pool twice and hand it to two owners later; checked builds stop there.
TEST(XMSGCounts, a_message_released_to_0_again_while_pooled_stops_a_checked_build)
{
#ifndef ULVAR_COUNT_CHECKS
    GTEST_SKIP() << "count checks are built in debug and sanitizer builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            XMSG::SetPoolSize(4);
            XMSG* m = XMSG::NewMsg(1);
            m->AddRef();
            m->Release();
            // The dead-handle idiom of SendMsg on a stale pointer.
            if (m->AddRef() != 0)
                m->Release();
        },
        "released to 0 twice");
#endif
}
