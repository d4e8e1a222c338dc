// The device exports: login and logout, configuration reads and writes, raw requests. Each checks
// its arguments and posts to the device session by handle; the answers come back to the SDK
// message object and so to the result callback.
#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"
#include "api/DevCmd.h"
#include "api/ExportObjects.h"
#include "api/HandleKinds.h"

#include "base/HandleCalls.h"
#include "base/XData.h"
#include "device/DataCenter.h"
#include "device/NetDevice.h"
#include "net/XTCP.h"
#include "strings/SZString.h"

#include <cstdio>
#include <cstring>

namespace {

using ULVR_LIB::GetSDKHandle;

// 100 plays two parts: a caller may pass it to ask for the decision, and it is also the result
// when the host text does not look like an address.
enum : int {
    kTypeDecide = -1,
    kTypeStatus = 100,
};

// Connection types -1 and 100 are decided by the host text: an address or a name with a dot.
void DecideConnectType(ULVR_LoginParam& login)
{
    // Types set to anything else, DEV_CONNECT_REGISTERED among them, are the caller's own choice
    // and stay untouched.
    if (login.nConnectType != kTypeDecide && login.nConnectType != kTypeStatus)
        return;
    if (SKT_GetAddrType(login.szHost) == 1 || std::strchr(login.szHost, ':') != nullptr ||
        std::strchr(login.szHost, '.') != nullptr)
        login.nConnectType = ULVR_LIB::DEV_CONNECT_DIRECT;
    else
        login.nConnectType = kTypeStatus;
}

// Runs inside CExportObjects::Make with the registry's lock held, so nothing here may call back
// into CExportObjects. For a registered device no object is made: the handle of the session that
// the data center holds under this host text is returned, read while the guard is held.
XHandle MakeDevice(const ULVR_LoginParam& login)
{
    if (login.nConnectType == ULVR_LIB::DEV_CONNECT_REGISTERED) {
        XBASIC::CAutoLock guard;
        return ULVR_LIB::CDataCenter::Instance(guard)->GetDevice(login.szHost)->handle;
    }
    return (new ULVR_LIB::CNetDevice(login.nConnectType))->GetHandle();
}

// Null data is accepted with length 0 only: (nullptr, 0) passes, (nullptr, 5) and any length of -1
// fail. An empty name passes, a null one does not.
bool BadRequest(const char* name, const void* data, int32_t length)
{
    return name == nullptr || length < 0 || (data == nullptr && length > 0);
}

}  // namespace

// Returns the device's handle as soon as the login message is posted; how the login went comes
// later as a message. The caller's structure is changed on the way: the host is terminated and
// trimmed, and the connection type may be replaced.
int ULVR_LIB::StartDevLogin(XHandle answerTo, ULVR_LoginParam* login, int timeoutMs, int seq)
{
    if (login == nullptr)
        return ULVR_EE_BAD_PARAM;
    // Must come first, since strlen, the trim and the later strchr calls all run to the
    // terminator. A host that fills the whole array loses its last character.
    login->szHost[sizeof login->szHost - 1] = '\0';
    OS::TrimStr(login->szHost, static_cast<int>(std::strlen(login->szHost)), 0);
    // Tested after the trim, so a host that the trim leaves empty is refused before an object is
    // made.
    if (login->szHost[0] == '\0')
        return ULVR_EE_BAD_PARAM;
    DecideConnectType(*login);
    const XHandle device = ULVR_LIB::CExportObjects::Make([&] { return MakeDevice(*login); });
    if (device.Value() == ULVR_EE_OBJ_NOT_EXIST)
        return ULVR_EE_OBJ_NOT_EXIST;
    // The SDK message object stays the device's listener for state messages whoever asked.
    const XHandle sdk = GetSDKHandle();
    auto* record = new XData(reinterpret_cast<const char*>(login), sizeof *login, 1);
    // The sender and param2 are separate roles: the login's answer is for answerTo, while param2
    // names the SDK message object. Through ULVR_DevLogin both are the same handle.
    XBASIC::SendMsg(device,
                    XMSG::NewMsgFrom(answerTo, ULVR_LIB::DEV_MSG_LOGIN, sizeof *login, sdk.Value(), timeoutMs,
                                     record->Data(), "", record, seq));
    return device.Value();
}

ULVR_DeviceHandle ULVR_DevLogin(ULVR_LoginParam* pParam, int32_t nTimeout, int32_t nSeq)
{
    return ULVR_LIB::StartDevLogin(GetSDKHandle(), pParam, nTimeout, nSeq);
}

void ULVR_DevLogout(ULVR_DeviceHandle hDevice)
{
    // A logout ends device sessions only: a server or a session passed by mistake stays.
    const XHandle device = ULVR_LIB::OfKind(XHandle(hDevice), ULVR_LIB::KIND_DEVICE);
    if (device.Value() == 0)
        return;
    {
        // The block drops this lock before Forget takes the registry's. MakeDevice takes the two
        // in the opposite order, registry first, so holding both here could deadlock with a login.
        XBASIC::CAutoLock guard;
        ULVR_LIB::CDataCenter::Instance(guard)->RemoveDevice(device);
    }
    ULVR_LIB::CExportObjects::Forget(device);
    // Final for the caller: no state message of the device follows, whatever its link does while
    // it ends.
    ULVR_LIB::EndDeviceStates(device, [&] { XBASIC::DestroyObject(device, 0); });
}

int32_t ULVR_DevGetSysConfig(ULVR_DeviceHandle hDevice, const char* szName, int32_t nSeq, int32_t nTimeout,
                             int32_t nCmdId)
{
    if (szName == nullptr)
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::SendDevCmd(GetSDKHandle(), hDevice, szName, nullptr, 0, nSeq, nTimeout, nCmdId,
                                ULVR_MSG_GET_SYS_CONFIG, ULVR_LIB::EAnswerForm::Text,
                                ULVR_LIB::ConfigAnswerRead(nCmdId));
}

int32_t ULVR_DevGetChnConfig(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szName, int32_t nSeq,
                             int32_t nTimeout, int32_t nCmdId)
{
    if (szName == nullptr || nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    // The buffer lives only until this function returns, so SendDevCmd must not keep the pointer
    // past its own return.
    char name[ULVR_LIB::kMaxChannelName + 1];
    ULVR_LIB::ChannelName(name, szName, nChannel);
    return ULVR_LIB::SendDevCmd(GetSDKHandle(), hDevice, name, nullptr, 0, nSeq, nTimeout, nCmdId,
                                ULVR_MSG_GET_CHN_CONFIG, ULVR_LIB::EAnswerForm::Text,
                                ULVR_LIB::ConfigAnswerRead(nCmdId));
}

int32_t ULVR_DevSetSysConfig(ULVR_DeviceHandle hDevice, const char* szName, const void* pData, int32_t nDataLen,
                             int32_t nSeq, int32_t nTimeout, int32_t nCmdId)
{
    if (BadRequest(szName, pData, nDataLen))
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::SendDevCmd(GetSDKHandle(), hDevice, szName, pData, nDataLen, nSeq, nTimeout, nCmdId,
                                ULVR_MSG_SET_SYS_CONFIG, ULVR_LIB::EAnswerForm::Text,
                                ULVR_LIB::ConfigAnswerRead(nCmdId));
}

int32_t ULVR_DevSetChnConfig(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szName, const void* pData,
                             int32_t nDataLen, int32_t nSeq, int32_t nTimeout, int32_t nCmdId)
{
    if (BadRequest(szName, pData, nDataLen) || nChannel < 0)
        return ULVR_EE_BAD_PARAM;
    char name[ULVR_LIB::kMaxChannelName + 1];
    ULVR_LIB::ChannelName(name, szName, nChannel);
    return ULVR_LIB::SendDevCmd(GetSDKHandle(), hDevice, name, pData, nDataLen, nSeq, nTimeout, nCmdId,
                                ULVR_MSG_SET_CHN_CONFIG, ULVR_LIB::EAnswerForm::Text,
                                ULVR_LIB::ConfigAnswerRead(nCmdId));
}

int32_t ULVR_DevSendData(ULVR_DeviceHandle hDevice, const char* szName, const void* pData, int32_t nDataLen,
                         int32_t nSeq, int32_t nTimeout, int32_t nCmdId, int32_t nMsgId)
{
    return ULVR_DevSendDataEx(hDevice, szName, pData, nDataLen, nSeq, nTimeout, nCmdId, nMsgId, 0, 0, 0, 0);
}

// The name is not tested: "" stands in for it in the check, and szName goes on as given, null
// included. Both ends of the id range are accepted.
int32_t ULVR_DevSendDataEx(ULVR_DeviceHandle hDevice, const char* szName, const void* pData, int32_t nDataLen,
                           int32_t nSeq, int32_t nTimeout, int32_t nCmdId, int32_t nMsgId, uint8_t nHeadByte12,
                           uint8_t nHeadByte13, uint8_t nHeadExtra1, uint8_t nHeadExtra2)
{
    // The session answers requests of these ids only: any other would never be answered.
    if (BadRequest("", pData, nDataLen) || nMsgId < ULVR_LIB::DEV_MSG_CMD_FIRST || nMsgId > ULVR_LIB::DEV_MSG_CMD_LAST)
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::SendDevCmdEx(GetSDKHandle(), hDevice, szName, pData, nDataLen, nSeq, nTimeout, nCmdId, nMsgId,
                                  nHeadByte12, nHeadByte13, nHeadExtra1, nHeadExtra2);
}
