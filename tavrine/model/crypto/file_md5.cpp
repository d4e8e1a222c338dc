#include "model/crypto/file_md5.h"

#include "model/program/regular_file.h"

#include <QCryptographicHash>
#include <QFile>

QByteArray file_md5(const QString& path)
{
    // A FIFO of the name would hold the caller until someone writes to it, a device for ever.
    QFile file;
    if (!open_regular_file(file, path, QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}
