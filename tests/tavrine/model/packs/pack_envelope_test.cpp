// Packs and the cache with the tool's own ciphers: AES envelopes for names and payloads and the
// interleaved AES block for hardware names, keyed from an installation identifier.
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/crypto/random_values.h"
#include "model/packs/pack_loader.h"
#include "model/packs/pack_v3.h"

#include "support/file_bytes.h"
#include "support/pack_writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

using namespace firmware_pack;

namespace {

const QByteArray installation_id = QByteArray::fromHex("8899aabbccddeeff");

firmware_pack::name_cipher version_encryptor(const QByteArray& id = installation_id)
{
    return [id](const QByteArray& plain) { return envelope_encrypt(plain, derive_key_b(key_material(id))); };
}

firmware_pack::name_cipher version_decryptor(const QByteArray& id = installation_id)
{
    return [id](const QByteArray& stored) { return envelope_decrypt(stored, derive_key_b(key_material(id))); };
}

firmware_pack::payload_cipher payload_encryptor()
{
    return [](const QByteArray& image, quint64 session) {
        return envelope_encrypt(image, derive_session_key(key_material(installation_id), session));
    };
}

firmware_pack::payload_cipher payload_decryptor(const QByteArray& id = installation_id)
{
    return [id](const QByteArray& stored, quint64 session) {
        return envelope_decrypt(stored, derive_session_key(key_material(id), session));
    };
}

firmware_pack::name_cipher hardware_decryptor()
{
    return [](const QByteArray& stored) {
        const cipher_iv parts = split_cipher_iv(stored);
        return aes_decrypt(parts.ciphertext, derive_pack_key(key_material(installation_id)), parts.iv).data;
    };
}

// What the pack producer stores for a hardware name: 32 bytes of ciphertext and the IV, interleaved.
QByteArray stored_hardware_name(const QString& name)
{
    return test_packs::tool_hardware_name(name, installation_id);
}

QString md5_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

TEST(pack_envelope, cached_firmware_comes_back_with_its_md5_as_identifier)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cache.tqpack");
    ASSERT_TRUE(create_cache(path, 3));
    QByteArray image(200000, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + i / 251);
    const QString identifier = md5_hex(image);
    {
        pack_v3 cache;
        ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
        ASSERT_TRUE(cache.add_firmware(identifier, image, version_encryptor(), payload_encryptor(), random_number()));
    }
    pack_v3 cache;
    ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
    ASSERT_TRUE(cache.contains(identifier));
    const QByteArray back = cache.extract(identifier, payload_decryptor());
    EXPECT_EQ(md5_hex(back), identifier);
    EXPECT_EQ(back, image);
}

TEST(pack_envelope, cache_of_another_installation_does_not_open_or_decrypt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cache.tqpack");
    ASSERT_TRUE(create_cache(path, 3));
    {
        pack_v3 cache;
        ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
        ASSERT_TRUE(cache.add_firmware("v", "image", version_encryptor(), payload_encryptor(), 99));
    }
    const QByteArray other = QByteArray::fromHex("0000000000000001");
    pack_v3 cache;
    EXPECT_FALSE(cache.open(path, hardware_decryptor(), version_decryptor(other)));
    EXPECT_EQ(cache.error(), pack_v3::version_name_undecryptable);

    ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
    EXPECT_TRUE(cache.extract("v", payload_decryptor(other)).isEmpty());
}

// An installation identifier other than ours whose key opens `stored` with valid padding:
// one wrong key in about 256 does, and then yields garbage.
QByteArray identifier_whose_key_passes_the_padding(const std::function<QByteArray(const QByteArray&)>& decrypt)
{
    for (quint64 n = 1; n < 1000000; ++n) {
        QByteArray id(8, '\0');
        qToBigEndian(n, id.data());
        if (id != installation_id && !decrypt(id).isEmpty())
            return id;
    }
    return {};
}

TEST(pack_envelope, cache_under_a_foreign_key_that_passes_the_padding_check_is_still_not_ours)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cache.tqpack");
    ASSERT_TRUE(create_cache(path, 3));
    const QByteArray stored_name = version_encryptor()("v");
    const QByteArray stored_payload = payload_encryptor()("image", 99);
    {
        pack_v3 cache;
        ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
        ASSERT_TRUE(cache.add_firmware(
            "v", "image", [&](const QByteArray&) { return stored_name; },
            [&](const QByteArray&, quint64) { return stored_payload; }, 99));
    }
    const QByteArray name_key_passes = identifier_whose_key_passes_the_padding(
        [&](const QByteArray& id) { return version_decryptor(id)(stored_name); });
    ASSERT_FALSE(name_key_passes.isEmpty());
    pack_v3 cache;
    EXPECT_FALSE(cache.open(path, hardware_decryptor(), version_decryptor(name_key_passes)));
    EXPECT_EQ(cache.error(), pack_v3::version_name_undecryptable);

    const QByteArray payload_key_passes = identifier_whose_key_passes_the_padding(
        [&](const QByteArray& id) { return payload_decryptor(id)(stored_payload, 99); });
    ASSERT_FALSE(payload_key_passes.isEmpty());
    ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
    EXPECT_TRUE(cache.extract("v", payload_decryptor(payload_key_passes)).isEmpty());
    EXPECT_EQ(cache.extract("v", payload_decryptor()), "image");
}

// A cache of four firmwares, written by the tool's own writer under the tool's ciphers, and the
// open of the start-up: a file found cut short is cut back to its whole blocks under the lock
// and opened again.
class written_cache : public ::testing::Test {
protected:
    struct start_up_open {
        bool opened = false;
        pack_v3::open_problem problem = pack_v3::open_problem::none;
        QString text;
        QStringList versions;
    };

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("cache.tqpack"));
        // Sizes that end their last cipher block at different points.
        ASSERT_NO_FATAL_FAILURE(write_cache({37, 5, 300, 64}));
    }

    // A new cache of firmwares of these sizes, added one by one by the tool's writer; their names
    // in names and the file in bytes.
    void write_cache(const QList<int>& sizes)
    {
        QFile::remove(path);
        names.clear();
        ASSERT_TRUE(create_cache(path, 3));
        pack_v3 writer;
        ASSERT_TRUE(open_cache(writer));
        for (int size : sizes) {
            QByteArray image(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                image[i] = char(i * 13 + size);
            names.append(md5_hex(image));
            ASSERT_TRUE(
                writer.add_firmware(names.last(), image, version_encryptor(), payload_encryptor(), random_number()));
        }
        bytes = test_support::read_file(path);
        ASSERT_EQ(quint8(bytes.at(6)), sizes.size());
    }

    // An addition by a writer that opened the cache as it was written, once the file is as it is
    // now.
    bool add_after_the_open(const QString& version, const QByteArray& file, QString& failure)
    {
        EXPECT_TRUE(test_support::write_file(path, bytes));
        pack_v3 writer;
        EXPECT_TRUE(open_cache(writer));
        EXPECT_TRUE(test_support::write_file(path, file));
        const bool added = writer.add_firmware(version, "new firmware", version_encryptor(), payload_encryptor(), 1);
        failure = writer.add_failure();
        return added;
    }

    // As the start-up opens it, with the tool's ciphers.
    bool open_cache(pack_v3& cache) const
    {
        return cache.open_cache(path, version_decryptor(),
                                {envelope_size_tail, [](const QByteArray& tail, qint64 stored, quint64 session) {
                                     return envelope_data_size(
                                         tail, stored, derive_session_key(key_material(installation_id), session));
                                 }});
    }

    start_up_open open_as_start_up() const
    {
        start_up_open out;
        pack_v3 cache;
        out.opened = open_cache(cache);
        out.problem = cache.problem();
        out.text = cache.problem_text();
        if (!out.opened && cache.problem() == pack_v3::open_problem::cut_short) {
            QString failure;
            out.opened = cache.keep_whole_blocks(failure) && open_cache(cache);
        }
        for (int i = 0; out.opened && i < 256 && !cache.version_at(quint8(i)).isEmpty(); ++i) {
            const QString version = cache.version_at(quint8(i));
            // Each block that opened gives back its firmware.
            if (md5_hex(cache.extract(version, payload_decryptor())) == version)
                out.versions.append(version);
        }
        return out;
    }

    // In memory where the system has such a folder: every cut-back syncs the file twice, which
    // on a disk costs milliseconds, a thousand times over.
    QTemporaryDir dir{QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/written_cache-XXXXXX")
                                                                    : QDir::tempPath() + "/written_cache-XXXXXX"};
    QString path;
    QStringList names;
    QByteArray bytes;
};

// Where a cache's blocks end, and where its length fields lie: each block's own and each field's
// unit and byte counts, as the writer put them, with the value that would take what it counts to
// the file's end (or as near before it as whole units go; 0 where the value reads nothing).
struct cache_layout {
    struct length_field {
        QString what;
        int block = 0;
        int offset = 0;
        quint32 to_the_end = 0;
    };
    QList<int> block_ends;
    QList<length_field> lengths;

    explicit cache_layout(const QByteArray& cache)
    {
        const auto number = [&](int at) { return qFromLittleEndian<quint32>(cache.constData() + at); };
        int at = header_size;
        for (int block = 0; block < quint8(cache.at(6)); ++block) {
            lengths.append({QStringLiteral("the block's length"), block, at + 1, quint32(cache.size() - at - 6)});
            int field = at + 6;
            for (int i = 0; i < quint8(cache.at(at + 5)); ++i) {
                const QString name = field_name(qFromLittleEndian<quint16>(cache.constData() + field));
                const quint32 units = number(field + 2);
                const quint32 room = quint32(cache.size() - field - 10);
                lengths.append({name + QStringLiteral("'s unit count"), block, field + 2, room / 16});
                lengths.append({name + QStringLiteral("'s byte count"), block, field + 6, units > 0 ? 0 : room});
                field += 10 + int(units > 0 ? 16 * units : number(field + 6));
            }
            at += 6 + int(number(at + 1));
            EXPECT_EQ(field, at);
            block_ends.append(at);
        }
        EXPECT_EQ(at, cache.size());
    }
};

// Each length field damaged in each way, the file's size unchanged: the cache is named damaged
// in the block the damage is in, is not used, and keeps every byte (the window then asks whether
// to delete it). A field that a damage takes to the file's end, or a block's length that no
// reading follows, hid the damage: the file was read as cut short there and cut back, losing its
// later firmwares, or it opened as whole and a firmware was read to a wrong size.
TEST_F(written_cache, a_damaged_length_field_is_named_and_the_file_left_as_it_is)
{
    using length_field = cache_layout::length_field;
    const struct {
        const char* what;
        std::function<quint32(quint32, const length_field&)> apply;
    } damages[] = {
        {"times 16", [](quint32 v, const length_field&) { return v * 16; }},
        {"plus 1", [](quint32 v, const length_field&) { return v + 1; }},
        {"minus 1", [](quint32 v, const length_field&) { return v - 1; }},
        {"plus 16", [](quint32 v, const length_field&) { return v + 16; }},
        {"minus 16", [](quint32 v, const length_field&) { return v - 16; }},
        {"top bit flipped", [](quint32 v, const length_field&) { return v ^ 0x80000000u; }},
        {"zero", [](quint32, const length_field&) { return 0u; }},
        {"shifted by 8 bits", [](quint32 v, const length_field&) { return v << 8; }},
        {"to the file's end", [](quint32 v, const length_field& f) { return f.to_the_end == 0 ? v : f.to_the_end; }},
    };
    const cache_layout layout(bytes);
    ASSERT_EQ(layout.lengths.size(), 4 * 7);
    int asked = 0;
    for (const length_field& field : layout.lengths) {
        for (const auto& damage : damages) {
            const quint32 was = qFromLittleEndian<quint32>(bytes.constData() + field.offset);
            const quint32 now = damage.apply(was, field);
            if (now == was)
                continue;
            if (&damage != &damages[std::size(damages) - 1])
                ++asked;
            const std::string row = QStringLiteral("block %1 of 4, %2 %3 (%4 to %5)")
                                        .arg(field.block + 1)
                                        .arg(field.what, QLatin1String(damage.what))
                                        .arg(was)
                                        .arg(now)
                                        .toStdString();
            QByteArray damaged = bytes;
            qToLittleEndian<quint32>(now, damaged.data() + field.offset);
            ASSERT_TRUE(test_support::write_file(path, damaged));
            const start_up_open opened = open_as_start_up();
            EXPECT_FALSE(opened.opened) << row << ": opened with " << opened.versions.size() << " firmwares";
            EXPECT_EQ(opened.problem, pack_v3::open_problem::damaged) << row << ": " << opened.text.toStdString();
            EXPECT_TRUE(opened.text.startsWith(QStringLiteral("its block %1 of 4 is damaged: ").arg(field.block + 1)))
                << row << ": " << opened.text.toStdString();
            EXPECT_EQ(test_support::read_file(path), damaged) << row;
        }
    }
    // Eight damages of each field, but for the three that leave a Session field's unit count of
    // 0 as it is.
    EXPECT_EQ(asked, 4 * 7 * 8 - 4 * 3);
}

// A file cut anywhere after its header (a copy cut short, a disk that filled up) is cut back to
// exactly the whole blocks before the cut, and opens with their firmwares.
TEST_F(written_cache, a_cache_cut_anywhere_after_its_header_keeps_exactly_its_whole_blocks)
{
    const cache_layout layout(bytes);
    for (int cut = header_size; cut < bytes.size(); ++cut) {
        int whole = 0;
        while (layout.block_ends.at(whole) <= cut)
            ++whole;
        ASSERT_TRUE(test_support::write_file(path, bytes.left(cut)));
        const start_up_open opened = open_as_start_up();
        ASSERT_TRUE(opened.opened) << "cut at " << cut << ": " << opened.text.toStdString();
        EXPECT_EQ(opened.problem, pack_v3::open_problem::cut_short) << "cut at " << cut;
        EXPECT_EQ(opened.text, QStringLiteral("it ends inside its block %1 of 4").arg(whole + 1)) << "cut at " << cut;
        EXPECT_EQ(opened.versions, names.mid(0, whole)) << "cut at " << cut;
        QByteArray kept = bytes.left(whole == 0 ? header_size : layout.block_ends.at(whole - 1));
        kept[6] = char(whole);
        EXPECT_EQ(test_support::read_file(path), kept) << "cut at " << cut;
    }
}

// A header whose block count was lowered by two or more leaves whole firmwares past the blocks it
// counts, which no interrupted writer leaves there: the start-up's open names the file damaged
// and it keeps every byte, and an addition by a writer that opened it before the damage refuses
// it too. An addition used to cut the uncounted firmwares off as the remains of an interrupted
// addition, without a word. One lowered by one leaves what an addition stopped between its block
// and its count leaves: the file opens with every firmware. A count raised above the blocks there
// reads as a file cut short at the end of its last block: the count is set back to them, and
// every firmware is kept.
TEST_F(written_cache, a_block_count_lowered_is_named_and_the_file_left_as_it_is_one_raised_is_set_back)
{
    for (int firmwares : {1, 2, 5, 40}) {
        QList<int> sizes;
        for (int i = 0; i < firmwares; ++i)
            sizes.append(1 + (i * 53) % 400);
        ASSERT_NO_FATAL_FAILURE(write_cache(sizes));
        const QByteArray written = bytes;
        for (int count = 0; count < 256; ++count) {
            if (count == firmwares)
                continue;
            const std::string row =
                QStringLiteral("%1 firmwares counted as %2").arg(firmwares).arg(count).toStdString();
            QByteArray changed = written;
            changed[6] = char(count);
            ASSERT_TRUE(test_support::write_file(path, changed));
            const start_up_open opened = open_as_start_up();
            if (count > firmwares) {
                EXPECT_TRUE(opened.opened) << row << ": " << opened.text.toStdString();
                EXPECT_EQ(opened.problem, pack_v3::open_problem::cut_short) << row;
                EXPECT_EQ(opened.text,
                          QStringLiteral("it ends inside its block %1 of %2").arg(firmwares + 1).arg(count))
                    << row;
                EXPECT_EQ(opened.versions, names) << row;
                EXPECT_EQ(test_support::read_file(path), written) << row;
                continue;
            }
            if (count == firmwares - 1) {
                EXPECT_TRUE(opened.opened) << row << ": " << opened.text.toStdString();
                EXPECT_EQ(opened.problem, pack_v3::open_problem::none) << row;
                EXPECT_EQ(opened.versions, names) << row;
                EXPECT_EQ(test_support::read_file(path), changed) << row;
                continue;
            }
            EXPECT_FALSE(opened.opened) << row << ": opened with " << opened.versions.size() << " firmwares";
            EXPECT_EQ(opened.problem, pack_v3::open_problem::damaged) << row;
            EXPECT_EQ(opened.text,
                      QStringLiteral("more follows the blocks its header counts (%1) than an interrupted addition "
                                     "leaves")
                          .arg(count))
                << row;
            EXPECT_EQ(test_support::read_file(path), changed) << row;
            QString failure;
            EXPECT_FALSE(add_after_the_open(QStringLiteral("new"), changed, failure)) << row;
            EXPECT_EQ(failure,
                      QStringLiteral("more follows the blocks that the header of %1 counts (%2) than an interrupted "
                                     "addition leaves: the file is left as it is")
                          .arg(path)
                          .arg(count))
                << row;
            EXPECT_EQ(test_support::read_file(path), changed) << row;
        }
    }
}

// An addition of an older build wrote its block, then counted it: stopped between the two, it
// leaves one whole firmware past the blocks the header counts. That cache is sound: the start-up
// opens it with every counted firmware and the uncounted one, leaves it byte for byte, and the
// next addition (by the start-up's own pack, or by a writer that opened the cache before) counts
// both blocks and puts its own after them. Two whole blocks past the count, or one followed by
// anything, or one that is no whole firmware of this installation's, are no interrupted
// addition: named damaged, left as they are, refused by an addition. Such a cache used to be
// refused as damaged at every start.
TEST_F(written_cache, one_whole_firmware_past_the_count_is_the_addition_it_was_and_more_is_damage)
{
    const auto counted_as = [](QByteArray file, int count) {
        file[6] = char(count);
        return file;
    };
    // A firmware block as another installation's key wrote it.
    QByteArray theirs;
    {
        const QByteArray other_id = QByteArray::fromHex("0000000000000007");
        const QString scratch = dir.filePath(QStringLiteral("other.tqpack"));
        pack_v3 other;
        ASSERT_TRUE(create_cache(scratch, 3));
        ASSERT_TRUE(other.open_cache(scratch, version_decryptor(other_id)));
        ASSERT_TRUE(other.add_firmware(QStringLiteral("theirs"), "their firmware", version_encryptor(other_id),
                                       payload_encryptor(), 3));
        theirs = test_support::read_file(scratch).mid(header_size);
    }
    for (int firmwares : {1, 2, 5, 40}) {
        QList<int> sizes;
        for (int i = 0; i < firmwares + 2; ++i)
            sizes.append(1 + (i * 71) % 500);
        ASSERT_NO_FATAL_FAILURE(write_cache(sizes));
        const QStringList all = names;
        const cache_layout layout(bytes);
        const QByteArray one_past = counted_as(bytes.left(layout.block_ends.at(firmwares)), firmwares);
        const QByteArray two_past = counted_as(bytes, firmwares);

        const std::string row = QStringLiteral("%1 firmwares and one past them").arg(firmwares).toStdString();
        ASSERT_TRUE(test_support::write_file(path, one_past));
        const start_up_open opened = open_as_start_up();
        ASSERT_TRUE(opened.opened) << row << ": " << opened.text.toStdString();
        EXPECT_EQ(opened.problem, pack_v3::open_problem::none) << row;
        EXPECT_EQ(opened.versions, all.mid(0, firmwares + 1)) << row;
        EXPECT_EQ(test_support::read_file(path), one_past) << row;
        const auto added_after_both = [&](const std::string& how) {
            const QByteArray now = test_support::read_file(path);
            EXPECT_EQ(quint8(now.at(6)), firmwares + 2) << how;
            EXPECT_EQ(now.mid(header_size, one_past.size() - header_size), one_past.mid(header_size)) << how;
            pack_v3 reopened;
            ASSERT_TRUE(open_cache(reopened)) << how << ": " << reopened.problem_text().toStdString();
            EXPECT_EQ(reopened.version_at(quint8(firmwares + 1)), QStringLiteral("new")) << how;
            EXPECT_EQ(reopened.extract(QStringLiteral("new"), payload_decryptor()), "new firmware") << how;
            for (const QString& name : all.mid(0, firmwares + 1))
                EXPECT_EQ(md5_hex(reopened.extract(name, payload_decryptor())), name) << how;
        };
        {
            pack_v3 start_ups;
            ASSERT_TRUE(open_cache(start_ups)) << row;
            ASSERT_TRUE(start_ups.add_firmware(QStringLiteral("new"), "new firmware", version_encryptor(),
                                               payload_encryptor(), 1))
                << row << ": " << start_ups.add_failure().toStdString();
            added_after_both(row + ", added by the start-up's pack");
        }
        QString failure;
        ASSERT_TRUE(add_after_the_open(QStringLiteral("new"), one_past, failure))
            << row << ": " << failure.toStdString();
        added_after_both(row + ", added by a writer that opened it before");
        // The uncounted firmware itself is not added twice.
        {
            ASSERT_TRUE(test_support::write_file(path, one_past));
            pack_v3 writer;
            ASSERT_TRUE(open_cache(writer));
            const QByteArray image = [&] {
                QByteArray again(sizes.at(firmwares), Qt::Uninitialized);
                for (int i = 0; i < again.size(); ++i)
                    again[i] = char(i * 13 + again.size());
                return again;
            }();
            ASSERT_EQ(md5_hex(image), all.at(firmwares));
            ASSERT_TRUE(writer.add_firmware(all.at(firmwares), image, version_encryptor(), payload_encryptor(), 2));
            EXPECT_EQ(writer.last_add(), pack_v3::add_outcome::already_held) << row;
            EXPECT_EQ(test_support::read_file(path), one_past) << row;
        }

        // What is no interrupted addition.
        QByteArray size_wrong = one_past;
        {
            const int last = layout.block_ends.at(firmwares - 1);
            int at = last + 6;
            for (int i = 0; i < 3; ++i) {
                const quint16 id = qFromLittleEndian<quint16>(size_wrong.constData() + at);
                const quint32 units = qFromLittleEndian<quint32>(size_wrong.constData() + at + 2);
                const quint32 length = qFromLittleEndian<quint32>(size_wrong.constData() + at + 6);
                if (id == field::payload_id)
                    qToLittleEndian<quint32>(length + 1, size_wrong.data() + at + 6);
                at += 10 + int(units > 0 ? 16 * units : length);
            }
        }
        const QByteArray foreign_past = one_past.left(layout.block_ends.at(firmwares - 1)) + theirs;
        const struct {
            const char* what;
            QByteArray file;
        } damages[] = {
            {"two whole firmwares", two_past},
            {"a whole firmware and the start of another", two_past.left(one_past.size() + 30)},
            {"a whole firmware and a byte", one_past + QByteArray(1, '\x01')},
            {"a whole firmware whose size is recorded one more than it is", size_wrong},
            {"a whole firmware of another installation", foreign_past},
        };
        for (const auto& d : damages) {
            const std::string damage =
                QStringLiteral("%1 firmwares and %2 past them").arg(firmwares).arg(QLatin1String(d.what)).toStdString();
            ASSERT_TRUE(test_support::write_file(path, d.file));
            const start_up_open refused = open_as_start_up();
            EXPECT_FALSE(refused.opened) << damage;
            EXPECT_EQ(refused.problem, pack_v3::open_problem::damaged) << damage;
            EXPECT_EQ(refused.text,
                      QStringLiteral("more follows the blocks its header counts (%1) than an interrupted addition "
                                     "leaves")
                          .arg(firmwares))
                << damage;
            EXPECT_EQ(test_support::read_file(path), d.file) << damage;
            EXPECT_FALSE(add_after_the_open(QStringLiteral("new"), d.file, failure)) << damage;
            EXPECT_EQ(failure,
                      QStringLiteral("more follows the blocks that the header of %1 counts (%2) than an interrupted "
                                     "addition leaves: the file is left as it is")
                          .arg(path)
                          .arg(firmwares))
                << damage;
            EXPECT_EQ(test_support::read_file(path), d.file) << damage;
        }
    }
}

// What a writer stopped in the middle leaves past the counted blocks: the start of one firmware
// block, cut anywhere inside it (an addition of an older build, which wrote its block before it
// counted it, or a cut-back stopped between counting the blocks it keeps and cutting the rest).
// The start-up's open takes the counted blocks and leaves the file as it is, and the next addition
// cuts those bytes off and puts its block in their place. Bytes there that no writer leaves (a
// block of another kind, fields that are no cached firmware's) are damage.
TEST_F(written_cache, the_start_of_a_block_past_the_count_is_cut_off_by_the_next_addition_and_nothing_more)
{
    const cache_layout layout(bytes);
    const int last = layout.block_ends.at(2);
    QByteArray three = bytes.left(last);
    three[6] = 3;
    for (int cut = last; cut < bytes.size(); ++cut) {
        const std::string row =
            QStringLiteral("the last block cut after %1 of its bytes").arg(cut - last).toStdString();
        QByteArray file = bytes.left(cut);
        file[6] = 3;
        ASSERT_TRUE(test_support::write_file(path, file));
        const start_up_open opened = open_as_start_up();
        EXPECT_TRUE(opened.opened) << row << ": " << opened.text.toStdString();
        EXPECT_EQ(opened.versions, names.mid(0, 3)) << row;
        EXPECT_EQ(test_support::read_file(path), file) << row;
        QString failure;
        ASSERT_TRUE(add_after_the_open(QStringLiteral("new"), file, failure)) << row << ": " << failure.toStdString();
        const QByteArray now = test_support::read_file(path);
        EXPECT_EQ(quint8(now.at(6)), 4) << row;
        EXPECT_EQ(now.mid(header_size, last - header_size), three.mid(header_size)) << row;
        pack_v3 reopened;
        ASSERT_TRUE(open_cache(reopened)) << row << ": " << reopened.problem_text().toStdString();
        EXPECT_EQ(reopened.version_at(3), QStringLiteral("new")) << row;
    }

    // The start of a firmware block that states 1,000 bytes of fields, with these fields.
    const auto begun = [](int field_count, const QList<quint64>& sessions) {
        QByteArray block(6, '\0');
        block[0] = char(block_v3::firmware_kind);
        qToLittleEndian<quint32>(1000, block.data() + 1);
        block[5] = char(field_count);
        for (quint64 session : sessions) {
            QByteArray f(18, '\0');
            qToLittleEndian<quint16>(field::session_id, f.data());
            qToLittleEndian<quint32>(8, f.data() + 6);
            qToLittleEndian<quint64>(session, f.data() + 10);
            block += f;
        }
        return block;
    };
    ASSERT_EQ(begun(3, {7}).size(), 24);
    const struct {
        const char* what;
        QByteArray past;
    } damages[] = {
        {"a block of another kind begun", QByteArray("\x02\xff\0\0\0", 5)},
        {"no block at all", QByteArray(3, '\0')},
        {"a firmware block of two fields begun", begun(2, {7})},
        {"a session field twice", begun(3, {7, 8})},
    };
    for (const auto& d : damages) {
        QByteArray file = three + d.past;
        ASSERT_TRUE(test_support::write_file(path, file));
        const start_up_open opened = open_as_start_up();
        EXPECT_FALSE(opened.opened) << d.what;
        EXPECT_EQ(opened.text,
                  QStringLiteral("more follows the blocks its header counts (3) than an interrupted addition leaves"))
            << d.what;
        EXPECT_EQ(test_support::read_file(path), file) << d.what;
    }
}

TEST(pack_envelope, pack_names_its_hardware_through_the_interleaved_cipher)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pack.tqpack");
    test_packs::pack_writer writer(3, kind_pack);
    const QByteArray stored_name = version_encryptor()("fw-1");
    const QByteArray stored_payload = payload_encryptor()("image bytes", 5);
    writer.v3_hardware(stored_hardware_name("IPC-HX2000"), 0)
        .v3_firmware({{86, quint32(stored_name.size() / 16), 4, stored_name},
                      test_packs::session_field(5),
                      {80, quint32(stored_payload.size() / 16), 11, stored_payload},
                      test_packs::sdk_type_field("cindral")});
    ASSERT_TRUE(writer.save(path));

    const auto opened = load(path, hardware_decryptor(), version_decryptor());
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error(), 0);
    ASSERT_EQ(opened->hardware_list().size(), 1);
    EXPECT_EQ(opened->hardware_list()[0].name, "IPC-HX2000");
    EXPECT_EQ(opened->version_at(0), "fw-1");
    EXPECT_EQ(opened->sdk_type("fw-1"), "cindral");
    EXPECT_EQ(opened->extract("fw-1", payload_decryptor()), "image bytes");
}

}  // namespace
