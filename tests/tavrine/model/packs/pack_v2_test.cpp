/*
 * Builds version 2 files byte by byte with pack_writer, stores them in a temporary directory and
 * checks what pack_v2 reads from them and what an addition changes. The fixture's helpers carry a
 * case from built bytes to a file, to an opened reader, and on to extraction or add_firmware.
 * Successful additions are checked again through a second reader opened on the same path, which
 * can know only what reached the disk. Where an addition is refused or fails on a regular file,
 * the file's bytes are compared with those from before.
 */
#include "model/packs/pack_loader.h"
#include "model/packs/pack_v2.h"

#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/pack_writer.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace firmware_pack;
using test_packs::pack_writer;

namespace {

QByteArray image(char fill, int size)
{
    return QByteArray(size, fill);
}

// Googletest makes a new fixture object for each test, so each has its own empty directory,
// removed with the object.
class pack_v2_file : public ::testing::Test {
protected:
    // A failed write is reported but does not end the test, and the path is returned either way.
    // With the default name, a loop that calls this for case after case reuses one file.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("pack.tqpack"))
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test_support::write_file(path, bytes));
        return path;
    }
    bool open(pack_v2& reader, const QString& path, quint8 key = test_packs::default_key)
    {
        return reader.open(path, test_packs::name_decryptor(key), test_packs::name_decryptor(key));
    }
    bool add(pack_v2& writer, const QString& version, const QByteArray& payload, quint64 session = 7)
    {
        return writer.add_firmware(version, payload, test_packs::name_encryptor(), test_packs::payload_encryptor(),
                                   session);
    }

    QTemporaryDir dir;
};

// Hardware is stored with index 1 before index 0 and must be listed as 0, then 1. Neither image
// fills whole 16-byte units (1000 bytes are 62 units and 8 bytes, 33 are 2 units and 1 byte), so
// extract has to return the true length without padding.
TEST_F(pack_v2_file, pack_lists_its_hardware_and_extracts_each_firmware)
{
    pack_writer writer(2, kind_pack);
    writer.v2_hardware(test_packs::hardware_name("zeta-board"), 1)
        .v2_hardware(test_packs::hardware_name("alpha-board"), 0)
        .v2_firmware("v1.0", image('a', 1000), 11)
        .v2_firmware("v2.0", image('b', 33), 22);
    const QString path = write(writer.bytes());

    const auto loaded = load(path, test_packs::name_decryptor(), test_packs::name_decryptor());
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->error(), 0);
    EXPECT_EQ(loaded->path(), path);
    const auto hardware = loaded->hardware_list();
    ASSERT_EQ(hardware.size(), 2);
    EXPECT_EQ(hardware[0].name, "alpha-board");
    EXPECT_EQ(hardware[0].index, 0);
    EXPECT_EQ(hardware[1].name, "zeta-board");
    EXPECT_EQ(hardware[1].index, 1);
    EXPECT_EQ(loaded->version_at(0), "v1.0");
    EXPECT_EQ(loaded->version_at(1), "v2.0");
    // Two firmwares take the indexes 0 and 1; an index past them gives an empty string, not an
    // exception.
    EXPECT_EQ(loaded->version_at(2), "");
    EXPECT_EQ(loaded->extract("v1.0", test_packs::payload_decryptor()), image('a', 1000));
    EXPECT_EQ(loaded->extract("v2.0", test_packs::payload_decryptor()), image('b', 33));
    EXPECT_EQ(loaded->sdk_type("v1.0"), "");
    EXPECT_EQ(loaded->diagnose(), std::make_pair(QString(), true));
}

TEST_F(pack_v2_file, cache_kind_has_no_hardware_table)
{
    pack_writer writer(2, kind_cache);
    // A cache's blocks start right after the 11-byte header. Other tests rely on this when they
    // take mid(11) to get a block without its header.
    EXPECT_EQ(writer.size(), 11);
    writer.v2_firmware("v1", image('c', 100), 5);
    pack_v2 reader;
    ASSERT_TRUE(open(reader, write(writer.bytes())));
    EXPECT_TRUE(reader.hardware_list().isEmpty());
    EXPECT_EQ(reader.extract("v1", test_packs::payload_decryptor()), image('c', 100));
}

TEST_F(pack_v2_file, pack_with_no_hardware_has_its_first_block_at_offset_16)
{
    pack_writer writer(2, kind_pack);
    // A pack has a 4-byte word and a 1-byte hardware count after the header, also when that count
    // is 0: 11 + 4 + 1 = 16.
    EXPECT_EQ(writer.size(), 16);
    writer.v2_firmware("v1", image('d', 20), 5);
    pack_v2 reader;
    ASSERT_TRUE(open(reader, write(writer.bytes())));
    EXPECT_EQ(reader.extract("v1", test_packs::payload_decryptor()), image('d', 20));
}

// Lookup by name goes to the last block that carries it, while version_at goes by position. A
// repeated name therefore does not shift the index of any block after it.
TEST_F(pack_v2_file, later_block_of_the_same_name_wins_but_both_keep_their_index)
{
    pack_writer writer(2, kind_cache);
    writer.v2_firmware("same", image('1', 40), 1).v2_firmware("same", image('2', 40), 2);
    pack_v2 reader;
    ASSERT_TRUE(open(reader, write(writer.bytes())));
    EXPECT_TRUE(reader.contains("same"));
    EXPECT_EQ(reader.extract("same", test_packs::payload_decryptor()), image('2', 40));
    EXPECT_EQ(reader.version_at(0), "same");
    EXPECT_EQ(reader.version_at(1), "same");
}

TEST_F(pack_v2_file, extract_gives_nothing_for_unknown_names_and_wrong_keys)
{
    pack_writer writer(2, kind_cache);
    writer.v2_firmware("v1", image('e', 64), 9);
    pack_v2 reader;
    ASSERT_TRUE(open(reader, write(writer.bytes())));
    EXPECT_TRUE(reader.extract("v9", test_packs::payload_decryptor()).isEmpty());
    // Only the payload decryptor has another key here, so the name is still found; the failed
    // decryption gives an empty array, just as an unknown name does.
    EXPECT_TRUE(reader.extract("v1", test_packs::payload_decryptor(0x11)).isEmpty());
}

TEST_F(pack_v2_file, damaged_files_fail_with_the_code_of_the_damage)
{
    const QByteArray name = test_packs::hardware_name("board");
    const QByteArray good_block = pack_writer(2, kind_cache).v2_firmware("v1", image('f', 50), 3).bytes().mid(11);
    // Sets the count apart from the bytes that follow, so that a header can promise more blocks
    // than are there.
    auto cache_with = [](const QByteArray& blocks, int count) {
        return pack_writer(2, kind_cache).block_count(count).raw(blocks).bytes();
    };
    // Writes the descriptor's numbers as given, with 64 filler bytes behind it. The file is then
    // 11 + 31 + 64 = 106 bytes long, the size that the offsets below are measured against.
    auto descriptor_of = [&](pack_writer::v2_descriptor d) {
        return pack_writer(2, kind_cache).v2_raw_block(d, QByteArray(64, 'x')).bytes();
    };
    // 0xffffffff units of 16 bytes are just under 64 GiB. Cut to 32 bits the product would be
    // 0xfffffff0, or -16 if signed, and could slip past a bounds check.
    pack_writer::v2_descriptor absurd_payload{31 + 64, 11 + 31, 2, 2, 11 + 31 + 32, 0xffffffffu, 10, 1};
    // The largest signed 32-bit total: added to the block's start at 11, it would overflow an int.
    pack_writer::v2_descriptor total_past_end{0x7fffffff, 11 + 31, 2, 2, 11 + 31 + 32, 2, 10, 1};
    // The 32-byte name starts at 82 and would end at 114, 8 bytes past the file. The payload still
    // ends exactly at 74 + 32 = 106, which leaves the name as the only fault.
    pack_writer::v2_descriptor name_past_end{31 + 64, 11 + 31 + 40, 2, 2, 11 + 31 + 32, 2, 10, 1};
    // Offset plus length is 0xfffffff0 + 32, which wraps to 16 in 32 bits and would then look like
    // a place inside the file.
    pack_writer::v2_descriptor name_far_away{31 + 64, 0xfffffff0u, 2, 2, 11 + 31 + 32, 2, 10, 1};

    // The code names the step that failed: 7 to 11 belong to the hardware table, 12 to a block
    // that does not fit in the file, 13 to a version name that cannot be fetched or decrypted.
    // Some cuts are one byte apart to separate two steps: 16 + 47 bytes end inside the 48-byte
    // hardware name (9), while 16 + 48 hold the name but not its index (10).
    const struct {
        const char* what;
        QByteArray bytes;
        int code;
    } cases[] = {
        {"hardware word missing", pack_writer(2, kind_pack).bytes().left(13), 7},
        {"hardware count missing", pack_writer(2, kind_pack).bytes().left(15), 8},
        {"hardware name short", pack_writer(2, kind_pack).v2_hardware(name, 0).bytes().left(16 + 47), 9},
        {"hardware count past the file", pack_writer(2, kind_pack).v2_hardware_count(255).bytes(), 9},
        {"hardware index missing", pack_writer(2, kind_pack).v2_hardware(name, 0).bytes().left(16 + 48), 10},
        {"hardware name of another key",
         pack_writer(2, kind_pack).v2_hardware(test_packs::hardware_name("b", 1), 0).bytes(), 11},
        {"counted block missing", cache_with(QByteArray(), 1), 12},
        {"descriptor cut short", cache_with(good_block.left(20), 1), 12},
        {"block count 255 over one block", cache_with(good_block, 255), 12},
        {"payload units past the file", descriptor_of(absurd_payload), 12},
        {"block total past the file", descriptor_of(total_past_end), 12},
        {"stored name cut short", cache_with(good_block.left(31 + 8), 1), 12},
        {"stored name past the file", descriptor_of(name_past_end), 13},
        {"stored name offset far past the file", descriptor_of(name_far_away), 13},
        {"version name of another key", pack_writer(2, kind_cache).v2_firmware("v1", image('f', 5), 3, 0x33).bytes(),
         13},
    };
    for (const auto& c : cases) {
        pack_v2 reader;
        EXPECT_FALSE(open(reader, write(c.bytes))) << c.what;
        EXPECT_EQ(reader.error(), c.code) << c.what;
        // With the path empty after a failed open, a later addition has no file to write to.
        EXPECT_TRUE(reader.path().isEmpty()) << c.what;
    }
}

TEST_F(pack_v2_file, added_firmware_gets_the_next_index_and_survives_reopening)
{
    pack_writer writer(2, kind_cache);
    writer.v2_firmware("a", image('a', 10), 1).v2_firmware("b", image('b', 10), 2).v2_firmware("c", image('c', 10), 3);
    const QString path = write(writer.bytes());
    pack_v2 cache;
    ASSERT_TRUE(open(cache, path));
    ASSERT_TRUE(add(cache, "d", image('d', 5000), 44));
    EXPECT_EQ(cache.error(), 0);
    EXPECT_EQ(cache.version_at(3), "d");
    EXPECT_EQ(cache.block_count(), 4);
    EXPECT_EQ(cache.extract("d", test_packs::payload_decryptor()), image('d', 5000));

    // This reader finds the fourth block only if the count in the header was raised as well;
    // without that the block would lie past the counted ones.
    pack_v2 reopened;
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(reopened.block_count(), 4);
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(reopened.extract(name, test_packs::payload_decryptor()), image(name[0], 10));
    EXPECT_EQ(reopened.extract("d", test_packs::payload_decryptor()), image('d', 5000));
}

TEST_F(pack_v2_file, adding_an_empty_name_writes_nothing)
{
    const QString path = write(pack_writer(2, kind_cache).bytes());
    pack_v2 cache;
    ASSERT_TRUE(open(cache, path));
    EXPECT_FALSE(add(cache, "", image('x', 10)));
    // An empty name is turned down without setting an error code, so the return value alone tells
    // the caller.
    EXPECT_EQ(cache.error(), 0);
    EXPECT_EQ(test_support::read_file(path), pack_writer(2, kind_cache).bytes());
}

TEST_F(pack_v2_file, adding_to_a_full_pack_fails_and_leaves_the_file_alone)
{
    pack_writer writer(2, kind_cache);
    // 255 blocks are the most the count can state, so the next addition is refused for the
    // header's sake and has to leave the blocks alone too.
    for (int i = 0; i < 255; ++i)
        writer.v2_firmware(QString::number(i), image('z', 1), quint64(i + 1));
    const QString path = write(writer.bytes());
    pack_v2 cache;
    ASSERT_TRUE(open(cache, path));
    EXPECT_FALSE(add(cache, "one too many", image('x', 10)));
    EXPECT_EQ(cache.error(), pack_v2::header_not_written);
    EXPECT_FALSE(cache.contains("one too many"));
    EXPECT_EQ(test_support::read_file(path), writer.bytes());
}

TEST_F(pack_v2_file, encryptor_results_that_cannot_be_stored_are_refused)
{
    const QByteArray original = pack_writer(2, kind_cache).v2_firmware("a", image('a', 10), 1).bytes();
    const QString path = write(original);
    // A stored name must be 1 to 255 whole units of 16 bytes and a payload at least one whole
    // unit. Here 17 bytes are one unit and a byte over, and 256 * 16 bytes are one unit too many.
    const firmware_pack::name_cipher failing_name = [](const QByteArray&) { return QByteArray(); };
    const firmware_pack::name_cipher ragged_name = [](const QByteArray&) { return QByteArray(17, 'n'); };
    const firmware_pack::name_cipher huge_name = [](const QByteArray&) { return QByteArray(256 * 16, 'n'); };
    const firmware_pack::payload_cipher failing_payload = [](const QByteArray&, quint64) { return QByteArray(); };
    const firmware_pack::payload_cipher ragged_payload = [](const QByteArray&, quint64) { return QByteArray(5, 'p'); };
    const struct {
        const char* what;
        firmware_pack::name_cipher name;
        firmware_pack::payload_cipher payload;
    } cases[] = {
        {"empty name", failing_name, test_packs::payload_encryptor()},
        {"name not whole units", ragged_name, test_packs::payload_encryptor()},
        {"name over 255 units", huge_name, test_packs::payload_encryptor()},
        {"empty payload", test_packs::name_encryptor(), failing_payload},
        {"payload not whole units", test_packs::name_encryptor(), ragged_payload},
    };
    for (const auto& c : cases) {
        pack_v2 cache;
        ASSERT_TRUE(open(cache, path));
        EXPECT_FALSE(cache.add_firmware("b", image('b', 10), c.name, c.payload, 5)) << c.what;
        EXPECT_EQ(cache.error(), pack_v2::block_not_written) << c.what;
        EXPECT_FALSE(cache.contains("b")) << c.what;
        EXPECT_EQ(test_support::read_file(path), original) << c.what;
    }
}

TEST_F(pack_v2_file, adding_to_a_file_that_cannot_be_written_fails_with_code_1)
{
    const QString path = write(pack_writer(2, kind_cache).bytes());
    pack_v2 cache;
    ASSERT_TRUE(open(cache, path));
    ASSERT_TRUE(QFile::remove(path));
    // A directory in the file's place cannot be opened for writing even by root, whom permission
    // bits would not stop.
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_FALSE(add(cache, "a", image('a', 10)));
    EXPECT_EQ(cache.error(), pack_v2::cannot_open);

    pack_v2 unopened;
    EXPECT_FALSE(add(unopened, "a", image('a', 10)));
    EXPECT_EQ(unopened.error(), pack_v2::cannot_open);
}

TEST_F(pack_v2_file, disk_full_during_an_add_leaves_the_old_file_byte_identical)
{
    const QByteArray original = pack_writer(2, kind_cache).v2_firmware("a", image('a', 100), 1).bytes();
    const QString path = write(original);
    pack_v2 cache;
    ASSERT_TRUE(open(cache, path));
    {
        // The file may grow by 4096 bytes, far less than the 100000-byte firmware needs. The limit
        // ends with this scope, so the same addition can succeed further down.
        file_size_limit limit(rlim_t(original.size() + 4096));
        EXPECT_FALSE(add(cache, "big", image('b', 100000)));
    }
    EXPECT_EQ(cache.error(), pack_v2::block_not_written);
    EXPECT_FALSE(cache.contains("big"));
    EXPECT_EQ(test_support::read_file(path), original);

    pack_v2 reopened;
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(reopened.extract("a", test_packs::payload_decryptor()), image('a', 100));
    // The object whose addition failed is used again without reopening, so the failure must have
    // left its own idea of the file's blocks intact.
    ASSERT_TRUE(add(cache, "big", image('b', 100000)));
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(reopened.extract("big", test_packs::payload_decryptor()), image('b', 100000));
}

TEST_F(pack_v2_file, bytes_left_by_an_interrupted_add_are_replaced_by_the_next_block)
{
    const QByteArray original = pack_writer(2, kind_cache).v2_firmware("a", image('a', 100), 1).bytes();
    // Sixty bytes of a block: its 31-byte descriptor and 29 bytes of what follows. The header in
    // front still counts one block, so open passes over them.
    const QByteArray torn = pack_writer(2, kind_cache).v2_firmware("x", image('x', 100), 1).bytes().mid(11, 60);
    const QString path = write(original + torn);
    pack_v2 cache;
    ASSERT_TRUE(open(cache, path));
    // The new block has to start where the last counted block ends, not at the end of the file.
    // Placed after the torn bytes, it would not be where the second block is looked for.
    ASSERT_TRUE(add(cache, "b", image('b', 100), 2));
    pack_v2 reopened;
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(reopened.extract("a", test_packs::payload_decryptor()), image('a', 100));
    EXPECT_EQ(reopened.extract("b", test_packs::payload_decryptor()), image('b', 100));
}

}  // namespace
