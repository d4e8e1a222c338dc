// Client of the maker's JSON-RPC 2.0 registration service: one synchronous call at a time,
// bounded in time. A call runs on its caller's thread and processes that thread's events while
// it waits, so other slots may run meanwhile. One object per thread; the endpoint default may
// be set from any thread.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class rpc {
public:
    // The outcome of one call.
    class response {
    public:
        // A failure.
        response(int code, const QString& message);
        // A result that is no JSON object.
        explicit response(const QVariant& value);
        // A result that is a JSON object.
        explicit response(const QVariantMap& members);

        QVariant value() const { return value_; }
        QVariant member(const QString& key, const QVariant& fallback = {}) const;

        int code = 0;  // 0 when a JSON-RPC reply to this request arrived, -1 otherwise
        QString message;  // "Not a valid JsonRPC response" with code -1
        QVariantMap members;

    private:
        QVariant value_;
    };

    static constexpr int default_timeout_ms = 30000;
    // A reply is a small JSON document; a larger answer is no reply.
    static constexpr qint64 answer_max_bytes = qint64(1) << 20;

    // Starts with the process-wide default endpoint and the id counter at 0.
    rpc();
    virtual ~rpc();
    rpc(const rpc&) = delete;
    rpc& operator=(const rpc&) = delete;

    // Sends the method with its parameters and waits for the reply, at most the time-out; a
    // call that runs out of it ends as a failure. Without an endpoint it fails at once.
    response call(const QString& method, const QVariantList& params);

    void set_endpoint(const QString& endpoint) { endpoint_ = endpoint; }
    QString endpoint() const { return endpoint_; }
    void set_timeout(int milliseconds) { timeout_ms_ = milliseconds; }

    // There is no built-in service: until the installation names one, the default is empty and
    // every call fails without touching the network.
    static void set_default_endpoint(const QString& endpoint);
    static QString default_endpoint();
    // "http://<address>:<port>/inrpcapi/"; empty for a null address.
    static QString endpoint_for(const QHostAddress& address, quint16 port);

    // The request document: "jsonrpc" "2.0", "id", "method", "params", in Qt's indented form.
    static QByteArray request_body(int id, const QString& method, const QVariantList& params);
    // The reply to the request with this id: a JSON object with "jsonrpc" equal to "2.0" and an
    // "id" equal to expected_id, else the failure.
    static response parse_response(const QByteArray& body, int expected_id);

private:
    QNetworkAccessManager network_;
    QString endpoint_;
    int counter_ = 0;
    int timeout_ms_ = default_timeout_ms;
};
