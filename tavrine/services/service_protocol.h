// The update service's wire forms: the enciphered request addresses the client sends and the
// decoding of the answers it gets back. Pure functions without a network, so that the answer
// decoders can be fuzzed and both directions tested against the service's own envelopes.
// Any thread.
#pragma once

#include "model/program/client_error_codes.h"
#include "model/program/client_request.h"
#include "services/update_resp.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace client {

// What the client speaks for: the program identity and the installation's credentials.
struct installation {
    QString identity;  // hex MD5 of the tool's executable
    QByteArray id;  // 8 bytes; key material of the path elements and the answers
    quint64 nonce = 0;  // drawn once per run; keys the file answers together with id
    QByteArray key;  // 32 bytes; enciphers the token
};

// The session text of the run enciphered under the installation key, as hex; the text is the
// same for every request of a run, the cipher text differs every time.
QString make_token(const installation& inst);

// The plain bytes of an update query's device description: the JSON request for mtype 1,
// empty for any other mtype.
QByteArray device_description(const QString& identity, const queued_data& request);

// "http://<address>:<port>/", with brackets around an IPv6 address.
QString base_address(const QHostAddress& address, quint16 port);

// base + "update/<token>/<serial>/<device>/", "file/<token>/<serial>/<version>" or
// "confirm/<token>/<serial>/"; empty for any other kind. The token is the request's own.
QString request_url(const QString& base, const installation& inst, const queued_data& request);

// Bodies of at most this many bytes are error answers, never data.
constexpr int error_answer_max_size = 15;

struct failure {
    error_codes code = malformed_response;
    uint sub_code = 0;
};

// The failure an error answer stands for: "E:<n>" is a server error with sub-code n (0 when
// n is not an unsigned decimal number), anything else short is malformed. Nothing for a body
// longer than error_answer_max_size.
std::optional<failure> error_answer(const QByteArray& body);

// The JSON object of an update answer. Nothing when it is not an object with a text "resp":
// such an answer must not pass for "no updates".
std::optional<update_resp> parse_update_json(const QByteArray& json);
// Hex text of an envelope under derive_key_b of the installation identifier around the JSON.
std::optional<update_resp> decode_update_reply(const QByteArray& body, const QByteArray& install_id);
// The envelope itself (binary) under the session key; nothing when it does not decipher to
// any bytes.
std::optional<QByteArray> decode_file_reply(const QByteArray& body, const QByteArray& install_id, quint64 nonce);
// Hex text of an envelope under derive_key_a around "OK".
bool decode_confirm_reply(const QByteArray& body, const QByteArray& install_id);

}  // namespace client
