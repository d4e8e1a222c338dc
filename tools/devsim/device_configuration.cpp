// Configuration: reading and writing the settings sections, system operations (reboot, reset to
// defaults), configuration import, and the address moves that network changes cause.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"
#include "net_text.h"
#include "simulator.h"

#include <QCryptographicHash>
#include <QTimer>

namespace devsim {

// The answer starts out as a success, and an unknown section name replaces its Ret with
// ret_no_config, since inserting an existing key overwrites it. The names must match exactly.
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

// The checks work out a provisional code, ret_for has the last word on it, and only that final
// code decides whether the section is stored. With `parsed` false, or a name not known here,
// `value` stays null.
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
        // The DHCP list may come under either of two member names, and dhcp_member wins when both
        // are present. Unlike the other two sections it must be an array, and it replaces the
        // stored list whole instead of being merged.
        value = body.contains(dhcp_member) ? body.value(dhcp_member) : body.value(dhcp_name);
        if (!value.isArray())
            ret = ret_bad_config;
    } else {
        ret = ret_no_config;
    }
    ret = ret_for(h.id, ret);
    // Refused requests are recorded too, with the code that is sent back.
    configs_set_.append(QJsonObject{{"conn", c->index()}, {"name", name}, {"value", value}, {"ret", ret}});
    // ret_reboot_needed counts as success: the section is stored now, not at the next reboot.
    if (ret == ret_ok || ret == ret_reboot_needed) {
        if (name == net_common_name)
            merge_net_common(value.toObject());
        else if (name == location_name)
            location_ = merged(location_, value.toObject());
        else if (name == dhcp_name)
            dhcp_ = value.toArray();
    }
    reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret}}, c->session());
    // merge_net_common only notes a move. It is queued after the reply because move_to closes the
    // connections, which would otherwise happen while this one is still being answered.
    if (move_pending_)
        c->queue_call([this] { apply_pending_move(); });
}

void device::on_system_manager(connection* c, const header& h, const QJsonObject& body)
{
    const QString name = body.value("Name").toString();
    system_ops_.append(QJsonObject{{"conn", c->index()}, {"name", name}, {"value", body.value(name)}});
    if (name == QLatin1String("OPMachine")) {
        // An OPMachine action other than "Reboot" starts from ret_no_config. The condition below
        // tests reboot_asked as well as the code, so such a request cannot cause a reboot even if
        // ret_for turns its code into ret_ok.
        const bool reboot_asked = body.value(name).toObject().value("Action").toString() == QLatin1String("Reboot");
        const int ret = ret_for(h.id, reboot_asked ? ret_ok : ret_no_config);
        reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret}}, c->session());
        if (reboot_asked && ret == ret_ok)
            c->queue_call([this] { reboot(); });
    } else if (name == QLatin1String("OPTimeSetting")) {
        on_time_setting(c, h, body);
    } else if (name == QLatin1String("OPDefaultConfig")) {
        // Copied out of the body and captured by value, because the queued reset runs after this
        // call has returned.
        const QJsonObject sections = body.value(name).toObject();
        const int ret = ret_for(h.id, ret_ok);
        reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret}}, c->session());
        if (ret == ret_ok)
            c->queue_call([this, sections] { reset(sections); });
    } else {
        reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret_no_config}}, c->session());
    }
}

// The payload is not applied to any setting: its size and MD5 are kept for later comparison, and
// the code put to ret_for is ret_reboot_needed.
void device::on_import(connection* c, const header& h, const QByteArray& payload)
{
    imports_.append(
        QJsonObject{{"conn", c->index()},
                    {"size", payload.size()},
                    {"md5", QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Md5).toHex())}});
    reply(c, h, QJsonObject{{"Name", "OPConfigImport"}, {"Ret", ret_for(h.id, ret_reboot_needed)}}, c->session());
}

void device::merge_net_common(const QJsonObject& changes)
{
    // Taken before the loop overwrites them, so that a real change of address or port can be told
    // from a request that repeats the current values.
    const QString old_ip = net_common_.value("HostIP").toString();
    const int old_port = net_common_.value("TCPPort").toInt();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        QJsonValue v = it.value();
        if (it.key() == QLatin1String("HostIP") || it.key() == QLatin1String("Submask") ||
            it.key() == QLatin1String("GateWay")) {
            // Addresses go from text to QHostAddress and back, so they are stored in the form
            // address_hex writes; text that yields no address is stored as zero.
            const QHostAddress a = address_from_hex(v.toString());
            v = address_hex(a.isNull() ? QHostAddress(quint32(0)) : a);
        }
        net_common_.insert(it.key(), v);
    }
    if (net_common_.value("HostIP").toString() != old_ip || net_common_.value("TCPPort").toInt() != old_port) {
        // A device takes its new address at once; the answer still leaves from the old one.
        const QHostAddress ip = address_from_hex(net_common_.value("HostIP").toString());
        const int port = net_common_.value("TCPPort").toInt();
        // The range is checked before the cast to quint16, where 65537 would wrap to 1. A TCPPort
        // that is not a number reads as 0 and causes no move. When a check fails the settings keep
        // their new values, but the device stays where it is.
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
    // Cleared before the move, so if two changes were queued, the first call moves to the latest
    // pending address and the second finds nothing to do.
    move_pending_ = false;
    move_to(pending_address_, pending_port_);
}

// Connections and listener are shut down while address_ still holds the old address. The new
// address and port are then written to net_common_ too, because a move that comes from reset has
// not passed through merge_net_common.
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
    const bool ok =
        owner_->may_listen_on(address_, &error) && owner_->device_moved(this, old, &error) && start_listening(&error);
    QJsonObject entry{{"address", address_.toString()}, {"port", port_}, {"ok", ok}};
    if (!ok)
        entry.insert("error", error);
    moves_.append(entry);
}

void device::go_down(double seconds)
{
    // Each call makes the timers of earlier calls stale. With go_down(10) and, 5 seconds later,
    // go_down(30), the first timer finds generation 2 instead of its own 1 and does nothing; the
    // device returns at 35 seconds.
    const int generation = ++down_generation_;
    if (seconds <= 0) {
        // Down for no time at all: the connections close and the listener stays, so a client that
        // reconnects the moment its link drops is served. Closing the listener for one turn of the
        // event loop would refuse such a client only when it is quicker than that turn.
        close_connections();
        // The device was still down from an earlier call, so its listener must be started again
        // here; the earlier timer is already stale and will not do it.
        if (down_) {
            down_ = false;
            start_listening(nullptr);
        }
        return;
    }
    down_ = true;
    // The listener goes first: a client that reconnects the moment its link drops finds the
    // device down, as it would find a device that is restarting.
    stop_listening();
    close_connections();
    // Fractions of a millisecond are cut off, so 0.0005 seconds gives a timer of 0 ms that still
    // waits for the event loop. With `this` as context, the call is dropped if the device is
    // destroyed first.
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
        // The address and port in use survive a reset of the network section, so the settings
        // still agree with where the device listens.
        const QJsonObject keep{{"HostIP", net_common_.value("HostIP")}, {"TCPPort", net_common_.value("TCPPort")}};
        net_common_ = merged(initial_net_common_, keep);
    }
    if (sections.value("General").toBool())
        location_ = initial_location_;
    // This move depends only on the configured fault, not on the sections asked for. It comes
    // last, so move_to writes the new address over the one kept above.
    if (!faults_.reset_address.isEmpty()) {
        const QHostAddress to(faults_.reset_address);
        move_to(to, faults_.reset_port > 0 ? quint16(faults_.reset_port) : port_);
    }
}

}  // namespace devsim
