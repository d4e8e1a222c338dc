#include "services/reply_guard.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <limits>

void reply_guard::attach(QNetworkReply* reply, const bounds& limits)
{
    new reply_guard(reply, limits);
}

reply_guard::verdict reply_guard::of(const QNetworkReply* reply)
{
    const auto* guard = reply->findChild<reply_guard*>(QString(), Qt::FindDirectChildrenOnly);
    return guard ? guard->verdict_ : verdict::none;
}

reply_guard::reply_guard(QNetworkReply* reply, const bounds& limits) : QObject(reply), reply_(reply), limits_(limits)
{
    connect(reply, &QNetworkReply::metaDataChanged, this, &reply_guard::check_announced_size);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) { check_received(received); });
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

void reply_guard::stop(verdict why)
{
    if (verdict_ != verdict::none || reply_->isFinished())
        return;
    verdict_ = why;
    deadline_.stop();
    reply_->abort();
}
