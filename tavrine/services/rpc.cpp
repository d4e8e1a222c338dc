#include "services/rpc.h"

#include "model/json/outside_json.h"
#include "services/http_address.h"
#include "services/reply_guard.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const char* const not_a_response = "Not a valid JsonRPC response";

QMutex default_endpoint_lock;
QString default_endpoint_value;

// An HTTP answer that arrived whole, whatever its status: a JSON-RPC error may come with any.
// Refused, reset or cut-off connections and protocol failures are no answer.
bool answered_in_full(const QNetworkReply* reply)
{
    const int error = reply->error();
    const bool content_or_server_error = (error >= 201 && error <= 299) || (error >= 401 && error <= 499);
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
        (error == QNetworkReply::NoError || content_or_server_error);
}

rpc::response failure()
{
    return rpc::response(-1, QString::fromLatin1(not_a_response));
}

}  // namespace

rpc::response::response(int code, const QString& message) : code(code), message(message) { }

rpc::response::response(const QVariant& value) : value_(value) { }

rpc::response::response(const QVariantMap& members) : members(members) { }

QVariant rpc::response::member(const QString& key, const QVariant& fallback) const
{
    return members.value(key, fallback);
}

// The Qt network logging rules stay as they are: the registration service is plain HTTP, and
// switching off TLS warnings would hide them from every other connection of the process.
rpc::rpc() : endpoint_(default_endpoint()) { }

rpc::~rpc() = default;

void rpc::set_default_endpoint(const QString& endpoint)
{
    QMutexLocker locker(&default_endpoint_lock);
    default_endpoint_value = endpoint;
}

QString rpc::default_endpoint()
{
    QMutexLocker locker(&default_endpoint_lock);
    return default_endpoint_value;
}

QString rpc::endpoint_for(const QHostAddress& address, quint16 port)
{
    return services::http_address(address, port, QStringLiteral("/inrpcapi/"));
}

QByteArray rpc::request_body(int id, const QString& method, const QVariantList& params)
{
    QJsonArray array;
    for (const QVariant& param : params)
        array.append(QJsonValue::fromVariant(param));
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), array}};
    return QJsonDocument(request).toJson();
}

rpc::response rpc::parse_response(const QByteArray& body, int expected_id)
{
    const QJsonDocument document = json::from_outside(body);
    if (!document.isObject())
        return failure();
    const QJsonObject reply = document.object();
    const QJsonValue version = reply.value(QLatin1String("jsonrpc"));
    const QJsonValue id = reply.value(QLatin1String("id"));
    // A reply to some other request, or from something that does not speak JSON-RPC 2.0, must
    // not pass for the answer to this one.
    if (!version.isString() || version.toString() != QLatin1String("2.0") || !id.isDouble() ||
        id.toDouble() != double(expected_id))
        return failure();
    const QJsonValue result = reply.value(QLatin1String("result"));
    if (result.isObject())
        return response(result.toObject().toVariantMap());
    return response(result.toVariant());
}

rpc::response rpc::call(const QString& method, const QVariantList& params)
{
    const int id = ++counter_;
    if (endpoint_.isEmpty())
        return failure();

    QNetworkRequest request{QUrl(endpoint_)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network_.post(request, request_body(id, method, params));
    reply_guard::bounds bounds;
    bounds.max_bytes = answer_max_bytes;
    bounds.total_ms = timeout_ms_;
    reply_guard::attach(reply, bounds);

    // A nested loop rather than polling: it wakes when the reply ends, or when its guard ends
    // it at the deadline, and in the meantime serves the thread's other events as the polling
    // did.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
    }

    const QByteArray body = reply_guard::take_body(reply);
    const bool answered = reply_guard::of(reply) == reply_guard::verdict::none && answered_in_full(reply);
    reply->deleteLater();
    if (!answered)
        return failure();
    return parse_response(body, id);
}
