/*
 * Accepts connections on a free local port and answers each request from the behaviour set for its
 * path. Bytes gather in a property of the socket until the header and the announced body are
 * complete; the request is then recorded and the path looked up among the held, dripping and
 * flooding ones before the stored answers. Everything runs from socket and timer signals, so
 * nothing is served unless the owning thread processes events.
 */
#include "http_stub.h"

#include <QTcpSocket>
#include <QTimer>

http_stub::http_stub()
{
    // Port 0 lets the system pick a free port, which url() reads back from the server.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

http_stub::~http_stub() = default;

QString http_stub::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void http_stub::serve(QTcpSocket* socket)
{
    // A request may arrive in several pieces, so what came before is put in front of the new
    // bytes.
    QByteArray data = socket->property("pending").toByteArray() + socket->readAll();
    socket->setProperty("pending", data);
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request r;
    r.method = QString::fromLatin1(first.value(0));
    r.path = QString::fromLatin1(first.value(1));
    int length = 0;
    for (const QByteArray& line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            length = value.toInt();
        } else if (name == "content-type") {
            r.content_type = value;
        }
    }
    // With the blank line at 100 and a length of 20, the request is complete at 124 bytes; until
    // then the next readyRead tries again.
    if (data.size() < end + 4 + length) {
        return;
    }
    r.body = data.mid(end + 4, length);
    socket->setProperty("pending", QByteArray());
    requests.append(r);
    if (held_paths_.contains(r.path)) {
        return;
    }
    if (drip_paths_.contains(r.path)) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(20);
        return;
    }
    if (flood_paths_.contains(r.path)) {
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const auto more = [socket] {
            const qint64 sent = socket->property("flooded").toLongLong();
            // Stops at the limit or while over 256 KiB wait to be sent; bytesWritten calls this
            // again once the client has taken some.
            if (sent >= flood_limit || socket->bytesToWrite() > 256 * 1024) {
                return;
            }
            socket->write(QByteArray(64 * 1024, 'f'));
            socket->setProperty("flooded", sent + 64 * 1024);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return;
    }
    // A path that was never set answers 404.
    const answer a = answers_.value(r.path, answer{404, "not found", {}});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) +
        " X\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n";
    if (!a.location.isEmpty()) {
        head += "Location: " + a.location + "\r\n";
    }
    socket->write(head + "\r\n" + a.body);
    socket->disconnectFromHost();
}
