// Blocking connections for a thread that runs one exchange at a time: connect with a time-out,
// send a whole buffer, receive once, close. CSynTCPObject is the TCP one; CSynHttpsNet has the
// same shape but this build carries no TLS, so it never connects and every exchange fails.
//
// Threads: an object belongs to the one thread that runs its exchange; it takes no lock.
#pragma once

#include "net/XTCP.h"

class CSynNetObject {
public:
    CSynNetObject() = default;
    virtual ~CSynNetObject() = default;
    CSynNetObject(const CSynNetObject&) = delete;
    CSynNetObject& operator=(const CSynNetObject&) = delete;

    // 0 connected, -1 failure, -99999 bad arguments.
    virtual int Connect(const char* host, int port, int timeoutMs) = 0;
    virtual void Close() = 0;
    // 0 when every byte went out, -1 failure (the connection is then closed), -99999 bad arguments.
    virtual int Send(const void* data, int length, int timeoutMs) = 0;
    // The bytes received, 0 when nothing came in time, -1 failure (the connection is then closed).
    virtual int Recv(void* buffer, int size, int timeoutMs) = 0;
};

class CSynTCPObject : public CSynNetObject {
public:
    static constexpr int kDefaultConnectMs = 4000;

    CSynTCPObject() = default;
    ~CSynTCPObject() override;

    int Connect(const char* host, int port, int timeoutMs) override;
    void Close() override;
    int Send(const void* data, int length, int timeoutMs) override;
    int Recv(void* buffer, int size, int timeoutMs) override;

private:
    XSOCKET m_socket = 0;
};

// Without TLS nothing can be exchanged securely, so nothing is pretended: Connect and Send fail
// (-1), Recv brings nothing (0).
class CSynHttpsNet : public CSynNetObject {
public:
    CSynHttpsNet() = default;

    int Connect(const char* host, int port, int timeoutMs) override;
    void Close() override;
    int Send(const void* data, int length, int timeoutMs) override;
    int Recv(void* buffer, int size, int timeoutMs) override;
};
