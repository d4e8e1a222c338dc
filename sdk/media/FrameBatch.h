// Several parsed frames of one media channel handed to its user in one message: the frames one
// receive of the link completed, in stream order. Filled by the channel's handler, then read by the
// user's; shared only through its reference count.
#pragma once

#include "media/FrameInfo.h"

#include <cstddef>
#include <vector>

namespace ULVR_LIB {

class CFrameBatch : public XBASIC::CXObject {
public:
    CFrameBatch() = default;
    ~CFrameBatch() override;
    CFrameBatch(const CFrameBatch&) = delete;
    CFrameBatch& operator=(const CFrameBatch&) = delete;

    // Room for n frames, so that adding them allocates once.
    void Reserve(std::size_t n) { m_frames.reserve(n); }
    // Takes over one reference of the frame.
    void Add(NSXPTL::FRAME_INFO* frame) { m_frames.push_back(frame); }
    const std::vector<NSXPTL::FRAME_INFO*>& Frames() const { return m_frames; }

private:
    std::vector<NSXPTL::FRAME_INFO*> m_frames;
};

}  // namespace ULVR_LIB
