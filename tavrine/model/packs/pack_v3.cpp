#include "model/packs/pack_v3.h"

#include "model/packs/pack_io.h"

#include <QFile>
#include <QTextCodec>

#include <cerrno>
#include <cstring>

#include <typeinfo>

namespace firmware_pack {

namespace {

constexpr int utf8_mib = 106;

// Reads the block at the file's position with its body (large payloads stay on disk); the open
// error code when it cannot, 0 when it was read.
int read_block(QIODevice& file, std::shared_ptr<block_v3>& out)
{
    block_v3 header;
    if (!header.read_header(file))
        return pack_v3::block_unreadable;
    switch (header.kind()) {
    case block_v3::hardware_kind: {
        auto hardware = std::make_shared<ate_block>(header.length());
        if (!hardware->read(file, true))
            return hardware->name().size() < ate_block::name_size ? pack_v3::hardware_name_undecryptable
                                                                  : pack_v3::block_unreadable;
        out = hardware;
        return 0;
    }
    case block_v3::firmware_kind: {
        auto firmware = std::make_shared<firmware_block>(header.length());
        if (!firmware->read(file, true))
            return pack_v3::block_unreadable;
        out = firmware;
        return 0;
    }
    case block_v3::script_kind: {
        auto text = std::make_shared<script_block>(header.length());
        if (!text->read(file, true) && text->cut_short())
            return pack_v3::block_unreadable;
        out = text;
        return 0;
    }
    default:
        return pack_v3::unknown_block_kind;
    }
}

// End of the first count blocks, where the next block belongs; -1 when the file does not hold them.
qint64 end_of_blocks(QIODevice& file, int count)
{
    if (!file.seek(header_size))
        return -1;
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<block_v3> skipped;
        if (read_block(file, skipped) != 0)
            return -1;
    }
    return file.pos();
}

// The envelope's only check is its padding, which a wrong key passes about once in 256 tries
// with garbage behind it. The Version field records the name's length in UTF-16 units: a name
// that is no valid UTF-8 of exactly that length, or whose terminating zero is followed by
// anything but zeros, is what a key of another installation made of it, and empty here.
QString decrypted_name(const QByteArray& plain, quint32 recorded_length)
{
    const int zero = plain.indexOf('\0');
    const QByteArray bytes = zero < 0 ? plain : plain.left(zero);
    for (int i = bytes.size(); i < plain.size(); ++i)
        if (plain.at(i) != '\0')
            return {};
    QTextCodec::ConverterState state;
    const QString name = QTextCodec::codecForMib(utf8_mib)->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0 || quint32(name.size()) != recorded_length)
        return {};
    return name;
}

}  // namespace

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
    if (!read_header(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(cannot_reopen);
    if (!file.seek(header_size))
        return fail(cannot_seek_blocks);

    for (int i = 0; i < block_count_; ++i) {
        std::shared_ptr<block_v3> read;
        if (const int code = read_block(file, read))
            return fail(code);
        blocks_.insert(i, read);
        switch (read->kind()) {
        case block_v3::hardware_kind: {
            const QByteArray plain = std::static_pointer_cast<ate_block>(read)->decrypt_name(hardware_name_decryptor);
            if (plain.isEmpty())
                return fail(hardware_name_undecryptable);
            hardware_.insert(io::text_of(plain), std::static_pointer_cast<ate_block>(read)->index());
            break;
        }
        case block_v3::firmware_kind: {
            const auto firmware = std::static_pointer_cast<firmware_block>(read);
            if (!firmware->has_field(field::version_id))
                return fail(version_field_missing);
            const field& stored = firmware->field(field::version_id);
            const QString name = decrypted_name(version_name_decryptor(stored.data), stored.length);
            if (name.isEmpty())
                return fail(version_name_undecryptable);
            versions_.insert(name, i);
            version_list_.append({i, name});
            break;
        }
        default: {
            const auto text = std::static_pointer_cast<script_block>(read);
            scripts_.insert({io::text_of(text->field().data), text->field_count()});
            break;
        }
        }
    }
    set_path(path);
    return true;
}

bool pack_v3::add_firmware(const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
                           const payload_cipher& payload_encryptor, quint64 session)
{
    const auto refuse = [this](const QString& cause) {
        add_failure_ = cause;
        return false;
    };
    // Qt's text for a failed write or flush, the system's for a failed fsync or lock.
    const auto file_cause = [](const QFile& file) {
        return file.error() != QFileDevice::NoError ? file.errorString() : QString::fromLocal8Bit(std::strerror(errno));
    };
    if (version.isEmpty())
        return refuse(QStringLiteral("the firmware has no version name"));
    QFile file(path_);
    if (path_.isEmpty() || !file.open(QIODevice::ReadWrite)) {
        add_failure_ = path_.isEmpty() ? QStringLiteral("no cache file is open")
                                       : QStringLiteral("cannot open %1: %2").arg(path_, file.errorString());
        return fail(cannot_open);
    }

    const QByteArray stored_name = name_encryptor(version.toUtf8());
    const QByteArray stored_payload = payload_encryptor(payload, session);
    // A result that is empty or not whole units would be stored with a wrong size and make the
    // cache unreadable from that block on.
    if (stored_name.isEmpty() || stored_name.size() % 16 != 0 || stored_payload.isEmpty() ||
        stored_payload.size() % 16 != 0)
        return refuse(QStringLiteral("the firmware could not be encrypted"));

    auto added = std::make_shared<firmware_block>();
    added->set_field_count(3);
    field session_field{field::session_id, 0, 8, QByteArray(8, '\0')};
    qToLittleEndian<quint64>(session, session_field.data.data());
    added->add_field(session_field);
    added->add_field({field::version_id, quint32(stored_name.size() / 16), quint32(version.size()), stored_name});
    added->add_field({field::payload_id, quint32(stored_payload.size() / 16), quint32(payload.size()), stored_payload});

    // From here on no other writer adds: the count and the end of the blocks are the file's own,
    // including blocks that another object or process added since this one opened the file.
    QByteArray old_count_and_time;
    if (!lock_for_adding(file, old_count_and_time)) {
        if (errno == EWOULDBLOCK)
            return refuse(QStringLiteral("another program has held %1 locked for %2 s")
                              .arg(path_)
                              .arg(lock_wait_ms() / 1000.0, 0, 'f', 1));
        return refuse(QStringLiteral("cannot lock or read %1: %2").arg(path_, file_cause(file)));
    }
    const int count = quint8(old_count_and_time.at(0));
    if (count >= max_blocks)
        return refuse(QStringLiteral("%1 holds the most firmwares a cache can (%2)").arg(path_).arg(max_blocks));
    const qint64 chain_end = end_of_blocks(file, count);
    if (chain_end < header_size)
        return refuse(QStringLiteral("the blocks of %1 cannot be read to their end").arg(path_));
    // Bytes past the last block are what an interrupted addition left behind: the reader walks
    // the blocks one after another, so the new block must follow the last one directly.
    const qint64 size = file.size();
    if (size < chain_end || (size > chain_end && !file.resize(chain_end)))
        return refuse(QStringLiteral("cannot cut %1 back to its last block: %2").arg(path_, file_cause(file)));
    if (!file.seek(chain_end) || !added->write(file) || !sync(file)) {
        const QString cause = file_cause(file);
        roll_back(file, old_count_and_time, chain_end);
        return refuse(QStringLiteral("cannot write to %1: %2").arg(path_, cause));
    }
    const quint32 time = quint32(now_seconds());
    if (!file.seek(6) || !io::write_number(file, quint8(count + 1)) || !io::write_number(file, time) || !sync(file)) {
        const QString cause = file_cause(file);
        roll_back(file, old_count_and_time, chain_end);
        return refuse(QStringLiteral("cannot write to %1: %2").arg(path_, cause));
    }

    added->leave_payloads_on_disk(chain_end);
    blocks_.insert(count, added);
    versions_.insert(version, count);
    block_count_ = quint8(count + 1);
    time_ = time;
    error_ = 0;
    add_failure_.clear();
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
        // As with names: the Payload field records the image's size, and a decryption under
        // another installation's key that passed the padding check by chance has another one.
        QByteArray image = payload_decryptor(data, session);
        if (quint32(image.size()) != stored.length)
            return {};
        return image;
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

QString pack_v3::version_at(quint8 index) const
{
    return index < version_list_.size() ? version_list_.at(index).second : QString();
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

}  // namespace firmware_pack
