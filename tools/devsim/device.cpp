#include "device.h"

#include "connection.h"
#include "net_text.h"
#include "simulator.h"

#include <QJsonDocument>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace devsim {

namespace {

constexpr int max_recorded_messages = 20000;

// Message ids of the requests a device answers.
enum : quint16 {
    login_request = 1000,
    system_info_request = 1020,
    config_set_request = 1040,
    config_get_request = 1042,
    system_manager_request = 1450,
    upgrade_request = 1520,
    upgrade_data = 1522,
    upgrade_progress = 1524,
    import_request = 1540,
    search_request = 1530,
    search_answer_id = 1531,
    network_change_request = 1532,
};

// Ret codes a device gives on its own.
enum : int {
    ret_ok = 100,
    ret_refused = 101,  // request outside a session, or of a kind the device does not know
    ret_bad_password = 203,
    ret_no_upgrade = 512,
    ret_reboot_needed = 603,
    ret_no_config = 607,
    ret_bad_config = 608,
};

const QString net_common_name = QStringLiteral("NetWork.NetCommon");
const QString location_name = QStringLiteral("General.Location");
const QString dhcp_name = QStringLiteral("NetWork.DHCP");
const QString dhcp_member = QStringLiteral("NetWork.NetDHCP");

QString string_member(const QJsonObject& o, const char* key, const QString& fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

QJsonObject merged(QJsonObject base, const QJsonObject& changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

QJsonObject default_location()
{
    const QJsonObject dst_start{{"Day", 1}, {"Hour", 1}, {"Minute", 1}, {"Month", 3}, {"Week", 0}, {"Year", 2000}};
    const QJsonObject dst_end{{"Day", 1}, {"Hour", 1}, {"Minute", 1}, {"Month", 10}, {"Week", 0}, {"Year", 2000}};
    return QJsonObject{{"DSTEnd", dst_end},           {"DSTRule", "Off"},      {"DSTStart", dst_start},
                       {"DateFormat", "YYMMDD"},      {"DateSeparator", "-"},  {"Language", "English"},
                       {"TimeFormat", "24"},          {"VideoFormat", "PAL"},  {"WorkDay", 62}};
}

QJsonArray int_array(const QList<int>& list)
{
    QJsonArray a;
    for (int v : list)
        a.append(v);
    return a;
}

}  // namespace

device::device(simulator* owner, int index)
    : QObject(owner), owner_(owner), index_(index), next_session_(quint32(index + 1) << 8)
{
}

bool device::configure(const QJsonObject& config, QString* error)
{
    address_ = QHostAddress(config.value("address").toString());
    if (address_.protocol() != QAbstractSocket::IPv4Protocol) {
        *error = QStringLiteral("device %1: \"address\" must be an IPv4 address").arg(index_);
        return false;
    }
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
    mac_ = string_member(config, "mac",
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
    merge_net_common(config.value("net_common").toObject());
    location_ = merged(default_location(), config.value("location").toObject());
    initial_net_common_ = net_common_;
    initial_location_ = location_;

    if (config.contains("faults") && !faults_.apply(config.value("faults").toObject(), error)) {
        *error = QStringLiteral("device %1: %2").arg(id_, *error);
        return false;
    }
    return true;
}

bool device::start_listening(QString* error)
{
    stop_listening();
    server_ = new QTcpServer(this);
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
            if (down_) {
                s->abort();
                s->deleteLater();
                continue;
            }
            connections_.append(new connection(this, s, connection_count_++));
        }
    });
    return true;
}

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
    const auto open = connections_;
    for (const QPointer<connection>& c : open)
        if (c)
            c->close_gracefully();
}

void device::connection_closed(connection* c)
{
    connections_.removeAll(QPointer<connection>(c));
    if (upload_.active && !upload_.end_seen && upload_.md5) {
        upload_.dropped = true;
        upload_.active = false;
        uploads_.append(upload_.to_json());
    }
}

void device::handle(connection* c, const header& h, const QByteArray& payload)
{
    const QByteArray text = body_text(payload);
    QJsonParseError perr{};
    const QJsonDocument doc = (h.id == upgrade_data || h.id == import_request)
                                  ? QJsonDocument()
                                  : QJsonDocument::fromJson(text, &perr);
    const bool parsed = doc.isObject();
    const QJsonObject body = doc.object();

    if (messages_.size() >= max_recorded_messages) {
        messages_.removeFirst();
        ++messages_dropped_;
    }
    QJsonObject entry{{"conn", c->index()},       {"id", h.id},           {"session", double(h.session)},
                      {"sequence", double(h.sequence)}, {"channel", h.channel}, {"end", h.end_flag},
                      {"version", h.version},     {"size", double(h.length)}, {"logged_in", c->logged_in()}};
    if (parsed)
        entry.insert("body", body);
    messages_.append(entry);

    if (faults_.silence.contains(h.id))
        return;
    if (h.id == login_request) {
        on_login(c, h, body);
        return;
    }
    if (!c->logged_in()) {
        reply(c, h, QJsonObject{{"Ret", ret_refused}}, 0);
        return;
    }
    switch (h.id) {
    case system_info_request:
        reply(c, h,
              QJsonObject{{"Name", "SystemInfo"},
                          {"Ret", ret_ok},
                          {"SystemInfo", QJsonObject{{"BuildTime", build_time_},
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
    case import_request:
        on_import(c, h, payload);
        break;
    default:
        reply(c, h, QJsonObject{{"Ret", ret_refused}}, c->session());
        break;
    }
}

void device::record_malformed(connection* c, const header& h)
{
    malformed_.append(QJsonObject{{"conn", c->index()},
                                  {"head", h.head},
                                  {"id", h.id},
                                  {"length", double(h.length)}});
}

int device::ret_for(quint16 request_id, int natural) const
{
    return faults_.ret.value(request_id, natural);
}

void device::reply(connection* c, const header& request, QJsonObject body, quint32 session)
{
    body.insert("Ret", ret_for(request.id, body.value("Ret").toInt()));
    body.insert("SessionID", session_text(session));
    header h;
    h.session = session;
    h.sequence = request.sequence;
    h.id = quint16(request.id + 1);
    QByteArray payload = json_body(body);
    QByteArray message = make_message(h, payload);
    if (faults_.oversized_all || faults_.oversized.contains(request.id)) {
        // The header announces more than a client may accept; the bytes really follow, a JSON
        // text padded with blanks, so that only the announced size is at fault.
        payload.chop(1);
        payload.append(QByteArray(std::max(0, int(faults_.oversized_length) - payload.size() - 1), ' '));
        payload.append('\0');
        message = make_message(h, payload);
    }
    send_message(c, message);
}

void device::send_message(connection* c, const QByteArray& message)
{
    if (faults_.split_size <= 0) {
        c->queue_write(message);
        return;
    }
    for (int at = 0; at < message.size(); at += faults_.split_size)
        c->queue_write(message.mid(at, faults_.split_size), at == 0 ? 0 : faults_.split_delay_ms);
}

void device::on_login(connection* c, const header& h, const QJsonObject& body)
{
    const QString user = body.value("UserName").toString();
    int ret = ret_bad_password;
    if (faults_.login_ret != 0)
        ret = faults_.login_ret;
    else if (user == user_ && body.value("PassWord").toString() == password_hash(password_))
        ret = ret_ok;
    ret = ret_for(h.id, ret);
    quint32 session = 0;
    if (ret == ret_ok) {
        session = next_session_++;
        c->set_session(session);
        c->set_logged_in(true);
    }
    logins_.append(QJsonObject{{"conn", c->index()}, {"user", user}, {"ret", ret}, {"session", double(session)}});
    reply(c, h,
          QJsonObject{{"AliveInterval", 20}, {"ChannelNum", 1}, {"DeviceType ", "IPC"}, {"ExtraChannel", 0}, {"Ret", ret}},
          session);
}

void device::on_config_get(connection* c, const header& h, const QJsonObject& body)
{
    const QString name = body.value("Name").toString();
    QJsonObject answer{{"Name", name}, {"Ret", ret_ok}};
    if (name == net_common_name)
        answer.insert(name, net_common_);
    else if (name == location_name)
        answer.insert(name, location_);
    else if (name == dhcp_member)
        answer.insert(name, dhcp_);
    else
        answer.insert("Ret", ret_no_config);
    reply(c, h, answer, c->session());
}

void device::on_config_set(connection* c, const header& h, const QJsonObject& body, bool parsed)
{
    const QString name = body.value("Name").toString();
    int ret = ret_ok;
    QJsonValue value;
    if (!parsed) {
        ret = ret_bad_config;
    } else if (name == net_common_name || name == location_name) {
        value = body.value(name);
        if (!value.isObject())
            ret = ret_bad_config;
    } else if (name == dhcp_name) {
        value = body.contains(dhcp_member) ? body.value(dhcp_member) : body.value(dhcp_name);
        if (!value.isArray())
            ret = ret_bad_config;
    } else {
        ret = ret_no_config;
    }
    ret = ret_for(h.id, ret);
    configs_set_.append(QJsonObject{{"conn", c->index()}, {"name", name}, {"value", value}, {"ret", ret}});
    if (ret == ret_ok || ret == ret_reboot_needed) {
        if (name == net_common_name)
            merge_net_common(value.toObject());
        else if (name == location_name)
            location_ = merged(location_, value.toObject());
        else if (name == dhcp_name)
            dhcp_ = value.toArray();
    }
    reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret}}, c->session());
    if (move_pending_)
        c->queue_call([this] { apply_pending_move(); });
}

void device::on_system_manager(connection* c, const header& h, const QJsonObject& body)
{
    const QString name = body.value("Name").toString();
    system_ops_.append(QJsonObject{{"conn", c->index()}, {"name", name}, {"value", body.value(name)}});
    if (name == QLatin1String("OPMachine")) {
        const bool reboot_asked = body.value(name).toObject().value("Action").toString() == QLatin1String("Reboot");
        const int ret = ret_for(h.id, reboot_asked ? ret_ok : ret_no_config);
        reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret}}, c->session());
        if (reboot_asked && ret == ret_ok)
            c->queue_call([this] { reboot(); });
    } else if (name == QLatin1String("OPDefaultConfig")) {
        const QJsonObject sections = body.value(name).toObject();
        const int ret = ret_for(h.id, ret_ok);
        reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret}}, c->session());
        if (ret == ret_ok)
            c->queue_call([this, sections] { reset(sections); });
    } else {
        reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret_no_config}}, c->session());
    }
}

void device::on_upgrade_start(connection* c, const header& h)
{
    const int ret = ret_for(h.id, ret_ok);
    if (ret == ret_ok) {
        if (upload_.active)
            uploads_.append(upload_.to_json());
        upload_ = upload();
        upload_.active = true;
        upload_.md5 = std::make_shared<QCryptographicHash>(QCryptographicHash::Md5);
    }
    reply(c, h, QJsonObject{{"Name", "OPSystemUpgrade"}, {"Ret", ret}}, c->session());
}

void device::on_upgrade_data(connection* c, const header& h, const QByteArray& payload)
{
    if (!upload_.active) {
        reply(c, h, QJsonObject{{"Ret", ret_no_upgrade}}, c->session());
        return;
    }
    if (faults_.drop_after_chunks >= 0 && upload_.chunk_sizes.size() >= faults_.drop_after_chunks) {
        c->drop();
        return;
    }
    if (!payload.isEmpty() || !h.end_flag) {
        upload_.md5->addData(payload);
        upload_.bytes += payload.size();
        upload_.chunk_sizes.append(payload.size());
        upload_.sequences.append(h.sequence);
    }
    if (!h.end_flag) {
        reply(c, h, QJsonObject{{"Ret", ret_ok}}, c->session());
        return;
    }
    upload_.end_seen = true;
    upload_.end_sequence = h.sequence;
    upload_.md5_hex = QString::fromLatin1(upload_.md5->result().toHex());
    reply(c, h, QJsonObject{{"Ret", ret_ok}}, c->session());
    if (faults_.silence.contains(upgrade_progress))
        return;
    header ph;
    ph.session = c->session();
    ph.id = upgrade_progress;
    for (int value : faults_.progress) {
        const QByteArray message = make_message(ph, json_body(QJsonObject{{"Name", "OPSystemUpgrade"},
                                                                           {"Ret", value},
                                                                           {"SessionID", session_text(ph.session)}}));
        c->queue_call([this, value] { upload_.progress_sent.append(value); }, faults_.progress_interval_ms);
        send_message(c, message);
        if (value == 515) {
            c->queue_call([this] {
                upload_.complete = true;
                upload_.active = false;
                uploads_.append(upload_.to_json());
                // The device restarts with its new image whether or not the client is still there.
                if (faults_.upgrade_reboot)
                    QTimer::singleShot(300, this, [this] { reboot(); });
            });
            return;
        }
    }
}

void device::on_import(connection* c, const header& h, const QByteArray& payload)
{
    imports_.append(QJsonObject{
        {"conn", c->index()},
        {"size", payload.size()},
        {"md5", QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Md5).toHex())}});
    reply(c, h, QJsonObject{{"Name", "OPConfigImport"}, {"Ret", ret_for(h.id, ret_reboot_needed)}}, c->session());
}

void device::merge_net_common(const QJsonObject& changes)
{
    const QString old_ip = net_common_.value("HostIP").toString();
    const int old_port = net_common_.value("TCPPort").toInt();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        QJsonValue v = it.value();
        if (it.key() == QLatin1String("HostIP") || it.key() == QLatin1String("Submask") ||
            it.key() == QLatin1String("GateWay")) {
            const QHostAddress a = address_from_hex(v.toString());
            v = address_hex(a.isNull() ? QHostAddress(quint32(0)) : a);
        }
        net_common_.insert(it.key(), v);
    }
    if (net_common_.value("HostIP").toString() != old_ip || net_common_.value("TCPPort").toInt() != old_port) {
        // A device takes its new address at once; the answer still leaves from the old one.
        const QHostAddress ip = address_from_hex(net_common_.value("HostIP").toString());
        const int port = net_common_.value("TCPPort").toInt();
        if (!ip.isNull() && port > 0 && port <= 65535 && server_) {
            move_pending_ = true;
            pending_address_ = ip;
            pending_port_ = quint16(port);
        }
    }
}

void device::apply_pending_move()
{
    if (!move_pending_)
        return;
    move_pending_ = false;
    move_to(pending_address_, pending_port_);
}

void device::move_to(const QHostAddress& address, quint16 port)
{
    close_connections();
    stop_listening();
    const QHostAddress old = address_;
    address_ = address;
    port_ = port;
    net_common_.insert("HostIP", address_hex(address_));
    net_common_.insert("TCPPort", port_);
    QString error;
    // A device that moved where it cannot be reached stays silent, as a real one would.
    const bool ok = owner_->may_listen_on(address_, &error) && owner_->device_moved(this, old, &error) &&
                    start_listening(&error);
    QJsonObject entry{{"address", address_.toString()}, {"port", port_}, {"ok", ok}};
    if (!ok)
        entry.insert("error", error);
    moves_.append(entry);
}

void device::go_down(double seconds)
{
    down_ = true;
    const int generation = ++down_generation_;
    close_connections();
    stop_listening();
    QTimer::singleShot(int(seconds * 1000), this, [this, generation] {
        if (generation != down_generation_)
            return;
        down_ = false;
        start_listening(nullptr);
    });
}

void device::reboot()
{
    ++reboots_;
    go_down(faults_.reboot_silence_s);
}

void device::reset(const QJsonObject& sections)
{
    resets_.append(sections);
    if (sections.value("NetCommon").toBool()) {
        const QJsonObject keep{{"HostIP", net_common_.value("HostIP")}, {"TCPPort", net_common_.value("TCPPort")}};
        net_common_ = merged(initial_net_common_, keep);
    }
    if (sections.value("General").toBool())
        location_ = initial_location_;
    if (!faults_.reset_address.isEmpty()) {
        const QHostAddress to(faults_.reset_address);
        move_to(to, faults_.reset_port > 0 ? quint16(faults_.reset_port) : port_);
    }
}

QByteArray device::search_answer()
{
    if (down_ || faults_.silence.contains(search_request))
        return {};
    header h;
    h.id = faults_.discovery == QLatin1String("wrong_id") ? search_request : search_answer_id;
    return make_message(h, search_answer_text(net_common_, serial_, user_, password_, faults_.discovery));
}

bool device::network_change(const QJsonObject& body, QByteArray* answer)
{
    if (down_)
        return false;
    const QString mac = body.contains("MAC") ? body.value("MAC").toString() : body.value("DvrMac").toString();
    if (!same_mac(mac, mac_) && !same_mac(body.value("DvrMac").toString(), mac_))
        return false;
    // Credentials are checked only when given: a caller that holds just the stored hash sends none.
    const QString user = body.value("Username").toString();
    const QString password = body.value("Password").toString();
    int ret = ret_ok;
    if ((!user.isEmpty() && user != user_) ||
        (!password.isEmpty() && password != password_ && password != password_hash(password_)))
        ret = ret_bad_password;
    ret = ret_for(network_change_request, ret);
    if (ret == ret_ok) {
        QJsonObject changes;
        for (const char* key : {"HostName", "HostIP", "Submask", "GateWay", "HttpPort", "TCPPort", "SSLPort", "UDPPort",
                                "TCPMaxConn", "MonMode", "MaxBps", "TransferPlan", "UseHSDownLoad"})
            if (body.contains(QLatin1String(key)))
                changes.insert(QLatin1String(key), body.value(QLatin1String(key)));
        configs_set_.append(QJsonObject{{"conn", -1}, {"name", "NetWork.NetCommon"}, {"value", changes}, {"ret", ret}});
        merge_net_common(changes);
    }
    answer->clear();
    if (!faults_.silence.contains(network_change_request)) {
        header h;
        h.id = network_change_request + 1;
        *answer = make_message(h, json_body(QJsonObject{{"Ret", ret}, {"SessionID", session_text(0)}}));
    }
    return true;
}

void device::record_datagram(quint16 id, const QHostAddress& from, quint16 from_port, int size)
{
    datagrams_.append(QJsonObject{{"id", id}, {"from", from.toString()}, {"from_port", from_port}, {"size", size}});
}

QJsonObject device::upload::to_json() const
{
    QJsonArray seq;
    for (quint32 s : sequences)
        seq.append(double(s));
    return QJsonObject{{"active", active},
                       {"bytes", double(bytes)},
                       {"chunks", int_array(chunk_sizes)},
                       {"sequences", seq},
                       {"end_seen", end_seen},
                       {"end_sequence", double(end_sequence)},
                       {"md5", md5_hex.isEmpty() ? QJsonValue() : QJsonValue(md5_hex)},
                       {"complete", complete},
                       {"dropped", dropped},
                       {"progress_sent", int_array(progress_sent)}};
}

QJsonObject device::record() const
{
    return QJsonObject{{"messages", messages_},
                       {"messages_dropped", messages_dropped_},
                       {"connections", connection_count_},
                       {"logins", logins_},
                       {"configs_set", configs_set_},
                       {"imports", imports_},
                       {"system_ops", system_ops_},
                       {"resets", resets_},
                       {"reboots", reboots_},
                       {"moves", moves_},
                       {"datagrams", datagrams_},
                       {"malformed", malformed_},
                       {"upload", upload_.md5 ? QJsonValue(upload_.to_json()) : QJsonValue()},
                       {"uploads", uploads_}};
}

void device::clear_record()
{
    messages_ = logins_ = configs_set_ = imports_ = resets_ = moves_ = datagrams_ = malformed_ = system_ops_ =
        uploads_ = QJsonArray();
    messages_dropped_ = 0;
    reboots_ = 0;
    if (!upload_.active)
        upload_ = upload();
}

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
                       {"open_connections", connections_.size()},
                       {"faults", faults_.to_json()}};
}

bool device::set_state(const QJsonObject& json, QString* error)
{
    const QMap<QString, QString*> texts{{"serial", &serial_},         {"hardware", &hardware_}, {"version", &version_},
                                        {"build_time", &build_time_}, {"mac", &mac_},           {"user", &user_},
                                        {"password", &password_}};
    for (auto it = json.begin(); it != json.end(); ++it) {
        const bool ok = texts.contains(it.key())
                            ? it.value().isString()
                            : (it.key() == QLatin1String("net_common") || it.key() == QLatin1String("location")) &&
                                  it.value().isObject();
        if (!ok) {
            *error = QStringLiteral("bad state member \"%1\"").arg(it.key());
            return false;
        }
    }
    for (auto it = json.begin(); it != json.end(); ++it)
        if (texts.contains(it.key()))
            *texts.value(it.key()) = it.value().toString();
    if (json.contains("mac"))
        net_common_.insert("MAC", mac_);
    if (json.contains("location"))
        location_ = merged(location_, json.value("location").toObject());
    if (json.contains("net_common")) {
        merge_net_common(json.value("net_common").toObject());
        apply_pending_move();
    }
    return true;
}

}  // namespace devsim
