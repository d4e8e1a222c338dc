#include "model/packs/block.h"

#include "model/packs/pack_io.h"

#include <limits>

namespace firmware_pack {

block::~block() = default;

bool block::read_descriptor(QIODevice& device, qint64 position)
{
    return device.seek(position) && io::read_number(device, total) && io::read_number(device, name_offset) &&
        io::read_number(device, name_units) && io::read_number(device, name_length) &&
        io::read_number(device, payload_offset) && io::read_number(device, payload_units) &&
        io::read_number(device, payload_length) && io::read_number(device, session);
}

bool block::write(QIODevice& device, const QString& version, const QByteArray& payload,
                  const name_cipher& name_encryptor, const payload_cipher& payload_encryptor, quint64 session_value)
{
    const qint64 end = device.size();
    if (!device.seek(end))
        return false;
    const QByteArray stored_name = name_encryptor(version.toUtf8());
    const QByteArray stored_payload = payload_encryptor(payload, session_value);
    if (stored_name.isEmpty() || stored_name.size() % 16 != 0 || stored_name.size() / 16 > max_name_units)
        return false;
    if (stored_payload.isEmpty() || stored_payload.size() % 16 != 0)
        return false;
    // Offsets are absolute 32-bit numbers: the file must stay addressable.
    const qint64 new_end = end + descriptor_size + stored_name.size() + stored_payload.size();
    if (new_end > qint64(std::numeric_limits<quint32>::max()))
        return false;

    total = quint32(descriptor_size + stored_name.size() + stored_payload.size());
    name_offset = quint32(end + descriptor_size);
    name_units = quint8(stored_name.size() / 16);
    name_length = quint16(version.size());
    payload_offset = quint32(end + descriptor_size + stored_name.size());
    payload_units = quint32(stored_payload.size() / 16);
    payload_length = quint32(payload.size());
    session = session_value;

    return io::write_number(device, total) && io::write_number(device, name_offset) &&
        io::write_number(device, name_units) && io::write_number(device, name_length) &&
        io::write_number(device, payload_offset) && io::write_number(device, payload_units) &&
        io::write_number(device, payload_length) && io::write_number(device, session) &&
        io::write_all(device, stored_name) && io::write_all(device, stored_payload);
}

QByteArray block::read_stored(QIODevice& device, qint64 offset, qint64 size) const
{
    const qint64 back = device.pos();
    QByteArray bytes;
    const bool ok = device.seek(offset) && io::read_exact(device, size, bytes);
    if (!device.seek(back) || !ok)
        return {};
    return bytes;
}

QString block::read_name(QIODevice& device, const name_cipher& name_decryptor) const
{
    const qint64 size = 16 * qint64(name_units);
    const QByteArray stored = read_stored(device, name_offset, size);
    if (stored.size() != size)
        return {};
    return io::text_of(name_decryptor(stored));
}

QByteArray block::read_payload(QIODevice& device, const std::function<QByteArray(const QByteArray&)>& decryptor) const
{
    const qint64 size = 16 * qint64(payload_units);
    const QByteArray stored = read_stored(device, payload_offset, size);
    if (stored.size() != size)
        return {};
    return decryptor(stored);
}

bool block::is_complete() const
{
    return total != 0 && name_offset != 0 && name_units != 0 && name_length != 0 && payload_offset != 0 &&
        payload_units != 0 && payload_length != 0 && session != 0;
}

}  // namespace firmware_pack
