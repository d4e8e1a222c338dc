// Feeds arbitrary text as the installation identifier, key and server address (one per line),
// and as the whole installation file, and checks that the installation data is either usable
// with values of the right sizes or reports why not, and that a parsed server address prints
// back to one that parses the same.
#include "core/installation.h"

#include <QFile>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char*>(data), int(size)).split('\n');
    QProcessEnvironment env;
    const char* names[] = {installation_data::id_variable, installation_data::key_variable,
                           installation_data::server_variable};
    for (int i = 0; i < 3 && i < lines.size(); ++i)
        env.insert(QLatin1String(names[i]), QString::fromUtf8(lines.at(i)));
    static const QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("installation.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    for (const installation_data& read :
         {installation_data::read(QString(), env), installation_data::read(ini, QProcessEnvironment())}) {
        if (read.usable() && (read.id.size() != 8 || read.key.size() != 32))
            std::abort();
        if (!read.usable() && read.problem.isEmpty())
            std::abort();
        if (!read.public_key.isEmpty() && read.public_key.size() != 32)
            std::abort();
    }

    QHostAddress address;
    quint16 port = 0;
    const QString server = QString::fromUtf8(lines.value(2));
    if (parse_server_address(server, address, port)) {
        if (port == 0 || address.isNull())
            std::abort();
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(address.toString())
            : address.toString();
        QHostAddress again;
        quint16 again_port = 0;
        if (!parse_server_address(QStringLiteral("%1:%2").arg(host).arg(port), again, again_port) || again != address ||
            again_port != port)
            std::abort();
    }
    return 0;
}
