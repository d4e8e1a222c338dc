// Media of a device that registered with a server itself: the server cannot reach the device, so
// when a client asks over the registered connection for a stream ("Request" of "OPMonitor" 1410,
// "OPPlayBack" 1420, "OPTalk" 1430, "OPIntelAnalysePushImg" 2060), the device opens a link of its own
// to the same server, from the same address, and claims it there with the kind's claim (1413, 1424,
// 1434, 2062) carrying the request's parameters and the registered session as "SessionID". The
// claim goes in clear: the server reads it before it knows whose link it is. The client's answer on
// the link is recorded; a later "Start" over the registered connection sends the media on the
// newest such link, as on a link the client opened. Only for registrations with "media_links".
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

#include <QTcpSocket>

#include <algorithm>

namespace devsim {

void device::open_registered_media_link(connection* command, quint16 claim_id, const QString& name, QJsonObject request)
{
    const auto server = registered_servers_.constFind(command->index());
    if (server == registered_servers_.constEnd())
        return;
    auto* socket = new QTcpSocket(this);
    if (!socket->bind(server->from, 0)) {
        media_record_.append(QJsonObject{{"conn", command->index()}, {"event", "link_failed"}, {"id", claim_id}});
        delete socket;
        return;
    }
    request.insert(claim_id == face_claim ? "Opr" : "Action", "Claim");
    const quint32 session = command->session();
    const QPointer<connection> command_link(command);
    connect(socket, &QTcpSocket::connected, this, [this, socket, session, command_link, claim_id, name, request] {
        socket->disconnect(this);
        auto* link = new connection(this, socket, connection_count_++);
        connections_.append(link);
        link->set_session(session);
        // The link's media travel as the registered connection's do.
        if (command_link)
            link->crypto() = command_link->crypto();
        opened_links_.insert(link->index());
        media_links_.erase(
            std::remove_if(media_links_.begin(), media_links_.end(), [](const media_link& m) { return !m.link; }),
            media_links_.end());
        media_links_.append(media_link{QPointer<connection>(link), session, 0, claim_id});
        media_record_.append(QJsonObject{
            {"conn", link->index()}, {"event", "link_opened"}, {"id", claim_id}, {"session", double(session)}});
        header h;
        h.id = claim_id;
        h.session = session;
        send_message(
            link,
            make_message(
                h, json_body(QJsonObject{{"Name", name}, {name, request}, {"SessionID", session_text(session)}})));
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket, claim_id](QAbstractSocket::SocketError) {
        media_record_.append(QJsonObject{{"event", "link_failed"}, {"id", claim_id}});
        socket->deleteLater();
    });
    socket->connectToHost(server->server, server->port);
}

void device::on_opened_link_message(connection* link, const header& h, const QJsonObject& body)
{
    const bool claim_answer =
        h.id == encryption_probe + 1 || h.id == playback_claim + 1 || h.id == talk_claim + 1 || h.id == face_claim + 1;
    media_record_.append(QJsonObject{{"conn", link->index()},
                                     {"event", claim_answer ? "claim_answer" : "link_message"},
                                     {"id", h.id},
                                     {"ret", body.value("Ret").toInt()}});
}

}  // namespace devsim
