// Frames NETIP packets on a blocking TCP socket: writes one message, reads one whole message
// (header, then exactly the announced payload) into a bounded receive buffer.
// Called from the thread that owns the socket.
#pragma once

#include "device/netip/packet.h"

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>

class QTcpSocket;

class packet_wrapper {
public:
    // How long one read waits for its bytes: rounds of at most round_ms each.
    // A raised stop flag ends the read after the current round.
    struct read_limits {
        int rounds = 500;
        int round_ms = 10;
        const std::atomic<bool>* stop = nullptr;
    };

    // Why a read failed, so that a failure names what the device did.
    enum class read_failure {
        none,
        silent,  // nothing of a message came within the limits
        stalled,  // part of a message came, the rest not within the limits
        empty,  // a header that announces no payload
        oversized,  // a header that announces more than the receive buffer holds
        closed,  // the link closed or failed, or a stop was requested
    };

    // The receive buffer holds one header and at most this many payload bytes.
    static constexpr std::size_t receive_capacity = netip::packet::header_size + netip::packet::max_payload;

    // Reads one message. A message without payload, one that announces more than the receive
    // buffer holds, or one whose bytes do not all arrive is a failed read. When the failure
    // leaves the stream in the middle of a message (part of it read, or an oversized payload
    // announced) the socket is aborted: what follows could not be framed. why, when given, tells
    // a failed read's kind (none after a success).
    static bool read_from(QTcpSocket* socket, netip::packet& p);
    static bool read_from(QTcpSocket* socket, netip::packet& p, const read_limits& limits, read_failure* why = nullptr);
    static bool write_to(QTcpSocket* socket, const netip::packet& p);
    // True when all n bytes arrived within the limits.
    static bool read_up_to(QTcpSocket* socket, char* buffer, std::size_t n);
    static bool read_up_to(QTcpSocket* socket, char* buffer, std::size_t n, const read_limits& limits);

    // The framing decision on a received header of header_size bytes: true with the payload
    // length to read next, or false with the reason the message is refused.
    static bool accept_header(const char* header, std::uint32_t& length, QString& reason);
};
