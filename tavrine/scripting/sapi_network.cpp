// The network operations of the scripting API. Each call makes its own network objects on the
// calling thread and waits for them while processing that thread's events.
#include "scripting/sapi.h"

#include "model/json/outside_json.h"
#include "model/program/program_folders.h"
#include "services/reply_guard.h"
#include "services/rpc.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <memory>

const QString sapi::http_limit_setting = QStringLiteral("script_http_limit_mib");

// A null post_data makes a GET, any other pointer a form POST. The call returns only once the
// reply has finished or been aborted, and sorts the ending into one fetch_failure. An HTTP error
// such as 404 sets both failure and body (the error's page), so a caller that needs a whole answer
// must test failure, as store_download does.
sapi::fetch_result sapi::fetch(const QUrl& url, const QByteArray* post_data, const std::function<bool()>& stop)
{
    // Read once, so the bound given to the guard and the figure named in the error text agree even
    // if the setting changes during the wait.
    const qint64 limit = http_limit_bytes();
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Redirects are not followed: a 302 ends the request with its own body, and Qt reports no
    // error for it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (post_data != nullptr) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    }
    // Declared after network so that it is destroyed first. The manager is the reply's parent and
    // would otherwise delete it before the unique_ptr does.
    std::unique_ptr<QNetworkReply> reply(post_data != nullptr ? network.post(request, *post_data)
                                                              : network.get(request));
    // The guard bounds the whole request in time, so a peer that never answers or drips its
    // body cannot hold the caller for ever, and counts the body as it arrives, so one that
    // never ends is cut off at the limit instead of filling the memory.
    reply_guard::bounds bounds;
    bounds.max_bytes = limit;
    bounds.total_ms = network_timeout_ms_;
    reply_guard::attach(reply.get(), bounds);
    bool stopped = false;
    // The condition returns true to go on waiting. The finished test comes before stop(), so an
    // answer that is already complete is kept even when a stop is asked for at the same moment.
    // The flag is needed because abort() leaves an ordinary network error on the reply, which
    // would read as a failed request.
    poll_while([&] {
        if (reply->isFinished()) {
            return false;
        }
        if (stop && stop()) {
            stopped = true;
            reply->abort();
            return false;
        }
        return true;
    });
    // The wait was ended with the scripts' waits.
    if (!reply->isFinished()) {
        stopped = true;
        reply->abort();
    }
    fetch_result result;
    // The guard's verdict is asked before the stopped flag, so a request that ran out of time or
    // size is reported as such even if it was also stopped.
    switch (reply_guard::of(reply.get())) {
    case reply_guard::verdict::timed_out:
        result.failure = fetch_failure::timed_out;
        result.error = tr("Request timed out: %1").arg(url.toString());
        break;
    case reply_guard::verdict::too_large:
        result.failure = fetch_failure::too_large;
        // The limit is held in bytes and told in whole MiB: 8388608 is shown as 8.
        result.error = tr("The answer of %1 is larger than %2 MiB (setting %3)")
                           .arg(url.toString(), QString::number(limit / (1024 * 1024)), http_limit_setting);
        break;
    case reply_guard::verdict::none:
        if (stopped) {
            result.failure = fetch_failure::stopped;
            result.error = tr("Request stopped: %1").arg(url.toString());
        } else {
            result.body = reply_guard::take_body(reply.get());
            if (reply->error() != QNetworkReply::NoError) {
                result.failure = fetch_failure::network;
                result.error = tr("Request failed: %1: %2").arg(url.toString(), reply->errorString());
            }
        }
        break;
    }
    // Only these two endings are logged here. A stop or a network failure is told to the caller
    // through the result alone.
    if (result.failure == fetch_failure::timed_out || result.failure == fetch_failure::too_large) {
        log(result.error);
    }
    return result;
}

sapi::fetch_result sapi::http_get(const QUrl& url)
{
    return fetch(url, nullptr);
}

// An empty form_data still makes a POST, because fetch goes by the pointer and not by the length.
sapi::fetch_result sapi::http_post(const QUrl& url, const QByteArray& form_data)
{
    return fetch(url, &form_data);
}

// Drops the failure and its text: a timeout, a stop or an oversized answer gives an empty array,
// while an HTTP error gives the page that came with it.
QByteArray sapi::sapi_url_data(const QUrl& url)
{
    return http_get(url).body;
}

QString sapi::sapi_url_text(const QUrl& url)
{
    return QString::fromUtf8(sapi_url_data(url));
}

// Flattens one level only. Numbers and booleans become text (5 gives "5", true gives "true"),
// while a nested object or array has no string form and leaves its key with an empty value. A body
// without a JSON object at its top gives an empty map.
QMap<QString, QString> sapi::flat_json_map(const QByteArray& body)
{
    QMap<QString, QString> map;
    const QVariantMap members = json::from_outside(body).object().toVariantMap();
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QMap<QString, QString> sapi::sapi_url_contents(const QUrl& url)
{
    const QByteArray body = sapi_url_data(url);
    QMap<QString, QString> map = flat_json_map(body);
    // An empty map stands both for "not an object" and for an object without members, so the body
    // "{}" also comes back whole under this key. An empty body leaves the map empty.
    if (map.isEmpty() && !body.isEmpty()) {
        map.insert(QStringLiteral("-raw-"), QString::fromUtf8(body));
    }
    return map;
}

// Unlike sapi_url_contents this adds no raw entry, so an answer that is not a JSON object gives an
// empty map.
QMap<QString, QString> sapi::sapi_rest_post(const QUrl& url, const QByteArray& form_data)
{
    return flat_json_map(http_post(url, form_data).body);
}

// Returns an empty string on success and the text to show otherwise; download passes it on and
// sapi_download_file turns it into a bool.
QString sapi::store_download(const fetch_result& got, const QString& path) const
{
    // Only a whole answer replaces a file: a refused or failed request (an HTTP error's page
    // included) leaves what was there.
    if (got.failure != fetch_failure::none) {
        return got.error;
    }
    QString target;
    // fileName() strips the folders, so "out/a.bin" differs from "a.bin" and is used as given. A
    // bare name goes to the writable data folder, or, in portable mode, stays relative to the
    // working directory.
    if (QFileInfo(path).fileName() != path) {
        target = path;
    } else if (portable_) {
        target = path;
    } else {
        target = writable_file_path(path, QStandardPaths::AppDataLocation);
    }
    if (target.isEmpty()) {
        return tr("No writable folder for %1").arg(path);
    }
    // Written aside and renamed into place, so a full disk or a crash leaves the old file whole.
    QSaveFile file(target);
    // The order matters: commit() is reached only after every byte was accepted, and without it
    // QSaveFile discards the temporary file and leaves the target alone.
    if (!file.open(QIODevice::WriteOnly) || file.write(got.body) != got.body.size() || !file.commit()) {
        return tr("Unable to write %1: %2").arg(target, file.errorString());
    }
    return {};
}

QString sapi::download(const QUrl& url, const QString& path)
{
    return store_download(http_get(url), path);
}

bool sapi::sapi_download_file(const QUrl& url, const QString& path)
{
    return download(url, path).isEmpty();
}

namespace {

// The named interface when it exists and is valid; for an empty name the first valid, up,
// non-loopback interface that has an address.
QNetworkInterface choose_interface(const QString& name)
{
    if (!name.isEmpty()) {
        const QNetworkInterface chosen = QNetworkInterface::interfaceFromName(name);
        return chosen.isValid() ? chosen : QNetworkInterface();
    }
    for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
        const auto flags = candidate.flags();
        if (candidate.isValid() && flags.testFlag(QNetworkInterface::IsUp) &&
            !flags.testFlag(QNetworkInterface::IsLoopBack) && !candidate.addressEntries().isEmpty()) {
            return candidate;
        }
    }
    // An invalid interface has no addresses, so sapi_interface_ipv4 can loop over it without a
    // test and ends with a null address.
    return {};
}

}  // namespace

QHostAddress sapi::sapi_interface_ipv4(const QString& name)
{
    const QNetworkInterface chosen = choose_interface(name);
    for (const QNetworkAddressEntry& entry : chosen.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            return entry.ip();
        }
    }
    return {};
}

QString sapi::sapi_interface_mac(const QString& name)
{
    const QNetworkInterface chosen = choose_interface(name);
    return chosen.isValid() ? chosen.hardwareAddress() : QString();
}

bool sapi::sapi_register_device(const QString& key, const QString& first, const QString& second)
{
    // A key registered once is answered from memory, without looking at first and second or asking
    // the service. Failures are not remembered, so they can be tried again.
    if (registered_.contains(key)) {
        return true;
    }
    if (first.isEmpty() || second.isEmpty()) {
        return false;
    }
    rpc client;
    client.set_timeout(network_timeout_ms_);
    const rpc::response answer = client.call(QStringLiteral("register_new_device"), {first, second});
    const QVariant value = answer.value();
    // The type is tested as well because QVariant would turn the string "true" or the number 1
    // into true; only a real boolean counts as a registration.
    if (answer.code != 0 || value.userType() != QMetaType::Bool || !value.toBool()) {
        return false;
    }
    registered_.insert(key);
    return true;
}

registration_result sapi::sapi_register_cloud_mac(const QString& name, unsigned type, const QString& operator_mac,
                                                  const QHostAddress& operator_ip)
{
    rpc client;
    client.set_timeout(network_timeout_ms_);
    const rpc::response answer =
        client.call(QStringLiteral("register_cloud_mac"), {name, type, operator_mac, operator_ip.toString()});
    registration_result result;
    // An error code returns the result as constructed, with no member of the answer read.
    if (answer.code != 0) {
        return result;
    }
    // Each member has a default, so an incomplete answer still fills the result: the date's
    // default has month 0, which does not parse and gives an invalid QDateTime, and an empty
    // address gives a null QHostAddress.
    result.result = answer.member(QStringLiteral("result"), false).toBool();
    result.date =
        QDateTime::fromString(answer.member(QStringLiteral("date"), QStringLiteral("0000-00-00 00:00:00")).toString(),
                              QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    result.operator_mac = answer.member(QStringLiteral("operator_mac"), QString()).toString();
    result.operator_ip = QHostAddress(answer.member(QStringLiteral("operator_ip"), QString()).toString());
    return result;
}
