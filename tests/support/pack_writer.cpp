/*
 * Assembles pack files in memory: blocks are serialized into one buffer as they are added, while
 * the header and the version-2 hardware table are generated anew whenever the bytes or the size
 * are asked for. The free functions prepare what goes into the blocks, either with the test cipher
 * or with the tool's own key derivation and AES envelopes. Version-2 firmware offsets are computed
 * from the size at the moment of the call, so hardware entries must be added before firmware.
 * Overrides change just the stored counts, magic or time and leave the blocks as they are.
 */
#include "support/pack_writer.h"

#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/crypto/random_values.h"
#include "support/file_bytes.h"

#include <QFile>
#include <QtEndian>

namespace test_packs {

namespace {

const QByteArray tag = QByteArrayLiteral("TSTC");

// XOR with the same stream undoes itself, so this one function both seals and unseals. The stream
// depends on key, session and byte position; a different session therefore spoils the tag just as
// a different key does.
QByteArray xor_stream(QByteArray bytes, quint8 key, quint64 session)
{
    quint64 state = 0x9e3779b97f4a7c15ULL ^ (quint64(key) << 32) ^ session;
    for (int i = 0; i < bytes.size(); ++i) {
        // The unsigned product wraps modulo 2^64 by design; the top byte of the state is the one
        // used.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        bytes[i] = char(bytes[i] ^ char(state >> 56));
    }
    return bytes;
}

// Callers name T explicitly, since it alone fixes how many bytes are written. Going through a byte
// array keeps struct padding and host byte order out of the file.
template <typename T>
void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(bytes, int(sizeof(T)));
}

// Ten bytes of header, then the data. The length is written as given and may differ from
// data.size(): for sealed data it is the length before sealing.
void put_field(QByteArray& out, const field_bytes& value)
{
    put<quint16>(out, value.id);
    put<quint32>(out, value.units);
    put<quint32>(out, value.length);
    out.append(value.data);
}

}  // namespace

QByteArray seal(const QByteArray& plain, quint8 key, quint64 session)
{
    QByteArray framed = tag;
    put<quint32>(framed, quint32(plain.size()));
    framed.append(plain);
    // Rounds up to whole 16-byte units, counting the 8 bytes of tag and length: 5 bytes of data
    // make 13 and are stored as 16, 10 make 18 and are stored as 32. Empty data still takes one
    // unit.
    const int padded = (framed.size() + 15) / 16 * 16;
    framed.append(QByteArray(padded - framed.size(), '\0'));
    return xor_stream(framed, key, session);
}

QByteArray unseal(const QByteArray& stored, quint8 key, quint64 session)
{
    // The smallest sealed value is 16 bytes, which also keeps the length read and the subtraction
    // of 8 below within bounds. Empty data comes back both for a refusal and for a sealed empty
    // value.
    if (stored.size() < 16 || stored.size() % 16 != 0)
        return {};
    const QByteArray framed = xor_stream(stored, key, session);
    if (!framed.startsWith(tag))
        return {};
    const quint32 size = qFromLittleEndian<quint32>(framed.constData() + 4);
    // The length comes from the stored bytes, so it is checked against what follows the 8-byte
    // frame header before it is used.
    if (size > quint32(framed.size() - 8))
        return {};
    return framed.mid(8, int(size));
}

firmware_pack::name_cipher name_encryptor(quint8 key)
{
    // The key is captured by value, so the function may outlive this call. Names are sealed under
    // the default session 0, which the decryptor uses as well.
    return [key](const QByteArray& plain) { return seal(plain, key); };
}

firmware_pack::name_cipher name_decryptor(quint8 key)
{
    return [key](const QByteArray& stored) { return unseal(stored, key); };
}

firmware_pack::payload_cipher payload_encryptor(quint8 key)
{
    return [key](const QByteArray& plain, quint64 session) { return seal(plain, key, session); };
}

firmware_pack::payload_cipher payload_decryptor(quint8 key)
{
    return [key](const QByteArray& stored, quint64 session) { return unseal(stored, key, session); };
}

QByteArray hardware_name(const QString& name, quint8 key)
{
    QByteArray plain = name.toUtf8();
    // 40 bytes plus the 8 of tag and length fill exactly three units, 48 bytes, without further
    // padding.
    plain.append(QByteArray(40 - plain.size(), '\0'));
    return seal(plain, key);
}

QByteArray tool_hardware_name(const QString& name, const QByteArray& installation_id)
{
    // A new IV for each call makes the stored bytes differ between calls with the same name.
    const QByteArray iv = random_block().first;
    QByteArray plain = name.toUtf8();
    plain.append(QByteArray(20 - plain.size(), '\0'));
    const QByteArray ciphertext = aes_encrypt(plain, derive_pack_key(key_material(installation_id)), iv).data;
    QByteArray stored(stored_cipher_iv_size, '\0');
    for (int p = 0; p < stored_cipher_iv_size; ++p) {
        // The layout gives the source of each stored byte: below 32 an index into the ciphertext,
        // from 32 on an index into the IV, so 35 means iv[3].
        const int source = cipher_iv_layout[p];
        stored[p] = source < 32 ? ciphertext[source] : iv[source - 32];
    }
    return stored;
}

field_bytes session_field(quint64 session)
{
    QByteArray data;
    put<quint64>(data, session);
    // Fields stored unencrypted have 0 units, and their length is the byte count of the data.
    return {83, 0, 8, data};
}

field_bytes version_field(const QString& name, quint8 key)
{
    const QByteArray stored = seal(name.toUtf8(), key);
    // The units count the sealed bytes and the length the name before sealing: "1.0.12" gives 1
    // unit and length 6.
    return {86, quint32(stored.size() / 16), quint32(name.size()), stored};
}

field_bytes payload_field(const QByteArray& image, quint64 session, quint8 key)
{
    const QByteArray stored = seal(image, key, session);
    return {80, quint32(stored.size() / 16), quint32(image.size()), stored};
}

field_bytes sdk_type_field(const QString& type)
{
    return plain_field(21332, type.toUtf8());
}

field_bytes plain_field(quint16 id, const QByteArray& data)
{
    return {id, 0, quint32(data.size()), data};
}

QList<field_bytes> firmware_fields(const QString& version, const QByteArray& image, quint64 session,
                                   const QString& sdk_type, quint8 key)
{
    // The payload is sealed with the same session that the session field stores, so a reader can
    // take the session from there to decrypt it.
    QList<field_bytes> fields{version_field(version, key), session_field(session), payload_field(image, session, key)};
    if (!sdk_type.isEmpty())
        fields.append(sdk_type_field(sdk_type));
    return fields;
}

firmware_pack::name_cipher tool_name_encryptor(const QByteArray& installation_id)
{
    // The identifier is captured by value and the key derived again on each call.
    return [installation_id](const QByteArray& plain) {
        return envelope_encrypt(plain, derive_key_b(key_material(installation_id)));
    };
}

firmware_pack::payload_cipher tool_payload_encryptor(const QByteArray& installation_id)
{
    return [installation_id](const QByteArray& image, quint64 session) {
        // The session goes into the key itself, so decrypting needs the session the image was
        // stored with.
        return envelope_encrypt(image, derive_session_key(key_material(installation_id), session));
    };
}

firmware_pack::name_cipher tool_name_decryptor(const QByteArray& installation_id)
{
    return [installation_id](const QByteArray& stored) {
        return envelope_decrypt(stored, derive_key_b(key_material(installation_id)));
    };
}

QList<field_bytes> tool_firmware_fields(const QString& version, const QByteArray& image, quint64 session,
                                        const QByteArray& installation_id)
{
    const QByteArray name = tool_name_encryptor(installation_id)(version.toUtf8());
    const QByteArray payload = tool_payload_encryptor(installation_id)(image, session);
    // The session comes first here, while firmware_fields puts the version name first.
    return {session_field(session),
            {86, quint32(name.size() / 16), quint32(version.size()), name},
            {80, quint32(payload.size() / 16), quint32(image.size()), payload}};
}

pack_writer::pack_writer(quint8 version, quint8 kind) : version_(version), kind_(kind) { }

pack_writer& pack_writer::magic(const QByteArray& bytes)
{
    magic_ = bytes;
    return *this;
}

pack_writer& pack_writer::block_count(int count)
{
    // A negative count returns to counting the blocks added.
    forced_count_ = count;
    return *this;
}

pack_writer& pack_writer::time(quint32 seconds)
{
    time_ = seconds;
    return *this;
}

pack_writer& pack_writer::v2_hardware(const QByteArray& stored_name, quint8 index)
{
    hardware_.append({stored_name, index});
    return *this;
}

pack_writer& pack_writer::v2_hardware_count(int count)
{
    forced_hardware_count_ = count;
    return *this;
}

pack_writer& pack_writer::v2_firmware(const QString& version, const QByteArray& image, quint64 session, quint8 key)
{
    const QByteArray name = seal(version.toUtf8(), key);
    const QByteArray payload = seal(image, key, session);
    // Must be read before the block is appended, as it is where this block will begin. The
    // descriptor takes 31 bytes (4+4+1+2+4+4+4+8), so in a pack with no hardware table and a
    // one-unit name the block starts at 11, the name at 42 and the payload at 58.
    const quint32 start = quint32(size());
    v2_descriptor descriptor;
    descriptor.total = quint32(31 + name.size() + payload.size());
    descriptor.name_offset = start + 31;
    descriptor.name_units = quint8(name.size() / 16);
    descriptor.name_length = quint16(version.size());
    descriptor.payload_offset = start + 31 + quint32(name.size());
    descriptor.payload_units = quint32(payload.size() / 16);
    descriptor.payload_length = quint32(image.size());
    descriptor.session = session;
    return v2_raw_block(descriptor, name + payload);
}

// Nothing is checked against the data, so a descriptor can contradict it on purpose. The order and
// widths written here make up the 31 bytes that v2_firmware counts on.
pack_writer& pack_writer::v2_raw_block(const v2_descriptor& descriptor, const QByteArray& data)
{
    put<quint32>(blocks_, descriptor.total);
    put<quint32>(blocks_, descriptor.name_offset);
    put<quint8>(blocks_, descriptor.name_units);
    put<quint16>(blocks_, descriptor.name_length);
    put<quint32>(blocks_, descriptor.payload_offset);
    put<quint32>(blocks_, descriptor.payload_units);
    put<quint32>(blocks_, descriptor.payload_length);
    put<quint64>(blocks_, descriptor.session);
    blocks_.append(data);
    ++blocks_added_;
    return *this;
}

pack_writer& pack_writer::v3_hardware(const QByteArray& stored_name, quint8 index)
{
    put<quint8>(blocks_, 0);
    // The size includes the index byte after the name, so a 48-byte name gives 49.
    put<quint32>(blocks_, quint32(stored_name.size() + 1));
    blocks_.append(stored_name);
    put<quint8>(blocks_, index);
    ++blocks_added_;
    return *this;
}

pack_writer& pack_writer::v3_firmware(const QList<field_bytes>& fields, int field_count)
{
    QByteArray body;
    for (const auto& value : fields)
        put_field(body, value);
    put<quint8>(blocks_, 1);
    // Unlike in a hardware block, the size leaves out the byte that follows it, the field count.
    put<quint32>(blocks_, quint32(body.size()));
    put<quint8>(blocks_, quint8(field_count < 0 ? fields.size() : field_count));
    blocks_.append(body);
    ++blocks_added_;
    return *this;
}

pack_writer& pack_writer::v3_script(const QString& text, quint16 id, int field_count)
{
    QByteArray body;
    put_field(body, {id, 0, quint32(text.toUtf8().size()), text.toUtf8()});
    put<quint8>(blocks_, 2);
    put<quint32>(blocks_, quint32(body.size()));
    put<quint8>(blocks_, quint8(field_count));
    blocks_.append(body);
    ++blocks_added_;
    return *this;
}

pack_writer& pack_writer::raw(const QByteArray& bytes)
{
    // The bytes still move size(), and with it the offsets of version-2 firmware added later.
    blocks_.append(bytes);
    return *this;
}

QByteArray pack_writer::body() const
{
    QByteArray out;
    // Hardware entries added to a pack of another version or kind are left out. The table is 5
    // bytes plus each name and its index byte: one 48-byte name makes 54, so the first block
    // starts at 65.
    if (version_ == 2 && kind_ == 2) {
        put<quint32>(out, 0x01020304);
        put<quint8>(out, quint8(forced_hardware_count_ < 0 ? hardware_.size() : forced_hardware_count_));
        for (const auto& entry : hardware_) {
            out.append(entry.first);
            put<quint8>(out, entry.second);
        }
    }
    return out;
}

qint64 pack_writer::size() const
{
    // 11 is the fixed header: 4 bytes of magic, one each for version, kind and block count, and 4
    // for the time. It holds only while the magic is four bytes long.
    return 11 + body().size() + blocks_.size();
}

QByteArray pack_writer::bytes() const
{
    QByteArray out = magic_;
    put<quint8>(out, version_);
    put<quint8>(out, kind_);
    put<quint8>(out, quint8(forced_count_ < 0 ? blocks_added_ : forced_count_));
    put<quint32>(out, time_);
    return out + body() + blocks_;
}

bool pack_writer::save(const QString& path) const
{
    return test_support::write_file(path, bytes());
}

}  // namespace test_packs
