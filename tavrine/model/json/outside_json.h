// The one way JSON from outside the tool (devices, the LAN, the update services, stored
// settings) is read. Two kinds of document are refused as malformed before Qt's parser sees
// them: one that repeats a key within one object, because Qt 5.15 leaks the earlier value of a
// repeated key when it is an object or an array (a peer could otherwise make every scan or
// reply cost memory); and one with a raw control character inside a string, which the JSON
// standard forbids and Qt accepts, and behind which keys that differ only after a raw NUL would
// pass the repeated-key check and then reach Qt as one key. Any thread.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace json {

struct refusal {
    enum class kind { none, repeated_key, control_character };
    kind what = kind::none;
    int offset = -1;  // of the repeated key's opening quote, or of the control character
};

// The first reason to refuse the document, or none. Keys compare as the texts they stand for,
// escapes decoded. Only the part that Qt's parser would read is looked at; what follows the
// end of the top-level value or a mismatched bracket is not.
refusal refusal_of(const QByteArray& text);

// QJsonDocument::fromJson for outside input: a refused document gives a null document and, in
// error, QJsonParseError::IllegalValue at the refusal's offset.
QJsonDocument from_outside(const QByteArray& text, QJsonParseError* error = nullptr);

}  // namespace json
