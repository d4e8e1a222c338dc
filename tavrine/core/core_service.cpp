// Answers of the update service and of the self-updater.
#include "core/core.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "model/log/log_sources.h"
#include "model/program/client_error_codes.h"
#include "model/tasks/task_variables.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <cstdio>

namespace vars = tasks::vars;

// Matches the update service's answers to the lines that asked, and steers the tool's own update.
// Update and confirmation requests are remembered by kind and serial, file requests by firmware
// version, so that several lines can share one download. An answer, cancellation or failure first
// takes its waiters out, then touches a line only if the task that asked is still its current one.
// Failures end in the cancellation path, so both release lines the same way. The updater's
// handlers ask the user, start the download and install only while no task runs.
QString core::update_status_text(const QString& status, bool log_form)
{
    if (status == QLatin1String("no_binding"))
        return log_form ? tr("firmwares not assigned") : tr("Firmwares not assigned");
    if (status == QLatin1String("updated"))
        return log_form ? tr("updates not found") : tr("Updates not found");
    if (status == QLatin1String("denied"))
        return log_form ? tr("denied in service") : tr("Denied in service");
    // A status not listed above is shown raw: "busy" becomes "E:busy".
    return QStringLiteral("E:%1").arg(status);
}

QString core::request_kind_name(client::request_kind kind)
{
    switch (kind) {
    case client::request_kind::update:
        return QStringLiteral("update");
    case client::request_kind::file:
        return QStringLiteral("file");
    case client::request_kind::confirm:
        return QStringLiteral("confim");
    }
    return {};
}

// Stores the uuid of the line's current task, so it has to run while the asking task is still
// current; the answer is later judged against that uuid.
void core::expect_answer(client::request_kind kind, const QString& serial, const QString& ident)
{
    service_waiters_.append(service_waiter{kind, serial, ident, current_task_uuid(ident)});
}

// Searches from the front, so of two waiters with the same kind and serial the earlier one gets
// the first answer. With no match a default waiter comes back; the callers do not test for that
// but let current_task_is judge its ident and uuid.
core::service_waiter core::take_waiter(client::request_kind kind, const QString& serial)
{
    for (int i = 0; i < service_waiters_.size(); ++i) {
        if (service_waiters_.at(i).kind == kind && service_waiters_.at(i).serial == serial)
            return service_waiters_.takeAt(i);
    }
    return {};
}

// Withdraws the newest matching entry, and at most one, whereas take_waiter hands out the oldest.
// The ident is compared too, so another line waiting on the same serial keeps its place.
void core::drop_waiter(client::request_kind kind, const QString& serial, const QString& ident)
{
    for (int i = service_waiters_.size() - 1; i >= 0; --i) {
        const service_waiter& w = service_waiters_.at(i);
        if (w.kind == kind && w.serial == serial && w.ident == ident) {
            service_waiters_.removeAt(i);
            return;
        }
    }
}

void core::finish_waiting_task(const service_waiter& w)
{
    // The flow may have been removed or run again since it asked; then the answer is stale.
    if (current_task_is(w.ident, w.task_uuid))
        manager_.task_finished(w.ident);
}

void core::on_client_update_found(QString serial, client::update_resp resp)
{
    const service_waiter w = take_waiter(client::request_kind::update, serial);
    // Null for a stale answer: the log lines below are still written, but no line gets a result or
    // an offer.
    const auto l = current_task_is(w.ident, w.task_uuid) ? line_of(w.ident) : nullptr;
    // "pending" without any firmware offers nothing to flash.
    const bool pending = resp.resp == QLatin1String("pending") && !resp.updates.isEmpty();
    if (!pending) {
        // A "pending" with an empty list is treated as "updated", so the user reads "Updates not
        // found".
        const QString status = resp.resp == QLatin1String("pending") ? QStringLiteral("updated") : resp.resp;
        log_line(core_constants::core_prefix,
                 tr("No updates for the %1: %2").arg(serial, update_status_text(status, true)), log_sources::core_tags);
        if (l) {
            // Finding no update still passes true; false goes with "denied" alone. Dependent tasks
            // are cancelled in either case, because there is no firmware for them to work on.
            vars::set_result(*l, update_status_text(status, false), status != QLatin1String("denied"));
            if (l->dependent_count() > 0)
                cancel_dependent_tasks(w.ident);
        }
    } else {
        const client::update_resp::firmware& e = resp.updates.first();
        log_line(
            core_constants::core_prefix,
            tr("Found updated version for %1 (%2, %3 functionality)").arg(serial, device_type_text(e.type), e.sdk_type),
            log_sources::core_tags);
        if (l) {
            vars::set_result(*l, tr("Update available"), true);
            // The whole answer is kept, not just the first firmware, which is the one named in the
            // log.
            l->state().offer = std::make_shared<const client::update_resp>(resp);
        }
    }
    if (l)
        finish_waiting_task(w);
}

void core::on_client_file_received(QString version, QByteArray data)
{
    log_line(core_constants::core_prefix, tr("Got data for requested version"), log_sources::core_tags);
    // Done before the digest is compared, so the version stops counting as requested even when its
    // data is rejected.
    requested_versions_.removeAll(version);
    // The identifier of a firmware is the MD5 of its file: anything else is not what was offered.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    // toHex gives lower-case digits and the comparison is case-sensitive. Empty data, for example,
    // hashes to d41d8cd98f00b204e9800998ecf8427e and passes only under that identifier.
    if (digest != version) {
        const QString text = tr("Downloaded firmware %1 does not match its identifier (MD5 %2)").arg(version, digest);
        fail_file_waiters(version, text, tr("Firmware data mismatch"));
        return;
    }
    if (cache_usable_ && !cache_.contains(version)) {
        // A failed addition is only logged: the waiting lines below are flashed from the data in
        // memory, not from the cache.
        const bool cached = cache_.add_firmware(
            version, data, [this](const QByteArray& b) { return encrypt_name(b); },
            [this](const QByteArray& b, quint64 s) { return encrypt_payload(b, s); }, client_.nonce());
        log_line(core_constants::core_prefix,
                 cached ? tr("Firmware cached") : tr("Error adding to the cache file: %1").arg(cache_.add_failure()),
                 log_sources::core_tags);
    }
    // take removes the list as it returns it, so each waiter is served once and the loop runs over
    // a list that nothing else changes.
    const QList<file_waiter> waiters = file_waiters_.take(version);
    for (const file_waiter& w : waiters) {
        if (!current_task_is(w.ident, w.task_uuid))
            continue;
        const auto l = line_of(w.ident);
        // The line's offer may have been replaced since the request, so the data is flashed only
        // if the offer still names this version.
        if (l && client::firmware_list_contains(offered_firmware(*l), version))
            flash_firmware(w.ident, data);
    }
}

// Fails each line that still waits for the version. The list is taken out first, and waiters whose
// task has changed are dropped without a message.
void core::fail_file_waiters(const QString& version, const QString& log_text, const QString& result_text)
{
    const QList<file_waiter> waiters = file_waiters_.take(version);
    for (const file_waiter& w : waiters)
        if (current_task_is(w.ident, w.task_uuid))
            fail_current_task(w.ident, log_text, result_text);
}

void core::on_client_confirmed(QString serial)
{
    log_line(core_constants::core_prefix, tr("Confirmed new firmware for %1").arg(serial), log_sources::core_tags);
    // No result text is written here; the waiting task is simply ended if it is still the current
    // one.
    finish_waiting_task(take_waiter(client::request_kind::confirm, serial));
}

// Ends the line's current task with a failed result. It does not check which task that is, so
// callers test current_task_is first.
void core::cancel_line(const QString& ident, const QString& cause)
{
    const auto l = line_of(ident);
    if (!l)
        return;
    vars::set_result(*l, cause.isEmpty() ? tr("Execution interrupted") : tr("Execution interrupted: %1").arg(cause),
                     false);
    // Dependants go before task_finished, so that work relying on this task is already called off
    // when the manager hears that it ended.
    cancel_dependent_tasks(ident);
    manager_.task_finished(ident);
}

void core::on_client_canceled(client::queued_data request)
{
    log_line(core_constants::core_prefix,
             tr("Cancelling task %1 for device %2").arg(request_kind_name(request.kind), request.serial),
             log_sources::core_tags);
    if (request.kind == client::request_kind::file) {
        // Every line waiting for this file is released, so none waits for ever.
        requested_versions_.removeAll(request.firmware);
        const QList<file_waiter> waiters = file_waiters_.take(request.firmware);
        for (const file_waiter& w : waiters)
            if (current_task_is(w.ident, w.task_uuid))
                cancel_line(w.ident, request.cause);
        return;
    }
    // Other kinds release one waiter per request, the oldest match, unlike a file, whose waiters
    // all go together.
    const service_waiter w = take_waiter(request.kind, request.serial);
    if (current_task_is(w.ident, w.task_uuid))
        cancel_line(w.ident, request.cause);
}

// Reports a failed request to the log and, with windows, to the problem list, then lets
// on_client_canceled release whoever waits for it.
void core::on_client_failed(client::queued_data qd, client::error_codes code, uint descriptive)
{
    const QString sub = descriptive == 0 ? tr("none") : client::server_error_text(descriptive, true);
    // The codes alone hide what happened (a missing address, a refused connection): the cause
    // follows them.
    const QString because = qd.cause.isEmpty() ? QString() : tr(": %1").arg(qd.cause);
    log_line(core_constants::core_prefix,
             tr("Remote database access failure, code %1, subsequent code is %2: %3, %4")
                     .arg(static_cast<int>(code))
                     .arg(descriptive)
                     .arg(client_error_text_short(code), sub) +
                 because,
             log_sources::core_tags);
    if (front_) {
        // A connection error without a server code gets plain advice. Otherwise both codes are
        // shown: 5 with a subsequent 403 would read "code 5:403".
        const QString text = code == client::connection_error && descriptive == 0
            ? tr("Failed to access the service, check your Internet connection.")
            : tr("Remote service error, code %1:%2: \"%3: %4\"")
                  .arg(static_cast<int>(code))
                  .arg(descriptive)
                  .arg(client_error_text(code), client::server_error_text(descriptive, false));
        const QString address = qd.kind == client::request_kind::update ? qd.info.host : QString();
        front_->add_problem(QString(), address, qd.serial, text);
    }
    // Once the client is disabled, further connection errors skip this block, so a row of failing
    // requests brings up the message once.
    if (code == client::connection_error && !client_.disabled()) {
        set_client_disabled(true, qd.cause);
        log_line(core_constants::core_prefix,
                 tr("Disabling server communications due to generic network error") + because, log_sources::core_tags);
        if (front_)
            front_->show_message(front_end::box::warning, tr("Communication error"),
                                 tr("Due to a communication error with the server, further work with it was "
                                    "disabled until the application was restarted."));
    }
    // The cause travels along in qd: "timeout" would leave the line with "Execution interrupted:
    // timeout".
    on_client_canceled(qd);
}

void core::on_updater_new_update_available(updater::update_info info)
{
    log_line(core_constants::core_prefix, tr("Build %1 is available for updating.").arg(info.latest),
             log_sources::core_tags);
    // The question is a window's; without one the announcement is only logged.
    if (!front_)
        return;
    const front_end::answer a = front_->ask(
        tr("Update available"),
        tr("<h3>Build %1 is available for updating.</h3>\nUpdate now?<br>\nIf you choose \"No\" the application will "
           "be updated on the next start.<br>\nIf you choose \"Cancel\" the update checking will be disabled.")
            .arg(info.latest),
        updater::changelog_html(info), true);
    if (a == front_end::answer::cancel) {
        updater_->stop();
        front_->show_message(front_end::box::information, tr("Application update"),
                             tr("Update checking is disabled until next start."));
        return;
    }
    // Counted after the question is answered, since tasks may start or end while it is open.
    const bool running = manager_.running_count() > 0;
    if (a == front_end::answer::yes && running)
        front_->show_message(front_end::box::information, tr("Application update"),
                             tr("Tasks are in progress at the moment, the update will be postponed until a restart."));
    // True means a postponed installation: "No" gives true, "Yes" gives false when idle and true
    // while tasks run. "Cancel" has already returned.
    updater_->download(a != front_end::answer::yes || running);
}

void core::on_updater_downloaded()
{
    if (updater_->postponed())
        return;
    // Tested again because a task may have started while the download ran.
    if (manager_.running_count() > 0) {
        const QString text = tr("Tasks are in progress at the moment, the update will be postponed until a restart.");
        log_line(core_constants::core_prefix, text, log_sources::core_tags);
        if (front_)
            front_->show_message(front_end::box::information, tr("Application update"), text);
        return;
    }
    // The program quits only when install_now reports success; otherwise it keeps running.
    if (updater_->install_now())
        QCoreApplication::quit();
}

// The log gets the warning in every mode. A front end shows it as well, and stderr receives it
// only outside window mode.
void core::on_updater_warning(QString title, QString text)
{
    log_line(core_constants::core_prefix, QStringLiteral("%1: %2").arg(title, text), log_sources::core_tags);
    if (front_) {
        front_->show_message(front_end::box::warning, title, text);
        return;
    }
    if (!is_window_mode()) {
        const QByteArray line = (title + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        // Flushed at once, so that the text is out even if the program ends soon afterwards.
        std::fflush(stderr);
    }
}
