// What the application's workers use of the data centre that runs them: the shared store, the
// start texts, the UDP request callback with its two user values, and the forgetting of a closed
// worker's registered functions; with the message ids and text indices they share. CXDataCenter
// implements it and creates the workers; a worker reaches the process's one only through
// XAPP_LockCentre, so no worker needs the data centre's own header.
//
// Threads: XAPP_LockCentre and XAPP_GetCentreHandle: any thread. The interface is used only while
// the guard holds the global lock (see CXDataCenter::Instance).
#pragma once

#include "base/Lock.h"

#include <cstdint>

namespace NSXPTL {
class CXSIPProtocol;
}

namespace XBASIC {
class CNetDataUser;
}

// The application's answer to a request that reached its UDP worker: (worker handle, message type,
// session number, body text, request) -> a reply to send to the request's sender, or null for no
// reply. The reply is handed over floating (count 0); the worker takes and drops the reference.
// Called on the UDP worker's thread. A datagram holds one or more whole requests; the worker reads
// datagrams of every size UDP carries over IPv4 (up to 65,507 bytes), and a request split over
// two datagrams is dropped (a sender must fit each request, with its reply, in one datagram).
using XAPP_UDPRequestCallback = NSXPTL::CXSIPProtocol* (*)(int worker, int msgType, int session, const char* body,
                                                           NSXPTL::CXSIPProtocol* request);

// Indices of the start texts.
enum : int {
    XAPP_TEXT_NAME = 0,
    XAPP_TEXT_APPID = 1,
    XAPP_TEXT_RUNID = 2,
    XAPP_TEXT_CODE = 5,
    XAPP_TEXT_COUNT = 8,
};

// Message ids the data centre handles besides the runtime's timer tick (8), the store's 40 and 120
// and the registry's 118 and 119.
enum : int {
    // Asks the data centre, and through it every object with registered functions, to end.
    EMSG_TO_EXIT_APP = 41,
    // From an XSIP worker: param1 1 object arrived, 2 removed, 3 updated; param2 type, param3 id.
    XMSG_NET_DATA_CHANGED = 47,
};

class IXAPPCentre {
public:
    virtual XBASIC::CNetDataUser* GetDataUser() = 0;
    // The start text of an index (XAPP_TEXT_*).
    virtual const char* GetText(int index) const = 0;
    virtual XAPP_UDPRequestCallback GetUDPRequestCallback() const = 0;
    virtual std::uint64_t GetUserValue1() const = 0;
    virtual std::uint64_t GetUserValue2() const = 0;
    // Forgets the functions the object of the handle registered.
    virtual void DelFunObjects(int handle) = 0;

protected:
    ~IXAPPCentre() = default;
};

// Leaves what the guard held and takes the global lock into it; the process's data centre, valid
// until the guard ends, or null when none is global.
IXAPPCentre* XAPP_LockCentre(XBASIC::CAutoLock& guard);
// The handle of the process's data centre, 0 when none is global; under XAPP_LockCentre's guard,
// the handle of the centre it gave.
int XAPP_GetCentreHandle();
