#include "connection.h"

#include "device.h"
#include "frame.h"

#include <QTcpSocket>

namespace devsim {

connection::connection(device* owner, QTcpSocket* socket, int index)
    : QObject(owner), owner_(owner), socket_(socket), index_(index)
{
    socket_->setParent(this);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        waiting_ = false;
        pump();
    });
    connect(socket_, &QTcpSocket::readyRead, this, &connection::on_ready_read);
    connect(socket_, &QTcpSocket::disconnected, this, &connection::finish);
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::SocketTimeoutError)
            finish();
    });
}

void connection::on_ready_read()
{
    if (closed_)
        return;
    in_.append(socket_->readAll());
    int offset = 0;
    while (!closed_ && in_.size() - offset >= header_size) {
        const header h = decode_header(in_.constData() + offset);
        if (h.head != 0xFF || h.length > (h.id == 1432 ? max_talk_block : max_payload)) {
            owner_->record_malformed(this, h);
            drop();
            return;
        }
        if (quint64(in_.size() - offset) < header_size + quint64(h.length))
            break;
        const QByteArray payload = in_.mid(offset + header_size, int(h.length));
        offset += header_size + int(h.length);
        owner_->handle(this, h, payload);
    }
    if (!closed_)
        in_.remove(0, offset);
}

void connection::queue_write(const QByteArray& bytes, int delay_ms)
{
    queue_.enqueue(step{bytes, {}, false, delay_ms});
    pump();
}

void connection::queue_call(std::function<void()> call, int delay_ms)
{
    queue_.enqueue(step{{}, std::move(call), false, delay_ms});
    pump();
}

void connection::queue_close(int delay_ms)
{
    queue_.enqueue(step{{}, {}, true, delay_ms});
    pump();
}

void connection::pump()
{
    if (pumping_)
        return;
    pumping_ = true;
    int calls = 0;
    while (!closed_ && !waiting_ && !queue_.isEmpty()) {
        step& next = queue_.head();
        if (next.delay_ms > 0) {
            waiting_ = true;
            timer_.start(next.delay_ms);
            next.delay_ms = 0;
            break;
        }
        const step s = queue_.dequeue();
        if (s.close) {
            close_gracefully();
        } else if (s.call) {
            s.call();  // may close or destroy the connection's device state; `this` stays valid
            // The event loop gets a turn every so many calls: a stream sent without pauses, each
            // message queuing the next, would otherwise be made and queued whole before a byte of
            // it is written or a request on any of the device's links is read.
            if (++calls == calls_a_turn && !closed_ && !queue_.isEmpty()) {
                waiting_ = true;
                timer_.start(0);
                break;
            }
        } else {
            socket_->write(s.bytes);
        }
    }
    pumping_ = false;
}

void connection::flush()
{
    if (!closed_)
        socket_->flush();
}

void connection::answer_at_once()
{
    if (!closed_)
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void connection::drop()
{
    if (finished_)
        return;
    closed_ = true;
    socket_->abort();
    finish();
}

void connection::close_gracefully()
{
    if (closed_)
        return;
    closed_ = true;
    queue_.clear();
    timer_.stop();
    // The socket must live until what was written has left, so the end comes with `disconnected`;
    // a peer that never reads does not keep it forever.
    QTimer::singleShot(5000, this, [this] { drop(); });
    socket_->disconnectFromHost();
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        finish();
}

void connection::finish()
{
    if (finished_)
        return;
    closed_ = true;
    finished_ = true;
    queue_.clear();
    timer_.stop();
    in_.clear();
    owner_->connection_closed(this);
    deleteLater();
}

}  // namespace devsim
