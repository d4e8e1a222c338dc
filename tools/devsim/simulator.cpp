#include "simulator.h"

#include "control_server.h"
#include "device.h"
#include "device_protocol.h"
#include "frame.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>

#include <unistd.h>

#include <string>

namespace devsim {

namespace {

std::string link_target(const std::string& path)
{
    char buffer[256] = {};
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

long parent_of(long pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("PPid:"))
            return line.mid(5).trimmed().toLong();
    return 0;
}

}  // namespace

bool in_private_network_namespace()
{
    // Process 1's namespace may not be readable, so look up the line of ancestors: a namespace
    // made for a test differs from that of the process that made it.
    const std::string own = link_target("/proc/self/ns/net");
    if (own.empty())
        return false;
    for (long pid = parent_of(::getpid()); pid > 0; pid = parent_of(pid)) {
        const std::string theirs = link_target("/proc/" + std::to_string(pid) + "/ns/net");
        if (!theirs.empty() && theirs != own)
            return true;
        if (pid == 1)
            break;
    }
    return false;
}

simulator::simulator(QObject* parent) : QObject(parent) {}

bool simulator::start(const QByteArray& config_json, quint16 control_port, QString* error)
{
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(config_json, &perr);
    if (!doc.isObject()) {
        *error = QStringLiteral("configuration is not a JSON object: %1").arg(perr.errorString());
        return false;
    }
    const QJsonObject root = doc.object();
    const QJsonObject discovery = root.value("discovery").toObject();
    search_port_ = quint16(discovery.value("port").toInt(34569));
    broadcast_answers_ = discovery.value("broadcast_answers").toBool(false);
    const bool any = discovery.value("any").toBool(false);
    private_namespace_ = in_private_network_namespace();
    if ((broadcast_answers_ || any) && !private_namespace_) {
        // Broadcasts and the wildcard search socket belong inside a namespace made for the test.
        *error = QStringLiteral("\"discovery\": \"any\" and \"broadcast_answers\" are only allowed inside a private "
                                "network namespace (run under tools/netns-run)");
        return false;
    }

    const QJsonArray list = root.value("devices").toArray();
    if (list.isEmpty()) {
        *error = QStringLiteral("configuration has no \"devices\"");
        return false;
    }
    QSet<QString> ids, endpoints;
    for (int i = 0; i < list.size(); ++i) {
        auto* d = new device(this, i);
        if (!d->configure(list.at(i).toObject(), error))
            return false;
        const QString endpoint = QStringLiteral("%1:%2").arg(d->address().toString()).arg(d->port());
        if (ids.contains(d->id()) || endpoints.contains(endpoint)) {
            *error = QStringLiteral("device %1: id or address:port used twice").arg(d->id());
            return false;
        }
        ids.insert(d->id());
        endpoints.insert(endpoint);
        devices_.append(d);
    }
    for (device* d : devices_) {
        if (!may_listen_on(d->address(), error) || !d->start_listening(error) || !bind_search_socket(d->address(), error))
            return false;
    }
    if (any) {
        wildcard_ = new QUdpSocket(this);
        if (!wildcard_->bind(QHostAddress::AnyIPv4, search_port_, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            *error = QStringLiteral("cannot bind UDP 0.0.0.0:%1: %2").arg(search_port_).arg(wildcard_->errorString());
            return false;
        }
        connect(wildcard_, &QUdpSocket::readyRead, this, [this] { on_datagrams(wildcard_, true); });
    }
    control_ = new control_server(this);
    return control_->listen(control_port, error);
}

quint16 simulator::control_port() const
{
    return control_ ? control_->port() : 0;
}

device* simulator::find(const QString& id) const
{
    for (device* d : devices_)
        if (d->id() == id)
            return d;
    return nullptr;
}

bool simulator::may_listen_on(const QHostAddress& address, QString* error) const
{
    const quint32 v = address.toIPv4Address();
    const bool usable = v != 0 && v != 0xFFFFFFFFu && !address.isMulticast();
    if (usable && (address.isLoopback() || private_namespace_))
        return true;
    if (error)
        *error = QStringLiteral("address %1 is not usable here (outside a private network namespace only "
                                "127.0.0.0/8 is)")
                     .arg(address.toString());
    return false;
}

bool simulator::bind_search_socket(const QHostAddress& address, QString* error)
{
    const QString key = address.toString();
    if (search_sockets_.contains(key))
        return true;
    auto* s = new QUdpSocket(this);
    if (!s->bind(address, search_port_, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        *error = QStringLiteral("cannot bind UDP %1:%2: %3").arg(key).arg(search_port_).arg(s->errorString());
        delete s;
        return false;
    }
    connect(s, &QUdpSocket::readyRead, this, [this, s] { on_datagrams(s, false); });
    search_sockets_.insert(key, s);
    return true;
}

bool simulator::device_moved(device* d, const QHostAddress& old_address, QString* error)
{
    bool still_used = false;
    for (device* other : devices_)
        if (other != d && other->address() == old_address)
            still_used = true;
    if (!still_used)
        if (QUdpSocket* s = search_sockets_.take(old_address.toString()))
            s->deleteLater();
    return bind_search_socket(d->address(), error);
}

void simulator::on_datagrams(QUdpSocket* socket, bool wildcard)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram dg = socket->receiveDatagram(65536);
        const QByteArray data = dg.data();
        if (data.size() < header_size)
            continue;
        const header h = decode_header(data.constData());
        if (h.head != 0xFF || (h.id != search_request && h.id != network_change_request))
            continue;
        QList<device*> scope;
        for (device* d : devices_)
            if (wildcard || d->address() == socket->localAddress())
                scope.append(d);
        const QHostAddress from(dg.senderAddress().toIPv4Address());
        const quint16 from_port = quint16(dg.senderPort());
        if (h.id == search_request) {
            for (device* d : scope) {
                d->record_datagram(h.id, from, from_port, data.size());
                const QByteArray answer = d->search_answer();
                if (!answer.isEmpty())
                    send_answer(search_sockets_.value(d->address().toString()), answer, from, from_port);
            }
            continue;
        }
        const QJsonObject body = QJsonDocument::fromJson(body_text(data.mid(header_size))).object();
        for (device* d : scope) {
            QByteArray answer;
            if (!d->network_change(body, &answer))
                continue;
            d->record_datagram(h.id, from, from_port, data.size());
            // The answer leaves from the old address, but only once the device listens at the new
            // one, so that a caller who reconnects on the answer finds it there.
            QUdpSocket* old_socket = search_sockets_.value(d->address().toString());
            d->apply_pending_move();
            if (!answer.isEmpty() && old_socket)
                send_answer(old_socket, answer, from, from_port);
        }
    }
}

void simulator::send_answer(QUdpSocket* s, const QByteArray& datagram, const QHostAddress& to, quint16 to_port)
{
    if (!s)
        return;
    if (broadcast_answers_)
        s->writeDatagram(datagram, QHostAddress::Broadcast, search_port_);
    else
        s->writeDatagram(datagram, to, to_port);
}

}  // namespace devsim
