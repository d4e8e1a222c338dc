// The I/O item of every socket layer: one send or receive with its buffer, the object that keeps
// the buffer alive, progress, destination or sender address and time-out. Belongs to one thread
// at a time: its creator while it is queued, the select worker while it sends it, the completion
// service from a submission to the completion message that brings it back. CIOItemObject carries
// an item where a reference-counted object is expected.
#pragma once

#include "base/Referable.h"
#include "base/XHandle.h"

#include "platform/sys/completion_port.h"
#include "platform/sys/sockets.h"

#include <cstdint>
#include <memory>
#include <type_traits>

namespace ULVAR {

// Operation codes.
enum : int {
    IO_CONNECT = 25,
    IO_TCP_SEND = 28,
    IO_UDP_SEND = 29,
    IO_RECV = 31,
    IO_RECV_FROM = 32,
};

struct SIOBuffer {
    std::uint32_t len;
    char* buf;
};

struct SIOItem {
    SIOItem();
    ~SIOItem();
    SIOItem(const SIOItem&) = delete;
    SIOItem& operator=(const SIOItem&) = delete;

    // Releases the buffer held so far, keeps a reference to object (when not null) and points the
    // buffer at data; bytes done 0.
    void SetData(const char* data, int length, XBASIC::IReferable* object);
    // A new XData of length bytes (and a spare one for a terminating NUL) as the receive space.
    void SetRecvBuffer(int length);
    // Drops the data object's reference and the buffer.
    void ReleaseBuffer();

    // The item whose first member the completion service handed back.
    static SIOItem* FromOverlapped(sys::io_overlapped* op) { return reinterpret_cast<SIOItem*>(op); }

    // The completion service's part; first, so that a completion leads back to the item.
    sys::io_overlapped overlapped;
    int opCode = 0;
    // The owner's connection generation when the item was prepared.
    int generation = 0;
    std::uint32_t bytesTransferred = 0;
    std::uint32_t recvFlags = 0;
    int addrLen = 16;
    SIOBuffer buffer{0, nullptr};
    int socket = -1;
    XBASIC::IReferable* dataObject = nullptr;
    std::uint32_t bytesDone = 0;
    // The caller's number of a send; -1 asks for no report.
    int sendId = 0;
    // What a queued send counts against its owner's send-queue limit.
    std::uint32_t queuedCost = 0;
    // Destination of a UDP send, sender of a received datagram.
    sockaddr_in peer{};
    std::uint64_t createTime;
    int timeoutMs = 4000;
    // The item's handle in the send-item table, invalid until registered.
    XHandle itemHandle;
    // The message object a completion-port item goes back to, also when library stop ends the
    // port with the item still pending: the owner may still hold it (an armed receive) and frees it.
    XHandle owner = 0;
};

static_assert(std::is_standard_layout<SIOItem>::value, "a completion names the item by its first member");

// An item as a reference-counted object (for a message's attached object or the release queue):
// it owns the item, and the last Release deletes both. Any thread, like every IReferable.
class CIOItemObject : public XBASIC::IReferable {
public:
    explicit CIOItemObject(SIOItem* item) : m_item(item) { }

    SIOItem* GetItem() const { return m_item.get(); }

private:
    std::unique_ptr<SIOItem> m_item;
};

}  // namespace ULVAR
