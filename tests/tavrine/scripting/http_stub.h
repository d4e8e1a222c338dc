// A small HTTP/1.1 server on 127.0.0.1 for the scripting API's network tests. It lives on the
// thread that made it, which must process events while a client waits. Paths answer with a
// set status and body; a "hold" path never answers, a "drip" path sends its body one byte
// every 20 ms without end, and a "flood" path sends a body without a length as fast as the
// client takes it, until the client goes (or flood_limit bytes). Each request is recorded.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class http_stub : public QObject {
    Q_OBJECT
public:
    struct request {
        QString method;
        QString path;
        QByteArray content_type;
        QByteArray body;
    };
    struct answer {
        int status = 200;
        QByteArray body;
        QByteArray location;  // sent as a Location header when not empty
    };

    http_stub();
    ~http_stub() override;

    QString url(const QString& path) const;
    void set(const QString& path, const answer& a) { answers_[path] = a; }
    void hold(const QString& path) { held_paths_.append(path); }
    void drip(const QString& path) { drip_paths_.append(path); }
    void flood(const QString& path) { flood_paths_.append(path); }
    static constexpr qint64 flood_limit = 64 * 1024 * 1024;
    QList<request> requests;

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QMap<QString, answer> answers_;
    QStringList held_paths_;
    QStringList drip_paths_;
    QStringList flood_paths_;
};
