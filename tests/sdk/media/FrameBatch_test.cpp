/*
 * Follows reference counts to show that a batch takes over one reference per frame and gives it
 * back when its own last reference goes.
 */
#include "media/FrameBatch.h"
#include "media/FrameInfo.h"

#include <gtest/gtest.h>

#include <vector>

using NSXPTL::CFramePool;
using NSXPTL::FRAME_INFO;
using ULVR_LIB::CFrameBatch;

TEST(CFrameBatch, holds_the_frames_in_order_and_releases_each_once_when_it_goes)
{
    CFramePool::Owner pool = CFramePool::Create();
    std::vector<FRAME_INFO*> frames;
    for (int i = 0; i < 40; ++i) {
        FRAME_INFO* f = pool->Make(100 + i);
        ASSERT_NE(f, nullptr);
        f->Fill(100 + i);
        f->AddRef();  // the test's own, beside the one the batch takes over
        frames.push_back(f);
    }
    CFrameBatch* batch = CFrameBatch::New(frames);
    // New counts no reference for its caller: the single Release below ends the batch.
    batch->AddRef();
    ASSERT_EQ(batch->Frames().size(), frames.size());
    std::size_t i = 0;
    for (FRAME_INFO* f : batch->Frames())
        EXPECT_EQ(f, frames[i++]);
    batch->Release();
    for (FRAME_INFO* f : frames)
        EXPECT_EQ(f->RefCount(), 1);
    for (FRAME_INFO* f : frames)
        f->Release();
    // Each of the 40 went back once, at its second release.
    EXPECT_EQ(pool->KeptFrames(), frames.size());
}
