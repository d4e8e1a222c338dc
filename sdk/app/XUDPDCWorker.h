// The application data centre's UDP server: every datagram is one or more XSIP requests, each handed
// to the application's request callback, whose reply goes back to that datagram's sender; XSIP
// responses answer the requests waiting in its pending list.
// Threads: everything runs on the worker's message thread (its handler and the receive path); other
// threads post messages. The remote-sender setting: any thread.
#pragma once

#include "app/XAPPCentre.h"
#include "net/NetUDPServer.h"
#include "proto/PalvinPtl.h"
#include "proto/XSIPProtocol.h"

#include <cstdint>

// Final: the constructor starts the object (its bind message may run at once on a worker thread),
// so no subclass constructor may still be running then.
class CXUDPDCWorker final : public ULVAR::CNetUDPServer, public NSXPTL::IXSIPPtlParser {
public:
    // Takes the request callback and the two user values of the global data centre (none without
    // one) and opens the UDP port on all local addresses.
    CXUDPDCWorker(XHandle owner, int port);
    ~CXUDPDCWorker() override;

    // Requests are taken from loopback senders (127.0.0.0/8) only, unless this is switched on: the
    // port is bound on every address and the requests carry no login. Off by default.
    static void SetAcceptRemoteSenders(bool accept);
    static bool GetAcceptRemoteSenders();
    // Whether a datagram from this IPv4 address (network order) may reach the callback.
    static bool IsAcceptedSender(std::uint32_t networkAddress);

    // Hands one request to the callback and sends its reply (none for null) to the request's sender.
    virtual int OnRequest(int msgType, int session, const char* body, NSXPTL::CXSIPProtocol* request);
    // The answer of a pending request: "Ret" as param1, the body's length as param2, "Name" as text,
    // the body as data and the response attached. Nothing without a request or a response.
    virtual int OnResponse(XMSG* pending, NSXPTL::CXSIPProtocol* response);
    // Queues the message's text towards to (the sender of the datagram being read when null).
    virtual int SendReply(NSXPTL::CXSIPProtocol* msg, const sockaddr_in* to);

    // The data centre's two user values, kept for the application.
    std::uint64_t GetUserValue1() const { return m_userValue1; }
    std::uint64_t GetUserValue2() const { return m_userValue2; }

    int OnXSIPError(NSXPTL::CXSIPPtlParser* parser, int error, int value) override;
    int OnXSIPPacket(NSXPTL::CXSIPPtlParser* parser, NSXPTL::CXSIPProtocol* msg) override;
    int OnXSIPResponse(NSXPTL::CXSIPPtlParser* parser, NSXPTL::CXSIPProtocol* msg) override;

protected:
    int OnConnect(int result) override;
    int OnDisConnect(int code) override;
    int OnRecvFrom(const char* data, int length, const sockaddr_in& from) override;

private:
    // Logs at most one line a second for what outside senders cause (a flood makes no log flood).
    bool MayLog();

    PalvinPtl::CPalvinPtl m_session;
    // The sender of the datagram being framed.
    sockaddr_in m_sender{};
    // One datagram at a time: reset before and after each, so that no message ever joins bytes of
    // two datagrams and an error ends only the datagram it was found in.
    NSXPTL::CXSIPPtlParser m_parser;
    bool m_datagramBroken = false;
    XAPP_UDPRequestCallback m_callback = nullptr;
    std::uint64_t m_userValue1 = 0;
    std::uint64_t m_userValue2 = 0;
    std::uint64_t m_lastLogMs = 0;
};
