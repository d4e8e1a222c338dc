// The one-shot connection: one NETIP request 1650 to a device without login (the reset-password
// information exchange) and its reply 1651 handed to the requester, then the object ends itself.
// A failure (connect refused, link lost, no reply in time) is reported once as well: it never
// connects again.
//
// Threads: created on any thread; everything else runs in its handler. Other threads reach it by
// posting message 13009 to its handle.
#pragma once

#include "base/DataParser.h"
#include "device/ProtocolNetIP.h"
#include "include/UlvarSDK.h"
#include "net/UlvarClient.h"

#include <memory>
#include <string>

namespace ULVR_LIB {

enum : int {
    // Start {param1 = body length, param2 = the requester, param3 = time-out ms, param4 = the
    // caller's sequence, the 1650 request attached}.
    CONNECT_MSG_START = 13009,
    CONNECT_MSG_REPLY = ULVR_MSG_RESET_INFO,
    CONNECT_REQUEST_ID = 1650,
};

class CNetConnectDevice : public CUlvarClient, public IDataParserUser {
public:
    static constexpr int kDefaultTimeoutMs = 10000;

    CNetConnectDevice(int port, const char* address);
    ~CNetConnectDevice() override;

    int OnMsg(XMSG* msg) override;
    int OnConnect(int result) override;
    int OnDisConnect(int error) override;
    int OnReady() override;
    int OnRecvData(const char* data, int length) override;

    int OnDPError(CDataParser* parser, int error, int value) override;
    int OnDPProtocol(CDataParser* parser, const char* body, int bodyLength, int msgId, int replyKey, CXPtl* msg,
                     int result, int sessionId, const char* name) override;

private:
    void Start(XMSG* msg);
    void SendRequest();
    // Reports {1651, param1 = body length, param2 = result, param3 = session id, data = body, text =
    // command name, param4 = the reply's sequence (the caller's on a failure)} to the requester once
    // and ends the object.
    void Finish(int result, CQHDevPTL* reply, int sessionId, const char* name);

    std::unique_ptr<CProtocolNetIP> m_protocol;
    std::string m_address;
    int m_port;
    XHandle m_user = 0;
    int m_seq = 0;
    CQHDevPTL* m_request = nullptr;
    bool m_sent = false;
    bool m_done = false;
};

// Creates the connection (one reference held by its handle table) and returns its handle.
XHandle CreateNetConnectDevice(int port, const char* address);

}  // namespace ULVR_LIB
