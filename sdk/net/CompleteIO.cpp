/*
 * Turns finished socket operations into messages for the objects that own the sockets. A
 * submission hands the port the overlapped part of an SIOItem; on completion Deliver finds the
 * item again from that part, OutcomeOf picks the message by op code, and the message goes to the
 * handle given at Attach, which the port carries as its key. Operations still pending when the
 * port stops come through Release instead, which reports them to the item's owner as closed or
 * frees the item.
 */
#include "net/CompleteIO.h"

#include "base/HandleCalls.h"
#include "base/XMSG.h"

#include <cstdio>
#include <cstring>

namespace ULVAR {

namespace {

// The id and parameters of one completion message. A failure carries an EE_SKT_ code in param1 and
// the system error in param2. A success has param2 0, and param1 is the socket for a connect, the
// byte count for a receive and 0 for a send.
struct Outcome {
    int id;
    int param1;
    int param2;
    int param3;
};

// The message of an operation that failed with the error, by the item's op code.
bool FailureOf(const SIOItem* item, int error, int socket, Outcome& out)
{
    switch (item->opCode) {
    case IO_CONNECT:
        out = Outcome{XMSG_IO_CONNECT, EE_SKT_CONNECT, error, socket};
        return true;
    case IO_TCP_SEND:
    case IO_UDP_SEND:
        out = Outcome{XMSG_IO_SEND_DONE, EE_SKT_SEND, error, socket};
        return true;
    case IO_RECV:
        out = Outcome{XMSG_IO_RECV, EE_SKT_RECV, error, socket};
        return true;
    case IO_RECV_FROM:
        out = Outcome{XMSG_IO_RECV_FROM, EE_SKT_CONNECT, error, socket};
        return true;
    default:
        return false;
    }
}

// The message an operation's outcome becomes, by the item's op code.
bool OutcomeOf(SIOItem* item, const sys::io_completion& done, Outcome& out)
{
    const sys::io_overlapped& op = *done.op;
    const int error = op.error();
    const long n = op.transferred();
    const int socket = done.socket.fd;
    // Failed sends go on to the switch, because the item must first record how many bytes went out
    // before the error; other failures leave the item unchanged.
    if (error != 0 && item->opCode != IO_TCP_SEND && item->opCode != IO_UDP_SEND)
        return FailureOf(item, error, socket, out);
    switch (item->opCode) {
    case IO_CONNECT:
        // An accept is submitted under the connect op code, so only the overlapped operation tells
        // the two apart. Its transferred value is the number of the new socket, and the message
        // then names that socket, not the listening one.
        if (op.operation() == sys::io_operation::accept) {
            item->socket = static_cast<int>(n);
            std::memcpy(&item->peer, &op.peer(), sizeof item->peer);
        } else {
            item->socket = socket;
        }
        out = Outcome{XMSG_IO_CONNECT, item->socket, 0, item->socket};
        return true;
    case IO_TCP_SEND:
    case IO_UDP_SEND:
        item->bytesTransferred = static_cast<std::uint32_t>(n);
        item->bytesDone = static_cast<std::uint32_t>(n);
        if (error != 0)
            return FailureOf(item, error, socket, out);
        out = Outcome{XMSG_IO_SEND_DONE, 0, 0, socket};
        return true;
    case IO_RECV:
    case IO_RECV_FROM:
        item->bytesTransferred = static_cast<std::uint32_t>(n);
        // The buffer has a spare byte, so received bytes can be read as text.
        if (n > 0 && item->buffer.buf != nullptr)
            item->buffer.buf[n] = 0;
        if (op.operation() == sys::io_operation::receive_from)
            std::memcpy(&item->peer, &op.peer(), sizeof item->peer);
        // A receive with sender reports 0 in param3 where a plain receive reports the socket; the
        // sender's address is in the item's peer.
        out = item->opCode == IO_RECV ? Outcome{XMSG_IO_RECV, static_cast<int>(n), 0, socket}
                                      : Outcome{XMSG_IO_RECV_FROM, static_cast<int>(n), 0, 0};
        return true;
    default:
        return false;
    }
}

}  // namespace

CCompleteIO& CCompleteIO::Instance()
{
    static CCompleteIO* instance = new CCompleteIO;
    return *instance;
}

int CCompleteIO::Start()
{
    return m_port.start(&CCompleteIO::Deliver, &CCompleteIO::Release, this) == 0 ? 0 : -1;
}

void CCompleteIO::Stop()
{
    // Without this test a stop of a port that never ran would still log the exit of its thread.
    if (!m_port.running())
        return;
    m_port.stop();
    std::printf("CCompleteIO::ThreadWork Exit\r\n");
}

bool CCompleteIO::IsRunning() const
{
    return m_port.running();
}

sys::io_socket CCompleteIO::Attach(XSOCKET socket, XHandle owner)
{
    // The handle travels as an unsigned key and Deliver casts it back to signed, so a negative
    // value survives: -1 becomes 0xFFFFFFFF and returns as -1.
    return m_port.attach(socket, static_cast<std::uint32_t>(owner.Value()));
}

bool CCompleteIO::IsCurrent(sys::io_socket token) const
{
    return m_port.is_current(token);
}

int CCompleteIO::Connect(sys::io_socket token, SIOItem* item, const sockaddr* address, socklen_t length)
{
    return m_port.connect(token, &item->overlapped, address, length);
}

int CCompleteIO::Accept(sys::io_socket token, SIOItem* item)
{
    return m_port.accept(token, &item->overlapped);
}

int CCompleteIO::Send(sys::io_socket token, SIOItem* item)
{
    // The offset is capped at the length so that the unsigned subtraction below cannot wrap. With
    // length 1000 and 400 bytes done, 600 bytes go out from offset 400; with 1200 done, the send
    // is empty.
    const std::uint32_t done = item->bytesDone < item->buffer.len ? item->bytesDone : item->buffer.len;
    return m_port.send(token, &item->overlapped, item->buffer.buf + done, item->buffer.len - done);
}

int CCompleteIO::SendTo(sys::io_socket token, SIOItem* item)
{
    const std::uint32_t done = item->bytesDone < item->buffer.len ? item->bytesDone : item->buffer.len;
    return m_port.send_to(token, &item->overlapped, item->buffer.buf + done, item->buffer.len - done,
                          reinterpret_cast<const sockaddr*>(&item->peer), sizeof item->peer);
}

int CCompleteIO::Recv(sys::io_socket token, SIOItem* item)
{
    // The full length is offered to the port, and OutcomeOf writes a zero behind the received
    // bytes, so the allocation must be at least one byte longer than buffer.len. The same holds
    // for RecvFrom.
    return m_port.receive(token, &item->overlapped, item->buffer.buf, item->buffer.len);
}

int CCompleteIO::RecvFrom(sys::io_socket token, SIOItem* item)
{
    return m_port.receive_from(token, &item->overlapped, item->buffer.buf, item->buffer.len);
}

int CCompleteIO::Close(sys::io_socket token)
{
    return m_port.close(token);
}

long CCompleteIO::ReadNow(sys::io_socket token, char* buffer, std::size_t size, sockaddr* from, socklen_t* fromLength)
{
    return m_port.read_now(token, buffer, size, from, fromLength);
}

bool CCompleteIO::Deliver(void*, const sys::io_completion& done)
{
    // False means that nobody took the item: either its op code has no message or the post to the
    // owner's handle failed.
    SIOItem* item = SIOItem::FromOverlapped(done.op);
    Outcome outcome{};
    if (!OutcomeOf(item, done, outcome))
        return false;
    XMSG* msg = XMSG::NewMsg(outcome.id, outcome.param1, outcome.param2, outcome.param3, item);
    return XBASIC::SendMsg(XHandle(static_cast<std::int32_t>(done.key)), msg) >= 0;
}

void CCompleteIO::Release(void*, sys::io_overlapped* op)
{
    SIOItem* item = SIOItem::FromOverlapped(op);
    // Library stop ends the port with operations still pending. Their owner may outlive the stop
    // and still hold the item (an armed receive it looks at on its next timer), so the item goes
    // back to it as failed by the close, as a close through the port would send it; only an item
    // that no owner takes is freed here.
    Outcome outcome{};
    // The order of the tests matters: FailureOf fills the outcome that the message is built from.
    // An item without an owner, or with an op code that has no failure message, falls through to
    // the delete. The socket comes from the item, as there is no completion to name it.
    if (item->owner != 0 && FailureOf(item, sys::io_closed, item->socket, outcome) &&
        XBASIC::SendMsg(item->owner, XMSG::NewMsg(outcome.id, outcome.param1, outcome.param2, outcome.param3, item)) >=
            0)
        return;
    delete item;
}

int StartCompleteIO(int*)
{
    return CCompleteIO::Instance().Start();
}

void StopCompleteIO()
{
    CCompleteIO::Instance().Stop();
}

CCompleteIO* GetCompleteIO()
{
    return &CCompleteIO::Instance();
}

int AttachToCompleteIO(CCompleteIO* io, XSOCKET socket, XHandle owner, sys::io_socket& token)
{
    // A null port or an invalid socket gives an empty token, so both end in the same -1 as a
    // failed attach.
    token = io != nullptr && socket != XINVALID_SOCKET ? io->Attach(socket, owner) : sys::io_socket{};
    return token.valid() ? 0 : -1;
}

void CloseDrainSocket(CCompleteIO* io, XSOCKET& socket, sys::io_socket& token)
{
    if (token.valid()) {
        if (io != nullptr)
            io->Close(token);
    } else if (socket != XINVALID_SOCKET) {
        SKT_CloseSocket(socket);
    }
    // Both of the caller's variables are reset whichever branch ran, so a second call finds
    // nothing to close.
    socket = XINVALID_SOCKET;
    token = sys::io_socket{};
}

}  // namespace ULVAR
