// Tests once whether a TCP port can be reached: connects, reports message 114 {param1 = 0 when it
// connected, -1000 when it did not within 15 s, param2 = the port, string = the host} to the
// requester and destroys itself. It never connects again.
//
// Threads: CreateTCPHitTest from any thread; everything else runs in the object's handler.
#pragma once

#include "net/NetTCP.h"

enum : int {
    NET_MSG_HIT_TEST_RESULT = 114,
};

class CTCPHitTest : public ULVAR::CNetTCP {
public:
    // Starts nothing: CreateTCPHitTest asks for the connect once it holds the handle.
    explicit CTCPHitTest(XHandle requester);

protected:
    int OnConnect(int result) override;
    int OnDisConnect(int code) override;
    // The test reads nothing.
    int OnRecvData(const char* data, int length) override;

private:
    bool m_reported = false;
};

// Starts a test of host:port for the requester; the test's handle.
XHandle CreateTCPHitTest(XHandle requester, const char* host, int port);
