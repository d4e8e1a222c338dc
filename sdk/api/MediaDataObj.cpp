/*
 * Turns the messages of one media channel into calls of the caller's callback. Parsed frames,
 * single or batched, go out one call per frame with a descriptor, and other reports keep their own
 * id, data and parameters. The channel's end message is not passed on: it takes the object out of
 * the registry and destroys it.
 */
#include "api/MediaDataObj.h"

#include "api/ExportObjects.h"
#include "media/FrameBatch.h"
#include "media/FrameInfo.h"
#include "media/SubChannel.h"

#include <cstring>

namespace ULVR_LIB {

namespace {

// Only the pointers are copied, so the frame still owns both blocks, and a caller that needs the
// bytes after its callback must copy them.
void FillInfo(ULVR_MediaFrameInfo& info, const NSXPTL::FRAME_INFO& frame)
{
    info.pFrame = frame.frame;
    info.pPayload = frame.payload;
    info.nFrameLen = frame.frameLength;
    info.nPayloadLen = frame.payloadLength;
    info.nType = frame.type;
    info.nSubType = frame.subtype;
    info.nCodec = frame.codec;
    info.nYear = frame.year;
    info.nMonth = frame.month;
    info.nDay = frame.day;
    info.nHour = frame.hour;
    info.nMinute = frame.minute;
    info.nSecond = frame.second;
    info.nTimeStamp = frame.timeStamp;
    info.nFrameRate = frame.frameRate;
    info.nWidth = frame.width;
    info.nHeight = frame.height;
    info.nChannels = frame.channels;
    info.nBitsPerSample = frame.bitsPerSample;
    info.nSampleRate = frame.sampleRate;
    info.nVideoFlags = frame.videoFlags;
    info.nKeyByte = frame.keyByte;
    info.nPosition = frame.position;
}

}  // namespace

IMediaDataObj::IMediaDataObj(ULVR_MediaCallback callback, void* user) : m_callback(callback), m_user(user)
{
    SetTypeName("ULVR_LIB::IMediaDataObj");
}

int IMediaDataObj::OnMsg(XMSG* msg)
{
    // Comes before the callback test, so that an object without a callback still ends with its
    // channel.
    if (msg->id == CHN_MSG_DESTROYED) {
        CExportObjects::Forget(GetHandle());
        DestroySelf();
        return 0;
    }
    if (m_callback == nullptr)
        return 0;
    const auto* frame = dynamic_cast<const NSXPTL::FRAME_INFO*>(msg->pObject);
    const auto* batch = dynamic_cast<const CFrameBatch*>(msg->pObject);
    // Playback media (1426) comes from a session, not from a channel's link.
    const bool media = IsLinkMediaId(msg->id) || msg->id == 1426;
    // Media marked 1 whose object is neither a frame nor a batch falls through to the raw report
    // below.
    if (media && msg->param3 == 1 && frame != nullptr) {
        ReportFrame(msg->sender, *frame);
        return 0;
    }
    if (media && msg->param3 == 1 && batch != nullptr) {
        for (const NSXPTL::FRAME_INFO* each : batch->Frames())
            ReportFrame(msg->sender, *each);
        return 0;
    }
    // The data's own start: adding param2 to it, as one older form of this call did, points past
    // the block for every report whose param2 is no offset (a NETIP id, a length).
    m_callback(msg->sender.Value(), msg->pData, msg->param1, msg->id, msg->pData, msg->param3, m_user);
    return 0;
}

void IMediaDataObj::ReportFrame(XHandle sender, const NSXPTL::FRAME_INFO& frame)
{
    ULVR_MediaFrameInfo info;
    // The descriptor lives on this stack: its address is valid during the callback only.
    std::memset(&info, 0, sizeof info);
    FillInfo(info, frame);
    m_callback(sender.Value(), reinterpret_cast<char*>(frame.frame), frame.frameLength, ULVR_MEDIA_PARSED_FRAME, &info,
               static_cast<int32_t>(sizeof info), m_user);
}

}  // namespace ULVR_LIB
