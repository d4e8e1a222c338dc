/*
 * Turns device commands into NETIP request packets and posts them to a device session. NewDevCmd
 * builds the packet, SendDevCmd and SendDevCmdEx set how its answer is read and post it, and
 * SendDevJObj prints a JSON object to serve as the body. The recording searches add a step at each
 * end: they fill an operation object from the caller's record, and they name a new converter as
 * the answer handle, which passes the result on to answerTo. The value returned tells of the post;
 * the device's answer comes separately as message msgId.
 */
#include "api/DevCmd.h"

#include "api/CfgOperations.h"
#include "api/ExportObjects.h"

#include "base/HandleCalls.h"
#include "device/DevPtlToUser.h"
#include "device/NetDevice.h"
#include "device/QHDevPTL.h"
#include "json/JObject.h"
#include "json/UlvJson.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace ULVR_LIB {

namespace {

constexpr int kSnapTimeoutMs = 10000;

// A text field of a caller's record, never read past its end.
template <std::size_t N>
std::string Field(const char (&text)[N])
{
    // A field filled to its last byte without a NUL gives all N characters, and the string
    // supplies the terminator that c_str() needs.
    return std::string(text, strnlen(text, N));
}

// Sends the operation through a converter of its own, whose answer goes to answerTo.
int SendThroughConverter(XHandle answerTo, XHandle device, const char* name, JObject& operation, int seq, int timeoutMs,
                         int cmdId, int msgId, EAnswerForm answer, EAnswerRead read, int maxRecords = kMaxFileRecords)
{
    // One converter serves one search: it is made with this search's answerTo and record limit, so
    // searches under way together do not share either.
    const XHandle converter =
        CExportObjects::Make([&] { return (new CDevPtlToUser(answerTo, device, nullptr, maxRecords))->GetHandle(); });
    // Nothing has been sent at this point, so the caller learns of the failure from this result
    // alone.
    if (converter.Value() == XBASIC::EE_OBJ_NOT_EXIST)
        return XBASIC::EE_OBJ_NOT_EXIST;
    return SendDevJObj(converter, device, name, &operation, seq, timeoutMs, cmdId, msgId, answer, read);
}

}  // namespace

CQHDevPTL* NewDevCmd(const char* name, const void* data, int length, int cmdId, int byte12, int byte13, int extra1,
                     int extra2)
{
    const bool named = name != nullptr && name[0] != '\0';
    // Stays empty without a name, so a request with neither name nor data, such as the key frame
    // request, has no body text.
    char text[128] = {};
    if (named)
        std::snprintf(text, sizeof text, "{\"Name\": \"%s\", \"SessionID\":\"0x0000000000\"}", name);
    auto* packet = new CQHDevPTL(cmdId, text);
    if (named)
        packet->SetName(name);
    // Data replaces only the body; the command name set above stays in the packet.
    if (data != nullptr && length != 0)
        packet->SetBody(static_cast<const char*>(data), length);
    packet->SetHeadByte12(byte12);
    packet->SetHeadByte13(byte13);
    // Both extra values are written to header byte 3; the later one stays.
    packet->GetHead()->reserved3 = static_cast<std::uint8_t>(extra1);
    packet->GetHead()->reserved3 = static_cast<std::uint8_t>(extra2);
    return packet;
}

int SendDevCmdEx(XHandle answerTo, XHandle device, const char* name, const void* data, int length, int seq,
                 int timeoutMs, int cmdId, int msgId, int byte12, int byte13, int extra1, int extra2)
{
    CQHDevPTL* packet = NewDevCmd(name, data, length, cmdId, byte12, byte13, extra1, extra2);
    packet->SetAnswerRead(EAnswerRead::AsItCame);
    return PostPtlToDevice(device, answerTo, packet, timeoutMs, seq, msgId);
}

int SendDevCmd(XHandle answerTo, XHandle device, const char* name, const void* data, int length, int seq, int timeoutMs,
               int cmdId, int msgId, EAnswerForm answer, EAnswerRead read)
{
    CQHDevPTL* packet = NewDevCmd(name, data, length, cmdId, 0, 0, 0, 0);
    packet->SetAnswerForm(answer);
    packet->SetAnswerRead(read);
    return PostPtlToDevice(device, answerTo, packet, timeoutMs, seq, msgId);
}

int SendDevJObj(XHandle answerTo, XHandle device, const char* name, JObject* json, int seq, int timeoutMs, int cmdId,
                int msgId, EAnswerForm answer, EAnswerRead read)
{
    const char* body = json != nullptr ? json->ToString() : nullptr;
    // The terminating NUL counts as part of the body: the text {} gives length 3. An object that
    // prints as nothing gives 0, and the request then carries the name text only.
    const int length = body != nullptr && body[0] != '\0' ? static_cast<int>(std::strlen(body)) + 1 : 0;
    return SendDevCmd(answerTo, device, name, length > 0 ? body : nullptr, length, seq, timeoutMs, cmdId, msgId, answer,
                      read);
}

EAnswerRead ConfigAnswerRead(int cmdId)
{
    return cmdId == NETIP_CONFIG_GET || cmdId == NETIP_CONFIG_SET ? EAnswerRead::Json : EAnswerRead::AsItCame;
}

int FindFile(XHandle answerTo, XHandle device, const ULVR_FileQueryParam& query, int timeoutMs, int seq, int maxRecords)
{
    ULVR_CFG::OPFileQuery operation;
    // The texts pass through Field because the record's arrays may lack a NUL. DriverTypeMask has
    // no counterpart in the record and keeps its default.
    operation.BeginTime = Field(query.szBeginTime).c_str();
    operation.Channel = query.nChannel;
    operation.EndTime = Field(query.szEndTime).c_str();
    operation.StreamType = query.nStreamType;
    operation.Type = Field(query.szFileType).c_str();
    operation.Event = Field(query.szEvent).c_str();
    return SendThroughConverter(answerTo, device, "OPFileQuery", operation, seq, timeoutMs, NETIP_FILE_QUERY,
                                DEV_MSG_FIND_FILE, EAnswerForm::Text, EAnswerRead::Json, maxRecords);
}

int FindFileByTime(XHandle answerTo, XHandle device, const ULVR_FileQueryByTimeParam& query, int timeoutMs, int seq)
{
    ULVR_CFG::OPFileQueryByTime operation;
    operation.HighChannel = query.nHighChannel;
    operation.LowChannel = query.nLowChannel;
    operation.Type = Field(query.szFileType).c_str();
    operation.Event = Field(query.szEvent).c_str();
    operation.BeginTime = Field(query.szBeginTime).c_str();
    operation.EndTime = Field(query.szEndTime).c_str();
    operation.HighStreamType = Field(query.szHighStreamType).c_str();
    operation.LowStreamType = Field(query.szLowStreamType).c_str();
    operation.Sync = query.nSync;
    // The device's answer is handed on as its bytes.
    return SendThroughConverter(answerTo, device, "OPFileQuery", operation, seq, timeoutMs, NETIP_FILE_QUERY_BY_TIME,
                                DEV_MSG_FIND_FILE_BY_TIME, EAnswerForm::Bytes, EAnswerRead::AsItCame);
}

int SearchCalendar(XHandle answerTo, XHandle device, const ULVR_CalendarParam& query, int timeoutMs, int seq)
{
    ULVR_CFG::OPSCalendar operation;
    operation.Year = query.nYear;
    operation.Month = query.nMonth;
    operation.FileType = Field(query.szFileType).c_str();
    operation.Event = Field(query.szEvent).c_str();
    operation.Rev = Field(query.szRev).c_str();
    return SendThroughConverter(answerTo, device, "OPSCalendar", operation, seq, timeoutMs, NETIP_CALENDAR,
                                DEV_MSG_SEARCH_CALENDAR, EAnswerForm::Text, EAnswerRead::Json);
}

int DevSnap(XHandle answerTo, XHandle device, int channel, int seq)
{
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr)
        return XBASIC::EE_BAD_PARAM;
    XBASIC::CUlvJson::SetValue(root, "Name", "OPSNAP");
    XBASIC::CUlvJson::SetValue(root, "SessionID", "0x00000000");
    cJSON* snap = cJSON_AddObjectToObject(root, "OPSNAP");
    if (snap != nullptr)
        XBASIC::CUlvJson::SetValue(snap, "Channel", channel);
    OS::SZString text;
    XBASIC::CUlvJson::TransJsonToStr(text, root, "");
    cJSON_Delete(root);
    // The length includes the NUL, as in SendDevJObj. The tree can be deleted before the send
    // because text holds the printed copy. The answer is taken as bytes since it carries a
    // picture, not JSON.
    return SendDevCmd(answerTo, device, "OPSNAP", text.c_str(), static_cast<int>(text.length()) + 1, seq,
                      kSnapTimeoutMs, NETIP_SNAP, ULVR_MSG_SNAP, EAnswerForm::Bytes, EAnswerRead::AsItCame);
}

void ChannelName(char (&out)[kMaxChannelName + 1], const char* name, int channel)
{
    // out is a reference to the array, so sizeof gives 128 and not the size of a pointer. The name
    // "A" with channel 2 gives "A.[2]"; a text over 127 characters loses its end, which is where
    // the channel stands.
    std::snprintf(out, sizeof out, "%s.[%d]", name, channel);
}

}  // namespace ULVR_LIB
