/*
 * Reads JSON commands line by line from loopback clients and writes one JSON line back for each. A
 * line passes from the socket to `on_line`, which parses it, and on to `execute`, which answers
 * simulator-wide commands itself. Other commands need a device and go to `execute_for`, run on
 * that device's thread through the simulator. Failures travel back as ordinary answers with "ok"
 * false and an "error" text, so the connection stays usable after a bad command.
 */
#include "control_server.h"

#include "device.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <vector>

namespace devsim {

namespace {

// The most a client may have waiting without a line end: 1 MiB, or 1048576 bytes.
constexpr int max_line = 1 << 20;

QJsonObject failure(const QString& text)
{
    return QJsonObject{{"ok", false}, {"error", text}};
}

}  // namespace

control_server::control_server(simulator* sim) : QObject(sim), sim_(sim), server_(new QTcpServer(this)) { }

// Port 0 lets the system choose a free port, which `port()` then returns. `error` must not be
// null, as it is written on failure.
bool control_server::listen(quint16 port, QString* error)
{
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        *error = QStringLiteral("cannot listen for control on 127.0.0.1:%1: %2").arg(port).arg(server_->errorString());
        return false;
    }
    connect(server_, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all are taken.
        while (QTcpSocket* client = server_->nextPendingConnection()) {
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QTcpSocket::readyRead, this, [this, client] {
                // A read may bring several commands or only part of one. Whole lines are handled
                // in order; an unfinished one stays in the socket's buffer until the rest arrives.
                while (client->canReadLine())
                    on_line(client, client->readLine());
                // What is left after the loop has no line end yet. The check bounds the memory one
                // client can take; disconnectFromHost still sends the error line before it closes.
                if (client->bytesAvailable() > max_line) {
                    client->write(QJsonDocument(failure("line too long")).toJson(QJsonDocument::Compact) + '\n');
                    client->disconnectFromHost();
                }
            });
        }
    });
    return true;
}

quint16 control_server::port() const
{
    return server_->serverPort();
}

// A blank line gets no answer, so a client must not wait for one. Anything but a JSON object, an
// array for example, is answered with a failure.
void control_server::on_line(QTcpSocket* client, const QByteArray& line)
{
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &perr);
    bool shutdown = false;
    const QJsonObject answer = doc.isObject() ? execute(doc.object(), &shutdown) : failure("not a JSON object");
    client->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
    if (shutdown) {
        client->flush();
        // The short delay gives the answer time to leave before the event loop ends and the
        // process with it.
        QTimer::singleShot(50, qApp, &QCoreApplication::quit);
    }
}

QJsonObject control_server::execute(const QJsonObject& request, bool* shutdown)
{
    const QString cmd = request.value("cmd").toString();
    if (cmd == QLatin1String("ping"))
        return QJsonObject{{"ok", true}};
    if (cmd == QLatin1String("shutdown")) {
        *shutdown = true;
        return QJsonObject{{"ok", true}};
    }
    if (cmd == QLatin1String("list")) {
        // Each device fills the slot of its own index, so the list comes out in index order
        // whatever the order of the visits. The vector has its full size beforehand and does not
        // move while it is filled.
        std::vector<QJsonObject> entries(size_t(sim_->device_count()));
        sim_->for_each_device([&entries](device* d) {
            entries[size_t(d->index())] =
                QJsonObject{{"id", d->id()}, {"address", d->address().toString()}, {"port", d->port()}};
        });
        QJsonArray list;
        for (const QJsonObject& entry : entries)
            list.append(entry);
        return QJsonObject{{"ok", true}, {"devices", list}};
    }

    // The remaining commands all need a device, so a misspelt command without a known device is
    // reported as a missing device, not as an unknown command.
    device* d = sim_->find(request.value("device").toString());
    if (!d)
        return failure(QStringLiteral("no device \"%1\"").arg(request.value("device").toString()));
    // The device's state belongs to the thread that serves it: the command runs there.
    QJsonObject answer;
    // The lambda holds references to locals and `answer` is returned right after, so this depends
    // on on_device returning only once the lambda has run.
    sim_->on_device(d, [&] { answer = execute_for(d, cmd, request); });
    return answer;
}

// Commands that change faults or state answer with the resulting settings, so a test sees what is
// now in force. A missing "faults" or "state" member counts as an empty object.
QJsonObject control_server::execute_for(device* d, const QString& cmd, const QJsonObject& request)
{
    QString error;
    if (cmd == QLatin1String("set_faults")) {
        if (!d->set_faults(request.value("faults").toObject(), &error))
            return failure(error);
        return QJsonObject{{"ok", true}, {"faults", d->fault_settings().to_json()}};
    }
    if (cmd == QLatin1String("clear_faults")) {
        d->clear_faults();
        return QJsonObject{{"ok", true}, {"faults", d->fault_settings().to_json()}};
    }
    if (cmd == QLatin1String("get_record"))
        return QJsonObject{{"ok", true}, {"record", d->record()}};
    if (cmd == QLatin1String("clear_record")) {
        d->clear_record();
        return QJsonObject{{"ok", true}};
    }
    if (cmd == QLatin1String("get_state"))
        return QJsonObject{{"ok", true}, {"state", d->state()}};
    if (cmd == QLatin1String("set_state")) {
        if (!d->set_state(request.value("state").toObject(), &error))
            return failure(error);
        return QJsonObject{{"ok", true}, {"state", d->state()}};
    }
    if (cmd == QLatin1String("register")) {
        if (!d->start_registration(request, &error))
            return failure(error);
        return QJsonObject{{"ok", true}};
    }
    if (cmd == QLatin1String("set_export_file")) {
        // "size" asks for generated content and a negative one counts as 0; "data", when present,
        // takes precedence over it.
        QByteArray bytes = device::export_pattern(std::max(0, request.value("size").toInt()));
        if (request.contains("data")) {
            // Strict decoding: the default would skip invalid characters and quietly store
            // different bytes.
            const auto decoded = QByteArray::fromBase64Encoding(request.value("data").toString().toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            // The type is checked as well, because a number or null would turn into an empty text,
            // which decodes without error.
            if (!request.value("data").isString() || !decoded)
                return failure(QStringLiteral("\"data\" is no Base64 text"));
            bytes = *decoded;
        }
        d->set_export_file(bytes, request.value("endless").toBool());
        return QJsonObject{{"ok", true}};
    }
    return failure(QStringLiteral("unknown command \"%1\"").arg(cmd));
}

}  // namespace devsim
