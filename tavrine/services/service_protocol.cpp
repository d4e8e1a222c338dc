/*
 * Turns a queued request into the address that carries it to the update service and turns the
 * service's answers back into values. No state is kept between calls: keys for path elements and
 * answers are derived anew from the installation identifier, while the token is enciphered under
 * the installation's own key. The path elements and the answers use different derived keys, so a
 * key changed on one side must be matched by the service. A body that error_answer returns nothing
 * for is long enough to go on to the decoder of its request kind.
 */
#include "services/service_protocol.h"

#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/json/outside_json.h"
#include "model/program/device_info_request.h"
#include "services/http_address.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace client {

namespace {

// Hex keeps the cipher bytes to digits and letters, so none of them can act as a slash or an
// escape inside a path.
QString hex_envelope(const QByteArray& data, const QByteArray& key)
{
    return QString::fromLatin1(envelope_encrypt(data, key).toHex());
}

}  // namespace

QString make_token(const installation& inst)
{
    const key_material material(inst.id);
    const secret_bytes text(session_key_bytes(material, inst.nonce));
    return hex_envelope(text.bytes(), inst.key);
}

QByteArray device_description(const QString& identity, const queued_data& request)
{
    if (request.info.kind != 1)
        return {};
    return device_request_json(identity, request).toUtf8();
}

QString base_address(const QHostAddress& address, quint16 port)
{
    return services::http_address(address, port, QStringLiteral("/"));
}

// The base must end in a slash, as base_address gives it, since nothing is put between it and the
// path. The serial goes under key A for each kind; the last element has a key of its own, C for
// the device description and B for the firmware version.
QString request_url(const QString& base, const installation& inst, const queued_data& request)
{
    const key_material material(inst.id);
    const QString serial = hex_envelope(request.serial.toLatin1(), secret_bytes(derive_key_a(material)).bytes());
    switch (request.kind) {
    case request_kind::update: {
        const secret_bytes key(derive_key_c(material));
        // One arg() call with three texts fills the places in a single pass, so a percent sign
        // inside the token is not taken for a place marker, as it could be with chained calls.
        return base +
            QStringLiteral("update/%1/%2/%3/")
                .arg(request.token, serial, hex_envelope(device_description(inst.identity, request), key.bytes()));
    }
    case request_kind::file: {
        const secret_bytes key(derive_key_b(material));
        return base +
            QStringLiteral("file/%1/%2/%3")
                .arg(request.token, serial, hex_envelope(request.firmware.toLatin1(), key.bytes()));
    }
    case request_kind::confirm:
        return base + QStringLiteral("confirm/%1/%2/").arg(request.token, serial);
    default:
        return {};
    }
}

std::optional<failure> error_answer(const QByteArray& body)
{
    if (body.size() > error_answer_max_size)
        return std::nullopt;
    if (!body.startsWith("E:"))
        return failure{malformed_response, 0};
    bool number = false;
    // "E:12" gives 12; "E:" and "E:x" fail to convert and leave number false, which makes the
    // sub-code 0.
    const uint sub_code = body.mid(2).toUInt(&number, 10);
    return failure{server_error, number ? sub_code : 0u};
}

std::optional<update_resp> parse_update_json(const QByteArray& json)
{
    const QJsonDocument document = ::json::from_outside(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue status = top.value(QStringLiteral("resp"));
    if (!status.isString())
        return std::nullopt;

    update_resp answer;
    answer.resp = status.toString();
    // With this status the "updates" list is not looked at, and the answer carries no entries.
    if (answer.resp == QLatin1String("updated"))
        return answer;
    // A missing or non-array "updates" reads as an empty array, so the status alone still makes a
    // valid answer.
    const QJsonArray updates = top.value(QStringLiteral("updates")).toArray();
    for (const QJsonValue& value : updates) {
        const QJsonObject element = value.toObject();
        update_resp::firmware entry;
        entry.firmware = element.value(QStringLiteral("firmware")).toString();
        entry.type = element.value(QStringLiteral("type")).toInt(0);
        entry.sdk_type = element.value(QStringLiteral("sdk_type")).toString();
        answer.updates.append(entry);
    }
    return answer;
}

std::optional<update_resp> decode_update_reply(const QByteArray& body, const QByteArray& install_id)
{
    const key_material material(install_id);
    const secret_bytes key(derive_key_b(material));
    const QByteArray json = envelope_decrypt(QByteArray::fromHex(body), key.bytes());
    // An empty result stands for a failed decipherment, as no JSON document is empty.
    if (json.isEmpty())
        return std::nullopt;
    return parse_update_json(json);
}

// The nonce must be the one make_token used in the same run, or the session key will differ. The
// body is deciphered as it came, without the hex step of the other two decoders.
std::optional<QByteArray> decode_file_reply(const QByteArray& body, const QByteArray& install_id, quint64 nonce)
{
    const key_material material(install_id);
    const secret_bytes key(derive_session_key(material, nonce));
    QByteArray data = envelope_decrypt(body, key.bytes());
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

bool decode_confirm_reply(const QByteArray& body, const QByteArray& install_id)
{
    const key_material material(install_id);
    const secret_bytes key(derive_key_a(material));
    // fromHex skips characters that are not hex digits, so a line end after the text does no harm;
    // the deciphered text must match exactly.
    return envelope_decrypt(QByteArray::fromHex(body), key.bytes()) == "OK";
}

}  // namespace client
