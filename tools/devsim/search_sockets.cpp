/*
 * Keeps one bound UDP socket per address in use, with binding and ownership split between threads.
 * add() binds a bare descriptor on the calling thread and remove() notes a release; both queue a
 * change and post a sync(), which applies the queue in order on the main thread. devices_ and
 * changes_ are shared under mutex_, while sockets_ belongs to the main thread and needs no lock.
 */
#include "search_sockets.h"

#include "inbox.h"

#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devsim {

namespace {

// A UDP socket bound to address:port, shared as the devices' sockets always were (other
// simulators and the wildcard socket may bind the same port), and allowed to broadcast.
int bind_udp(quint32 address, quint16 port, QString* error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int on = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(address);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

search_sockets::search_sockets(quint16 port, QObject* parent) : QObject(parent), port_(port), main_(new inbox(this)) { }

search_sockets::~search_sockets()
{
    // Descriptors still queued were not yet handed to a QUdpSocket, so nothing else would close
    // them. The sockets already taken over are children of this object and go with it.
    for (const change& c : changes_)
        if (c.descriptor >= 0)
            ::close(c.descriptor);
}

bool search_sockets::add(const QHostAddress& address, int index, QString* error)
{
    const quint32 key = address.toIPv4Address();
    std::lock_guard<std::mutex> lock(mutex_);
    QList<int>& here = devices_[key];
    if (here.isEmpty()) {
        QString reason;
        const int fd = bind_udp(key, port_, &reason);
        if (fd < 0) {
            // The [] look-up above inserted an empty list for this address; left there, it would
            // stand for an address in use.
            devices_.remove(key);
            *error = QStringLiteral("cannot bind UDP %1:%2: %3").arg(address.toString()).arg(port_).arg(reason);
            return false;
        }
        // The descriptor is bound already, so datagrams wait in the kernel until sync() wraps it.
        changes_.push_back(change{key, fd});
        main_->post([this] { sync(); });
    }
    if (!here.contains(index)) {
        here.append(index);
        std::sort(here.begin(), here.end());
    }
    return true;
}

void search_sockets::remove(const QHostAddress& address, int index)
{
    const quint32 key = address.toIPv4Address();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = devices_.find(key);
    if (it == devices_.end() || !it->removeOne(index) || !it->isEmpty())
        return;
    devices_.erase(it);
    changes_.push_back(change{key, -1});
    main_->post([this] { sync(); });
}

QList<int> search_sockets::devices_at(const QHostAddress& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_.value(address.toIPv4Address());
}

QUdpSocket* search_sockets::socket(const QHostAddress& address) const
{
    return sockets_.value(address.toIPv4Address());
}

void search_sockets::sync()
{
    std::vector<change> changes;
    {
        // Swapped out whole so that the lock is not held while sockets are made.
        std::lock_guard<std::mutex> lock(mutex_);
        changes.swap(changes_);
    }
    // Order matters: an address released and bound again queues -1 and then a descriptor, so the
    // old socket goes before the new one is inserted.
    for (const change& c : changes) {
        // Deleted later: a caller may still be reading from it or about to answer through it.
        if (QUdpSocket* old = sockets_.take(c.address))
            old->deleteLater();
        if (c.descriptor < 0)
            continue;
        auto* s = new QUdpSocket(this);
        if (!s->setSocketDescriptor(c.descriptor, QAbstractSocket::BoundState)) {
            ::close(c.descriptor);
            // Not yet connected or listed, so it can be deleted at once.
            delete s;
            continue;
        }
        connect(s, &QUdpSocket::readyRead, this, [this, s] { emit readable(s); });
        sockets_.insert(c.address, s);
    }
}

}  // namespace devsim
