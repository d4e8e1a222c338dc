// What each operation of the legacy back-end does once its code comes up on the queue thread.
#include "device/netip/messages.h"
#include "device/netip/password_text.h"
#include "device/sdk/ipv4.h"
#include "device/sdk/legacy.h"
#include "device/sdk/legacy_settings.h"
#include "model/log/outside_text.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sdk {

namespace {

// Only one address change of any device reaches the library at a time.
QMutex network_settings_lock;
// Guarded by network_settings_lock and shared by every back-end in the process. It is true from
// the moment one of them takes its turn until its library call has returned.
bool network_settings_busy = false;

// These addresses are written with the first octet in the highest byte: 0xC0A8017B is C0.A8.01.7B,
// that is 192.168.1.123.
constexpr std::uint32_t default_mask = 0xFFFFFF00;  // 255.255.255.0
constexpr std::uint32_t rescue_address = 0xC0A8017B;  // 192.168.1.123
constexpr std::uint32_t rescue_gateway = 0xC0A80101;  // 192.168.1.1
constexpr std::uint32_t address_after_reset = 0xC0A8010A;  // 192.168.1.10

// An address a device can be given: IPv4 and not 0.0.0.0.
bool is_usable_ipv4(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.toIPv4Address() != 0;
}

QString unusable_address_text(legacy_failure code, const QHostAddress& address)
{
    return legacy_failure_text(code) + QStringLiteral(": ") + legacy_unusable_address_text(address.toString());
}

}  // namespace

// Connects to the stored host and port, then tries the stored password and after it the fallback
// password. The operations that use the NETIP client's requests depend on the session opened here.
bool legacy::op_login()
{
    const device d = stored_device();
    if (!netip_client || !netip_client->connect_to(d.host, d.port))
        return fail(legacy_failure::connect, d.host);
    // A password flagged as encrypted already is the device hash.
    const QString first = d.password_encrypted ? d.password : netip::password_text(d.password);
    if (netip_client->login(d.user, first))
        return true;
    // Only the second attempt reports its return code, so the choice of message below rests on the
    // answer to the fallback password.
    std::uint16_t ret = 0;
    if (netip_client->login(d.user, netip::password_text(legacy_fallback_password()), &ret))
        return true;
    const bool credentials = ret == netip::ret::incorrect_password || ret == netip::ret::user_locked;
    const QString text = legacy_failure_text(legacy_failure::login, credentials).arg(log_text::shortened(d.host));
    // Refused credentials say all there is; any other failed login says why, and a device that
    // left every attempt unanswered, how long that took.
    const QString unanswered = netip_client->unanswered_logins();
    if (!credentials && !unanswered.isEmpty())
        return fail_with(legacy_failure::login, QStringLiteral("%1: %2").arg(text, unanswered));
    // The cause recorded by the client is added only when the credentials were not what the device
    // refused.
    return fail_with(legacy_failure::login, credentials ? text : with_cause(text));
}

// Succeeds even when there is no client, so a logout cannot fail a sequence of operations.
bool legacy::op_logout()
{
    if (netip_client)
        netip_client->close();
    return true;
}

// Polls the address with library logins until one succeeds or the time is up. It needs no NETIP
// session, since the device may be restarting and unable to hold one.
bool legacy::op_await(const QHostAddress& address, float seconds)
{
    // A deadline of -1 ms would never expire, and a time beyond int (or NaN) has no integer
    // part to take: no time left, or the longest wait there is.
    const double wanted_ms = std::isnan(seconds) ? 0.0 : 1000.0 * static_cast<double>(seconds);
    // The limit is compared as a double because float cannot hold 2147483647 exactly. For example,
    // 2.5 seconds gives 2500 ms, while a negative time gives 0, and then the loop below never runs
    // and the device counts as gone.
    const int total_ms = static_cast<int>(std::clamp(wanted_ms, 0.0, double(std::numeric_limits<int>::max())));
    const QDeadlineTimer deadline(total_ms);
    QElapsedTimer started;
    started.start();

    const brevik_api api = library_api();
    if (!api.set_connect_time || !api.login || !api.logout)
        return fail(legacy_failure::device_gone);
    api.set_connect_time(1000, 1);

    const QByteArray host = address.toString().toLatin1();
    const QByteArray user = legacy_poll_user().toUtf8();
    const QByteArray password = legacy_poll_password().toUtf8();
    const int port = static_cast<std::uint16_t>(stored_device().net.TCPPort);
    while (!deadline.hasExpired()) {
        if (stop_requested())
            return false;
        brevik_device_info info{};
        std::int32_t error = 0;
        // Only a positive handle is a login. The session is closed at once, as the answer itself
        // is all that is wanted here.
        const std::int32_t handle =
            api.login(host.constData(), port, user.constData(), password.constData(), &info, &error, 0);
        if (handle > 0) {
            api.logout(handle);
            return true;
        }
        const QString status = tr("Awaiting, %1s / %2s").arg(started.elapsed() / 1000).arg(total_ms / 1000);
        emit_unless_stopping([&] { emit status_update(ident(), status); });
        // A device that refuses at once must not be hammered: poll at a steady pace.
        const int left = static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
        if (!pause(std::min(timeouts_.await_pause_ms, left)))
            return false;
    }
    return fail(legacy_failure::device_gone);
}

// The mutex protects only the flag and is not held during the library call. Back-ends waiting for
// their turn therefore never block on it for long, and between tries they can notice a stop
// request or the time limit.
bool legacy::send_network_change(const SDK_CONFIG_NET_COMMON_V2& record)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        {
            QMutexLocker guard(&network_settings_lock);
            if (!network_settings_busy) {
                network_settings_busy = true;
                break;
            }
        }
        // The flag is tested before the time, so a free library is taken even when the limit is
        // already used up. Leaving here is fine without clearing the flag, because this back-end
        // has not set it.
        if (waited.elapsed() > timeouts_.settings_busy_limit_ms || !pause(50))
            return false;
    }
    // From here the turn belongs to this call. Any return added before the flag is cleared below
    // would keep every later network change waiting until its limit.
    const bool ok = set_network_settings(record);
    QMutexLocker guard(&network_settings_lock);
    network_settings_busy = false;
    return ok;
}

// Sends the whole stored network record with the new address in it. A null mask means "keep the
// stored one"; a mask that is given must be IPv4.
bool legacy::op_change_ip(const QHostAddress& address, const QHostAddress& mask)
{
    // A device given 0.0.0.0, or an address this record cannot hold, is lost to the network.
    if (!is_usable_ipv4(address))
        return fail_with(legacy_failure::change_ip, unusable_address_text(legacy_failure::change_ip, address));
    if (!mask.isNull() && mask.protocol() != QAbstractSocket::IPv4Protocol)
        return fail_with(legacy_failure::change_ip, unusable_address_text(legacy_failure::change_ip, mask));
    SDK_CONFIG_NET_COMMON_V2 copy = stored_device().net;
    copy.HostIP = ipv4_from_address(address, false);
    if (!mask.isNull())
        copy.Submask = ipv4_from_address(mask, false);
    if (copy.Submask == 0)
        copy.Submask = default_mask;

    if (!send_network_change(copy))
        return fail(legacy_failure::change_ip);
    // Must follow the send: the library reaches the device at the stored host, which has to be the
    // old address until the change is made. Afterwards, later logins need the new one.
    modify_stored_device([&](device& d) {
        d.host = address.toString();
        d.net.HostIP = copy.HostIP;
        if (!mask.isNull())
            d.net.Submask = copy.Submask;
    });
    return true;
}

// The kind selects one port field of the record, and the other fields are sent as stored. An
// unknown kind fails before anything is sent.
bool legacy::op_change_port(const QString& kind, quint16 port)
{
    SDK_CONFIG_NET_COMMON_V2 copy = stored_device().net;
    if (kind == QLatin1String("netip_tcp"))
        copy.TCPPort = port;
    else if (kind == QLatin1String("netip_udp"))
        copy.UDPPort = port;
    else if (kind == QLatin1String("http"))
        copy.HttpPort = port;
    else if (kind == QLatin1String("ssl"))
        copy.SSLPort = port;
    else
        return fail(legacy_failure::change_port);
    // The record goes whole: without a known address it would move the device to 0.0.0.0.
    if (copy.HostIP == 0)
        return fail_with(legacy_failure::change_port,
                         unusable_address_text(legacy_failure::change_port, QHostAddress(quint32{0})));
    if (!send_network_change(copy))
        return fail(legacy_failure::change_port);
    return true;
}

bool legacy::op_change_subnet(const QHostAddress& mask)
{
    if (!is_usable_ipv4(mask))
        return fail_with(legacy_failure::change_subnet, unusable_address_text(legacy_failure::change_subnet, mask));
    if (stored_device().net.HostIP == 0)
        return fail_with(legacy_failure::change_subnet,
                         unusable_address_text(legacy_failure::change_subnet, QHostAddress(quint32{0})));
    // The record to send is copied inside the same modification that sets the mask, so it holds
    // the new mask along with the other stored settings.
    SDK_CONFIG_NET_COMMON_V2 net;
    modify_stored_device([&](device& d) {
        d.net.Submask = ipv4_from_address(mask, false);
        net = d.net;
    });
    if (!send_network_change(net))
        return fail(legacy_failure::change_subnet);
    return true;
}

// Reads the record from the device through the logged-in client, changes one field and writes it
// back, so the other settings keep the values the device has now rather than the stored ones.
bool legacy::op_change_transfer_policy(const QString& policy)
{
    // The position in this list is the number sent to the device: "auto" is 0 and "fluency" is 2.
    // Reordering the names would change what each of them sets.
    static const QStringList policies{QStringLiteral("auto"), QStringLiteral("quality"), QStringLiteral("fluency"),
                                      QStringLiteral("transmission"), QStringLiteral("nr")};
    const int value = policies.indexOf(policy);
    if (value < 0)
        return fail(legacy_failure::unknown_transfer_policy, policy);
    SDK_CONFIG_NET_COMMON_V2 net;
    std::memset(&net, 0, sizeof net);
    if (!netip_client || !netip_client->get_net_common(net))
        return fail(legacy_failure::read_network_settings);
    // A policy already in force counts as success and spares the device a write.
    if (net.TransferPlan == value)
        return true;
    net.TransferPlan = value;
    if (!netip_client->set_net_common(net))
        return fail(legacy_failure::write_transfer_policy);
    return true;
}

bool legacy::op_set_dhcp(bool enable)
{
    if (!netip_client || !netip_client->set_dhcp(enable ? 1 : 0))
        return fail(legacy_failure::set_dhcp);
    return true;
}

// Gives its result through data_available, not through the return value, which only tells whether
// the requests succeeded.
bool legacy::op_identify()
{
    QString serial, hardware, version, build_time;
    if (!netip_client || !netip_client->system_info(serial, hardware, version, build_time))
        return fail(legacy_failure::system_info);
    device d = stored_device();
    // The network record is requested only while the MAC is unknown. It then replaces the stored
    // record whole, which also supplies the address and mask that the network-change operations
    // send later.
    if (d.mac.is_null()) {
        SDK_CONFIG_NET_COMMON_V2 net;
        std::memset(&net, 0, sizeof net);
        if (!netip_client->get_net_common(net))
            return fail(legacy_failure::read_mac);
        const ::mac read(fixed_field_text(net.MAC));
        modify_stored_device([&](device& stored) {
            stored.net = net;
            stored.mac = read;
        });
        // d is a copy taken before the store was modified, so it needs the MAC too; otherwise the
        // result below would carry the null one.
        d.mac = read;
    }
    parameters p;
    p.insert(QStringLiteral("build"), build_time);
    p.insert(QStringLiteral("hardware"), hardware);
    p.insert(QStringLiteral("mac"), d.mac.to_string());
    p.insert(QStringLiteral("serial"), serial);
    p.insert(QStringLiteral("version"), version);
    emit_unless_stopping([&] { emit data_available(ident(), p); });
    return true;
}

// A full fix replaces address, mask and gateway with the rescue values. Otherwise the stored
// record is sent again, with its mask replaced only if the test below calls for it.
bool legacy::op_fix(bool full)
{
    SDK_CONFIG_NET_COMMON_V2 copy = stored_device().net;
    if (full) {
        copy.HostIP = rescue_address;
        copy.Submask = default_mask;
        copy.GateWay = rescue_gateway;
    } else if (copy.Submask == 0 || (copy.Submask & 0xFFFF) == 0) {
        copy.Submask = default_mask;
    }
    // Can only be true for a fix that is not full, because a full one has just set the address.
    if (copy.HostIP == 0)
        return fail_with(legacy_failure::fix, unusable_address_text(legacy_failure::fix, QHostAddress(quint32{0})));
    if (!send_network_change(copy))
        return fail(legacy_failure::fix);
    return true;
}

bool legacy::op_import_configuration(const QString& path)
{
    if (!netip_client || !netip_client->import_configuration(path))
        return fail(legacy_failure::import_configuration);
    return true;
}

bool legacy::op_reboot()
{
    if (!netip_client || !netip_client->reboot())
        return fail(legacy_failure::reboot);
    return true;
}

bool legacy::op_reset_configuration(bool network_only)
{
    // The argument is a bit mask: 16 sets bit 4 alone, and 1023 sets bits 0 to 9, which include
    // it.
    if (!netip_client || !netip_client->reset_configuration(network_only ? 16u : 1023u))
        return fail(legacy_failure::reset_configuration);
    // Later network changes send the stored record whole, so it must not still carry the address
    // from before the reset.
    modify_stored_device([](device& d) { d.net.HostIP = address_after_reset; });
    return true;
}

// Accepts exactly these two names, case included. An unknown one fails before the device is asked
// for anything.
bool legacy::op_set_language(const QString& language)
{
    int value = -1;
    if (language == QLatin1String("ru/RU"))
        value = 6;
    else if (language == QLatin1String("en/US"))
        value = 0;
    else
        return fail(legacy_failure::unknown_language, language);
    // The location settings are read first and written back whole, so that only the language in
    // them changes.
    location_settings location;
    if (!netip_client || !netip_client->get_location(location))
        return fail(legacy_failure::read_location);
    if (location.Language == value)
        return true;
    location.Language = value;
    if (!netip_client->set_location(location))
        return fail(legacy_failure::write_location);
    return true;
}

// Hands the image to the client piece by piece through read_data and passes its progress on as
// signals. The call returns only when the upload has ended, so the callbacks may refer to locals
// and to the firmware.
bool legacy::op_upgrade_firmware(const QByteArray& firmware)
{
    const QString id = ident();
    const std::uint64_t size = static_cast<std::uint64_t>(firmware.size());
    // Both callbacks run on this thread, inside the client: a back-end being destroyed closes
    // the connection there, which ends the upload at its next step.
    auto read_data = [&](char* buffer, std::uint64_t offset, std::uint64_t& length) {
        // A call with no buffer and zero offset and length asks for the total size, not for data.
        if (!buffer && offset == 0 && length == 0) {
            length = size;
            return true;
        }
        if (stop_requested()) {
            netip_client->close();
            return false;
        }
        // Checked before the subtraction below, which is unsigned and would wrap to a huge length.
        if (offset > size)
            return false;
        // The last piece may be shorter: for 100000 bytes, a request for 32768 at offset 98304
        // yields 1696. At the very end the length becomes 0 and the call still succeeds.
        const std::uint64_t n = std::min(length, size - offset);
        if (n > 0)
            std::memcpy(buffer, firmware.constData() + offset, static_cast<std::size_t>(n));
        length = n;
        return true;
    };
    // The client reports each chunk; a large image has thousands, each of which would cross to
    // the GUI thread only to show the same percentage again.
    int sending_shown = -1;
    auto report_progress = [&](dvr_networking::upgrade_task_progress_type kind, std::uint8_t value) {
        if (stop_requested()) {
            netip_client->close();
            return;
        }
        flash_progress_type stage = flash_progress_type::misinterpreted;
        if (kind == dvr_networking::upgrade_task_progress_type::sending) {
            // Only repeats of the sending stage are dropped; every report of another kind is
            // passed on.
            if (value == sending_shown)
                return;
            sending_shown = value;
            stage = flash_progress_type::sending;
        } else if (kind == dvr_networking::upgrade_task_progress_type::upgrading) {
            stage = flash_progress_type::upgrading;
        }
        emit_unless_stopping([&] { emit flash_progress(id, stage, value, 0); });
    };
    if (!netip_client || !netip_client->upgrade_firmware(read_data, report_progress)) {
        // A failed upload is reported as a flash_progress stage instead of through fail. The cause
        // is recorded first, so that it is in place when the signal is handled.
        set_failure_cause(netip_client ? netip_client->failure_cause() : QString());
        emit_unless_stopping([&] { emit flash_progress(id, flash_progress_type::failure, 0, 0); });
        return false;
    }
    emit_unless_stopping([&] { emit flash_progress(id, flash_progress_type::done, 0, 0); });
    return true;
}

// Reads the whole image into memory before the upload starts, so the file is not read again while
// the device is being written.
bool legacy::op_flash_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(legacy_failure::open_firmware);
    return op_upgrade_firmware(file.readAll());
}

}  // namespace sdk
