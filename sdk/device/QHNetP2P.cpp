/*
 * Chooses a P2P server by a UDP probe, starts the qh_nat library with it and opens device sessions
 * through it. P2PConnectTask carries a connect request through: it calls Start, then
 * qh_nat_connect, and sends the message back with the session or an error code in param1. Start
 * holds m_startLock through probing and init, while m_settingsLock guards the candidates and the
 * chosen server and is never held across a probe. As qh_nat_init returns -1 here, Start does not
 * reach the line that sets m_started.
 */
#include "device/QHNetP2P.h"

#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "base/XMSG.h"
#include "device/CleanLogText.h"
#include "net/DNSCache.h"
#include "net/SKTConnect.h"
#include "net/XTCP.h"
#include "platform/sys/sockets.h"
#include "strings/StrArray.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ULVR_LIB {

// The library is empty in this build: it never starts, so none of its callbacks ever runs.
int qh_nat_init(const char*, std::uint16_t, int, int, SNatCallbacks*, int)
{
    // Start takes only a result above 0 as running, so -1 leaves m_started as it was.
    return -1;
}
void qh_nat_set_param1(int) { }
void qh_nat_set_param2(int) { }
int qh_nat_set_param3(int)
{
    return 0;
}
int qh_nat_connect(const char*, int)
{
    // P2PConnectTask passes any non-zero value on in param1, so -1 would reach the requester
    // unchanged; only 0 is replaced by NAT_ERR_NO_SESSION.
    return -1;
}
int qh_nat_send(int, const char*, int, int)
{
    return -1;
}
void qh_nat_close(int) { }
int qh_nat_exit()
{
    return -1;
}
void qh_nat_get_version(char* out, std::size_t size)
{
    if (out != nullptr && size > 0)
        std::snprintf(out, size, "%s", "NO VERSION");
}

namespace {

constexpr const char* kQHNetP2PLogSource = "Server/UlvarSDK/NetConnect/QHNetP2P";
constexpr const char* kQHNetP2PLogTag = "SDK_LOG";
constexpr int kRequestSize = 104;
constexpr int kReplyBuffer = 1024;
constexpr int kReplyAddressMax = 20;

// Lowest byte first whatever the host's byte order: 0x05F42014 is written as 14 20 F4 05.
void PutLE32(unsigned char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Each byte is widened to 32 unsigned bits before its shift, because a plain int shifted by 24
// could run into the sign bit. The bytes 14 20 F5 05 give 0x05F52014.
std::uint32_t GetLE32(const unsigned char* in)
{
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
        static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// The candidate as an address: a dotted IPv4 address as it is, a name resolved (4,000 ms).
std::string AddressOf(const std::string& candidate)
{
    if (SKT_GetAddrType(candidate.c_str()) == 1)
        return candidate;
    // Zeroed first, so a lookup that writes nothing yields the empty text.
    char resolved[80] = {};
    SKT_GetHostIP(candidate.c_str(), resolved, "", CQHNetP2PServer::kResolveMs);
    return resolved;
}

// The request itself becomes the answer: its text is the device id to connect to, and param1 is
// overwritten with the outcome.
int P2PConnectTask(XMSG* msg)
{
    if (msg->id != XMSG_CONNECT_RESULT)
        return 0;
    int session = 0;
    msg->param1 = 0;
    if (GetNetP2PServer().Start() == 0) {
        msg->param1 = NAT_ERR_NOT_STARTED;
    } else {
        session = qh_nat_connect(msg->GetStr(), 1);
        std::printf(">>>>>>>>>>>>qh_nat_connect[%d]<<<<<<<<<<<<<<\r\n", session);
        std::fflush(stdout);
        msg->param1 = session != 0 ? session : NAT_ERR_NO_SESSION;
    }
    // If the answer cannot be delivered, nobody learns the session number, so the session is
    // closed here. Zero and negative values name no session and are not closed.
    if (XBASIC::SendMsg(msg->sender, msg) < 0 && session > 0)
        qh_nat_close(session);
    return 0;
}

}  // namespace

// The reply is a four-byte type followed by address text that need not end in NUL. On false,
// chosen keeps its value; a reply of exactly 4 bytes is true with an empty text.
bool ReadP2PProbeReply(const char* bytes, int length, std::string& chosen)
{
    if (bytes == nullptr || length < 4 || GetLE32(reinterpret_cast<const unsigned char*>(bytes)) != P2P_PROBE_REPLY)
        return false;
    // A 10-byte reply offers 6 characters, a 1,024-byte one only 20; strnlen stops earlier at a
    // NUL and never reads past what was received.
    const int available = std::min(length - 4, kReplyAddressMax);
    chosen.assign(bytes + 4, strnlen(bytes + 4, static_cast<std::size_t>(available)));
    return true;
}

int ProbeP2PServer(const char* candidate, std::string& chosen, const char* devId)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = sys::to_network16(CQHNetP2PServer::kProbePort);
    // Done before the socket is opened, so this return has nothing to close.
    if (candidate == nullptr || sys::text_to_address(sys::family_ipv4, candidate, &to.sin_addr) != 1)
        return -1;
    const int s = sys::open_socket(sys::family_ipv4, sys::datagram_socket);
    if (s < 0)
        return -1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    unsigned char request[kRequestSize] = {};
    PutLE32(request, P2P_PROBE_REQUEST);
    // At most 99 characters of the id and a NUL fit behind the type; the zeroed rest is sent too,
    // so the request is always 104 bytes.
    std::snprintf(reinterpret_cast<char*>(request + 4), kRequestSize - 4, "%s", devId != nullptr ? devId : "");
    int result = -1;
    // Each step runs only if the one before succeeded, and any failure falls through to
    // close_socket with result -1. Port 0 in the bound address lets the system pick a local port.
    if (sys::bind_socket(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        sys::send_bytes_to(s, request, sizeof request, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
            static_cast<long>(sizeof request) &&
        sys::wait_readable(s, CQHNetP2PServer::kProbeWaitMs) > 0) {
        char reply[kReplyBuffer];
        const long n = sys::receive_bytes(s, reply, sizeof reply);
        if (n > 0 && ReadP2PProbeReply(reply, static_cast<int>(n), chosen)) {
            XB_Log(kQHNetP2PLogSource, __LINE__, 3, kQHNetP2PLogTag, "", "", "ProbeP2PServer", "recv-retIp:%s\n",
                   CleanLogText(chosen.c_str()).c_str());
            result = 1;
        }
    }
    sys::close_socket(s);
    return result;
}

CQHNetP2PServer::CQHNetP2PServer() : CNatServer(&qh_nat_send) { }

void CQHNetP2PServer::SetServerHosts(const char* hosts)
{
    // Split before the lock is taken. Empty items are dropped, so "a;;b" gives two candidates; the
    // new list replaces the old one and counts from the next Start that probes.
    const OS::StrArray items(hosts, ";");
    XBASIC::CAutoLock hold(&m_settingsLock);
    m_candidates.clear();
    for (int i = 0; i < items.GetCount(); ++i)
        if (items.GetAt(i)[0] != '\0')
            m_candidates.emplace_back(items.GetAt(i));
}

std::string CQHNetP2PServer::GetChosenServer()
{
    XBASIC::CAutoLock hold(&m_settingsLock);
    return m_chosen;
}

int CQHNetP2PServer::Start()
{
    if (IsStarted())
        return 1;
    // Gives up instead of waiting, since the holder may spend 4,000 ms resolving and 3,000 ms
    // listening for each candidate.
    if (m_startLock.TryLock() != 0)
        return 0;
    // Another thread may have started the library between the look above and the lock.
    if (!IsStarted()) {
        // Probing works on a copy, so SetServerHosts and GetChosenServer need not wait for the
        // network.
        std::vector<std::string> candidates;
        {
            XBASIC::CAutoLock hold(&m_settingsLock);
            candidates = m_candidates;
        }
        // The first candidate is the fallback when none answers; with no candidates the library is
        // given an empty address.
        std::string chosen = candidates.empty() ? std::string() : candidates.front();
        for (const std::string& candidate : candidates) {
            std::string answer;
            if (ProbeP2PServer(AddressOf(candidate).c_str(), answer, kProbeDevId) == 1) {
                // The address inside the reply is used, not the candidate's own, so a candidate
                // can point to another server.
                chosen = answer;
                break;
            }
        }
        if (!chosen.empty() && SKT_GetAddrType(chosen.c_str()) != 1)
            chosen = AddressOf(chosen).substr(0, 64);
        {
            // Stored before init, so GetChosenServer names this server even if the library then
            // fails to start.
            XBASIC::CAutoLock hold(&m_settingsLock);
            m_chosen = chosen;
        }
        std::printf("CNetServerP2P_qh_nat_init_enter[ip=%s]\n", CleanLogText(chosen.c_str()).c_str());
        SNatCallbacks callbacks = NatCallbacksOf<CQHNetP2PServer, &GetNetP2PServer>();
        const int r = qh_nat_init(chosen.c_str(), kPort, 0, 0, &callbacks, 1);
        std::printf("CNetServerP2P_qh_nat_init_leave[ip=%s],ret:%d\n", CleanLogText(chosen.c_str()).c_str(), r);
        std::fflush(stdout);
        if (r > 0) {
            qh_nat_set_param1(0);
            qh_nat_set_param2(3);
            qh_nat_set_param3(0);
            // Set last, after the parameters, so the library is not reported as started before it
            // is configured.
            m_started = 1;
        }
    }
    m_startLock.Unlock();
    return IsStarted() ? 1 : 0;
}

CQHNetP2PServer& GetNetP2PServer()
{
    // Never destroyed: library callbacks and connect tasks may reach it while the process exits.
    static auto* server = new CQHNetP2PServer();
    return *server;
}

CQHNetP2P::CQHNetP2P() : CNatConnection("p2p", GetNetP2PServer(), &qh_nat_close, &P2PConnectTask)
{
    SetTypeName("ULVR_LIB::CQHNetP2P");
}

int CQHNetP2P::Close()
{
    std::printf(">>>>>>>>>>>>qh_nat_close[%d]<<<<<<<<<<<<<<\r\n", GetSocket());
    std::fflush(stdout);
    return CloseSession();
}

}  // namespace ULVR_LIB
