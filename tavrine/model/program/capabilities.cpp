/*
 * Collects fixed feature flags and the SDK library's checksum into one map, and words that map,
 * the platform and the version for display. capabilities_text gets its map from capabilities, so
 * both report the same keys.
 */
#include "model/program/capabilities.h"

#include "model/crypto/file_md5.h"
#include "model/program/program_version.h"

#include <QCoreApplication>
#include <QStringList>

const QString sdk_library_file = QStringLiteral("libUlvarSDK.so");

QVariantMap capabilities()
{
    QVariantMap caps;
    caps.insert(QStringLiteral("ci_support"), true);
    caps.insert(QStringLiteral("ul_support"), true);
    caps.insert(QStringLiteral("offline_upgrade"), false);
    caps.insert(QStringLiteral("pack_diag"), false);
    const QByteArray md5 = file_md5(sdk_library_file);
    // An empty digest leaves the key out, so a reader must test for it.
    if (!md5.isEmpty())
        caps.insert(QStringLiteral("ullib_main_md5"), QString::fromLatin1(md5.toHex()));
    return caps;
}

QString capabilities_text(bool multiline)
{
    const QVariantMap caps = capabilities();
    QStringList lines;
    // The map's key order puts ci_support first and ullib_main_md5 last; the flags read "true" or
    // "false".
    for (auto it = caps.cbegin(); it != caps.cend(); ++it)
        lines.append(QStringLiteral("%1: %2").arg(it.key(), it.value().toString()));
    return lines.join(multiline ? QStringLiteral("\n") : QStringLiteral(", "));
}

QString platform_text()
{
    return QCoreApplication::translate("caps", "Linux 64 bit");
}

QString version_text()
{
    // Each arg fills the lowest-numbered marker left, so major, minor and build must stay in this
    // order.
    return QCoreApplication::translate("caps", "%1.%2, build #%3")
        .arg(program_version::version_major)
        .arg(program_version::version_minor)
        .arg(program_version::version_build);
}
