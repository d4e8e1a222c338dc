// One client connection to a simulated device: cuts the byte stream into messages and writes
// the device's answers in order, each after its own pause, so that slow, split and dropped
// answers keep their order. Runs on its device's thread.
#pragma once

#include "device_crypto.h"

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace devsim {

class device;

class connection : public QObject {
    Q_OBJECT
public:
    connection(device* owner, QTcpSocket* socket, int index);

    int index() const { return index_; }
    quint32 session() const { return session_; }
    void set_session(quint32 s) { session_ = s; }
    bool logged_in() const { return logged_in_; }
    void set_logged_in(bool v) { logged_in_ = v; }
    // The encryption probe's offer and the session key of this connection.
    connection_crypto& crypto() { return crypto_; }

    // Queued after everything queued before; `delay_ms` is the pause before this step.
    void queue_write(const QByteArray& bytes, int delay_ms = 0);
    // Hands what has been written so far to the network now instead of when control returns
    // to the event loop, so that work done next overlaps with the peer's.
    void flush();
    // From now on short answers leave as they are written, and any held back by Nagle's rule leave
    // now, instead of waiting for the client's TCP acknowledgement of an earlier one.
    void answer_at_once();
    void queue_call(std::function<void()> call, int delay_ms = 0);
    void queue_close(int delay_ms = 0);
    // Closes at once, discarding what is queued: a connection lost in the middle of something.
    void drop();
    // Closes after the bytes already handed to the socket are written.
    void close_gracefully();

private:
    void on_ready_read();
    void pump();
    void finish();

    struct step {
        QByteArray bytes;
        std::function<void()> call;
        bool close = false;
        int delay_ms = 0;
    };

    device* owner_;
    QTcpSocket* socket_;
    int index_;
    QByteArray in_;
    QQueue<step> queue_;
    QTimer timer_;
    bool waiting_ = false;
    // A call that queues another runs it after its own end, from the loop that runs it: a stream of
    // many messages, each queuing the next, is a loop, not a recursion as deep as its messages,
    // which gives the event loop a turn after each calls_a_turn calls.
    bool pumping_ = false;
    static constexpr int calls_a_turn = 64;
    bool closed_ = false;  // no more input is handled and nothing more is written
    bool finished_ = false;  // the device has been told and the object is going away
    quint32 session_ = 0;
    bool logged_in_ = false;
    connection_crypto crypto_;
};

}  // namespace devsim
