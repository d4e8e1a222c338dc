// The tool's link to the update service: the update checks, firmware downloads and confirmations
// that a line's task asks for and the answers that conclude them, the firmware cache that the
// downloads fill, and the installation's ciphers that the cache and firmware packs are read with.
// Built by the core, which hands it to the flow runner as the lines' service_requests; it hears
// its client's answers itself. GUI thread.
#pragma once

#include "core/firmware_cache_writer.h"
#include "core/pack_loader.h"
#include "core/service_host.h"
#include "core/service_requests.h"
#include "model/packs/pack_v3.h"
#include "services/client.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace firmware_pack {
class pack;
}

class service_link final : public service_requests, public pack_loader {
    // The texts are the core's: they keep the translation context they always had.
    Q_DECLARE_TR_FUNCTIONS(core)

public:
    // installation_id: the installation identifier that firmware hardware names are keyed with.
    // Hears the client's answers from here on.
    service_link(service_host& host, const QByteArray& installation_id);
    service_link(const service_link&) = delete;
    service_link& operator=(const service_link&) = delete;

    client::client& service_client() { return client_; }
    const client::client& service_client() const { return client_; }

    // Asks for the firmware offered to the device of serial; the answer ends the line's current
    // task. False when the request could not be made (nothing is then awaited).
    bool request_update(const QString& ident, const QString& serial, const client::device_info& device) override;
    // Asks to confirm the device's new firmware; likewise.
    bool request_confirm(const QString& ident, const QString& serial) override;
    // Gets the firmware version for the line's current task: one download per version however
    // many lines wait for it; the waiting lines flash it when it arrives, or fail when it cannot.
    void request_download(const QString& ident, const QString& serial, const QString& version) override;
    // The firmware version from the cache, checked against its identifier; empty when the cache
    // lacks it or is unusable (a copy that fails the check makes it unusable).
    QByteArray cached_firmware(const QString& version) override;
    // Ends the line's flash of the service's firmware while the service is switched off.
    bool refuse_unconfirmable_flash(const QString& ident) override;
    // Forgets the firmware taken from the cache during the run that ended.
    void forget_run_firmware() override { extracted_.clear(); }
    // The lines whose current task waits for an update check or a download, which none of them
    // hears any more; those requests are dropped, queued or on the wire. Confirmations stay.
    given_up give_up_checks_and_downloads() override;
    // The client's bounds of a confirmation.
    request_bounds confirmation_bounds() const override;

    // Opens the cache file with this installation's ciphers; the cache is usable when it did.
    bool open_cache(const QString& path);
    int cache_error() const { return cache_.error(); }
    // What the last open that failed found, and in words.
    firmware_pack::pack_v3::open_problem cache_problem() const { return cache_.problem(); }
    QString cache_problem_text() const { return cache_.problem_text(); }
    // Cuts a cache file that was found cut short back to its whole blocks; false with the cause.
    bool keep_whole_cache_blocks(QString& failure) { return cache_.keep_whole_blocks(failure); }
    // No cache is used from now on.
    void drop_cache() { cache_usable_ = false; }
    // Runs then once the firmware received so far is in the cache file (or failed to get there):
    // the additions run on a thread of their own, and a program that ends before they do would
    // not say how they ended.
    void when_cache_written(const std::function<void()>& then) { cache_writer_.when_idle(then); }
    // The program ends: drops the additions to the cache not made yet (firmware_cache_writer::
    // stop); how many were dropped.
    int end_cache_writing() { return cache_writer_.stop(); }

    // Opens a firmware pack with this installation's ciphers.
    bool load_pack(std::shared_ptr<firmware_pack::pack>& pack, const QString& path) const override;
    // The firmware version of the pack, checked against its identifier where it is named by its
    // MD5; empty when it cannot be extracted or fails the check (logged).
    QByteArray pack_firmware(const firmware_pack::pack& pack, const QString& version) const override;

    // The client's answers (the client's signals reach them).
    void on_canceled(const client::queued_data& request);
    void on_confirmed(const QString& serial);
    void on_failed(const client::queued_data& qd, client::error_codes code, uint descriptive);
    void on_file_received(const QString& version, const QByteArray& data);
    void on_update_found(const QString& serial, const client::update_resp& resp);

private:
    // A service request whose answer concludes one task of one flow. The client answers in
    // the order asked, so the first waiter of a kind and serial is the one an answer is for;
    // lines that share a serial still get their own answers.
    struct service_waiter {
        client::request_kind kind = client::request_kind::update;
        QString serial;
        QString ident;
        QString task_uuid;
    };
    struct file_waiter {
        QString ident;
        QString task_uuid;
    };

    static QString device_type_text(int kind);
    static QString update_status_text(const QString& status, bool log_form);
    static QString request_kind_name(client::request_kind kind);

    void expect_answer(client::request_kind kind, const QString& serial, const QString& ident);
    // The waiter an answer of this kind and serial belongs to; an empty ident when none.
    service_waiter take_waiter(client::request_kind kind, const QString& serial);
    void drop_waiter(client::request_kind kind, const QString& serial, const QString& ident);
    void finish_waiting_task(const service_waiter& w);
    // Ends the current task of the lines that wait for the request, which failed or was refused;
    // why: why, when known.
    void end_waiting(const client::queued_data& request, const QString& why);
    // Ends the line's current task as interrupted, and says why on the line.
    void interrupt_line(const QString& ident, const QString& why);
    // Why the service is off, for a line it leaves undone.
    QString switched_off_cause() const;
    void fail_file_waiters(const QString& version, const QString& log_text, const QString& result_text);
    // A line "tavrine: text" on standard error.
    static void say_on_standard_error(const QString& text);

    QByteArray decrypt_hardware_name(const QByteArray& stored) const;
    QByteArray decrypt_version_name(const QByteArray& stored) const;
    QByteArray decrypt_payload(const QByteArray& stored, quint64 session) const;
    // Static: they run on the cache writer's thread, with the installation identifier they are given.
    static QByteArray encrypt_name(const QByteArray& install_id, const QByteArray& name);
    static QByteArray decrypt_name(const QByteArray& install_id, const QByteArray& stored);
    static QByteArray encrypt_payload(const QByteArray& install_id, const QByteArray& data, quint64 session);
    // The size of the firmware a cached payload of stored bytes holds, from its last bytes.
    static qint64 payload_size(const QByteArray& install_id, const QByteArray& tail, qint64 stored, quint64 session);
    // The end of a firmware's addition to the cache.
    void on_cached(const QString& version, firmware_pack::pack_v3::add_outcome result, const QString& failure);

    service_host& host_;
    QByteArray installation_id_;
    firmware_pack::pack_v3 cache_;
    bool cache_usable_ = true;
    QStringList requested_versions_;
    // Firmware taken from the cache during the current run, by identifier; dropped when the
    // last flow ends.
    QHash<QString, QByteArray> extracted_;
    // Firmware received and on its way into the cache, by identifier: lines that need it
    // meanwhile take it from here.
    QHash<QString, QByteArray> caching_;
    QList<service_waiter> service_waiters_;
    QMap<QString, QList<file_waiter>> file_waiters_;
    // After the members its outcomes reach, so it goes (and waits for its thread) before them.
    firmware_cache_writer cache_writer_;
    // Last, so it goes first: no answer of its reaches the waiters above as they go.
    client::client client_;
};
