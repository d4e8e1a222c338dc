#include "device/sdk/legacy.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace sdk {

namespace {

// Process-wide state of the kind: the library's entry points and whether it has been started.
QMutex library_lock;
brevik_api& library()
{
    static brevik_api api = brevik_api::resolve();
    return api;
}
bool library_ready = false;

template <std::size_t N>
void copy_text(char (&field)[N], const QByteArray& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), std::min<std::size_t>(N, static_cast<std::size_t>(text.size())));
}

}  // namespace

legacy::legacy() : prototype(legacy_type)
{
    set_timeouts(timeouts{});
}

legacy::~legacy()
{
    stop_queue();
    destroy_client();
}

void legacy::set_timeouts(const timeouts& t)
{
    timeouts_ = t;
    // The longest step that cannot be interrupted is a login: three attempts, each a write, the
    // wait for an answer and a reader that gives up.
    const dvr_networking::timeouts& c = t.client;
    const int attempt = c.write_ms + c.reply_ms + c.read_rounds * c.read_round_ms;
    set_stop_wait(c.connect_ms + 3 * attempt + 5000);
}

void legacy::use_library(const brevik_api& api)
{
    QMutexLocker guard(&library_lock);
    library() = api;
    library_ready = false;
}

QStringList legacy::supported_operations()
{
    return {QStringLiteral("await"),
            QStringLiteral("change_ip"),
            QStringLiteral("change_port"),
            QStringLiteral("change_subnet"),
            QStringLiteral("change_transfer_policy"),
            QStringLiteral("dhcp"),
            QStringLiteral("fix"),
            QStringLiteral("flash"),
            QStringLiteral("identify"),
            QStringLiteral("import_configuration"),
            QStringLiteral("reboot"),
            QStringLiteral("reset_configuration"),
            QStringLiteral("set_language")};
}

sdk::type legacy::fallback_type(const QString&)
{
    return none;
}

bool legacy::init(const QString& ident, const device& d)
{
    prototype::init(ident, d);
    QMutexLocker guard(&library_lock);
    if (!library_ready) {
        if (!library().init || library().init(0, 0) != 1)
            return false;
        library_ready = true;
    }
    return true;
}

bool legacy::update_device(const device& d)
{
    set_stored_device(d);
    return true;
}

void legacy::drop_tmp_file() {}

bool legacy::uses_tmp_file()
{
    return false;
}

bool legacy::await(const QHostAddress& address, float seconds)
{
    enqueue(operation{1, {QVariant::fromValue(address), QVariant::fromValue(seconds)}}, true, false, true);
    return true;
}

bool legacy::change_ip(const QHostAddress& address, const QHostAddress& mask)
{
    enqueue(operation{2, {QVariant::fromValue(address), QVariant::fromValue(mask)}}, false, false, true);
    return true;
}

bool legacy::change_port(const QString& kind, quint16 port)
{
    enqueue(operation{3, {kind, QVariant::fromValue(port)}}, false, false, true);
    return true;
}

bool legacy::change_subnet(const QHostAddress& mask)
{
    enqueue(operation{4, {QVariant::fromValue(mask)}}, false, false, true);
    return true;
}

bool legacy::set_dhcp(bool enable)
{
    enqueue(operation{7, {enable}}, true, true, true);
    return true;
}

bool legacy::identify()
{
    enqueue(operation{9, {}}, true, true, false);
    return true;
}

bool legacy::fix(bool full)
{
    enqueue(operation{10, {full}}, true, false, true);
    return true;
}

bool legacy::import_configuration(const QString& path)
{
    enqueue(operation{11, {path}}, true, true, true);
    return true;
}

bool legacy::reboot()
{
    enqueue(operation{15, {}}, true, true, true);
    return true;
}

bool legacy::reset_configuration(const sdk::parameters& options)
{
    const bool network_only = options.value(QStringLiteral("network_only"), true).toBool();
    enqueue(operation{16, {network_only}}, true, true, true);
    return true;
}

bool legacy::set_language(const QString& language)
{
    enqueue(operation{17, {language}}, true, true, true);
    return true;
}

bool legacy::flash(const QByteArray& firmware)
{
    enqueue(operation{18, {firmware}}, true, true, false);
    return true;
}

bool legacy::flash_file(const QString& path)
{
    enqueue(operation{19, {path}}, true, true, false);
    return true;
}

bool legacy::execute_named(const QString& name, const QVariantList& args, bool queued, bool with_client,
                           bool with_login, bool emit_done)
{
    const QString n = name.toLower();
    if (n == QLatin1String("change_ip")) {
        auto is_address = [](const QVariant& v) { return QString::fromLatin1(v.typeName()) == "QHostAddress"; };
        if (args.isEmpty() || !is_address(args.at(0)) || (args.size() > 1 && !is_address(args.at(1))))
            return false;
        const QHostAddress address = args.at(0).value<QHostAddress>();
        const QHostAddress mask =
            args.size() > 1 ? args.at(1).value<QHostAddress>() : QHostAddress(QStringLiteral("0.0.0.0"));
        return queued ? change_ip(address, mask) : op_change_ip(address, mask);
    }
    if (n == QLatin1String("change_transfer_policy")) {
        if (queued) {
            enqueue(operation{5, args}, with_client, with_login, emit_done);
            return true;
        }
        return op_change_transfer_policy(args.isEmpty() ? QString() : args.at(0).toString());
    }
    if (n == QLatin1String("fix")) {
        const bool full = args.isEmpty() ? false : args.at(0).toBool();
        return queued ? fix(full) : op_fix(full);
    }
    if (n == QLatin1String("reboot"))
        return queued ? reboot() : op_reboot();
    return false;
}

bool legacy::execute(const sdk::prototype::operation& op)
{
    const QList<QVariant>& a = op.args;
    auto arg = [&a](int i) { return i < a.size() ? a.at(i) : QVariant(); };
    switch (op.code) {
    case 12:
        destroy_client();
        netip_client = std::make_unique<dvr_networking>();
        netip_client->set_timeouts(timeouts_.client);
        return true;
    case 13:
        return op_login();
    case 14:
        return op_logout();
    case 6:
        destroy_client();
        return true;
    case 8:
        emit done(ident());
        return true;
    case 1:
        return op_await(arg(0).value<QHostAddress>(), arg(1).toFloat());
    case 2:
        return op_change_ip(arg(0).value<QHostAddress>(), arg(1).value<QHostAddress>());
    case 3:
        return op_change_port(arg(0).toString(), static_cast<quint16>(arg(1).toUInt()));
    case 4:
        return op_change_subnet(arg(0).value<QHostAddress>());
    case 5:
        return op_change_transfer_policy(arg(0).toString());
    case 7:
        return op_set_dhcp(arg(0).toBool());
    case 9:
        return op_identify();
    case 10:
        return op_fix(arg(0).toBool());
    case 11:
        return op_import_configuration(arg(0).toString());
    case 15:
        return op_reboot();
    case 16:
        return op_reset_configuration(arg(0).toBool());
    case 17:
        return op_set_language(arg(0).toString());
    case 18:
        return op_upgrade_firmware(arg(0).toByteArray());
    case 19:
        return op_flash_file(arg(0).toString());
    default:
        return false;
    }
}

void legacy::abandon_sequence()
{
    // A sequence that failed after logging in still ends its session and frees its socket.
    if (netip_client)
        netip_client->close();
    destroy_client();
}

void legacy::destroy_client()
{
    netip_client.reset();
}

bool legacy::set_network_settings(const SDK_CONFIG_NET_COMMON_V2& record)
{
    const device d = stored_device();
    SDK_CONFIG_NET_COMMON_V3 v3;
    std::memset(&v3, 0, sizeof v3);
    copy_net_common(v3, record);
    // The library takes addresses with their first octet in the least significant byte.
    v3.HostIP = swap_bytes32(record.HostIP);
    v3.Submask = swap_bytes32(record.Submask);
    v3.GateWay = swap_bytes32(record.GateWay);
    copy_text(v3.Username, d.user.toUtf8());
    // A stored hash is of no use to the library: it gets no password then.
    if (!d.password_encrypted)
        copy_text(v3.Password, d.password.toUtf8());
    v3.legacy_flag = 1;

    const brevik_api api = library_api();
    const int result = api.set_network ? api.set_network(BREVIK_NETWORK_SETTINGS, -1, &v3, sizeof v3, 1000) : -1;
    std::memset(v3.Password, 0, sizeof v3.Password);
    return result == 0 || result == 1 || result == -10005 || result == -11401;
}

brevik_api legacy::library_api()
{
    QMutexLocker guard(&library_lock);
    return library();
}

bool legacy::fail(int error, const QString& text)
{
    emit failed(ident(), error, text);
    return false;
}

}  // namespace sdk
