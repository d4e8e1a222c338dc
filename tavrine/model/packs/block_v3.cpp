#include "model/packs/block_v3.h"

#include "model/packs/pack_io.h"

#include <QHash>

namespace firmware_pack {

bool field::read(QIODevice& device, bool keep_on_disk)
{
    if (!device.isOpen())
        return false;
    if (!io::read_number(device, id) || !io::read_number(device, units) || !io::read_number(device, length))
        return false;
    const qint64 size = stored_size();
    if (keep_on_disk && id == payload_id && units > 0 && !device.isSequential()) {
        data.clear();
        data_offset = device.pos();
        return io::skip(device, size);
    }
    data_offset = -1;
    return io::read_exact(device, size, data);
}

bool field::write(QIODevice& device) const
{
    if (on_disk())
        return false;
    return io::write_number(device, id) && io::write_number(device, units) && io::write_number(device, length) &&
        io::write_all(device, data);
}

QByteArray field::load(QIODevice& device) const
{
    if (!on_disk())
        return data;
    QByteArray bytes;
    if (!device.seek(data_offset) || !io::read_exact(device, stored_size(), bytes))
        return {};
    return bytes;
}

bool field::operator==(const field& other) const
{
    return id == other.id && units == other.units && length == other.length && data == other.data &&
        data_offset == other.data_offset;
}

uint qHash(const field& value, uint seed)
{
    return ::qHash(value.id, seed);
}

QString field_name(quint16 id)
{
    switch (id) {
    case field::payload_id:
        return QStringLiteral("Payload");
    case field::session_id:
        return QStringLiteral("Session");
    case field::version_id:
        return QStringLiteral("Version");
    case field::sdk_type_id:
        return QStringLiteral("SDK type");
    default:
        return QStringLiteral("-Unknown-");
    }
}

QString block_kind_name(quint8 kind)
{
    switch (kind) {
    case block_v3::hardware_kind:
        return QStringLiteral("ATE");
    case block_v3::firmware_kind:
        return QStringLiteral("Firmware");
    case block_v3::script_kind:
        return QStringLiteral("Script");
    default:
        return QStringLiteral("-Unknown-");
    }
}

void append_indented(QStringList& lines, int level, const QString& text)
{
    lines.append(QString(2 * level, QLatin1Char(' ')) + text);
}

QStringList describe_field(const field& value)
{
    QStringList lines;
    append_indented(lines, 3, QStringLiteral("%1 (ident=%2):").arg(field_name(value.id)).arg(value.id));
    append_indented(lines, 4, QStringLiteral("blocks=%1").arg(value.units));
    append_indented(lines, 4, QStringLiteral("bytes=%1").arg(value.length));
    append_indented(lines, 4, QStringLiteral("payload=%1").arg(value.data_size()));
    append_indented(lines, 5, value.units > 0 ? QStringLiteral("-encrypted-") : io::text_of(value.data));
    return lines;
}

block_v3::~block_v3() = default;

bool block_v3::read_header(QIODevice& device)
{
    return device.isOpen() && io::read_number(device, kind_) && io::read_number(device, length_);
}

bool block_v3::short_read(qint64 needed_end)
{
    cut_short_ = true;
    needed_end_ = needed_end;
    return false;
}

bool ate_block::read(QIODevice& device, bool header_read)
{
    cut_short_ = false;
    if (!header_read && !read_header(device))
        return short_read();
    name_ = device.read(name_size);
    if (name_.size() < name_size)
        return short_read();
    if (!io::read_number(device, index_))
        return short_read();
    return true;
}

QByteArray ate_block::decrypt_name(const name_cipher& name_decryptor) const
{
    return name_decryptor(name_);
}

bool firmware_block::read(QIODevice& device, bool header_read)
{
    cut_short_ = false;
    if (!header_read && !read_header(device))
        return short_read();
    if (!io::read_number(device, field_count_))
        return short_read(device.pos() + 1);
    for (int i = 0; i < field_count_; ++i) {
        const qint64 at = device.pos();
        firmware_pack::field value;
        if (!value.read(device, true)) {
            // A field whose data cannot be read leaves the device just after its header.
            const bool header_read = device.pos() >= at + firmware_pack::field::header_size;
            return short_read(at + firmware_pack::field::header_size + (header_read ? value.stored_size() : 0));
        }
        fields_.insert(value);
    }
    return true;
}

bool firmware_block::write(QIODevice& device)
{
    length_ = data_length();
    if (!io::write_number(device, kind_) || !io::write_number(device, length_) ||
        !io::write_number(device, field_count_))
        return false;
    for (const auto& value : fields_) {
        if (!value.write(device))
            return false;
    }
    return true;
}

quint32 firmware_block::data_length() const
{
    qint64 sum = 0;
    for (const auto& value : fields_)
        sum += value.disk_size();
    return quint32(sum);
}

const field& firmware_block::field(quint16 id) const
{
    for (const auto& value : fields_) {
        if (value.id == id)
            return value;
    }
    throw not_found();
}

bool firmware_block::has_field(quint16 id) const
{
    for (const auto& value : fields_) {
        if (value.id == id)
            return true;
    }
    return false;
}

void firmware_block::add_field(const firmware_pack::field& value)
{
    fields_.insert(value);
}

void firmware_block::leave_payloads_on_disk(qint64 block_offset)
{
    // Offsets follow the order in which write() walked the set.
    qint64 position = block_offset + 5 + 1;
    QSet<firmware_pack::field> kept;
    for (const auto& value : fields_) {
        firmware_pack::field copy = value;
        if (copy.id == firmware_pack::field::payload_id && copy.units > 0 && !copy.on_disk()) {
            copy.data_offset = position + firmware_pack::field::header_size;
            copy.data.clear();
        }
        position += value.disk_size();
        kept.insert(copy);
    }
    fields_ = kept;
}

bool script_block::read(QIODevice& device, bool header_read)
{
    cut_short_ = false;
    if (!header_read && !read_header(device))
        return short_read();
    if (!io::read_number(device, field_count_))
        return short_read();
    firmware_pack::field value;
    if (!value.read(device))
        return short_read();
    if (value.id != firmware_pack::field::payload_id)
        return false;
    field_ = value;
    return true;
}

}  // namespace firmware_pack
