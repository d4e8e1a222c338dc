// Bounds one network reply in time and size and gathers its body: aborts it when its whole
// time runs out, or when it announces or delivers more bytes than it may, and remembers why, so
// that the reply's owner can tell a peer that drips or floods from a network failure. Qt keeps
// at most read_buffer_size bytes of the reply unread and the guard takes them as they arrive,
// counting, so an answer without a Content-Length (chunked, or ended by closing) never holds
// more than its bound and that buffer in memory. Lives on the reply's thread, as its child.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

class QNetworkReply;

class reply_guard : public QObject {
    Q_OBJECT

public:
    enum class verdict { none, timed_out, too_large };

    struct bounds {
        qint64 max_bytes = 0;  // 0: any size
        int total_ms = 0;  // 0: no deadline
        // Added to the deadline per MiB the reply announces, so that a large file gets time in
        // proportion; 0 for a fixed deadline.
        int ms_per_mib = 0;
    };

    // What Qt may hold of a reply before the guard has taken it.
    static constexpr qint64 read_buffer_size = 256 * 1024;

    // Guards reply from now on; the guard is owned by the reply. Call it before the reply
    // returns to the event loop, so that no data arrives unguarded.
    static void attach(QNetworkReply* reply, const bounds& limits);
    // Why the guard refused the reply; none when it did not (or the reply has no guard).
    static verdict of(const QNetworkReply* reply);
    // The body of a finished reply, taken from the guard (what it gathered and what was left
    // unread); empty for a reply the guard refused as too large. A reply that Qt received into
    // a download buffer of its announced size (QNetworkRequest::DownloadBufferAttribute) keeps
    // its body there, and this gives what is left unread of it.
    static QByteArray take_body(QNetworkReply* reply);

private:
    reply_guard(QNetworkReply* reply, const bounds& limits);
    static reply_guard* of_reply(const QNetworkReply* reply);
    void check_announced_size();
    void check_received(qint64 received);
    void gather();
    void stop(verdict why);

    QNetworkReply* reply_;
    bounds limits_;
    verdict verdict_ = verdict::none;
    bool extended_ = false;
    QByteArray body_;
    QTimer deadline_;
};
