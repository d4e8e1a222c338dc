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

// What a request asks the service for.
enum class request_kind : int { update = 0, file = 1, confirm = 2 };

struct queued_data {
    request_kind kind = request_kind::update;
    QString token;  // the installation token, enciphered afresh for every request
    QString serial;
    QString firmware;  // file requests
    device_info info;  // update queries
    bool aborted = false;  // set on the copies that the failed and canceled signals carry
    // Why a failed request failed, in words for the user ("no update service address is set",
    // the network's own error text); empty when the service answered with an error code.
    QString cause;
};

}  // namespace client
