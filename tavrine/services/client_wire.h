// The update-service client's side of the network: sends the requests one at a time in the
// order given, whatever their kind or device, so that the service sees exactly one request of the
// tool at a time; bounds each answer in time and size, deciphers it and hands the outcome back.
// It runs on a thread of its own, so the next request leaves as soon as an answer is in, however
// busy the client's (GUI) thread is with other work; only a failed connection holds the next one
// until the client has handled it (resume). send, drop, resume: any thread (they queue to the
// wire's thread); outcomes: the receiver's thread, in the order sent.
#pragma once

#include "model/program/client_error_codes.h"
#include "model/program/client_request.h"
#include "services/service_protocol.h"
#include "services/update_resp.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <optional>

namespace client {

// How one request ended on the wire.
struct wire_outcome {
    // silent: nothing came for the idle time (begun: after the answer had begun).
    enum class trouble { none, too_large, timed_out, silent, network };

    quint64 id = 0;  // the request's
    trouble why = trouble::none;
    bool begun = false;  // with silent
    int idle_ms = 0;  // with silent: the request's idle time
    QString network_error;  // the network layer's text, with trouble::network
    // With trouble::network, an error status the service answered with (0: none) and its reason
    // phrase; the network layer's own text for it names the request's address, which carries the
    // installation's token.
    int http_status = 0;
    QString http_reason;
    // Set when the request failed: the failure's code and the service's sub-code.
    std::optional<failure> failed;
    update_resp update;  // an update query's answer
    QByteArray data;  // a file answer's deciphered bytes
};

// Carries a wire_outcome to the client's thread, ahead of the ordinary events queued there.
class wire_outcome_event : public QEvent {
public:
    static QEvent::Type kind();
    explicit wire_outcome_event(wire_outcome o) : QEvent(kind()), outcome(std::move(o)) { }
    wire_outcome outcome;
};

class client_wire {
public:
    struct request {
        quint64 id = 0;  // the sender's, carried by the outcome
        // Parsed by the sender, so that the wire's thread spends no time on it between an answer
        // and the next request. Empty: the request cannot be sent and fails in its turn with
        // unsent_cause.
        QUrl url;
        QString unsent_cause;
        request_kind kind = request_kind::update;
        QByteArray install_id;  // deciphers the answers
        quint64 nonce = 0;  // keys a file answer together with install_id
        int idle_ms = 0;
        int total_ms = 0;
        int ms_per_mib = 0;  // a file's time per MiB it announces
        qint64 max_bytes = 0;
    };

    // Outcomes go to receiver as wire_outcome_event, one per request, in the order sent; the
    // receiver outlives the wire.
    explicit client_wire(QObject* receiver);
    // Ends the wire's thread; a request still on the wire is dropped without an outcome.
    ~client_wire();
    client_wire(const client_wire&) = delete;
    client_wire& operator=(const client_wire&) = delete;

    // False when no thread could be started for the wire: nothing sent would ever be answered.
    bool running() const { return thread_.isRunning(); }
    // Queues r behind the requests sent before it; one is on the wire at a time.
    void send(const request& r);
    // Drops the requests of those kinds sent so far, on the wire or waiting, without an outcome;
    // the others keep their turns.
    void drop(const QList<request_kind>& kinds);
    // After an outcome that failed as a connection error the wire sends nothing until this is
    // called: the failure may switch the service off, and then what waits behind it must never
    // reach the service. Call it once that outcome has been handled (and what must not go,
    // dropped).
    void resume();

private:
    class worker;
    QThread thread_;
    worker* worker_;  // lives on thread_, deleted there when it ends
};

}  // namespace client
