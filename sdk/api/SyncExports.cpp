// The blocking forms of the device exports: each sends its twin's request with a wait object of
// its own as the answer handle, waits on the caller's thread and copies what the answer carries
// into the caller's memory, never beyond the size the caller gave. Any thread; calls on different
// threads do not disturb one another.
#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"
#include "api/DevCmd.h"
#include "api/ExportObjects.h"

#include "base/WaitMsg.h"
#include "base/XMSG.h"
#include "device/DevPtlToUser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr int kDefaultWaitMs = 10000;
constexpr int kLoginExtraWaitMs = 1000;
constexpr int kSnapWaitMs = 10000;
constexpr int kSearchWaitMs = 6000;
constexpr int kSearchSearcherMs = 4000;
// The search ends this long after it began, whoever keeps answering, so that its devices arrive
// within the call's wait.
constexpr int kSearchLongestMs = kSearchWaitMs - 1000;

// The answer of one request, released when it goes out of scope.
class CAnswer {
public:
    explicit CAnswer(XMSG* msg) : m_msg(msg) { }
    ~CAnswer()
    {
        if (m_msg != nullptr)
            m_msg->Release();
    }
    CAnswer(const CAnswer&) = delete;
    CAnswer& operator=(const CAnswer&) = delete;

    XMSG* operator->() const { return m_msg; }
    explicit operator bool() const { return m_msg != nullptr; }

private:
    XMSG* m_msg;
};

// Sends the request that send makes with the wait object's handle as answer handle and waits up
// to waitMs (10,000 when <= 0) for any answer. *failed holds a refused post (the answer is then
// not waited for), the stop's code when a stop woke the wait, or EE_OBJ_NOT_EXIST when the library
// is not started, else 0; the answer is empty after a refused post, the stop's wake or the
// time-out. settle (when given) gets that answer before the wait counts as ended: what it ends of
// the call's own is gone before a stop that woke the call goes on to count what the caller left.
XMSG* SendAndWait(const std::function<int(XHandle)>& send, int waitMs, int* failed,
                  const std::function<void(const XMSG*)>& settle = nullptr)
{
    // Without a started library there is no runtime to carry a wait object or an answer.
    if (ULVR_LIB::GetSDKHandle().Value() == 0) {
        *failed = ULVR_EE_OBJ_NOT_EXIST;
        return nullptr;
    }
    XBASIC::SWaitObj* wait = XBASIC::CreateWaitObj();
    const XHandle handle = wait->handle;
    // Once the library stops, nothing is asked: the stop's wake is the answer.
    const int posted = ULVR_LIB::CExportObjects::AddWait(handle) ? send(handle) : 0;
    *failed = posted < 0 ? posted : 0;
    // A refused post was answered with its code at once: there is nothing to wait for.
    XMSG* answer = XBASIC::WaitReply(wait, posted < 0 ? 1 : (waitMs > 0 ? waitMs : kDefaultWaitMs), -1);
    if (answer != nullptr && answer->id == ULVR_LIB::CExportObjects::kStopWakeId) {
        *failed = answer->param1;
        answer->Release();
        answer = nullptr;
    }
    if (posted < 0 && answer != nullptr) {
        answer->Release();
        answer = nullptr;
    }
    if (settle)
        settle(answer);
    ULVR_LIB::CExportObjects::EndWait(handle);
    return answer;
}

// The result of an exchange that ended without an answer.
int NoAnswer(int failed)
{
    return failed < 0 ? failed : ULVR_EE_TIMEOUT;
}

// Copies the answer's data (param2 bytes) into a reading variant's buffer: the device's result,
// or -99981 with the needed length in *length when the buffer is missing or too small.
int CopyRead(const CAnswer& answer, char* buffer, int32_t* length)
{
    const int result = answer->param1;
    const int size = answer->param2;
    if (size <= 0 || answer->pData == nullptr)
        return result;
    const int given = length != nullptr ? *length : 0;
    if (length != nullptr)
        *length = size;
    if (buffer == nullptr || length == nullptr || size > given)
        return ULVR_EE_BUFFER_SMALL;
    std::memcpy(buffer, answer->pData, static_cast<std::size_t>(size));
    return result;
}

// A writing variant's copy: without a buffer the device's result stays.
int CopyWrite(const CAnswer& answer, char* buffer, int32_t* length)
{
    if (buffer == nullptr || length == nullptr)
        return answer->param1;
    return CopyRead(answer, buffer, length);
}

// The by-time and calendar result: the device's error, else the answer body's length with size
// bytes of the block copied into out.
int CopyBlock(const CAnswer& answer, void* out, int size)
{
    if (answer->param1 < 0)
        return answer->param1;
    if (answer->param1 == 0)
        return 0;
    if (out != nullptr && answer->pData != nullptr && answer->param1 >= size)
        std::memcpy(out, answer->pData, static_cast<std::size_t>(size));
    return answer->param2;
}

bool BadData(const void* data, int32_t length)
{
    return length < 0 || (data == nullptr && length > 0);
}

// A configuration read and a write: the request of the asynchronous twin, the answer copied.
int ReadConfig(int32_t device, const char* name, char* buffer, int32_t* length, int32_t timeoutMs, int32_t cmdId,
               int msgId)
{
    int failed = 0;
    CAnswer answer(SendAndWait(
        [&](XHandle wait) {
            return ULVR_LIB::SendDevCmd(wait, device, name, nullptr, 0, 0, timeoutMs, cmdId, msgId,
                                        ULVR_LIB::EAnswerForm::Text, ULVR_LIB::ConfigAnswerRead(cmdId));
        },
        timeoutMs, &failed));
    return answer ? CopyRead(answer, buffer, length) : NoAnswer(failed);
}

int WriteConfig(int32_t device, const char* name, const void* data, int32_t dataLength, char* out, int32_t* outLength,
                int32_t timeoutMs, int32_t cmdId, int msgId)
{
    int failed = 0;
    CAnswer answer(SendAndWait(
        [&](XHandle wait) {
            return ULVR_LIB::SendDevCmd(wait, device, name, data, dataLength, 0, timeoutMs, cmdId, msgId,
                                        ULVR_LIB::EAnswerForm::Text, ULVR_LIB::ConfigAnswerRead(cmdId));
        },
        timeoutMs, &failed));
    return answer ? CopyWrite(answer, out, outLength) : NoAnswer(failed);
}

}  // namespace

ULVR_DeviceHandle ULVR_DevLoginSyn(ULVR_LoginParam* pParam, int32_t nTimeout)
{
    const int timeoutMs = nTimeout > 0 ? nTimeout : kDefaultWaitMs;
    if (pParam == nullptr || pParam->szHost[0] == '\0')
        return ULVR_EE_BAD_PARAM;
    int device = 0;
    int failed = 0;
    // A login that did not succeed, a stop's wake included, ends the device it made.
    CAnswer answer(SendAndWait(
        [&](XHandle wait) {
            device = ULVR_LIB::StartDevLogin(wait, pParam, timeoutMs, 0);
            return device;
        },
        timeoutMs + kLoginExtraWaitMs, &failed,
        [&](const XMSG* reply) {
            if (reply == nullptr || reply->param1 < 0)
                ULVR_DevLogout(device);
        }));
    if (failed < 0)
        return failed;
    if (answer && answer->param1 >= 0)
        return device;
    return answer ? answer->param1 : ULVR_EE_TIMEOUT;
}

int32_t ULVR_DevGetSysConfigSyn(ULVR_DeviceHandle hDevice, const char* szName, char* pBuf, int32_t* pnLen,
                                int32_t nTimeout, int32_t nCmdId)
{
    if (szName == nullptr)
        return ULVR_EE_BAD_PARAM;
    return ReadConfig(hDevice, szName, pBuf, pnLen, nTimeout, nCmdId, ULVR_MSG_GET_SYS_CONFIG);
}

int32_t ULVR_DevGetChnConfigSyn(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szName, char* pBuf,
                                int32_t* pnLen, int32_t nTimeout, int32_t nCmdId)
{
    if (szName == nullptr || nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    char name[ULVR_LIB::kMaxChannelName + 1];
    ULVR_LIB::ChannelName(name, szName, nChannel);
    return ReadConfig(hDevice, name, pBuf, pnLen, nTimeout, nCmdId, ULVR_MSG_GET_CHN_CONFIG);
}

int32_t ULVR_DevSetSysConfigSyn(ULVR_DeviceHandle hDevice, const char* szName, const void* pData, int32_t nDataLen,
                                char* pOutBuf, int32_t* pnOutLen, int32_t nTimeout, int32_t nCmdId)
{
    if (szName == nullptr || BadData(pData, nDataLen))
        return ULVR_EE_BAD_PARAM;
    return WriteConfig(hDevice, szName, pData, nDataLen, pOutBuf, pnOutLen, nTimeout, nCmdId, ULVR_MSG_SET_SYS_CONFIG);
}

int32_t ULVR_DevSetChnConfigSyn(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szName, const void* pData,
                                int32_t nDataLen, char* pOutBuf, int32_t* pnOutLen, int32_t nTimeout, int32_t nCmdId)
{
    if (szName == nullptr || nChannel < 0 || BadData(pData, nDataLen))
        return ULVR_EE_BAD_PARAM;
    char name[ULVR_LIB::kMaxChannelName + 1];
    ULVR_LIB::ChannelName(name, szName, nChannel);
    return WriteConfig(hDevice, name, pData, nDataLen, pOutBuf, pnOutLen, nTimeout, nCmdId, ULVR_MSG_SET_CHN_CONFIG);
}

int32_t ULVR_ULVR_DevSnapSyn(ULVR_DeviceHandle hDevice, int32_t nChannel, void*, char* pBuf, int32_t* pnLen)
{
    if (nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    int failed = 0;
    CAnswer answer(
        SendAndWait([&](XHandle wait) { return ULVR_LIB::DevSnap(wait, hDevice, nChannel, 0); }, kSnapWaitMs, &failed));
    return answer ? CopyRead(answer, pBuf, pnLen) : NoAnswer(failed);
}

int32_t ULVR_DevFindFileSyn(ULVR_DeviceHandle hDevice, const ULVR_FileQueryParam* pQuery, ULVR_FileInfo* pFiles,
                            int32_t nMaxCount, int32_t nTimeout)
{
    if (pQuery == nullptr || pFiles == nullptr || nMaxCount <= 0)
        return ULVR_EE_BUFFER_SMALL;
    int failed = 0;
    CAnswer answer(
        SendAndWait([&](XHandle wait) { return ULVR_LIB::FindFile(wait, hDevice, *pQuery, nTimeout, 0, nMaxCount); },
                    nTimeout, &failed));
    if (!answer)
        return NoAnswer(failed);
    if (answer->param1 < 0)
        return answer->param1;
    const int available = answer->pData != nullptr ? answer->param1 / static_cast<int>(sizeof(ULVR_FileInfo)) : 0;
    const int count = std::min({answer->param2, available, nMaxCount});
    if (count <= 0)
        return 0;
    std::memcpy(pFiles, answer->pData, static_cast<std::size_t>(count) * sizeof(ULVR_FileInfo));
    return count;
}

int32_t ULVR_DevFindFileByTimeSyn(ULVR_DeviceHandle hDevice, const ULVR_FileQueryByTimeParam* pQuery, void* pBlock,
                                  int32_t nTimeout)
{
    if (pQuery == nullptr)
        return ULVR_EE_BUFFER_SMALL;
    int failed = 0;
    CAnswer answer(
        SendAndWait([&](XHandle wait) { return ULVR_LIB::FindFileByTime(wait, hDevice, *pQuery, nTimeout, 0); },
                    nTimeout, &failed));
    return answer ? CopyBlock(answer, pBlock, ULVR_LIB::kFileByTimeBlockSize) : NoAnswer(failed);
}

int32_t ULVR_SearchCalendarSyn(ULVR_DeviceHandle hDevice, const ULVR_CalendarParam* pParam, void* pMask,
                               int32_t nTimeout)
{
    if (pParam == nullptr)
        return ULVR_EE_BUFFER_SMALL;
    int failed = 0;
    CAnswer answer(
        SendAndWait([&](XHandle wait) { return ULVR_LIB::SearchCalendar(wait, hDevice, *pParam, nTimeout, 0); },
                    nTimeout, &failed));
    return answer ? CopyBlock(answer, pMask, ULVR_LIB::kCalendarMaskSize) : NoAnswer(failed);
}

int32_t ULVR_SearchDevicesSyn(ULVR_DevSearchInfo* pArray, int32_t nMaxCount)
{
    if (pArray == nullptr || nMaxCount <= 0)
        return ULVR_EE_BAD_PARAM;
    int failed = 0;
    CAnswer answer(SendAndWait(
        [&](XHandle wait) {
            return ULVR_LIB::StartDevSearch(wait, kSearchSearcherMs, kSearchLongestMs) ? 0 : ULVR_EE_OBJ_NOT_EXIST;
        },
        kSearchWaitMs, &failed));
    if (!answer)
        return failed < 0 ? failed : 0;
    if (answer->pData == nullptr || answer->param1 <= 0)
        return 0;
    const int available = answer->param1 / static_cast<int>(sizeof(ULVR_DevSearchInfo));
    const int count = std::min({answer->param2, available, nMaxCount});
    if (count <= 0)
        return 0;
    std::memcpy(pArray, answer->pData, static_cast<std::size_t>(count) * sizeof(ULVR_DevSearchInfo));
    return count;
}
