// The simulator process: builds the devices from the configuration file and spreads them over
// the worker threads, answers LAN searches (1530) and network changes (1532) through the UDP
// sockets, and serves the control channel. Runs on the main thread; a device's own thread calls
// only may_listen_on() and device_moved().
#pragma once

#include "worker_threads.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QUdpSocket;

namespace devsim {

class control_server;
class device;
class search_sockets;

class simulator : public QObject {
    Q_OBJECT
public:
    explicit simulator(QObject* parent = nullptr);
    // Ends each device on its own thread, then the threads.
    ~simulator() override;

    // Reads the configuration, binds every device and the control port; false with a reason.
    bool start(const QByteArray& config_json, quint16 control_port, QString* error);
    quint16 control_port() const;

    // Ids never change, so any thread may look a device up; its state is another matter.
    device* find(const QString& id) const;
    int device_count() const { return int(devices_.size()); }
    // Runs `task` with the device on the device's thread and returns once it has run. The only
    // way into a device's state from the main thread.
    void on_device(device* d, const std::function<void()>& task);
    // Runs `task` for each device on its own thread: in index order on each thread, the threads
    // one after the other.
    void for_each_device(const std::function<void(device*)>& task);

    // Devices listen on loopback addresses only, unless the process runs in a namespace of its own.
    bool may_listen_on(const QHostAddress& address, QString* error) const;

    // Keeps the per-address LAN-search sockets in step with a device that changed its address.
    // Called on the device's thread.
    bool device_moved(device* d, const QHostAddress& old_address, QString* error);

private:
    void on_datagrams(QUdpSocket* socket, bool wildcard);
    void send_answer(QUdpSocket* from, const QByteArray& datagram, const QHostAddress& to, quint16 to_port);
    int worker_of(const device* d) const;
    void end_devices();

    std::vector<std::unique_ptr<device>> devices_;  // each is deleted on its own thread
    std::unique_ptr<worker_threads> workers_;
    search_sockets* search_ = nullptr;
    QUdpSocket* wildcard_ = nullptr;
    quint16 search_port_ = 34569;
    bool broadcast_answers_ = false;
    bool private_namespace_ = false;
    control_server* control_ = nullptr;
};

// True when this process runs in a network namespace of its own (not the one of process 1).
bool in_private_network_namespace();

}  // namespace devsim
