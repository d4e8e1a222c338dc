#include "model/crypto/file_md5.h"

#include <QCryptographicHash>
#include <QFile>

QByteArray file_md5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}
