// The one way JSON from outside the tool (devices, the LAN, the update services) is read: a
// document that repeats a key within one object is refused as malformed before Qt's parser
// sees it, because Qt 5.15 leaks the earlier value of a repeated key when it is an object or
// an array (a peer could otherwise make every scan or reply cost memory). Any thread.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace json {

// Offset of the first key that repeats an earlier key of the same object (keys compare as
// the texts they stand for, escapes decoded), or -1 when no object of the document does. Only
// the part that Qt's parser would read is looked at; what follows the end of the top-level
// value or a mismatched bracket is not.
int repeated_key_offset(const QByteArray& text);

// QJsonDocument::fromJson for outside input: a repeated key gives a null document and, in
// error, QJsonParseError::IllegalValue at the offset of the repeated key.
QJsonDocument from_outside(const QByteArray& text, QJsonParseError* error = nullptr);

}  // namespace json
