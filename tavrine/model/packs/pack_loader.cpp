/*
 * Turns the version byte into a reader and has it open the file. When load gave none,
 * no_reader_cause examines the file afresh, so its answer describes the file as it is by then, not
 * as load saw it. The versions named in both functions must agree, or a file gets the wrong cause.
 */
#include "model/packs/pack_loader.h"

#include "model/packs/pack_v2.h"
#include "model/packs/pack_v3.h"
#include "model/program/file_failure.h"

#include <QCoreApplication>
#include <QFile>

namespace firmware_pack {

std::shared_ptr<pack> load(const QString& path, const name_cipher& hardware_name_decryptor,
                           const name_cipher& version_name_decryptor)
{
    std::shared_ptr<pack> reader;
    switch (probe_version(path)) {
    case 2:
        reader = std::make_shared<pack_v2>();
        break;
    case 3:
        reader = std::make_shared<pack_v3>();
        break;
    // Also reached with 0, which probe_version returns for a file it cannot read.
    default:
        return {};
    }
    reader->open(path, hardware_name_decryptor, version_name_decryptor);
    return reader;
}

QString no_reader_cause(const QString& path)
{
    const file_failure unreadable = file_failure::of_path(path);
    if (unreadable.failed())
        return unreadable.text();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const QByteArray start = file.read(5);
    const QByteArray magic = QByteArrayLiteral("FFCF");
    if (start.isEmpty())
        return QCoreApplication::translate("firmware_pack", "it is empty");
    // Tested both ways because the file may be shorter than the magic: "FFC" passes and is called
    // cut short below, while "FFX" is no pack.
    if (!start.startsWith(magic) && !magic.startsWith(start))
        return QCoreApplication::translate("firmware_pack", "it is no firmware pack (it does not begin with \"FFCF\")");
    if (start.size() < 5)
        return QCoreApplication::translate("firmware_pack", "its header is cut short");
    // The cast keeps bytes from 128 up positive in the message.
    const int version = quint8(start.at(4));
    if (version != 2 && version != 3)
        return QCoreApplication::translate("firmware_pack",
                                           "it is a firmware pack of version %1, and only versions 2 and 3 are read")
            .arg(version);
    // It reads as a pack now: it was changed since.
    return QCoreApplication::translate("firmware_pack", "it was changed while it was read");
}

}  // namespace firmware_pack
