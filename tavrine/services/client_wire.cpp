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
        if (!reply_)
            start_next();
    }

private:
    void start_next()
    {
        while (!pending_.isEmpty() && !reply_) {
            if (!pending_.first().url.isEmpty()) {
                start_first();
                return;
            }
            // Nothing to send: it fails in its turn, so no outcome overtakes another.
            const request unsent = pending_.takeFirst();
            wire_outcome o;
            o.why = wire_outcome::trouble::network;
            o.network_error = unsent.unsent_cause;
            o.failed = failure{connection_error, 0};
            QCoreApplication::postEvent(receiver_, new wire_outcome_event(std::move(o)), Qt::HighEventPriority);
        }
    }

    // Puts the first pending request on the wire.
    void start_first()
    {
        current_ = pending_.takeFirst();
        start(current_);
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
        reply_ = network_->get(http);
        stream_.reset();
        stream_buffer_.reset();
        stream_refused_ = false;
        if (file) {
            QNetworkReply* reply = reply_;
            connect(reply, &QNetworkReply::downloadProgress, this,
                    [this, reply](qint64 received, qint64) { file_progress(reply, received); });
        }
        reply_guard::bounds bounds;
        bounds.max_bytes = r.max_bytes;
        bounds.total_ms = r.total_ms;
        bounds.ms_per_mib = r.ms_per_mib;
        reply_guard::attach(reply_, bounds);
    }

    void file_progress(QNetworkReply* reply, qint64 received)
    {
        if (reply != reply_ || stream_refused_)
            return;
        if (!stream_) {
            stream_buffer_ = reply->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (!stream_buffer_ || !known || length > file_buffer_max_size || !envelope_stream::fits(length)) {
                stream_refused_ = true;
                stream_buffer_.reset();
                return;
            }
            const key_material material(current_.install_id);
            stream_ = std::make_unique<envelope_stream>(length, derive_session_key(material, current_.nonce));
        }
        stream_->advance(stream_buffer_.data(), received);
    }

    void finish(QNetworkReply* reply)
    {
        reply->deleteLater();
        if (reply != reply_)
            return;
        reply_ = nullptr;
        const request answered = std::exchange(current_, request());
        const std::unique_ptr<envelope_stream> stream = std::move(stream_);
        const QSharedPointer<char> stream_buffer = std::move(stream_buffer_);
        // The next request leaves now, whatever the client's thread is busy with, and before this
        // answer is deciphered: the service's turn waits for nothing of ours. One that cannot be
        // sent waits, as its failure must not overtake this outcome.
        if (!pending_.isEmpty() && !pending_.first().url.isEmpty())
            start_first();
        // Ahead of the ordinary events queued on the client's thread.
        wire_outcome outcome = outcome_of(reply, answered, stream.get(), stream_buffer);
        QCoreApplication::postEvent(receiver_, new wire_outcome_event(std::move(outcome)), Qt::HighEventPriority);
        start_next();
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
            if (o.why == wire_outcome::trouble::none) {
                o.why = wire_outcome::trouble::network;
                o.network_error = reply->errorString();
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
    QNetworkReply* reply_ = nullptr;  // the request on the wire
    request current_;
    QList<request> pending_;  // behind current_, in the order sent
    std::unique_ptr<envelope_stream> stream_;
    QSharedPointer<char> stream_buffer_;
    bool stream_refused_ = false;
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

}  // namespace client
