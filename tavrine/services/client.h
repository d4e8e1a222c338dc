// The client of the firmware update service: asks whether newer firmware exists for a device,
// fetches firmware files and confirms upgrades, one request at a time in the order made
// (client_wire.h), or answers the same calls from the offline firmware list. GUI thread only; the
// requests themselves travel on the wire's thread.
#pragma once

#include "model/log/loggable.h"
#include "model/program/client_error_codes.h"
#include "model/program/client_request.h"
#include "services/client_wire.h"
#include "services/offline_firmwares.h"
#include "services/service_protocol.h"
#include "services/update_resp.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace client {

// Text of a service error sub-code, English or Russian.
QString server_error_text(uint sub_code, bool english);

class client : public QObject, public loggable {
    Q_OBJECT

public:
    // The records of the namespace under the class's own name, so that client::queued_data
    // means the same inside the class as outside it.
    using device_info = ::client::device_info;
    using queued_data = ::client::queued_data;
    using error_codes = ::client::error_codes;
    using update_resp = ::client::update_resp;

    // Each request ends at the latest after this long without any data moving; a request
    // that runs out of it fails as a connection error, said as no answer within that time.
    static constexpr int default_timeout_ms = 30000;

    // How long a request may take in all and how large its answer may be. A request that runs
    // out of time fails as a connection error, one whose answer is (or is announced) larger
    // than allowed as a malformed answer; either way the next request is sent.
    struct limits {
        int idle_ms = default_timeout_ms;
        int answer_total_ms = 4 * default_timeout_ms;  // update and confirm
        int file_total_ms = 10 * 60 * 1000;  // a file's floor...
        int file_ms_per_mib = 1000;  // ...plus this much per MiB its answer announces
        qint64 answer_max_bytes = qint64(1) << 20;  // update and confirm
        qint64 file_max_bytes = qint64(1) << 30;
    };

    client();
    ~client() override;

    // Stores the program identity and the installation's credentials; with offline_database
    // set, answers every later request from the offline firmware list, loaded here.
    bool setup(const QString& identity, const QByteArray& install_id, quint64 nonce, const QByteArray& install_key,
               bool offline_database);
    // Until this is called there is no service to talk to: requests then fail as connection
    // errors without touching the network.
    void set_server(const QHostAddress& address, quint16 port);
    // The idle time, and four times it as the whole time of an update or confirm request.
    void set_timeout(int milliseconds);
    void set_limits(const limits& bounds) { limits_ = bounds; }
    limits current_limits() const { return limits_; }
    // The largest firmware answer accepted (a setting of the tool); other limits stay.
    void set_max_file_size(qint64 bytes) { limits_.file_max_bytes = bytes; }

    // cause: why the service was switched off (a network failure, offline mode), carried by
    // every request refused while it stays off; empty when no reason is to be told. Switching it
    // off answers every request still waiting (queued, or on the wire) with canceled at once, in
    // the order made, before this returns; none of them reaches the service afterwards.
    void set_disabled(bool disabled, const QString& cause = QString());
    bool disabled() const { return disabled_; }
    // The cause given with the switch-off; empty while on, or when none was given.
    QString disabled_cause() const { return disabled_cause_; }

    QByteArray install_id() const { return installation_.id; }
    quint64 nonce() const { return installation_.nonce; }

    bool request_update(const QString& serial, const device_info& device);
    bool request_file(const QString& serial, const QString& version);
    bool request_confirm(const QString& serial);
    // Forgets the requests of those kinds made so far, queued or on the wire: none of them is
    // answered, failed or canceled any more. The others keep their turns.
    void drop_requests(const QList<request_kind>& kinds);

    bool load_offline_database();

signals:
    // descriptive: the service's sub-code, 0 when there is none.
    void failed(client::queued_data data, client::error_codes code, uint descriptive = 0);
    void canceled(client::queued_data request);
    void update_found(QString serial, client::update_resp resp);
    void file_received(QString version, QByteArray data);
    void confirmed(QString serial);

protected:
    bool event(QEvent* e) override;

private:
    queued_data make_request(request_kind kind, const QString& serial) const;
    void enqueue(const queued_data& request);
    // Hands the request to the wire, which sends it in its turn.
    void send(quint64 id, const queued_data& request);
    // A request's outcome, from the wire; take_outcome answers it.
    void got_outcome(const wire_outcome& outcome);
    void take_outcome(const wire_outcome& outcome);
    // Answers every request still waiting with canceled and drops them from the wire.
    void cancel_waiting();
    // cause: queued_data::cause of the failed request.
    void fail(quint64 id, error_codes code, uint sub_code, const QString& cause = QString());

    bool offline_update(const QString& serial, const device_info& device);
    bool offline_file(const QString& serial, const QString& version);
    bool offline_confirm(const QString& serial);

    QHostAddress address_;
    quint16 port_ = 0;
    bool disabled_ = false;
    QString disabled_cause_;
    bool warned_no_server_ = false;
    limits limits_;
    // Every request handed to the wire and not yet ended, by its number.
    QHash<quint64, queued_data> waiting_;
    quint64 next_id_ = 1;
    installation installation_;
    bool offline_ = false;
    offline_firmwares offline_firmwares_;
    // Last: it ends its thread before the members above go.
    client_wire wire_;
};

}  // namespace client

Q_DECLARE_METATYPE(client::queued_data)
Q_DECLARE_METATYPE(client::error_codes)
