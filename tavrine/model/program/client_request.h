// The update-service client's request records: the device description of an update query and
// one queued request as the client's failed and canceled signals carry it.
#pragma once

#include <QString>
#include <QtGlobal>

namespace client {

struct device_info {
    qint32 kind = 0;  // the endpoint's protocol number (mtype)
    QString hardware;
    QString version;
    QString build;
    QString mac;
    QString host;
    quint16 port = 0;
    bool force_update = false;
};

struct queued_data {
    int kind = 0;  // 0 update query, 1 firmware-file request, 2 upgrade confirmation
    QString token;  // the installation token, enciphered afresh for every request
    QString serial;
    QString firmware;  // kind 1
    device_info info;  // kind 0
    bool aborted = false;  // set on the copies that the failed and canceled signals carry
};

}  // namespace client
