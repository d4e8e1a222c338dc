/*
 * Builds the body of an update query as nested JSON objects and returns it as text. Of the queued
 * request only the device record is used; its token, serial and firmware stay out of the body.
 */
#include "model/program/device_info_request.h"

#include <QJsonDocument>
#include <QJsonObject>

QString device_request_json(const QString& hash, const client::queued_data& request)
{
    const client::device_info& info = request.info;
    // The type is a constant 1: the record's own kind is not written.
    const QJsonObject device{
        {QStringLiteral("type"), 1},
        {QStringLiteral("hardware"), info.hardware},
        {QStringLiteral("version"), info.version},
        {QStringLiteral("build_date"), info.build},
        {QStringLiteral("mac"), info.mac},
        {QStringLiteral("address"), info.host},
        {QStringLiteral("port"), int(info.port)},
    };
    const QJsonObject body{
        {QStringLiteral("version"), 3},
        {QStringLiteral("app"), QJsonObject{{QStringLiteral("hash"), hash}}},
        {QStringLiteral("device"), device},
        {QStringLiteral("request"), QJsonObject{{QStringLiteral("flags"), info.force_update ? 1 : 0}}},
    };
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Indented));
}
