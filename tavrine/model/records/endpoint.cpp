/*
 * Turns an endpoint into address text, a device record, a map of named texts or a line for
 * display. Each function only reads the endpoint it is given, and endpoint_text builds on
 * to_string.
 */
#include "model/records/endpoint.h"

#include <QStringList>

namespace {

[[maybe_unused]] const int endpoint_meta_type = qRegisterMetaType<endpoint>("endpoint");

}  // namespace

QString endpoint::to_string(const endpoint& e, bool with_scheme, bool without_user)
{
    // A name replaces the whole address, so both flags then have no effect.
    if (!e.name.isEmpty()) {
        return e.name;
    }
    QString out;
    if (with_scheme) {
        out += QStringLiteral("hsk%1://").arg(e.mtype);
    }
    if (!without_user) {
        out += e.user + QLatin1Char('@');
    }
    out += e.host;
    // 34567 is left out and 80 gives ":80"; an unset port is 0, not the default, and gives ":0".
    if (e.port != default_port) {
        out += QStringLiteral(":%1").arg(e.port);
    }
    return out;
}

device endpoint::to_device(const endpoint& e)
{
    // The endpoint's name, mac and mtype are not carried over: the device keeps its null MAC and
    // no_data_kind.
    device d;
    d.host = e.host;
    d.port = e.port;
    d.user = e.user;
    d.password = e.password;
    d.password_encrypted = e.password_encrypted;
    return d;
}

QMap<QString, QString> endpoint_fields(const endpoint& e)
{
    // QMap iterates in key order, so a reader meets host, mac and mtype first, whatever the order
    // here.
    return {
        {QStringLiteral("user"), e.user},
        {QStringLiteral("password"), e.password},
        {QStringLiteral("password_encrypted"), e.password_encrypted ? QStringLiteral("Yes") : QStringLiteral("No")},
        {QStringLiteral("host"), e.host},
        {QStringLiteral("port"), QString::number(e.port)},
        {QStringLiteral("mac"), e.mac},
        {QStringLiteral("mtype"), QString::number(e.mtype)},
    };
}

QString endpoint_text(const endpoint& e)
{
    // The description ends up in logs and on screen, so the password shows only as a mask
    // with its form.
    const QString password = e.password.isEmpty()
        ? QStringLiteral("-none-")
        : QStringLiteral("%1 (%2)").arg(QStringLiteral("******"),
                                        e.password_encrypted ? QStringLiteral("encrypted") : QStringLiteral("plain"));
    // One multi-argument fill, so a "%N" inside the user's texts is never substituted again.
    return QStringLiteral("%1, password: %2, mac: %3, mtype: %4")
        .arg(endpoint::to_string(e, false, false), password, e.mac, QString::number(e.mtype));
}
