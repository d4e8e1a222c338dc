/*
 * Numbers each accepted request, keeps it in waiting_ and hands it to the wire, whose outcome
 * comes back as an event and is answered with a signal. waiting_ decides who is still owed an
 * answer: an entry is removed before its signal goes out, and an outcome whose number is gone is
 * ignored, so handlers may make, drop or cancel requests. Offline, the same calls are answered
 * from the firmware list before they return. Credentials and address are read as each request is
 * made, so setup and set_server must come first.
 */
#include "services/client.h"

#include "model/log/outside_text.h"
#include "model/program/regular_file.h"

#include <QEvent>
#include <QFile>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace client {

namespace {

struct sub_code_text {
    uint sub_code;
    const char* english;
    const char* russian;
};

const char* const query_format_en = "query format error";
const char* const query_format_ru = "Ошибка формата запроса данных";
const char* const internal_en = "internal server error";
const char* const internal_ru = "Внутренняя ошибка сервера";

// Searched from the top by server_error_text, so the order is free but each code should appear
// once. Codes that are absent, such as 7, get the generic text.
const sub_code_text sub_code_table[] = {
    {1, query_format_en, query_format_ru},
    {2, query_format_en, query_format_ru},
    {3, internal_en, internal_ru},
    {4, internal_en, internal_ru},
    {5, internal_en, internal_ru},
    {10, internal_en, internal_ru},
    {6, "denied", "Доступ запрещён"},
    {9, "device not registered", "Устройство не зарегистрировано"},
    {11, "device not yours", "Нет прав на устройство"},
    {12, "group unavailable", "Недоступная группа прошивок"},
    {13, "invalid hardware revision", "Невозможно определить аппаратную ревизию устройства по переданным параметрам"},
};

// Queued connections find the types of signal arguments by name, so these strings must match the
// spelling used in the signals. The static runs the registration once, however many clients are
// made.
void register_meta_types()
{
    static const bool registered = [] {
        qRegisterMetaType<::client::queued_data>("client::queued_data");
        qRegisterMetaType<::client::error_codes>("client::error_codes");
        qRegisterMetaType<::client::update_resp>("client::update_resp");
        qRegisterMetaType<::client::update_resp::firmware_list>("client::update_resp::firmware_list");
        return true;
    }();
    Q_UNUSED(registered);
}

}  // namespace

QString server_error_text(uint sub_code, bool english)
{
    for (const sub_code_text& entry : sub_code_table)
        if (entry.sub_code == sub_code)
            return QString::fromUtf8(english ? entry.english : entry.russian);
    return QString::fromUtf8(english ? "generic error" : "Общая ошибка");
}

// The Qt network logging rules stay as they are: the client speaks plain HTTP, and switching
// off TLS warnings would hide them from every other connection of the process.
client::client() : loggable("client"), wire_(this)
{
    register_meta_types();
}

client::~client() = default;

// Returns true even when the offline list cannot be loaded. That is only logged, and offline_
// stays set, so requests are still answered locally and do not go to the network.
bool client::setup(const QString& identity, const QByteArray& install_id, quint64 nonce, const QByteArray& install_key,
                   bool offline_database)
{
    installation_.identity = identity;
    installation_.id = install_id;
    installation_.nonce = nonce;
    installation_.key = install_key;
    offline_ = offline_database;
    if (offline_database) {
        if (load_offline_database())
            log(log_level::information, "Successfully loaded %i firmware records", offline_firmwares_.size());
        else
            log(log_level::error, "Failed to load the firmware database");
    }
    return true;
}

void client::set_server(const QHostAddress& address, quint16 port)
{
    address_ = address;
    port_ = port;
}

void client::set_timeout(int milliseconds)
{
    limits_.idle_ms = milliseconds;
    // Multiplied in 64 bits and then capped, as the product may not fit an int: 30000 gives
    // 120000, while 600000000 would give 2400000000 and is held at 2147483647. The total time of
    // file requests is not touched.
    limits_.answer_total_ms = int(qMin<qint64>(qint64(milliseconds) * 4, std::numeric_limits<int>::max()));
}

void client::set_disabled(bool disabled, const QString& cause)
{
    // Only the change from on to off cancels what waits; switching off again merely replaces the
    // cause. The flag and the cause are stored before cancel_waiting runs, because it copies the
    // cause and requests made by its handlers must already be refused.
    const bool switched_off = disabled && !disabled_;
    disabled_ = disabled;
    disabled_cause_ = disabled ? cause : QString();
    if (switched_off)
        cancel_waiting();
}

void client::cancel_waiting()
{
    // Switched off, the client answers at once what still waits, as it answers what is asked from
    // now on: a request sent later would start work (a flash) that the service could never hear
    // of. The answers go in the order the requests were made; a handler may make new requests,
    // which are refused at once.
    const QHash<quint64, queued_data> waiting = std::exchange(waiting_, {});
    if (waiting.isEmpty())
        return;
    wire_.drop({request_kind::update, request_kind::file, request_kind::confirm});
    // The hash has no order of its own, but the numbers rise with each request, so sorting them
    // gives back the order in which they were made.
    QList<quint64> order = waiting.keys();
    std::sort(order.begin(), order.end());
    for (const quint64 id : order) {
        queued_data refused = waiting.value(id);
        refused.aborted = true;
        refused.cause = disabled_cause_;
        emit canceled(refused);
    }
}

bool client::load_offline_database()
{
    return offline_firmwares_.load(QString::fromLatin1(offline_firmwares::list_name), *this);
}

// Online, true means only that the request was taken: it is also returned when enqueue refuses it
// with canceled. Offline, the answering signal is emitted inside this call, so the caller must be
// ready for it beforehand.
bool client::request_update(const QString& serial, const device_info& device)
{
    if (offline_)
        return offline_update(serial, device);
    queued_data request = make_request(request_kind::update, serial);
    request.info = device;
    enqueue(request);
    return true;
}

bool client::request_file(const QString& serial, const QString& version)
{
    if (offline_)
        return offline_file(serial, version);
    queued_data request = make_request(request_kind::file, serial);
    request.firmware = version;
    enqueue(request);
    return true;
}

bool client::request_confirm(const QString& serial)
{
    if (offline_)
        return offline_confirm(serial);
    enqueue(make_request(request_kind::confirm, serial));
    return true;
}

client::queued_data client::make_request(request_kind kind, const QString& serial) const
{
    queued_data request;
    request.kind = kind;
    // The token is made from the installation as it stands now, so a later setup does not change
    // requests already waiting.
    request.token = make_token(installation_);
    request.serial = serial;
    return request;
}

void client::enqueue(const queued_data& request)
{
    if (disabled_) {
        queued_data refused = request;
        refused.aborted = true;
        // A line that reaches the service only after it was switched off ends for the same
        // reason as the lines whose failure switched it off.
        refused.cause = disabled_cause_;
        emit canceled(refused);
        return;
    }
    // The entry goes in before the request is sent, since every outcome is looked up by this
    // number. Numbers are not reused after a drop, so a late outcome cannot be taken for that of a
    // newer request.
    const quint64 id = next_id_++;
    waiting_.insert(id, request);
    send(id, request);
}

void client::drop_requests(const QList<request_kind>& kinds)
{
    // erase() returns the next valid iterator, which keeps the walk sound while entries are
    // removed. An outcome already on its way for one of them finds no entry and is ignored.
    for (auto it = waiting_.begin(); it != waiting_.end();)
        it = kinds.contains(it->kind) ? waiting_.erase(it) : std::next(it);
    wire_.drop(kinds);
}

void client::send(quint64 id, const queued_data& request)
{
    const QString url =
        address_.isNull() ? QString() : request_url(base_address(address_, port_), installation_, request);
    // The flag keeps this to one log line per client, however many requests follow; each request
    // still fails with its own cause.
    if (address_.isNull() && !warned_no_server_) {
        warned_no_server_ = true;
        log(log_level::warning, "No update service address is set: requests are not sent");
    }
    if (!wire_.running()) {
        // Later, as a network failure would arrive, so a failure never overtakes the call that
        // made the request.
        const QString cause = tr("no thread could be started for the service's requests");
        // The call copies the number and the cause, and Qt discards it if the client is destroyed
        // first. If the request has been dropped or canceled by then, fail finds no entry and does
        // nothing.
        QMetaObject::invokeMethod(
            this, [this, id, cause] { fail(id, connection_error, 0, cause); }, Qt::QueuedConnection);
        return;
    }
    client_wire::request r;
    r.id = id;
    r.url = QUrl(url);
    // A request without a URL is handed to the wire all the same, with the reason it cannot be
    // sent, so that its failure comes back by the same path as other outcomes.
    if (url.isEmpty())
        r.unsent_cause =
            address_.isNull() ? tr("no update service address is set") : tr("no address for the request could be made");
    r.kind = request.kind;
    r.install_id = installation_.id;
    r.nonce = installation_.nonce;
    r.idle_ms = limits_.idle_ms;
    // Files get their own size and time limits, and their time grows with the announced size: with
    // the default limits, 50 MiB allows 600000 + 50 * 1000 = 650000 ms. Other answers have a fixed
    // total, so their rate is 0.
    const bool file = r.kind == request_kind::file;
    r.max_bytes = file ? limits_.file_max_bytes : limits_.answer_max_bytes;
    r.total_ms = file ? limits_.file_total_ms : limits_.answer_total_ms;
    r.ms_per_mib = file ? limits_.file_ms_per_mib : 0;
    wire_.send(r);
}

bool client::event(QEvent* e)
{
    if (e->type() != wire_outcome_event::kind())
        return QObject::event(e);
    // The cast holds only because the type was compared above. The event belongs to Qt and is
    // deleted after delivery, so the outcome must be used within this call.
    got_outcome(static_cast<wire_outcome_event*>(e)->outcome);
    return true;
}

void client::got_outcome(const wire_outcome& outcome)
{
    take_outcome(outcome);
    // The wire holds the requests behind a failed connection until its failure has been handled
    // here: a handler that switched the service off has dropped them by now.
    if (outcome.failed && outcome.failed->code == connection_error)
        wire_.resume();
}

void client::take_outcome(const wire_outcome& outcome)
{
    // A request dropped meanwhile is no one's any more.
    if (!waiting_.contains(outcome.id))
        return;
    // Seconds with at most four significant digits: 30000 ms reads "30" and 1500 ms reads "1.5".
    const QString idle = QString::number(outcome.idle_ms / 1000.0, 'g', 4);
    // Mostly chooses the log line. Only too_large is answered here, and such an outcome must carry
    // failed; the others go on to the common handling below.
    switch (outcome.why) {
    case wire_outcome::trouble::too_large:
        log(log_level::error, "The service's answer exceeds its size limit: request dropped");
        fail(outcome.id, outcome.failed->code, outcome.failed->sub_code,
             tr("the service's answer exceeds its size limit"));
        return;
    case wire_outcome::trouble::timed_out:
        log(log_level::error, "The service's answer did not end in time: request dropped");
        break;
    case wire_outcome::trouble::silent:
        log(log_level::error, "The service said nothing for %s s: request dropped", qUtf8Printable(idle));
        break;
    case wire_outcome::trouble::network:
    case wire_outcome::trouble::none:
        break;
    }
    if (outcome.failed) {
        // Stays empty when the wire reports no trouble of its own, leaving code and sub_code to
        // tell the failure. For network trouble an HTTP status is preferred to the general error
        // text. The reason phrase comes from the peer, so it is shortened and then escaped; the
        // other way round, the cut could split an escape.
        QString cause;
        if (outcome.why == wire_outcome::trouble::timed_out)
            cause = tr("the service's answer did not end in time");
        else if (outcome.why == wire_outcome::trouble::silent)
            cause = outcome.begun ? tr("the update service's answer stopped: nothing more came within %1 s").arg(idle)
                                  : tr("no answer from the update service within %1 s").arg(idle);
        else if (outcome.why == wire_outcome::trouble::network && outcome.http_status != 0)
            cause = tr("the update service answered with HTTP status %1 %2")
                        .arg(QString::number(outcome.http_status),
                             log_text::escape_controls(log_text::shortened(outcome.http_reason)));
        else if (outcome.why == wire_outcome::trouble::network)
            cause = outcome.network_error;
        fail(outcome.id, outcome.failed->code, outcome.failed->sub_code, cause);
        return;
    }
    // The wire has sent the next request already: the handling (a line's next task, its log
    // lines) is no part of the service's turn. Requests made while handling it go behind those
    // already queued.
    const queued_data head = waiting_.take(outcome.id);
    switch (head.kind) {
    case request_kind::update:
        emit update_found(head.serial, outcome.update);
        break;
    case request_kind::file:
        emit file_received(head.firmware, outcome.data);
        break;
    case request_kind::confirm:
        emit confirmed(head.serial);
        break;
    }
}

void client::fail(quint64 id, error_codes code, uint sub_code, const QString& cause)
{
    if (!waiting_.contains(id))
        return;
    // Removed before failed is emitted, for handlers often react by making a request or switching
    // the client off, and either works on waiting_.
    queued_data taken = waiting_.take(id);
    taken.aborted = true;
    taken.cause = cause;
    emit failed(taken, code, sub_code);
}

bool client::offline_update(const QString& serial, const device_info& device)
{
    update_resp answer;
    // Three answers are possible: "no_binding" when the device's version gives no key, "pending"
    // with one firmware when the list has a record for the key, and "denied" when it has none. All
    // of them count as an answer, hence the fixed true.
    const QString key = offline_firmwares::version_key(device.version);
    if (key.isEmpty()) {
        answer.resp = QStringLiteral("no_binding");
    } else if (const offline_record* record = offline_firmwares_.find(key)) {
        answer.resp = QStringLiteral("pending");
        answer.updates.append(update_resp::firmware{record->md5, record->type, record->sdk_type});
    } else {
        answer.resp = QStringLiteral("denied");
    }
    emit update_found(serial, answer);
    return true;
}

bool client::offline_file(const QString& serial, const QString& version)
{
    const QString path = offline_firmwares_.path_of(version);
    QFile file;
    QByteArray data;
    file_failure unread;
    // A file that cannot be opened, cannot be read or is empty leaves data empty, and all three
    // end in the same failed signal below; the log tells them apart from one another only as far
    // as opening or content.
    if (!open_regular_file(file, path, QIODevice::ReadOnly, &unread)) {
        log(log_level::error, "Unable to open firmware file \"%s\" for reading data: %s", qUtf8Printable(path),
            qUtf8Printable(unread.text()));
    } else {
        data = file.readAll();
        if (data.isEmpty())
            log(log_level::error, "Firmware file \"%s\" holds no data", qUtf8Printable(path));
    }
    if (data.isEmpty()) {
        // No firmware must ever pass for a received file.
        queued_data request;
        // Built by hand because offline requests never enter waiting_, so fail would find nothing
        // to report. The false returned afterwards comes in addition to the signal.
        request.kind = request_kind::file;
        request.serial = serial;
        request.firmware = version;
        request.aborted = true;
        emit failed(request, malformed_response, 0);
        return false;
    }
    emit file_received(version, data);
    return true;
}

bool client::offline_confirm(const QString& serial)
{
    emit confirmed(serial);
    return true;
}

}  // namespace client
