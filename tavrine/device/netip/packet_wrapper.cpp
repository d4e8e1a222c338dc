#include "device/netip/packet_wrapper.h"

#include "device/netip/jsonaux.h"
#include "device/netip/messages.h"
#include "model/log/blackbox.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

QByteArray received_ret_text(const netip::packet& p)
{
    const std::uint16_t ret = jsonaux::check_ret(p);
    return ret == netip::ret::missing ? QByteArrayLiteral("---") : netip::ret_code_text(ret).toUtf8();
}

// A stop request is seen at the latest after one round of at most this long.
constexpr int max_stop_check_ms = 250;

// Reads up to n bytes within the limits and tells how many arrived.
std::size_t read_counted(QTcpSocket* socket, char* buffer, std::size_t n, const packet_wrapper::read_limits& limits)
{
    std::size_t remaining = n;
    std::size_t offset = 0;
    for (int round = 0; remaining > 0 && socket->isOpen() && round < limits.rounds; ++round) {
        if (limits.stop != nullptr && limits.stop->load())
            break;
        QElapsedTimer round_time;
        round_time.start();
        // Bytes only enter the socket's buffer while it waits; with some already there the wait
        // would only stall until the round's end.
        if (socket->bytesAvailable() == 0)
            socket->waitForReadyRead(limits.stop != nullptr ? std::min(limits.round_ms, max_stop_check_ms)
                                                            : limits.round_ms);
        const qint64 b = socket->read(buffer + offset, static_cast<qint64>(remaining));
        if (b != 0 && b < static_cast<qint64>(n))
            TAVRINE_LOG(log_level::warning, "Got %i bytes, expected %lu", static_cast<int>(b),
                        static_cast<unsigned long>(n));
        if (b < 0)
            break;
        if (b == 0) {
            // A peer that has gone sends nothing more; waiting out the rounds would only delay
            // the failure.
            if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
                break;
            // The wait may return at once (on a socket error, for one): keep each round its
            // length so that the bound in time holds and the loop never spins.
            const qint64 left = limits.round_ms - round_time.elapsed();
            if (left > 0)
                QThread::msleep(static_cast<unsigned long>(left));
            continue;
        }
        remaining -= static_cast<std::size_t>(b);
        offset += static_cast<std::size_t>(b);
    }
    return offset;
}

}  // namespace

bool packet_wrapper::accept_header(const char* header, std::uint32_t& length, QString& reason)
{
    const std::uint32_t announced = netip::packet::peek_payload_length(header, netip::packet::header_size);
    if (announced == 0) {
        reason = QStringLiteral("Header size detecting failure");
        return false;
    }
    if (announced > netip::packet::max_payload) {
        reason = QStringLiteral("Announced payload of %1 bytes exceeds the receive buffer").arg(announced);
        return false;
    }
    length = announced;
    return true;
}

bool packet_wrapper::read_up_to(QTcpSocket* socket, char* buffer, std::size_t n)
{
    return read_up_to(socket, buffer, n, read_limits{});
}

bool packet_wrapper::read_up_to(QTcpSocket* socket, char* buffer, std::size_t n, const read_limits& limits)
{
    return read_counted(socket, buffer, n, limits) == n;
}

bool packet_wrapper::read_from(QTcpSocket* socket, netip::packet& p)
{
    return read_from(socket, p, read_limits{});
}

bool packet_wrapper::read_from(QTcpSocket* socket, netip::packet& p, const read_limits& limits, read_failure* why)
{
    const auto fail = [why](read_failure kind, const QString& reason) {
        if (why != nullptr)
            *why = kind;
        TAVRINE_LOG(log_level::error, "Could not read from socket: %s", reason.toUtf8().constData());
        return false;
    };
    // A read that ran out of rounds on a link still up met a device that stopped sending; any
    // other end of it met a closed link or a stop.
    const auto ran_out = [socket, &limits] {
        return socket->state() == QAbstractSocket::ConnectedState && (limits.stop == nullptr || !limits.stop->load());
    };
    if (why != nullptr)
        *why = read_failure::none;

    // Once part of a message has been taken from the stream and the rest does not follow, or
    // its announced payload cannot be taken in, the next bytes can no longer be told apart as
    // a message: the link is dropped rather than read from again.
    char header[netip::packet::header_size];
    const std::size_t got = read_counted(socket, header, netip::packet::header_size, limits);
    if (got != netip::packet::header_size) {
        const read_failure kind =
            ran_out() ? (got == 0 ? read_failure::silent : read_failure::stalled) : read_failure::closed;
        if (got != 0)
            socket->abort();
        return fail(kind, QStringLiteral("Header reading failed"));
    }

    std::uint32_t length = 0;
    QString reason;
    if (!accept_header(header, length, reason)) {
        if (netip::packet::peek_payload_length(header, netip::packet::header_size) == 0)
            return fail(read_failure::empty, reason);
        socket->abort();
        return fail(read_failure::oversized, reason);
    }
    // Sized to the message: most answers are a few dozen bytes, and a buffer of the full
    // capacity would be cleared for each of them.
    std::vector<char> buffer(netip::packet::header_size + length);
    std::memcpy(buffer.data(), header, netip::packet::header_size);
    if (!read_up_to(socket, buffer.data() + netip::packet::header_size, length, limits)) {
        const read_failure kind = ran_out() ? read_failure::stalled : read_failure::closed;
        socket->abort();
        return fail(kind, QStringLiteral("Payload reading failed"));
    }

    const std::size_t size = netip::packet::header_size + length;
    p.parse(buffer.data(), size);
    // The Ret is read for the record only: the reply's reader reads it again where it needs it.
    TAVRINE_LOG(log_level::debug, "[<<<] Received %li bytes, %s (%s)", static_cast<long>(size),
                netip::message_name(p.message_id).toUtf8().constData(), received_ret_text(p).constData());
    return true;
}

bool packet_wrapper::write_to(QTcpSocket* socket, const netip::packet& p)
{
    // The message goes to the socket as one block, so that it leaves in one write. serialize()
    // fills every byte, so the buffer is not cleared first: a firmware chunk's 32 KiB each time.
    const std::size_t capacity = netip::packet::header_size + p.length();
    const std::unique_ptr<char[]> buffer(new char[capacity]);
    std::size_t size = capacity;
    if (!p.serialize(buffer.get(), size)) {
        TAVRINE_LOG(log_level::error, "Failed to serialize the packet: %lu/%li", static_cast<unsigned long>(capacity),
                    static_cast<long>(netip::packet::header_size + p.length()));
        return false;
    }
    // A link dropped earlier cannot take the bytes.
    if (!socket->isWritable())
        return false;
    const qint64 written = socket->write(buffer.get(), static_cast<qint64>(size));
    if (written < static_cast<qint64>(size))
        return false;
    // Handed to the network now, without first waiting for the socket to become writable; what
    // the network does not take at once is written while the caller waits for it.
    socket->flush();
    TAVRINE_LOG(log_level::debug, "[>>>] Sent %li bytes, %s", static_cast<long>(written),
                netip::message_name(p.message_id).toUtf8().constData());
    return true;
}
