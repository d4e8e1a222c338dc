#include "media/FrameBatch.h"

namespace ULVR_LIB {

CFrameBatch::~CFrameBatch()
{
    for (NSXPTL::FRAME_INFO* frame : m_frames)
        frame->Release();
}

}  // namespace ULVR_LIB
