// Reader and writer of version-2 pack and cache files: an optional hardware table (packs only)
// and a run of firmware blocks with absolute offsets to their stored name and payload.
#pragma once

#include "model/packs/block.h"
#include "model/packs/pack.h"

#include <QMap>

namespace firmware_pack {

class pack_v2 : public pack {
public:
    // Error codes of open beyond the header's 1 to 6.
    enum open_error {
        hardware_word_missing = 7,
        hardware_count_missing = 8,
        hardware_name_short = 9,
        hardware_index_missing = 10,
        hardware_name_undecryptable = 11,
        descriptor_unreadable = 12,
        version_name_unreadable = 13,
    };
    // Error codes of add_firmware.
    enum add_error { cannot_open = 1, cannot_seek_header = 2, header_not_written = 3, block_not_written = 4 };

    // Fills the tables from the file. Descriptors whose block or payload reach past the end of
    // the file are refused (code 12). Tables from an earlier open are dropped first.
    bool open(const QString& path, const name_cipher& hardware_name_decryptor,
              const name_cipher& version_name_decryptor) override;
    // A file that already holds 255 blocks is refused with code 3.
    bool add_firmware(const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
                      const payload_cipher& payload_encryptor, quint64 session) override;
    bool contains(const QString& version) const override;
    QByteArray extract(const QString& version, const payload_cipher& payload_decryptor) const override;
    QString sdk_type(const QString& version) const override;
    QString version_at(quint8 index) const override;

    static bool create_cache(const QString& path);

private:
    QMap<QString, block> versions_;
    QMap<quint8, QString> index_;
    // Where the block chain starts: after the header and a pack's hardware table.
    qint64 chain_start_ = header_size;
};

}  // namespace firmware_pack
