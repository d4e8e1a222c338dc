// The device session's side of an active registration (1008): the device connected to the SDK's
// server, which handed the socket to this object; it answers 1009 and is logged in from then on.
#include "device/NetDevice.h"

#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "device/DataCenter.h"
#include "device/PasswordHash.h"
#include "device/SDKAttr.h"
#include "json/UlvJson.h"
#include "net/UlvarObject.h"
#include "strings/StrUtils.h"

#include <cstring>
#include <string>

namespace ULVR_LIB {

namespace {

constexpr const char* kNetDeviceRegistrationLogSource = "Server/UlvarSDK/NetDeviceRegistration";
constexpr const char* kNetDeviceRegistrationLogTag = "SDK_LOG";
constexpr int kRetBadPassword = 203;

void CopyText(char* out, std::size_t size, const char* text)
{
    std::strncpy(out, text != nullptr ? text : "", size - 1);
    out[size - 1] = '\0';
}

// The password a registration carries matches the caller's, given in clear or as the device hash.
bool PasswordMatches(const char* given, const char* expected)
{
    if (std::strcmp(given, expected) == 0)
        return true;
    char hash[9];
    EncryptPasswordMD5(hash, expected);
    return std::strcmp(given, hash) == 0;
}

}  // namespace

bool CNetDevice::OnRegistration(CQHDevPTL* packet)
{
    if (ConnectType() != DEV_CONNECT_REGISTERED)
        return false;
    const std::string text(packet->GetBody() != nullptr ? packet->GetBody() : "",
                           static_cast<std::size_t>(packet->GetBodyLen() > 0 ? packet->GetBodyLen() : 0));
    XBASIC::CUlvJson json(text.c_str());
    const OS::SZString user = json.GetStrOfObjs("UserName", "");
    const OS::SZString password = json.GetStrOfObjs("Password", "");
    const std::string id = OS::TrimmedText(json.GetStrOfObjs("DeviceID", "").c_str());
    const CUlvarObject* link = GetNetObject();
    const std::string address = link != nullptr ? link->GetRemoteHost() : "";
    const int port = link != nullptr ? link->GetRemotePort() : 0;

    // A caller who logged in with credentials for this id takes the device only with them.
    if (m_login.szUser[0] != '\0' &&
        (std::strcmp(user.c_str(), m_login.szUser) != 0 || !PasswordMatches(password.c_str(), m_login.szPassword))) {
        XB_Log(kNetDeviceRegistrationLogSource, __LINE__, 3, kNetDeviceRegistrationLogTag, "", "", "OnRegistration",
               "registration refused: wrong user or password [%s][%s:%d]\r\n", CleanLogText(id.c_str()).c_str(),
               CleanLogText(address.c_str()).c_str(), port);
        CQHDevPTL* refusal = m_protocol->MakeLoginReply(packet, kRetBadPassword, nullptr);
        if (refusal != nullptr) {
            refusal->AddRef();
            XData* bytes = refusal->Pack();
            Send(refusal, bytes->Data(), bytes->Size(), 0, -1, 0);
            refusal->Release();
        }
        m_lastError = DEV_ERR_BAD_PASSWORD;
        m_lastResult = DEV_ERR_BAD_PASSWORD;
        Close();
        SetState(DEV_STATE_DISCONNECTED);
        return false;
    }

    // The count is only reported (in the record and the state messages), as the device gives it.
    const int channels = json.GetIntOfObjs("ChannelNum", 0);

    if (m_stateListeners.empty() && GetSDKObjHandle().Value() != 0)
        m_stateListeners.insert(GetSDKObjHandle().Value());
    if (m_login.szHost[0] == '\0')
        CopyText(m_login.szHost, sizeof m_login.szHost, id.c_str());
    const int self = GetHandle().Value();
    m_protocol->SetSessionID(self);
    StoreIntAttr(DEV_ATTR_SESSION_ID, self);
    StoreIntAttr(DEV_ATTR_CONNECT_TYPE, DEV_CONNECT_REGISTERED);

    const OS::SZString publicKey = json.GetStrOfObjs("RSAPublicKey", "");
    const bool keyed = GetSDKIntAttr(SDK_ATTR_ENCRYPTED_LOGIN, 1) == 1 && publicKey.c_str()[0] != '\0';
    if (keyed)
        m_protocol->SetEncDec(1, text.c_str(), 0, nullptr);
    CQHDevPTL* reply = m_protocol->MakeLoginReply(packet, 100, keyed ? publicKey.c_str() : nullptr);
    if (reply == nullptr) {
        XB_Log(kNetDeviceRegistrationLogSource, __LINE__, 3, kNetDeviceRegistrationLogTag, "", "", "OnRegistration",
               "registration refused: the device's key cannot carry the session key [%s][%s:%d]\r\n",
               CleanLogText(id.c_str()).c_str(), CleanLogText(address.c_str()).c_str(), port);
        Close();
        SetState(DEV_STATE_DISCONNECTED);
        return false;
    }
    // The answer carries the session key under the device's own key: under the session key it
    // could never be read. It goes in clear, everything after it under the session key.
    reply->AddRef();
    reply->SetSessionID(self);
    XData* bytes = reply->Pack();
    Send(reply, bytes->Data(), bytes->Size(), 0, -1, 0);
    reply->Release();

    auto* record = new XData(nullptr, static_cast<int>(sizeof(ULVR_DASDevInfo)), 1);
    auto* info = reinterpret_cast<ULVR_DASDevInfo*>(record->Data());
    std::memset(info, 0, sizeof *info);
    CopyText(info->szAddress, sizeof info->szAddress, address.c_str());
    info->nPort = port;
    info->nChannelNum = channels;
    CopyText(info->szDeviceID, sizeof info->szDeviceID, id.c_str());
    cJSON* typeNode = json.GetJson("DeviceType");
    const char* typeName = typeNode != nullptr && cJSON_IsString(typeNode) ? "DeviceType" : "DeviceType ";
    CopyText(info->szDeviceType, sizeof info->szDeviceType, json.GetStrOfObjs(typeName, "").c_str());
    CopyText(info->szUserName, sizeof info->szUserName, user.c_str());
    CopyText(info->szPassword, sizeof info->szPassword, password.c_str());
    CopyText(info->szEncryptType, sizeof info->szEncryptType, json.GetStrOfObjs("EncryptType", "").c_str());
    m_channels = info->nChannelNum;
    StoreIntAttr(DEV_ATTR_CHANNELS, m_channels);
    StoreStrAttr(DEV_ATTR_DEVICE_TYPE, info->szDeviceType);

    XBASIC::SendMsg(GetSDKObjHandle(),
                    XMSG::NewMsgFrom(GetHandle(), ULVR_MSG_DAS_DEVICE, static_cast<int>(sizeof(ULVR_DASDevInfo)), 0, 0,
                                     record->Data(), m_login.szHost, record));
    XB_Log(kNetDeviceRegistrationLogSource, __LINE__, 4, kNetDeviceRegistrationLogTag, "", "", "OnRegistration",
           "[%s] registered from [%s:%d], channels %d\r\n", CleanLogText(id.c_str()).c_str(),
           CleanLogText(address.c_str()).c_str(), port, m_channels);
    return true;
}

}  // namespace ULVR_LIB
