// A small HTTP/1.1 server on 127.0.0.1 for the scripting API's network tests. It lives on the
// thread that made it, which must process events while a client waits. Paths answer with a
// set status and body; a "hold" path never answers and a "drip" path sends its body one byte
// every 20 ms without end. Each request is recorded.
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
    QList<request> requests;

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QMap<QString, answer> answers_;
    QStringList held_paths_;
    QStringList drip_paths_;
};
