/*
 * Assembles the address in a QUrl instead of joining strings, so the brackets and any escaping
 * come from Qt.
 */
#include "services/http_address.h"

#include <QUrl>

namespace services {

QString http_address(const QHostAddress& address, quint16 port, const QString& path)
{
    if (address.isNull())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.toString());
    url.setPort(port);
    url.setPath(path);
    return url.toString();
}

}  // namespace services
