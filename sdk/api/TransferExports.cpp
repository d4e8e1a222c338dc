// The exports of longer jobs and helpers: firmware upgrade from a file and from the device's cloud
// service, file send and export, LAN search, the reset-password exchange, the password hash and
// prefix, the active-registration server and its look-up.
#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"
#include "api/DevCmd.h"
#include "api/ExportObjects.h"
#include "api/HandleKinds.h"

#include "base/HandleCalls.h"
#include "base/WaitMsg.h"
#include "base/XData.h"
#include "base/XMSG.h"
#include "device/DASServer.h"
#include "device/DataCenter.h"
#include "device/DevExportFile.h"
#include "device/DevSearcher.h"
#include "device/DevUpgrade.h"
#include "device/DevUpgradeCloud.h"
#include "device/NetConnectDevice.h"
#include "device/PasswordHash.h"
#include "device/QHDevPTL.h"
#include "device/SDKAttr.h"
#include "device/SendFileToDev.h"

#include <cstring>

namespace {

constexpr int kHashBytes = 9;  // 8 characters and a NUL
constexpr int kMaxPasswordOut = 512;
constexpr int kCloudStopWaitMs = 1500;

// The device handle a job is made around: 0, which names nothing, for a handle of another object,
// so that the job meets a gone device and never posts its requests to that object.
XHandle DeviceOf(int32_t handle)
{
    return ULVR_LIB::OfKind(XHandle(handle), ULVR_LIB::KIND_DEVICE);
}

// The search thread: its message carries the SDK handle to answer as sender, the caller's
// time-out as param3 and the search's longest run as param4 (0: the searcher's own).
unsigned SearchThread(void* arg)
{
    auto* msg = static_cast<XMSG*>(arg);
    ULVR_LIB::DevSearchList found;
    const int result = ULVR_LIB::CDevSearcher::SearchAll(found, msg->param4);
    msg->param4 = 0;
    if (!found.empty()) {
        const int bytes = static_cast<int>(found.size() * sizeof(ULVR_DevSearchInfo));
        auto* records = new XData(reinterpret_cast<const char*>(found.data()), bytes, 1);
        msg->SetObject(records);
        msg->pData = records->Data();
        msg->param1 = bytes;
        msg->param2 = static_cast<int>(found.size());
    } else {
        msg->param1 = result;
        msg->param2 = 0;
    }
    const XHandle sdk = msg->sender;
    msg->sender = XHandle(0);
    XBASIC::SendMsg(sdk, msg);
    msg->Release();
    return 0;
}

// One 1650 request through a one-shot connection of its own; its answer 1651 reaches the callback.
int32_t ResetPswInfo(int32_t port, const char* address, const char* name, const void* data, int32_t length, int32_t seq,
                     int32_t timeoutMs)
{
    if (address == nullptr || address[0] == '\0' || port <= 0 || port > 65535 || length < 0 ||
        (data == nullptr && length > 0))
        return ULVR_EE_BAD_PARAM;
    const XHandle connection =
        ULVR_LIB::CExportObjects::Make([&] { return ULVR_LIB::CreateNetConnectDevice(port, address); });
    if (connection.Value() == ULVR_EE_OBJ_NOT_EXIST)
        return ULVR_EE_OBJ_NOT_EXIST;
    ULVR_LIB::CQHDevPTL* request = ULVR_LIB::NewDevCmd(name, data, length, ULVR_LIB::CONNECT_REQUEST_ID, 0, 0, 0, 0);
    const XHandle sdk = ULVR_LIB::GetSDKHandle();
    XBASIC::SendMsg(connection,
                    XMSG::NewMsgFrom(sdk, ULVR_LIB::CONNECT_MSG_START, request->GetBodyLen(), sdk.Value(), timeoutMs,
                                     request->GetBody(), nullptr, request, seq));
    return connection.Value();
}

}  // namespace

ULVR_UpgradeHandle ULVR_DevUpgrade(ULVR_DeviceHandle hDevice, const char* szFilePath, int32_t, int32_t)
{
    if (szFilePath == nullptr || szFilePath[0] == '\0')
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::CExportObjects::Make(
               [&] { return ULVR_LIB::StartDevUpgrade(ULVR_LIB::GetSDKHandle(), DeviceOf(hDevice), szFilePath); })
        .Value();
}

bool ULVR_LIB::StartDevSearch(XHandle receiver, int param3, int longestMs)
{
    XMSG* msg = XMSG::NewMsgFrom(receiver, ULVR_MSG_SEARCH, 0, 0, param3, nullptr, nullptr, nullptr, longestMs);
    msg->AddRef();
    if (ULVR_LIB::CExportObjects::StartThread(SearchThread, msg))
        return true;
    msg->Release();
    return false;
}

int32_t ULVR_SearchDevices(int32_t nTimeout)
{
    return ULVR_LIB::StartDevSearch(ULVR_LIB::GetSDKHandle(), nTimeout) ? 0 : ULVR_EE_OBJ_NOT_EXIST;
}

int32_t ULVR_EncryptPassword(const char* szPassword, char* pOut, int32_t nLen)
{
    // The hash is 9 bytes: a shorter buffer is refused rather than written past its end.
    if (szPassword == nullptr || pOut == nullptr || nLen < kHashBytes || nLen > kMaxPasswordOut)
        return 0;
    char hash[kHashBytes];
    ULVR_LIB::EncryptPasswordMD5(hash, szPassword);
    std::memcpy(pOut, hash, sizeof hash);
    return 1;
}

int32_t ULVR_SetDevPwdEx(int32_t nMode, const char* szText)
{
    XBASIC::CAutoLock guard;
    ULVR_LIB::CDataCenter::Instance(guard);
    ULVR_LIB::SetLoginPwdPrefix(szText, nMode);
    return 1;
}

ULVR_DeviceHandle ULVR_GetDASDevHandle(const char* szDeviceId)
{
    if (szDeviceId == nullptr)
        return 0;
    XBASIC::CAutoLock guard;
    const ULVR_LIB::SDataCenterDevice* found = ULVR_LIB::CDataCenter::Instance(guard)->FindDevice(szDeviceId);
    return found != nullptr ? found->handle.Value() : 0;
}

ULVR_TransferHandle ULVR_SendFileToDev(ULVR_DeviceHandle hDevice, const char* szFilePath, int32_t, int32_t)
{
    if (szFilePath == nullptr || szFilePath[0] == '\0')
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::CExportObjects::Make([&] {
               return ULVR_LIB::CSendFileToDev::Create(ULVR_LIB::GetSDKHandle(), DeviceOf(hDevice), szFilePath);
           })
        .Value();
}

ULVR_TransferHandle ULVR_ExportFileFromDev(ULVR_DeviceHandle hDevice, const char* szLocalPath, int32_t nOption, int32_t,
                                           int32_t)
{
    if (szLocalPath == nullptr || szLocalPath[0] == '\0')
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::CExportObjects::Make([&] {
               return ULVR_LIB::CDevExportFile::Create(ULVR_LIB::GetSDKHandle(), DeviceOf(hDevice), szLocalPath,
                                                       nOption);
           })
        .Value();
}

ULVR_UpgradeHandle ULVR_Upgrade_Cloud(ULVR_DeviceHandle hDevice, const ULVR_CloudUpgradeParam* pParam)
{
    if (pParam == nullptr)
        return ULVR_EE_BAD_PARAM;
    ULVR_LIB::SCloudUpgradeInfo info;
    static_assert(sizeof info == sizeof *pParam, "the record is copied whole");
    std::memcpy(&info, pParam, sizeof info);
    return ULVR_LIB::CExportObjects::Make([&] {
               const XHandle device = DeviceOf(hDevice);
               if (device.Value() == 0)
                   return XHandle(ULVR_EE_OBJ_NOT_EXIST);
               return ULVR_LIB::StartDevUpgradeCloud(ULVR_LIB::GetSDKHandle(), device, info);
           })
        .Value();
}

void ULVR_Stop_Upgrade_Cloud(ULVR_UpgradeHandle hCloudUpgrade)
{
    // A handle of something else, an upgrade that ended by itself or one already stopped is left
    // alone. Two stops at once both ask: the upgrade ends once and answers each.
    const XHandle upgrade(hCloudUpgrade);
    if (!ULVR_LIB::IsOfKind(upgrade, ULVR_LIB::KIND_CLOUD_UPGRADE))
        return;
    if (XMSG* answer =
            XBASIC::SendMsgAndWait(upgrade, XMSG::NewMsg(ULVR_LIB::CLOUD_UPGRADE_MSG_STOP), kCloudStopWaitMs))
        answer->Release();
    ULVR_LIB::CExportObjects::Forget(upgrade);
    XBASIC::DestroyObject(upgrade, 0);
}

ULVR_ServerHandle ULVR_StartDASServer(const char* szAddress, int32_t nPort)
{
    if (nPort <= 0 || nPort > 65535)
        return ULVR_EE_BAD_PARAM;
    return ULVR_LIB::CExportObjects::Make([&] {
               const XHandle made = (new ULVR_LIB::CDASServer(ULVR_LIB::GetSDKHandle()))->GetHandle();
               XBASIC::SendMsg(
                   made,
                   XMSG::NewMsg(ULVR_LIB::DAS_MSG_START, nPort, 0, 0, nullptr, szAddress != nullptr ? szAddress : ""));
               return made;
           })
        .Value();
}

int32_t ULVR_StopDASServer(ULVR_ServerHandle hServer)
{
    const XHandle server(hServer);
    if (!ULVR_LIB::IsOfKind(server, ULVR_LIB::KIND_SERVER))
        return ULVR_EE_OBJ_NOT_EXIST;
    ULVR_LIB::CExportObjects::Forget(server);
    // Of two stops at once, the one whose destroy finds the server stopped it.
    return XBASIC::DestroyObject(server) < 0 ? ULVR_EE_OBJ_NOT_EXIST : 0;
}

ULVR_ConnectionHandle ULVR_GetResetPswInfo(int32_t nPort, const char* szAddress, const char* szCmdName, int32_t nSeq,
                                           int32_t nTimeout)
{
    return ResetPswInfo(nPort, szAddress, szCmdName, nullptr, 0, nSeq, nTimeout);
}

ULVR_ConnectionHandle ULVR_SetResetPswInfo(int32_t nPort, const char* szAddress, const char* szCmdName,
                                           const void* pData, int32_t nDataLen, int32_t nSeq, int32_t nTimeout)
{
    return ResetPswInfo(nPort, szAddress, szCmdName, pData, nDataLen, nSeq, nTimeout);
}
