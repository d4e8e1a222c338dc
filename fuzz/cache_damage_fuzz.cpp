// The firmware cache as the tool writes it and its start-up opens it. The input picks the
// firmwares of a cache, which the tool's own writer writes, then the damage a disk or a copy does
// to the file: bytes changed, length fields changed in the ways they go wrong (times 16, plus or
// minus 1 or 16, the top bit, 0, shifted by 8 bits), cuts, bytes put in or taken out. The cache is
// then opened as the start-up opens it. Whatever the damage: a file that opens as whole gives each
// firmware back as it was written, block by block (written again, a block is the same bytes but
// for the envelopes' random filler), or refuses it when it is read; one found cut short is cut back
// to a prefix of itself made of whole blocks, which opens; any other failure is named and leaves
// the file as it was. Past the counted blocks a file that opens holds at most what an interrupted
// writer leaves there: the start of one block, which an addition replaces with its own block, or
// one whole firmware, which the cache holds as its next block and an addition counts with its own.
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/packs/pack_v3.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using firmware_pack::field;
using firmware_pack::pack_v3;

namespace {

const QByteArray installation_id = QByteArray::fromHex("0123456789abcdef");
constexpr int filler_size = 80;
constexpr int max_damages = 8;

// The envelope the tool writes, with a fixed IV and filler in place of random ones: the same
// firmware then makes the same bytes, and a written file can be compared with one written again.
QByteArray fixed_envelope(const QByteArray& plain, const QByteArray& key)
{
    const QByteArray iv(16, '\x5c');
    const cipher_result sealed = aes_encrypt(plain, key, iv);
    return sealed.code == 0 ? sealed.data + iv + QByteArray(filler_size, '\xf1') : QByteArray();
}

QByteArray name_key()
{
    return derive_key_b(key_material(installation_id));
}

QByteArray session_key(quint64 session)
{
    return derive_session_key(key_material(installation_id), session);
}

QByteArray encrypt_name(const QByteArray& plain)
{
    return fixed_envelope(plain, name_key());
}

QByteArray encrypt_payload(const QByteArray& image, quint64 session)
{
    return fixed_envelope(image, session_key(session));
}

QByteArray decrypt_name(const QByteArray& stored)
{
    return envelope_decrypt(stored, name_key());
}

QByteArray decrypt_payload(const QByteArray& stored, quint64 session)
{
    return envelope_decrypt(stored, session_key(session));
}

const firmware_pack::payload_sizer sizer{envelope_size_tail,
                                         [](const QByteArray& tail, qint64 stored, quint64 session) {
                                             return envelope_data_size(tail, stored, session_key(session));
                                         }};

QString md5_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void remove_scratch();

// In memory where the system has such a folder: every addition syncs the file.
const QString& scratch_path()
{
    static const QString path =
        (QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
        QStringLiteral("/fuzz_cache_damage-%1.tqpack").arg(::getpid());
    static const bool cleaned_at_exit = std::atexit(remove_scratch) == 0;
    (void)cleaned_at_exit;
    return path;
}

void remove_scratch()
{
    QFile::remove(scratch_path());
}

QByteArray read_scratch()
{
    QFile file(scratch_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_scratch(const QByteArray& bytes)
{
    QFile file(scratch_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

QByteArray image_of(int number, int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char(i * 31 + number * 7);
    return image;
}

// A cache of the firmwares the input names, written by the tool's writer: the first byte gives
// how many (1 to 4), the next ones their sizes.
QByteArray written_cache(const uint8_t*& data, size_t& size)
{
    QFile::remove(scratch_path());
    if (!firmware_pack::create_cache(scratch_path(), 3))
        std::abort();
    pack_v3 writer;
    if (!writer.open_cache(scratch_path(), decrypt_name, sizer))
        std::abort();
    const int firmwares = size > 0 ? 1 + data[0] % 4 : 1;
    if (size > 0) {
        ++data;
        --size;
    }
    for (int i = 0; i < firmwares; ++i) {
        int length = 1;
        if (size > 0) {
            length += (data[0] % 32) * 24;
            ++data;
            --size;
        }
        const QByteArray image = image_of(i, length);
        if (!writer.add_firmware(md5_hex(image), image, encrypt_name, encrypt_payload, quint64(i + 1)))
            std::abort();
    }
    return read_scratch();
}

quint32 damaged_length(quint32 value, uint8_t how)
{
    switch (how % 8) {
    case 0:
        return value * 16;
    case 1:
        return value + 1;
    case 2:
        return value - 1;
    case 3:
        return value + 16;
    case 4:
        return value - 16;
    case 5:
        return value ^ 0x80000000u;
    case 6:
        return 0;
    default:
        return value << 8;
    }
}

// The rest of the input, four bytes a damage: what, where (two bytes), and a value.
QByteArray damaged(QByteArray file, const uint8_t* data, size_t size)
{
    for (int n = 0; n < max_damages && size >= 4; ++n, data += 4, size -= 4) {
        const int where = data[1] | data[2] << 8;
        const uint8_t value = data[3];
        switch (data[0] % 5) {
        case 0:
            if (!file.isEmpty())
                file[where % file.size()] = char(file.at(where % file.size()) ^ (value != 0 ? value : 0x80));
            break;
        case 1:
            if (file.size() >= 4) {
                char* at = file.data() + where % (file.size() - 3);
                qToLittleEndian<quint32>(damaged_length(qFromLittleEndian<quint32>(at), value), at);
            }
            break;
        case 2:
            file.truncate(where % (file.size() + 1));
            break;
        case 3:
            file.insert(where % (file.size() + 1), char(value));
            break;
        default:
            if (!file.isEmpty())
                file.remove(where % file.size(), 1 + value % 16);
            break;
        }
    }
    return file;
}

quint32 number_at(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

struct stored_field {
    quint16 id = 0;
    quint32 units = 0;
    quint32 length = 0;
    QByteArray data;
};

// The fields of a block that the open took as whole (or that was just written), by id.
QList<stored_field> fields_of(const QByteArray& block)
{
    QList<stored_field> fields;
    qint64 at = 6;
    for (int i = 0; i < quint8(block.at(5)); ++i) {
        if (at + 10 > block.size())
            std::abort();
        stored_field f{
            qFromLittleEndian<quint16>(block.constData() + at), number_at(block, at + 2), number_at(block, at + 6), {}};
        const qint64 stored = f.units > 0 ? 16 * qint64(f.units) : qint64(f.length);
        if (at + 10 + stored > block.size())
            std::abort();
        f.data = block.mid(int(at + 10), int(stored));
        fields.append(f);
        at += 10 + stored;
    }
    if (at != block.size())
        std::abort();
    std::sort(fields.begin(), fields.end(), [](const stored_field& a, const stored_field& b) { return a.id < b.id; });
    return fields;
}

// Two blocks hold the same fields, but for the filler of their envelopes, which the reader ignores.
bool same_block(const QByteArray& read, const QByteArray& written)
{
    if (read.size() != written.size() || read.left(6) != written.left(6))
        return false;
    const QList<stored_field> a = fields_of(read);
    const QList<stored_field> b = fields_of(written);
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const int kept = a[i].units > 0 ? a[i].data.size() - filler_size : a[i].data.size();
        if (a[i].id != b[i].id || a[i].units != b[i].units || a[i].length != b[i].length ||
            a[i].data.size() != b[i].data.size() || kept < 0 || a[i].data.left(kept) != b[i].data.left(kept))
            return false;
    }
    return true;
}

// The block that the tool's writer makes of a firmware.
QByteArray written_block(const QString& version, const QByteArray& image, quint64 session)
{
    firmware_pack::firmware_block block;
    block.set_field_count(3);
    field session_field{field::session_id, 0, 8, QByteArray(8, '\0')};
    qToLittleEndian<quint64>(session, session_field.data.data());
    block.add_field(session_field);
    const QByteArray name = encrypt_name(version.toUtf8());
    block.add_field({field::version_id, quint32(name.size() / 16), quint32(version.size()), name});
    const QByteArray payload = encrypt_payload(image, session);
    block.add_field({field::payload_id, quint32(payload.size() / 16), quint32(image.size()), payload});
    QByteArray bytes;
    QBuffer out(&bytes);
    if (!out.open(QIODevice::WriteOnly) || !block.write(out))
        std::abort();
    return bytes;
}

// A cache opened as whole: each block is a firmware that, read and written again, gives the
// block back, or that is refused when read (it does not decrypt, or not to its identifier). Past
// the blocks the header counts lies at most what an interrupted writer leaves there: the start of
// one firmware block cut before the end it states, or one whole block, which the cache holds as
// its next (but past the 255 a header counts) and which is checked as the counted ones are (a
// count lowered below two whole blocks is damage). An addition keeps every whole block as it is,
// counts them with its own, and puts its block after them, in place of a block begun.
void check_whole(pack_v3& cache, const QByteArray& file)
{
    const int count = cache.block_count();
    QList<QByteArray> blocks;
    qint64 at = firmware_pack::header_size;
    for (int i = 0; i < count; ++i) {
        if (at + 5 > file.size())
            std::abort();
        const qint64 end = at + 6 + qint64(number_at(file, at + 1));
        if (end > file.size())
            std::abort();
        blocks.append(file.mid(int(at), int(end - at)));
        at = end;
    }
    qint64 blocks_end = at;
    if (at < file.size()) {
        if (quint8(file.at(int(at))) != firmware_pack::block_v3::firmware_kind)
            std::abort();
        const qint64 end = at + 5 <= file.size() ? at + 6 + qint64(number_at(file, at + 1)) : file.size() + 1;
        if (end == file.size()) {
            if (count < firmware_pack::max_blocks) {
                if (cache.version_at(quint8(count)).isEmpty())
                    std::abort();
                blocks.append(file.mid(int(at)));
                blocks_end = end;
            }
        } else if (end < file.size()) {
            std::abort();
        }
    }
    for (int i = 0; i < blocks.size(); ++i) {
        const QString version = cache.version_at(quint8(i));
        if (version.isEmpty())
            std::abort();
        // A name stored twice is read through its later block.
        bool later = false;
        for (int j = i + 1; j < blocks.size(); ++j)
            later = later || cache.version_at(quint8(j)) == version;
        if (later)
            continue;
        const pack_v3::firmware_read read = cache.read_firmware(version, decrypt_payload);
        if (read.image.isEmpty() || md5_hex(read.image) != version)
            continue;
        const QByteArray session = cache.version_block(version)->field(field::session_id).data;
        if (!same_block(blocks.at(i), written_block(version, read.image, qFromLittleEndian<quint64>(session.data()))))
            std::abort();
    }
    if (blocks.size() >= firmware_pack::max_blocks || count == firmware_pack::max_blocks)
        return;
    const QByteArray image = image_of(99, 40);
    if (!cache.add_firmware(QStringLiteral("added"), image, encrypt_name, encrypt_payload, 99))
        std::abort();
    const QByteArray now = read_scratch();
    if (now.left(6) != file.left(6) || quint8(now.at(6)) != blocks.size() + 1 ||
        now.mid(firmware_pack::header_size, int(blocks_end) - firmware_pack::header_size) !=
            file.mid(firmware_pack::header_size, int(blocks_end) - firmware_pack::header_size) ||
        now.mid(int(blocks_end)) != written_block(QStringLiteral("added"), image, 99))
        std::abort();
}

// A cache found cut short, cut back: a prefix of the file as it was (its block count aside) that
// holds exactly the whole blocks before the one the file ends inside, and opens.
void check_cut_back(const QByteArray& file)
{
    const QByteArray kept = read_scratch();
    if (kept.size() < firmware_pack::header_size || kept.size() > file.size() || kept.left(6) != file.left(6) ||
        kept.mid(7) != file.mid(7, kept.size() - 7) || quint8(kept.at(6)) >= quint8(file.at(6)))
        std::abort();
    qint64 at = firmware_pack::header_size;
    for (int i = 0; i < quint8(kept.at(6)); ++i)
        at += 6 + qint64(number_at(kept, at + 1));
    if (at != kept.size())
        std::abort();
    if (file.size() >= at + 5 && file.size() >= at + 6 + qint64(number_at(file, at + 1)))
        std::abort();
    pack_v3 again;
    if (!again.open_cache(scratch_path(), decrypt_name, sizer) || again.block_count() != quint8(kept.at(6)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray written = written_cache(data, size);
    const QByteArray file = damaged(written, data, size);
    write_scratch(file);

    pack_v3 cache;
    if (cache.open_cache(scratch_path(), decrypt_name, sizer)) {
        if (read_scratch() != file)
            std::abort();
        check_whole(cache, file);
        return 0;
    }
    if (cache.problem_text().isEmpty())
        std::abort();
    switch (cache.problem()) {
    case pack_v3::open_problem::cut_short: {
        QString failure;
        if (!cache.keep_whole_blocks(failure))
            std::abort();
        check_cut_back(file);
        break;
    }
    case pack_v3::open_problem::header_cut:
        if (file.size() >= firmware_pack::header_size)
            std::abort();
        break;
    default:
        if (read_scratch() != file)
            std::abort();
        break;
    }
    return 0;
}
