// Firmware uploads of the legacy back-end against simulated devices, including every way a
// device can break an upload.
#include "backend_probe.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVector>

using test_support::backend_probe;
using test_support::devsim_device;
using test_support::devsim_fixture;
using test_support::make_legacy;
using stage = sdk::prototype::flash_progress_type;

namespace {

// Upper limit for one wait on an outcome, not a duration that any test expects. A healthy run
// returns as soon as the probe has its outcome.
constexpr int firmware_outcome_ms = 30000;

// Random bytes, drawn four at a time: fifty images of 4 MiB take seconds byte by byte.
QByteArray image(int size, quint32 seed)
{
    // Rounds up to whole words: 65537 bytes need 16385 words, of which the last gives one byte.
    // Size 0 gives no words and an empty image. The same seed gives the same bytes, so a failing
    // case can be repeated.
    QVector<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    // The byte array must copy here, because the words are freed on return. Taking size bytes
    // drops the surplus of the last word.
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

QString md5_hex(const QByteArray& data)
{
    // toHex writes lower-case digits, and the tests compare the text exactly with what the device
    // recorded.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// The last upload the device recorded, finished or not.
QJsonObject last_upload(devsim_fixture& sim, int i)
{
    const QJsonObject record = sim.record(sim.device(i).id);
    // A single upload object takes precedence over the list of uploads. With neither present the
    // result is an empty object, whose md5 reads as an empty string, so a caller's comparison
    // fails instead of reading past the end of a list.
    if (record.value("upload").isObject())
        return record.value("upload").toObject();
    const QJsonArray done = record.value("uploads").toArray();
    return done.isEmpty() ? QJsonObject() : done.last().toObject();
}

// Stages must run sending (rising), upgrading (rising), then done.
void expect_stages_in_order(const QList<backend_probe::progress>& stages)
{
    ASSERT_FALSE(stages.isEmpty());
    EXPECT_EQ(stages.last().stage, stage::done);
    int phase = 0;
    uint last_value = 0;
    // Stops before the last entry, which was already checked to be done. A done or failure earlier
    // in the list maps to 2 and fails the assertion below.
    for (int i = 0; i + 1 < stages.size(); ++i) {
        const int p = stages[i].stage == stage::sending ? 0 : stages[i].stage == stage::upgrading ? 1 : 2;
        ASSERT_LT(p, 2) << "unexpected stage " << int(stages[i].stage) << " at " << i;
        if (p != phase) {
            ASSERT_GT(p, phase) << "stage went back at " << i;
            phase = p;
            // Each phase counts from its own start: sending 100 followed by upgrading 1 is in
            // order, and without this reset it would read as going back.
            last_value = 0;
        }
        // Equal neighbours pass, so this does not catch a repeated percentage. The test with 400
        // chunks does that.
        EXPECT_GE(stages[i].current, last_value) << "progress went back at " << i;
        last_value = stages[i].current;
    }
    // The phase begins at 0, so it is 1 only if an upgrading entry was seen before done.
    EXPECT_EQ(phase, 1) << "no upgrading stage";
}

TEST(legacy_firmware, uploads_of_several_sizes_arrive_intact)
{
    devsim_fixture sim;
    ASSERT_TRUE(sim.start_random(1, [](QList<devsim_device>& l) {
        l[0].faults = QJsonObject{{"upgrade_reboot", false}};
    })) << sim.error().toStdString();
    // The sizes sit around the chunk size of 32768 bytes: nothing, a single byte, exactly one
    // chunk, two chunks plus one byte, and a longer image with a partial last chunk.
    for (int size : {0, 1, 32768, 65537, 300000}) {
        SCOPED_TRACE(size);
        auto b = make_legacy(sim.device(0));
        backend_probe probe(b.get());
        // The seed differs for each size, so the device's record of an earlier pass cannot match
        // the checksum of this one.
        const QByteArray firmware = image(size, quint32(size) + 1);
        b->flash(firmware);
        ASSERT_TRUE(probe.wait_outcome(firmware_outcome_ms));
        EXPECT_TRUE(probe.failures.isEmpty());
        EXPECT_EQ(probe.done, 0) << "a firmware operation ends with its stage, not with done";
        expect_stages_in_order(probe.stages);
        const QJsonObject upload = last_upload(sim, 0);
        EXPECT_EQ(upload.value("md5").toString(), md5_hex(firmware));
        EXPECT_EQ(upload.value("bytes").toDouble(), double(size));
        // The end sequence equals the number of chunks, rounded up: 0 bytes give 0, 1 and 32768
        // give 1, 65537 gives 3 and 300000 gives 10.
        EXPECT_EQ(upload.value("end_sequence").toDouble(), double((size + 32767) / 32768));
    }
}

TEST(legacy_firmware, an_image_of_many_chunks_reports_each_sending_percentage_once)
{
    devsim_fixture sim;
    ASSERT_TRUE(sim.start_random(1, [](QList<devsim_device>& l) {
        l[0].faults = QJsonObject{{"upgrade_reboot", false}, {"progress_interval_ms", 0}};
    })) << sim.error().toStdString();
    // 400 chunks: the client reports each, most of them with the percentage of the one before.
    const QByteArray firmware = image(400 * 32768, 5);
    auto b = make_legacy(sim.device(0));
    backend_probe probe(b.get());
    b->flash(firmware);
    ASSERT_TRUE(probe.wait_outcome(firmware_outcome_ms));
    expect_stages_in_order(probe.stages);
    std::vector<uint> sending;
    for (const auto& s : probe.stages)
        if (s.stage == stage::sending)
            sending.push_back(s.current);
    std::vector<uint> every_percentage;
    for (uint p = 0; p <= 100; ++p)
        every_percentage.push_back(p);
    // Comparing whole lists rules out repeats, gaps and a missing 0 or 100 at once. One chunk is a
    // quarter of a percent, so about four chunks share each value and must lead to one report.
    EXPECT_EQ(sending, every_percentage);
    EXPECT_EQ(last_upload(sim, 0).value("md5").toString(), md5_hex(firmware));
}

TEST(legacy_firmware, flash_file_reads_the_file_and_reports_a_missing_one)
{
    devsim_fixture sim;
    ASSERT_TRUE(sim.start_random(1)) << sim.error().toStdString();
    QTemporaryDir dir;
    const QByteArray firmware = image(100000, 7);
    const QString path = dir.filePath("fw.bin");
    {
        // The inner scope closes the file before flash_file reads it. Otherwise part of the data
        // could still sit in the write buffer.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(firmware);
    }
    auto b = make_legacy(sim.device(0));
    backend_probe probe(b.get());
    b->flash_file(path);
    ASSERT_TRUE(probe.wait_outcome(firmware_outcome_ms));
    expect_stages_in_order(probe.stages);
    EXPECT_EQ(last_upload(sim, 0).value("md5").toString(), md5_hex(firmware));

    // Forgets the first outcome, so that the next wait is for the missing file and not for the
    // upload that already ended.
    probe.reset();
    b->flash_file(dir.filePath("absent.bin"));
    ASSERT_TRUE(probe.wait_outcome(firmware_outcome_ms));
    ASSERT_EQ(probe.failures.size(), 1);
    EXPECT_EQ(probe.failures[0].error, 6);
    EXPECT_EQ(probe.failures[0].text, "Error opening firmware file");
}

TEST(legacy_firmware, every_device_fault_ends_the_upload_and_the_backend_stays_usable)
{
    struct fault_case {
        const char* name;
        QJsonObject faults;
        bool login_failure;  // reported through failed instead of a failure stage
        bool silent_login = false;  // the unanswered login is all the flash does
    };
    // Rows that omit the last field keep silent_login false. By the row names, the numbers in
    // silence and ret select the message to disturb: 1000 the login, 1520 the upgrade start, 1522
    // a chunk and 1524 the progress.
    const QList<fault_case> cases{
        {"drop mid upload", QJsonObject{{"drop_after_chunks", 2}}, false},
        {"chunks unanswered", QJsonObject{{"silence", QJsonArray{1522}}}, false},
        {"no progress after the data", QJsonObject{{"silence", QJsonArray{1524}}}, false},
        {"upgrade refused", QJsonObject{{"ret", QJsonObject{{"1520", 512}}}}, false},
        {"chunk refused", QJsonObject{{"ret", QJsonObject{{"1522", 514}}}}, false},
        {"progress stops at a failure", QJsonObject{{"progress", QJsonArray{10, 512}}}, false},
        {"oversized answers", QJsonObject{{"oversized", QJsonObject{{"ids", QJsonArray{1522}}}}}, false},
        {"upgrade start unanswered", QJsonObject{{"silence", QJsonArray{1520}}}, false},
        {"login refused", QJsonObject{{"login_ret", 203}}, true},
        {"login unanswered", QJsonObject{{"silence", QJsonArray{1000}}}, true, true},
    };
    devsim_fixture sim;
    ASSERT_TRUE(sim.start_random(1, [](QList<devsim_device>& l) {
        l[0].faults = QJsonObject{{"upgrade_reboot", false}};
    })) << sim.error().toStdString();
    const QString id = sim.device(0).id;
    auto b = make_legacy(sim.device(0));
    backend_probe probe(b.get());
    const QByteArray firmware = image(200000, 3);
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.clear_faults(id));
        ASSERT_TRUE(sim.set_faults(id, c.faults));
        probe.reset();
        // Every flash meets a silence, most of them after answers it needs; the identification
        // after it has the long waits again.
        sdk::legacy::timeouts waits = test_support::silence_timeouts();
        // The short wait suits only the row where the login itself is silent. The other rows need
        // real answers before their fault, and 300 ms could end them too early at the login, with
        // the wrong kind of failure.
        if (c.silent_login)
            waits.client.reply_ms = 300;
        b->set_timeouts(waits);
        QElapsedTimer t;
        t.start();
        b->flash(firmware);
        ASSERT_TRUE(probe.wait_outcome(firmware_outcome_ms)) << "no outcome";
        // The two kinds of failure exclude each other: a login failure is one entry in failures
        // with error 2, while a later fault ends the stages with failure and leaves failures
        // empty.
        if (c.login_failure) {
            ASSERT_EQ(probe.failures.size(), 1);
            EXPECT_EQ(probe.failures[0].error, 2);
        } else {
            ASSERT_FALSE(probe.stages.isEmpty());
            EXPECT_EQ(probe.stages.last().stage, stage::failure);
            EXPECT_TRUE(probe.failures.isEmpty());
        }
        for (const auto& s : probe.stages)
            EXPECT_NE(s.stage, stage::done);

        ASSERT_TRUE(sim.clear_faults(id));
        ASSERT_TRUE(sim.set_faults(id, QJsonObject{{"upgrade_reboot", false}}));
        probe.reset();
        // The short silence waits must go before the identification, which is expected to succeed
        // and may need longer for its answers.
        b->set_timeouts(test_support::patient_timeouts());
        b->identify();
        ASSERT_TRUE(probe.wait_outcome(firmware_outcome_ms));
        EXPECT_EQ(probe.data.size(), 1) << "the back-end is not usable after the fault";
    }
    // The back-end still exists here, so its connections must have been closed after each
    // operation and not by its destructor.
    EXPECT_TRUE(backend_probe::wait_for([&] { return sim.state(id).value("open_connections").toInt() == 0; }, 60000));
}

TEST(legacy_firmware, destroying_a_backend_during_an_upload_ends_its_thread)
{
    devsim_fixture sim;
    ASSERT_TRUE(sim.start_random(1, [](QList<devsim_device>& l) {
        // Progress values 300 ms apart keep the upgrading phase open for several seconds, long
        // enough to destroy the back-end in the middle of it.
        l[0].faults = QJsonObject{{"progress_interval_ms", 300},
                                  {"progress", QJsonArray{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 515}}};
    })) << sim.error().toStdString();
    for (int wait_stage : {0, 1}) {
        SCOPED_TRACE(wait_stage);
        auto b = make_legacy(sim.device(0));
        backend_probe probe(b.get());
        b->flash(image(4 << 20, 11));
        const stage wanted = wait_stage == 0 ? stage::sending : stage::upgrading;
        ASSERT_TRUE(backend_probe::wait_for(
            [&] {
                // Sending counts only once its percentage is above 0, when data is already under
                // way. Any upgrading report will do.
                for (const auto& s : probe.stages)
                    if (s.stage == wanted && (wanted == stage::upgrading || s.current > 0))
                        return true;
                return false;
            },
            firmware_outcome_ms));
        QElapsedTimer t;
        t.start();
        // The destructor runs inside this call, so the elapsed time shows how long it takes to
        // stop an upload in progress.
        b.reset();
        EXPECT_LT(t.elapsed(), 10000);
        backend_probe::wait_for([&] { return sim.state(sim.device(0).id).value("open_connections").toInt() == 0; },
                                60000);
        EXPECT_EQ(sim.state(sim.device(0).id).value("open_connections").toInt(), 0);
        // Both passes use the same device, so the second must not start while the device is still
        // down from the first.
        backend_probe::wait_for([&] { return !sim.state(sim.device(0).id).value("down").toBool(); }, 60000);
    }
}

TEST(legacy_firmware, fifty_backends_upload_four_mebibytes_each_at_once)
{
    constexpr int devices = 50;
    devsim_fixture sim;
    ASSERT_TRUE(sim.start_random(devices, [](QList<devsim_device>& l) {
        for (auto& d : l)
            d.faults = QJsonObject{{"upgrade_reboot", false}, {"progress_interval_ms", 10}};
    })) << sim.error().toStdString();
    const sdk::legacy::timeouts t = test_support::patient_timeouts();
    // Locals are destroyed in reverse order, so the probes go before the back-ends they point to.
    // The unique pointers keep both at fixed addresses while the vectors grow.
    std::vector<std::unique_ptr<sdk::legacy>> backends;
    std::vector<std::unique_ptr<backend_probe>> probes;
    std::vector<QByteArray> images;
    for (int i = 0; i < devices; ++i) {
        backends.push_back(make_legacy(sim.device(i), t));
        probes.push_back(std::make_unique<backend_probe>(backends.back().get()));
        // Seeds 100 to 149 make each image different, so data that reached the wrong device shows
        // up as a checksum mismatch.
        images.push_back(image(4 << 20, quint32(i) + 100));
    }
    // Starts the uploads in a loop of their own, after the setup and the slow image generation, so
    // that they overlap.
    for (int i = 0; i < devices; ++i)
        backends[i]->flash(images[i]);
    ASSERT_TRUE(backend_probe::wait_for(
        [&] {
            for (auto& p : probes)
                if (!p->finished())
                    return false;
            return true;
        },
        180000));
    for (int i = 0; i < devices; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(backends[i]->wait_idle(30000));
        ASSERT_FALSE(probes[i]->stages.isEmpty());
        EXPECT_EQ(probes[i]->stages.last().stage, stage::done);
        EXPECT_EQ(last_upload(sim, i).value("md5").toString(), md5_hex(images[i]));
    }
}

}  // namespace
