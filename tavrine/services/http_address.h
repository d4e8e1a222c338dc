// The address of a service path on the installation's server, as the remote-service clients use it.
#pragma once

#include <QHostAddress>
#include <QString>

namespace services {

// "http://<address>:<port><path>", with brackets around an IPv6 address; empty for a null address.
QString http_address(const QHostAddress& address, quint16 port, const QString& path);

}  // namespace services
