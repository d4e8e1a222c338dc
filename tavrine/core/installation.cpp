#include "core/installation.h"

#include <QFileInfo>
#include <QSettings>

const char* const installation_data::id_variable = "TAVRINE_INSTALL_ID";
const char* const installation_data::key_variable = "TAVRINE_INSTALL_KEY";
const char* const installation_data::server_variable = "TAVRINE_SERVER";
const QString installation_data::file_name = QStringLiteral("installation.ini");

namespace {

bool is_hex(const QString& text, int size)
{
    if (text.size() != size)
        return false;
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

}  // namespace

bool parse_server_address(const QString& text, QHostAddress& address, quint16& port)
{
    const QString t = text.trimmed();
    const int colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = t.left(colon);
    if (host.startsWith(QLatin1Char('['))) {
        if (!host.endsWith(QLatin1Char(']')))
            return false;
        host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':'))) {
        return false;
    }
    bool ok = false;
    const uint number = t.mid(colon + 1).toUInt(&ok);
    QHostAddress parsed;
    if (!ok || number == 0 || number > 65535 || !parsed.setAddress(host))
        return false;
    address = parsed;
    port = static_cast<quint16>(number);
    return true;
}

installation_data installation_data::read(const QString& ini_path, const QProcessEnvironment& env)
{
    installation_data data;
    QString id_text, key_text, server_text;
    if (!ini_path.isEmpty() && QFileInfo(ini_path).isFile()) {
        QSettings file(ini_path, QSettings::IniFormat);
        id_text = file.value(QStringLiteral("id")).toString();
        key_text = file.value(QStringLiteral("key")).toString();
        server_text = file.value(QStringLiteral("server")).toString();
    }
    if (env.contains(QLatin1String(id_variable)))
        id_text = env.value(QLatin1String(id_variable));
    if (env.contains(QLatin1String(key_variable)))
        key_text = env.value(QLatin1String(key_variable));
    if (env.contains(QLatin1String(server_variable)))
        server_text = env.value(QLatin1String(server_variable));

    if (id_text.isEmpty() || key_text.isEmpty())
        data.problem = QStringLiteral("no installation identifier and key are configured");
    else if (!is_hex(id_text, 16))
        data.problem = QStringLiteral("the installation identifier is not 16 hexadecimal characters");
    else if (!is_hex(key_text, 64))
        data.problem = QStringLiteral("the installation key is not 64 hexadecimal characters");
    if (data.problem.isEmpty()) {
        data.id = QByteArray::fromHex(id_text.toLatin1());
        data.key = QByteArray::fromHex(key_text.toLatin1());
    }
    if (!server_text.isEmpty() && !parse_server_address(server_text, data.server, data.port) &&
        data.problem.isEmpty())
        data.problem = QStringLiteral("the server address \"%1\" is not host:port").arg(server_text);
    return data;
}
