// The P2P transport: the library's functions (empty in this build: it never starts), the
// process-wide server that chooses a P2P server by a UDP probe of the candidate hosts (a setting,
// empty by default, so that nothing is asked before a caller names hosts), starts the library and
// keeps its sessions and sends, and the connection back-end of a device session (net type 5).
//
// Threads: any thread (see CNatServer); Start runs on the connect task's thread and holds the
// start lock through the probes, so a second connect meanwhile answers at once.
#pragma once

#include "device/NatConnection.h"
#include "device/NatServer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ULVR_LIB {

int qh_nat_init(const char* address, std::uint16_t port, int a, int b, SNatCallbacks* callbacks, int c);
void qh_nat_set_param1(int value);
void qh_nat_set_param2(int value);
int qh_nat_set_param3(int value);
int qh_nat_connect(const char* devId, int flag);
int qh_nat_send(int session, const char* bytes, int length, int flag);
void qh_nat_close(int session);
int qh_nat_exit();
// The library's version text into out, cut to size - 1 characters and NUL-terminated; nothing for
// a null out or size 0.
void qh_nat_get_version(char* out, std::size_t size);

enum : std::uint32_t {
    P2P_PROBE_REQUEST = 0x05F42014u,
    P2P_PROBE_REPLY = 0x05F52014u,
};

class CQHNetP2PServer : public CNatServer {
public:
    static constexpr int kPort = 8765;
    static constexpr int kProbePort = 7999;
    static constexpr int kProbeWaitMs = 3000;
    static constexpr int kResolveMs = 4000;
    static constexpr const char* kProbeDevId = "1234567890ab";

    CQHNetP2PServer();
    // Probes the candidates in order (until one answers), starts the library with the chosen
    // server; 1 when it runs (now or before), 0 otherwise, also while another thread starts it.
    int Start() override;
    // The candidate P2P servers (";"-separated host names or addresses, probed on UDP port 7999);
    // empty by default. Any thread.
    void SetServerHosts(const char* hosts);
    // The server the last start chose ("" before one).
    std::string GetChosenServer();

private:
    XBASIC::CLock m_settingsLock;
    std::vector<std::string> m_candidates;
    std::string m_chosen;
};

CQHNetP2PServer& GetNetP2PServer();

// 1 when the candidate answered the probe on UDP port 7999 with the reply type (chosen then holds
// the address text of the reply, at most 20 characters), -1 otherwise.
int ProbeP2PServer(const char* candidate, std::string& chosen, const char* devId);
// Reads a probe reply: the address text into chosen and true for a reply of the right type.
bool ReadP2PProbeReply(const char* bytes, int length, std::string& chosen);

// The back-end of connection type 2 (net type 5).
class CQHNetP2P : public CNatConnection {
public:
    CQHNetP2P();
    // Says which session it closes on the standard output (CloseOnError does not).
    int Close() override;
    int GetNetType() override { return NET_TYPE_P2P; }
};

}  // namespace ULVR_LIB
