/*
 * Connects the NAT library's C calls to the server and connection objects of the "xts" and "xtc"
 * transports. A connection gives its base XTSConnectTask, which starts the server on first need,
 * opens a session and sends the request message back to its sender with the outcome in param1.
 * Status queries go through the same start, and their reports return through a plain callback to
 * one replaceable reader.
 */
#include "device/NetXTS.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XMSG.h"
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

// Above 0 ends the status wait in Start at its first test.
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

int32_t ReportCallback(const char* text)
{
    return GetNetXTSServer().OnReport(text);
}

int XTSConnectTask(XMSG* msg)
{
    if (msg->id != XMSG_CONNECT_RESULT)
        return 0;
    int session = 0;
    if (GetNetXTSServer().Start() == 0) {
        msg->param1 = NAT_ERR_NOT_STARTED;
    } else {
        // param1 is still the request's transport choice here; the result overwrites it on the
        // next line.
        session = xtsnat_connect_ex(msg->GetStr(), 1, 0, msg->param1 == 1 ? "xtc" : "xts");
        // A session of 0 becomes NAT_ERR_NO_SESSION, while a negative code such as -1 reaches the
        // sender unchanged.
        msg->param1 = session != 0 ? session : NAT_ERR_NO_SESSION;
    }
    msg->AddRef();
    const XHandle sender = msg->sender;
    // When the answer can't be delivered nobody else learns the session number, so an opened
    // session is closed here.
    if (XBASIC::SendMsg(sender, msg) < 0 && session > 0)
        xtsnat_close(session);
    msg->Release();
    return 0;
}

}  // namespace

CNetXTSServer::CNetXTSServer() : CNatServer(&xtsnat_adv_safe_send) { }

int CNetXTSServer::Start()
{
    if (IsStarted())
        return 1;
    // A caller that finds another thread starting the library gets 0 at once instead of waiting.
    if (m_startLock.TryLock() != 0)
        return 0;
    // Another thread may have finished the start between the first test and taking the lock.
    if (!IsStarted()) {
        SNatCallbacks callbacks = NatCallbacksOf<CNetXTSServer, &GetNetXTSServer>();
        const int r = xtsnat_init(nullptr, &callbacks);
        std::printf("CNetServerP2P_xtsnat_init_leave ret:%d\n", r);
        std::fflush(stdout);
        if (r >= 0) {
            xtsnat_status_query_callback_set(&ReportCallback);
            m_started = 1;
            const std::uint64_t start = OS::GetTickSeconds();
            // Running out of time here doesn't undo the start; it only ends the wait.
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

void CNetXTSServer::SetReportReader(ReportReader reader)
{
    m_reportReader.store(reader);
}

int CNetXTSServer::OnReport(const char* text)
{
    // Loaded once, so the pointer tested is the one called even if the reader is replaced
    // meanwhile.
    const ReportReader reader = m_reportReader.load();
    return reader != nullptr ? reader(text) : 0;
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
    // Agrees with XTSConnectTask, where 1 selects "xtc" and other values "xts".
    return std::strcmp(Name(), "xtc") == 0 ? 1 : 0;
}

}  // namespace ULVR_LIB
