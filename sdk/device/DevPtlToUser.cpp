/*
 * Turns a device's reply to a recording query into the fixed-size data its caller reads. OnMsg
 * picks a conversion by message id; the conversion rewrites that same message, attaching a new
 * buffer with the result, and the message then goes to the receiver and the object ends. On
 * success param1 becomes the number of result bytes; a negative code passes through, except that
 * "no file found" becomes an empty result. The parsing functions keep no state between calls.
 */
#include "device/DevPtlToUser.h"

#include "base/HandleCalls.h"
#include "base/XData.h"
#include "device/QHDevPTL.h"
#include "json/UlvJson.h"
#include "strings/StrUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace ULVR_LIB {

namespace {

constexpr int kMaxChannelFolder = 512;

template <std::size_t N>
void CopyText(char (&field)[N], const char* text)
{
    // Text longer than the field is cut to N - 1 characters, and the field always ends with a NUL.
    std::snprintf(field, N, "%s", text != nullptr ? text : "");
}

// The 0-based channel of a recording's path: its channel folder "/ide<c><n>/<date>/<nnn>" or
// "/mnt/sd<c>/<date>/<nnn>" numbered 1..512; 0 for any other path.
int ChannelOfPath(const char* path)
{
    char disk = 0;
    int part = 0, year = 0, month = 0, day = 0, folder = 0;
    bool read = false;
    if (std::strncmp(path, "/ide", 4) == 0)
        read = std::sscanf(path, "/ide%c%d/%04d-%02d-%02d/%03d", &disk, &part, &year, &month, &day, &folder) == 6;
    else if (std::strncmp(path, "/mnt", 4) == 0)
        read = std::sscanf(path, "/mnt/sd%c/%04d-%02d-%02d/%03d", &disk, &year, &month, &day, &folder) == 5;
    // A path starting "/idea0/2024-05-01/003" fills all six fields and gives channel 2; folder 000
    // or 600 is out of range and gives 0.
    return read && folder >= 1 && folder <= kMaxChannelFolder ? folder - 1 : 0;
}

// The bytes of the device's reply body that the answer carries: param2, never more than the
// attached reply packet holds.
int AnswerBodyLength(const XMSG* msg)
{
    if (msg->pData == nullptr || msg->param2 <= 0)
        return 0;
    // param2 alone is not relied on: a value above the packet's body length would make the readers
    // run past its end.
    if (const auto* reply = dynamic_cast<const CQHDevPTL*>(msg->pObject))
        return std::min(msg->param2, reply->GetBodyLen());
    return msg->param2;
}

}  // namespace

void FillFileInfo(ULVR_FileInfo& info, const char* fileName, const char* beginTime, const char* endTime, int diskNo,
                  int fileLength, int serialNo)
{
    // Fields that the name does not yield, such as the stream or the tag, stay zero from here.
    std::memset(&info, 0, sizeof info);
    fileName = fileName != nullptr ? fileName : "";
    info.nChannel = ChannelOfPath(fileName);
    info.nFileLength = fileLength;
    info.nDiskNo = diskNo;
    info.nSerialNo = serialNo;
    OS::SZString drive, folder, name, ext;
    OS::SplitPath(fileName, drive, folder, name, ext);
    const std::string part = name.c_str();
    // The stream is the digit right after "](": in "a[M](2)" the pair is found at 3 and the
    // character at 5 gives stream 2. Anything but 0 to 4 leaves stream 0.
    const std::size_t stream = part.find("](");
    if (stream != std::string::npos && stream + 2 < part.size() && part[stream + 2] >= '0' && part[stream + 2] <= '4')
        info.nStream = part[stream + 2] - '0';
    CopyText(info.szFileType, ext.length() > 0 ? ext.c_str() + 1 : "");
    const std::size_t open = part.find('[');
    if (open != std::string::npos) {
        const std::size_t close = part.find(']', open + 1);
        // A tag that would not fit with its NUL is left empty, not cut; "a[M](2)" gives the tag
        // "M".
        if (close != std::string::npos && close - open - 1 < sizeof info.szTag)
            CopyText(info.szTag, part.substr(open + 1, close - open - 1).c_str());
    }
    CopyText(info.szBeginTime, beginTime);
    CopyText(info.szEndTime, endTime);
    CopyText(info.szFileName, fileName);
}

int ReadFileSearchReply(const char* body, int length, std::vector<ULVR_FileInfo>& records, int maxRecords)
{
    records.clear();
    XBASIC::CUlvJson json;
    if (json.Parse(OS::TextOfBuffer(body, length).c_str()) != 0)
        return 0;
    cJSON* items = json.GetJson("OPFileQuery");
    if (items == nullptr || !cJSON_IsArray(items))
        return 0;
    // The list is walked once, and only as far as the caller can take: the device sizes it.
    int counted = 0;
    int j = 0;
    for (cJSON* item = items->child; item != nullptr && j < maxRecords; item = item->next, ++j) {
        // The slot is added before the type check, so records keep the positions of the device's
        // items. With an object, a number and an object, three slots result and 2 is returned.
        records.emplace_back();
        if (!cJSON_IsObject(item))
            continue;
        using XBASIC::CUlvJson;
        FillFileInfo(records.back(), CUlvJson::GetValueToStr(item, "FileName", "").c_str(),
                     CUlvJson::GetValueToStr(item, "BeginTime", "").c_str(),
                     CUlvJson::GetValueToStr(item, "EndTime", "").c_str(), CUlvJson::GetValueToInt(item, "DiskNo", 0),
                     CUlvJson::GetValueToInt(item, "FileLength", 0), CUlvJson::GetValueToInt(item, "SerialNo", 0));
        ++counted;
    }
    return counted;
}

int ReadCalendarMask(const char* body, int length)
{
    XBASIC::CUlvJson json;
    if (json.Parse(OS::TextOfBuffer(body, length).c_str()) != 0)
        return 0;
    return XBASIC::CUlvJson::GetValueToInt(json.GetJson("OPSCalendar"), "Mask", 0);
}

// The record limit is clamped to 0..65536: -5 becomes 0, so a search then yields no records.
CDevPtlToUser::CDevPtlToUser(XHandle receiver, XHandle device, XBASIC::IReferable* request, int maxRecords)
    : CMSGObject(nullptr, "ULVR_LIB::CDevPtlToUser::CDevPtlToUser", nullptr), m_receiver(receiver), m_device(device),
      m_request(request), m_maxRecords(std::max(0, std::min(maxRecords, kMaxFileRecords)))
{
    // This reference is held until the destructor releases it, so the request lives at least as
    // long as the converter.
    if (m_request != nullptr)
        m_request->AddRef();
}

CDevPtlToUser::~CDevPtlToUser()
{
    if (m_request != nullptr)
        m_request->Release();
}

int CDevPtlToUser::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case DEV_MSG_FIND_FILE:
        ConvertFileSearch(msg);
        break;
    case DEV_MSG_SEARCH_CALENDAR:
        ConvertCalendar(msg);
        break;
    case DEV_MSG_FIND_FILE_BY_TIME:
        ConvertByTime(msg);
        break;
    default:
        // An unknown message is neither forwarded nor ends the object, which goes on waiting for
        // its answer.
        return 0;
    }
    // A receiver that is gone drops the answer; the converter ends all the same.
    XBASIC::SendMsg(m_receiver, msg);
    DestroySelf();
    return 0;
}

void CDevPtlToUser::ConvertFileSearch(XMSG* msg)
{
    const int result = msg->param1;
    // Must be read before param2 is cleared, since the length comes from param2.
    const int bodyLength = AnswerBodyLength(msg);
    msg->param2 = 0;
    if (result >= 0) {
        std::vector<ULVR_FileInfo> records;
        const int counted = ReadFileSearchReply(msg->pData, bodyLength, records, m_maxRecords);
        msg->param1 = 0;
        if (counted > 0) {
            // Counts every slot, zeroed ones included: three items of which one is no object give
            // 3 x 276 = 828 bytes, while param2 reports 2.
            const int bytes = static_cast<int>(records.size() * sizeof(ULVR_FileInfo));
            auto* array = new XData(reinterpret_cast<const char*>(records.data()), bytes, 1);
            msg->SetObject(array);
            msg->pData = array->Data();
            msg->param1 = bytes;
        }
        msg->param2 = counted;
    } else if (result == kDevNoFileFound) {
        // No match is not an error for the caller: it gets 0 bytes and 0 records. Other negative
        // codes stay in param1.
        msg->param1 = 0;
    }
}

void CDevPtlToUser::ConvertCalendar(XMSG* msg)
{
    // A failure keeps its code: a device that did not answer is not a calendar without days.
    if (msg->param1 < 0)
        return;
    const std::int32_t mask = ReadCalendarMask(msg->pData, AnswerBodyLength(msg));
    auto* buffer = new XData(reinterpret_cast<const char*>(&mask), kCalendarMaskSize, 1);
    msg->SetObject(buffer);
    msg->pData = buffer->Data();
    // Replaces the device's result, so a receiver tells success by a positive size and failure by
    // a negative code.
    msg->param1 = kCalendarMaskSize;
}

void CDevPtlToUser::ConvertByTime(XMSG* msg)
{
    if (msg->param1 < 0)
        return;
    // The block is filled from the start of the body, never with more than the body holds; the
    // rest stays zero.
    const int copied = std::min(AnswerBodyLength(msg), kFileByTimeBlockSize);
    auto* block = new XData(nullptr, kFileByTimeBlockSize, 1);
    // A body of 1,000 bytes leaves the last 45,340 bytes of the block zero; a longer body than the
    // block is cut to it.
    std::memset(block->Data(), 0, kFileByTimeBlockSize);
    if (copied > 0)
        std::memcpy(block->Data(), msg->pData, static_cast<std::size_t>(copied));
    msg->SetObject(block);
    msg->pData = block->Data();
    msg->param1 = kFileByTimeBlockSize;
}

}  // namespace ULVR_LIB
