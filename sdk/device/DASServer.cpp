#include "device/DASServer.h"

#include "base/HandleCalls.h"
#include "base/Lock.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "device/DataCenter.h"
#include "device/NetDevice.h"
#include "device/SDKAttr.h"
#include "json/UlvJson.h"
#include "net/NetServer.h"
#include "net/UlvarLib.h"
#include "strings/StrUtils.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace ULVR_LIB {

namespace {

constexpr const char* kDASServerLogSource = "Server/UlvarSDK/DASServer";
constexpr const char* kDASServerLogTag = "SDK_LOG";
constexpr int kHeadLength = 20;
constexpr int kRegistration = 1008;
constexpr int kNone = 0;
constexpr int kMore = -1;

std::uint32_t ReadU32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The device objects that registrations of ids nobody knew made, by handle: what peers outside
// can make the SDK hold. Under the registry's lock only; never destroyed (server threads may
// still register while the process exits).
std::set<int>& MadeForPeers()
{
    static auto* made = new std::set<int>();
    return *made;
}

// Whether a registration of an id the registry does not know may make a device object: below the
// limit and below the peer address's share, or in the place of one whose device has had no session
// for a while (its link ended, or its registration was refused), which is destroyed; at the share,
// only a device of the same address gives its place. Under the registry's lock.
bool RoomForNewDevice(CDataCenter& registry, const std::string& id, const std::string& peerIP, int peerPort)
{
    std::set<int>& made = MadeForPeers();
    for (auto it = made.begin(); it != made.end();)
        it = registry.FindDeviceByHandle(*it) == nullptr ? made.erase(it) : std::next(it);
    const int limit = GetSDKIntAttr(DAS_ATTR_DEVICE_LIMIT, kDASDeviceLimit);
    const int share = GetSDKIntAttr(DAS_ATTR_ADDRESS_LIMIT, kDASDevicesPerAddress);
    long long fromPeer = 0;
    for (const int handle : made) {
        const SDataCenterDevice* record = registry.FindDeviceByHandle(handle);
        fromPeer += record != nullptr && record->address == peerIP ? 1 : 0;
    }
    const bool atShare = share > 0 && fromPeer >= share;
    if (!atShare && static_cast<long long>(made.size()) < limit)
        return true;
    const std::uint64_t now = OS::GetTickSeconds();
    const SDataCenterDevice* idlest = nullptr;
    for (const int handle : made) {
        const SDataCenterDevice* record = registry.FindDeviceByHandle(handle);
        // A device object made a moment ago has no session yet either: it may be answering its
        // registration right now.
        if (record == nullptr || now - record->timeS < static_cast<std::uint64_t>(kDASSettleS) ||
            (atShare && record->address != peerIP) ||
            XBASIC::GetObjIntAttr(record->handle, DEV_ATTR_SESSION_ID, 0) != 0)
            continue;
        if (idlest == nullptr || record->timeS < idlest->timeS)
            idlest = record;
    }
    if (limit <= 0 || idlest == nullptr) {
        if (atShare)
            XB_Log(kDASServerLogSource, __LINE__, 3, kDASServerLogTag, "", "", "DASAcceptCallback",
                   "registration refused: %d registered devices is the share of one address [%s] [%s:%d]\r\n", share,
                   CleanLogText(id.c_str()).c_str(), CleanLogText(peerIP.c_str()).c_str(), peerPort);
        else
            XB_Log(kDASServerLogSource, __LINE__, 3, kDASServerLogTag, "", "", "DASAcceptCallback",
                   "registration refused: %d registered devices is the limit [%s] [%s:%d]\r\n", limit,
                   CleanLogText(id.c_str()).c_str(), CleanLogText(peerIP.c_str()).c_str(), peerPort);
        return false;
    }
    const XHandle evicted = idlest->handle;
    XB_Log(kDASServerLogSource, __LINE__, 4, kDASServerLogTag, "", "", "DASAcceptCallback",
           "[%s] without a session gives its place to [%s] [%s:%d]\r\n", CleanLogText(idlest->name.c_str()).c_str(),
           CleanLogText(id.c_str()).c_str(), CleanLogText(peerIP.c_str()).c_str(), peerPort);
    made.erase(evicted.Value());
    registry.RemoveDevice(evicted);
    // Asynchronously: its handler may be waiting for the registry's lock this thread holds.
    XBASIC::DestroyObjectAsyn(evicted);
    return true;
}

int Registration(XBASIC::CUlvJson& json, const std::string& peerIP, int peerPort)
{
    const std::string encrypt = json.GetStrOfObjs("EncryptType", "").c_str();
    const std::string id = OS::TrimmedText(json.GetStrOfObjs("DeviceID", "").c_str());
    const std::string type = json.GetStrOfObjs("DeviceType", "").c_str();
    if (encrypt.empty() || id.empty() || type.empty()) {
        XB_Log(kDASServerLogSource, __LINE__, 3, kDASServerLogTag, "", "", "DASAcceptCallback",
               "registration refused: no EncryptType, DeviceID or DeviceType [%s:%d]\r\n",
               CleanLogText(peerIP.c_str()).c_str(), peerPort);
        return kNone;
    }
    XBASIC::CAutoLock guard;
    CDataCenter* registry = CDataCenter::Instance(guard);
    if (registry == nullptr)
        return kNone;
    // A live session of this id from another address is not handed to whoever names the id next.
    const SDataCenterDevice* known = registry->FindDevice(id.c_str());
    if (known != nullptr) {
        if (!known->address.empty() && known->address != peerIP &&
            XBASIC::GetObjIntAttr(known->handle, DEV_ATTR_SESSION_ID, 0) != 0) {
            XB_Log(kDASServerLogSource, __LINE__, 3, kDASServerLogTag, "", "", "DASAcceptCallback",
                   "registration refused: [%s] is registered from [%s] [%s:%d]\r\n", CleanLogText(id.c_str()).c_str(),
                   CleanLogText(known->address.c_str()).c_str(), CleanLogText(peerIP.c_str()).c_str(), peerPort);
            return kNone;
        }
    }
    if (known == nullptr && !RoomForNewDevice(*registry, id, peerIP, peerPort))
        return kNone;
    SDataCenterDevice* record = registry->GetDevice(id.c_str());
    if (known == nullptr)
        MadeForPeers().insert(record->handle.Value());
    record->timeS = OS::GetTickSeconds();
    record->address = peerIP;
    record->port = peerPort;
    return record->handle.Value();
}

int MediaConnection(int msgId, XBASIC::CUlvJson& json, const std::string& body, const std::string& peerIP, int peerPort)
{
    int request = 0;
    int channel = 0;
    int stream = 0;
    switch (msgId) {
    case 1413:
        request = 12002;
        channel = json.GetIntOfObjs("OPMonitor/Parameter/Channel", 0);
        stream = std::strcmp(json.GetStrOfObjs("OPMonitor/Parameter/StreamType", "Main").c_str(), "Extra1") == 0;
        break;
    case 2062:
        request = 12003;
        break;
    case 1424:
        request = 12004;
        break;
    case 1434:
        request = 12007;
        break;
    default:
        return kNone;
    }
    const XHandle device(json.GetIntOfObjs("SessionID", 0));
    {
        // The session id is the device object's handle, a number anyone can guess: only the
        // address the device registered from may bring its media connections.
        XBASIC::CAutoLock guard;
        CDataCenter* registry = CDataCenter::Instance(guard);
        const SDataCenterDevice* record = registry != nullptr ? registry->FindDeviceByHandle(device) : nullptr;
        if (record == nullptr || record->address != peerIP) {
            XB_Log(kDASServerLogSource, __LINE__, 3, kDASServerLogTag, "", "", "DASAcceptCallback",
                   "media connection refused: session %d is no device registered from [%s:%d]\r\n", device.Value(),
                   CleanLogText(peerIP.c_str()).c_str(), peerPort);
            return kNone;
        }
    }
    const int channelHandle = GetDevChannelHandle(device, request, channel, stream).Value();
    if (channelHandle == kNone) {
        const std::string text = CleanLogText(body.c_str(), 512);
        std::printf("\r\n-----------No User-------\r\n%s\r\n-------------\r\n", text.c_str());
        XB_Log(kDASServerLogSource, __LINE__, 3, kDASServerLogTag, "", "", "DASAcceptCallback",
               "media connection refused: no channel of session %d waits for it [%s:%d] %s\r\n", device.Value(),
               CleanLogText(peerIP.c_str()).c_str(), peerPort, text.c_str());
    }
    return channelHandle;
}

void DASAcceptCallback(int* handle, int, const sockaddr_in* peer, std::uint64_t, const char* bytes, int count,
                       std::uint64_t)
{
    *handle = DecideDASConnection(bytes, count, ULVAR::PeerIPText(*peer), sys::from_network16(peer->sin_port));
}

}  // namespace

int DecideDASConnection(const char* bytes, int count, const std::string& peerIP, int peerPort)
{
    if (bytes == nullptr || count < kHeadLength)
        return kMore;
    if (static_cast<unsigned char>(bytes[0]) != 0xFF)
        return kNone;
    const std::uint32_t length = ReadU32(bytes + 16);
    if (length == 0 || length > 0x7FFFFFFFu || static_cast<std::int64_t>(kHeadLength) + length != count)
        return kMore;
    const int msgId = static_cast<unsigned char>(bytes[14]) | static_cast<unsigned char>(bytes[15]) << 8;
    // The body as text: up to its first NUL.
    const std::string body(bytes + kHeadLength, strnlen(bytes + kHeadLength, length));
    XBASIC::CUlvJson json(body.c_str());
    if (msgId == kRegistration)
        return Registration(json, peerIP, peerPort);
    return MediaConnection(msgId, json, body, peerIP, peerPort);
}

CDASServer::CDASServer(XHandle user) : CMSGObject(user, nullptr, "ULVR_LIB::CDASServer::CDASServer", nullptr) { }

CDASServer::~CDASServer()
{
    Stop();
}

int CDASServer::Start(const char* address, int port)
{
    Stop();
    ULVAR::SListenParam param{};
    std::snprintf(param.address, sizeof param.address, "%s", address != nullptr ? address : "");
    param.port = port;
    param.callback = &DASAcceptCallback;
    param.user = 0;
    param.flags = ULVAR::LISTEN_FLAG_TEST_AND_WATCH;
    m_server = ULVAR::CreateTCPServer(GetHandle(), &param).Value();
    return 0;
}

void CDASServer::Stop()
{
    if (m_server == 0)
        return;
    ULVAR_DestroyObject(m_server);
    m_server = 0;
}

int CDASServer::OnMsg(XMSG* msg)
{
    if (msg->id == DAS_MSG_START) {
        Start(msg->GetStr(), msg->param1);
        return 0;
    }
    if (msg->id == ULVAR::SERVER_MSG_LISTEN_RESULT) {
        // Only the server of now reports: one stopped before may still have a result on its way.
        if (msg->sender.Value() == m_server)
            XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), DAS_MSG_LISTEN_RESULT, msg->param1));
        return 0;
    }
    return CMSGObject::OnMsg(msg);
}

void CDASServer::OnDestroy(int value)
{
    Stop();
    CMSGObject::OnDestroy(value);
}

}  // namespace ULVR_LIB
