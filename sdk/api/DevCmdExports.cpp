// The device command exports: alarm listener, PTZ movement, presets and tours, recording search,
// clock, snapshot, key frame and password change. Each checks its arguments and posts to the
// device session by handle; answers reach the result callback through the SDK message object.
#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"
#include "api/CfgOperations.h"
#include "api/DevCmd.h"
#include "api/HandleKinds.h"

#include "base/OSUtils.h"
#include "base/WipeSecret.h"
#include "base/XMSG.h"
#include "device/NetDevice.h"
#include "json/UlvJson.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using ULVR_LIB::GetSDKHandle;

constexpr int kConfigTimeoutMs = 10000;
constexpr int kKeyFrameTimeoutMs = 2000;
constexpr std::size_t kMaxTimeText = 63;

// A preset or tour operation, sent as the configuration request "OPPTZControl" (sequence 0).
int SendPtzOperation(int32_t device, ULVR_CFG::OPPTZControl& operation)
{
    // The text is sent without its NUL, unlike in SendDevJObj. The pointer comes from operation,
    // which therefore has to stay alive and unchanged until the send returns.
    const char* body = operation.ToString();
    return ULVR_LIB::SendDevCmd(GetSDKHandle(), device, "OPPTZControl", body, static_cast<int>(std::strlen(body)), 0,
                                kConfigTimeoutMs, ULVR_LIB::NETIP_PTZ_CONTROL, ULVR_MSG_SET_SYS_CONFIG,
                                ULVR_LIB::EAnswerForm::Text, ULVR_LIB::EAnswerRead::Json);
}

// A whole-tour operation: its command, the channel and the tour.
int SendTourOperation(int32_t device, int32_t channel, int32_t tour, const char* command)
{
    // Only the channel is checked; the tour number goes out as given.
    if (channel < 0)
        return ULVR_EE_BAD_PARAM;
    ULVR_CFG::OPPTZControl operation;
    operation.Command = command;
    operation.Parameter.Channel = channel;
    operation.Parameter.Tour = tour;
    return SendPtzOperation(device, operation);
}

// The clock and time zone are those of the machine the library runs on, not the device's. tm_year
// counts from 1900 and tm_mon from 0, so 124, 2 and 5 at 07:08:09 give "2024-03-05 07:08:09".
std::string LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    struct tm local { };
    OS::LocalTime(&now, &local);
    // Six ints of at most 11 characters and five separators make 71 characters, so the text fits
    // whatever the fields hold.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The request body as a printed JSON object, built member by member so that the caller's texts
// stay texts whatever characters they hold; "" when it cannot be printed. The printed buffer is
// wiped before it is freed: a password change prints passwords.
std::string Printed(cJSON* root, bool formatted)
{
    char* text = formatted ? cJSON_Print(root) : cJSON_PrintUnformatted(root);
    if (text == nullptr)
        return std::string();
    // The copy has to come before the wipe, and its size is the number of bytes to wipe. root
    // stays with the caller, who deletes it.
    std::string printed = text;
    XBASIC::WipeSecret(text, printed.size());
    cJSON_free(text);
    return printed;
}

template <std::size_t N>
std::string Field(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

}  // namespace

int32_t ULVR_DevSetAlarmListener(ULVR_DeviceHandle hDevice, int32_t bOn)
{
    // The message's sender names the listener: the SDK message object to switch the alarms on,
    // handle 0 to switch them off.
    return ULVR_LIB::PostToKind(
        hDevice, ULVR_LIB::KIND_DEVICE,
        XMSG::NewMsgFrom(bOn != 0 ? GetSDKHandle() : XHandle(0), ULVR_LIB::DEV_MSG_ALARM_LISTEN));
}

int32_t ULVR_DevPtzControl(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szCommand, int32_t nSpeed,
                           uint8_t bStop)
{
    // A stop needs no command, a start does: channel 0 with a null command is posted when bStop is
    // 1 and refused when bStop is 0. The speed is passed on unchecked.
    if (nChannel < 0 || (bStop == 0 && (szCommand == nullptr || szCommand[0] == '\0')))
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::PostToKind(hDevice, ULVR_LIB::KIND_DEVICE,
                                XMSG::NewMsgFrom(GetSDKHandle(),
                                                 bStop != 0 ? ULVR_LIB::DEV_MSG_PTZ_STOP : ULVR_LIB::DEV_MSG_PTZ_START,
                                                 nChannel, nSpeed, 0, nullptr, szCommand));
}

int32_t ULVR_DevPtzPreset(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szCommand, int32_t nPreset)
{
    if (szCommand == nullptr || nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    // Step and Tour are not set here and go out as the template's 5 and 0.
    ULVR_CFG::OPPTZControl operation;
    operation.Command = szCommand;
    operation.Parameter.Channel = nChannel;
    operation.Parameter.Preset = nPreset;
    return SendPtzOperation(hDevice, operation);
}

int32_t ULVR_SetPtzTourPoint(ULVR_DeviceHandle hDevice, int32_t nChannel, int32_t nPreset, int32_t nStep, int32_t nTour,
                             uint8_t bAdd)
{
    if (nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    // All four numbers come from the caller, so the template's Preset 65535 and Step 5 are never
    // sent from here. Removing a point sends the same members as adding one; only the command
    // differs.
    ULVR_CFG::OPPTZControl operation;
    operation.Command = bAdd != 0 ? "AddTour" : "DeleteTour";
    operation.Parameter.Channel = nChannel;
    operation.Parameter.Preset = nPreset;
    operation.Parameter.Step = nStep;
    operation.Parameter.Tour = nTour;
    return SendPtzOperation(hDevice, operation);
}

int32_t ULVR_DevPtzTour(ULVR_DeviceHandle hDevice, int32_t nChannel, int32_t nTour, uint8_t bStart)
{
    return SendTourOperation(hDevice, nChannel, nTour, bStart != 0 ? "StartTour" : "StopTour");
}

int32_t ULVR_DeleteDevPtzTour(ULVR_DeviceHandle hDevice, int32_t nChannel, int32_t nTour)
{
    // Acts on the whole tour; a single point is removed with ULVR_SetPtzTourPoint and bAdd 0.
    return SendTourOperation(hDevice, nChannel, nTour, "ClearTour");
}

int32_t ULVR_DevFindFile(ULVR_DeviceHandle hDevice, const ULVR_FileQueryParam* pQuery, int32_t nTimeout, int32_t nSeq)
{
    if (pQuery == nullptr)
        return ULVR_EE_BAD_PARAM;
    // The query is copied into the request during this call, so the record may be reused once it
    // returns. The number of records handed over is limited by the default, kMaxFileRecords.
    return ULVR_LIB::FindFile(GetSDKHandle(), hDevice, *pQuery, nTimeout, nSeq);
}

int32_t ULVR_DevSynTime(ULVR_DeviceHandle hDevice, const char* szTime, int32_t nSeq)
{
    // A null or empty time means the local clock. Otherwise at most 63 characters of the caller's
    // text are taken, with no check of their format.
    const std::string time =
        szTime == nullptr || szTime[0] == '\0' ? LocalTimeText() : std::string(szTime, strnlen(szTime, kMaxTimeText));
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr)
        return ULVR_EE_BAD_PARAM;
    XBASIC::CUlvJson::SetValue(root, "Name", "OPTimeSetting");
    XBASIC::CUlvJson::SetValue(root, "OPTimeSetting", time.c_str());
    XBASIC::CUlvJson::SetValue(root, "SessionID", "0x35d7");
    // The body is a copy of the printed text, so the tree can be deleted before the request is
    // sent.
    const std::string body = Printed(root, false);
    cJSON_Delete(root);
    return ULVR_LIB::SendDevCmd(GetSDKHandle(), hDevice, "OPTimeSetting", body.c_str(), static_cast<int>(body.size()),
                                nSeq, kConfigTimeoutMs, ULVR_LIB::NETIP_TIME_SETTING, ULVR_MSG_SET_SYS_CONFIG,
                                ULVR_LIB::EAnswerForm::Text, ULVR_LIB::EAnswerRead::Json);
}

// The third argument is ignored. The picture reaches the result callback as ULVR_MSG_SNAP.
int32_t ULVR_DevSnap(ULVR_DeviceHandle hDevice, int32_t nChannel, void*, int32_t nSeq)
{
    if (nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::DevSnap(GetSDKHandle(), hDevice, nChannel, nSeq);
}

// The empty name and null data leave the request without a body: the channel travels in header
// byte 12 and the stream type in byte 13. The result tells only of the post.
int32_t ULVR_MakeKeyFrame(ULVR_DeviceHandle hDevice, int32_t nChannel, int32_t nStreamType)
{
    // Answered to no one: the device's answer is dropped.
    return ULVR_LIB::SendDevCmdEx(XHandle(0), hDevice, "", nullptr, 0, 0, kKeyFrameTimeoutMs, ULVR_LIB::NETIP_KEY_FRAME,
                                  ULVR_LIB::DEV_MSG_CMD_FIRST, nChannel, nStreamType, 0, 0);
}

// Sends a password change (user name, old and new password) and no address settings; the third
// argument is ignored. A null record gives ULVR_EE_BAD_PARAM, a body that cannot be built gives
// -1, and otherwise the post's result is returned.
int32_t ULVR_DevModifyIPConfig(ULVR_DeviceHandle hDevice, const ULVR_UserPassParam* pUser, int32_t, int32_t nSeq,
                               int32_t nTimeout)
{
    if (pUser == nullptr)
        return ULVR_EE_BAD_PARAM;
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr)
        return -1;
    // Nothing is hashed here: both password fields go into the request just as the record holds
    // them.
    XBASIC::CUlvJson::SetValue(root, "NewPassWord", Field(pUser->szNewPassword).c_str());
    XBASIC::CUlvJson::SetValue(root, "PassWord", Field(pUser->szPassword).c_str());
    XBASIC::CUlvJson::SetValue(root, "UserName", Field(pUser->szUserName).c_str());
    XBASIC::CUlvJson::SetValue(root, "EncryptType", "MD5");
    XBASIC::CUlvJson::SetValue(root, "SessionID", "0x00000003");
    std::string body = Printed(root, true);
    cJSON_Delete(root);
    // Without this check SendDevCmd would post a request with nothing in it, since no name is
    // given either.
    if (body.empty())
        return -1;
    // The result is kept instead of returned at once, because the wipe below may run only after
    // the request has taken its copy of the body.
    const int posted =
        ULVR_LIB::SendDevCmd(GetSDKHandle(), hDevice, nullptr, body.c_str(), static_cast<int>(body.size()), nSeq,
                             nTimeout, ULVR_LIB::NETIP_PASSWORD_CHANGE, ULVR_MSG_SET_SYS_CONFIG,
                             ULVR_LIB::EAnswerForm::Text, ULVR_LIB::EAnswerRead::Json);
    // The request holds its own copy: the passwords leave no trace in this buffer.
    XBASIC::WipeSecret(body);
    return posted;
}
