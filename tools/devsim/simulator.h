// The simulator process: builds the devices from the configuration file, owns the UDP sockets
// that answer LAN searches (1530) and network changes (1532), and serves the control channel.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QUdpSocket;

namespace devsim {

class control_server;
class device;

class simulator : public QObject {
    Q_OBJECT
public:
    explicit simulator(QObject* parent = nullptr);

    // Reads the configuration, binds every device and the control port; false with a reason.
    bool start(const QByteArray& config_json, quint16 control_port, QString* error);
    quint16 control_port() const;

    device* find(const QString& id) const;
    const QList<device*>& devices() const { return devices_; }

    // Devices listen on loopback addresses only, unless the process runs in a namespace of its own.
    bool may_listen_on(const QHostAddress& address, QString* error) const;

    // Keeps the per-address LAN-search sockets in step with a device that changed its address.
    bool device_moved(device* d, const QHostAddress& old_address, QString* error);

private:
    bool bind_search_socket(const QHostAddress& address, QString* error);
    void on_datagrams(QUdpSocket* socket, bool wildcard);
    void send_answer(QUdpSocket* from, const QByteArray& datagram, const QHostAddress& to, quint16 to_port);

    QList<device*> devices_;
    QHash<QString, QUdpSocket*> search_sockets_;  // by address text
    QUdpSocket* wildcard_ = nullptr;
    quint16 search_port_ = 34569;
    bool broadcast_answers_ = false;
    bool private_namespace_ = false;
    control_server* control_ = nullptr;
};

// True when this process runs in a network namespace of its own (not the one of process 1).
bool in_private_network_namespace();

}  // namespace devsim
