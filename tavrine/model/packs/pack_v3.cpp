#include "model/packs/pack_v3.h"

#include "model/packs/pack_io.h"

#include <QFile>

#include <typeinfo>

namespace firmware_pack {

bool pack_v3::open(const QString& path, const name_cipher& hardware_name_decryptor,
                   const name_cipher& version_name_decryptor)
{
    blocks_.clear();
    hardware_.clear();
    versions_.clear();
    version_list_.clear();
    scripts_.clear();
    path_.clear();
    source_ = path;
    chain_end_ = header_size;
    if (!read_header(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(cannot_reopen);
    if (!file.seek(header_size))
        return fail(cannot_seek_blocks);

    for (int i = 0; i < block_count_; ++i) {
        block_v3 header;
        if (!header.read_header(file))
            return fail(block_unreadable);
        switch (header.kind()) {
        case block_v3::hardware_kind: {
            auto hardware = std::make_shared<ate_block>(header.length());
            if (!hardware->read(file, true))
                return fail(hardware->name().size() < ate_block::name_size ? hardware_name_undecryptable
                                                                          : block_unreadable);
            blocks_.insert(i, hardware);
            const QByteArray plain = hardware->decrypt_name(hardware_name_decryptor);
            if (plain.isEmpty())
                return fail(hardware_name_undecryptable);
            hardware_.insert(io::text_of(plain), hardware->index());
            break;
        }
        case block_v3::firmware_kind: {
            auto firmware = std::make_shared<firmware_block>(header.length());
            if (!firmware->read(file, true))
                return fail(block_unreadable);
            blocks_.insert(i, firmware);
            if (!firmware->has_field(field::version_id))
                return fail(version_field_missing);
            const QString name = io::text_of(version_name_decryptor(firmware->field(field::version_id).data));
            if (name.isEmpty())
                return fail(version_name_undecryptable);
            versions_.insert(name, i);
            version_list_.append({i, name});
            break;
        }
        case block_v3::script_kind: {
            auto text = std::make_shared<script_block>(header.length());
            if (!text->read(file, true) && text->cut_short())
                return fail(block_unreadable);
            blocks_.insert(i, text);
            scripts_.insert({io::text_of(text->field().data), text->field_count()});
            break;
        }
        default:
            return fail(unknown_block_kind);
        }
    }
    chain_end_ = file.pos();
    set_path(path);
    return true;
}

bool pack_v3::add_firmware(const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
                           const payload_cipher& payload_encryptor, quint64 session)
{
    if (version.isEmpty())
        return false;
    if (blocks_.size() >= max_blocks)
        return false;
    QFile file(path_);
    if (path_.isEmpty() || !file.open(QIODevice::ReadWrite))
        return fail(cannot_open);

    const QByteArray stored_name = name_encryptor(version.toUtf8());
    const QByteArray stored_payload = payload_encryptor(payload, session);
    // A result that is empty or not whole units would be stored with a wrong size and make the
    // cache unreadable from that block on.
    if (stored_name.isEmpty() || stored_name.size() % 16 != 0 || stored_payload.isEmpty()
        || stored_payload.size() % 16 != 0)
        return false;

    auto added = std::make_shared<firmware_block>();
    added->set_field_count(3);
    field session_field{field::session_id, 0, 8, QByteArray(8, '\0')};
    qToLittleEndian<quint64>(session, session_field.data.data());
    added->add_field(session_field);
    added->add_field({field::version_id, quint32(stored_name.size() / 16), quint32(version.size()), stored_name});
    added->add_field({field::payload_id, quint32(stored_payload.size() / 16), quint32(payload.size()), stored_payload});

    if (!file.seek(6))
        return false;
    const QByteArray old_count_and_time = file.read(5);
    if (old_count_and_time.size() != 5)
        return false;
    // Bytes past the last block are what an interrupted addition left behind: the reader walks
    // the blocks one after another, so the new block must follow the last one directly.
    const qint64 size = file.size();
    if (size < chain_end_ || (size > chain_end_ && !file.resize(chain_end_)))
        return false;
    if (!file.seek(chain_end_) || !added->write(file) || !sync(file)) {
        roll_back(file, old_count_and_time, chain_end_);
        return false;
    }
    const qint64 new_end = file.pos();

    const int number = blocks_.size();
    const bool replaced = versions_.contains(version);
    const int replaced_number = versions_.value(version);
    blocks_.insert(number, added);
    versions_.insert(version, number);
    if (!write_count(file) || !write_time(file) || !sync(file)) {
        blocks_.remove(number);
        if (replaced)
            versions_.insert(version, replaced_number);
        else
            versions_.remove(version);
        roll_back(file, old_count_and_time, chain_end_);
        return false;
    }

    added->leave_payloads_on_disk(chain_end_);
    chain_end_ = new_end;
    block_count_ = quint8(blocks_.size());
    time_ = quint32(now_seconds());
    error_ = 0;
    return true;
}

bool pack_v3::contains(const QString& version) const
{
    return versions_.contains(version);
}

QByteArray pack_v3::extract(const QString& version, const payload_cipher& payload_decryptor) const
{
    try {
        const auto firmware = version_block(version);
        const QByteArray session_data = firmware->field(field::session_id).data;
        if (session_data.size() < 8)
            return {};
        const quint64 session = qFromLittleEndian<quint64>(session_data.constData());
        const field& stored = firmware->field(field::payload_id);
        QByteArray data = stored.data;
        if (stored.on_disk()) {
            QFile file(source_);
            if (!file.open(QIODevice::ReadOnly))
                return {};
            data = stored.load(file);
            if (data.isEmpty())
                return {};
        }
        return payload_decryptor(data, session);
    } catch (const not_found&) {
        return {};
    } catch (const std::bad_cast&) {
        return {};
    }
}

QString pack_v3::sdk_type(const QString& version) const
{
    try {
        const auto firmware = version_block(version);
        return io::text_of(firmware->field(field::sdk_type_id).data);
    } catch (const not_found&) {
        return {};
    } catch (const std::bad_cast&) {
        return {};
    }
}

QList<hardware_entry> pack_v3::hardware_list() const
{
    QList<hardware_entry> list;
    for (auto it = hardware_.cbegin(); it != hardware_.cend(); ++it)
        list.append({it.key(), it.value()});
    return list;
}

QString pack_v3::version_at(quint8 index) const
{
    return index < version_list_.size() ? version_list_.at(index).second : QString();
}

std::pair<QString, bool> pack_v3::diagnose() const
{
    return {QString(), true};
}

std::shared_ptr<firmware_block> pack_v3::version_block(const QString& version) const
{
    const auto number = versions_.find(version);
    if (number == versions_.cend())
        throw not_found();
    const auto found = blocks_.find(number.value());
    if (found == blocks_.cend())
        throw not_found();
    if (found.value()->kind() != block_v3::firmware_kind)
        throw std::bad_cast();
    auto firmware = std::dynamic_pointer_cast<firmware_block>(found.value());
    if (!firmware)
        throw std::bad_cast();
    return firmware;
}

bool pack_v3::write_count(QIODevice& device) const
{
    const qint64 back = device.pos();
    return device.seek(6) && io::write_number(device, quint8(blocks_.size())) && device.seek(back);
}

bool pack_v3::write_time(QIODevice& device) const
{
    const qint64 back = device.pos();
    return device.seek(7) && io::write_number(device, quint32(now_seconds())) && device.seek(back);
}

} // namespace firmware_pack
