// Feeds arbitrary bytes, as a device would send them, through a loopback connection to the
// NETIP message reader. Every message it returns must be exactly the next frame of the input
// as the framing rules cut it, it must stop at the first frame they refuse, and reading the
// result code of what it returns must not fail.
#include "device/netip/jsonaux.h"
#include "device/netip/packet_wrapper.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QTcpServer* listener = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    listener = new QTcpServer;
    if (!listener->listen(QHostAddress::LocalHost))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener->serverPort());
    if (!client.waitForConnected(5000) || !listener->waitForNewConnection(5000))
        std::abort();
    std::unique_ptr<QTcpSocket> peer(listener->nextPendingConnection());
    const int fd = static_cast<int>(peer->socketDescriptor());
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            std::abort();
        sent += static_cast<std::size_t>(n);
    }
    // Closed behind the data, so that every read ends as soon as the bytes run out.
    peer->abort();

    const packet_wrapper::read_limits limits{3, 20};
    std::size_t offset = 0;
    for (;;) {
        netip::packet p;
        const bool read = packet_wrapper::read_from(&client, p, limits);
        std::uint32_t length = 0;
        QString reason;
        const std::size_t left = size - offset;
        const bool frame = left >= netip::packet::header_size &&
            packet_wrapper::accept_header(reinterpret_cast<const char*>(data + offset), length, reason) &&
            left - netip::packet::header_size >= length;
        if (read != frame)
            std::abort();
        if (!read)
            break;
        if (length == 0 || length > netip::packet::max_payload || p.length() != length ||
            std::memcmp(p.payload(), data + offset + netip::packet::header_size, length) != 0)
            std::abort();
        jsonaux::check_ret(p);
        offset += netip::packet::header_size + length;
    }
    return 0;
}
