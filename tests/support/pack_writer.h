// Builds firmware pack and cache files byte by byte for the tests, as an outside producer
// would, including damaged variants; and a small reversible cipher to fill them with.
#pragma once

#include "model/packs/pack.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace test_packs {

// A keyed XOR stream over {tag, length, data, zero padding}, padded to whole 16-byte units.
// Decrypting with another key (or damaged bytes) fails the tag check and gives empty data.
QByteArray seal(const QByteArray& plain, quint8 key, quint64 session = 0);
QByteArray unseal(const QByteArray& stored, quint8 key, quint64 session = 0);

constexpr quint8 default_key = 0x5a;

firmware_pack::name_cipher name_encryptor(quint8 key = default_key);
firmware_pack::name_cipher name_decryptor(quint8 key = default_key);
firmware_pack::payload_cipher payload_encryptor(quint8 key = default_key);
firmware_pack::payload_cipher payload_decryptor(quint8 key = default_key);
// The 48 stored bytes of a hardware name (names up to 40 UTF-8 bytes).
QByteArray hardware_name(const QString& name, quint8 key = default_key);

// The 48 stored bytes of a hardware name (up to 20 UTF-8 bytes) as a pack producer writes them
// for the tool's own cipher: AES-256-CBC under the pack key of the installation identifier,
// ciphertext and IV interleaved.
QByteArray tool_hardware_name(const QString& name, const QByteArray& installation_id);

// One field of a version-3 firmware or script block as stored.
struct field_bytes {
    quint16 id = 0;
    quint32 units = 0;
    quint32 length = 0;
    QByteArray data;
};
field_bytes session_field(quint64 session);
field_bytes version_field(const QString& name, quint8 key = default_key);
field_bytes payload_field(const QByteArray& image, quint64 session, quint8 key = default_key);
field_bytes sdk_type_field(const QString& type);
field_bytes plain_field(quint16 id, const QByteArray& data);

// Everything a version-3 firmware block of one version needs, in the order a producer writes it.
QList<field_bytes> firmware_fields(const QString& version, const QByteArray& image, quint64 session,
                                   const QString& sdk_type = QString(), quint8 key = default_key);
// The tool's own ciphers of a cached version name and firmware for an installation identifier
// (8 bytes): AES envelopes under the keys derived from it.
firmware_pack::name_cipher tool_name_encryptor(const QByteArray& installation_id);
firmware_pack::payload_cipher tool_payload_encryptor(const QByteArray& installation_id);
firmware_pack::name_cipher tool_name_decryptor(const QByteArray& installation_id);
// The same as the tool stores a firmware in its cache for an installation identifier (8 bytes):
// the version name and the image in AES envelopes under the keys derived from it.
QList<field_bytes> tool_firmware_fields(const QString& version, const QByteArray& image, quint64 session,
                                        const QByteArray& installation_id);

class pack_writer {
public:
    pack_writer(quint8 version, quint8 kind);

    // Header overrides for damaged variants; the block count otherwise follows the blocks added.
    pack_writer& magic(const QByteArray& bytes);
    pack_writer& block_count(int count);
    pack_writer& time(quint32 seconds);

    // Version 2: the hardware table (kind 2 only) and blocks with offsets computed here.
    pack_writer& v2_hardware(const QByteArray& stored_name, quint8 index);
    pack_writer& v2_hardware_count(int count);
    pack_writer& v2_firmware(const QString& version, const QByteArray& image, quint64 session,
                             quint8 key = default_key);
    // A block with its descriptor fields as given (offsets absolute), followed by the data.
    struct v2_descriptor {
        quint32 total = 0;
        quint32 name_offset = 0;
        quint8 name_units = 0;
        quint16 name_length = 0;
        quint32 payload_offset = 0;
        quint32 payload_units = 0;
        quint32 payload_length = 0;
        quint64 session = 0;
    };
    pack_writer& v2_raw_block(const v2_descriptor& descriptor, const QByteArray& data);

    // Version 3 blocks.
    pack_writer& v3_hardware(const QByteArray& stored_name, quint8 index);
    pack_writer& v3_firmware(const QList<field_bytes>& fields, int field_count = -1);
    pack_writer& v3_script(const QString& text, quint16 id = 80, int field_count = 1);

    // Bytes appended as they are, counted as no block.
    pack_writer& raw(const QByteArray& bytes);

    // Offset at which the next block starts.
    qint64 size() const;
    QByteArray bytes() const;
    bool save(const QString& path) const;

private:
    QByteArray body() const;

    quint8 version_;
    quint8 kind_;
    QByteArray magic_ = QByteArrayLiteral("FFCF");
    int forced_count_ = -1;
    quint32 time_ = 1700000000;
    QList<QPair<QByteArray, quint8>> hardware_;
    int forced_hardware_count_ = -1;
    QByteArray blocks_;
    int blocks_added_ = 0;
};

}  // namespace test_packs
