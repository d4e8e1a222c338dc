// One firmware block of a version-2 pack: the 31-byte descriptor in memory, and the reading
// and writing of the descriptor, the stored version name and the stored payload.
#pragma once

#include "model/packs/pack.h"

class QIODevice;

namespace firmware_pack {

class block {
public:
    static constexpr int descriptor_size = 31;
    // The name's unit count is one byte in the descriptor.
    static constexpr int max_name_units = 255;

    explicit block(quint8 index = 0) : index_(index) { }
    virtual ~block();

    bool read_descriptor(QIODevice& device, qint64 position);
    // Appends descriptor, stored name and stored payload at the end of the device. Refuses
    // (writing nothing) cipher results that are empty, not whole 16-byte units, or too large
    // for their fields.
    bool write(QIODevice& device, const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
               const payload_cipher& payload_encryptor, quint64 session);
    QString read_name(QIODevice& device, const name_cipher& name_decryptor) const;
    QByteArray read_payload(QIODevice& device, const std::function<QByteArray(const QByteArray&)>& decryptor) const;
    bool is_complete() const;
    quint8 index() const { return index_; }

    // File offset just past the stored name and past the stored payload.
    qint64 name_end() const { return qint64(name_offset) + 16 * qint64(name_units); }
    qint64 payload_end() const { return qint64(payload_offset) + 16 * qint64(payload_units); }

    quint32 total = 0;
    quint32 name_offset = 0;
    quint8 name_units = 0;
    quint16 name_length = 0;
    quint32 payload_offset = 0;
    quint32 payload_units = 0;
    quint32 payload_length = 0;
    quint64 session = 0;

private:
    QByteArray read_stored(QIODevice& device, qint64 offset, qint64 size) const;

    quint8 index_ = 0;
};

}  // namespace firmware_pack
