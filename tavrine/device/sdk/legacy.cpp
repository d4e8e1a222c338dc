/*
 * Carries out device operations one after another on a queue thread. The public slots only pack
 * their arguments into an operation and enqueue it, with flags asking for a client, a login and a
 * closing done signal; execute later unpacks it and calls the matching op_ method. The operations
 * of a sequence share one netip_client, which create_client makes and destroy_client or
 * abandon_sequence frees. Failures go through fail, which adds the client's cause and emits
 * failed. The library's function table is shared by all legacy back-ends under library_lock.
 */
#include "device/sdk/legacy.h"

#include "model/log/outside_text.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace sdk {

namespace {

// Process-wide state of the kind: the library's entry points and whether it has been started.
QMutex library_lock;
// Resolved on first use. It returns a reference to the shared table, which use_library may
// overwrite, so callers hold library_lock while they use it.
brevik_api& library()
{
    static brevik_api api = brevik_api::resolve();
    return api;
}
bool library_ready = false;

// Fills a fixed field and clears the rest: "admin" in an 8-byte field leaves three zeros. Text of
// N bytes or more is cut to N and leaves no ending zero.
template <std::size_t N>
void copy_text(char (&field)[N], const QByteArray& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), std::min<std::size_t>(N, static_cast<std::size_t>(text.size())));
}

}  // namespace

legacy::legacy() : prototype(legacy_type)
{
    // Also sets the stop wait, so destruction has a proper limit even if the timeouts are never
    // changed.
    set_timeouts(timeouts{});
}

legacy::~legacy()
{
    // The queue thread uses the client, so it has to stop before the client is freed.
    stop_queue();
    destroy_client();
}

void legacy::set_timeouts(const timeouts& t)
{
    // A client that already exists keeps its old values; execute hands these to the next one it
    // creates.
    timeouts_ = t;
    // Every wait of the client ends within its stop check once destruction begins; what cannot
    // be cut short is a call into the library, which gives up on its own after about a second.
    set_stop_wait(dvr_networking::stop_check_ms + 2000);
}

void legacy::use_library(const brevik_api& api)
{
    QMutexLocker guard(&library_lock);
    library() = api;
    // The next init has to start the library again through the new table.
    library_ready = false;
}

// change_transfer_policy has no slot among those here; it is reached by name through
// execute_named.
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

// No other back-end stands in for this one.
sdk::type legacy::fallback_type(const QString&)
{
    return none;
}

bool legacy::init(const QString& ident, const device& d)
{
    // The device is stored before the library is tried, so it is kept even when init returns
    // false.
    prototype::init(ident, d);
    QMutexLocker guard(&library_lock);
    if (!library_ready) {
        // Only 1 counts as started. After a failure the flag stays false, so the next init, of
        // this or another legacy back-end, tries again; after a success none does.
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

void legacy::drop_tmp_file() { }

bool legacy::uses_tmp_file()
{
    return false;
}

bool legacy::await(const QHostAddress& address, float seconds)
{
    // Asks for a client but no login.
    enqueue(operation(operation_code::await, {QVariant::fromValue(address), QVariant::fromValue(seconds)}), true, false,
            true);
    return true;
}

bool legacy::change_ip(const QHostAddress& address, const QHostAddress& mask)
{
    // Asks for neither a client nor a login, as do the port and subnet changes, so their op_
    // methods cannot count on a client made for them.
    enqueue(operation(operation_code::change_ip, {QVariant::fromValue(address), QVariant::fromValue(mask)}), false,
            false, true);
    return true;
}

bool legacy::change_port(const QString& kind, quint16 port)
{
    enqueue(operation(operation_code::change_port, {kind, QVariant::fromValue(port)}), false, false, true);
    return true;
}

bool legacy::change_subnet(const QHostAddress& mask)
{
    enqueue(operation(operation_code::change_subnet, {QVariant::fromValue(mask)}), false, false, true);
    return true;
}

bool legacy::set_dhcp(bool enable)
{
    enqueue(operation(operation_code::set_dhcp, {enable}), true, true, true);
    return true;
}

bool legacy::identify()
{
    // The last flag is false, as for both flash operations: no closing done step is asked for.
    enqueue(operation(operation_code::identify), true, true, false);
    return true;
}

bool legacy::fix(bool full)
{
    enqueue(operation(operation_code::fix, {full}), true, false, true);
    return true;
}

bool legacy::import_configuration(const QString& path)
{
    enqueue(operation(operation_code::import_configuration, {path}), true, true, true);
    return true;
}

bool legacy::reboot()
{
    enqueue(operation(operation_code::reboot), true, true, true);
    return true;
}

bool legacy::reset_configuration(const sdk::parameters& options)
{
    // A missing option counts as true, so anything beyond the network settings is reset only when
    // the caller passes false.
    const bool network_only = options.value(QStringLiteral("network_only"), true).toBool();
    enqueue(operation(operation_code::reset_configuration, {network_only}), true, true, true);
    return true;
}

bool legacy::set_language(const QString& language)
{
    enqueue(operation(operation_code::set_language, {language}), true, true, true);
    return true;
}

bool legacy::flash(const QByteArray& firmware)
{
    enqueue(operation(operation_code::flash, {firmware}), true, true, false);
    return true;
}

bool legacy::flash_file(const QString& path)
{
    enqueue(operation(operation_code::flash_file, {path}), true, true, false);
    return true;
}

// Runs an operation given by name, in any letter case. The three flags matter only for a queued
// change_transfer_policy; the other names go through their slots when queued, and those set their
// own flags.
bool legacy::execute_named(const QString& name, const QVariantList& args, bool queued, bool with_client,
                           bool with_login, bool emit_done)
{
    // Immediate mode runs on the queue thread too: the NETIP client of a running sequence
    // belongs to that thread, and two threads must never use or replace it at once.
    const QString n = name.toLower();
    if (n == QLatin1String("change_ip")) {
        auto is_address = [](const QVariant& v) { return v.userType() == qMetaTypeId<QHostAddress>(); };
        // The types must match exactly: an address given as text is refused, where converting an
        // unsuitable value could silently yield a null address.
        if (args.isEmpty() || !is_address(args.at(0)) || (args.size() > 1 && !is_address(args.at(1))))
            return false;
        const QHostAddress address = args.at(0).value<QHostAddress>();
        // Without a mask argument, the operation gets 0.0.0.0.
        const QHostAddress mask =
            args.size() > 1 ? args.at(1).value<QHostAddress>() : QHostAddress(QStringLiteral("0.0.0.0"));
        if (queued)
            return change_ip(address, mask);
        return run_on_queue(
            operation(operation_code::change_ip, {QVariant::fromValue(address), QVariant::fromValue(mask)}));
    }
    if (n == QLatin1String("change_transfer_policy")) {
        if (queued) {
            enqueue(operation(operation_code::change_transfer_policy, args), with_client, with_login, emit_done);
            return true;
        }
        // A missing policy becomes an empty string, which is also what execute makes of an absent
        // argument on the queued path.
        return run_on_queue(
            operation(operation_code::change_transfer_policy, {args.isEmpty() ? QString() : args.at(0).toString()}));
    }
    if (n == QLatin1String("fix")) {
        const bool full = args.isEmpty() ? false : args.at(0).toBool();
        return queued ? fix(full) : run_on_queue(operation(operation_code::fix, {full}));
    }
    if (n == QLatin1String("reboot"))
        return queued ? reboot() : run_on_queue(operation(operation_code::reboot));
    // Names other than the four above are refused, even where a slot for the operation exists.
    return false;
}

// Runs one operation, either a step around a sequence or the requested work itself. It uses and
// replaces netip_client without a lock, which holds only as long as a single thread runs
// operations.
bool legacy::execute(const sdk::prototype::operation& op)
{
    const QList<QVariant>& a = op.args;
    // A missing argument reads as an invalid QVariant, which the conversions below turn into a
    // null address, 0, false or an empty string instead of reading past the list.
    auto arg = [&a](int i) { return i < a.size() ? a.at(i) : QVariant(); };
    // A cause belongs to the operation that met it.
    if (netip_client)
        netip_client->clear_failure_cause();
    switch (op.named()) {
    case operation_code::create_client:
        // A client left from before goes first, so there is never more than one.
        destroy_client();
        netip_client = std::make_unique<dvr_networking>();
        netip_client->set_timeouts(timeouts_.client);
        // Given before the client is used, so its waits can be cut short when the back-end is
        // being destroyed.
        netip_client->set_stop_flag(stop_flag());
        return true;
    case operation_code::login:
        return op_login();
    case operation_code::logout:
        return op_logout();
    case operation_code::destroy_client:
        destroy_client();
        return true;
    case operation_code::emit_done:
        emit_unless_stopping([this] { emit done(ident()); });
        return true;
    case operation_code::await:
        return op_await(arg(0).value<QHostAddress>(), arg(1).toFloat());
    case operation_code::change_ip:
        return op_change_ip(arg(0).value<QHostAddress>(), arg(1).value<QHostAddress>());
    case operation_code::change_port:
        return op_change_port(arg(0).toString(), static_cast<quint16>(arg(1).toUInt()));
    case operation_code::change_subnet:
        return op_change_subnet(arg(0).value<QHostAddress>());
    case operation_code::change_transfer_policy:
        return op_change_transfer_policy(arg(0).toString());
    case operation_code::set_dhcp:
        return op_set_dhcp(arg(0).toBool());
    case operation_code::identify:
        return op_identify();
    case operation_code::fix:
        return op_fix(arg(0).toBool());
    case operation_code::import_configuration:
        return op_import_configuration(arg(0).toString());
    case operation_code::reboot:
        return op_reboot();
    case operation_code::reset_configuration:
        return op_reset_configuration(arg(0).toBool());
    case operation_code::set_language:
        return op_set_language(arg(0).toString());
    case operation_code::flash:
        return op_upgrade_firmware(arg(0).toByteArray());
    case operation_code::flash_file:
        return op_flash_file(arg(0).toString());
    }
    return false;
}

void legacy::abandon_sequence()
{
    // A sequence that failed after logging in still ends its session and frees its socket.
    if (netip_client)
        netip_client->close();
    destroy_client();
}

bool legacy::is_login_step(operation_code code) const
{
    return code == operation_code::create_client || code == operation_code::login;
}

// Harmless when there is no client, so the cleanup paths may call it more than once. Causes are
// kept in the client, so a failure reported after this carries none.
void legacy::destroy_client()
{
    netip_client.reset();
}

bool legacy::set_network_settings(const SDK_CONFIG_NET_COMMON_V2& record)
{
    const device d = stored_device();
    SDK_CONFIG_NET_COMMON_V3 v3;
    // The whole structure goes to the library by size, so nothing in it may stay unset.
    std::memset(&v3, 0, sizeof v3);
    // Comes before the lines below, which overwrite some of the copied fields; after them it could
    // put the unswapped addresses back.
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

    // The device still answers at the stored address: the record may carry the address it moves to.
    const QHostAddress current(d.host);
    // Empty when the stored host is a name or an IPv6 address; the call that needs an address is
    // then passed over for the general one.
    const QByteArray current_host =
        current.protocol() == QAbstractSocket::IPv4Protocol ? current.toString().toLatin1() : QByteArray();
    const brevik_api api = library_api();
    // Stays -1, and so counts as a failure, when the table has neither function.
    int result = -1;
    if (api.set_network_at && !current_host.isEmpty())
        result = api.set_network_at(current_host.constData(), BREVIK_NETWORK_SETTINGS, -1, &v3, sizeof v3, 1000);
    else if (api.set_network)
        result = api.set_network(BREVIK_NETWORK_SETTINGS, -1, &v3, sizeof v3, 1000);
    std::memset(v3.Password, 0, sizeof v3.Password);
    // Two negative codes count as success beside 0 and 1, so a test of the sign alone would turn
    // accepted changes into failures.
    return result == 0 || result == 1 || result == -10005 || result == -11401;
}

// Returns a copy, so a library call that takes its full timeout does not keep other back-ends
// waiting for the lock.
brevik_api legacy::library_api()
{
    QMutexLocker guard(&library_lock);
    return library();
}

// Gives back false, so an operation can report its failure and end in one return statement.
bool legacy::fail(legacy_failure code, const QString& argument)
{
    QString text = legacy_failure_text(code);
    // Only texts with a placeholder take the argument, as Qt warns about an arg call that has
    // nothing to replace. The cause is added afterwards, so a "%1" inside it stays as it is.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(log_text::shortened(argument));
    return fail_with(code, with_cause(text));
}

QString legacy::with_cause(const QString& text) const
{
    const QString cause = netip_client ? netip_client->failure_cause() : QString();
    // Both parts are filled in by a single call: with two chained ones, a "%2" inside the text
    // would be replaced by the cause.
    return cause.isEmpty() ? text : QStringLiteral("%1: %2").arg(text, cause);
}

bool legacy::fail_with(legacy_failure code, const QString& text)
{
    emit_unless_stopping([&] { emit failed(ident(), static_cast<int>(code), text); });
    return false;
}

}  // namespace sdk
