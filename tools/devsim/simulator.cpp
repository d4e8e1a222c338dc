/*
 * Builds the devices from a JSON configuration, gives each one to a worker thread, and answers LAN
 * datagrams on the main thread. start() configures all devices before it sizes the worker pool,
 * moves them to their threads before they listen, and has their addresses bound before sync()
 * makes sockets of them. After that on_datagrams() decodes a request, picks the devices at the
 * receiving address and enters each one's thread through on_device() to collect an answer, which
 * send_answer() writes from the main thread.
 */
#include "simulator.h"

#include "control_server.h"
#include "device.h"
#include "device_protocol.h"
#include "frame.h"
#include "search_sockets.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

#include <unistd.h>

#include <string>

namespace devsim {

namespace {

// For a namespace link the target is a text such as "net:[4026531840]", so equal texts mean the
// same namespace. Empty when the link cannot be read.
std::string link_target(const std::string& path)
{
    char buffer[256] = {};
    // readlink() adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Takes the number from the "PPid:" line of the process's status: "PPid:\t1234" loses its
// five-character label and the tab and gives 1234. 0 when the file cannot be opened or has no such
// line, which ends the caller's walk.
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
        // An ancestor whose link cannot be read is passed over, not counted as different.
        if (!theirs.empty() && theirs != own)
            return true;
        if (pid == 1)
            break;
    }
    return false;
}

simulator::simulator(QObject* parent) : QObject(parent) { }

simulator::~simulator()
{
    end_devices();
}

void simulator::end_devices()
{
    // Without workers start() ended early and the devices still live on the main thread, so they
    // can be destroyed here.
    if (!workers_) {
        devices_.clear();
        return;
    }
    // call() waits for each worker in turn, so only one thread touches devices_ at a time. Slots
    // are emptied, not erased, to keep the vector's shape for the workers that follow; the null
    // check skips those emptied earlier.
    for (int w = 0; w < workers_->size(); ++w)
        workers_->call(w, [this, w] {
            for (auto& d : devices_)
                if (d && worker_of(d.get()) == w)
                    d.reset();
        });
    // The threads go last, because their event loops had to run the deletions above.
    workers_.reset();
}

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
        // The index equals the device's position in devices_, since any failure ends the loop.
        // on_datagrams() relies on this when it turns indexes from search_ back into devices.
        auto d = std::make_unique<device>(this, i);
        if (!d->configure(list.at(i).toObject(), error))
            return false;
        const QString endpoint = QStringLiteral("%1:%2").arg(d->address().toString()).arg(d->port());
        if (ids.contains(d->id()) || endpoints.contains(endpoint)) {
            *error = QStringLiteral("device %1: id or address:port used twice").arg(d->id());
            return false;
        }
        ids.insert(d->id());
        endpoints.insert(endpoint);
        devices_.push_back(std::move(d));
    }

    search_ = new search_sockets(search_port_, this);
    connect(search_, &search_sockets::readable, this, [this](QUdpSocket* s) { on_datagrams(s, false); });
    workers_ = std::make_unique<worker_threads>(worker_threads::count_for(int(devices_.size())));
    // Qt lets an object be moved only from the thread it lives on, so this happens here; from then
    // on the device is entered through on_device().
    for (auto& d : devices_)
        d->moveToThread(workers_->thread(worker_of(d.get())));
    for (auto& d : devices_) {
        // The listener belongs to the thread that serves the device, so it is made there.
        bool listening = false;
        // Capturing locals by reference works because on_device() returns only after the task has
        // run. The address is checked first, so that nothing is bound on one that is not allowed.
        on_device(d.get(), [&] {
            listening = may_listen_on(d->address(), error) && d->start_listening(error) &&
                search_->add(d->address(), d->index(), error);
        });
        if (!listening)
            return false;
    }
    // Called directly instead of waiting for the posted sync(), so that the sockets exist before
    // start() returns.
    search_->sync();
    if (any) {
        wildcard_ = new QUdpSocket(this);
        // Shares the port with the per-address sockets. Those do not receive datagrams sent to a
        // broadcast address, which arrive here.
        if (!wildcard_->bind(QHostAddress::AnyIPv4, search_port_,
                             QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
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
    for (const auto& d : devices_)
        if (d->id() == id)
            return d.get();
    return nullptr;
}

// Spreads devices evenly by index: with two threads, devices 0, 2 and 4 go to thread 0, and 1 and
// 3 to thread 1. The index stays fixed, so a device is always looked for on the same thread.
int simulator::worker_of(const device* d) const
{
    return d->index() % workers_->size();
}

void simulator::on_device(device* d, const std::function<void()>& task)
{
    workers_->call(worker_of(d), task);
}

void simulator::for_each_device(const std::function<void(device*)>& task)
{
    for (int w = 0; w < workers_->size(); ++w)
        workers_->call(w, [&, w] {
            for (const auto& d : devices_)
                if (worker_of(d.get()) == w)
                    task(d.get());
        });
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

bool simulator::device_moved(device* d, const QHostAddress& old_address, QString* error)
{
    // Runs while the main thread may be elsewhere: both calls change only the locked tables and
    // queue work, and leave the QUdpSocket objects to sync().
    search_->remove(old_address, d->index());
    return search_->add(d->address(), d->index(), error);
}

void simulator::on_datagrams(QUdpSocket* socket, bool wildcard)
{
    // Sockets bound by devices that moved meanwhile must be there to answer from.
    search_->sync();
    // Drains the socket, since one readyRead() may stand for several datagrams.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram dg = socket->receiveDatagram(65536);
        const QByteArray data = dg.data();
        // decode_header() gets a bare pointer without a length, so shorter datagrams must be
        // dropped before it.
        if (data.size() < header_size)
            continue;
        const header h = decode_header(data.constData());
        if (h.head != 0xFF || (h.id != search_request && h.id != network_change_request))
            continue;
        const QHostAddress local = socket->localAddress();
        QList<device*> scope;
        if (wildcard) {
            for (const auto& d : devices_)
                scope.append(d.get());
        } else {
            // The receiving socket is bound to one address, which is the key for the devices
            // there. The wildcard socket has no such address and offers the datagram to all
            // devices.
            for (int i : search_->devices_at(local))
                scope.append(devices_.at(size_t(i)).get());
        }
        // Whether a device is still at the address is asked on its own thread, together with
        // what it does about the datagram: it may have moved since the look-up.
        const auto in_scope = [wildcard, local](device* d) { return wildcard || d->address() == local; };
        const QHostAddress from(dg.senderAddress().toIPv4Address());
        const quint16 from_port = quint16(dg.senderPort());
        if (h.id == search_request) {
            for (device* d : scope) {
                // Filled on the device's thread while this one waits. It stays empty when the
                // device has moved away, and then nothing is sent.
                QByteArray answer;
                QHostAddress at;
                on_device(d, [&] {
                    if (!in_scope(d))
                        return;
                    d->record_datagram(h.id, from, from_port, data.size());
                    answer = d->search_answer();
                    at = d->address();
                });
                if (!answer.isEmpty())
                    send_answer(search_->socket(at), answer, from, from_port);
            }
            continue;
        }
        // Text that is not a JSON object gives an empty object, which is still offered to the
        // devices.
        const QJsonObject body = QJsonDocument::fromJson(body_text(data.mid(header_size))).object();
        for (device* d : scope) {
            QByteArray answer;
            bool named = false;
            int delay_ms = 0;
            QHostAddress old_address;
            on_device(d, [&] {
                // When the device does not take the request, nothing is recorded, no move is
                // applied and no answer goes out.
                if (!in_scope(d) || !d->network_change(body, h.sequence, &answer))
                    return;
                named = true;
                delay_ms = d->fault_settings().network_change_delay_ms;
                d->record_datagram(h.id, from, from_port, data.size());
                // The answer leaves from the old address, but only once the device listens at the
                // new one, so that a caller who reconnects on the answer finds it there.
                old_address = d->address();
                // The main thread is waiting in on_device(), so no sync() can run before the
                // look-up below: an undelayed answer still finds the old address's socket in
                // place.
                d->apply_pending_move();
            });
            // A socket released by the move is deleted only once control is back in the event loop.
            if (named && !answer.isEmpty() && delay_ms > 0)
                QTimer::singleShot(delay_ms, this, [this, old_address, answer, from, from_port] {
                    send_answer(search_->socket(old_address), answer, from, from_port);
                });
            else if (named && !answer.isEmpty())
                send_answer(search_->socket(old_address), answer, from, from_port);
        }
    }
}

void simulator::send_answer(QUdpSocket* s, const QByteArray& datagram, const QHostAddress& to, quint16 to_port)
{
    if (!s)
        return;
    // A broadcast answer goes to the search port, not to the port the request came from.
    if (broadcast_answers_)
        s->writeDatagram(datagram, QHostAddress::Broadcast, search_port_);
    else
        s->writeDatagram(datagram, to, to_port);
}

}  // namespace devsim
