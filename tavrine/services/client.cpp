#include "services/client.h"

#include "model/crypto/key_derivation.h"
#include "model/program/regular_file.h"
#include "services/reply_guard.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSharedPointer>
#include <QUrl>

#include <limits>

// The type under which the network layer hands out its download buffer.
Q_DECLARE_METATYPE(QSharedPointer<char>)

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

// A firmware answer up to this size is received straight into one buffer of its announced
// length, not gathered piece by piece and copied again at the end.
constexpr int file_buffer_max_size = 256 * 1024 * 1024;

// The whole body of a finished reply, as its guard gathered it; for a reply received into the
// download buffer, a view of that buffer, valid while `buffer` holds it.
QByteArray reply_body(QNetworkReply* reply, QSharedPointer<char>& buffer)
{
    buffer = reply->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!buffer || !known || length < 0 || length > file_buffer_max_size) {
        buffer.reset();
        return reply_guard::take_body(reply);
    }
    return QByteArray::fromRawData(buffer.data(), int(length));
}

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
client::client() : loggable("client"), network_(new QNetworkAccessManager(this))
{
    register_meta_types();
    connect(network_, &QNetworkAccessManager::finished, this, &client::got_reply);
}

client::~client()
{
    // Replies die with the manager; none of them may reach got_reply once the members are gone.
    network_->disconnect(this);
    delete network_;
}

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
    limits_.answer_total_ms = int(qMin<qint64>(qint64(milliseconds) * 4, std::numeric_limits<int>::max()));
}

void client::set_disabled(bool disabled, const QString& cause)
{
    disabled_ = disabled;
    disabled_cause_ = disabled ? cause : QString();
}

bool client::load_offline_database()
{
    return offline_firmwares_.load(QString::fromLatin1(offline_firmwares::list_name), *this);
}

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
    queue_.append(request);
    process_next();
}

void client::process_next()
{
    if (busy_ || queue_.isEmpty())
        return;
    busy_ = true;
    send();
}

void client::send()
{
    const QString url =
        address_.isNull() ? QString() : request_url(base_address(address_, port_), installation_, queue_.first());
    if (url.isEmpty()) {
        if (address_.isNull() && !warned_no_server_) {
            warned_no_server_ = true;
            log(log_level::warning, "No update service address is set: requests are not sent");
        }
        // Later, as a network failure would arrive, so a failure never overtakes the call that
        // made the request.
        const QString cause =
            address_.isNull() ? tr("no update service address is set") : tr("no address for the request could be made");
        QMetaObject::invokeMethod(
            this, [this, cause] { fail_head(connection_error, 0, cause); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(limits_.idle_ms);
    const bool file = queue_.first().kind == request_kind::file;
    if (file)
        request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute,
                             int(qMin<qint64>(file_buffer_max_size, limits_.file_max_bytes)));
    reply_ = network_->get(request);
    stream_.reset();
    stream_buffer_.reset();
    stream_refused_ = false;
    if (file) {
        QNetworkReply* reply = reply_;
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this, reply](qint64 received, qint64) { file_progress(reply, received); });
    }
    reply_guard::bounds bounds;
    bounds.max_bytes = file ? limits_.file_max_bytes : limits_.answer_max_bytes;
    bounds.total_ms = file ? limits_.file_total_ms : limits_.answer_total_ms;
    bounds.ms_per_mib = file ? limits_.file_ms_per_mib : 0;
    reply_guard::attach(reply_, bounds);
}

void client::file_progress(QNetworkReply* reply, qint64 received)
{
    if (reply != reply_ || stream_refused_)
        return;
    if (!stream_) {
        stream_buffer_ = reply->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (!stream_buffer_ || !known || length > file_buffer_max_size || !envelope_stream::fits(length)) {
            stream_refused_ = true;
            stream_buffer_.reset();
            return;
        }
        const key_material material(installation_.id);
        stream_ = std::make_unique<envelope_stream>(length, derive_session_key(material, installation_.nonce));
    }
    stream_->advance(stream_buffer_.data(), received);
}

void client::got_reply(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != reply_)
        return;
    reply_ = nullptr;
    const std::unique_ptr<envelope_stream> stream = std::move(stream_);
    const QSharedPointer<char> stream_buffer = std::move(stream_buffer_);

    QSharedPointer<char> buffer;
    const QByteArray body = reply_body(reply, buffer);
    const reply_guard::verdict verdict = reply_guard::of(reply);
    if (verdict == reply_guard::verdict::too_large) {
        log(log_level::error, "The service's answer exceeds its size limit: request dropped");
        fail_head(malformed_response, 0, tr("the service's answer exceeds its size limit"));
        return;
    }
    if (verdict == reply_guard::verdict::timed_out)
        log(log_level::error, "The service's answer did not end in time: request dropped");
    if (reply->error() != QNetworkReply::NoError) {
        fail_head(connection_error, 0,
                  verdict == reply_guard::verdict::timed_out ? tr("the service's answer did not end in time")
                                                             : reply->errorString());
        return;
    }
    if (const std::optional<failure> error = error_answer(body)) {
        fail_head(error->code, error->sub_code);
        return;
    }

    const queued_data head = queue_.first();
    switch (head.kind) {
    case request_kind::update: {
        const std::optional<update_resp> answer = decode_update_reply(body, installation_.id);
        if (!answer) {
            fail_head(malformed_response, 0);
            return;
        }
        emit update_found(head.serial, *answer);
        break;
    }
    case request_kind::file: {
        // The stream saw the same buffer that body shows, so it holds what was deciphered so far.
        const std::optional<QByteArray> data = stream && buffer == stream_buffer
            ? stream->finish(body.constData())
            : decode_file_reply(body, installation_.id, installation_.nonce);
        if (!data) {
            fail_head(malformed_response, 0);
            return;
        }
        emit file_received(head.firmware, *data);
        break;
    }
    case request_kind::confirm:
        if (!decode_confirm_reply(body, installation_.id)) {
            fail_head(confirm_failed, 0);
            return;
        }
        emit confirmed(head.serial);
        break;
    default:
        break;
    }
    finish_head();
}

void client::finish_head()
{
    queue_.removeFirst();
    busy_ = false;
    process_next();
}

void client::fail_head(error_codes code, uint sub_code, const QString& cause)
{
    queued_data taken = queue_.takeFirst();
    busy_ = false;
    process_next();
    taken.aborted = true;
    taken.cause = cause;
    emit failed(taken, code, sub_code);
}

bool client::offline_update(const QString& serial, const device_info& device)
{
    update_resp answer;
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
    if (!open_regular_file(file, path, QIODevice::ReadOnly)) {
        log(log_level::error, "Unable to open firmware file \"%s\" for reading data", qUtf8Printable(path));
    } else {
        data = file.readAll();
        if (data.isEmpty())
            log(log_level::error, "Firmware file \"%s\" holds no data", qUtf8Printable(path));
    }
    if (data.isEmpty()) {
        // No firmware must ever pass for a received file.
        queued_data request;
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
