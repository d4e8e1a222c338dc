// The JSON body with which the service client describes a device to the update service.
#pragma once

#include "model/program/client_request.h"

#include <QString>

// Indented UTF-8 JSON (members in key order): "version" 3, "app" {"hash"}, "device" {"type" 1,
// hardware, version, build_date, mac, address, port}, "request" {"flags"}. build_date is the
// request's build, address its host, flags 1 when an update is forced and 0 otherwise.
// Empty texts are still written, as empty strings.
QString device_request_json(const QString& hash, const client::queued_data& request);
