/*
 * Forwards calls to one owned CSTDStream that is allocated without throwing, so a failed
 * allocation leaves a usable object: input then returns -1, the pops return null and clearing does
 * nothing.
 */
#include "media/XStreamParser.h"

#include <new>

namespace NSXPTL {

XStreamParser::XStreamParser(IDataParserUser* user, int max) : m_stream(new (std::nothrow) CSTDStream(user, max)) { }

XStreamParser::~XStreamParser()
{
    delete m_stream;
}

int XStreamParser::InputData(const char* data, int n)
{
    return m_stream ? m_stream->PutData(data, n) : -1;
}

FRAME_INFO* XStreamParser::PopFrame()
{
    return m_stream ? m_stream->PopFrame() : nullptr;
}

FRAME_INFO* XStreamParser::PopFrameFlush()
{
    return m_stream ? m_stream->PopFrameFlush() : nullptr;
}

FRAME_INFO* XStreamParser::PopKeyFrame()
{
    return m_stream ? m_stream->PopKeyFrame() : nullptr;
}

void XStreamParser::ClearFrames()
{
    if (m_stream)
        m_stream->ClearFrames();
}

}  // namespace NSXPTL
