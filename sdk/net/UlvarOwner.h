// What a socket back-end (CUlvarObject) calls on the object that owns it: data received, the
// socket connected, the connection closed, and the fate of its send items. The back-end knows its
// owner only through this interface, so that back-ends and owners (the client message object and
// whatever derives from it) do not depend on each other's classes.
//
// Threads: called by the back-end on the owner's message thread only (the back-end is driven by
// its owner's handler).
#pragma once

#include "base/Referable.h"
#include "base/XHandle.h"
#include "net/IOItem.h"
#include "net/XTCP.h"

class IUlvarOwner {
public:
    virtual ~IUlvarOwner() = default;

    // The handle that socket threads post the back-end's messages to.
    virtual XHandle OwnerHandle() const = 0;
    // Data received: bytes of a stream, or a datagram with its sender.
    virtual int OnRecvData(const char* data, int length) = 0;
    virtual int OnRecvFrom(const char* data, int length, const sockaddr_in* from) = 0;
    // Connected: the back-end made (or adopted) this socket.
    virtual void SetSocket(XSOCKET socket) = 0;
    // Closed: the connection was lost or failed with this code.
    virtual void OnNetError(int code) = 0;
    // Sent: an item's result, its release, and room for the next ones.
    virtual int OnSendResult(int result, XBASIC::IReferable* object, int sendId) = 0;
    virtual void FreeItem(ULVAR::SIOItem* item) = 0;
    virtual void FlushSend() = 0;
};
