// A facade over one device frame-stream parser with the format number 8. Not locked: its owner
// feeds and drains it from one thread.
#pragma once

#include "media/STDStream.h"

namespace NSXPTL {

class XStreamParser {
public:
    XStreamParser(IDataParserUser* user, int max);
    virtual ~XStreamParser();
    XStreamParser(const XStreamParser&) = delete;
    XStreamParser& operator=(const XStreamParser&) = delete;

    // The stream's PutData; -1 without a stream.
    int InputData(const char* data, int n);
    // The stream's frames (one reference each for the caller); null without a stream.
    FRAME_INFO* PopFrame();
    FRAME_INFO* PopFrameFlush();
    FRAME_INFO* PopKeyFrame();
    void ClearFrames();
    int GetFormat() const { return m_format; }

private:
    CSTDStream* m_stream;
    int m_format = 8;
};

}  // namespace NSXPTL
