#include "FrameUnits.h"

#include "media/FrameInfo.h"
#include "media/STDStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace media_test;
using NSXPTL::CFramePool;
using NSXPTL::FRAME_INFO;

namespace {

constexpr int kPoolStreamMax = 4000000;

// A frame of the pool holding n bytes (of fill, when one is given), with one reference for the
// caller.
Frame MakeFilled(CFramePool& pool, int n, char fill = '\0')
{
    FRAME_INFO* f = pool.Make(n);
    if (f == nullptr)
        return Frame();
    if (fill != '\0')
        std::memset(f->Bytes(), fill, static_cast<std::size_t>(n));
    f->Fill(n);
    return Frame(f);
}

// A stream of count units, each a key frame or an other picture of size payload bytes.
std::string PoolPictures(int count, int size)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out +=
            i == 0 ? KeyFrame(0x61C6F4E5, Payload(size, 'k')) : UnitFD(Payload(size, static_cast<char>('a' + i % 26)));
    return out;
}

std::vector<Frame> ParseWhole(CSTDStream& s, const std::string& stream)
{
    EXPECT_EQ(s.PutData(stream.data(), static_cast<int>(stream.size())), 0);
    std::vector<Frame> out;
    while (FRAME_INFO* f = s.PopFrameFlush())
        out.emplace_back(f);
    return out;
}

}  // namespace

TEST(CFramePool, a_released_frame_is_reused_for_one_that_fits_with_every_field_reset)
{
    CFramePool::Owner pool = CFramePool::Create();
    Frame first = MakeFilled(*pool, 100, 'x');
    first->type = NSXPTL::FRAME_TYPE_AUDIO;
    first->codec = 14;
    first->timeStamp = 12345;
    FRAME_INFO* const kept = first.get();
    first.reset();
    EXPECT_EQ(pool->KeptFrames(), 1u);

    FRAME_INFO* again = pool->Make(80);
    ASSERT_EQ(again, kept) << "the kept descriptor comes back";
    EXPECT_EQ(pool->KeptFrames(), 0u);
    EXPECT_EQ(again->RefCount(), 1) << "made with the caller's reference";
    EXPECT_EQ(again->type, NSXPTL::FRAME_TYPE_NONE);
    EXPECT_EQ(again->codec, 0);
    EXPECT_EQ(again->timeStamp, 0);
    EXPECT_EQ(again->frameRate, 25);
    EXPECT_EQ(again->Size(), 0);
    EXPECT_EQ(again->frame, nullptr);
    EXPECT_GE(again->Room(), 80);
    again->Release();
}

// A frame whose bytes outgrew its room comes back with the room it was made with alone: the
// store's bound counts all it keeps.
TEST(CFramePool, a_frame_that_outgrew_its_room_is_kept_with_that_room_alone)
{
    CFramePool::Owner pool = CFramePool::Create();
    Frame grown = MakeFilled(*pool, 100, 'x');
    const int made = grown->Room();
    ASSERT_EQ(grown->Reserve(300000, 100), 0);
    ASSERT_GE(grown->Room(), 300000);
    grown.reset();
    EXPECT_EQ(pool->KeptFrames(), 1u);
    EXPECT_EQ(pool->KeptBytes(), made);
    Frame again = MakeFilled(*pool, 100, 'y');
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Room(), made);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->frame), 100), std::string(100, 'y'));
}

TEST(CFramePool, a_kept_frame_smaller_than_a_new_frame_is_never_reused_for_it)
{
    // Kept rooms, then the size asked: no kept room below it may come back.
    const struct {
        std::vector<int> kept;
        int asked;
    } cases[] = {
        {{100}, 5000}, {{300, 257}, 301}, {{20000, 4000, 1000}, 20481}, {{200000}, 200001}, {{1000, 30000}, 29000},
    };
    for (const auto& c : cases) {
        CFramePool::Owner pool = CFramePool::Create();
        std::vector<Frame> held;
        for (int n : c.kept)
            held.push_back(MakeFilled(*pool, n, 'o'));
        std::vector<std::pair<const FRAME_INFO*, int>> rooms;
        for (const Frame& f : held)
            rooms.emplace_back(f.get(), f->Room());
        held.clear();
        Frame fresh = MakeFilled(*pool, c.asked, 'n');
        ASSERT_TRUE(fresh) << c.asked;
        EXPECT_GE(fresh->Room(), c.asked);
        for (const auto& [frame, room] : rooms) {
            if (room < c.asked) {
                EXPECT_NE(fresh.get(), frame) << "room " << room << " reused for " << c.asked;
            }
        }
        // Every byte written lies in the room (ASan watches the block's end).
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fresh->frame), static_cast<std::size_t>(c.asked)),
                  std::string(static_cast<std::size_t>(c.asked), 'n'));
        EXPECT_EQ(fresh->frame[c.asked], 0);
    }
}

TEST(CFramePool, a_consumer_that_holds_a_thousand_frames_then_frees_them_leaves_at_most_the_bound_kept)
{
    // Small frames meet the count bound, large ones the byte bound.
    for (int size : {160, 20000, 90000}) {
        CFramePool::Owner pool = CFramePool::Create();
        std::vector<Frame> held;
        for (int i = 0; i < 1000; ++i)
            held.push_back(MakeFilled(*pool, size));
        // The consumer frees them on its own thread.
        std::thread consumer([&] { held.clear(); });
        consumer.join();
        EXPECT_LE(pool->KeptFrames(), CFramePool::kKeptFrames) << size;
        EXPECT_LE(pool->KeptBytes(), CFramePool::kKeptBytes) << size;
        EXPECT_GT(pool->KeptFrames(), 0u) << size;
        // The parser takes them all back and the bound still holds.
        for (int i = 0; i < 1000; ++i)
            held.push_back(MakeFilled(*pool, size));
        held.clear();
        EXPECT_LE(pool->KeptFrames(), CFramePool::kKeptFrames) << size;
        EXPECT_LE(pool->KeptBytes(), CFramePool::kKeptBytes) << size;
    }
}

// A steady stream takes the whole store for its next frames and releases them again: the room the
// parser took is free for them, so each round reuses the same descriptors instead of allocating.
TEST(CFramePool, frames_released_after_the_parser_took_the_whole_store_are_kept_again)
{
    // Small frames fill the count bound, large ones the byte bound.
    for (int size : {160, 40000}) {
        CFramePool::Owner pool = CFramePool::Create();
        std::vector<Frame> held;
        held.push_back(MakeFilled(*pool, size));
        const std::size_t fit = std::min<std::size_t>(
            CFramePool::kKeptFrames, static_cast<std::size_t>(CFramePool::kKeptBytes / held.front()->Room()));
        while (held.size() < fit)
            held.push_back(MakeFilled(*pool, size));
        held.clear();
        ASSERT_EQ(pool->KeptFrames(), fit) << size;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < fit; ++i)
                held.push_back(MakeFilled(*pool, size));
            EXPECT_EQ(pool->KeptFrames(), 0u) << size << " round " << round;
            std::thread consumer([&] { held.clear(); });
            consumer.join();
            EXPECT_EQ(pool->KeptFrames(), fit) << size << " round " << round;
            EXPECT_LE(pool->KeptBytes(), CFramePool::kKeptBytes) << size;
        }
    }
}

// One receive of a live link brings a socket buffer's worth of frames (a 1080p stream: six pictures
// and twelve audio frames in 128 KB), and the user's worker may release those of two receives
// before the parser next makes one: all are kept, or the next receives allocate theirs anew.
TEST(CFramePool, two_receives_worth_of_frames_released_before_the_parser_makes_more_are_all_kept)
{
    CFramePool::Owner pool = CFramePool::Create();
    auto receive = [&] {
        std::vector<Frame> frames;
        for (int i = 0; i < 6; ++i) {
            frames.push_back(MakeFilled(*pool, 20000));
            frames.push_back(MakeFilled(*pool, 160));
            frames.push_back(MakeFilled(*pool, 160));
        }
        return frames;
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<Frame> first = receive();
        std::vector<Frame> second = receive();
        ASSERT_EQ(pool->KeptFrames(), 0u) << "round " << round;
        std::thread user([&] {
            first.clear();
            second.clear();
        });
        user.join();
        EXPECT_EQ(pool->KeptFrames(), 36u) << "round " << round;
    }
}

// The parser makes frames while the user's thread checks and releases them: no frame comes back to
// the parser while the user still holds it (its bytes would change under the user), and what the
// store keeps stays within its bounds throughout.
TEST(CFramePool, frames_released_on_another_thread_while_the_parser_makes_more_are_never_handed_out_twice)
{
    CFramePool::Owner pool = CFramePool::Create();
    constexpr int kFrames = 4000;
    const int sizes[] = {160, 20000, 3000, 160, 160};
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<Frame, char>> handed;
    bool done = false;
    int checked = 0;
    int spoiled = 0;
    std::thread user([&] {
        for (;;) {
            std::pair<Frame, char> next;
            {
                std::unique_lock<std::mutex> hold(mutex);
                changed.wait(hold, [&] { return done || !handed.empty(); });
                if (handed.empty())
                    return;
                next = std::move(handed.front());
                handed.pop_front();
            }
            const FRAME_INFO& f = *next.first;
            const std::string bytes(reinterpret_cast<const char*>(f.frame), static_cast<std::size_t>(f.Size()));
            if (bytes != std::string(bytes.size(), next.second))
                ++spoiled;
            ++checked;
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        const char fill = static_cast<char>('A' + i % 50);
        Frame f = MakeFilled(*pool, sizes[i % 5], fill);
        if (!f) {
            ADD_FAILURE() << "no frame " << i;
            break;
        }
        {
            std::lock_guard<std::mutex> hold(mutex);
            handed.emplace_back(std::move(f), fill);
        }
        changed.notify_one();
        EXPECT_LE(pool->KeptFrames(), CFramePool::kKeptFrames);
        EXPECT_LE(pool->KeptBytes(), CFramePool::kKeptBytes);
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        done = true;
    }
    changed.notify_one();
    user.join();
    EXPECT_EQ(checked, kFrames);
    EXPECT_EQ(spoiled, 0) << "frames whose bytes changed while the user held them";
    EXPECT_LE(pool->KeptFrames(), CFramePool::kKeptFrames);
    EXPECT_LE(pool->KeptBytes(), CFramePool::kKeptBytes);
}

TEST(CFramePool, a_store_full_of_sizes_the_stream_no_longer_uses_makes_room_for_the_new_size)
{
    CFramePool::Owner pool = CFramePool::Create();
    std::vector<Frame> held;
    for (std::size_t i = 0; i < CFramePool::kKeptFrames; ++i)
        held.push_back(MakeFilled(*pool, 100, 's'));
    held.clear();
    ASSERT_EQ(pool->KeptFrames(), CFramePool::kKeptFrames);
    const std::int64_t small = pool->KeptBytes();
    // The pictures grow: the miss at the bound drops a small one, so the large one is kept.
    Frame big = MakeFilled(*pool, 50000, 'b');
    big.reset();
    EXPECT_EQ(pool->KeptFrames(), CFramePool::kKeptFrames);
    EXPECT_GE(pool->KeptBytes() - small, 50000 - 256);
    // And taken again for the next large one.
    Frame next = MakeFilled(*pool, 50000, 'b');
    EXPECT_EQ(pool->KeptFrames(), CFramePool::kKeptFrames - 1);
    EXPECT_LT(pool->KeptBytes(), small);
}

TEST(CFramePool, frames_released_on_another_thread_after_their_parser_is_gone_are_freed)
{
    std::vector<Frame> frames;
    {
        RecordingOwner owner;
        CSTDStream s(&owner, kPoolStreamMax);
        frames = ParseWhole(s, PoolPictures(40, 3000));
        ASSERT_EQ(frames.size(), 40u);
        // Some come back while the parser lives, the rest after it ended.
        frames.resize(30);
    }
    std::thread consumer([&] {
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i]->payload[0], i == 0 ? 'k' : 'a' + i % 26) << i;
        frames.clear();
    });
    consumer.join();
    // Leak checking of the ASan build tells whether the pool went with its last frame.
}

TEST(CFramePool, a_parser_ending_while_another_thread_releases_its_frames_frees_each_once)
{
    for (int round = 0; round < 20; ++round) {
        RecordingOwner owner;
        auto s = std::make_unique<CSTDStream>(&owner, kPoolStreamMax);
        std::vector<Frame> frames = ParseWhole(*s, PoolPictures(64, 500));
        ASSERT_EQ(frames.size(), 64u);
        std::atomic<bool> go{false};
        std::thread consumer([&] {
            while (!go.load())
                std::this_thread::yield();
            frames.clear();
        });
        go.store(true);
        s.reset();
        consumer.join();
    }
}

TEST(CSTDStream, frames_made_from_released_ones_carry_the_new_bytes_whole_in_every_split)
{
    // Frames are released as they come, so each next one is made from a kept descriptor; units of
    // growing and shrinking sizes, whole in one input or gathered from pieces.
    std::string stream = KeyFrame(0x61C6F4E5, Payload(700, 'k'));
    for (int size : {50, 5000, 300, 70000, 20, 9000, 9001, 8999, 400000, 10})
        stream += UnitFD(Payload(size, static_cast<char>('a' + size % 26)));
    stream += UnitFA(14, 2, Payload(160, 'u'));
    for (std::size_t piece : {stream.size(), std::size_t{4096}, std::size_t{1000}, std::size_t{17}}) {
        RecordingOwner owner;
        CSTDStream s(&owner, kPoolStreamMax);
        std::string got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t n = std::min(piece, stream.size() - at);
            ASSERT_EQ(s.PutData(stream.data() + at, static_cast<int>(n)), 0);
            while (FRAME_INFO* f = s.PopFrame()) {
                got.append(reinterpret_cast<const char*>(f->frame), static_cast<std::size_t>(f->frameLength));
                EXPECT_EQ(f->frame[f->frameLength], 0);
                f->Release();
            }
        }
        while (FRAME_INFO* f = s.PopFrameFlush()) {
            got.append(reinterpret_cast<const char*>(f->frame), static_cast<std::size_t>(f->frameLength));
            f->Release();
        }
        EXPECT_TRUE(got == stream) << "piece " << piece;
    }
}
