// The client side of an XSIP session: logs in with the digest REGISTER exchange as soon as the
// connection is up, keeps the session alive, closes a session whose server fell silent, reconnects
// by itself every 10 s while not logged in (a login waiting for its answer is given its answer time
// first), and answers the server's configuration requests.
// Threads: the worker's message thread only (as CXSIPWorker).
#pragma once

#include "app/XSIPWorker.h"

class CXSIPClientWorker : public CXSIPWorker {
public:
    // Attribute key of the data base id of the login answer.
    static constexpr int kAttrDataDBId = -56398;
    // A logged-in session that received nothing for this long after a keep-alive went out is closed.
    static constexpr std::uint64_t kSilenceMs = 30000;

    CXSIPClientWorker(const char* clientType, XHandle user, const char* userName, const char* password);

    void SetState(int state) override;
    void OnTimer(std::uint64_t nowMs) override;
    // Closes an outgoing connection and connects again (message 21 to itself).
    void ReconnectNow();

    int GetDataType() const { return m_dataType; }
    int GetSessionId() const { return m_sessionId; }
    int GetObjectId() const { return m_objectId; }

protected:
    void OnReply(XMSG* request, int result, NSXPTL::CXSIPProtocol* response) override;
    NSXPTL::CXSIPProtocol* OnOptions(NSXPTL::CXSIPProtocol* request) override;

private:
    void StartLogin();
    void OnLoginReply(XMSG* request, int result, NSXPTL::CXSIPProtocol* response);
    void OnLoginRet(NSXPTL::CXSIPProtocol* response);
    void SendKeepAlive(std::uint64_t nowMs);
    // True while the login request sent last still waits for its answer, and its answer time has
    // not been passed by more than the reconnection time (a bound should its time-out never come).
    bool LoginWaiting(std::uint64_t nowMs);

    OS::SZString m_clientType;
    int m_loginPendingId = 0;
    int m_dataType = -1;
    int m_dataDBId = 0;
};
