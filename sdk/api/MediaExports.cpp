// The media exports: live sessions, playback and download sessions, and their stop.
#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"
#include "api/DevCmd.h"
#include "api/ExportObjects.h"
#include "api/HandleKinds.h"
#include "api/MediaDataObj.h"
#include "base/HandleCalls.h"
#include "base/WaitMsg.h"
#include "media/ChnFaceImage.h"
#include "media/ChnRecord.h"
#include "media/ChnRecordStream.h"
#include "media/ChnRealStream.h"
#include "media/ChnTalk.h"
#include "media/ChnTransCom.h"

#include <cstring>
#include <functional>

namespace {

// In milliseconds, the limit that both media stops give the channel for answering its stop
// message.
constexpr int kStopWaitMs = 6000;
constexpr int kCloseWaitMs = 1500;
constexpr int kWriteTimeoutMs = 10000;

// Posts the channel's open message to the device; when that fails, the media data object hears
// the open message with -1 and the channel ends.
void PostChannelOpen(XHandle device, XHandle channel, XHandle data, int msgId, int param1, int param2, int timeoutMs,
                     int seq)
{
    // The added reference keeps the message alive when the post fails and releases it, so that the
    // same message can then go to the data object. The Release at the end drops it on both paths.
    XMSG* open = XMSG::NewMsgFrom(channel, msgId, param1, param2, timeoutMs, nullptr, nullptr, nullptr, seq);
    open->AddRef();
    if (XBASIC::SendMsg(device, open) < 0) {
        // The data object passes param1 on, so the caller's callback sees the open message's id
        // with -1. That is the only sign of this failure, since OpenSession returns the channel's
        // handle all the same.
        open->param1 = -1;
        XBASIC::SendMsg(data, open);
        ULVR_LIB::CExportObjects::Forget(channel);
        XBASIC::DestroyObject(channel, 0);
    }
    open->Release();
}

// The stops' answer for a handle that names no live media session: 0 when nothing lives under it
// (the session ended itself, or was stopped), the error when it names an object of another kind.
// Asked after the kind test, so a session that ends itself between the two reads as ended: the
// answer does not depend on whether its own end or the caller's stop came first.
int32_t NotMediaAnswer(XHandle handle)
{
    return XBASIC::IsObjExist(handle) ? ULVR_EE_OBJ_NOT_EXIST : 0;
}

// Creates the media data object and the channel (make gets the data object's handle and the
// device's, 0 when the caller's handle names no device) and posts the open message; the channel's
// handle, or the failure.
int32_t OpenSession(int32_t hDevice, ULVR_MediaCallback callback, void* user,
                    const std::function<XHandle(XHandle, XHandle)>& make, int msgId, int param1, int param2,
                    int timeoutMs, int seq)
{
    // A handle that names no device is not refused here. It becomes 0, the post to it fails, and
    // the caller learns of it through the callback instead of the return value.
    const XHandle device = ULVR_LIB::OfKind(XHandle(hDevice), ULVR_LIB::KIND_DEVICE);
    // Made before the channel, whose constructor needs the data object's handle.
    const XHandle data =
        ULVR_LIB::CExportObjects::Make([&] { return (new ULVR_LIB::IMediaDataObj(callback, user))->GetHandle(); });
    if (data.Value() <= 0)
        return data.Value();
    const XHandle channel = ULVR_LIB::CExportObjects::Make([&] { return make(data, device); });
    // The registry may close between the two Make calls. With no channel there will be no end
    // message to make the data object destroy itself, so it is ended here.
    if (channel.Value() <= 0) {
        ULVR_LIB::CExportObjects::Forget(data);
        XBASIC::DestroyObject(data, 0);
        return channel.Value();
    }
    // Posted only once both objects are kept in the registry, so a stop that comes during the open
    // finds them both.
    PostChannelOpen(device, channel, data, msgId, param1, param2, timeoutMs, seq);
    return channel.Value();
}

// Shared by both talk exports. The channel number and talk mode reach the talk channel through its
// constructor, while the open message itself carries zeros, time-out and sequence number included.
int32_t StartTalk(int32_t hDevice, int32_t channel, int32_t talkMode, const ULVR_TalkParam* pParam)
{
    if (pParam == nullptr || pParam->pfnCallback == nullptr || channel < 0)
        return ULVR_EE_BAD_PARAM;
    ULVR_LIB::STalkRequest request;
    request.bitRate = pParam->nBitRate;
    request.sampleRate = pParam->nSampleRate;
    request.bitsPerSample = pParam->nBitsPerSample;
    // Copies as many bytes as the request's array holds, whatever the text's length, so the
    // caller's array must be at least that large.
    std::memcpy(request.encodeType, pParam->szEncodeType, sizeof request.encodeType);
    request.parseFlag = pParam->nParseFlag;
    return OpenSession(
        hDevice, pParam->pfnCallback, pParam->pUserData,
        [&](XHandle data, XHandle device) {
            return (new ULVR_LIB::CChnTalk(data, device, request, channel, talkMode))->GetHandle();
        },
        ULVR_LIB::DEV_MSG_OPEN_TALK, 0, 0, 0, 0);
}

}  // namespace

ULVR_MediaHandle ULVR_MediaRealPlay(ULVR_DeviceHandle hDevice, const ULVR_RealPlayParam* pParam, int32_t nSeq,
                                    int32_t nTimeout)
{
    if (pParam == nullptr || pParam->pfnCallback == nullptr || pParam->nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    ULVR_LIB::SRealStreamRequest request;
    request.channel = pParam->nChannel;
    request.streamType = pParam->nStreamType;
    request.parseFlag = pParam->nParseFlag;
    // The lambda captures the request by reference, which holds because OpenSession runs it before
    // returning.
    return OpenSession(
        hDevice, pParam->pfnCallback, pParam->pUserData,
        [&](XHandle data, XHandle device) {
            return (new ULVR_LIB::CChnRealStream(data, device, request))->GetHandle();
        },
        ULVR_LIB::DEV_MSG_OPEN_REAL, request.channel, request.streamType, nTimeout, nSeq);
}

ULVR_MediaHandle ULVR_MediaGetFaceImage(ULVR_DeviceHandle hDevice, const ULVR_FaceImageParam* pParam, int32_t nSeq,
                                        int32_t nTimeout)
{
    // Face pictures are accepted for channel 0 only, where live play takes any channel from 0 up.
    if (pParam == nullptr || pParam->pfnCallback == nullptr || pParam->nChannel != 0)
        return ULVR_EE_BAD_PARAM;
    ULVR_LIB::SFaceImageRequest request;
    request.channel = pParam->nChannel;
    request.imageTypeMask = pParam->nImageTypeMask;
    std::memcpy(request.intelType, pParam->szIntelType, sizeof request.intelType);
    return OpenSession(
        hDevice, pParam->pfnCallback, pParam->pUserData,
        [&](XHandle data, XHandle device) { return (new ULVR_LIB::CChnFaceImage(data, device, request))->GetHandle(); },
        ULVR_LIB::DEV_MSG_OPEN_FACE, request.channel, request.imageTypeMask, nTimeout, nSeq);
}

ULVR_MediaHandle ULVR_StartTalk(ULVR_DeviceHandle hDevice, const ULVR_TalkParam* pParam)
{
    return StartTalk(hDevice, 0, 0, pParam);
}

ULVR_MediaHandle ULVR_Talk_NVRCrossIPC(ULVR_DeviceHandle hDevice, int32_t nChannel, const ULVR_TalkParam* pParam)
{
    return StartTalk(hDevice, nChannel, 1, pParam);
}

// An answer that is not an error means that the block was posted to the talk channel, not that the
// device has received it. A handle of any other kind, a live stream's included, is answered with
// EE_OBJ_NOT_EXIST.
int32_t ULVR_SendTalkData(ULVR_MediaHandle hTalk, const char* pData, int32_t nLen)
{
    if (nLen < 0 || (pData == nullptr && nLen > 0))
        return ULVR_EE_BAD_PARAM;
    auto* copy = new XData(pData, nLen, 1);
    XMSG* msg = XMSG::NewMsg(ULVR_LIB::TALK_MSG_PCM, nLen, 0, 0, copy->Data(), nullptr, copy);
    return ULVR_LIB::PostToKind(hTalk, ULVR_LIB::KIND_TALK, msg);
}

// Blocks the calling thread for up to 6000 ms while the channel answers its stop, then destroys
// the channel whether or not an answer came. Stopping a session that has already ended returns 0.
int32_t ULVR_MediaStop(ULVR_MediaHandle hMedia)
{
    const XHandle media(hMedia);
    if (!ULVR_LIB::IsOfKind(media, ULVR_LIB::KIND_MEDIA))
        return NotMediaAnswer(media);
    // The answer's content does not matter, but a returned message belongs to this call and must
    // be released. Null, when none came, is passed over.
    if (XMSG* answer = XBASIC::SendMsgAndWait(media, XMSG::NewMsg(ULVR_LIB::DEV_MSG_CHANNEL_STOP), kStopWaitMs))
        answer->Release();
    ULVR_LIB::CExportObjects::Forget(media);
    // A channel that answered its stop destroys itself: finding it gone is the stop's success.
    const int destroyed = XBASIC::DestroyObject(media, 0);
    // Of the results of the destroy, only a negative code other than EE_OBJ_NOT_EXIST reaches the
    // caller; everything else becomes 0.
    return destroyed == XBASIC::EE_OBJ_NOT_EXIST ? 0 : destroyed < 0 ? destroyed : 0;
}

// Returns without waiting: 0 says that the stop was asked for, not that the session has ended, so
// the callback may still be called afterwards. The handle leaves the registry at once, and
// CloseAndEnd no longer counts it.
int32_t ULVR_MediaStopAsyn(ULVR_MediaHandle hMedia)
{
    const XHandle media(hMedia);
    if (!ULVR_LIB::IsOfKind(media, ULVR_LIB::KIND_MEDIA))
        return NotMediaAnswer(media);
    ULVR_LIB::CExportObjects::Forget(media);
    XBASIC::DestroyOnReply(media, XMSG::NewMsg(ULVR_LIB::DEV_MSG_CHANNEL_STOP), kStopWaitMs, -1);
    return 0;
}

// A handle that names no device is passed on as 0, so a positive result says only that the port
// object was made, not that the port is open.
ULVR_TransComHandle ULVR_OpenTransCom(ULVR_DeviceHandle hDevice, const char* szCommName)
{
    const XHandle device = ULVR_LIB::OfKind(XHandle(hDevice), ULVR_LIB::KIND_DEVICE);
    const XHandle port = ULVR_LIB::CExportObjects::Make(
        [&] { return (new ULVR_LIB::CChnTransCom(ULVR_LIB::GetSDKHandle(), device, szCommName))->GetHandle(); });
    // The work starts once the object is kept: a failure may end it at once.
    if (port.Value() > 0)
        XBASIC::SendMsg(port, XMSG::NewMsg(ULVR_LIB::TRANS_MSG_BEGIN));
    return port.Value();
}

// Works like ULVR_MediaStop with a shorter limit of 1500 ms. Nothing is returned, so a handle that
// is no serial port is ignored silently.
void ULVR_CloseTransCom(ULVR_TransComHandle hTransCom)
{
    const XHandle port(hTransCom);
    if (!ULVR_LIB::IsOfKind(port, ULVR_LIB::KIND_TRANS_COM))
        return;
    if (XMSG* answer = XBASIC::SendMsgAndWait(port, XMSG::NewMsg(ULVR_LIB::TRANS_MSG_CLOSE), kCloseWaitMs))
        answer->Release();
    ULVR_LIB::CExportObjects::Forget(port);
    XBASIC::DestroyObject(port, 0);
}

// Takes the device's handle, not the one from ULVR_OpenTransCom, and sends through the device
// session. Type 1 uses command 1576 and every other value 1572, so 0 and 2 are treated alike. The
// reply is asked for as bytes, not as text.
int32_t ULVR_TransComWrite(ULVR_DeviceHandle hDevice, int32_t nComType, const void* pData, int32_t nLen, int32_t nSeq)
{
    if (nLen < 0 || (pData == nullptr && nLen > 0))
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::SendDevCmd(ULVR_LIB::GetSDKHandle(), hDevice, "", pData, nLen, nSeq, kWriteTimeoutMs,
                                nComType == 1 ? 1576 : 1572, ULVR_LIB::TRANS_MSG_WRITE_ANSWER,
                                ULVR_LIB::EAnswerForm::Bytes, ULVR_LIB::EAnswerRead::AsItCame);
}

namespace {

// The session record of a recorded-media export: by time or by name, and whether the intelligent
// playback fields go with it.
ULVR_LIB::SRecordStreamParam RecordRequest(const ULVR_RecordPlayParam& param, bool byName, bool intel)
{
    ULVR_LIB::SRecordStreamParam record;
    // Clearing first matters when intel is false: the intelligent playback fields are then never
    // written and must read as zero.
    std::memset(&record, 0, sizeof record);
    record.channel = param.nChannel;
    record.streamType = param.nStreamType;
    record.byName = byName ? 1 : 0;
    // Each copy takes the size of the record's array, so the caller's arrays must be at least that
    // large and are copied whole, not up to a terminator.
    std::memcpy(record.startTime, param.szStartTime, sizeof record.startTime);
    std::memcpy(record.endTime, param.szEndTime, sizeof record.endTime);
    std::memcpy(record.fileName, param.szFileName, sizeof record.fileName);
    record.parseFlag = param.nParseFlag;
    if (intel) {
        std::memcpy(record.intelEvent, param.szIntelEvent, sizeof record.intelEvent);
        record.intelSpeed = param.nIntelSpeed;
    }
    return record;
}

// Reads pParam without a test, so each export calls BadRecord first. Channel and stream type go
// out twice, in the record and in the open message, both taken from the record so that they agree.
int32_t OpenRecord(int32_t hDevice, const ULVR_RecordPlayParam* pParam, int32_t nSeq, int32_t nTimeout, int msgId,
                   const ULVR_LIB::SRecordStreamParam& record)
{
    // The device makes its playback connection through the media layer, which it may not name.
    ULVR_LIB::SetPlaybackConnectionMaker(&ULVR_LIB::CChnRecord::Create);
    return OpenSession(
        hDevice, pParam->pfnCallback, pParam->pUserData,
        [&](XHandle data, XHandle device) {
            return (new ULVR_LIB::CChnRecordStream(data, device, record))->GetHandle();
        },
        msgId, record.channel, record.streamType, nTimeout, nSeq);
}

bool BadRecord(const ULVR_RecordPlayParam* pParam)
{
    return pParam == nullptr || pParam->pfnCallback == nullptr;
}

}  // namespace

ULVR_MediaHandle ULVR_MediaRecordPlay(ULVR_DeviceHandle hDevice, const ULVR_RecordPlayParam* pParam, int32_t nSeq,
                                      int32_t nTimeout)
{
    if (BadRecord(pParam))
        return ULVR_EE_BAD_PARAM;
    return OpenRecord(hDevice, pParam, nSeq, nTimeout, ULVR_LIB::DEV_MSG_OPEN_PLAY_BY_TIME,
                      RecordRequest(*pParam, false, true));
}

ULVR_MediaHandle ULVR_MediaRecordPlayByName(ULVR_DeviceHandle hDevice, const ULVR_RecordPlayParam* pParam, int32_t nSeq,
                                            int32_t nTimeout)
{
    if (BadRecord(pParam))
        return ULVR_EE_BAD_PARAM;
    ULVR_LIB::SRecordStreamParam record = RecordRequest(*pParam, true, true);
    // Has to be cleared before OpenRecord, which also puts it in the open message. The caller's
    // stream type is thus ignored for playback by name, while a download by name keeps it.
    record.streamType = 0;
    return OpenRecord(hDevice, pParam, nSeq, nTimeout, ULVR_LIB::DEV_MSG_OPEN_PLAY_BY_NAME, record);
}

ULVR_MediaHandle ULVR_MediaRecordDownload(ULVR_DeviceHandle hDevice, const ULVR_RecordPlayParam* pParam, int32_t nSeq,
                                          int32_t nTimeout)
{
    if (BadRecord(pParam))
        return ULVR_EE_BAD_PARAM;
    // The record is built just as for playback by time; the open message's id is what makes this a
    // download.
    return OpenRecord(hDevice, pParam, nSeq, nTimeout, ULVR_LIB::DEV_MSG_OPEN_DOWNLOAD_BY_TIME,
                      RecordRequest(*pParam, false, true));
}

ULVR_MediaHandle ULVR_MediaRecordDownloadByName(ULVR_DeviceHandle hDevice, const ULVR_RecordPlayParam* pParam,
                                                int32_t nSeq, int32_t nTimeout)
{
    if (BadRecord(pParam))
        return ULVR_EE_BAD_PARAM;
    // The one recorded-media export that leaves out the intelligent playback fields: whatever the
    // caller set there is dropped.
    return OpenRecord(hDevice, pParam, nSeq, nTimeout, ULVR_LIB::DEV_MSG_OPEN_DOWNLOAD_BY_NAME,
                      RecordRequest(*pParam, true, false));
}

// Like seek and speed below, this only posts to the session and returns the result of the post. A
// live or talk handle is answered with EE_OBJ_NOT_EXIST.
int32_t ULVR_MediaPause(ULVR_MediaHandle hSession, uint8_t bPause)
{
    return ULVR_LIB::PostToKind(hSession, ULVR_LIB::KIND_RECORD, XMSG::NewMsg(ULVR_LIB::REC_MSG_PAUSE, bPause));
}

// The time travels as the message's text, exactly as given: its form is not checked here.
int32_t ULVR_MediaSeekToTime(ULVR_MediaHandle hSession, const char* szTime)
{
    return ULVR_LIB::PostToKind(hSession, ULVR_LIB::KIND_RECORD,
                                XMSG::NewMsg(ULVR_LIB::REC_MSG_SEEK, 0, 0, 0, nullptr, szTime));
}

// No range is checked: the speed goes to the session as the caller gave it.
int32_t ULVR_MediaSetSpeed(ULVR_MediaHandle hSession, int32_t nSpeed)
{
    return ULVR_LIB::PostToKind(hSession, ULVR_LIB::KIND_RECORD, XMSG::NewMsg(ULVR_LIB::REC_MSG_SPEED, nSpeed));
}
