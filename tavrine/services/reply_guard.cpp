#include "services/reply_guard.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <limits>

void reply_guard::attach(QNetworkReply* reply, const bounds& limits)
{
    new reply_guard(reply, limits);
}

reply_guard* reply_guard::of_reply(const QNetworkReply* reply)
{
    return reply->findChild<reply_guard*>(QString(), Qt::FindDirectChildrenOnly);
}

reply_guard::verdict reply_guard::of(const QNetworkReply* reply)
{
    const reply_guard* guard = of_reply(reply);
    return guard ? guard->verdict_ : verdict::none;
}

QByteArray reply_guard::take_body(QNetworkReply* reply)
{
    reply_guard* guard = of_reply(reply);
    if (!guard)
        return reply->isOpen() ? reply->readAll() : QByteArray();
    guard->gather();
    if (guard->verdict_ == verdict::too_large)
        return {};
    QByteArray body = std::move(guard->body_);
    guard->body_ = QByteArray();
    if (reply->isOpen())
        body += reply->readAll();
    return body;
}

reply_guard::reply_guard(QNetworkReply* reply, const bounds& limits) : QObject(reply), reply_(reply), limits_(limits)
{
    // Without a limit Qt reads as fast as the peer sends and tells of it only every so often:
    // an answer without a length grew by gigabytes before its size was checked.
    reply->setReadBufferSize(read_buffer_size);
    // A request with a body (a POST) starts on the reply's next turn of the event loop, and Qt
    // hands the limit to the connection only when it is told after that start: tell it again.
    QMetaObject::invokeMethod(
        this, [this] { reply_->setReadBufferSize(read_buffer_size); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &reply_guard::check_announced_size);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { check_received(received); });
    connect(reply, &QNetworkReply::readyRead, this, &reply_guard::gather);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { stop(verdict::timed_out); });
    if (limits_.total_ms > 0)
        deadline_.start(limits_.total_ms);
}

void reply_guard::check_announced_size()
{
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!known || length < 0)
        return;
    if (limits_.max_bytes > 0 && length > limits_.max_bytes) {
        stop(verdict::too_large);
        return;
    }
    if (limits_.ms_per_mib > 0 && deadline_.isActive() && !extended_) {
        extended_ = true;
        const qint64 extra = (length >> 20) * limits_.ms_per_mib;
        const qint64 total = qint64(deadline_.remainingTime()) + extra;
        deadline_.start(int(qMin<qint64>(total, std::numeric_limits<int>::max())));
    }
}

void reply_guard::check_received(qint64 received)
{
    if (limits_.max_bytes > 0 && received > limits_.max_bytes)
        stop(verdict::too_large);
}

void reply_guard::gather()
{
    // A download buffer was sized by the announced length, which was checked; reading it out
    // would only copy it.
    if (verdict_ == verdict::too_large || !reply_->isOpen() ||
        reply_->attribute(QNetworkRequest::DownloadBufferAttribute).isValid())
        return;
    // Read straight behind what is there: no second copy of each piece.
    const qint64 available = reply_->bytesAvailable();
    if (available <= 0)
        return;
    const int had = body_.size();
    body_.resize(int(qMin<qint64>(had + available, std::numeric_limits<int>::max())));
    const qint64 got = reply_->read(body_.data() + had, body_.size() - had);
    body_.resize(had + int(qMax<qint64>(got, 0)));
    if (limits_.max_bytes > 0 && body_.size() > limits_.max_bytes) {
        body_ = QByteArray();
        stop(verdict::too_large);
    }
}

void reply_guard::stop(verdict why)
{
    if (verdict_ != verdict::none)
        return;
    // A reply that has ended keeps its body, but one that proved too large is still refused.
    if (reply_->isFinished() && why != verdict::too_large)
        return;
    verdict_ = why;
    deadline_.stop();
    if (!reply_->isFinished())
        reply_->abort();
}
