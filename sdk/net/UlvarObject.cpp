/*
 * Holds what the socket back-ends have in common: the connection parameters, the making and
 * binding of a socket, and default answers to the owner's calls. SetParam and the setters store
 * values that CreateBoundSocket uses later; it binds a new socket and gives it to the owner, and
 * OnConnect records the connected one with its local address. Results of older attempts can be
 * told apart by socket number and by a generation drawn from one process-wide counter. Several
 * methods do nothing here and leave the work to derived classes.
 */
#include "net/UlvarObject.h"

#include "base/OSUtils.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "net/NetSelectWoker.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr const char* kTimeFormat = "%04d-%02d-%02d %02d:%02d:%02d-%03d";
// The range binding's candidate count wraps at 63,336 candidates and its ports at 0xFFFF.
constexpr int kRangeModulus = 63336;
constexpr int kPortModulus = 0xFFFF;
constexpr int kOffsetModulus = 0x7FFF;

// The first number given out is 1, so the 0 a back-end starts with is never a drawn generation.
std::atomic<int> g_lastGeneration{0};

sockaddr_in AnyAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = sys::family_ipv4;
    address.sin_port = sys::to_network16(static_cast<std::uint16_t>(port));
    return address;
}

// Port 0 lets the system choose a free port, which BoundPort can then read back.
bool BindTo(XSOCKET s, int port)
{
    const sockaddr_in address = AnyAddress(port);
    return sys::bind_socket(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int BoundPort(XSOCKET s)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (sys::local_address(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return sys::from_network16(address.sin_port);
}

}  // namespace

void CloseUnclaimedConnectResult(XMSG* msg)
{
    if (msg->pData != nullptr || msg->param1 < 0)
        return;
    XSOCKET late = msg->param1;
    SKT_CloseSocket(late);
    // The closed number is replaced by an error code, so a second pass over this message cannot
    // close a new socket that was given the same number.
    msg->param1 = EE_SKT_CONNECT;
}

CUlvarObject::CUlvarObject(int) { }

CUlvarObject::~CUlvarObject() = default;

// Each value replaces the stored one only when it is set, so a reconnect message may carry just
// what changes. The range end counts only together with a start and only above it: 5000 and 5100
// store both, while 5000 and 0 store the start and keep the old end.
int CUlvarObject::SetParam(XMSG* msg)
{
    if (msg->param2 > 0) {
        m_rangeStart = msg->param2;
        if (msg->param3 > m_rangeStart)
            m_rangeEnd = msg->param3;
    }
    if (msg->GetStr()[0] != '\0')
        m_remoteHost = msg->GetStr();
    if (msg->param1 > 0)
        m_remotePort = msg->param1;
    // Zero is accepted here, unlike for the remote port: it clears an earlier bind port, and a
    // negative value keeps it.
    if (msg->reserved >= 0)
        m_bindPort = msg->reserved;
    return 0;
}

int CUlvarObject::OnConnect(XMSG* msg)
{
    // With socket 12 held, a result for 15 is refused before anything is changed, and one for 12
    // passes. When no socket is held, any non-negative result is adopted.
    if (msg->param1 >= 0 && m_socket != XINVALID_SOCKET && msg->param1 != m_socket)
        return EE_NET_STALE_RESULT;
    if (msg->param1 < 0) {
        XB_Log(__FILE__, __LINE__, 4, XBASIC::GetLogTag(), m_typeName.c_str(), m_objectName.c_str(), "OnConnect Failed",
               "ErrorNo:%d", msg->param1);
        // A failed connect is only logged here; the held socket and the local address stay as they
        // were.
        return 0;
    }
    m_socket = msg->param1;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Cleared first, so that a failed query does not leave the address of an earlier connection
    // behind.
    m_localIP = "";
    m_localPort = 0;
    if (sys::local_address(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        char text[64] = {};
        // The size passed is one less than the zeroed buffer, so the text ends in a NUL in any
        // case.
        if (sys::address_to_text(sys::family_ipv4, &address.sin_addr, text, sizeof text - 1))
            m_localIP = text;
        m_localPort = sys::from_network16(address.sin_port);
    }
    XB_Log(__FILE__, __LINE__, 4, XBASIC::GetLogTag(), m_typeName.c_str(), m_objectName.c_str(), "OnConnect Success",
           "LocalIP/Port:%s/%d", m_localIP.c_str(), m_localPort);
    return 0;
}

int CUlvarObject::Close()
{
    return 0;
}

int CUlvarObject::OnRecv(XMSG* msg)
{
    if (m_owner != nullptr)
        m_owner->OnRecvData(msg->pData, msg->param1);
    return 0;
}

bool CUlvarObject::IsCurrentEvent(const XMSG* msg) const
{
    return msg->param3 == m_socket;
}

int CUlvarObject::OnSendDone(XMSG*)
{
    return 0;
}

void CUlvarObject::OnTimer(std::uint64_t) { }

int CUlvarObject::OnDropMsg(XMSG*)
{
    return 0;
}

void CUlvarObject::OnDestroy(int)
{
    // A virtual call, so a derived back-end's own Close runs while the object is still whole.
    Close();
}

ULVAR::SIOItem* CUlvarObject::NewSendItem()
{
    return SKT_NewSendItem();
}

void CUlvarObject::FreeItem(ULVAR::SIOItem* item)
{
    SKT_FreeSendItem(item->itemHandle);
}

void CUlvarObject::SetRecvPaused(bool) { }

int CUlvarObject::StartRecv()
{
    return 0;
}

// The owner is borrowed, not owned. Its handle is read once here and kept in both forms; a null
// owner resets them to 0.
void CUlvarObject::SetOwner(IUlvarOwner* owner)
{
    m_owner = owner;
    m_ownerHandle = owner != nullptr ? owner->OwnerHandle() : XHandle(0);
    m_ownerHandleValue = m_ownerHandle.Value();
}

void CUlvarObject::SetSendBufSize(int bytes)
{
    m_sendBufSize = bytes;
}

void CUlvarObject::SetRecvBufSize(int bytes)
{
    m_recvBufSize = bytes;
}

void CUlvarObject::SetRemoteHost(const char* host)
{
    if (host != nullptr && host[0] != '\0')
        m_remoteHost = host;
}

void CUlvarObject::SetRemotePort(int port)
{
    if (port > 0)
        m_remotePort = port;
}

// The connect time-out must be positive, while the other two also take 0. For example, (0, 0, -1)
// keeps the first, sets the second to 0 and keeps the third.
void CUlvarObject::SetTimeouts(int connectMs, int second, int third)
{
    if (connectMs > 0)
        m_connectTimeoutMs = connectMs;
    if (second >= 0)
        m_timeout2 = second;
    if (third >= 0)
        m_timeout3 = third;
}

void CUlvarObject::SetTypeName(const char* name)
{
    m_typeName = name != nullptr ? name : "";
}

void CUlvarObject::SetObjectName(const char* name)
{
    m_objectName = name != nullptr ? name : "";
}

void CUlvarObject::NextGeneration()
{
    // The value comes from a single atomic increment, so back-ends on different threads cannot
    // draw the same generation.
    m_generation = ++g_lastGeneration;
}

int CUlvarObject::CreateBoundSocket(int type, SPortCounter& counter, Diagnostics diagnostics)
{
    if (m_socket != XINVALID_SOCKET)
        Close();
    XSOCKET s = sys::open_socket(sys::family_ipv4, type);
    if (s != XINVALID_SOCKET && sys::set_nonblocking(s, true) != 0) {
        sys::close_socket(s);
        // A socket that cannot be made non-blocking is treated as one that was never opened, and
        // both cases share the error path below.
        s = XINVALID_SOCKET;
    }
    if (s == XINVALID_SOCKET) {
        const int error = sys::last_error();
        if (diagnostics == Diagnostics::console)
            XB_Log(__FILE__, __LINE__, 6, XBASIC::GetLogTag(), "", "", "", "connect_error[%s:%d][errno=%d]\r\n",
                   m_remoteHost.c_str(), m_remotePort, error);
        else
            XB_Log(__FILE__, __LINE__, 6, XBASIC::GetLogTag(), m_typeName.c_str(), m_objectName.c_str(), "Connect",
                   "Connect_Error[%s:%d][errno=%d]\r\n", m_remoteHost.c_str(), m_remotePort, error);
        return EE_SKT_NO_SOCKET;
    }
    if (diagnostics == Diagnostics::console) {
        char now[64];
        std::printf("[%s]CNetSelectBase_connect_begin[%s:%d][skt=%d]\r\n", OS::FormatTimeMs(now, 0, kTimeFormat),
                    m_remoteHost.c_str(), m_remotePort, s);
    } else {
        XB_Log(__FILE__, __LINE__, 4, XBASIC::GetLogTag(), m_typeName.c_str(), m_objectName.c_str(), "Connect",
               "[%s:%d][skt=%d]\r\n", m_remoteHost.c_str(), m_remotePort, s);
    }
    bool bound;
    // A fixed bind port wins over the range. Without one, an unset or reversed range, such as 5000
    // to 0, binds to port 0.
    if (m_bindPort > 0 || m_rangeStart <= 0 || m_rangeStart > m_rangeEnd) {
        bound = BindTo(s, m_bindPort > 0 ? m_bindPort : 0);
        if (bound) {
            m_localPort = BoundPort(s);
        } else if (diagnostics == Diagnostics::console) {
            std::printf("connect_end_bind_error[%s:%d][errno=%d]\r\n", m_remoteHost.c_str(), m_remotePort,
                        sys::last_error());
        } else {
            XB_Log(__FILE__, __LINE__, 4, XBASIC::GetLogTag(), m_typeName.c_str(), m_objectName.c_str(), "Connect",
                   "connect_end_bind_error[%s:%d][errno=%d]\r\n", m_remoteHost.c_str(), m_remotePort,
                   sys::last_error());
        }
    } else {
        const int port = BindInRange(s, counter);
        bound = port >= 0;
        if (bound)
            m_localPort = port;
        else
            std::printf("bind error[%s:%d][%d]\r\n", m_remoteHost.c_str(), m_remotePort, sys::last_error());
    }
    if (!bound) {
        sys::close_socket(s);
        std::printf("connect_end_error[%s:%d]\r\n", m_remoteHost.c_str(), m_remotePort);
        return EE_SKT_NO_SOCKET;
    }
    // The initial -1 leaves the system's buffer size alone; 0 is passed on as a size.
    if (m_sendBufSize >= 0)
        SKT_SetSendBufSize(s, m_sendBufSize);
    if (m_recvBufSize >= 0)
        SKT_SetRecvBufSize(s, m_recvBufSize);
    // Stored and handed over only after binding and sizing, so the owner never gets a socket that
    // this method closes on failure.
    m_socket = s;
    if (m_owner != nullptr)
        m_owner->SetSocket(s);
    return 0;
}

int CUlvarObject::BindInRange(XSOCKET s, SPortCounter& counter)
{
    // The range includes both ends: 5000 to 5009 gives 10 candidates.
    const int n = (m_rangeEnd - m_rangeStart + 1) % kRangeModulus;
    int start;
    {
        // The lock covers only the counter, not the bind calls. Each caller takes a value and
        // moves the counter on, so sockets made together start at different offsets as a rule.
        XBASIC::CAutoLock hold(&counter.lock);
        if (!counter.started) {
            counter.value = static_cast<std::int64_t>(OS::GetTickSeconds());
            counter.started = true;
        }
        // The remainder of a negative value would be negative and could put the port below the
        // range.
        if (counter.value < 0)
            counter.value = 0;
        start = static_cast<int>(counter.value % kOffsetModulus);
        ++counter.value;
    }
    for (int i = 0; i < n; ++i) {
        // With 10 candidates from 5000 and a start of 23, the first try is 5003; the tries go up
        // to 5009 and wrap to 5000, ending at 5002, so each port is tried once.
        const int port = ((start + i) % n + m_rangeStart) % kPortModulus;
        if (BindTo(s, port))
            return port;
    }
    return -1;
}
