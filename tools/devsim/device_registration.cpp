// Active registration from the device's side: the device opens a connection to a server itself
// (from its own address, or from `from` when the request names one), sends 1008 with its id, type,
// encryption type, channel count, user name and password, and, when asked for, its RSA key
// ("RSAPublicKey") and the ids it keeps in clear. The server's 1009 logs the connection in; a
// "CommunicateKey" in it is the session key under the device's key, and everything after it goes
// under that key. From then on the connection is served like any logged-in one. Only loopback
// servers are reached.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

#include <QJsonArray>
#include <QTcpSocket>

namespace devsim {

bool device::start_registration(const QJsonObject& request, QString* error)
{
    const QHostAddress server(request.value("server").toString());
    const int port = request.value("port").toInt();
    if (!server.isLoopback() || port <= 0 || port > 65535) {
        *error = QStringLiteral("register: \"server\" must be a loopback address and \"port\" a port");
        return false;
    }
    const QHostAddress from = request.contains("from") ? QHostAddress(request.value("from").toString()) : address_;
    QJsonObject body{{"Name", "Register"},
                     {"DeviceID", request.value("device_id").toString(id_)},
                     {"DeviceType", request.value("device_type").toString(QStringLiteral("IPC"))},
                     {"EncryptType", request.value("encrypt_type").toString(QStringLiteral("MD5"))},
                     {"ChannelNum", request.contains("channels") ? request.value("channels") : QJsonValue(1)},
                     {"UserName", request.value("user").toString(user_)},
                     {"Password", request.value("password").toString(password_)},
                     {"SessionID", "0x00000000"}};
    const bool rsa = request.value("rsa").toBool(false);
    if (rsa) {
        QJsonArray clear;
        for (int id : encryption_.not_encrypt)
            clear.append(id);
        body.insert("RSAPublicKey", crypto::public_key_text(encryption_.key_bits));
        body.insert("NotEncryptMsgID", clear);
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->bind(from, 0)) {
        *error = QStringLiteral("register: cannot bind to %1").arg(from.toString());
        delete socket;
        return false;
    }
    const int attempt = registrations_.size();
    registrations_.append(QJsonObject{{"attempt", attempt}, {"state", "connecting"}, {"rsa", rsa}});
    const bool media_links = request.value("media_links").toBool(false);
    const registered_server media_server{server, quint16(port), from};
    connect(socket, &QTcpSocket::connected, this, [this, socket, body, attempt, media_links, media_server] {
        socket->disconnect(this);
        auto* c = new connection(this, socket, connection_count_++);
        connections_.append(c);
        registering_.insert(c->index(), attempt);
        if (media_links)
            registered_servers_.insert(c->index(), media_server);
        QJsonObject entry = registrations_[attempt].toObject();
        entry.insert("state", "sent");
        entry.insert("conn", c->index());
        registrations_[attempt] = entry;
        header h;
        h.id = registration_request;
        send_message(c, make_message(h, json_body(body)));
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket, attempt](QAbstractSocket::SocketError) {
        QJsonObject entry = registrations_[attempt].toObject();
        entry.insert("state", "failed");
        registrations_[attempt] = entry;
        socket->deleteLater();
    });
    socket->connectToHost(server, quint16(port));
    return true;
}

void device::on_registration_reply(connection* c, const header& h, const QJsonObject& body)
{
    const int attempt = registering_.value(c->index(), -1);
    if (attempt < 0)
        return;
    const int ret = body.value("Ret").toInt();
    QJsonObject entry = registrations_[attempt].toObject();
    entry.insert("state", ret == ret_ok ? "registered" : "refused");
    entry.insert("ret", ret);
    entry.insert("session", double(h.session));
    const QString key_text = body.value("CommunicateKey").toString();
    if (ret == ret_ok) {
        c->set_session(h.session);
        c->set_logged_in(true);
        QByteArray key;
        if (!key_text.isEmpty() && crypto::rsa_decrypt_hex(encryption_.key_bits, key_text.toLatin1(), &key) &&
            key.size() == 16) {
            connection_crypto& cc = c->crypto();
            cc.session_key = key;
            cc.clear_ids = QSet<int>(encryption_.not_encrypt.begin(), encryption_.not_encrypt.end());
            entry.insert("keyed", true);
        }
    }
    registrations_[attempt] = entry;
}

}  // namespace devsim
