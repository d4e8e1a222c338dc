// Bounds one network reply in time and size: aborts it when its whole time runs out, or when it
// announces or delivers more bytes than it may, and remembers why, so that the reply's owner can
// tell a peer that drips or floods from a network failure. Lives on the reply's thread, as its
// child.
#pragma once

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

    // Guards reply from now on; the guard is owned by the reply.
    static void attach(QNetworkReply* reply, const bounds& limits);
    // Why the guard aborted the reply; none when it did not (or the reply has no guard).
    static verdict of(const QNetworkReply* reply);

private:
    reply_guard(QNetworkReply* reply, const bounds& limits);
    void check_announced_size();
    void check_received(qint64 received);
    void stop(verdict why);

    QNetworkReply* reply_;
    bounds limits_;
    verdict verdict_ = verdict::none;
    bool extended_ = false;
    QTimer deadline_;
};
