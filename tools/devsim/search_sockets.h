// The UDP sockets that take LAN searches (1530) and network changes (1532) sent to a device's
// address: one per address in use, shared by the devices there. A device that moves binds its
// new address at once from its own thread, so that a search sent after the move finds it; the
// sockets themselves are read and written on the main thread, which takes over the ones bound
// elsewhere and closes the released ones in sync(). add(), remove() and devices_at() may be
// called from any thread; everything else from the main thread only.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <mutex>
#include <vector>

class QUdpSocket;

namespace devsim {

class inbox;

class search_sockets : public QObject {
    Q_OBJECT
public:
    search_sockets(quint16 port, QObject* parent);
    ~search_sockets() override;

    // Device `index` is now at `address`; the first device there binds the address. False with a
    // reason when it cannot be bound.
    bool add(const QHostAddress& address, int index, QString* error);
    // Device `index` has left `address`; the last one to leave releases it.
    void remove(const QHostAddress& address, int index);
    // The devices at an address, in index order.
    QList<int> devices_at(const QHostAddress& address) const;

    // The socket of an address as of the last sync(); null when there is none. Stays valid until
    // control returns to the event loop, even when a sync() releases it meanwhile.
    QUdpSocket* socket(const QHostAddress& address) const;
    // Takes over the sockets bound since the last call and closes the released ones, in order.
    void sync();

signals:
    // A socket has datagrams waiting.
    void readable(QUdpSocket* socket);

private:
    struct change {
        quint32 address;
        int descriptor;  // a socket bound to take over, or -1: the address was released
    };

    quint16 port_;
    inbox* main_;  // asks the main thread for a sync() after a change
    mutable std::mutex mutex_;
    QHash<quint32, QList<int>> devices_;  // by address, guarded by mutex_
    std::vector<change> changes_;  // guarded by mutex_
    QHash<quint32, QUdpSocket*> sockets_;  // main thread
};

}  // namespace devsim
