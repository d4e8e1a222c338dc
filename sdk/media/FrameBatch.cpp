/*
 * Builds a batch and its frame list with a single allocation, and gives back one reference per
 * frame when the batch is destroyed.
 */
#include "media/FrameBatch.h"

#include <algorithm>
#include <new>

namespace ULVR_LIB {

static_assert(sizeof(CFrameBatch) % alignof(NSXPTL::FRAME_INFO*) == 0, "the list behind the batch is aligned");

CFrameBatch* CFrameBatch::New(const std::vector<NSXPTL::FRAME_INFO*>& frames)
{
    void* block = ::operator new(sizeof(CFrameBatch) + frames.size() * sizeof(NSXPTL::FRAME_INFO*));
    auto* batch = new (block) CFrameBatch(frames.size());
    std::copy(frames.begin(), frames.end(), batch->Slots());
    return batch;
}

CFrameBatch::~CFrameBatch()
{
    // The slots are raw pointers without destructors, so each reference must be released here.
    NSXPTL::FRAME_INFO** slots = Slots();
    for (std::size_t i = 0; i < m_count; ++i)
        slots[i]->Release();
}

}  // namespace ULVR_LIB
