// A device address as the user gives it (typed in, edited, read from a CSV task file), its
// text forms and the device record made from it.
#pragma once

#include "model/records/device.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <cstdint>

struct endpoint {
    // The port of the devices' NETIP service, left out of the text form.
    static constexpr std::uint16_t default_port = 34567;

    QString name;
    QString mac;  // as the user wrote it
    QString host;
    std::uint16_t port = 0;
    QString user;
    QString password;
    bool password_encrypted = false;
    std::uint16_t mtype = 0;

    // The name when there is one; else ["hsk<mtype>://"]["<user>@"]<host>[":<port>"].
    static QString to_string(const endpoint& e, bool with_scheme, bool without_user);
    // A default device with the endpoint's host, port and credentials.
    static device to_device(const endpoint& e);
};

Q_DECLARE_METATYPE(endpoint)

QMap<QString, QString> endpoint_fields(const endpoint& e);

// Describes the endpoint for display; the password itself is never part of the text.
QString endpoint_text(const endpoint& e);
