/*
 * Moves cut frames from a parser to its reader through m_frames: a queued pointer owns one
 * reference, which the pop methods pass on to the caller, while ClearFrames and the skipping in
 * PopKeyFrame give it back.
 */
#include "media/Stream.h"

CStream::CStream(IDataParserUser* user, int max) : CDataParser(user, max) { }

CStream::~CStream()
{
    ClearFrames();
}

int CStream::PutData(const char* data, int n)
{
    return InputData(data, n);
}

void CStream::PushFrame(NSXPTL::FRAME_INFO* frame)
{
    m_frames.push_back(frame);
}

NSXPTL::FRAME_INFO* CStream::PopFrame()
{
    if (m_frames.empty())
        return nullptr;
    NSXPTL::FRAME_INFO* frame = m_frames.front();
    m_frames.pop_front();
    return frame;
}

NSXPTL::FRAME_INFO* CStream::PopKeyFrame()
{
    // Frames passed over are lost to later pops too: a queue without a video key frame comes out
    // empty, not untouched.
    while (!m_frames.empty()) {
        NSXPTL::FRAME_INFO* frame = m_frames.front();
        if (frame->type == NSXPTL::FRAME_TYPE_VIDEO && frame->subtype == NSXPTL::FRAME_SUBTYPE_KEY) {
            m_frames.pop_front();
            return frame;
        }
        m_frames.pop_front();
        frame->Release();
    }
    return nullptr;
}

NSXPTL::FRAME_INFO* CStream::PopFrameFlush()
{
    return PopFrame();
}

void CStream::ClearFrames()
{
    for (NSXPTL::FRAME_INFO* frame : m_frames)
        frame->Release();
    m_frames.clear();
}

int CStream::GetKeyInterval()
{
    return 2;
}
