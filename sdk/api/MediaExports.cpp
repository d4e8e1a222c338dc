// The media exports: live sessions and their stop.
#include "UlvarSDK.h"

#include "api/ExportObjects.h"
#include "api/MediaDataObj.h"
#include "base/HandleCalls.h"
#include "base/WaitMsg.h"
#include "media/ChnRealStream.h"

namespace {

constexpr int kStopWaitMs = 6000;

// Posts the channel's open message to the device; when that fails, the media data object hears
// the open message with -1 and the channel ends.
void PostChannelOpen(XHandle device, XHandle channel, XHandle data, int msgId, int param1, int param2, int timeoutMs,
                     int seq)
{
    XMSG* open = XMSG::NewMsgFrom(channel, msgId, param1, param2, timeoutMs, nullptr, nullptr, nullptr, seq);
    open->AddRef();
    if (XBASIC::SendMsg(device, open) < 0) {
        open->param1 = -1;
        XBASIC::SendMsg(data, open);
        ULVR_LIB::CExportObjects::Forget(channel);
        XBASIC::DestroyObject(channel, 0);
    }
    open->Release();
}

}  // namespace

int32_t ULVR_MediaRealPlay(int32_t hDevice, const ULVR_RealPlayParam* pParam, int32_t nSeq, int32_t nTimeout)
{
    if (pParam == nullptr || pParam->pfnCallback == nullptr || pParam->nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    ULVR_LIB::SRealStreamRequest request;
    request.channel = pParam->nChannel;
    request.streamType = pParam->nStreamType;
    request.parseFlag = pParam->nParseFlag;
    const XHandle data = ULVR_LIB::CExportObjects::Make(
        [&] { return (new ULVR_LIB::IMediaDataObj(pParam->pfnCallback, pParam->pUserData))->GetHandle(); });
    if (data.Value() <= 0)
        return data.Value();
    const XHandle channel = ULVR_LIB::CExportObjects::Make(
        [&] { return (new ULVR_LIB::CChnRealStream(data, XHandle(hDevice), request))->GetHandle(); });
    if (channel.Value() <= 0) {
        ULVR_LIB::CExportObjects::Forget(data);
        XBASIC::DestroyObject(data, 0);
        return channel.Value();
    }
    PostChannelOpen(hDevice, channel, data, ULVR_LIB::CHN_MSG_OPEN_REAL, request.channel, request.streamType, nTimeout,
                    nSeq);
    return channel.Value();
}

int32_t ULVR_MediaStop(int32_t hMedia)
{
    const XHandle media(hMedia);
    if (!XBASIC::IsObjExist(media))
        return 0;
    if (XMSG* answer = XBASIC::SendMsgAndWait(media, XMSG::NewMsg(ULVR_LIB::CHN_MSG_STOP), kStopWaitMs))
        answer->Release();
    ULVR_LIB::CExportObjects::Forget(media);
    // A channel that answered its stop destroys itself: finding it gone is the stop's success.
    const int destroyed = XBASIC::DestroyObject(media, 0);
    return destroyed == XBASIC::EE_OBJ_NOT_EXIST ? 0 : destroyed < 0 ? destroyed : 0;
}

int32_t ULVR_MediaStopAsyn(int32_t hMedia)
{
    const XHandle media(hMedia);
    if (!XBASIC::IsObjExist(media))
        return 0;
    ULVR_LIB::CExportObjects::Forget(media);
    XBASIC::DestroyOnReply(media, XMSG::NewMsg(ULVR_LIB::CHN_MSG_STOP), kStopWaitMs, -1);
    return 0;
}
