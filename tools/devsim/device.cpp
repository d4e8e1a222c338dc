/*
 * Plays one simulated device: it listens for clients, answers their requests and records what they
 * did. Each `connection` cuts its stream into messages and passes them to `handle`, which
 * decrypts, records and then ignores, holds or dispatches them. `dispatch` picks the handler, and
 * answers built by `reply` go through the configured faults and sealing before `send_message`
 * queues them on the connection. Faults, record and device state are shared by all connections
 * without locks, so everything here has to run on the device's own thread.
 */
#include "device.h"

#include "connection.h"
#include "device_protocol.h"
#include "net_text.h"
#include "simulator.h"

#include <QJsonDocument>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace devsim {

namespace {

// Past this number `handle` discards the oldest message and counts it in `messages_dropped_`, so a
// long run cannot use up memory.
constexpr int max_recorded_messages = 20000;

// The fallback serves for a missing member and for one of another type; an empty text in the
// configuration is kept.
QString string_member(const QJsonObject& o, const char* key, const QString& fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// Complete settings, so that a configuration needs to name only the members it changes.
QJsonObject default_location()
{
    const QJsonObject dst_start{{"Day", 1}, {"Hour", 1}, {"Minute", 1}, {"Month", 3}, {"Week", 0}, {"Year", 2000}};
    const QJsonObject dst_end{{"Day", 1}, {"Hour", 1}, {"Minute", 1}, {"Month", 10}, {"Week", 0}, {"Year", 2000}};
    return QJsonObject{{"DSTEnd", dst_end},      {"DSTRule", "Off"},     {"DSTStart", dst_start},
                       {"DateFormat", "YYMMDD"}, {"DateSeparator", "-"}, {"Language", "English"},
                       {"TimeFormat", "24"},     {"VideoFormat", "PAL"}, {"WorkDay", 62}};
}

}  // namespace

// Session numbers of different devices start 256 apart: 0x100 for index 0, 0x200 for index 1. That
// makes it easy to tell whose session a message carries.
device::device(simulator* owner, int index) : owner_(owner), index_(index), next_session_(quint32(index + 1) << 8) { }

// The address comes first because the default serial, MAC and gateway derive from it, and the id
// from the serial. The first bad member ends the work with a text in `error`, which must not be
// null. Members set before that keep their new values, so a device that failed here is not fit for
// use.
bool device::configure(const QJsonObject& config, QString* error)
{
    // A text that is no address, or a missing one, has no IPv4 protocol and is refused here
    // together with IPv6.
    address_ = QHostAddress(config.value("address").toString());
    if (address_.protocol() != QAbstractSocket::IPv4Protocol) {
        *error = QStringLiteral("device %1: \"address\" must be an IPv4 address").arg(index_);
        return false;
    }
    // A missing port, or one that is not a whole number, takes the default; a number outside 1 to
    // 65535 is an error. The check is made on the int, before the cast to 16 bits could wrap it.
    const int port = config.value("port").toInt(34567);
    if (port <= 0 || port > 65535) {
        *error = QStringLiteral("device %1: bad \"port\"").arg(index_);
        return false;
    }
    port_ = quint16(port);
    const quint32 a = address_.toIPv4Address();
    serial_ = string_member(config, "serial", QStringLiteral("SIM%1").arg(a, 8, 16, QLatin1Char('0')));
    id_ = string_member(config, "id", serial_);
    hardware_ = string_member(config, "hardware", QStringLiteral("SIM-HW"));
    version_ = string_member(config, "version", QStringLiteral("V1.0.0"));
    build_time_ = string_member(config, "build_time", QStringLiteral("2020-01-01 00:00:00"));
    mac_ = string_member(
        config, "mac",
        QString::asprintf("00:12:%02x:%02x:%02x:%02x", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF));
    user_ = string_member(config, "user", QStringLiteral("admin"));
    password_ = string_member(config, "password", QString());

    QHostAddress gateway((a & 0xFFFFFF00u) | 1u);
    net_common_ = QJsonObject{
        {"GateWay", address_hex(gateway)},
        {"HostIP", address_hex(address_)},
        {"HostName", QStringLiteral("devsim-%1").arg(id_)},
        {"HttpPort", 80},
        {"MAC", mac_},
        {"MaxBps", 0},
        {"MonMode", "TCP"},
        {"SSLPort", 8443},
        {"Submask", address_hex(QHostAddress(QStringLiteral("255.255.255.0")))},
        {"TCPMaxConn", 10},
        {"TCPPort", port_},
        {"TransferPlan", "Quality"},
        {"UDPPort", 34568},
        {"UseHSDownLoad", false},
    };
    // Must follow the defaults above, or they would overwrite what the configuration sets.
    merge_net_common(config.value("net_common").toObject());
    location_ = merged(default_location(), config.value("location").toObject());
    recordings_ = config.value("recordings").toArray();
    // Copied only after the configuration is merged in, so the initial values include it and are
    // not the bare defaults.
    initial_net_common_ = net_common_;
    initial_location_ = location_;

    // The parser's message does not say which device it concerns, so the id is put in front; the
    // same is done for faults below.
    if (config.contains("encryption") && !encryption_.apply(config.value("encryption").toObject(), error)) {
        *error = QStringLiteral("device %1: %2").arg(id_, *error);
        return false;
    }
    if (config.contains("media") && !configure_recordings(config.value("media").toObject(), error))
        return false;
    if (config.contains("media") && !configure_media(config.value("media").toObject(), error))
        return false;
    if (config.contains("faults") && !faults_.apply(config.value("faults").toObject(), error)) {
        *error = QStringLiteral("device %1: %2").arg(id_, *error);
        return false;
    }
    return true;
}

// May be called again while listening, for example after the address or port changed: the old
// server is closed first. Connections already open are not touched. On failure `server_` is null
// and, unlike in `configure`, `error` may be null.
bool device::start_listening(QString* error)
{
    stop_listening();
    server_ = new QTcpServer(this);
    // Qt's default is 30; the higher limit lets many clients connect in one burst.
    server_->setMaxPendingConnections(256);
    if (!server_->listen(address_, port_)) {
        if (error)
            *error = QStringLiteral("device %1: cannot listen on %2:%3: %4")
                         .arg(id_, address_.toString())
                         .arg(port_)
                         .arg(server_->errorString());
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_->nextPendingConnection()) {
            // While the device is down, a client sees its connection made and then cut at once,
            // and no `connection` is created for it.
            if (down_) {
                s->abort();
                s->deleteLater();
                continue;
            }
            // The number goes up with each connection and `clear_record` leaves it alone, so an
            // index never names two connections. The maps keyed by index and the "conn" members in
            // the record depend on this.
            connections_.append(new connection(this, s, connection_count_++));
        }
    });
    return true;
}

// The `connection` constructor takes its socket over from the server, so deleting the server does
// not close the links that are open. The deletion is deferred because the call may come from
// within one of the server's own signals.
void device::stop_listening()
{
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
}

void device::close_connections()
{
    // Works on a copy: closing can end in `connection_closed` at once, which removes entries from
    // `connections_` during the loop. The guarded pointers turn null for connections already
    // destroyed.
    const auto open = connections_;
    for (const QPointer<connection>& c : open)
        if (c)
            c->close_gracefully();
}

// Called once for each connection, from its `finish`, while the object still exists. Everything
// kept under its index has to be released here.
void device::connection_closed(connection* c)
{
    connections_.removeAll(QPointer<connection>(c));
    registered_servers_.remove(c->index());
    opened_links_.remove(c->index());
    if (registering_.contains(c->index())) {
        // `registering_` gives the entry's position in `registrations_`. toObject returns a copy,
        // so the changed entry must be stored back, at the position it carries in "attempt".
        QJsonObject entry = registrations_[registering_.take(c->index())].toObject();
        entry.insert("closed", true);
        registrations_[entry.value("attempt").toInt()] = entry;
    }
    // Measures how long after the end of the upload its connection closed. The test for a negative
    // value keeps a time already taken.
    if (upload_.end_seen && upload_.closed_ms < 0 && upload_.conn == c->index())
        upload_.closed_ms = upload_.since_end.elapsed();
    // The link broke in the middle of an upload: what arrived is recorded as dropped, and clearing
    // `active` lets `clear_record` discard it.
    if (upload_.active && !upload_.end_seen && upload_.md5 && upload_.conn == c->index()) {
        upload_.dropped = true;
        upload_.active = false;
        uploads_.append(upload_.to_json());
    }
}

// Called by the connection for each complete message, in order of arrival. The message is recorded
// before any fault is looked at, so a test also finds the requests that were ignored or held.
void device::handle(connection* c, const header& h, const QByteArray& received)
{
    bool decrypted = false;
    const QByteArray payload = open_payload(c, h, received, &decrypted);
    const QByteArray text = body_text(payload);
    QJsonParseError perr{};
    // These requests carry raw bytes, not JSON, so they are not parsed; their handlers take
    // `payload` and see `parsed` as false.
    const QJsonDocument doc = (h.id == upgrade_data || h.id == import_request || h.id == serial_write ||
                               h.id == serial_write_other || h.id == file_data)
        ? QJsonDocument()
        : QJsonDocument::fromJson(text, &perr);
    const bool parsed = doc.isObject();
    const QJsonObject body = doc.object();

    if (messages_.size() >= max_recorded_messages) {
        messages_.removeFirst();
        ++messages_dropped_;
    }
    // The 32-bit numbers are stored as doubles, which hold each of them exactly. "logged_in" is
    // the state before this message is handled, so a connection's first login request shows false.
    QJsonObject entry{{"conn", c->index()},           {"id", h.id},
                      {"session", double(h.session)}, {"sequence", double(h.sequence)},
                      {"channel", h.channel},         {"end", h.end_flag},
                      {"version", h.version},         {"size", double(h.length)},
                      {"logged_in", c->logged_in()}};
    if (parsed)
        entry.insert("body", body);
    if (decrypted)
        entry.insert("encrypted", true);
    messages_.append(entry);

    if (faults_.silence.contains(h.id))
        return;
    // Once the requests `hold_after` still lets through are answered, the id joins `hold`.
    const auto through = faults_.hold_after.find(h.id);
    // The count is tested before it is lowered. With 2, the first two requests see 2 and 1 and
    // pass; the third sees 0, is held, and so are all later ones. With 0 the very first is held.
    if (through != faults_.hold_after.end() && through.value()-- <= 0) {
        faults_.hold_after.erase(through);
        faults_.hold.insert(h.id);
    }
    if (faults_.hold.contains(h.id)) {
        // Kept in decrypted form, so a later release does not depend on the connection's key at
        // that time. The guarded pointer shows whether the client is still there.
        held_.append(held_request{QPointer<connection>(c), h, payload, body, parsed, decrypted});
        return;
    }
    dispatch(c, h, payload, body, parsed, decrypted);
}

// Settings that are refused release nothing; accepted ones let go the requests whose id is no
// longer on hold.
bool device::set_faults(const QJsonObject& json, QString* error)
{
    if (!faults_.apply(json, error))
        return false;
    release_held();
    return true;
}

// With no id on hold any more, all the waiting requests are answered now.
void device::clear_faults()
{
    faults_ = faults();
    release_held();
}

// Released requests go straight to `dispatch` in their order of arrival. They skip `handle`, so
// they are not recorded twice, and a silence fault set meanwhile does not stop them.
void device::release_held()
{
    QList<held_request> still;
    QList<held_request> released;
    for (const held_request& r : held_)
        (faults_.hold.contains(r.h.id) ? still : released).append(r);
    // Updated before anything is dispatched, so that a further release during a dispatch could not
    // answer the same request twice.
    held_ = still;
    // A request whose connection closed meanwhile has nobody to answer.
    for (const held_request& r : released)
        if (r.c)
            dispatch(r.c, r.h, r.payload, r.body, r.parsed, r.decrypted);
}

// The order of the checks decides who may ask for what. Media links come first, as they work
// without a login; then the few requests allowed before one; what remains needs a login. Moving a
// check changes which connections reach its handler.
void device::dispatch(connection* c, const header& h, const QByteArray& payload, const QJsonObject& body, bool parsed,
                      bool decrypted)
{
    // An encryption probe may also be a media claim, and the header decides which. This must stand
    // before the probe's own check below, which would otherwise take both kinds.
    if ((h.id == encryption_probe || h.id == talk_claim || h.id == face_claim || h.id == playback_claim) &&
        is_media_claim(h)) {
        on_media_claim(c, h);
        return;
    }
    // Only for links without a login; on a logged-in connection the message goes on to the checks
    // below.
    if (h.id == talk_audio && !c->logged_in()) {
        on_talk_audio(c, payload);
        return;
    }
    // On such a link every other message goes to this handler, even a probe or a login.
    if (opened_links_.contains(c->index())) {
        on_opened_link_message(c, h, body);
        return;
    }
    if (h.id == encryption_probe) {
        on_probe(c, h, body);
        return;
    }
    if (h.id == login_request) {
        on_login(c, h, body, decrypted);
        return;
    }
    if (h.id == reset_info_request) {
        on_reset_info(c, h, body, parsed);
        return;
    }
    if (h.id == registration_reply) {
        on_registration_reply(c, h, body);
        return;
    }
    // Refused with session 0; the refusal at the end of the switch carries the connection's
    // session instead.
    if (!c->logged_in()) {
        reply(c, h, QJsonObject{{"Ret", ret_refused}}, 0);
        return;
    }
    switch (h.id) {
    case system_info_request:
        reply(c, h,
              QJsonObject{{"Name", "SystemInfo"},
                          {"Ret", ret_ok},
                          {"SystemInfo",
                           QJsonObject{{"BuildTime", build_time_},
                                       {"HardWare", hardware_},
                                       {"SerialNo", serial_},
                                       {"SoftWareVersion", version_}}}},
              c->session());
        break;
    case config_get_request:
        on_config_get(c, h, body);
        break;
    case config_set_request:
        on_config_set(c, h, body, parsed);
        break;
    case system_manager_request:
        on_system_manager(c, h, body);
        break;
    case upgrade_request:
        on_upgrade_start(c, h);
        break;
    case upgrade_data:
        on_upgrade_data(c, h, payload);
        break;
    case cloud_upgrade_start:
        on_cloud_upgrade_start(c, h);
        break;
    case cloud_upgrade_stop:
        reply(c, h, QJsonObject{{"Name", "OPReqVersion"}, {"Ret", ret_ok}}, c->session());
        break;
    case import_request:
        on_import(c, h, payload);
        break;
    case monitor_request:
    case talk_request:
    case face_request:
        on_media_request(c, h, body);
        break;
    case playback_request:
        on_playback_request(c, h, body);
        break;
    // Both forms are passed on, since only `serial_request` has its JSON parsed; the two writes
    // bring raw bytes.
    case serial_request:
    case serial_write:
    case serial_write_other:
        on_serial(c, h, body, payload);
        break;
    case file_data:
        on_file_data(c, h, payload);
        break;
    case file_read:
        on_file_read(c, h, body);
        break;
    case ptz_request:
    case file_query_request:
    case file_query_by_time_request:
    case calendar_request:
    case password_change_request:
    case alarm_subscribe_request:
    case alarm_unsubscribe_request:
    case snap_request:
    case key_frame_request:
        on_device_command(c, h, body, parsed);
        break;
    default:
        reply(c, h, QJsonObject{{"Ret", ret_refused}}, c->session());
        break;
    }
}

// The connection calls this just before it drops the link, for a wrong first byte or too great a
// length. No payload was read, so only the header is kept, apart from the regular messages.
void device::record_malformed(connection* c, const header& h)
{
    malformed_.append(QJsonObject{{"conn", c->index()}, {"head", h.head}, {"id", h.id}, {"length", double(h.length)}});
}

// A configured code takes the place of the handler's own; `natural` is what the device would
// answer without the fault.
int device::ret_for(quint16 request_id, int natural) const
{
    return faults_.ret.value(request_id, natural);
}

// The answer repeats the request's sequence number and has the id after the request's, 1001 for
// 1000 for example. A handler that gives no "Ret" answers 0. The faults are keyed differently:
// codes and oversizing by the request's id, replaced bodies and sealing by the answer's.
void device::reply(connection* c, const header& request, QJsonObject body, quint32 session)
{
    body.insert("Ret", ret_for(request.id, body.value("Ret").toInt()));
    body.insert("SessionID", session_text(session));
    header h;
    h.session = session;
    h.sequence = request.sequence;
    h.id = quint16(request.id + 1);
    // Works on the finished text, so a replaced body carries neither the code nor the session set
    // above.
    QByteArray payload = body_of(h.id, json_body(body));
    if (faults_.blank_garbled)
        payload = QByteArray("\0\x9c\xf1\x07garbled\x80\xfe", 14);
    QByteArray message = make_message(h, payload);
    if (faults_.oversized_all || faults_.oversized.contains(request.id)) {
        // The header announces more than a client may accept; the bytes really follow, a JSON
        // text padded with blanks, so that only the announced size is at fault.
        payload.chop(1);
        // One byte is left for the final NUL. For a length of 100 and a text of 40 bytes, 59
        // blanks make 99 and the NUL completes 100. A text already longer gets no blanks.
        payload.append(QByteArray(std::max(0, int(faults_.oversized_length) - payload.size() - 1), ' '));
        payload.append('\0');
        message = make_message(h, payload);
    }
    // Sealing comes last and covers the payload with its faults. The message is built anew because
    // the header must state the sealed length.
    if (c->crypto().encrypts(h.id))
        message = make_message(h, sealed(c, h.id, payload));
    send_message(c, message);
}

// Returns the payload as it is when the connection does not encrypt this id, so callers need not
// check first. `id` is that of the message being sent, not of the request.
QByteArray device::sealed(connection* c, quint16 id, const QByteArray& payload) const
{
    // A message sent in clear where the session seals it: the client cannot decipher it.
    if (!c->crypto().encrypts(id) || faults_.unsealed.contains(id))
        return payload;
    // A device that kept the key of an earlier session: the client cannot read what it seals.
    static const QByteArray stale = QByteArrayLiteral("stale-key-0123ab");
    const bool under_stale = faults_.stale_key || faults_.stale_key_ids.contains(id);
    return crypto::seal(under_stale ? stale : c->crypto().session_key, payload);
}

QByteArray device::body_of(quint16 id, const QByteArray& own) const
{
    const auto it = faults_.bodies.constFind(id);
    if (it == faults_.bodies.constEnd())
        return own;
    // A size of 0 or more asks for that many generated bytes, so 0 means an empty body; a negative
    // size selects the stored bytes.
    return it->size >= 0 ? export_pattern(it->size) : it->bytes;
}

// A split message leaves in pieces through the connection's queue, so a later answer cannot slip
// in between them.
void device::send_message(connection* c, const QByteArray& message)
{
    if (faults_.split_size <= 0) {
        c->queue_write(message);
        return;
    }
    // With a split size of 100, 250 bytes leave as 100, 100 and 50. The first piece goes without a
    // pause of its own, and each other waits the delay after the one before.
    for (int at = 0; at < message.size(); at += faults_.split_size)
        c->queue_write(message.mid(at, faults_.split_size), at == 0 ? 0 : faults_.split_delay_ms);
}

QJsonObject device::record() const
{
    QJsonArray messages;
    for (const QJsonObject& m : messages_)
        messages.append(m);
    // "upload" is null until an upload has begun to be hashed; "uploads" lists the finished
    // entries.
    return QJsonObject{{"messages", messages},
                       {"messages_dropped", messages_dropped_},
                       {"connections", connection_count_},
                       {"logins", logins_},
                       {"probes", probes_},
                       {"configs_set", configs_set_},
                       {"imports", imports_},
                       {"system_ops", system_ops_},
                       {"resets", resets_},
                       {"reboots", reboots_},
                       {"moves", moves_},
                       {"datagrams", datagrams_},
                       {"malformed", malformed_},
                       {"password_changes", password_changes_},
                       {"upload", upload_.md5 ? QJsonValue(upload_.to_json()) : QJsonValue()},
                       {"uploads", uploads_},
                       {"media", media_record_},
                       {"files_received", files_received_},
                       {"export_reads", export_reads_},
                       {"registrations", registrations_}};
}

// Registrations stay, because `registering_` holds positions in that array which would otherwise
// point nowhere. The connection count stays too, as it supplies the indexes of new connections.
void device::clear_record()
{
    messages_.clear();
    logins_ = probes_ = configs_set_ = imports_ = resets_ = moves_ = datagrams_ = malformed_ = system_ops_ = uploads_ =
        media_record_ = files_received_ = export_reads_ = password_changes_ = QJsonArray();
    messages_dropped_ = 0;
    reboots_ = 0;
    // An upload still running keeps its progress, so clearing the record does not break it.
    if (!upload_.active)
        upload_ = upload();
}

// The password is left out, though `set_state` accepts one.
QJsonObject device::state() const
{
    return QJsonObject{{"id", id_},
                       {"address", address_.toString()},
                       {"port", port_},
                       {"down", down_},
                       {"serial", serial_},
                       {"hardware", hardware_},
                       {"version", version_},
                       {"build_time", build_time_},
                       {"mac", mac_},
                       {"user", user_},
                       {"net_common", net_common_},
                       {"location", location_},
                       {"dhcp", dhcp_},
                       {"recordings", recordings_},
                       {"clock", clock_},
                       {"open_connections", connections_.size()},
                       {"encryption", encryption_.to_json()},
                       {"faults", faults_.to_json()}};
}

// All or nothing: every member is checked before the first is changed, so a refused request leaves
// the device as it was. Read-only members such as "id", "port" or "clock" are refused too, so the
// whole output of `state` cannot be passed back.
bool device::set_state(const QJsonObject& json, QString* error)
{
    const QMap<QString, QString*> texts{{"serial", &serial_},         {"hardware", &hardware_}, {"version", &version_},
                                        {"build_time", &build_time_}, {"mac", &mac_},           {"user", &user_},
                                        {"password", &password_}};
    for (auto it = json.begin(); it != json.end(); ++it) {
        const bool ok = texts.contains(it.key())
            ? it.value().isString()
            : ((it.key() == QLatin1String("net_common") || it.key() == QLatin1String("location") ||
                it.key() == QLatin1String("encryption")) &&
               it.value().isObject()) ||
                (it.key() == QLatin1String("recordings") && it.value().isArray());
        if (!ok) {
            *error = QStringLiteral("bad state member \"%1\"").arg(it.key());
            return false;
        }
    }
    // Applied to a copy, since this step can still fail after the type checks; the device's own
    // offer is replaced only on success.
    encryption_offer offer = encryption_;
    if (json.contains("encryption") && !offer.apply(json.value("encryption").toObject(), error))
        return false;
    encryption_ = offer;
    for (auto it = json.begin(); it != json.end(); ++it)
        if (texts.contains(it.key()))
            *texts.value(it.key()) = it.value().toString();
    // The network settings hold a second copy of the MAC, which must change along with it.
    if (json.contains("mac"))
        net_common_.insert("MAC", mac_);
    // Members not named keep their current values, whereas the recordings below are replaced as a
    // whole.
    if (json.contains("location"))
        location_ = merged(location_, json.value("location").toObject());
    if (json.contains("recordings"))
        recordings_ = json.value("recordings").toArray();
    // Left for last, so that the other members are already in place when the move is applied.
    if (json.contains("net_common")) {
        merge_net_common(json.value("net_common").toObject());
        apply_pending_move();
    }
    return true;
}

}  // namespace devsim
