// The control channel for tests: JSON requests, one a line, on a TCP port of 127.0.0.1, each
// answered by one JSON line (the commands are listed in README.md). Runs on the main thread and
// hands each device's command to the device's thread.
#pragma once

#include <QJsonObject>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace devsim {

class device;
class simulator;

class control_server : public QObject {
    Q_OBJECT
public:
    explicit control_server(simulator* sim);

    bool listen(quint16 port, QString* error);
    quint16 port() const;

private:
    void on_line(QTcpSocket* client, const QByteArray& line);
    QJsonObject execute(const QJsonObject& request, bool* shutdown);
    // A command for one device, on the device's thread.
    QJsonObject execute_for(device* d, const QString& cmd, const QJsonObject& request);

    simulator* sim_;
    QTcpServer* server_;
};

}  // namespace devsim
