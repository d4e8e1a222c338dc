#include "device/NetXTS.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XMSG.h"
#include "device/DevStatusChecker.h"
#include "device/NetDevice.h"
#include "device/QHCloud.h"
#include "json/UlvJson.h"
#include "net/SKTConnect.h"
#include "platform/sys/clock.h"

#include <cstdio>
#include <cstring>

// The library is empty in this build: it never starts, so none of its callbacks ever runs.
int32_t xtsnat_init(void*, ULVR_NatCallbacks*)
{
    return -1;
}

int32_t xtsnat_connect(void*, int32_t, int32_t)
{
    return -1;
}

int32_t xtsnat_connect_ex(const char*, int32_t, int32_t, const char*)
{
    return -1;
}

int32_t xtsnat_adv_safe_send(int32_t, const char*, int32_t, int32_t)
{
    return -1;
}

int32_t xtsnat_get_status(void)
{
    return 1;
}

void xtsnat_close(int32_t) { }

int32_t xtsnat_exit(void)
{
    return -1;
}

int32_t xtsnat_status_query_callback_set(int32_t (*)(const char*))
{
    return -1;
}

int32_t xtsnat_status_query(const ULVR_DevStatusQuery*, int32_t)
{
    return -1;
}

void* xtsnat_status_query_cancel(const char*)
{
    return nullptr;
}

namespace ULVR_LIB {

namespace {

constexpr int kFirstVersionWithXT = 20831;

int32_t ReportCallback(const char* text)
{
    return OnDevStatusReport(text);
}

int XTSConnectTask(XMSG* msg)
{
    if (msg->id != XMSG_CONNECT_RESULT)
        return 0;
    int session = 0;
    if (GetNetXTSServer().Start() == 0) {
        msg->param1 = NAT_ERR_NOT_STARTED;
    } else {
        session = xtsnat_connect_ex(msg->GetStr(), 1, 0, msg->param1 == 1 ? "xtc" : "xts");
        msg->param1 = session != 0 ? session : NAT_ERR_NO_SESSION;
    }
    msg->AddRef();
    const XHandle sender = msg->sender;
    if (XBASIC::SendMsg(sender, msg) < 0 && session > 0)
        xtsnat_close(session);
    msg->Release();
    return 0;
}

void ReadListElement(CDevStatusChecker& checker, cJSON* element)
{
    const OS::SZString uuid = XBASIC::CUlvJson::GetStrOfObjs(element, "uuid", "");
    const OS::SZString status = XBASIC::CUlvJson::GetStrOfObjs(element, "status", "");
    const int version = XBASIC::CUlvJson::GetIntOfObjs(element, "ver", 0);
    if (uuid.c_str()[0] == '\0' || status.c_str()[0] == '\0')
        return;
    // Read member by member: a path would step into the array's first element.
    cJSON* medium = cJSON_GetObjectItem(cJSON_GetObjectItem(element, "conn_params"), "medium");
    if (!cJSON_IsArray(medium))
        return;
    for (cJSON* item = medium->child; item != nullptr; item = item->next) {
        const int kind = QHCloudAPI::GetServerKind(XBASIC::CUlvJson::GetStrOfObjs(item, "mode", "").c_str());
        if (kind < 0 || kind > 13)
            continue;
        if ((kind == CDevStatusChecker::KIND_XTS || kind == CDevStatusChecker::KIND_XTC) &&
            version < kFirstVersionWithXT)
            continue;
        checker.UpdateStatus(uuid.c_str(), kind, QHCloudAPI::ParseStatusWord(status.c_str()), element, 1);
    }
}

}  // namespace

CNetXTSServer::CNetXTSServer() : CNatServer(&xtsnat_adv_safe_send) { }

int CNetXTSServer::Start()
{
    if (IsStarted())
        return 1;
    if (m_startLock.TryLock() != 0)
        return 0;
    if (!IsStarted()) {
        SNatCallbacks callbacks = NatCallbacksOf<CNetXTSServer, &GetNetXTSServer>();
        const int r = xtsnat_init(nullptr, &callbacks);
        std::printf("CNetServerP2P_xtsnat_init_leave ret:%d\n", r);
        std::fflush(stdout);
        if (r >= 0) {
            xtsnat_status_query_callback_set(&ReportCallback);
            m_started = 1;
            const std::uint64_t start = OS::GetTickSeconds();
            while (xtsnat_get_status() <= 0 && OS::GetTickSeconds() - start <= kStatusWaitS)
                sys::sleep_ms(kStatusPollMs);
        }
    }
    m_startLock.Unlock();
    return IsStarted() ? 1 : 0;
}

int CNetXTSServer::StatusQuery(const ULVR_DevStatusQuery* query, int flag)
{
    return Start() != 0 ? xtsnat_status_query(query, flag) : XTS_ERR_QUERY_NOT_SENT;
}

void CNetXTSServer::CancelStatusQuery(const char* devId)
{
    xtsnat_status_query_cancel(devId);
}

CNetXTSServer& GetNetXTSServer()
{
    // Never destroyed: library callbacks and probe threads may reach it while the process exits.
    static auto* server = new CNetXTSServer();
    return *server;
}

CNetXTS::CNetXTS(const char* name) : CNatConnection(name, GetNetXTSServer(), &xtsnat_close, &XTSConnectTask)
{
    SetTypeName("ULVR_LIB::CNetXTS");
}

int CNetXTS::GetNetType()
{
    return std::strcmp(Name(), "xts") == 0 ? NET_TYPE_XTS : NET_TYPE_XTC;
}

int CNetXTS::ConnectParam() const
{
    return std::strcmp(Name(), "xtc") == 0 ? 1 : 0;
}

int OnDevStatusReport(const char* text)
{
    if (text == nullptr)
        return 0;
    // The report comes from outside: escaped where it is not clean text.
    std::printf("\r\n=================================\r\n");
    std::printf("\r\nreceive status:\r\n%s\r\n", CleanLogText(text, std::strlen(text)).c_str());
    std::printf("\r\n=================================\r\n");
    std::fflush(stdout);
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
    if (checker == nullptr)
        return 0;
    XBASIC::CUlvJson document;
    if (document.Parse(text) != 0)
        return 0;
    cJSON* root = document.GetJson(nullptr);
    if (text[0] == '[') {
        // Each list is walked once: the report's sender sizes them.
        for (cJSON* element = cJSON_IsArray(root) ? root->child : nullptr; element != nullptr; element = element->next)
            ReadListElement(*checker, element);
        return 0;
    }
    if (!cJSON_IsObject(root))
        return 0;
    checker->UpdateStatus(XBASIC::CUlvJson::GetStrOfObjs(root, "uuid", "").c_str(),
                          QHCloudAPI::GetServerKind(XBASIC::CUlvJson::GetStrOfObjs(root, "mode", "").c_str()),
                          QHCloudAPI::ParseStatusWord(XBASIC::CUlvJson::GetStrOfObjs(root, "status", "").c_str()), root,
                          1);
    return 0;
}

}  // namespace ULVR_LIB
