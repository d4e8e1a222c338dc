// Several parsed frames of one media channel handed to its user in one message: the frames one
// receive of the link completed, in stream order. Filled by the channel's handler, then read by the
// user's; shared only through its reference count. The batch and its list of frames are one block
// of memory: one allocation per receive, made on the channel's thread and freed on the user's.
#pragma once

#include "media/FrameInfo.h"

#include <cstddef>
#include <vector>

namespace ULVR_LIB {

class CFrameBatch final : public XBASIC::CXObject {
public:
    // The batch's frames, in stream order.
    class Range {
    public:
        Range(NSXPTL::FRAME_INFO* const* first, std::size_t n) : m_first(first), m_n(n) { }
        NSXPTL::FRAME_INFO* const* begin() const { return m_first; }
        NSXPTL::FRAME_INFO* const* end() const { return m_first + m_n; }
        std::size_t size() const { return m_n; }

    private:
        NSXPTL::FRAME_INFO* const* m_first;
        std::size_t m_n;
    };

    // A batch of the frames (count 0, as every object is born), taking over one reference of each.
    static CFrameBatch* New(const std::vector<NSXPTL::FRAME_INFO*>& frames);
    ~CFrameBatch() override;
    CFrameBatch(const CFrameBatch&) = delete;
    CFrameBatch& operator=(const CFrameBatch&) = delete;
    // The block New took, whole.
    static void operator delete(void* block) { ::operator delete(block); }

    Range Frames() const { return Range(Slots(), m_count); }

private:
    explicit CFrameBatch(std::size_t n) : m_count(n) { }
    // The list lies right behind the object, in the same block (hence final: a subclass would
    // lie over it).
    NSXPTL::FRAME_INFO** Slots() const
    {
        return reinterpret_cast<NSXPTL::FRAME_INFO**>(const_cast<CFrameBatch*>(this) + 1);
    }

    const std::size_t m_count;
};

}  // namespace ULVR_LIB
