#include "services/client_wire.h"

#include "model/crypto/key_derivation.h"
#include "services/envelope_stream.h"
#include "services/reply_guard.h"

#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSharedPointer>

#include <algorithm>
#include <memory>
#include <utility>

// The type under which the network layer hands out its download buffer.
Q_DECLARE_METATYPE(QSharedPointer<char>)

namespace client {

namespace {

// A firmware answer up to this size is received straight into one buffer of its announced
// length, not gathered piece by piece and copied again at the end.
constexpr int file_buffer_max_size = 256 * 1024 * 1024;

// The whole body of a finished reply, as its guard gathered it; for a reply received into the
// download buffer, a view of that buffer, valid while `buffer` holds it.
QByteArray reply_body(QNetworkReply* reply, QSharedPointer<char>& buffer)
{
    buffer = reply->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!buffer || !known || length < 0 || length > file_buffer_max_size) {
        buffer.reset();
        return reply_guard::take_body(reply);
    }
    return QByteArray::fromRawData(buffer.data(), int(length));
}

}  // namespace

QEvent::Type wire_outcome_event::kind()
{
    static const QEvent::Type registered = QEvent::Type(QEvent::registerEventType());
    return registered;
}

class client_wire::worker : public QObject {
public:
    explicit worker(QObject* receiver) : receiver_(receiver) { }

    // Queues r; it leaves once every request before it has its outcome.
    void queue(const request& r)
    {
        pending_.append(r);
        start_next();
    }

    // Forgets the requests of the kinds given: the one on the wire is aborted, and none of them
    // has an outcome. The others keep their turns.
    void drop(const QList<request_kind>& kinds)
    {
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                      [&kinds](const request& r) { return kinds.contains(r.kind); }),
                       pending_.end());
        if (!current_ || !kinds.contains(current_->r.kind))
            return;
        const std::unique_ptr<in_flight> dropped = std::move(current_);
        // Nothing of the reply reaches the record any more, and its end (emitted by the abort)
        // finds no request of its own.
        dropped->reply->disconnect(this);
        dropped->reply->abort();
        dropped->reply->deleteLater();
        start_next();
    }

    void resume()
    {
        held_ = false;
        start_next();
    }

private:
    // The request on the wire, with what was deciphered of a file answer while it arrived.
    struct in_flight {
        request r;
        QNetworkReply* reply = nullptr;
        std::unique_ptr<envelope_stream> stream;
        QSharedPointer<char> stream_buffer;
        bool stream_refused = false;
    };

    // With no request on the wire, puts the first waiting one on it; one that cannot be sent
    // fails in its turn, so no outcome overtakes another, and holds the rest as any failed
    // connection does.
    void start_next()
    {
        if (current_ || held_ || pending_.isEmpty())
            return;
        const request next = pending_.takeFirst();
        if (!next.url.isEmpty()) {
            start(next);
            return;
        }
        wire_outcome o;
        o.id = next.id;
        o.why = wire_outcome::trouble::network;
        o.network_error = next.unsent_cause;
        o.failed = failure{connection_error, 0};
        post_and_hold(std::move(o));
    }

    void start(const request& r)
    {
        if (!network_) {
            network_ = new QNetworkAccessManager(this);
            connect(network_, &QNetworkAccessManager::finished, this, [this](QNetworkReply* reply) { finish(reply); });
        }
        QNetworkRequest http{r.url};
        http.setTransferTimeout(r.idle_ms);
        const bool file = r.kind == request_kind::file;
        if (file)
            http.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute,
                              int(qMin<qint64>(file_buffer_max_size, r.max_bytes)));
        current_ = std::make_unique<in_flight>();
        current_->r = r;
        current_->reply = network_->get(http);
        QNetworkReply* reply = current_->reply;
        in_flight* flying = current_.get();
        // Valid while connected: the record is freed only after the reply is disconnected from
        // the worker.
        if (file)
            connect(reply, &QNetworkReply::downloadProgress, this,
                    [flying](qint64 received, qint64) { file_progress(*flying, received); });
        reply_guard::bounds bounds;
        bounds.max_bytes = r.max_bytes;
        bounds.total_ms = r.total_ms;
        bounds.ms_per_mib = r.ms_per_mib;
        reply_guard::attach(reply, bounds);
    }

    static void file_progress(in_flight& f, qint64 received)
    {
        if (f.stream_refused)
            return;
        if (!f.stream) {
            f.stream_buffer =
                f.reply->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
            bool known = false;
            const qint64 length = f.reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (!f.stream_buffer || !known || length > file_buffer_max_size || !envelope_stream::fits(length)) {
                f.stream_refused = true;
                f.stream_buffer.reset();
                return;
            }
            const key_material material(f.r.install_id);
            f.stream = std::make_unique<envelope_stream>(length, derive_session_key(material, f.r.nonce));
        }
        f.stream->advance(f.stream_buffer.data(), received);
    }

    void finish(QNetworkReply* reply)
    {
        reply->deleteLater();
        if (!current_ || current_->reply != reply)
            return;
        // A reply may still signal after its end: the network layer tells of a piece of an answer
        // as readable and then as progress, and a guard that ends the reply on the first goes on
        // to the second with the reply finished. Nothing of it may reach the record freed here.
        reply->disconnect(this);
        const std::unique_ptr<in_flight> answered = std::move(current_);
        // A reply given up (its time ran out, or its answer was too large) ends within its abort,
        // before the network layer has been told to close its connection: that word goes out only
        // once this returns. A request sent from here would reach the network layer's thread ahead
        // of it, and the service could see it while the one given up is still open. The next
        // request leaves on the wire thread's next turn instead, behind the close.
        const bool given_up = reply->error() == QNetworkReply::OperationCanceledError;
        // After an answer the next request leaves now, whatever the client's thread is busy with,
        // and before this answer is deciphered: the service's turn waits for nothing of ours. One
        // that cannot be sent waits, as its failure must not overtake this outcome. After a failed
        // connection nothing leaves before the client has handled it (post_and_hold).
        if (reply->error() == QNetworkReply::NoError && !pending_.isEmpty() && !pending_.first().url.isEmpty())
            start(pending_.takeFirst());
        wire_outcome outcome = outcome_of(reply, answered->r, answered->stream.get(), answered->stream_buffer);
        outcome.id = answered->r.id;
        if (outcome.failed && outcome.failed->code == connection_error) {
            post_and_hold(std::move(outcome));
            return;
        }
        post(std::move(outcome));
        if (given_up)
            QMetaObject::invokeMethod(
                this, [this] { start_next(); }, Qt::QueuedConnection);
        else
            start_next();
    }

    // Ahead of the ordinary events queued on the client's thread.
    void post(wire_outcome o)
    {
        QCoreApplication::postEvent(receiver_, new wire_outcome_event(std::move(o)), Qt::HighEventPriority);
    }

    // A failed connection may switch the service off for the run (the client's owner decides, on
    // the client's thread), and what waits behind it must then never reach the service: nothing
    // leaves until the client has handled the failure and resumes the wire. The resume comes on a
    // later turn of this thread, so a reply given up here has been closed by then.
    void post_and_hold(wire_outcome o)
    {
        held_ = true;
        post(std::move(o));
    }

    // The outcome of the finished reply to `answered`; stream and stream_buffer: what was
    // deciphered of a file answer while it arrived, if anything.
    static wire_outcome outcome_of(QNetworkReply* reply, const request& answered, envelope_stream* stream,
                                   const QSharedPointer<char>& stream_buffer)
    {
        wire_outcome o;
        QSharedPointer<char> buffer;
        const QByteArray body = reply_body(reply, buffer);
        const reply_guard::verdict verdict = reply_guard::of(reply);
        if (verdict == reply_guard::verdict::too_large) {
            o.why = wire_outcome::trouble::too_large;
            o.failed = failure{malformed_response, 0};
            return o;
        }
        if (verdict == reply_guard::verdict::timed_out)
            o.why = wire_outcome::trouble::timed_out;
        if (reply->error() != QNetworkReply::NoError) {
            // Nothing of ours aborts a reply on its way but its guard: a cancel is the network
            // layer's end of a request that stayed silent for its idle time.
            if (o.why == wire_outcome::trouble::none && reply->error() == QNetworkReply::OperationCanceledError) {
                o.why = wire_outcome::trouble::silent;
                o.begun = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
                o.idle_ms = answered.idle_ms;
            } else if (o.why == wire_outcome::trouble::none) {
                o.why = wire_outcome::trouble::network;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status >= 400) {
                    o.http_status = status;
                    o.http_reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
                } else {
                    o.network_error = reply->errorString();
                }
            }
            o.failed = failure{connection_error, 0};
            return o;
        }
        if ((o.failed = error_answer(body)))
            return o;
        switch (answered.kind) {
        case request_kind::update:
            if (const std::optional<update_resp> answer = decode_update_reply(body, answered.install_id))
                o.update = *answer;
            else
                o.failed = failure{malformed_response, 0};
            break;
        case request_kind::file: {
            // The stream saw the same buffer that body shows, so it holds what was deciphered so far.
            const std::optional<QByteArray> data = stream && buffer == stream_buffer
                ? stream->finish(body.constData())
                : decode_file_reply(body, answered.install_id, answered.nonce);
            if (data)
                o.data = *data;
            else
                o.failed = failure{malformed_response, 0};
            break;
        }
        case request_kind::confirm:
            if (!decode_confirm_reply(body, answered.install_id))
                o.failed = failure{confirm_failed, 0};
            break;
        }
        return o;
    }

    QObject* receiver_;
    QNetworkAccessManager* network_ = nullptr;  // made on the wire's thread at the first request
    std::unique_ptr<in_flight> current_;  // the request on the wire
    QList<request> pending_;  // behind it, in the order sent
    bool held_ = false;  // a failed connection's outcome waits to be handled (resume)
};

client_wire::client_wire(QObject* receiver) : worker_(new worker(receiver))
{
    thread_.setObjectName(QStringLiteral("service client"));
    worker_->moveToThread(&thread_);
    // The worker, its network access manager and its replies go on their own thread.
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

client_wire::~client_wire()
{
    thread_.quit();
    thread_.wait();
}

void client_wire::send(const request& r)
{
    worker* w = worker_;
    QMetaObject::invokeMethod(
        w, [w, r] { w->queue(r); }, Qt::QueuedConnection);
}

void client_wire::drop(const QList<request_kind>& kinds)
{
    worker* w = worker_;
    QMetaObject::invokeMethod(
        w, [w, kinds] { w->drop(kinds); }, Qt::QueuedConnection);
}

void client_wire::resume()
{
    worker* w = worker_;
    QMetaObject::invokeMethod(
        w, [w] { w->resume(); }, Qt::QueuedConnection);
}

}  // namespace client
