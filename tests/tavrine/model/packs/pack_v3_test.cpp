/*
 * Checks pack_v3 on files built with pack_writer and on caches made by create_cache: opening,
 * extraction, additions, repair of a cut file and the wording of failures. Additions raise the
 * count in the header before the block is written, and the tests on interrupted, locked and
 * concurrent writers follow from that order: a reader may meet a counted block that is not whole
 * yet. Writers exclude one another with a lock on the cache file, which some tests take
 * themselves. The cases that need a writer to die or to be a separate program fork a child process
 * and judge it by the file it leaves.
 */
#include "model/packs/pack_loader.h"
#include "model/packs/pack_v3.h"

#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/lock_holder.h"
#include "support/pack_writer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace firmware_pack;
using test_packs::pack_writer;

namespace {

// Every 97th byte holds the low byte of its own position, so shifted or swapped pieces do not
// compare equal as they would in a uniform image. At 291, for example, the byte is 291 - 256 = 35.
// As 97 is 6 * 16 + 1, successive marks also fall on different places within a 16-byte unit. The
// byte at 0 is zero whatever the fill.
QByteArray marked_image(char fill, int size)
{
    QByteArray bytes(size, fill);
    for (int i = 0; i < size; i += 97)
        bytes[i] = char(i);
    return bytes;
}

// Gives 32 lowercase hexadecimal digits, used as the version name of an image and to compare what
// comes back.
QString md5_of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

class pack_v3_file : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("pack.tqpack"))
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test_support::write_file(path, bytes));
        return path;
    }
    // Passes the same decryptor twice, while open_cache takes a single one. Static, like the other
    // helpers that need no directory, so that lambdas without a captured fixture can call them.
    static bool open(pack_v3& reader, const QString& path)
    {
        return reader.open(path, test_packs::name_decryptor(), test_packs::name_decryptor());
    }
    // As the core opens its cache.
    static bool open_cache(pack_v3& cache, const QString& path)
    {
        return cache.open_cache(path, test_packs::name_decryptor());
    }
    static bool add(pack_v3& cache, const QString& version, const QByteArray& payload, quint64 session = 7)
    {
        return cache.add_firmware(version, payload, test_packs::name_encryptor(), test_packs::payload_encryptor(),
                                  session);
    }
    // Takes the base class, so it serves both a pack_v3 and whatever type load returned.
    static QByteArray extract(const pack& reader, const QString& version)
    {
        return reader.extract(version, test_packs::payload_decryptor());
    }
    // The path is the same on each call within a test. Loops that need a new cache per round
    // remove the file at the end of the round.
    QString new_cache()
    {
        const QString path = dir.filePath("cache.tqpack");
        EXPECT_TRUE(create_cache(path, 3));
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(pack_v3_file, cache_gives_back_added_firmware_after_reopening)
{
    const QString path = new_cache();
    // The sizes cover a single byte (which is zero, see marked_image), exactly 256 units of 16
    // bytes, and 18750 units with one byte over, so that padding is tested at none and at nearly a
    // whole unit.
    const QByteArray images[] = {marked_image('a', 1), marked_image('b', 4096), marked_image('c', 300001)};
    {
        // The scope ends the writing object before the file is opened again; what follows can come
        // only from the disk.
        pack_v3 cache;
        ASSERT_TRUE(open(cache, path));
        // Each image gets its own session, 1001 to 1003. It is stored with the block and needed to
        // decrypt the payload, so reading back depends on pairing the right one.
        quint64 session = 1000;
        for (const auto& bytes : images) {
            ASSERT_TRUE(add(cache, md5_of(bytes), bytes, ++session));
            EXPECT_TRUE(cache.contains(md5_of(bytes)));
            EXPECT_EQ(extract(cache, md5_of(bytes)), bytes);
        }
        EXPECT_EQ(cache.block_count(), 3);
    }
    pack_v3 reopened;
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(reopened.block_count(), 3);
    for (const auto& bytes : images) {
        const QByteArray back = extract(reopened, md5_of(bytes));
        EXPECT_EQ(back, bytes);
        EXPECT_EQ(md5_of(back), md5_of(bytes));
    }
    EXPECT_FALSE(reopened.contains(md5_of("other")));
    EXPECT_EQ(reopened.version_at(0), md5_of(images[0]));
    EXPECT_EQ(reopened.version_at(2), md5_of(images[2]));
}

TEST_F(pack_v3_file, cache_without_blocks_opens_empty)
{
    pack_v3 cache;
    ASSERT_TRUE(open(cache, new_cache()));
    EXPECT_EQ(cache.error(), 0);
    EXPECT_EQ(cache.version_at(0), "");
    // An empty string is what version_at gives for no version, so it must not count as a version
    // that is held.
    EXPECT_FALSE(cache.contains(""));
    EXPECT_TRUE(cache.scripts().isEmpty());
}

// Indexes count firmware blocks alone. The file holds two hardware blocks, two firmwares and a
// script, yet "fw-ipc" is 0 and "fw-nvr" is 1; counting the hardware blocks too would make them 2
// and 3.
TEST_F(pack_v3_file, pack_lists_hardware_and_counts_firmware_blocks_only)
{
    pack_writer writer(3, kind_pack);
    writer.v3_hardware(test_packs::hardware_name("nvr-16"), 1)
        .v3_hardware(test_packs::hardware_name("ipc-2"), 0)
        .v3_firmware(test_packs::firmware_fields("fw-ipc", marked_image('i', 5000), 77, "ulvar"))
        .v3_firmware(test_packs::firmware_fields("fw-nvr", marked_image('n', 7000), 88))
        .v3_script("print('hello')");
    const auto loaded = load(write(writer.bytes()), test_packs::name_decryptor(), test_packs::name_decryptor());
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->error(), 0);

    const auto hardware = loaded->hardware_list();
    ASSERT_EQ(hardware.size(), 2);
    EXPECT_EQ(hardware[0].name, "ipc-2");
    EXPECT_EQ(hardware[0].index, 0);
    EXPECT_EQ(hardware[1].name, "nvr-16");
    EXPECT_EQ(hardware[1].index, 1);
    EXPECT_EQ(loaded->version_at(0), "fw-ipc");
    EXPECT_EQ(loaded->version_at(1), "fw-nvr");
    EXPECT_EQ(loaded->version_at(2), "");
    EXPECT_EQ(loaded->sdk_type("fw-ipc"), "ulvar");
    EXPECT_EQ(loaded->sdk_type("fw-nvr"), "");
    EXPECT_EQ(loaded->sdk_type("unknown"), "");
    // A hardware entry's index leads to its firmware through version_at: "nvr-16" has index 1,
    // which is "fw-nvr".
    EXPECT_EQ(extract(*loaded, loaded->version_at(hardware[1].index)), marked_image('n', 7000));
    EXPECT_EQ(extract(*loaded, "fw-ipc"), marked_image('i', 5000));

    // The cast to a reference throws std::bad_cast if load picked another reader, which fails the
    // test. The 1 beside the script's text is not its place in the file: a script that is the only
    // block of its pack has the same number in a later test.
    const auto& v3 = dynamic_cast<const pack_v3&>(*loaded);
    EXPECT_EQ(v3.scripts(), (QSet<pack_v3::script>{{"print('hello')", 1}}));
}

TEST_F(pack_v3_file, fields_are_found_by_id_whatever_their_order)
{
    auto fields = test_packs::firmware_fields("v", marked_image('o', 500), 3, "legacy");
    // The payload now comes before the session needed to decrypt it, so a reader that handled
    // fields as they come would not have the session yet.
    std::reverse(fields.begin(), fields.end());
    pack_v3 reader;
    ASSERT_TRUE(open(reader, write(pack_writer(3, kind_pack).v3_firmware(fields).bytes())));
    EXPECT_EQ(extract(reader, "v"), marked_image('o', 500));
    EXPECT_EQ(reader.sdk_type("v"), "legacy");
}

TEST_F(pack_v3_file, damaged_files_fail_with_the_code_of_the_damage)
{
    const QByteArray name = test_packs::hardware_name("board");
    const auto fields = test_packs::firmware_fields("v1", marked_image('f', 300), 9);
    // Without the 11 header bytes this is one block: 5 bytes of block header, then the field count
    // at offset 5, then the fields. The cuts in the table are counted from there.
    const QByteArray firmware = pack_writer(3, kind_pack).v3_firmware(fields).bytes().mid(11);
    auto pack_of = [](const QByteArray& blocks, int count) {
        return pack_writer(3, kind_pack).block_count(count).raw(blocks).bytes();
    };
    // Adds one bad field behind three good ones, so the failure can come only from the numbers of
    // that field.
    auto with_field = [&](const test_packs::field_bytes& extra) {
        auto all = fields;
        all.append(extra);
        return pack_writer(3, kind_pack).v3_firmware(all).bytes();
    };
    const QByteArray no_version = pack_writer(3, kind_pack)
                                      .v3_firmware({test_packs::session_field(9), test_packs::payload_field("x", 9)})
                                      .bytes();

    // Code 9 stands for bytes that run out, whether in a block header, a field or the data; 10 for
    // an unknown block kind, 11 for a hardware name, 12 for a version name that does not decrypt
    // and 13 for a firmware with no version. A hardware name cut below 48 bytes gives 11 and not
    // 9. The huge unit counts test the arithmetic: 0x7fffffff * 16 needs more than 32 bits and
    // would shrink to 0xfffffff0. A field with 0 units is plain, and its length is then what must
    // be checked.
    const struct {
        const char* what;
        QByteArray bytes;
        int code;
    } cases[] = {
        {"counted block missing", pack_of(QByteArray(), 1), 9},
        {"block header cut short", pack_of(QByteArrayLiteral("\x01\x00\x00"), 1), 9},
        {"block count 255 over one block", pack_of(firmware, 255), 9},
        {"unknown block kind", pack_of(QByteArrayLiteral("\x03\x00\x00\x00\x00"), 1), 10},
        {"hardware name of another key",
         pack_writer(3, kind_pack).v3_hardware(test_packs::hardware_name("b", 2), 0).bytes(), 11},
        {"hardware name shorter than 48 bytes",
         pack_writer(3, kind_pack).v3_hardware(name, 0).bytes().left(11 + 5 + 30), 11},
        {"hardware index missing", pack_writer(3, kind_pack).v3_hardware(name, 0).bytes().left(11 + 5 + 48), 9},
        {"version name of another key",
         pack_writer(3, kind_pack).v3_firmware(test_packs::firmware_fields("v", "x", 1, {}, 3)).bytes(), 12},
        {"no version field", no_version, 13},
        {"field count byte missing", pack_of(firmware.left(5), 1), 9},
        {"field header cut short", pack_of(firmware.left(5 + 1 + 6), 1), 9},
        {"payload cut short", pack_of(firmware.left(firmware.size() - 1), 1), 9},
        {"more fields counted than stored", pack_writer(3, kind_pack).v3_firmware(fields, 5).bytes(), 9},
        {"field units past the file", with_field({99, 0xffffffffu, 1, QByteArray(16, 'u')}), 9},
        {"plain field length past the file", with_field({99, 0, 0xfffffff0u, QByteArray(16, 'l')}), 9},
        {"payload units past the file", with_field({80, 0x7fffffffu, 1, QByteArray(16, 'p')}), 9},
        {"script cut short", pack_writer(3, kind_pack).v3_script("run()").bytes().chopped(2), 9},
    };
    // A new reader for each case, so that no error code or path carries over.
    for (const auto& c : cases) {
        pack_v3 reader;
        EXPECT_FALSE(open(reader, write(c.bytes))) << c.what;
        EXPECT_EQ(reader.error(), c.code) << c.what;
        EXPECT_TRUE(reader.path().isEmpty()) << c.what;
    }
}

// The cache's open, when it fails, tells a file that ends inside a block (the blocks before it
// whole) from one whose blocks are whole but made under another key, and both from other damage,
// and says which in words.
TEST_F(pack_v3_file, a_failed_open_tells_a_file_cut_short_from_another_installations_and_from_damage)
{
    using problem = pack_v3::open_problem;
    // The key of the second name is the variable: the default gives a whole cache, another key a
    // mixed one. The writer is returned by value, so callers can still change its block count or
    // cut its bytes.
    const auto two = [](quint8 second_key) {
        return pack_writer(3, kind_cache)
            .v3_firmware(test_packs::firmware_fields("v1", marked_image('a', 400), 1))
            .v3_firmware(test_packs::firmware_fields("v2", marked_image('b', 400), 2, {}, second_key));
    };
    // The size with one block is also the offset at which the second begins. A file cut exactly
    // there has lost the whole second block and is still reported as ending inside block 2.
    const qint64 first_end =
        pack_writer(3, kind_cache).v3_firmware(test_packs::firmware_fields("v1", marked_image('a', 400), 1)).size();
    // A firmware block whose Payload field claims far more than it, and the file, hold.
    const auto reaching_past = [](const char* version, char mark) {
        // The added 0x01000000 units of 16 bytes are 256 MiB more than the 400-byte image needs,
        // while the data stored stays the same.
        QList<test_packs::field_bytes> fields = test_packs::firmware_fields(version, marked_image(mark, 400), 1);
        for (test_packs::field_bytes& f : fields)
            if (f.id == firmware_pack::field::payload_id)
                f.units += 0x01000000;
        return fields;
    };
    // Both names are sealed under key 3. Cutting 5 bytes off the end leaves the names whole, and
    // the file must still count as foreign: what is known from the names outranks the cut.
    const QByteArray foreign = pack_writer(3, kind_cache)
                                   .v3_firmware(test_packs::firmware_fields("v1", "1", 1, {}, 3))
                                   .v3_firmware(test_packs::firmware_fields("v2", "2", 2, {}, 3))
                                   .bytes();
    // The cases fix which finding wins. The beginning of the file is checked first: three correct
    // bytes or none are a cut header, but eight wrong ones are damage although they are just as
    // short. With names under one foreign key the cache is foreign; as soon as one name opens and
    // another does not, it is damaged. Only a file that ends inside a counted block, with nothing
    // else wrong, is cut_short, the finding that keep_whole_blocks is later used on.
    const struct {
        const char* what;
        QByteArray bytes;
        problem expected;
        const char* text;
    } cases[] = {
        {"cut inside its last block", two(test_packs::default_key).bytes().left(int(first_end) + 40),
         problem::cut_short, "it ends inside its block 2 of 2"},
        {"cut inside its first block", two(test_packs::default_key).bytes().left(header_size + 20), problem::cut_short,
         "it ends inside its block 1 of 2"},
        {"a counted block missing", two(test_packs::default_key).bytes().left(int(first_end)), problem::cut_short,
         "it ends inside its block 2 of 2"},
        {"every name under another key", foreign, problem::foreign, "it was made by another installation"},
        {"another key's, cut short", foreign.chopped(5), problem::foreign, "it was made by another installation"},
        // What an addition stopped before it counted its block leaves, under another key.
        {"another key's block, none counted",
         pack_writer(3, kind_cache)
             .v3_firmware(test_packs::firmware_fields("v1", "1", 1, {}, 3))
             .block_count(0)
             .bytes(),
         problem::foreign, "it was made by another installation"},
        {"another key's block past ours", two(3).block_count(1).bytes(), problem::damaged,
         "more follows the blocks its header counts (1) than an interrupted addition leaves"},
        {"names under two keys", two(3).bytes(), problem::damaged,
         "the name in its block 2 of 2 does not open, while those of other blocks do"},
        {"a block of an unknown kind",
         pack_writer(3, kind_cache)
             .v3_firmware(test_packs::firmware_fields("v1", "1", 1))
             .raw(QByteArray("\x07\0\0\0\0", 5))
             .block_count(2)
             .bytes(),
         problem::damaged, "its block 2 of 2 is of an unknown kind"},
        {"no version name",
         pack_writer(3, kind_cache)
             .v3_firmware({test_packs::session_field(9), test_packs::payload_field("x", 9)})
             .bytes(),
         problem::damaged,
         "its block 1 of 1 is damaged: it is no firmware as the cache stores one (a session, a version name and the "
         "firmware)"},
        {"a fourth field",
         pack_writer(3, kind_cache)
             .v3_firmware(test_packs::firmware_fields("v1", "1", 1, QStringLiteral("ulvar")))
             .bytes(),
         problem::damaged,
         "its block 1 of 1 is damaged: it is no firmware as the cache stores one (a session, a version name and the "
         "firmware)"},
        {"a hardware block",
         pack_writer(3, kind_cache)
             .v3_firmware(test_packs::firmware_fields("v1", "1", 1))
             .v3_hardware(test_packs::hardware_name("board"), 0)
             .bytes(),
         problem::damaged,
         "its block 2 of 2 is damaged: it is no firmware as the cache stores one (a session, a version name and the "
         "firmware)"},
        {"a script block", pack_writer(3, kind_cache).v3_script("run()").bytes(), problem::damaged,
         "its block 1 of 1 is damaged: it is no firmware as the cache stores one (a session, a version name and the "
         "firmware)"},
        {"no magic", pack_writer(3, kind_cache).magic("FFCE").bytes(), problem::damaged,
         "it is no firmware cache (it does not begin with \"FFCF\")"},
        {"fields past the end its first block states, the file going on",
         pack_writer(3, kind_cache)
             .v3_firmware(reaching_past("v1", 'a'))
             .v3_firmware(test_packs::firmware_fields("v2", marked_image('b', 400), 2))
             .bytes(),
         problem::damaged, "its block 1 of 2 is damaged: its fields reach past the end the block states"},
        {"fields past the end its last block states, the file ending there",
         pack_writer(3, kind_cache)
             .v3_firmware(test_packs::firmware_fields("v1", marked_image('a', 400), 1))
             .v3_firmware(reaching_past("v2", 'b'))
             .bytes(),
         problem::damaged, "its block 2 of 2 is damaged: its fields reach past the end the block states"},
        // A cut leaves what was written whole up to it: a field that claims more than its block
        // states is damage, also where the file ends inside that block.
        {"fields past the end its last block states, the file ending inside it",
         pack_writer(3, kind_cache)
             .v3_firmware(test_packs::firmware_fields("v1", marked_image('a', 400), 1))
             .v3_firmware(reaching_past("v2", 'b'))
             .bytes()
             .chopped(10),
         problem::damaged, "its block 2 of 2 is damaged: its fields reach past the end the block states"},
        {"cut inside its header", pack_writer(3, kind_cache).bytes().left(8), problem::header_cut,
         "it ends inside its header and holds nothing"},
        {"cut after its version", pack_writer(3, kind_cache).bytes().left(5), problem::header_cut,
         "it ends inside its header and holds nothing"},
        {"cut inside its magic", pack_writer(3, kind_cache).bytes().left(3), problem::header_cut,
         "it ends inside its header and holds nothing"},
        {"empty", QByteArray(), problem::header_cut, "it ends inside its header and holds nothing"},
        {"short and no cache", QByteArray("abcdefgh"), problem::damaged,
         "it is no firmware cache (it does not begin with \"FFCF\")"},
        // An older build's cache: its blocks are never taken for version 3 blocks cut short.
        {"another version", pack_writer(2, kind_cache).v2_firmware("v1", "1", 1).bytes().chopped(3), problem::damaged,
         "it is a file of version 2, not of version 3"},
    };
    for (const auto& c : cases) {
        pack_v3 cache;
        EXPECT_FALSE(open_cache(cache, write(c.bytes))) << c.what;
        EXPECT_EQ(cache.problem(), c.expected) << c.what;
        EXPECT_EQ(cache.problem_text(), QLatin1String(c.text)) << c.what;
    }
    // The same builder without a cut or another key opens, so the failures above come from the
    // changes made to it and not from the builder.
    pack_v3 whole;
    ASSERT_TRUE(open_cache(whole, write(two(test_packs::default_key).bytes())));
    EXPECT_EQ(whole.problem(), problem::none);
    EXPECT_TRUE(whole.problem_text().isEmpty());
}

// A cache cut short is cut back to its whole blocks under the writers' lock, after which it
// opens and takes additions; one that another writer mended meanwhile is left alone, and one
// whose lock another writer keeps is not touched.
TEST_F(pack_v3_file, a_cache_cut_short_is_cut_back_to_its_whole_blocks)
{
    pack_writer writer(3, kind_cache);
    writer.v3_firmware(test_packs::firmware_fields("kept", marked_image('k', 900), 1));
    // Taken between the two blocks, this is the length to which the repair must bring the file
    // back.
    const qint64 first_end = writer.size();
    writer.v3_firmware(test_packs::firmware_fields("cut", marked_image('c', 900), 2));
    const QString path = write(writer.bytes().left(int(first_end) + 100), "cache.tqpack");

    pack_v3 cache;
    ASSERT_FALSE(open_cache(cache, path));
    ASSERT_EQ(cache.problem(), pack_v3::open_problem::cut_short);
    {
        // flock belongs to an open file description, so a second descriptor on the same file
        // conflicts with the cache's own lock even within one process.
        const int other = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        // A wait of 100 ms makes the attempt give up soon; with the lock held throughout, a longer
        // one would end the same way.
        cache.set_lock_wait(QDeadlineTimer(100), nullptr);
        QString failure;
        EXPECT_FALSE(cache.keep_whole_blocks(failure));
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_EQ(QFileInfo(path).size(), first_end + 100);
        ::close(other);
    }
    // Closing the other descriptor has released its lock. The regular wait is set again, since the
    // short deadline has already passed and would leave no time to wait.
    cache.set_lock_wait(QDeadlineTimer(pack::lock_wait_ms()), nullptr);
    QString failure;
    ASSERT_TRUE(cache.keep_whole_blocks(failure)) << failure.toStdString();
    // Only the count at byte 6 changes in the header, from 2 to 1, as one whole block remains. The
    // time in bytes 7 to 10 has to stay, because the comparison covers the whole file.
    QByteArray expected = writer.bytes().left(int(first_end));
    expected[6] = 1;
    EXPECT_EQ(test_support::read_file(path), expected);
    // Whole now: a second repair finds nothing to do.
    ASSERT_TRUE(cache.keep_whole_blocks(failure));
    EXPECT_EQ(test_support::read_file(path), expected);

    // The object that found the damage and repaired it still has to open the cache again before it
    // can read or add.
    ASSERT_TRUE(open_cache(cache, path));
    EXPECT_EQ(extract(cache, "kept"), marked_image('k', 900));
    // The version that was lost in the cut can be added under its old name, so nothing of it may
    // remain known.
    ASSERT_TRUE(add(cache, "cut", marked_image('c', 900)));
    pack_v3 reopened;
    ASSERT_TRUE(open_cache(reopened, path));
    EXPECT_EQ(extract(reopened, "cut"), marked_image('c', 900));
}

// Reading a firmware says why it gave none: a file cut since the open, one gone, a payload that
// does not decrypt, a version it does not hold.
TEST_F(pack_v3_file, a_firmware_that_cannot_be_read_says_why)
{
    using problem = pack_v3::read_problem;
    const QString path = write(
        pack_writer(3, kind_cache).v3_firmware(test_packs::firmware_fields("v", marked_image('v', 5000), 4)).bytes(),
        "cache.tqpack");
    // The steps below damage one file further and further while this object stays open, so what it
    // learned at the open no longer matches the disk.
    pack_v3 cache;
    ASSERT_TRUE(open(cache, path));
    EXPECT_EQ(cache.read_firmware("v", test_packs::payload_decryptor()).image, marked_image('v', 5000));
    // The name is already known from the open, so only the payload meets the other key. That
    // differs from "w", which no block carries and which is reported as missing without any
    // decryption.
    EXPECT_EQ(cache.read_firmware("v", test_packs::payload_decryptor(3)).problem, problem::undecryptable);
    EXPECT_EQ(cache.read_firmware("w", test_packs::payload_decryptor()).problem, problem::missing);
    // The file loses its last 100 bytes, which belong to the payload. The read has to notice this
    // itself and return no partial image.
    ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() - 100));
    const pack_v3::firmware_read cut = cache.read_firmware("v", test_packs::payload_decryptor());
    EXPECT_EQ(cut.problem, problem::cut_short);
    EXPECT_TRUE(cut.image.isEmpty());
    ASSERT_TRUE(QFile::remove(path));
    const pack_v3::firmware_read gone = cache.read_firmware("v", test_packs::payload_decryptor());
    EXPECT_EQ(gone.problem, problem::unreadable);
    // A file that cannot be opened also comes with a cause in words, for which the problem value
    // alone has no room.
    EXPECT_FALSE(gone.cause.isEmpty());
}

TEST_F(pack_v3_file, script_with_another_field_is_kept_without_text)
{
    pack_v3 reader;
    // The script's text is stored in field 81, not in the one the reader takes it from. That is no
    // reason to fail the open: the script stays in the set with an empty text.
    ASSERT_TRUE(open(reader, write(pack_writer(3, kind_pack).v3_script("text", 81).bytes())));
    EXPECT_EQ(reader.scripts(), (QSet<pack_v3::script>{{"", 1}}));
}

TEST_F(pack_v3_file, extract_refuses_missing_or_short_session_and_missing_payload)
{
    int decryptor_calls = 0;
    // Counts its calls and otherwise decrypts as the regular decryptor would, which shows whether
    // extract stopped before the decryption or because of it.
    const firmware_pack::payload_cipher counting = [&](const QByteArray& stored, quint64 session) {
        ++decryptor_calls;
        return test_packs::unseal(stored, test_packs::default_key, session);
    };
    pack_writer writer(3, kind_pack);
    // The incomplete firmwares still open, since only a version name is demanded at that point;
    // extract is what refuses them. Their payloads are sealed under session 0, so a reader that
    // quietly took 0 for an absent session would decrypt them. The "1234" in field 83 is 4 bytes,
    // too short for a 64-bit session.
    writer.v3_firmware({test_packs::version_field("no-session"), test_packs::payload_field("x", 0)})
        .v3_firmware({test_packs::version_field("short-session"), test_packs::plain_field(83, "1234"),
                      test_packs::payload_field("x", 0)})
        .v3_firmware({test_packs::version_field("no-payload"), test_packs::session_field(5)})
        .v3_firmware(test_packs::firmware_fields("good", "firmware", 5));
    pack_v3 reader;
    ASSERT_TRUE(open(reader, write(writer.bytes())));
    for (const char* version : {"no-session", "short-session", "no-payload", "unknown"})
        EXPECT_TRUE(reader.extract(version, counting).isEmpty()) << version;
    EXPECT_EQ(decryptor_calls, 0);
    EXPECT_EQ(reader.extract("good", counting), "firmware");
    EXPECT_TRUE(reader.extract("good", test_packs::payload_decryptor(0x01)).isEmpty());
}

TEST_F(pack_v3_file, version_block_throws_for_an_unknown_version)
{
    pack_v3 reader;
    ASSERT_TRUE(
        open(reader, write(pack_writer(3, kind_pack).v3_firmware(test_packs::firmware_fields("v", "x", 1)).bytes())));
    // Unlike extract and sdk_type, which answer an unknown version with an empty value,
    // version_block and field throw not_found. Callers test with contains or has_field first, or
    // catch it.
    EXPECT_THROW(reader.version_block("w"), not_found);
    const auto block = reader.version_block("v");
    // Session, version and payload: firmware_fields was given no SDK type, so that field is absent
    // and not stored empty.
    EXPECT_EQ(block->field_count(), 3);
    EXPECT_TRUE(block->has_field(field::payload_id));
    EXPECT_THROW(block->field(field::sdk_type_id), not_found);
}

TEST_F(pack_v3_file, added_block_is_counted_in_the_header_and_found_at_once)
{
    pack_writer writer(3, kind_cache);
    writer.v3_firmware(test_packs::firmware_fields("one", "1", 1))
        .v3_firmware(test_packs::firmware_fields("two", "2", 2));
    const QString path = write(writer.bytes());
    pack_v3 cache;
    ASSERT_TRUE(open(cache, path));
    // Read before and after the addition, these bound the time it may store. Comparing with a
    // single reading would fail whenever a second passed in between.
    const qint64 before = now_seconds();
    ASSERT_TRUE(add(cache, "three", "3", 3));
    const qint64 after = now_seconds();
    EXPECT_TRUE(cache.contains("three"));
    EXPECT_EQ(extract(cache, "three"), "3");
    // The new firmware is found by name at once, but the list by index is as it was at the open;
    // the reopened cache has it at index 2. Version 2 differs here, with the index usable straight
    // after the addition.
    EXPECT_EQ(cache.version_at(2), "");
    const QByteArray bytes = test_support::read_file(path);
    // Byte 6 of the header is the block count and bytes 7 to 10 are the time, in little-endian
    // order.
    EXPECT_EQ(quint8(bytes.at(6)), 3);
    // Written during the addition, however long a busy machine took over it.
    const quint32 time = qFromLittleEndian<quint32>(bytes.constData() + 7);
    EXPECT_GE(qint64(time), before);
    EXPECT_LE(qint64(time), after);

    pack_v3 reopened;
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(reopened.version_at(2), "three");
    EXPECT_EQ(extract(reopened, "one"), "1");
}

// Two programs that opened one cache both add the same firmware: the second finds it there
// under the lock and writes nothing, and its addition counts as done.
TEST_F(pack_v3_file, a_firmware_another_writer_added_since_the_open_is_not_stored_twice)
{
    const QString path = new_cache();
    pack_v3 first;
    pack_v3 second;
    ASSERT_TRUE(open(first, path));
    // Both objects are opened on the empty cache, so the second does not learn from its own state
    // that "same" has been stored.
    ASSERT_TRUE(open(second, path));
    ASSERT_TRUE(add(first, "same", marked_image('s', 700)));
    const QByteArray once = test_support::read_file(path);
    EXPECT_TRUE(add(second, "same", marked_image('s', 700)));
    EXPECT_EQ(test_support::read_file(path), once);
    // The second object still remembers an empty cache. It must place this block by the count now
    // in the file; with its old count of 0 it would write over "same".
    EXPECT_TRUE(add(second, "other", marked_image('o', 300)));
    pack_v3 reopened;
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(reopened.block_count(), 2);
    EXPECT_EQ(extract(reopened, "same"), marked_image('s', 700));
    EXPECT_EQ(extract(reopened, "other"), marked_image('o', 300));
}

// A cache whose header another program cut short after the open: an addition and a cut-back
// under the lock name that, and leave the file as it is.
TEST_F(pack_v3_file, a_header_cut_short_under_the_lock_is_named_as_such)
{
    // Each entry performs its operation and hands back the text of its failure. An empty start
    // matches any text, so for the cut-back only the ending is checked.
    const struct {
        const char* what;
        std::function<QString(pack_v3&)> failure;
        const char* start;
    } cases[] = {
        {"an addition",
         [](pack_v3& cache) {
             EXPECT_FALSE(add(cache, "v", "x"));
             return cache.add_failure();
         },
         "cannot lock or read "},
        {"a cut-back",
         [](pack_v3& cache) {
             QString failure;
             EXPECT_FALSE(cache.keep_whole_blocks(failure));
             return failure;
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = new_cache();
        pack_v3 cache;
        ASSERT_TRUE(open(cache, path));
        // Eight of the header's 11 bytes remain: the count at byte 6 is still there, but only one
        // of the four time bytes. The operation has to check the whole header under the lock and
        // not just the byte it needs.
        ASSERT_TRUE(QFile::resize(path, 8));
        const QByteArray cut = test_support::read_file(path);
        const QString failure = c.failure(cache);
        EXPECT_TRUE(failure.startsWith(QLatin1String(c.start))) << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(QLatin1String("its header is cut short"))) << failure.toStdString();
        EXPECT_EQ(test_support::read_file(path), cut);
        // The next round creates its cache at the same path.
        ASSERT_TRUE(QFile::remove(path));
    }
}

TEST_F(pack_v3_file, adding_an_empty_name_or_to_an_unopened_cache_fails)
{
    const QString path = new_cache();
    const QByteArray original = test_support::read_file(path);
    pack_v3 cache;
    ASSERT_TRUE(open(cache, path));
    EXPECT_FALSE(add(cache, "", "x"));
    EXPECT_EQ(test_support::read_file(path), original);

    // An object that was never opened has no path, which is reported with the same code as a path
    // that cannot be opened.
    pack_v3 unopened;
    EXPECT_FALSE(add(unopened, "v", "x"));
    EXPECT_EQ(unopened.error(), pack_v3::cannot_open);

    ASSERT_TRUE(QFile::remove(path));
    // The cache was opened while this was a file, so the addition itself has to discover that the
    // path is now a directory.
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_FALSE(add(cache, "v", "x"));
    EXPECT_EQ(cache.error(), pack_v3::cannot_open);
}

TEST_F(pack_v3_file, adding_to_a_full_cache_fails_and_leaves_the_file_alone)
{
    pack_writer writer(3, kind_cache);
    // The names run from "0" to "254", which fills the count: it is one byte, and a 256th block
    // would turn it to 0.
    for (int i = 0; i < 255; ++i)
        writer.v3_firmware(test_packs::firmware_fields(QString::number(i), "p", quint64(i)));
    const QString path = write(writer.bytes());
    pack_v3 cache;
    ASSERT_TRUE(open(cache, path));
    EXPECT_EQ(cache.block_count(), 255);
    EXPECT_FALSE(add(cache, "one too many", "x"));
    EXPECT_FALSE(cache.contains("one too many"));
    EXPECT_EQ(test_support::read_file(path), writer.bytes());
    pack_v3 reopened;
    ASSERT_TRUE(open(reopened, path));
    // The last counted block is the one an addition with a wrong offset would hit first, so it is
    // read back.
    EXPECT_EQ(extract(reopened, "254"), "p");

    // A whole firmware past the 255 counted ones, which no count can take: the cache opens with
    // the 255, and an addition is refused as to a full cache, the file left as it is.
    const QByteArray beyond = writer.v3_firmware(test_packs::firmware_fields("255", "p", 255)).block_count(255).bytes();
    // The same file plus one block, still with a count of 255. It replaces the first version at
    // the same path only after the checks on that version are done.
    ASSERT_TRUE(test_support::write_file(path, beyond));
    pack_v3 full;
    ASSERT_TRUE(open_cache(full, path)) << full.problem_text().toStdString();
    EXPECT_TRUE(full.contains("254"));
    // What lies past the count is not part of the cache, even when it is a complete firmware under
    // the right key.
    EXPECT_FALSE(full.contains("255"));
    EXPECT_FALSE(add(full, "one too many", "x"));
    EXPECT_EQ(full.add_failure(), QStringLiteral("%1 holds the most firmwares a cache can (255)").arg(path));
    EXPECT_EQ(test_support::read_file(path), beyond);
}

TEST_F(pack_v3_file, encryptor_results_that_cannot_be_stored_are_refused)
{
    const QString path = new_cache();
    const QByteArray original = test_support::read_file(path);
    // Results must be whole 16-byte units and not empty: 20 bytes are one unit and 4 bytes, 33 are
    // two units and 1 byte. Version 2's limit of 255 units for a name has no counterpart here,
    // since a field's unit count is much wider than one byte.
    const firmware_pack::name_cipher failing_name = [](const QByteArray&) { return QByteArray(); };
    const firmware_pack::name_cipher ragged_name = [](const QByteArray&) { return QByteArray(20, 'n'); };
    const firmware_pack::payload_cipher failing_payload = [](const QByteArray&, quint64) { return QByteArray(); };
    const firmware_pack::payload_cipher ragged_payload = [](const QByteArray&, quint64) { return QByteArray(33, 'p'); };
    const struct {
        const char* what;
        firmware_pack::name_cipher name;
        firmware_pack::payload_cipher payload;
    } cases[] = {
        {"empty name", failing_name, test_packs::payload_encryptor()},
        {"name not whole units", ragged_name, test_packs::payload_encryptor()},
        {"empty payload", test_packs::name_encryptor(), failing_payload},
        {"payload not whole units", test_packs::name_encryptor(), ragged_payload},
    };
    for (const auto& c : cases) {
        pack_v3 cache;
        // Every round reads the same file, which works only because the round before left it
        // unchanged.
        ASSERT_TRUE(open(cache, path));
        EXPECT_FALSE(cache.add_firmware("v", "image", c.name, c.payload, 5)) << c.what;
        EXPECT_FALSE(cache.contains("v")) << c.what;
        EXPECT_EQ(test_support::read_file(path), original) << c.what;
    }
}

TEST_F(pack_v3_file, disk_full_during_an_add_leaves_the_old_file_byte_identical)
{
    const QString path = new_cache();
    pack_v3 cache;
    ASSERT_TRUE(open(cache, path));
    ASSERT_TRUE(add(cache, "small", marked_image('s', 100)));
    const QByteArray before = test_support::read_file(path);
    {
        // There is room for 8192 more bytes, so the count is already raised when the 200000-byte
        // firmware runs out of space. To leave the file identical, the addition has to put back
        // the header's count and time as well as the length.
        file_size_limit limit(rlim_t(before.size() + 8192));
        EXPECT_FALSE(add(cache, "large", marked_image('l', 200000)));
    }
    EXPECT_FALSE(cache.contains("large"));
    EXPECT_EQ(test_support::read_file(path), before);

    pack_v3 reopened;
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(extract(reopened, "small"), marked_image('s', 100));
    // The failed object goes on without being opened again; the limit ended with the scope above.
    ASSERT_TRUE(add(cache, "large", marked_image('l', 200000)));
    ASSERT_TRUE(open(reopened, path));
    EXPECT_EQ(extract(reopened, "large"), marked_image('l', 200000));
    EXPECT_EQ(reopened.block_count(), 2);
}

// A writer stopped at any point of an addition (here the kernel ends it as the file reaches a
// size limit: before the block's first byte, inside its header, at its field count, inside its
// fields, before its last byte) leaves a header that counts the block and a file that ends inside
// it, never a whole block that the header does not count: the start-up finds the file cut short,
// cuts it back to the firmware it held, and the next addition is whole.
TEST_F(pack_v3_file, a_writer_stopped_anywhere_in_an_addition_leaves_a_cache_cut_back_to_what_it_held)
{
    const QByteArray torn = marked_image('t', 20000);
    // Uses the same name, image and session as the child's addition, so that block_size - 1 stops
    // that addition exactly one byte before its end.
    const qint64 block_size =
        pack_writer(3, kind_cache).v3_firmware(test_packs::firmware_fields("torn", torn, 9)).size() - header_size;
    for (qint64 written : {qint64(0), qint64(1), qint64(5), qint64(6), qint64(16), qint64(5000), block_size - 1}) {
        SCOPED_TRACE(written);
        const QString path = new_cache();
        {
            pack_v3 cache;
            ASSERT_TRUE(open_cache(cache, path));
            ASSERT_TRUE(add(cache, "kept", marked_image('k', 1000)));
        }
        // The file with one whole block. Both the stopping point and the result of the repair are
        // measured against it.
        const QByteArray held = test_support::read_file(path);

        // The writer has to be a process of its own, since the signal that stops it ends the whole
        // process, with no chance to roll anything back.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Keeps the expected deaths from leaving core files.
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            // An ignored signal stays ignored across fork. The write would then fail with an
            // error, and the addition would undo its work as in the disk-full test instead of
            // being stopped.
            std::signal(SIGXFSZ, SIG_DFL);
            // Reading the present limits first keeps the hard limit; only the soft one is lowered.
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            // The count at byte 6 lies within the old length, so it can still be written. With
            // written at 0, the block's first byte is the one that hits the limit.
            limit.rlim_cur = rlim_t(held.size() + written);
            setrlimit(RLIMIT_FSIZE, &limit);
            pack_v3 cache;
            if (open_cache(cache, path))
                add(cache, "torn", torn, 9);
            // Reached only if the signal did not come, which the parent then notices by the normal
            // exit. _exit ends the child here, so that it does not return into the test runner and
            // carry on with the parent's tests.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        const QByteArray left = test_support::read_file(path);
        // The exact length shows that the writer stopped at the intended point, and the 2 in byte
        // 6 that it had counted its block before that.
        EXPECT_EQ(left.size(), held.size() + written);
        EXPECT_EQ(quint8(left.at(6)), 2);

        pack_v3 cache;
        ASSERT_FALSE(open_cache(cache, path));
        EXPECT_EQ(cache.problem(), pack_v3::open_problem::cut_short);
        EXPECT_EQ(cache.problem_text(), QStringLiteral("it ends inside its block 2 of 2"));
        QString failure;
        ASSERT_TRUE(cache.keep_whole_blocks(failure)) << failure.toStdString();
        // The first 7 bytes end with the count, so it must be back at 1. The next four hold the
        // time, which the stopped addition may have changed, and are left out of the comparison.
        EXPECT_EQ(test_support::read_file(path).left(7), held.left(7));
        EXPECT_EQ(test_support::read_file(path).mid(header_size), held.mid(header_size));
        ASSERT_TRUE(open_cache(cache, path));
        EXPECT_EQ(cache.block_count(), 1);
        EXPECT_EQ(extract(cache, "kept"), marked_image('k', 1000));

        // The block goes where the torn one began. Reading both firmwares back shows that neither
        // the old data nor the new was placed wrongly.
        ASSERT_TRUE(add(cache, "next", marked_image('n', 3000)));
        pack_v3 reopened;
        ASSERT_TRUE(open_cache(reopened, path));
        EXPECT_EQ(extract(reopened, "kept"), marked_image('k', 1000));
        EXPECT_EQ(extract(reopened, "next"), marked_image('n', 3000));
        ASSERT_TRUE(QFile::remove(path));
    }
}

// Another writer (a thread of this program, or another program) adds firmware after firmware
// while the cache is opened again and again, as the start-up opens it and as the tool opens it
// after each of its own additions (and, in turn, as a pack is opened): an open never takes an
// addition in progress for a file cut short or damaged, and holds at least the firmwares whose
// addition had ended before it began. So also when the additions' wait for the lock is set to 0
// (cache_lock_wait=0), which the re-read of a failed open used to wait too: it gave up at once
// and named the file cut or damaged. The writer's additions wait for the lock as long as the
// default allows; the opens go on until the writer is done, however the two are scheduled.
TEST_F(pack_v3_file, an_open_during_another_writers_additions_finds_them_whole)
{
    // Stays below the 255 blocks a cache can hold, so no addition is refused for lack of room.
    constexpr int additions = 120;
    struct progress {
        std::atomic<int> added{0};
        std::atomic<bool> done{false};
    };
    // Shared with a child process as with a thread.
    void* shared = ::mmap(nullptr, sizeof(progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    // Runs also when an ASSERT leaves the test early.
    const auto unmap = qScopeGuard([shared] { ::munmap(shared, sizeof(progress)); });
    for (const bool other_program : {false, true}) {
        for (const int wait_s : {0, 60}) {
            const std::string row = std::string(other_program ? "another program" : "another thread") +
                " adding, cache_lock_wait=" + std::to_string(wait_s);
            // Builds the counters anew in the shared memory, so each row starts with added at 0
            // and done at false. The memory itself is reused, which is why the destructor is
            // called by hand at the end of the row.
            progress* shown = new (shared) progress;
            const QString path = dir.filePath(QStringLiteral("cache-%1-%2.tqpack").arg(other_program).arg(wait_s));
            ASSERT_TRUE(create_cache(path, 3));
            // This wait applies to the whole program, and the child inherits it through fork. It
            // is set before the writer starts.
            pack::set_lock_wait_ms(wait_s * 1000);
            // The pointer and the path are captured by value, so the writer does not depend on
            // variables of the loop. After fork the pointer still leads to the shared page,
            // whereas ordinary memory would be a separate copy.
            const auto add_them = [shown, path] {
                pack_v3 cache;
                for (int i = 0; i < additions && open_cache(cache, path); ++i) {
                    // The object's own deadline replaces the program's wait of 0, so an addition
                    // does not give up when an open holds the lock. It is set in each round
                    // because a deadline is a point in time and would run out.
                    cache.set_lock_wait(QDeadlineTimer(pack::default_lock_wait_ms), nullptr);
                    if (!add(cache, QString::number(i), marked_image(char('a' + i % 26), 20000 + i)))
                        break;
                    // Raised only after add has returned, so the number never includes an addition
                    // still in progress.
                    shown->added = i + 1;
                }
                // Set also after an early break, so that the opens stop; the check that added
                // reached 120 then shows the failure.
                shown->done = true;
            };
            std::thread writer;
            pid_t child = -1;
            if (other_program) {
                // The rows with a thread come first and have joined it, so no writer thread is
                // running when the process is copied.
                child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    add_them();
                    _exit(0);
                }
            } else {
                writer = std::thread(add_them);
            }
            // A writer that ended without saying so (a crash) ends the opens too.
            int status = -1;
            // waitpid with WNOHANG returns 0 while the child runs, and status is then set back to
            // -1. A value of 0 or more therefore means that the child has been collected, and it
            // must not be waited for again.
            const auto writer_done = [&] {
                if (shown->done.load())
                    return true;
                if (other_program && status < 0 && waitpid(child, &status, WNOHANG) != child)
                    status = -1;
                return status >= 0;
            };
            int opens = 0;
            QString failure;
            while (!writer_done() && failure.isEmpty()) {
                // Read before the open. Additions that end while it runs can only raise the block
                // count, so fewer blocks than this number means that a finished addition was not
                // seen.
                const int before = shown->added.load();
                pack_v3 cache;
                // Even rounds use the cache's open and odd ones the pack's, since both must cope
                // with an addition in progress.
                if (!(opens % 2 == 0 ? open_cache(cache, path) : open(cache, path)))
                    failure = QStringLiteral("error code %1: %2").arg(cache.error()).arg(cache.problem_text());
                else if (cache.block_count() < before)
                    failure = QStringLiteral("%1 blocks, after %2 additions").arg(cache.block_count()).arg(before);
                ++opens;
            }
            if (other_program) {
                // When done was seen first, the child has not been collected yet and may still be
                // exiting.
                if (status < 0) {
                    ASSERT_EQ(waitpid(child, &status, 0), child) << row;
                }
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row << ": " << status;
            } else {
                writer.join();
            }
            // Restored before the checks below, so that a failing one does not leave later tests
            // with a wait of 0.
            pack::set_lock_wait_ms(pack::default_lock_wait_ms);
            EXPECT_TRUE(failure.isEmpty()) << row << ", open " << opens << ": " << failure.toStdString();
            EXPECT_EQ(shown->added.load(), additions) << row;
            pack_v3 cache;
            ASSERT_TRUE(open_cache(cache, path)) << row;
            EXPECT_EQ(cache.block_count(), additions) << row;
            shown->~progress();
        }
    }
}

// Another program holds the cache's lock in the middle of an addition (its block counted, only
// the block's start written) for longer than the open waits to read it again: the open says that
// the file is locked, never that it is cut short, and touches nothing; once the addition is
// done, the cache opens with it. It used to be named cut short, which the start-up then cut back.
TEST_F(pack_v3_file, an_open_that_another_program_keeps_locked_mid_addition_names_no_cut)
{
    const QString path = new_cache();
    {
        pack_v3 cache;
        ASSERT_TRUE(open_cache(cache, path));
        ASSERT_TRUE(add(cache, "kept", marked_image('k', 1000)));
        ASSERT_TRUE(add(cache, "being added", marked_image('b', 5000)));
    }
    const QByteArray whole = test_support::read_file(path);
    // The image, name and session match the first addition above (add's default session is 7), so
    // this is the offset at which the second block starts.
    const qint64 first_end =
        pack_writer(3, kind_cache).v3_firmware(test_packs::firmware_fields("kept", marked_image('k', 1000), 7)).size();
    // The header comes from the finished file and already counts 2 blocks, while only 100 bytes of
    // the second are there. Without the lock, the same bytes would be an ordinary cut.
    const QByteArray in_progress = whole.left(int(first_end) + 100);
    ASSERT_TRUE(test_support::write_file(path, in_progress));
    test_support::lock_holder other(path);
    ASSERT_TRUE(other.held());
    {
        pack_v3 cache;
        // The lock outlasts any wait: this object's shorter one ends it sooner than the minute.
        cache.set_lock_wait(QDeadlineTimer(200), nullptr);
        EXPECT_FALSE(open_cache(cache, path));
        EXPECT_EQ(cache.problem(), pack_v3::open_problem::locked);
        EXPECT_EQ(cache.error(), pack_v3::cache_locked);
        EXPECT_EQ(cache.problem_text(), QStringLiteral("another program keeps it locked"));
        EXPECT_EQ(test_support::read_file(path), in_progress);
    }
    // The rest is written while the lock is still held, in the order a real writer keeps, so no
    // reader finds the file unlocked and unfinished. The lock is advisory and does not stop this
    // write.
    ASSERT_TRUE(test_support::write_file(path, whole));
    other.release();
    pack_v3 cache;
    ASSERT_TRUE(open_cache(cache, path)) << cache.problem_text().toStdString();
    EXPECT_EQ(extract(cache, "being added"), marked_image('b', 5000));
}

TEST_F(pack_v3_file, reopening_after_a_failed_open_starts_from_an_empty_pack)
{
    // Two good blocks come before a third of which only one byte is there, so the open has already
    // taken in "a" and "b" when it fails.
    pack_writer damaged(3, kind_cache);
    damaged.v3_firmware(test_packs::firmware_fields("a", "1", 1))
        .v3_firmware(test_packs::firmware_fields("b", "2", 2))
        .raw(QByteArrayLiteral("\x07"))
        .block_count(3);
    const QString path = write(damaged.bytes(), "cache.tqpack");
    pack_v3 cache;
    ASSERT_FALSE(open(cache, path));
    EXPECT_EQ(cache.error(), pack_v3::block_unreadable);

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(create_cache(path, 3));
    ASSERT_TRUE(open(cache, path));
    // A name kept from the failed open would point to a place in a file that has been replaced.
    EXPECT_FALSE(cache.contains("a"));
    ASSERT_TRUE(add(cache, "c", "3"));

    pack_v3 reopened;
    ASSERT_TRUE(open(reopened, path));
    // One block: the addition did not build on the count or the offsets of the two blocks read
    // before the failure.
    EXPECT_EQ(reopened.block_count(), 1);
    EXPECT_EQ(extract(reopened, "c"), "3");
}

TEST_F(pack_v3_file, failed_open_leaves_no_path_to_write_to)
{
    // The header counts one block and none follows, so the open fails although the header itself
    // is whole. An addition here would add to a count that is already wrong.
    const QString path = write(pack_writer(3, kind_cache).block_count(1).bytes());
    pack_v3 cache;
    ASSERT_FALSE(open(cache, path));
    EXPECT_FALSE(add(cache, "v", "x"));
    EXPECT_EQ(cache.error(), pack_v3::cannot_open);
    EXPECT_EQ(test_support::read_file(path), pack_writer(3, kind_cache).block_count(1).bytes());
}

TEST(pack_v3_fields, describe_field_shows_plain_data_and_hides_encrypted_data)
{
    // Zero units mark plain data, which is shown as text. Its length of 6 includes the closing
    // zero byte, which the printed text leaves out.
    const field plain{field::sdk_type_id, 0, 6, QByteArray("ulvar\0", 6)};
    EXPECT_EQ(describe_field(plain),
              (QStringList{"      SDK type (ident=21332):", "        blocks=0", "        bytes=6", "        payload=6",
                           "          ulvar"}));
    // Two units are 32 stored bytes, of which 5 are the true length. Both numbers are printed, but
    // the data is replaced by a marker.
    const field encrypted{field::version_id, 2, 5, QByteArray(32, 'e')};
    EXPECT_EQ(describe_field(encrypted),
              (QStringList{"      Version (ident=86):", "        blocks=2", "        bytes=5", "        payload=32",
                           "          -encrypted-"}));
}

// A number without a name gives "-Unknown-" and does not throw. Block kinds end at 2; the 3 tested
// here is the same kind that makes an open fail with code 10.
TEST(pack_v3_fields, field_and_block_kind_names)
{
    EXPECT_EQ(field_name(80), "Payload");
    EXPECT_EQ(field_name(83), "Session");
    EXPECT_EQ(field_name(86), "Version");
    EXPECT_EQ(field_name(21332), "SDK type");
    EXPECT_EQ(field_name(1), "-Unknown-");
    EXPECT_EQ(block_kind_name(0), "ATE");
    EXPECT_EQ(block_kind_name(1), "Firmware");
    EXPECT_EQ(block_kind_name(2), "Script");
    EXPECT_EQ(block_kind_name(3), "-Unknown-");
}

}  // namespace
