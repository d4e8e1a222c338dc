// A byte-stream framer that keeps the frames it cut in a first-in first-out queue of frame
// descriptors. Not locked: its owner feeds and drains it from one thread.
#pragma once

#include "base/DataParser.h"
#include "media/FrameInfo.h"

#include <deque>

class CStream : public CDataParser {
public:
    CStream(IDataParserUser* user, int max);
    ~CStream() override;

    // InputData under another name.
    virtual int PutData(const char* data, int n);
    // Pops and releases frames until a video key frame is at the front and returns it; null when
    // none is queued. The returned frame carries one reference for the caller.
    virtual NSXPTL::FRAME_INFO* PopKeyFrame();
    // The oldest frame (one reference for the caller), or null.
    virtual NSXPTL::FRAME_INFO* PopFrame();
    // As PopFrame here; a stream that holds back a last unit completes it first.
    virtual NSXPTL::FRAME_INFO* PopFrameFlush();
    virtual void ClearFrames();
    // Seconds between key frames.
    virtual int GetKeyInterval();

protected:
    // Appends a frame, taking over one reference of the caller's.
    void PushFrame(NSXPTL::FRAME_INFO* frame);
    bool HasFrames() const { return !m_frames.empty(); }

private:
    std::deque<NSXPTL::FRAME_INFO*> m_frames;
};
