// Byte-level NETIP exchanges for the devsim tests: headers packed by hand over plain sockets,
// independent of the tool's packet code.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <optional>

namespace tools_tests {

struct raw_message {
    quint8 head = 0, version = 0;
    quint32 session = 0, sequence = 0;
    quint8 channel = 0, end = 0;
    quint16 id = 0;
    quint32 length = 0;
    QByteArray payload;
    int reads = 0;  // how many socket reads it took to arrive
};

inline void put_u32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

inline quint32 get_u32(const QByteArray& b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
        quint32(quint8(b[at + 3])) << 24;
}

inline QByteArray raw_header(quint16 id, quint32 length, quint32 session = 0, quint32 sequence = 0, quint8 end = 0,
                             quint8 version = 1, quint8 head = 0xFF)
{
    QByteArray h;
    h.append(char(head));
    h.append(char(version));
    h.append('\0');
    h.append('\0');
    put_u32(h, session);
    put_u32(h, sequence);
    h.append('\0');
    h.append(char(end));
    h.append(char(id & 0xFF));
    h.append(char(id >> 8));
    put_u32(h, length);
    return h;
}

inline raw_message parse_raw(const QByteArray& bytes)
{
    raw_message m;
    m.head = quint8(bytes[0]);
    m.version = quint8(bytes[1]);
    m.session = get_u32(bytes, 4);
    m.sequence = get_u32(bytes, 8);
    m.channel = quint8(bytes[12]);
    m.end = quint8(bytes[13]);
    m.id = quint16(quint8(bytes[14]) | quint8(bytes[15]) << 8);
    m.length = get_u32(bytes, 16);
    m.payload = bytes.mid(20);
    return m;
}

// 192.168.1.10 -> "0x0A01A8C0": how devices write addresses in JSON.
inline QString address_hex(const QString& address)
{
    const quint32 v = QHostAddress(address).toIPv4Address();
    return QString::asprintf("0x%08X", (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24));
}

// The JSON object of a reply payload that must end in exactly one NUL; empty otherwise.
inline QJsonObject reply_json(const QByteArray& payload)
{
    if (payload.isEmpty() || payload.back() != '\0' || payload.count('\0') != 1)
        return {};
    return QJsonDocument::fromJson(payload.left(payload.size() - 1)).object();
}

class raw_client {
public:
    bool connect_to(const QString& address, quint16 port, int timeout_ms = 30000)
    {
        socket_.connectToHost(QHostAddress(address), port);
        return socket_.waitForConnected(timeout_ms);
    }

    void send(quint16 id, const QByteArray& payload, quint32 session = 0, quint32 sequence = 0, quint8 end = 0)
    {
        send_bytes(raw_header(id, quint32(payload.size()), session, sequence, end) + payload);
    }

    void send_bytes(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.waitForBytesWritten(30000);
    }

    // The next whole message, or nothing when none arrives within the time (by default a guard
    // against a hang: a case that expects none gives its own short time).
    std::optional<raw_message> read(int timeout_ms = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        int reads = 0;
        for (;;) {
            if (buffer_.size() >= 20) {
                const quint32 length = get_u32(buffer_, 16);
                if (length <= (1u << 20) && quint32(buffer_.size()) >= 20 + length) {
                    raw_message m = parse_raw(buffer_.left(int(20 + length)));
                    m.reads = reads;
                    buffer_.remove(0, int(20 + length));
                    return m;
                }
            }
            const qint64 left = timeout_ms - clock.elapsed();
            if (left <= 0 || !(socket_.bytesAvailable() > 0 || socket_.waitForReadyRead(int(left))))
                return std::nullopt;
            buffer_.append(socket_.readAll());
            ++reads;
        }
    }

    // Whether the peer closed the connection within the time (data still arriving is read away).
    bool closed_by_peer(int timeout_ms = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (socket_.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeout_ms) {
            socket_.waitForReadyRead(int(timeout_ms - clock.elapsed()));
            socket_.readAll();
        }
        return socket_.state() != QAbstractSocket::ConnectedState;
    }

    QTcpSocket& socket() { return socket_; }

private:
    QTcpSocket socket_;
    QByteArray buffer_;
};

}  // namespace tools_tests
