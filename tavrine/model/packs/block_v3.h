// Typed blocks of a version-3 pack and the numbered fields a firmware block is made of.
#pragma once

#include "model/packs/pack.h"

#include <QSet>
#include <QStringList>

#include <stdexcept>

class QIODevice;

namespace firmware_pack {

// A version or a field that a lookup asked for is missing.
class not_found : public std::runtime_error {
public:
    not_found() : std::runtime_error("not found") { }
};

struct field {
    static constexpr quint16 payload_id = 80;
    static constexpr quint16 session_id = 83;
    static constexpr quint16 version_id = 86;
    static constexpr quint16 sdk_type_id = 21332;
    static constexpr int header_size = 10;

    quint16 id = 0;
    // Data length in 16-byte units; 0 for plain data, whose byte count is length.
    quint32 units = 0;
    quint32 length = 0;
    QByteArray data;
    // File offset of data that was left on disk (large encrypted payloads); -1 when data holds it.
    qint64 data_offset = -1;

    // Reads one field. Data that the device cannot hold is refused before anything is allocated.
    // With keep_on_disk, an encrypted payload is skipped and only its offset remembered.
    bool read(QIODevice& device, bool keep_on_disk = false);
    bool write(QIODevice& device) const;
    // Bytes of data as stored in the file.
    qint64 stored_size() const { return units > 0 ? 16 * qint64(units) : qint64(length); }
    qint64 disk_size() const { return data_size() + header_size; }
    qint64 data_size() const { return on_disk() ? stored_size() : data.size(); }
    bool on_disk() const { return data_offset >= 0; }
    // The data, read from the device when it was left on disk; empty when that read fails.
    QByteArray load(QIODevice& device) const;

    bool operator==(const field& other) const;
};

uint qHash(const field& value, uint seed = 0);

QString field_name(quint16 id);
QString block_kind_name(quint8 kind);
void append_indented(QStringList& lines, int level, const QString& text);
QStringList describe_field(const field& value);

class block_v3 {
public:
    static constexpr quint8 hardware_kind = 0;
    static constexpr quint8 firmware_kind = 1;
    static constexpr quint8 script_kind = 2;

    explicit block_v3(quint8 kind = 0, quint32 length = 0) : kind_(kind), length_(length) { }
    virtual ~block_v3();

    bool read_header(QIODevice& device);
    quint8 kind() const { return kind_; }
    quint32 length() const { return length_; }
    // The last read ran out of file (as opposed to finding a body it does not accept).
    bool cut_short() const { return cut_short_; }
    // After a firmware block's read that ran out of file: how far into the file the piece it
    // stopped at reaches (the field-count byte, a field's header, or its data once the header
    // was read).
    qint64 needed_end() const { return needed_end_; }

protected:
    bool short_read(qint64 needed_end = 0);

    quint8 kind_ = 0;
    quint32 length_ = 0;
    bool cut_short_ = false;
    qint64 needed_end_ = 0;
};

class ate_block : public block_v3 {
public:
    static constexpr int name_size = 48;

    explicit ate_block(quint32 length = 0) : block_v3(hardware_kind, length) { }
    // A name shorter than 48 bytes is refused: the name cipher needs all of them.
    bool read(QIODevice& device, bool header_read);
    QByteArray decrypt_name(const name_cipher& name_decryptor) const;
    QByteArray name() const { return name_; }
    quint8 index() const { return index_; }

private:
    QByteArray name_;
    quint8 index_ = 0;
};

class firmware_block : public block_v3 {
public:
    explicit firmware_block(quint32 length = 0) : block_v3(firmware_kind, length) { }
    // Reads the fields; encrypted payloads stay on disk until extracted, so opening a large
    // cache costs only its names.
    bool read(QIODevice& device, bool header_read);
    bool write(QIODevice& device);
    quint32 data_length() const;
    const firmware_pack::field& field(quint16 id) const;
    bool has_field(quint16 id) const;
    void add_field(const firmware_pack::field& value);
    void set_field_count(quint8 count) { field_count_ = count; }
    quint8 field_count() const { return field_count_; }
    const QSet<firmware_pack::field>& fields() const { return fields_; }
    // After the block was written at block_offset: drops the held payloads and remembers where
    // they lie in the file instead.
    void leave_payloads_on_disk(qint64 block_offset);

private:
    quint8 field_count_ = 0;
    QSet<firmware_pack::field> fields_;
};

class script_block : public block_v3 {
public:
    explicit script_block(quint32 length = 0) : block_v3(script_kind, length) { }
    bool read(QIODevice& device, bool header_read);
    quint8 field_count() const { return field_count_; }
    const firmware_pack::field& field() const { return field_; }

private:
    quint8 field_count_ = 0;
    firmware_pack::field field_;
};

}  // namespace firmware_pack
