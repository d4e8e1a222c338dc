/*
 * Ties the update service's client to the tasks of the lines. A request leaves a waiter with the
 * line's identifier and its task's uuid; the client's answer takes the waiter out and touches the
 * line only while that task is still current. Downloads are shared by version, checked by MD5,
 * handed to the flashing lines and added to the cache on the writer's thread. A connection failure
 * ends its own line first, then switches the client off, and the remaining requests come back as
 * canceled. The functions at the end derive the keys for packs and cache.
 */
#include "core/service_link.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/log/log_sources.h"
#include "model/log/outside_text.h"
#include "model/packs/pack_loader.h"
#include "model/program/client_error_codes.h"
#include "model/program/file_failure.h"
#include "model/program/languages.h"
#include "model/tasks/task_variables.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <cstdio>
#include <utility>

namespace vars = tasks::vars;

// The host is held by reference and must outlive the link. installation_id_ serves
// decrypt_hardware_name alone; the other ciphers take the identifier from the client.
service_link::service_link(service_host& host, const QByteArray& installation_id)
    : host_(host), installation_id_(installation_id)
{
    // The client is the context: its answers stop with it, which the link owns.
    QObject::connect(&client_, &client::client::canceled, &client_,
                     [this](const client::queued_data& request) { on_canceled(request); });
    QObject::connect(&client_, &client::client::confirmed, &client_,
                     [this](const QString& serial) { on_confirmed(serial); });
    QObject::connect(&client_, &client::client::failed, &client_,
                     [this](const client::queued_data& qd, client::error_codes code, uint descriptive) {
                         on_failed(qd, code, descriptive);
                     });
    QObject::connect(&client_, &client::client::file_received, &client_,
                     [this](const QString& version, const QByteArray& data) { on_file_received(version, data); });
    QObject::connect(&client_, &client::client::update_found, &client_,
                     [this](const QString& serial, const client::update_resp& resp) { on_update_found(serial, resp); });
}

QString service_link::device_type_text(int kind)
{
    switch (kind) {
    case 1:
        return tr("IPC");
    case 2:
        return tr("DVR");
    default:
        return tr("Unknown device type");
    }
}

// log_form picks the lower-case wording that follows a colon in a log line; the other form stands
// alone as a task's result. A status not known here is text from the service, so it is shortened
// before it is shown after "E:".
QString service_link::update_status_text(const QString& status, bool log_form)
{
    if (status == QLatin1String("no_binding"))
        return log_form ? tr("firmwares not assigned") : tr("Firmwares not assigned");
    if (status == QLatin1String("updated"))
        return log_form ? tr("updates not found") : tr("Updates not found");
    if (status == QLatin1String("denied"))
        return log_form ? tr("denied in service") : tr("Denied in service");
    return QStringLiteral("E:%1").arg(log_text::shortened(status));
}

// These names go into log lines and are not translated. The switch has no default, so a compiler
// can warn about a kind added later; the empty return covers a value outside the enumeration.
QString service_link::request_kind_name(client::request_kind kind)
{
    switch (kind) {
    case client::request_kind::update:
        return QStringLiteral("update");
    case client::request_kind::file:
        return QStringLiteral("file");
    case client::request_kind::confirm:
        return QStringLiteral("confirm");
    }
    return {};
}

// The waiter is entered before the client is asked, so that an answer given during the call
// already finds it. When the client refuses, the waiter is taken back, or it would catch the
// answer to a later request for the same serial. False tells the caller that no answer will come.
bool service_link::request_update(const QString& ident, const QString& serial, const client::device_info& device)
{
    expect_answer(client::request_kind::update, serial, ident);
    if (client_.request_update(serial, device))
        return true;
    drop_waiter(client::request_kind::update, serial, ident);
    return false;
}

// Follows the same order as request_update: waiter first, then the request, and the waiter dropped
// again on refusal.
bool service_link::request_confirm(const QString& ident, const QString& serial)
{
    expect_answer(client::request_kind::confirm, serial, ident);
    if (client_.request_confirm(serial))
        return true;
    drop_waiter(client::request_kind::confirm, serial, ident);
    return false;
}

// Lines that want the same version share one download. If two lines ask for one version, the first
// sends the request, the second just joins the list, and on_file_received serves both.
void service_link::request_download(const QString& ident, const QString& serial, const QString& version)
{
    file_waiters_[version].append(file_waiter{ident, host_.current_task_uuid(ident)});
    if (requested_versions_.contains(version))
        return;
    requested_versions_.append(version);
    if (!client_.request_file(serial, version)) {
        // The version is forgotten before the waiters are failed, so a later call can ask for it
        // again instead of joining a request that was not accepted.
        requested_versions_.removeAll(version);
        host_.log_line(core_constants::core_prefix, tr("Can't retrieve file for the requested version"),
                       log_sources::core_tags);
        fail_file_waiters(version, tr("Can't retrieve file for the requested version"), tr("Execution interrupted"));
    }
}

// Looks in three places, cheapest first: data still being written to the cache, a copy extracted
// earlier, then the cache file. An empty result means that the cache cannot supply this version.
QByteArray service_link::cached_firmware(const QString& version)
{
    const auto on_its_way = caching_.constFind(version);
    if (!cache_usable_ || (on_its_way == caching_.cend() && !cache_.contains(version)))
        return {};
    host_.log_line(core_constants::core_prefix, tr("The update is found in the cache"), log_sources::core_tags);
    // Checked against its identifier when it was received.
    if (on_its_way != caching_.cend())
        return *on_its_way;
    // Lines of one run that need the same firmware share one checked copy of it.
    QByteArray data = extracted_.value(version);
    if (!data.isEmpty())
        return data;
    QString give_up;
    using problem = firmware_pack::pack_v3::read_problem;
    // The decryptor receives the session stored with the entry, because the payload's key is
    // derived from it.
    const firmware_pack::pack_v3::firmware_read read =
        cache_.read_firmware(version, [this](const QByteArray& b, quint64 s) { return decrypt_payload(b, s); });
    data = read.image;
    // The read problems are tested before the empty data, so that the log names the file as the
    // cause and not the decryption. The MD5 test comes last, since it needs decrypted data.
    if (read.problem == problem::cut_short)
        give_up = tr("Failed to read the firmware from the cache file %1: the file ends before the firmware's data "
                     "(it was cut short since it was opened).")
                      .arg(cache_.path());
    else if (read.problem == problem::unreadable)
        give_up = tr("Failed to read the cache file %1: %2").arg(cache_.path(), read.cause);
    else if (data.isEmpty())
        give_up = tr("Failed to decrypt the data from the cache file");
    else if (QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()) != version)
        give_up = tr("Failed to extract the data from the cache file: cached update data mismatches target.");
    if (give_up.isEmpty()) {
        extracted_.insert(version, data);
        return data;
    }
    host_.log_line(core_constants::core_prefix, give_up, log_sources::core_tags);
    // One bad entry switches off the whole cache, not just this version: later calls return empty
    // at once and on_file_received adds nothing more, until open_cache succeeds again.
    cache_usable_ = false;
    return {};
}

// The result is also kept in cache_usable_, which decides whether cached_firmware reads the cache
// and on_file_received adds to it. on_cached calls this again with the same path to take in a
// changed file.
bool service_link::open_cache(const QString& path)
{
    // The cache keeps the version-name decryptor for the additions on the writer's thread: it
    // holds the identifier itself, not the client it comes from.
    const QByteArray id = client_.install_id();
    // The second function works out a firmware's size from the stored length and the envelope's
    // tail alone, so the whole payload need not be handed over for it.
    cache_usable_ =
        cache_.open_cache(path, [id](const QByteArray& b) { return decrypt_name(id, b); },
                          {envelope_size_tail, [id](const QByteArray& tail, qint64 stored, quint64 session) {
                               return payload_size(id, tail, stored, session);
                           }});
    return cache_usable_;
}

bool service_link::load_pack(std::shared_ptr<firmware_pack::pack>& pack, const QString& path) const
{
    // A file that cannot be read as a regular one is never opened: a FIFO would hold the open for
    // ever. Its caller names the cause.
    if (file_failure::of_path(path).failed()) {
        pack.reset();
        return false;
    }
    // The two names in a pack are encrypted under different keys, hence the two functions.
    pack = firmware_pack::load(
        path, [this](const QByteArray& b) { return decrypt_hardware_name(b); },
        [this](const QByteArray& b) { return decrypt_version_name(b); });
    // A pack that opened with an error stays in the caller's pointer although the answer is false,
    // so its error code can still be read.
    return pack && pack->error() == 0;
}

// Returns the decrypted firmware, or empty data when it cannot be extracted or fails its check;
// callers need to test for empty before using it.
QByteArray service_link::pack_firmware(const firmware_pack::pack& pack, const QString& version) const
{
    // Exactly 32 lower-case hexadecimal digits, the form toHex gives, so the comparison below can
    // be a plain one. A version with another kind of name, such as "v2.1", holds no checksum and
    // is returned unchecked.
    static const QRegularExpression md5_name(QStringLiteral("^[0-9a-f]{32}$"));
    const QByteArray data =
        pack.extract(version, [this](const QByteArray& b, quint64 s) { return decrypt_payload(b, s); });
    if (data.isEmpty())
        return {};
    // A firmware named by its MD5 must be that file; a damaged one reaches no device.
    if (md5_name.match(version).hasMatch() &&
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()) != version) {
        host_.log_line(
            core_constants::core_prefix,
            tr("Firmware %1 of the pack does not match its identifier; not applied").arg(log_text::shortened(version)),
            log_sources::core_tags);
        return {};
    }
    return data;
}

// Records the task's uuid along with the line, because the line may be on another task by the time
// the answer arrives.
void service_link::expect_answer(client::request_kind kind, const QString& serial, const QString& ident)
{
    service_waiters_.append(service_waiter{kind, serial, ident, host_.current_task_uuid(ident)});
}

// Takes the oldest match, so two lines asking about the same serial are answered in the order they
// asked, one waiter for one answer. Without a match the waiter returned is empty, and since the
// host counts an empty uuid as no task, callers need no separate test.
service_link::service_waiter service_link::take_waiter(client::request_kind kind, const QString& serial)
{
    for (int i = 0; i < service_waiters_.size(); ++i) {
        if (service_waiters_.at(i).kind == kind && service_waiters_.at(i).serial == serial)
            return service_waiters_.takeAt(i);
    }
    return {};
}

// Searches from the end, because the waiter to take back is the one just added; an older one of
// the same line and serial still expects its own answer.
void service_link::drop_waiter(client::request_kind kind, const QString& serial, const QString& ident)
{
    for (int i = service_waiters_.size() - 1; i >= 0; --i) {
        const service_waiter& w = service_waiters_.at(i);
        if (w.kind == kind && w.serial == serial && w.ident == ident) {
            service_waiters_.removeAt(i);
            return;
        }
    }
}

void service_link::finish_waiting_task(const service_waiter& w)
{
    // The flow may have been removed or run again since it asked; then the answer is stale.
    if (host_.current_task_is(w.ident, w.task_uuid))
        host_.finish_task(w.ident);
}

void service_link::on_update_found(const QString& serial, const client::update_resp& resp)
{
    const service_waiter w = take_waiter(client::request_kind::update, serial);
    // l stays null when the answer is stale. The log lines are still written then, but no task is
    // changed.
    const auto l = host_.current_task_is(w.ident, w.task_uuid) ? host_.line_of(w.ident) : nullptr;
    // "pending" without any firmware offers nothing to flash.
    const bool pending = resp.resp == QLatin1String("pending") && !resp.updates.isEmpty();
    if (!pending) {
        // A "pending" answer whose list is empty is treated as "updated", so log and result say
        // that no updates were found.
        const QString status = resp.resp == QLatin1String("pending") ? QStringLiteral("updated") : resp.resp;
        host_.log_line(
            core_constants::core_prefix,
            tr("No updates for the %1: %2").arg(log_text::shortened(serial), update_status_text(status, true)),
            log_sources::core_tags);
        if (l) {
            vars::set_result(*l, update_status_text(status, false), status != QLatin1String("denied"));
            // Tasks that depend on this check have no firmware to work with, so they are cancelled
            // while the check is still the current task.
            if (l->dependent_count() > 0)
                host_.cancel_dependent_tasks(w.ident);
        }
    } else {
        // The log line describes just the first firmware; the whole answer is kept in the offer
        // below.
        const client::update_resp::firmware& e = resp.updates.first();
        host_.log_line(core_constants::core_prefix,
                       tr("Found updated version for %1 (%2, %3 functionality)")
                           .arg(log_text::shortened(serial), device_type_text(e.type), log_text::shortened(e.sdk_type)),
                       log_sources::core_tags);
        if (l) {
            vars::set_result(*l, tr("Update available"), true);
            // The offer stays in the line's state for the steps that follow: on_file_received
            // flashes a line only if its offer contains the version that arrived.
            l->state().offer = std::make_shared<const client::update_resp>(resp);
        }
    }
    // Comes last, so that the result and the offer are in place when the task ends.
    if (l)
        finish_waiting_task(w);
}

void service_link::on_file_received(const QString& version, const QByteArray& data)
{
    host_.log_line(core_constants::core_prefix, tr("Got data for requested version"), log_sources::core_tags);
    // Done before the check, so that a file that fails it can be requested again.
    requested_versions_.removeAll(version);
    // The identifier of a firmware is the MD5 of its file: anything else is not what was offered.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    if (digest != version) {
        const QString text = tr("Downloaded firmware %1 does not match its identifier (MD5 %2)")
                                 .arg(log_text::shortened(version), digest);
        fail_file_waiters(version, text, tr("Firmware data mismatch"));
        return;
    }
    // Skips a version that the cache holds or that is still on its way to it, so that the same
    // firmware is not written twice.
    if (cache_usable_ && !cache_.contains(version) && !caching_.contains(version)) {
        // From here until on_cached removes it, cached_firmware serves the version from this
        // entry, since the cache's tables do not list it yet.
        caching_.insert(version, data);
        const QByteArray id = client_.install_id();
        // The encryption functions hold a copy of the identifier instead of this, as they work on
        // the writer's thread. The last function does use this, to report the outcome to
        // on_cached. Flashing below does not wait for the write.
        cache_writer_.add(
            cache_, version, data, [id](const QByteArray& b) { return encrypt_name(id, b); },
            [id](const QByteArray& b, quint64 s) { return encrypt_payload(id, b, s); }, client_.nonce(),
            [this, version](firmware_pack::pack_v3::add_outcome result, const QString& failure) {
                on_cached(version, result, failure);
            });
    }
    // The list is taken out before the loop, so that a new request for this version made during
    // the calls below starts a list of its own.
    const QList<file_waiter> waiters = file_waiters_.take(version);
    for (const file_waiter& w : waiters) {
        if (!host_.current_task_is(w.ident, w.task_uuid))
            continue;
        const auto l = host_.line_of(w.ident);
        if (l && l->state().offer && client::firmware_list_contains(l->state().offer->updates, version))
            host_.flash_firmware(w.ident, data);
    }
}

void service_link::on_cached(const QString& version, firmware_pack::pack_v3::add_outcome result, const QString& failure)
{
    using outcome = firmware_pack::pack_v3::add_outcome;
    // Removed whether or not the addition succeeded: after a failure the version is no longer
    // served from memory, and a later download may try to cache it again.
    caching_.remove(version);
    // Finding the firmware already there counts as success: the file holds it, and its tables must
    // be read again just as after an addition.
    const bool ok = result == outcome::added || result == outcome::already_held;
    host_.log_line(core_constants::core_prefix,
                   result == outcome::added              ? tr("Firmware cached")
                       : result == outcome::already_held ? tr("Firmware already in the cache: another program added it")
                                                         : tr("Error adding to the cache file: %1").arg(failure),
                   log_sources::core_tags);
    // The file now holds the firmware; the tables learn it (and what others added) by reading it.
    if (ok && cache_usable_ && !open_cache(cache_.path()))
        host_.log_line(core_constants::core_prefix,
                       tr("Failed to read the cache file again after the addition: error code %1; no cache will be "
                          "used.")
                           .arg(cache_error()),
                       log_sources::core_tags);
}

// Releases the lines waiting for the version; those that have moved on to another task are left
// alone.
void service_link::fail_file_waiters(const QString& version, const QString& log_text, const QString& result_text)
{
    const QList<file_waiter> waiters = file_waiters_.take(version);
    for (const file_waiter& w : waiters)
        if (host_.current_task_is(w.ident, w.task_uuid))
            host_.fail_current_task(w.ident, log_text, result_text);
}

void service_link::on_confirmed(const QString& serial)
{
    host_.log_line(core_constants::core_prefix, tr("Confirmed new firmware for %1").arg(log_text::shortened(serial)),
                   log_sources::core_tags);
    const service_waiter w = take_waiter(client::request_kind::confirm, serial);
    if (!host_.current_task_is(w.ident, w.task_uuid))
        return;
    // The empty reason means confirmed. It is reported while the task is still current, before
    // finish_task ends it.
    host_.confirmation_ended(w.ident, QString());
    host_.finish_task(w.ident);
}

void service_link::interrupt_line(const QString& ident, const QString& why)
{
    // Said on the device's own line: the service's failure is logged under the core's name.
    const QString text = why.isEmpty() ? tr("Execution interrupted") : tr("Execution interrupted: %1").arg(why);
    host_.fail_current_task(ident, text, text);
}

// Falls back to a general text when the client was switched off without a cause, so a message
// built from it does not end in nothing.
QString service_link::switched_off_cause() const
{
    const QString cause = client_.disabled_cause();
    return cause.isEmpty() ? tr("communication with the update service is off") : cause;
}

// Stops a flash before it starts when the service is off: the device would run firmware that could
// not be confirmed. True means that the line has been failed and the caller must not go on; false
// covers a working client, an unknown line and a current task of another type.
bool service_link::refuse_unconfirmable_flash(const QString& ident)
{
    const auto l = host_.line_of(ident);
    if (!client_.disabled() || !l || !l->has_current() || l->current_task().type() != core_constants::task_types::flash)
        return false;
    interrupt_line(ident, switched_off_cause());
    return true;
}

// The common end of requests that failed or were canceled. A file request releases the lines
// waiting for its version; the other kinds release one waiter.
void service_link::end_waiting(const client::queued_data& request, const QString& why)
{
    host_.log_line(core_constants::core_prefix,
                   tr("Cancelling task %1 for device %2")
                       .arg(request_kind_name(request.kind), log_text::shortened(request.serial)),
                   log_sources::core_tags);
    if (request.kind == client::request_kind::file) {
        // Every line waiting for this file is released, so none waits for ever.
        requested_versions_.removeAll(request.firmware);
        // Waiters are found by version and not by serial, because the request carries the serial
        // of the first line that asked, while others may have joined it.
        const QList<file_waiter> waiters = file_waiters_.take(request.firmware);
        for (const file_waiter& w : waiters)
            if (host_.current_task_is(w.ident, w.task_uuid))
                interrupt_line(w.ident, why);
        return;
    }
    const service_waiter w = take_waiter(request.kind, request.serial);
    if (!host_.current_task_is(w.ident, w.task_uuid))
        return;
    // An update check has changed nothing on the device, so a plain interruption says enough; a
    // confirmation follows a finished flash and needs the text below.
    if (request.kind != client::request_kind::confirm) {
        interrupt_line(w.ident, why);
        return;
    }
    // The device runs its new firmware, but the service does not know it: the line fails, and
    // says what happened to the device, not only that a task was cut off.
    const QString not_confirmed = why.isEmpty() ? switched_off_cause() : why;
    // Reported before fail_current_task, while the task that asked for the confirmation is still
    // the current one.
    host_.confirmation_ended(w.ident, not_confirmed);
    const QString text = tr("Flashed, but not confirmed: %1").arg(not_confirmed);
    host_.fail_current_task(w.ident, text, text);
}

void service_link::on_canceled(const client::queued_data& request)
{
    // Refused: the service was switched off before the request was made or answered, on purpose
    // or by a failure; the cause (when there is one) says which.
    end_waiting(request, request.cause);
}

// Gives up what is still open except confirmations, whose devices have already been flashed. The
// lines returned are those whose task still waits; they are not failed here, so the caller has to
// end them.
service_requests::given_up service_link::give_up_checks_and_downloads()
{
    given_up lines;
    QList<service_waiter> confirming;
    // exchange empties the list before the loop, and the confirmations are put back afterwards in
    // their old order.
    for (const service_waiter& w : std::exchange(service_waiters_, {})) {
        if (w.kind == client::request_kind::confirm)
            confirming.append(w);
        else if (host_.current_task_is(w.ident, w.task_uuid))
            lines.checks.append(w.ident);
    }
    service_waiters_ = confirming;
    for (const QList<file_waiter>& waiters : std::exchange(file_waiters_, {}))
        for (const file_waiter& w : waiters)
            if (host_.current_task_is(w.ident, w.task_uuid))
                lines.downloads.append(w.ident);
    requested_versions_.clear();
    // The client drops its requests after the waiters are gone, so an answer that still arrives
    // for one of them finds no line to touch.
    client_.drop_requests({client::request_kind::update, client::request_kind::file});
    return lines;
}

service_requests::request_bounds service_link::confirmation_bounds() const
{
    const client::client::limits limits = client_.current_limits();
    return {limits.idle_ms, limits.answer_total_ms};
}

// Runs in a fixed order: log the failure, show it in the windows, end the request's own line, and
// then, for a connection error, switch the client off. descriptive is the service's own code, 0
// when it gave none.
void service_link::on_failed(const client::queued_data& qd, client::error_codes code, uint descriptive)
{
    const QString sub = descriptive == 0 ? tr("none") : client::server_error_text(descriptive, true);
    // The codes alone hide what happened (a missing address, a refused connection): the cause
    // follows them.
    const QString because = qd.cause.isEmpty() ? QString() : tr(": %1").arg(qd.cause);
    // Both texts go in with one arg call, which does not look for placeholders inside what it
    // inserts. The cause is appended after the replacements, so a percent sign in it stays as it
    // is.
    host_.log_line(core_constants::core_prefix,
                   tr("Remote database access failure, code %1, subsequent code is %2: %3, %4")
                           .arg(static_cast<int>(code))
                           .arg(descriptive)
                           .arg(client_error_text_short(code), sub) +
                       because,
                   log_sources::core_tags);
    front_end* const front = host_.windows();
    if (front) {
        // A connection error without a service code gets a plain hint about the connection; other
        // failures show both codes with their texts.
        const QString text = code == client::connection_error && descriptive == 0
            ? tr("Failed to access the service, check your Internet connection.")
            : tr("Remote service error, code %1:%2: \"%3: %4\"")
                  .arg(static_cast<int>(code))
                  .arg(descriptive)
                  .arg(client_error_text(code), client::server_error_text(descriptive, false));
        // The device's address is taken from update requests alone; for the other kinds it stays
        // empty and the serial has to identify the device.
        const QString address = qd.kind == client::request_kind::update ? qd.info.host : QString();
        front->add_problem(QString(), address, qd.serial, text);
    }
    // The cause, or what the codes say when the service answered with one.
    QString why = qd.cause;
    if (why.isEmpty())
        why = descriptive == 0
            ? client_error_text(code)
            : tr("%1: %2").arg(client_error_text(code),
                               client::server_error_text(descriptive, !ui_language().startsWith(QLatin1String("ru"))));
    // Only a connection error switches the service off; an error the service itself reports
    // affects its own request. The state is read before end_waiting and kept, and with the client
    // already off the notices are not repeated.
    const bool switch_off = code == client::connection_error && !client_.disabled();
    if (switch_off) {
        host_.log_line(core_constants::core_prefix,
                       tr("Disabling server communications due to generic network error") + because,
                       log_sources::core_tags);
        // A batch run has no box to show it in, and its devices' lines scroll past on the output.
        if (!front)
            say_on_standard_error(
                tr("the update service is switched off for this run after a failed request: %1; the devices that "
                   "still need it fail without it")
                    .arg(why));
    }
    // The failed request's own line ends first: the switch-off then answers every other one still
    // waiting, those of the same device and kind included.
    end_waiting(qd, why);
    if (!switch_off)
        return;
    // Every request still waiting is answered now, and every one made from now on, with this
    // cause; nothing more reaches the service in this run.
    host_.set_client_disabled(
        true, tr("communication with the update service is off for this run after a failed request: %1").arg(why));
    if (front)
        front->show_message(front_end::box::warning, tr("Communication error"),
                            tr("Due to a communication error with the server, further work with it was "
                               "disabled until the application was restarted."));
}

// Writes the encoded bytes by their count and flushes, so the line appears at once even when the
// stream is buffered.
void service_link::say_on_standard_error(const QString& text)
{
    const QByteArray line = QStringLiteral("tavrine: %1\n").arg(text).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// Every derived key lives in a holder that wipes it: these run at every block of every pack
// and of the cache.
QByteArray service_link::decrypt_hardware_name(const QByteArray& stored) const
{
    const key_material km(installation_id_);
    const secret_bytes key(derive_pack_key(km));
    // The stored name carries its initialisation vector with it, so the two are separated before
    // decrypting.
    const cipher_iv parts = split_cipher_iv(stored);
    return aes_decrypt(parts.ciphertext, key.bytes(), parts.iv).data;
}

QByteArray service_link::decrypt_version_name(const QByteArray& stored) const
{
    return decrypt_name(client_.install_id(), stored);
}

// Static, with the identifier as a parameter, so that the cache can call it from the writer's
// thread without touching the link or its client.
QByteArray service_link::decrypt_name(const QByteArray& install_id, const QByteArray& stored)
{
    const key_material km(install_id);
    const secret_bytes key(derive_key_b(km));
    return envelope_decrypt(stored, key.bytes());
}

// The session must be the one the payload was encrypted under. Another number gives another key,
// and the data cannot be read.
QByteArray service_link::decrypt_payload(const QByteArray& stored, quint64 session) const
{
    const key_material km(client_.install_id());
    const secret_bytes key(derive_session_key(km, session));
    return envelope_decrypt(stored, key.bytes());
}

// Needs the same key as decrypt_payload, although it returns a size and no data.
qint64 service_link::payload_size(const QByteArray& install_id, const QByteArray& tail, qint64 stored, quint64 session)
{
    const key_material km(install_id);
    const secret_bytes key(derive_session_key(km, session));
    return envelope_data_size(tail, stored, key.bytes());
}

// The counterpart of decrypt_name. Both must keep using derive_key_b, or names written to the
// cache could not be read back.
QByteArray service_link::encrypt_name(const QByteArray& install_id, const QByteArray& name)
{
    const key_material km(install_id);
    const secret_bytes key(derive_key_b(km));
    return envelope_encrypt(name, key.bytes());
}

// The counterpart of decrypt_payload. Its session comes from the code that adds the entry, and
// reading the entry needs the same number again.
QByteArray service_link::encrypt_payload(const QByteArray& install_id, const QByteArray& data, quint64 session)
{
    const key_material km(install_id);
    const secret_bytes key(derive_session_key(km, session));
    return envelope_encrypt(data, key.bytes());
}
