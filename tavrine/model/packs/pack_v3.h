// Reader and writer of version-3 pack and cache files: a run of typed blocks (hardware,
// firmware made of numbered fields, script). The firmware cache is always such a file.
#pragma once

#include "model/packs/block_v3.h"
#include "model/packs/pack.h"

#include <QMap>
#include <QPair>

#include <memory>

class QIODevice;

namespace firmware_pack {

class pack_v3 : public pack {
public:
    // Error codes of open beyond the header's 1 to 6.
    enum open_error {
        cannot_reopen = 7,
        cannot_seek_blocks = 8,
        block_unreadable = 9,
        unknown_block_kind = 10,
        hardware_name_undecryptable = 11,
        version_name_undecryptable = 12,
        version_field_missing = 13,
    };
    enum add_error { cannot_open = 1 };

    using script = QPair<QString, quint8>;

    // Fills the tables from the file. A block cut short or claiming more bytes than the file
    // holds fails with code 9, a hardware name shorter than 48 bytes with code 11. Tables from
    // an earlier open are dropped first.
    bool open(const QString& path, const name_cipher& hardware_name_decryptor,
              const name_cipher& version_name_decryptor) override;
    // A file that already holds 255 blocks is refused. add_failure() tells why an add failed.
    bool add_firmware(const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
                      const payload_cipher& payload_encryptor, quint64 session) override;
    bool contains(const QString& version) const override;
    // A Session field shorter than 8 bytes yields an empty result.
    QByteArray extract(const QString& version, const payload_cipher& payload_decryptor) const override;
    QString sdk_type(const QString& version) const override;
    QString version_at(quint8 index) const override;

    // Throws not_found for an unknown version and std::bad_cast when its block is no firmware block.
    std::shared_ptr<firmware_block> version_block(const QString& version) const;
    bool write_count(QIODevice& device) const;
    bool write_time(QIODevice& device) const;
    QSet<script> scripts() const { return scripts_; }
    // Why the last add_firmware failed, in words naming the file; empty after one succeeded.
    const QString& add_failure() const { return add_failure_; }

private:
    QMap<int, std::shared_ptr<block_v3>> blocks_;
    QMap<QString, int> versions_;
    QList<QPair<int, QString>> version_list_;
    QSet<script> scripts_;
    // The file that the blocks' payloads left on disk live in.
    QString source_;
    QString add_failure_;
};

}  // namespace firmware_pack
