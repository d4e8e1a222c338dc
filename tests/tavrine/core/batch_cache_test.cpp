// The firmware cache as `tavrine --batch` meets it, run by copies of the real executable against
// devsim and servicesim: a cache cut short, one whose block count was lowered or raised, one made
// by another installation, one cut while the run reads it, two programs adding to one cache,
// additions held by another program's lock on it, and settings that cannot be saved.
#include "core_fixture.h"
#include "model/packs/block_v3.h"
#include "model/packs/pack_v3.h"
#include "support/file_bytes.h"
#include "support/lock_holder.h"
#include "support/pack_writer.h"
#include "support/program_copy.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

namespace {

using test_support::devsim_device;
using test_support::pending_offer;
using test_support::read_file;
using test_support::read_until;
using test_support::write_file;

class batch_cache_test : public ::testing::Test {
protected:
    // Devices that install at once; the service offers device i the firmware firmware[i].
    bool start(const QStringList& firmware)
    {
        if (!devsim.start_random(int(firmware.size()), test_support::core_fixture_quick))
            return false;
        QJsonObject devices;
        for (int i = 0; i < firmware.size(); ++i)
            devices.insert(devsim.device(i).serial, pending_offer(firmware.at(i)));
        return service.start(QJsonObject{{"firmware",
                                          QJsonObject{{"fw_a", QJsonObject{{"size", 200000}, {"seed", 1}}},
                                                      {"fw_b", QJsonObject{{"size", 150000}, {"seed", 2}}},
                                                      {"fw_c", QJsonObject{{"size", 100000}, {"seed", 3}}}}},
                                         {"devices", devices}});
    }

    // The peers for one device, offered fw_a, and a first run that adds fw_a to a new cache file.
    void fill_cache()
    {
        ASSERT_TRUE(program.ok());
        ASSERT_TRUE(start({QStringLiteral("fw_a")})) << devsim.error().toStdString() << service.error().toStdString();
        csv = tasks();
        ASSERT_EQ(run({QStringLiteral("--batch"), csv}), 0) << program.output.toStdString();
        ASSERT_EQ(blocks(), 1);
    }

    QString cache_path() const { return program.path(QStringLiteral("cache.tqpack")); }
    QString tasks() { return program.task_file(devsim.devices()); }
    int run(const QStringList& arguments) { return program.run(arguments, service.installation_environment()); }
    // The block count in the cache file's header.
    int blocks() const { return quint8(read_file(cache_path()).at(6)); }
    // An empty cache file, made before the program runs (another program may then hold it).
    bool empty_cache() const { return test_packs::pack_writer(3, firmware_pack::kind_cache).save(cache_path()); }

    test_support::devsim_fixture devsim;
    test_support::servicesim_fixture service;
    test_support::program_copy program;
    // The task file of fill_cache().
    QString csv;
};

}  // namespace

// A cache whose file ends inside its last block (a copy cut short, a disk that filled up) keeps
// the blocks before it: the file is cut back to them, the log says why (in the interface's
// language), and the run takes the firmware of a whole block from it instead of downloading it
// again.
TEST_F(batch_cache_test, a_cache_cut_inside_its_last_block_keeps_its_whole_blocks_and_is_used)
{
    ASSERT_NO_FATAL_FAILURE(fill_cache());
    const QByteArray whole = read_file(cache_path());
    // A second block counted in the header, of which only the start reached the file.
    QByteArray cut = whole + whole.mid(firmware_pack::header_size, 300);
    cut[6] = 2;

    const struct {
        const char* language;
        QString said;
    } cases[] = {
        {"en_US",
         QStringLiteral("[core]: The cache file %1 was cut short: it ends inside its block 2 of 2. The whole "
                        "blocks before it are kept and the rest is cut off.")},
        {"ru_RU",
         QString::fromUtf8("[core]: Файл кэша %1 обрезан: он кончается внутри своего блока 2 из 2. Целые "
                           "блоки до этого места сохранены, остальное отрезано.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        program.write(QStringLiteral("tq.config"), QByteArray("[General]\nlanguage=") + c.language + "\n");
        ASSERT_TRUE(write_file(cache_path(), cut));
        ASSERT_EQ(run({QStringLiteral("--batch"), csv}), 0) << program.output.toStdString();
        EXPECT_EQ(program.count(c.said.arg(cache_path())), 1) << program.output.toStdString();
        EXPECT_EQ(read_file(cache_path()), whole);
    }
    EXPECT_EQ(program.count(QStringLiteral("The update is found in the cache")) +
                  program.count(QString::fromUtf8("Обновление найдено в кэше")),
              1)
        << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 1);
}

// The offsets of the fields (their 10-byte headers) of the block at `block` in a cache.
QList<int> field_offsets(const QByteArray& cache, int block)
{
    QList<int> offsets;
    int at = block + 5 + 1;
    for (int i = 0; i < quint8(cache.at(block + 5)); ++i) {
        offsets.append(at);
        const quint32 units = qFromLittleEndian<quint32>(cache.constData() + at + 2);
        const quint32 length = qFromLittleEndian<quint32>(cache.constData() + at + 6);
        at += 10 + int(units > 0 ? 16 * units : length);
    }
    return offsets;
}

// The offset of the field with this id in the first block of a cache.
int field_offset(const QByteArray& cache, quint16 id)
{
    for (int at : field_offsets(cache, firmware_pack::header_size))
        if (qFromLittleEndian<quint16>(cache.constData() + at) == id)
            return at;
    return -1;
}

// Caches damaged or cut in each way, in batch mode: a file that goes on past a block that does
// not read, or whose fields do not end where the block states, or that records another size
// than its firmware has, is damaged and stays as it is (named, no cache for the run); only one
// that ends inside the block it fails at is cut back to its whole blocks; one that ends inside its
// header holds nothing and is made anew. The file's bytes afterwards tell.
TEST_F(batch_cache_test, a_damaged_cache_is_left_as_it_is_and_only_one_cut_inside_a_block_is_cut_back)
{
    ASSERT_NO_FATAL_FAILURE(fill_cache());
    const QByteArray one = read_file(cache_path());
    const QByteArray block = one.mid(firmware_pack::header_size);
    // Three whole firmwares (the same one thrice), as a cache of three downloads.
    QByteArray three = one + block + block;
    three[6] = 3;
    const auto counted = [](QByteArray bytes, int count) {
        bytes[6] = char(count);
        return bytes;
    };
    const int payload = field_offset(three, firmware_pack::field::payload_id);
    ASSERT_GT(payload, 0);
    QByteArray payload_past = three;
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(three.constData() + payload + 2) + 0x01000000,
                             payload_past.data() + payload + 2);
    // A little more: where the reading lands inside a later block depends on the order of the
    // fields, but the file is damaged whatever is read there.
    QByteArray payload_over = three;
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(three.constData() + payload + 2) + 1000,
                             payload_over.data() + payload + 2);
    QByteArray version_past = three;
    const int version = field_offset(three, firmware_pack::field::version_id);
    ASSERT_GT(version, 0);
    qToLittleEndian<quint32>(0x00ffffff, version_past.data() + version + 2);
    QByteArray length_wrong = three;
    qToLittleEndian<quint32>(0xfffffff0u, length_wrong.data() + firmware_pack::header_size + 1);
    // The last field of block 2 grown to reach the file's end (or as near before it as whole
    // units go), where block 3's header was then looked for: the file read as cut short there,
    // and was cut back to its first two blocks.
    QByteArray to_the_end = three;
    {
        const int last = field_offsets(three, one.size()).last();
        const quint32 units = qFromLittleEndian<quint32>(three.constData() + last + 2);
        const int room = three.size() - last - 10;
        if (units > 0)
            qToLittleEndian<quint32>(quint32(room / 16), to_the_end.data() + last + 2);
        else
            qToLittleEndian<quint32>(quint32(room), to_the_end.data() + last + 6);
    }
    // The size of block 1's firmware, as the block records it, one more than it is: the firmware
    // opened and decrypted to another size than recorded, only when a device needed it.
    QByteArray size_wrong = three;
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(three.constData() + payload + 6) + 1,
                             size_wrong.data() + payload + 6);

    const QString damaged = QStringLiteral(
        "[core]: Failed to load the cache file %1: its block 1 of 3 is damaged: its fields reach past the end the "
        "block states (error code 9).");
    const QString damaged_ru = QString::fromUtf8(
        "[core]: Не удалось загрузить файл кэша %1: его блок 1 из 3 повреждён: его поля выходят за конец, указанный "
        "в блоке (код ошибки 9).");
    const QString ends_elsewhere = QStringLiteral(
        "[core]: Failed to load the cache file %1: its block %2 of 3 is damaged: its fields do not end where the block "
        "states its end (error code 15).");
    const QString cut = QStringLiteral("[core]: The cache file %1 was cut short: it ends inside its block %2 of 3. "
                                       "The whole blocks before it are kept and the rest is cut off.");
    const QString made_anew =
        QStringLiteral("[core]: The cache file %1 ended inside its header and held nothing: it was made anew.");
    const QString made_anew_ru = QString::fromUtf8(
        "[core]: Файл кэша %1 кончался внутри своего заголовка и ничего не содержал: он создан заново.");
    enum class after { unchanged, cut_to, made_anew };
    const struct {
        const char* what;
        const char* language;
        QByteArray file;
        QString said;
        after left;
        QByteArray cut_back;  // the bytes after a cut
        bool from_cache;  // the firmware came from the cache, not the service
    } cases[] = {
        {"a Payload field claiming more than its block holds",
         "en_US",
         payload_past,
         damaged,
         after::unchanged,
         {},
         false},
        {"the same, in Russian", "ru_RU", payload_past, damaged_ru, after::unchanged, {}, false},
        {"a Payload field claiming a little more, into a later block",
         "en_US",
         payload_over,
         QString(),
         after::unchanged,
         {},
         false},
        {"a Version field claiming more than the file holds",
         "en_US",
         version_past,
         damaged,
         after::unchanged,
         {},
         false},
        {"a block's length that the reading of its fields does not meet",
         "en_US",
         length_wrong,
         ends_elsewhere.arg(QStringLiteral("%1"), QStringLiteral("1")),
         after::unchanged,
         {},
         false},
        {"the last field of block 2 of 3 reaching to the file's end",
         "en_US",
         to_the_end,
         ends_elsewhere.arg(QStringLiteral("%1"), QStringLiteral("2")),
         after::unchanged,
         {},
         false},
        {"a firmware's size recorded one more than it is",
         "en_US",
         size_wrong,
         QStringLiteral("[core]: Failed to load the cache file %1: its block 1 of 3 is damaged: its firmware is not of "
                        "the size the block records (error code 17)."),
         after::unchanged,
         {},
         false},
        {"cut inside block 3 of 3", "en_US", three.left(three.size() - 500),
         cut.arg(QStringLiteral("%1"), QStringLiteral("3")), after::cut_to, counted(one + block, 2), true},
        {"cut inside block 2 of 3", "en_US", three.left(one.size() + 40),
         cut.arg(QStringLiteral("%1"), QStringLiteral("2")), after::cut_to, counted(one, 1), true},
        {"empty", "en_US", QByteArray(), made_anew, after::made_anew, {}, false},
        {"cut after the version byte", "ru_RU", QByteArray("FFCF\x03", 5), made_anew_ru, after::made_anew, {}, false},
        {"five bytes of something else",
         "en_US",
         QByteArray("abcde"),
         QStringLiteral("[core]: Failed to load the cache file %1: it is no firmware cache (it does not begin with "
                        "\"FFCF\") (error code 2)."),
         after::unchanged,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        program.write(QStringLiteral("tq.config"), QByteArray("[General]\nlanguage=") + c.language + "\n");
        ASSERT_TRUE(write_file(cache_path(), c.file));
        const int downloads = service.requests(QStringLiteral("file")).size();
        ASSERT_EQ(run({QStringLiteral("--batch"), csv}), 0) << program.output.toStdString();
        if (!c.said.isEmpty()) {
            EXPECT_EQ(program.count(c.said.arg(cache_path())), 1) << program.output.toStdString();
        }
        EXPECT_EQ(program.count(QStringLiteral("(error code 1)")) + program.count(QStringLiteral("(error code 4)")), 0)
            << program.output.toStdString();
        EXPECT_EQ(service.requests(QStringLiteral("file")).size() - downloads, c.from_cache ? 0 : 1);
        const QByteArray now = read_file(cache_path());
        switch (c.left) {
        case after::unchanged:
            EXPECT_EQ(now, c.file);
            break;
        case after::cut_to:
            EXPECT_EQ(now, c.cut_back);
            break;
        case after::made_anew:
            // A new cache, to which the run added the firmware it downloaded.
            EXPECT_EQ(now.left(7), QByteArray("FFCF\x03\x01\x01", 7));
            EXPECT_EQ(now.size(), one.size());
            break;
        }
    }
}

// A cache whose header counts at least two firmwares fewer than it holds (its count lowered by
// damage): the run names the damage as it starts, uses no cache, leaves the file byte for byte and
// ends as with any other damage (the firmware downloaded, the device flashed, exit 0). It used to
// open the counted firmwares, add the one it downloaded in place of the others ("Firmware
// cached", exit 0) and so lose every firmware past the count. One firmware fewer is what an
// addition stopped between its block and its count leaves: the run opens the cache without a
// word of damage and adds the firmware it downloads after every firmware there, counting them
// all. Caches of 1, 2, 5 and 40 firmwares written by the tool's writer, each count lowered by 1
// to all of them; one in Russian. A count raised above the firmwares there is set back to them,
// as for a file cut short at its last block's end.
TEST_F(batch_cache_test, a_cache_whose_block_count_was_lowered_is_named_and_left_as_it_is)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(start({QStringLiteral("fw_a")})) << devsim.error().toStdString() << service.error().toStdString();
    csv = tasks();
    const QString lowered = QStringLiteral("[core]: Failed to load the cache file %1: more follows the blocks its "
                                           "header counts (%2) than an interrupted addition leaves (error code 19).");
    const QString lowered_ru = QString::fromUtf8(
        "[core]: Не удалось загрузить файл кэша %1: за блоками, которые насчитывает его заголовок (%2), следует "
        "больше, чем оставляет прерванное добавление (код ошибки 19).");
    const QString cut = QStringLiteral("[core]: The cache file %1 was cut short: it ends inside its block %2 of %3. "
                                       "The whole blocks before it are kept and the rest is cut off.");
    for (int firmwares : {1, 2, 5, 40}) {
        // Another installation's firmwares would not open: these are this one's, as the tool adds them.
        ASSERT_TRUE(!QFile::exists(cache_path()) || QFile::remove(cache_path()));
        ASSERT_TRUE(firmware_pack::create_cache(cache_path(), 3));
        {
            firmware_pack::pack_v3 writer;
            ASSERT_TRUE(writer.open_cache(cache_path(), test_packs::tool_name_decryptor(service.install_id)));
            for (int i = 0; i < firmwares; ++i) {
                const QByteArray image(1000 + i, char('a' + i % 26));
                ASSERT_TRUE(writer.add_firmware(QStringLiteral("cached-%1").arg(i), image,
                                                test_packs::tool_name_encryptor(service.install_id),
                                                test_packs::tool_payload_encryptor(service.install_id), quint64(i)));
            }
        }
        const QByteArray written = read_file(cache_path());
        ASSERT_EQ(quint8(written.at(6)), firmwares);
        QList<int> counts;
        for (int count = 0; count < firmwares; ++count)
            counts.append(count);
        if (firmwares == 5)
            counts << 6 << 255;
        for (int count : counts) {
            const bool russian = firmwares == 2 && count == 0;
            SCOPED_TRACE(QStringLiteral("%1 firmwares counted as %2").arg(firmwares).arg(count).toStdString());
            program.write(QStringLiteral("tq.config"),
                          QByteArray("[General]\nlanguage=") + (russian ? "ru_RU" : "en_US") + "\n");
            QByteArray changed = written;
            changed[6] = char(count);
            ASSERT_TRUE(write_file(cache_path(), changed));
            const int downloads = service.requests(QStringLiteral("file")).size();
            ASSERT_EQ(run({QStringLiteral("--batch"), csv}), 0) << program.output.toStdString();
            EXPECT_EQ(service.requests(QStringLiteral("file")).size() - downloads, 1);
            const QByteArray now = read_file(cache_path());
            if (count >= firmwares - 1) {
                if (count > firmwares) {
                    EXPECT_EQ(program.count(cut.arg(cache_path()).arg(firmwares + 1).arg(count)), 1)
                        << program.output.toStdString();
                }
                EXPECT_EQ(program.count(QStringLiteral("Failed to load the cache file")), 0)
                    << program.output.toStdString();
                EXPECT_EQ(program.count(QStringLiteral("[core]: Firmware cached\n")), 1)
                    << program.output.toStdString();
                // Every firmware kept, and the downloaded one added after them.
                EXPECT_EQ(quint8(now.at(6)), firmwares + 1);
                EXPECT_EQ(now.mid(firmware_pack::header_size, written.size() - firmware_pack::header_size),
                          written.mid(firmware_pack::header_size));
                continue;
            }
            EXPECT_EQ(program.count((russian ? lowered_ru : lowered).arg(cache_path()).arg(count)), 1)
                << program.output.toStdString();
            EXPECT_EQ(program.count(QStringLiteral("Firmware cached")), 0) << program.output.toStdString();
            EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")) +
                          program.count(QString::fromUtf8(": Обновление завершено")),
                      1)
                << program.output.toStdString();
            EXPECT_EQ(now, changed);
        }
    }
}

// An addition of an older build wrote its block, then counted it: stopped in between, it left a
// whole firmware that the header does not count. The run opens the cache without a word of damage,
// takes that firmware and the counted one from it instead of downloading them, and adds the one it
// downloads after both, counting all three. Such a cache used to be refused as damaged at every
// start: every firmware downloaded again, and none cached.
TEST_F(batch_cache_test, a_firmware_whose_addition_stopped_before_its_count_is_taken_from_the_cache)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(start({QStringLiteral("fw_a"), QStringLiteral("fw_b"), QStringLiteral("fw_c")}))
        << devsim.error().toStdString() << service.error().toStdString();
    const QList<devsim_device> all = devsim.devices();
    ASSERT_EQ(run({QStringLiteral("--batch"), program.task_file(all.mid(0, 2))}), 0) << program.output.toStdString();
    const QByteArray two = read_file(cache_path());
    ASSERT_EQ(quint8(two.at(6)), 2);
    QByteArray one_counted = two;
    one_counted[6] = 1;
    ASSERT_TRUE(write_file(cache_path(), one_counted));

    const int downloads = service.requests(QStringLiteral("file")).size();
    ASSERT_EQ(run({QStringLiteral("--batch"), program.task_file(all)}), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Failed to load the cache file")), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("The update is found in the cache")), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("[core]: Firmware cached\n")), 1) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 3) << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("file")).size() - downloads, 1);
    const QByteArray now = read_file(cache_path());
    EXPECT_EQ(quint8(now.at(6)), 3);
    EXPECT_EQ(now.mid(firmware_pack::header_size, two.size() - firmware_pack::header_size),
              two.mid(firmware_pack::header_size));
}

// A whole cache that another installation made does not open under this one's key: the run
// says so, leaves it as it is and goes on without a cache.
TEST_F(batch_cache_test, a_cache_made_by_another_installation_is_named_as_such_and_left_as_it_is)
{
    ASSERT_NO_FATAL_FAILURE(fill_cache());
    const QByteArray made = read_file(cache_path());

    QProcessEnvironment other = service.installation_environment();
    other.insert(QStringLiteral("TAVRINE_INSTALL_ID"), QStringLiteral("0011223344556677"));
    ASSERT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--offline"), csv}, other), 2)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("[core]: The cache file %1 was made by another installation (another "
                                           "identifier and key): it is left as it is, and this run uses no cache.")
                                .arg(cache_path())),
              1)
        << program.output.toStdString();
    EXPECT_EQ(read_file(cache_path()), made);
}

// The file is cut while the run has it open (another program at work on it): taking the
// firmware from it then fails for what it is, a file that ends too soon, not as a decryption,
// and the firmware is downloaded instead.
TEST_F(batch_cache_test, a_cache_cut_during_the_run_is_named_as_cut_and_the_firmware_is_downloaded)
{
    ASSERT_NO_FATAL_FAILURE(fill_cache());

    // A start-up script runs after the cache was opened: it cuts the file inside the payload.
    program.write(QStringLiteral("cut.lua"),
                  QStringLiteral("local path = \"%1\"\n"
                                 "local f = assert(io.open(path, \"rb\"))\n"
                                 "local data = f:read(\"a\")\n"
                                 "f:close()\n"
                                 "f = assert(io.open(path, \"wb\"))\n"
                                 "f:write(data:sub(1, #data - 1000))\n"
                                 "f:close()\n")
                      .arg(cache_path())
                      .toUtf8());
    program.write(QStringLiteral("tq.config"), "[Autorun]\nenabled=true\nlist=\"cut.lua;1;1\"\n");

    ASSERT_EQ(run({QStringLiteral("--batch"), csv}), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("[core]: Failed to read the firmware from the cache file %1: the file "
                                           "ends before the firmware's data (it was cut short since it was opened).")
                                .arg(cache_path())),
              1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Failed to decrypt")), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 2);
}

// Two programs that share a cache both download a firmware while another program holds the
// cache: once it is free, the first adds it and the second finds it there.
TEST_F(batch_cache_test, two_programs_sharing_a_cache_store_a_firmware_once)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(start({QStringLiteral("fw_a"), QStringLiteral("fw_a")}))
        << devsim.error().toStdString() << service.error().toStdString();
    ASSERT_TRUE(empty_cache());
    QStringList lists;
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("device%1.csv").arg(i);
        const devsim_device& d = devsim.device(i);
        program.write(
            name, QStringLiteral("%1,%2,%3,%4,%5\n").arg(d.id, d.address).arg(d.port).arg(d.user, d.password).toUtf8());
        lists << program.path(name);
    }
    test_support::lock_holder other(cache_path());
    ASSERT_TRUE(other.held());

    QProcess first;
    QProcess second;
    program.start(first, {QStringLiteral("--batch"), lists.at(0)}, service.installation_environment());
    program.start(second, {QStringLiteral("--batch"), lists.at(1)}, service.installation_environment());
    QString output = read_until(first, QStringLiteral("Got data for requested version"));
    output += read_until(second, QStringLiteral("Got data for requested version"));
    ASSERT_EQ(output.count(QStringLiteral("Got data for requested version")), 2) << output.toStdString();
    other.release();

    for (QProcess* p : {&first, &second}) {
        EXPECT_EQ(program.finish(*p), 0);
        output += program.output;
    }
    EXPECT_EQ(blocks(), 1);
    EXPECT_EQ(output.count(QStringLiteral("[core]: Firmware cached\n")), 1) << output.toStdString();
    EXPECT_EQ(output.count(QStringLiteral("[core]: Firmware already in the cache: another program added it\n")), 1)
        << output.toStdString();
}

// Another program keeps the cache locked for the whole run: the additions queued behind the
// first give up with it when the wait for the lock (here 6 s) is over, instead of each waiting
// that long in turn (their failures would then be 12 s apart), and the run ends with its devices
// flashed. The failures may be told up to a whole wait apart, however late a busy machine runs
// the program's threads and this reader.
TEST_F(batch_cache_test, additions_held_by_another_programs_lock_give_up_together_after_one_wait)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(start({QStringLiteral("fw_a"), QStringLiteral("fw_b"), QStringLiteral("fw_c")}))
        << devsim.error().toStdString() << service.error().toStdString();
    ASSERT_TRUE(empty_cache());
    program.write(QStringLiteral("tq.config"), "[General]\ncache_lock_wait=6\n");
    test_support::lock_holder other(cache_path());
    ASSERT_TRUE(other.held());

    QProcess p;
    program.start(p, {QStringLiteral("--batch"), tasks()}, service.installation_environment());
    QElapsedTimer clock;
    clock.start();
    const QString failure = QStringLiteral("[core]: Error adding to the cache file: another program has kept %1 "
                                           "locked longer than additions may wait for it (6 s)")
                                .arg(cache_path());
    QString seen;
    QList<qint64> failed_at;
    while (failed_at.size() < 3 && p.waitForReadyRead(60000)) {
        seen += QString::fromUtf8(p.readAllStandardOutput());
        while (failed_at.size() < seen.count(failure))
            failed_at.append(clock.elapsed());
    }
    EXPECT_EQ(program.finish(p), 0) << (seen + program.output).toStdString();
    ASSERT_EQ(failed_at.size(), 3) << seen.toStdString();
    EXPECT_LT(failed_at.last() - failed_at.first(), 6000) << seen.toStdString();
    EXPECT_EQ((seen + program.output).count(QStringLiteral(": Done upgrading")), 3);
    EXPECT_EQ(blocks(), 0);
}

// A wait for the cache's lock that is no number of seconds the tool takes is named, and the
// default wait holds.
TEST_F(batch_cache_test, a_lock_wait_setting_that_is_no_number_of_seconds_is_named)
{
    ASSERT_TRUE(program.ok());
    program.write(QStringLiteral("tasks.csv"), "refusing,127.0.0.1,1,admin,pw\n");
    for (const char* value : {"soon", "-1", "3601", "1.5"}) {
        program.write(QStringLiteral("tq.config"), QByteArray("[General]\ncache_lock_wait=") + value + "\n");
        EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--offline"),
                               program.path(QStringLiteral("tasks.csv"))},
                              QProcessEnvironment()),
                  2)
            << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral("[core]: The setting cache_lock_wait=%1 is no whole number of "
                                               "seconds from 0 to 3600; additions to the cache wait 60 s for its "
                                               "lock.")
                                    .arg(QLatin1String(value))),
                  1)
            << value << program.output.toStdString();
    }
}
