/*
 * Checks pack files from the first header byte to several writers sharing one cache. The early
 * tests write small files, some cut short or altered, and compare what probe_version, load and
 * read_header make of them. The later ones create a cache with create_cache, open it through load,
 * add firmware to it and reopen the path to see what reached the disk. Files live in a temporary
 * folder owned by the fixture, so tests do not see each other's packs. The tests on shared caches
 * depend on their order of steps: the writers open the cache before any of them adds.
 */
#include "model/packs/pack.h"
#include "model/packs/pack_loader.h"
#include "model/packs/pack_v2.h"
#include "model/packs/pack_v3.h"
#include "support/file_bytes.h"
#include "support/pack_writer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace firmware_pack;

namespace {

class pack_header : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.filePath(name); }
    // Calls in a loop reuse the default name, so each case replaces the file of the one before;
    // tests that need several packs side by side pass their own names. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("test.tqpack"))
    {
        const QString path = file(name);
        EXPECT_TRUE(test_support::write_file(path, bytes));
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(pack_header, probe_reads_the_version_byte_after_the_magic_only)
{
    // 0 means that no version was found: the file is missing, the magic is wrong (lower case
    // counts as wrong) or the file ends right after it. The 0xff case makes sure the byte is read
    // as unsigned, giving 255 and not -1.
    const struct {
        QByteArray bytes;
        quint8 expected;
    } cases[] = {
        {QByteArray(), 0},
        {QByteArrayLiteral("FFC"), 0},
        {QByteArrayLiteral("FFCF"), 0},
        {QByteArrayLiteral("FFCE\x03"), 0},
        {QByteArrayLiteral("ffcf\x03"), 0},
        {QByteArrayLiteral("FFCF\x02"), 2},
        {QByteArrayLiteral("FFCF\x03\x01"), 3},
        {QByteArrayLiteral("FFCF\x04"), 4},
        {QByteArrayLiteral("FFCF\xff"), 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe_version(write(c.bytes)), c.expected) << c.bytes.toHex().constData();
    EXPECT_EQ(probe_version(file("missing.tqpack")), 0);
}

TEST_F(pack_header, load_gives_no_pack_for_files_that_are_not_version_2_or_3)
{
    // The writer's files for versions 4 and 1 carry the right magic, so it is the version byte
    // that rules them out.
    const QByteArray cases[] = {
        QByteArrayLiteral("FFCF"),
        test_packs::pack_writer(4, kind_cache).bytes(),
        test_packs::pack_writer(1, kind_cache).bytes(),
        test_packs::pack_writer(3, kind_cache).magic("FFCG").bytes(),
        QByteArray(),
    };
    for (const auto& bytes : cases)
        EXPECT_EQ(load(write(bytes), test_packs::name_decryptor(), test_packs::name_decryptor()), nullptr)
            << bytes.toHex().constData();
    EXPECT_EQ(load(file("missing.tqpack"), test_packs::name_decryptor(), test_packs::name_decryptor()), nullptr);
}

TEST_F(pack_header, load_picks_the_reader_of_the_version_and_returns_it_even_when_open_fails)
{
    const auto v2 = load(write(test_packs::pack_writer(2, kind_cache).bytes(), "a.tqpack"),
                         test_packs::name_decryptor(), test_packs::name_decryptor());
    ASSERT_NE(v2, nullptr);
    EXPECT_NE(dynamic_cast<pack_v2*>(v2.get()), nullptr);
    EXPECT_EQ(v2->error(), 0);
    EXPECT_EQ(v2->version(), 2);

    const auto v3 = load(write(test_packs::pack_writer(3, kind_pack).bytes(), "b.tqpack"), test_packs::name_decryptor(),
                         test_packs::name_decryptor());
    ASSERT_NE(v3, nullptr);
    EXPECT_NE(dynamic_cast<pack_v3*>(v3.get()), nullptr);
    EXPECT_EQ(v3->error(), 0);

    // Counts a block that is not there.
    const auto broken = load(write(test_packs::pack_writer(3, kind_pack).block_count(1).bytes(), "c.tqpack"),
                             test_packs::name_decryptor(), test_packs::name_decryptor());
    // A null result means no reader fits the file, while a reader with a nonzero error() means the
    // file was recognised but could not be opened. Callers have to check both.
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->error(), pack_v3::block_unreadable);
    EXPECT_TRUE(broken->path().isEmpty());
}

TEST_F(pack_header, header_cut_short_gives_the_code_of_the_missing_field)
{
    const QByteArray full = test_packs::pack_writer(3, kind_cache).bytes();
    // Indexed by the number of bytes kept. Four bytes hold the magic, then version, kind and block
    // count take one each, and the time takes four. With 5 bytes the version is there but the kind
    // is not, giving code 4; lengths 7 to 10 all stop inside the time and give 6.
    const int expected[] = {1, 1, 1, 1, 3, 4, 5, 6, 6, 6, 6};
    for (int length = 0; length < 11; ++length) {
        pack_v3 reader;
        EXPECT_FALSE(reader.read_header(write(full.left(length))));
        EXPECT_EQ(reader.error(), expected[length]) << "length " << length;
    }
    pack_v3 reader;
    EXPECT_TRUE(reader.read_header(write(full)));
    EXPECT_EQ(reader.error(), 0);
}

TEST_F(pack_header, header_with_a_wrong_magic_fails_with_code_2)
{
    pack_v3 reader;
    EXPECT_FALSE(reader.read_header(write(test_packs::pack_writer(3, kind_cache).magic("FFCX").bytes())));
    EXPECT_EQ(reader.error(), 2);
}

TEST_F(pack_header, header_of_a_file_that_cannot_be_opened_is_a_failure_with_a_code)
{
    pack_v3 reader;
    EXPECT_FALSE(reader.read_header(file("missing.tqpack")));
    EXPECT_EQ(reader.error(), 1);

    pack_v2 v2;
    EXPECT_FALSE(v2.open(file("missing.tqpack"), test_packs::name_decryptor(), test_packs::name_decryptor()));
    EXPECT_NE(v2.error(), 0);
}

TEST_F(pack_header, header_accepts_any_kind_version_and_count)
{
    pack_v3 reader;
    // read_header parses without judging: version 7 and kind 9 pass here, although load refuses
    // versions other than 2 and 3. The four bytes of the time all differ, so a mix-up in byte
    // order would show.
    ASSERT_TRUE(reader.read_header(write(test_packs::pack_writer(7, 9).block_count(200).time(0x01020304).bytes())));
    EXPECT_EQ(reader.magic(), QByteArrayLiteral("FFCF"));
    EXPECT_EQ(reader.version(), 7);
    EXPECT_EQ(reader.kind(), 9);
    EXPECT_EQ(reader.block_count(), 200);
    EXPECT_EQ(reader.time(), 0x01020304u);
}

TEST_F(pack_header, create_cache_of_version_0_writes_nothing)
{
    EXPECT_FALSE(create_cache(file("cache.tqpack"), 0));
    EXPECT_FALSE(QFileInfo::exists(file("cache.tqpack")));
}

TEST_F(pack_header, new_cache_is_the_11_byte_header_of_an_empty_version_3_cache)
{
    // The clock is read on both sides of the call, so the stored time can be checked as a range
    // without depending on how long the call takes.
    const qint64 before = now_seconds();
    ASSERT_TRUE(create_cache(file("cache.tqpack"), 3));
    const qint64 after = now_seconds();
    const QByteArray bytes = test_support::read_file(file("cache.tqpack"));
    ASSERT_EQ(bytes.size(), 11);
    // The literal's size includes its final zero byte, so the block count of 0 is compared too.
    // The time follows at offset 7, in little-endian order.
    EXPECT_EQ(bytes.left(7), QByteArrayLiteral("FFCF\x03\x01\x00"));
    const quint32 time = qFromLittleEndian<quint32>(bytes.constData() + 7);
    EXPECT_GE(time, quint32(before));
    EXPECT_LE(time, quint32(after));

    pack_v3 cache;
    ASSERT_TRUE(cache.open(file("cache.tqpack"), test_packs::name_decryptor(), test_packs::name_decryptor()));
    EXPECT_FALSE(cache.contains(QStringLiteral("anything")));
    EXPECT_TRUE(cache.hardware_list().isEmpty());
}

TEST_F(pack_header, create_cache_fails_where_no_file_can_be_made)
{
    EXPECT_FALSE(create_cache(file("no-such-folder/cache.tqpack"), 3));
    // The path is the temporary folder itself, which exists but cannot be opened as a file for
    // writing.
    EXPECT_FALSE(create_cache(dir.path(), 3));
}

TEST_F(pack_header, version_2_create_cache_writes_a_version_2_cache)
{
    ASSERT_TRUE(pack_v2::create_cache(file("cache.tqpack")));
    EXPECT_EQ(test_support::read_file(file("cache.tqpack")).left(7), QByteArrayLiteral("FFCF\x02\x01\x00"));
}

TEST_F(pack_header, is_readable_needs_an_existing_file)
{
    EXPECT_FALSE(is_readable(file("missing.tqpack")));
    // One byte that is no pack still counts as readable, so this answer says nothing about whether
    // load will accept the file.
    EXPECT_TRUE(is_readable(write("x")));
}

// Opens the cache anew from disk. A failure is recorded but does not stop the test, so callers
// assert that the result is not null before using it; the -1 keeps the error check itself from
// reading through a null pointer.
std::shared_ptr<pack> open_cache(const QString& path)
{
    auto cache = load(path, test_packs::name_decryptor(), test_packs::name_decryptor());
    EXPECT_NE(cache, nullptr);
    EXPECT_EQ(cache ? cache->error() : -1, 0);
    return cache;
}

// A payload that tells its version apart from every other one.
QByteArray payload_of(const QString& version)
{
    // Both the text and the length follow from the version, so the expected bytes can be rebuilt
    // later from the name alone. "V1" has 2 characters, so it is repeated 40 + 2 * 13 = 66 times,
    // and the closing byte 2 brings the payload to 133 bytes.
    QByteArray bytes = version.toUtf8().repeated(40 + version.size() * 13);
    bytes.append(char(version.size()));
    return bytes;
}

bool add_to(pack& cache, const QString& version)
{
    return cache.add_firmware(version, payload_of(version), test_packs::name_encryptor(),
                              test_packs::payload_encryptor(), 7);
}

// Goes through a fresh object, so it tests what is in the file and not what a writer remembers.
// Comparing the count as well as the names catches extra blocks along with lost ones. A failed
// ASSERT leaves this helper only; the calling test goes on.
void expect_holds(const QString& path, const QStringList& versions)
{
    const auto cache = open_cache(path);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->block_count(), versions.size());
    for (const QString& version : versions) {
        EXPECT_TRUE(cache->contains(version)) << version.toStdString();
        EXPECT_EQ(cache->extract(version, test_packs::payload_decryptor()), payload_of(version))
            << version.toStdString();
    }
}

TEST_F(pack_header, two_objects_adding_to_one_cache_lose_nothing)
{
    for (quint8 version : {quint8(2), quint8(3)}) {
        SCOPED_TRACE(version);
        const QString path = file(QStringLiteral("cache-%1.tqpack").arg(version));
        ASSERT_TRUE(create_cache(path, version));
        // Both opened before either adds, as two windows or two tools would.
        const auto a = open_cache(path);
        const auto b = open_cache(path);
        ASSERT_TRUE(a && b);
        // The additions alternate so that each object writes after the other has changed the file.
        // An object that wrote from what it knew at opening would drop the other's block.
        ASSERT_TRUE(add_to(*a, "V1"));
        ASSERT_TRUE(add_to(*b, "V2"));
        ASSERT_TRUE(add_to(*a, "V3"));
        EXPECT_EQ(a->block_count(), 3);
        // b took in V1 when it added V2, but is not told of V3, which a added afterwards. An
        // object's count is thus as fresh as its own last addition.
        EXPECT_EQ(b->block_count(), 2);
        EXPECT_EQ(a->extract("V1", test_packs::payload_decryptor()), payload_of("V1"));
        EXPECT_EQ(b->extract("V2", test_packs::payload_decryptor()), payload_of("V2"));
        expect_holds(path, {"V1", "V2", "V3"});
        const auto reopened = open_cache(path);
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->version_at(0), "V1");
        EXPECT_EQ(reopened->version_at(1), "V2");
        EXPECT_EQ(reopened->version_at(2), "V3");
    }
}

// A writer that stopped while it held the file's lock (killed by a debugger, hung on a network
// disk) must not hold an addition for ever: the addition gives up after the wait, says why, and
// leaves the file as it was; once the lock is free, the next addition goes in.
TEST_F(pack_header, an_addition_gives_up_on_a_lock_another_writer_keeps_and_says_so)
{
    const QString path = file(QStringLiteral("cache-held.tqpack"));
    ASSERT_TRUE(create_cache(path, 3));
    const auto cache = open_cache(path);
    ASSERT_NE(cache, nullptr);
    const int other = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the open file description, so this separate open blocks the cache
    // object even though both are in the same process.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // The wait is set on the class and so outlives this test unless it is put back. Nothing
    // between here and the reset is an ASSERT, so a failed check cannot skip the reset.
    pack::set_lock_wait_ms(200);
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(add_to(*cache, "V1"));
    EXPECT_GE(waited.elapsed(), 200);
    pack::set_lock_wait_ms(pack::default_lock_wait_ms);
    const auto* v3 = dynamic_cast<const pack_v3*>(cache.get());
    ASSERT_NE(v3, nullptr);
    EXPECT_TRUE(v3->add_failure().contains(QStringLiteral("another program has kept")))
        << v3->add_failure().toStdString();
    // The other descriptor still holds its lock here, so this also shows that a cache can be
    // opened and read while a writer keeps it locked.
    expect_holds(path, {});
    ::close(other);
    EXPECT_TRUE(add_to(*cache, "V1"));
    expect_holds(path, {"V1"});
}

TEST_F(pack_header, two_processes_adding_to_one_cache_lose_nothing)
{
    // Two children make 50 blocks in all. The block count is a single header byte, so a larger
    // number here must keep the total within 255.
    constexpr int per_process = 25;
    for (quint8 version : {quint8(2), quint8(3)}) {
        SCOPED_TRACE(version);
        const QString path = file(QStringLiteral("shared-%1.tqpack").arg(version));
        ASSERT_TRUE(create_cache(path, version));
        // Two pipes form a starting gate: children report on "opened" and the parent releases them
        // on "go".
        int go[2];
        int opened[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(opened), 0);
        pid_t children[2];
        for (int c = 0; c < 2; ++c) {
            children[c] = fork();
            ASSERT_GE(children[c], 0);
            // The child closes the ends it does not use. If it kept its own copy of go[1], its
            // read on go[0] would never see the end of the pipe should the parent die.
            if (children[c] == 0) {
                ::close(go[1]);
                ::close(opened[0]);
                const auto cache = load(path, test_packs::name_decryptor(), test_packs::name_decryptor());
                char start = 0;
                // Both have opened the cache before either adds: each says whether it has, and
                // waits for the word to go, which comes once both have said it.
                const bool ok = cache && cache->error() == 0;
                if (::write(opened[1], ok ? "o" : "x", 1) != 1 || !ok || ::read(go[0], &start, 1) != 1)
                    _exit(2);
                for (int i = 0; i < per_process; ++i) {
                    if (!add_to(*cache, QStringLiteral("p%1-%2").arg(c).arg(i)))
                        _exit(1);
                }
                // Ends the child on the spot. Returning from the test body instead would run the
                // fixture's teardown in the child and remove the folder that the parent and the
                // other child still use.
                _exit(0);
            }
        }
        ::close(go[0]);
        ::close(opened[1]);
        // Starts as zeros, so an answer that never came cannot pass for an "o".
        char said[2] = {};
        // One read may bring one answer or both, so it repeats until two bytes are in. If a child
        // dies without answering, the read returns 0 and the loop ends; that works because the
        // parent has closed its own copy of opened[1].
        for (std::size_t got = 0; got < sizeof said;) {
            const ssize_t n = ::read(opened[0], said + got, sizeof said - got);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        ::close(opened[0]);
        EXPECT_EQ(QByteArray(said, 2), "oo") << "a process could not open the cache";
        // One byte for each child: a child reads a single byte and leaves the other in the pipe.
        ASSERT_EQ(::write(go[1], "gg", 2), 2);
        ::close(go[1]);
        // Both children must have ended before the file is examined. Exit status 1 stands for a
        // failed addition and 2 for a child that never got past the start.
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        // The two processes may interleave in any order, so the blocks are looked up by name and
        // not by position.
        QStringList all;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < per_process; ++i)
                all << QStringLiteral("p%1-%2").arg(c).arg(i);
        expect_holds(path, all);
    }
}

TEST_F(pack_header, create_cache_over_an_existing_file_refuses_and_keeps_it)
{
    for (quint8 version : {quint8(2), quint8(3)}) {
        SCOPED_TRACE(version);
        const QString path = file(QStringLiteral("kept-%1.tqpack").arg(version));
        ASSERT_TRUE(create_cache(path, version));
        {
            const auto cache = open_cache(path);
            ASSERT_NE(cache, nullptr);
            ASSERT_TRUE(add_to(*cache, "V1"));
        }
        const QByteArray before = test_support::read_file(path);
        EXPECT_FALSE(create_cache(path, version));
        // Asking for the other version is refused as well: an existing path is enough, whatever it
        // holds.
        EXPECT_FALSE(create_cache(path, version == 2 ? 3 : 2));
        EXPECT_EQ(test_support::read_file(path), before);
        expect_holds(path, {"V1"});
    }
    // The refusal also covers files that are no cache at all, so a mistyped path does not cost the
    // user a file.
    const QString other = write(QByteArrayLiteral("not a cache at all"));
    EXPECT_FALSE(create_cache(other, 3));
    EXPECT_EQ(test_support::read_file(other), QByteArrayLiteral("not a cache at all"));
}

TEST(pack_names, kind_names)
{
    EXPECT_EQ(kind_name(1), "cache");
    EXPECT_EQ(kind_name(2), "pack");
    // Numbers other than 1 and 2 need a fallback name, since read_header lets any kind through.
    EXPECT_EQ(kind_name(0), "unknown");
    EXPECT_EQ(kind_name(9), "unknown");
}

}  // namespace
