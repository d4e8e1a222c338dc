/*
 * Reads and extends version 2 files: a header, in a pack a hardware table, then a chain of blocks
 * found by stepping over each block's total size. open fills the name and index tables and sets
 * path_ last, which extract and add_firmware then use to reopen the file. add_firmware does not
 * rely on those tables for the end of the chain: it walks the chain again under the lock, writes
 * and syncs the block, and only then counts it in the header.
 */
#include "model/packs/pack_v2.h"

#include "model/packs/pack_io.h"

#include <QFile>

#include <algorithm>

namespace firmware_pack {

namespace {

// Reads the descriptor at the file's position, checks that its block and payload lie inside the
// file and moves past the block; referenced_end grows to the furthest byte the block names.
bool next_block(QIODevice& file, block& current, qint64& referenced_end)
{
    const qint64 position = file.pos();
    if (!current.read_descriptor(file, position))
        return false;
    const qint64 size = file.size();
    if (position + current.total > size || current.payload_end() > size)
        return false;
    // The checks above let a block name bytes beyond its own total; the maximum over the walk
    // shows add_firmware whether anything past the chain is still in use.
    referenced_end = std::max({referenced_end, position + block::descriptor_size, position + qint64(current.total),
                               current.name_end(), current.payload_end()});
    return file.seek(position + current.total);
}

}  // namespace

bool pack_v2::open(const QString& path, const name_cipher& hardware_name_decryptor,
                   const name_cipher& version_name_decryptor)
{
    hardware_.clear();
    versions_.clear();
    index_.clear();
    // Left empty by a failed open, which makes add_firmware refuse.
    path_.clear();
    chain_start_ = header_size;
    if (!read_header(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(header_size))
        return fail(1);

    // A cache has no hardware table, so its chain starts at 11. In a pack with two entries it
    // starts at 11 + 4 + 1 + 2 * 49 = 114.
    if (kind_ == kind_pack) {
        quint32 skipped = 0;
        if (!io::read_number(file, skipped))
            return fail(hardware_word_missing);
        quint8 count = 0;
        if (!io::read_number(file, count))
            return fail(hardware_count_missing);
        for (int i = 0; i < count; ++i) {
            QByteArray stored;
            if (!io::read_exact(file, 48, stored))
                return fail(hardware_name_short);
            quint8 index = 0;
            if (!io::read_number(file, index))
                return fail(hardware_index_missing);
            const QByteArray plain = hardware_name_decryptor(stored);
            if (plain.isEmpty())
                return fail(hardware_name_undecryptable);
            hardware_.insert(io::text_of(plain), index);
        }
    }

    const qint64 chain_start = file.pos();
    qint64 referenced_end = chain_start;
    for (int j = 0; j < block_count_; ++j) {
        block current{quint8(j)};
        if (!next_block(file, current, referenced_end))
            return fail(descriptor_unreadable);
        const QString name = current.read_name(file, version_name_decryptor);
        if (name.isEmpty())
            return fail(version_name_unreadable);
        versions_.insert(name, current);
        index_.insert(quint8(j), name);
    }
    chain_start_ = chain_start;
    set_path(path);
    return true;
}

bool pack_v2::add_firmware(const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
                           const payload_cipher& payload_encryptor, quint64 session)
{
    if (version.isEmpty())
        return false;
    QFile file(path_);
    if (path_.isEmpty() || !file.open(QIODevice::ReadWrite))
        return fail(cannot_open);
    // From here on no other writer adds: the count and the end of the chain are the file's own,
    // including blocks that another object or process added since this one opened the file.
    QByteArray old_count_and_time;
    // The lock lasts until file is closed on return, so it covers the walk, the write and the
    // header.
    if (!lock_for_adding(file, old_count_and_time))
        return fail(cannot_seek_header);
    // Through quint8, as a plain char may be signed: a count of 200 would read as -56.
    const int count = quint8(old_count_and_time.at(0));
    // One more than 255 would wrap the count byte to 0.
    if (count >= max_blocks)
        return fail(header_not_written);
    qint64 referenced_end = chain_start_;
    if (!file.seek(chain_start_))
        return fail(block_not_written);
    for (int j = 0; j < count; ++j) {
        block counted{quint8(j)};
        if (!next_block(file, counted, referenced_end))
            return fail(block_not_written);
    }
    const qint64 chain_end = file.pos();

    // Bytes past the chain are what an interrupted addition left behind; the new block must
    // follow the last one directly. They are only cut when no block points into them.
    const qint64 size = file.size();
    if (size < chain_end || (size > chain_end && referenced_end > chain_end))
        return fail(block_not_written);
    if (size > chain_end && !file.resize(chain_end))
        return fail(block_not_written);

    // Blocks are numbered from 0, so the count is the next index.
    block added{quint8(count)};
    // A stop after this step leaves a whole but uncounted block, which the next addition treats as
    // leftover bytes.
    if (!file.seek(chain_end) || !added.write(file, version, payload, name_encryptor, payload_encryptor, session) ||
        !sync(file)) {
        // The size to return to is chain_end, not the size found at the start, so leftovers cut
        // above stay gone.
        roll_back(file, old_count_and_time, chain_end);
        return fail(block_not_written);
    }
    if (!file.seek(6)) {
        roll_back(file, old_count_and_time, chain_end);
        return fail(cannot_seek_header);
    }
    const quint32 time = quint32(now_seconds());
    if (!io::write_number(file, quint8(count + 1)) || !io::write_number(file, time) || !sync(file)) {
        roll_back(file, old_count_and_time, chain_end);
        return fail(header_not_written);
    }

    // Only the new block enters the tables: opened with 3 blocks while others added 2,
    // block_count_ becomes 6 but index_ holds 0, 1, 2 and 5.
    block_count_ = quint8(count + 1);
    time_ = time;
    versions_.insert(version, added);
    index_.insert(added.index(), version);
    error_ = 0;
    return true;
}

bool pack_v2::contains(const QString& version) const
{
    return versions_.contains(version);
}

QByteArray pack_v2::extract(const QString& version, const payload_cipher& payload_decryptor) const
{
    const block found = versions_.value(version);
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The block's session is bound in here, because read_payload hands its cipher the stored bytes
    // alone.
    return found.read_payload(file, [&](const QByteArray& stored) { return payload_decryptor(stored, found.session); });
}

QString pack_v2::sdk_type(const QString&) const
{
    return {};
}

QString pack_v2::version_at(quint8 index) const
{
    // An unknown index gives an empty name, which cannot be mistaken for a block's: open and
    // add_firmware both refuse empty names.
    return index_.value(index);
}

bool pack_v2::create_cache(const QString& path)
{
    // No failure text is asked for, so the caller learns only whether it worked.
    return firmware_pack::create_cache(path, 2);
}

}  // namespace firmware_pack
