// `tavrine --batch` flashing firmware that the service offers for the ulvar back-end: the devices
// are upgraded through the device SDK that lies in the program's folder, beside devices flashed by
// the legacy back-end in the same run; each way the upgrade fails ends its line with its text, a
// program folder without the SDK fails those lines alone, and a stopped run does not wait for the
// SDK's login of a silent device.
#include "batch_sdk_fixture.h"
#include "support/file_bytes.h"
#include "support/trial_subject.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>

#include <elf.h>
#include <sys/stat.h>

namespace {

using test_support::devsim_device;

// Passwords that no other text of a run could contain by chance.
void with_own_passwords(QList<devsim_device>& devices)
{
    for (int i = 0; i < devices.size(); ++i)
        devices[i].password = QStringLiteral("Kx9-never-shown-%1").arg(i);
}

using test_support::hanging_trial;
using test_support::process_ended;
using test_support::trial_subject_doing;

class batch_ulvar_test : public test_support::batch_sdk_fixture {
protected:
    // The program's folder carries the device SDK with its digest, as the installed program's does.
    bool with_sdk()
    {
        const QString built = QStringLiteral(TAVRINE_ULVAR_SDK_PATH);
        return QFile::copy(built, program.path(QStringLiteral("libUlvarSDK.so"))) &&
            QFile::copy(built + QStringLiteral(".sha256"), program.path(QStringLiteral("libUlvarSDK.so.sha256")));
    }
    bool start_service(const QList<int>& ulvar_devices)
    {
        return batch_sdk_fixture::start_service(QStringLiteral("ulvar"), ulvar_devices);
    }

    QByteArray session_log() const
    {
        QFile log(program.path(QStringLiteral("blackbox.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    // The line of device i has handed its upload to the device SDK, which logs in.
    QString logging_in(int i) const
    {
        return QStringLiteral("%1: Now using ulvar functionality").arg(devsim.device(i).id);
    }
    // Starts the run and sends it SIGINT once its standard output holds each of parts: the exit
    // code, and in exit_ms how long the run took after the signal; -2 when a part never came.
    int stop_once_seen(const QStringList& parts, qint64& exit_ms)
    {
        QProcess process;
        start(process);
        QString before;
        const auto all_seen = [&] {
            return std::all_of(parts.begin(), parts.end(), [&](const QString& p) { return before.contains(p); });
        };
        while (!all_seen() && process.waitForReadyRead(60000))
            before += QString::fromUtf8(process.readAllStandardOutput());
        if (!all_seen()) {
            program.finish(process);
            program.output.prepend(before);
            return -2;
        }
        QElapsedTimer since_signal;
        since_signal.start();
        if (::kill(pid_t(process.processId()), SIGINT) != 0)
            return -2;
        const int code = program.finish(process);
        exit_ms = since_signal.elapsed();
        program.output.prepend(before);
        return code;
    }
    // Device i's line was stopped before its upload, said so, and sent the device nothing.
    void expect_left_undone_before_its_upload(int i)
    {
        const QString id = devsim.device(i).id;
        EXPECT_EQ(program.count(QStringLiteral("%1: Not done: the run was stopped before its upload").arg(id)), 1)
            << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral("%1: Failed to upgrade").arg(id)), 0) << program.output.toStdString();
        EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: 1 device(s) left undone by the stop:")))
            << program.errors.toStdString();
        EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine:   %1: stopped before its upload").arg(id)))
            << program.errors.toStdString();
        EXPECT_TRUE(upload(i).isEmpty()) << QJsonDocument(upload(i)).toJson().toStdString();
        EXPECT_EQ(temporary_files_left(), QStringList());
    }
    // Devices 0 and 2 (ulvar) failed with reason at the start of the cause, device 1 (legacy)
    // was flashed and confirmed.
    void expect_sdk_lines_failed_beside_the_legacy_one(const QString& reason)
    {
        for (int i : {0, 2}) {
            EXPECT_TRUE(
                program.output.contains(QStringLiteral("%1: Failed to upgrade: %2").arg(devsim.device(i).id, reason)))
                << program.output.toStdString();
        }
        EXPECT_EQ(program.count(QStringLiteral(": Failed to upgrade: ")), 2) << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
        EXPECT_TRUE(upload(1).value(QStringLiteral("complete")).toBool());
        EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 1);
    }
    void expect_no_password_shown() const
    {
        const QByteArray log = session_log();
        EXPECT_FALSE(log.isEmpty());
        for (const devsim_device& d : devsim.devices()) {
            EXPECT_FALSE(program.output.contains(d.password)) << d.id.toStdString();
            EXPECT_FALSE(log.contains(d.password.toUtf8())) << d.id.toStdString();
        }
    }
};

TEST_F(batch_ulvar_test, ulvar_firmware_is_flashed_through_the_sdk_and_legacy_firmware_beside_it)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk());
    ASSERT_TRUE(devsim.start_random(6, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        with_own_passwords(d);
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2, 3, 5})) << service.error().toStdString();

    ASSERT_EQ(run(), 0) << program.output.toStdString();
    expect_every_device_flashed();
    EXPECT_EQ(temporary_files_left(), QStringList());
    expect_no_password_shown();
    // Standard output keeps the tool's one line form; what the SDK prints of itself as it
    // starts goes to the session log.
    const QString standard_output = program.output.left(program.output.size() - program.errors.size());
    const QRegularExpression tool_line(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}, \\d\\d:\\d\\d:\\d\\d \\| "));
    for (const QString& line : standard_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(tool_line.match(line).hasMatch()) << line.toStdString();
    EXPECT_FALSE(standard_output.contains(QStringLiteral("Time["))) << standard_output.toStdString();
    const QByteArray log = session_log();
    EXPECT_EQ(log.count("UlvarSDK: XBasic Version Time["), 1) << log.toStdString();
    EXPECT_EQ(log.count("UlvarSDK: Ulvar Version 1.0 Time["), 1) << log.toStdString();
}

// Devices that break the upgrade in each way the SDK reports: each line ends with its own text,
// its confirmation is not sent, the others are flashed, and the run ends as failed.
TEST_F(batch_ulvar_test, each_failed_ulvar_upgrade_ends_its_line_with_the_cause)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk());
    ASSERT_TRUE(devsim.start_random(6, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        with_own_passwords(d);
        d[1].faults.insert(QStringLiteral("drop_after_chunks"), 2);
        d[2].faults.insert(QStringLiteral("progress"), QJsonArray{10, 512});
        d[3].faults.insert(QStringLiteral("ret"), QJsonObject{{"1520", 514}});
        // Refusals with codes that have no text: the cause is still said in words.
        d[4].faults.insert(QStringLiteral("ret"), QJsonObject{{"1520", 1}});
        d[5].faults.insert(QStringLiteral("ret"), QJsonObject{{"1520", 0}});
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 1, 2, 3, 4, 5})) << service.error().toStdString();

    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
    EXPECT_EQ(failed(1, QStringLiteral("Error 100000: the connection to the device was lost")), 1)
        << program.output.toStdString();
    EXPECT_EQ(failed(2, QStringLiteral("Error 512: Did not start the upgrade")), 1) << program.output.toStdString();
    EXPECT_EQ(failed(3, QStringLiteral("Error 70514: l level failure")), 1) << program.output.toStdString();
    EXPECT_EQ(failed(4,
                     QStringLiteral("Error 70001: the device refused the upgrade with its code 1, which has no "
                                    "known meaning")),
              1)
        << program.output.toStdString();
    EXPECT_EQ(failed(5,
                     QStringLiteral("Error 70000: the device refused the upgrade with its code 0, which has no "
                                    "known meaning")),
              1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("-unknown[")), 0) << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 1);
    EXPECT_TRUE(upload(0).value(QStringLiteral("complete")).toBool());
    EXPECT_FALSE(upload(1).value(QStringLiteral("complete")).toBool());
    EXPECT_EQ(temporary_files_left(), QStringList());
    expect_no_password_shown();
}

// Each device's log reads in the order things happened: its flash task ends before its
// confirmation begins, and the confirmation's outcome comes last, for devices of both back-ends
// whose confirmation the service refuses or gives.
TEST_F(batch_ulvar_test, a_flash_task_ends_in_the_log_before_the_confirmation_begins)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk());
    ASSERT_TRUE(devsim.start_random(5, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[4].faults.insert(QStringLiteral("progress"), QJsonArray{10, 512});
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2, 4})) << service.error().toStdString();
    for (int i : {0, 1}) {
        QJsonObject refusing = test_support::pending_offer(i == 0 ? sdk_firmware() : legacy_firmware(),
                                                           i == 0 ? QStringLiteral("ulvar") : QStringLiteral("legacy"));
        refusing.insert(QStringLiteral("confirm_text"), QStringLiteral("NO"));
        ASSERT_TRUE(service.set_device(devsim.device(i).serial, refusing));
    }
    EXPECT_EQ(run(), 2) << program.output.toStdString();

    const QString refused = QStringLiteral("Flashed, but not confirmed: Can't confirm the device firmware upgrade to "
                                           "the service");
    const QString flashed = QStringLiteral("Task completed");
    const QString confirming = QStringLiteral("Task confirm started");
    const struct {
        int device;
        QStringList in_order;
    } cases[] = {
        {0, {QStringLiteral("Done upgrading"), flashed, confirming, refused, QStringLiteral("Flow ended")}},
        {1, {QStringLiteral("Done upgrading"), flashed, confirming, refused, QStringLiteral("Flow ended")}},
        {2, {QStringLiteral("Done upgrading"), flashed, confirming, QStringLiteral("Flow ended")}},
        {3, {QStringLiteral("Done upgrading"), flashed, confirming, QStringLiteral("Flow ended")}},
        {4,
         {QStringLiteral("Failed to upgrade: Error 512: Did not start the upgrade"), QStringLiteral("Task failed"),
          QStringLiteral("Flow ended")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const QString prefix = QStringLiteral(" | %1: ").arg(devsim.device(c.device).id);
        QStringList texts;
        for (const QString& line : program.output.split(QLatin1Char('\n')))
            if (line.contains(prefix))
                texts.append(line.mid(line.indexOf(prefix) + prefix.size()));
        int last = -1;
        for (const QString& expected : c.in_order) {
            const int at = texts.indexOf(expected);
            EXPECT_GT(at, last) << expected.toStdString() << "\n" << texts.join(QLatin1Char('\n')).toStdString();
            last = at;
        }
    }
    EXPECT_EQ(program.count(QStringLiteral("Confirmed new firmware for ")), 2) << program.output.toStdString();
}

// The device SDK keeps a password in a field of 64 bytes with its terminating zero: a longer one
// would reach the device cut and be refused as wrong. Such an SDK line fails with that reason
// before any login; the longest that fits is flashed, and the tool's own back-end takes any.
TEST_F(batch_ulvar_test, password_longer_than_the_sdk_takes_fails_its_sdk_line_with_the_reason)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk());
    ASSERT_TRUE(devsim.start_random(3, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[0].password = QString(63, QLatin1Char('a'));
        d[1].password = QString(64, QLatin1Char('b'));
        d[2].password = QString(100, QLatin1Char('c'));
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 1})) << service.error().toStdString();

    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(failed(1, QStringLiteral("the password is longer than the 63 bytes that the device SDK takes")), 1)
        << program.output.toStdString();
    EXPECT_FALSE(program.output.contains(QStringLiteral("Ошибка входа"))) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2) << program.output.toStdString();
    EXPECT_TRUE(upload(0).value(QStringLiteral("complete")).toBool());
    EXPECT_TRUE(upload(2).value(QStringLiteral("complete")).toBool());
    EXPECT_TRUE(upload(1).isEmpty()) << QJsonDocument(upload(1)).toJson().toStdString();
    EXPECT_EQ(temporary_files_left(), QStringList());
}

// The device reports its image installed (515) and restarts, and never answers again: the line
// is done with the install, and the run does not wait for the device.
TEST_F(batch_ulvar_test, device_that_never_comes_back_after_its_restart_does_not_hold_the_run)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk());
    ASSERT_TRUE(devsim.start_random(1, [](QList<devsim_device>& d) {
        d[0].faults.insert(QStringLiteral("progress_interval_ms"), 5);
        d[0].faults.insert(QStringLiteral("reboot_silence_s"), 3600);
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0})) << service.error().toStdString();

    EXPECT_EQ(run(), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
    EXPECT_TRUE(upload(0).value(QStringLiteral("complete")).toBool());
    EXPECT_EQ(temporary_files_left(), QStringList());
}

// A device that answers the tool's own login but never the device SDK's (its encryption probe
// goes unanswered): the SDK would give that login up only after 15 s. The first signal leaves the
// line undone before its upload at once, without a byte sent, and the run ends without waiting
// for the SDK; an install under way beside it is let end and confirmed first.
TEST_F(batch_ulvar_test, first_signal_leaves_a_device_still_in_the_sdk_login_undone_without_waiting_for_it)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk());
    ASSERT_TRUE(devsim.start_random(1, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[0].faults.insert(QStringLiteral("silence"), QJsonArray{1413});
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0})) << service.error().toStdString();

    qint64 exit_ms = 0;
    EXPECT_EQ(stop_once_seen({logging_in(0)}, exit_ms), 2) << program.output.toStdString();
    // The device SDK's login, begun after the line the signal waited for, would hold the run for
    // 15 s from its start: a run that waited for it cannot end within 10 s of the signal, and one
    // that does not wait has those 10 s, long against its stop, on a busy machine too.
    EXPECT_LT(exit_ms, 10000) << program.output.toStdString();
    expect_left_undone_before_its_upload(0);
}

// The same beside an SDK line whose device installs: that install ends and is confirmed.
TEST_F(batch_ulvar_test, first_signal_lets_an_sdk_install_end_beside_a_device_still_in_the_sdk_login)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk());
    ASSERT_TRUE(devsim.start_random(2, [](QList<devsim_device>& d) {
        test_support::core_fixture_slow_install(d);
        d[1].faults.insert(QStringLiteral("progress_interval_ms"), 150);
        d[0].faults.insert(QStringLiteral("silence"), QJsonArray{1413});
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 1})) << service.error().toStdString();

    qint64 exit_ms = 0;
    const QString installing = QStringLiteral("%1: Now upgrading the device").arg(devsim.device(1).id);
    EXPECT_EQ(stop_once_seen({logging_in(0), installing}, exit_ms), 2) << program.output.toStdString();
    // The rest of the install (1.5 s), where the device SDK's login would hold the run for 15 s
    // from its start: as above, 10 s from the signal tell the two apart.
    EXPECT_LT(exit_ms, 10000) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("%1: Done upgrading").arg(devsim.device(1).id)), 1)
        << program.output.toStdString();
    EXPECT_TRUE(upload(1).value(QStringLiteral("complete")).toBool());
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 1);
    expect_left_undone_before_its_upload(0);
}

// A fleet mostly of ulvar devices under a soft and hard limit of open files that holds the run to
// a few devices at once: the device SDK's load and each device's session are given room, what
// does not fit waits for its turn, and every device is flashed as in a clean run.
TEST_F(batch_ulvar_test, ulvar_devices_under_a_low_limit_of_open_files_wait_their_turn_and_are_all_flashed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk());
    constexpr int devices = 100;
    ASSERT_TRUE(devsim.start_random(devices, test_support::core_fixture_quick)) << devsim.error().toStdString();
    QList<int> ulvar_devices;
    for (int i = 0; i < devices; ++i)
        if (i % 4 != 3)
            ulvar_devices.append(i);
    ASSERT_TRUE(start_service(ulvar_devices)) << service.error().toStdString();
    program.limit_open_files(80, 80);

    ASSERT_EQ(run(), 0) << program.output.toStdString();
    expect_every_device_flashed();
    EXPECT_EQ(program.count(QStringLiteral("the limit of open files is reached")), 0);
    EXPECT_TRUE(program.output.contains(QStringLiteral("devices at once: the process can open no more files")));
    // One download for each firmware: a line that waited for open files uploads what it was given.
    EXPECT_EQ(service.requests(QStringLiteral("file")).size(), 2);
    EXPECT_EQ(temporary_files_left(), QStringList());
}

// Where the loadable segments of a library image lie in it: the first holds the headers and the
// symbol tables, the second the code.
QList<std::pair<qint64, qint64>> loadable_segments(const QByteArray& image)
{
    QList<std::pair<qint64, qint64>> found;
    Elf64_Ehdr header;
    std::memcpy(&header, image.constData(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, image.constData() + header.e_phoff + i * header.e_phentsize, sizeof segment);
        if (segment.p_type == PT_LOAD)
            found.append({qint64(segment.p_offset), qint64(segment.p_offset + segment.p_filesz)});
    }
    return found;
}

// A program folder without the device SDK, or with a file in its place that the system loader must
// not be given (cut short by an interrupted copy or upgrade, zeroed where a power loss left blocks
// unwritten, no library at all, no file at all, unreadable): the ulvar lines fail with the reason,
// the legacy line is flashed and confirmed, and the program ends normally.
TEST_F(batch_ulvar_test, sdk_missing_or_damaged_in_the_program_folder_fails_its_lines_with_the_reason)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    const QByteArray image = test_support::read_file(QStringLiteral(TAVRINE_ULVAR_SDK_PATH));
    ASSERT_GT(image.size(), 65536);
    const auto segments = loadable_segments(image);
    ASSERT_GE(segments.size(), 2);
    ASSERT_GT(segments[0].second, 4096);
    ASSERT_LT(segments[1].second, image.size());
    const auto zeroed = [&image](qint64 from, qint64 to) {
        QByteArray damaged = image;
        std::fill(damaged.begin() + from, damaged.begin() + to, '\0');
        return damaged;
    };
    const auto file = [&library](const QByteArray& bytes) {
        return [&library, bytes] { return test_support::write_file(library, bytes); };
    };
    const QString loading = QStringLiteral("the device SDK could not be loaded: %1").arg(library);
    // The library as if built for another machine: its header's word size, byte order and machine.
    const auto built_for = [&image](char word_class, char byte_order, quint16 machine) {
        QByteArray other = image;
        other[EI_CLASS] = word_class;
        other[EI_DATA] = byte_order;
        const bool big = byte_order == ELFDATA2MSB;
        other[18] = char(big ? machine >> 8 : machine & 0xFF);
        other[19] = char(big ? machine & 0xFF : machine >> 8);
        return other;
    };
    const QString other_computer =
        loading + QStringLiteral(" is built for another kind of computer: %1, where this one is ");

    const struct {
        const char* what;
        std::function<bool()> make;  // puts the case in place of the library; nothing: missing
        QString reason;  // the start of the failure's text
    } cases[] = {
        {"missing", {}, loading + QStringLiteral(" is missing")},
        {"empty", file({}), loading + QStringLiteral(" is empty")},
        {"cut in its headers", file(image.left(100)), loading + QStringLiteral(" is cut short: it holds 100 of the ")},
        {"cut after its headers", file(image.left(4096)),
         loading + QStringLiteral(" is cut short: it holds 4096 of the ")},
        {"cut in half", file(image.left(image.size() / 2)),
         loading + QStringLiteral(" is cut short: it holds %1 of the ").arg(image.size() / 2)},
        {"one byte short", file(image.left(image.size() - 1)),
         loading + QStringLiteral(" is cut short: it holds %1 of the ").arg(image.size() - 1)},
        {"zeroed after its first segment", file(zeroed(segments[0].second, image.size())),
         loading + QStringLiteral(" is damaged: ")},
        {"its code zeroed", file(zeroed(segments[1].first, segments[1].second)),
         loading + QStringLiteral(" is damaged: ")},
        {"built for AArch64", file(built_for(ELFCLASS64, ELFDATA2LSB, EM_AARCH64)),
         other_computer.arg(QStringLiteral("AArch64, 64-bit, little-endian"))},
        {"built for 32-bit x86", file(built_for(ELFCLASS32, ELFDATA2LSB, EM_386)),
         other_computer.arg(QStringLiteral("x86, 32-bit, little-endian"))},
        {"built for PowerPC 64, big-endian", file(built_for(ELFCLASS64, ELFDATA2MSB, EM_PPC64)),
         other_computer.arg(QStringLiteral("PowerPC 64, 64-bit, big-endian"))},
        {"built for a machine without a name", file(built_for(ELFCLASS64, ELFDATA2LSB, 0x1234)),
         other_computer.arg(QStringLiteral("machine number 4660, 64-bit, little-endian"))},
        {"no library", file("#!/bin/sh\necho not a library\n"),
         loading + QStringLiteral(" is not a library file: it does not begin as one")},
        {"a folder", [&library] { return QDir().mkdir(library); },
         loading + QStringLiteral(" is a folder, not a library file")},
        {"a FIFO", [&library] { return ::mkfifo(QFile::encodeName(library).constData(), 0600) == 0; },
         loading + QStringLiteral(" is a FIFO, not a library file")},
        {"unreadable",
         [&] {
             return test_support::write_file(library, image) && ::chmod(QFile::encodeName(library).constData(), 0) == 0;
         },
         loading + QStringLiteral(" cannot be read: Permission denied")},
    };
    // Root reads any file: the runs go without that right, as any other user's would.
    program.without_access_override();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(library);
        QDir().rmdir(library);
        if (c.make) {
            ASSERT_TRUE(c.make());
        }
        service.clear_requests();
        ASSERT_TRUE(devsim.clear_record(devsim.device(1).id));
        EXPECT_EQ(run(), 2) << program.output.toStdString();
        EXPECT_FALSE(program.errors.contains(QStringLiteral("Bus error"))) << program.errors.toStdString();
        expect_sdk_lines_failed_beside_the_legacy_one(c.reason);
        EXPECT_EQ(temporary_files_left(), QStringList());
    }
    // In the Russian interface the reason reads in Russian, whole.
    program.write(QStringLiteral("tq.config"), "[General]\nlanguage=ru_RU\n");
    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QString::fromUtf8("не удалось загрузить SDK устройств: %1 не читается: ").arg(library)), 2)
        << program.output.toStdString();
    ASSERT_TRUE(::chmod(QFile::encodeName(library).constData(), 0600) == 0);
    ASSERT_TRUE(test_support::write_file(library, built_for(ELFCLASS64, ELFDATA2MSB, EM_PPC64)));
    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QString::fromUtf8("не удалось загрузить SDK устройств: %1 собран для другого вида "
                                              "компьютеров: PowerPC 64, 64 бита, старший байт первым, а этот — ")
                                .arg(library)),
              2)
        << program.output.toStdString();
}

// The library's name is taken by a damaged file after the program checked the file it named,
// before the program loads it (here by the library itself as it is loaded on trial, which runs in
// between): the program loads the file it checked and tried (which lacks the SDK's functions),
// not the damaged one, which would end it.
TEST_F(batch_ulvar_test, sdk_whose_name_is_taken_by_a_damaged_file_after_its_check_is_loaded_as_checked)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    const QByteArray image = test_support::read_file(QStringLiteral(TAVRINE_ULVAR_SDK_PATH));
    const auto segments = loadable_segments(image);
    ASSERT_GE(segments.size(), 2);
    QByteArray damaged = image;
    std::fill(damaged.begin() + segments[0].second, damaged.end(), '\0');
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_TRIAL_SUBJECT_PATH), program.path(QStringLiteral("checked.so"))));
    ASSERT_TRUE(test_support::write_file(program.path(QStringLiteral("damaged.so")), damaged));
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    ASSERT_TRUE(QFile::link(QStringLiteral("checked.so"), library));
    const trial_subject_doing flips(QStringLiteral("flip:%1=damaged.so").arg(library));

    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(QFileInfo(library).symLinkTarget(), program.path(QStringLiteral("damaged.so")));
    expect_sdk_lines_failed_beside_the_legacy_one(
        QStringLiteral("the device SDK %1 lacks the function ULVR_Init").arg(library));
}

// A library that hangs as it is loaded on trial holds neither the run nor the signals: the first
// signal leaves its devices undone before their uploads (the legacy device beside them was
// flashed) and ends its trial; the third, which ends the program at once, leaves no trial behind.
// Neither leaves behind a process that the library started in its trial.
TEST_F(batch_ulvar_test, signals_end_the_trial_of_a_library_that_hangs_as_it_is_loaded)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TAVRINE_TRIAL_SUBJECT_PATH), program.path(QStringLiteral("libUlvarSDK.so"))));
    const QString mark = program.path(QStringLiteral("trial.pid"));
    const QString child_mark = program.path(QStringLiteral("child.pid"));
    const trial_subject_doing hangs(QStringLiteral("spawn:%1;hang:%2").arg(child_mark, mark));
    for (const int stops : {1, 3}) {
        SCOPED_TRACE(stops);
        QFile::remove(mark);
        QFile::remove(child_mark);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(devsim.clear_record(devsim.device(i).id));
        QProcess process;
        start(process);
        // The trial hangs, and the legacy device is flashed meanwhile.
        const QString legacy_done = QStringLiteral("%1: Done upgrading").arg(devsim.device(1).id);
        QString before;
        while (!before.contains(legacy_done) && process.waitForReadyRead(60000))
            before += QString::fromUtf8(process.readAllStandardOutput());
        ASSERT_TRUE(before.contains(legacy_done)) << before.toStdString();
        ASSERT_TRUE(test_support::wait_until([&] { return hanging_trial(mark) > 0; }, 60000));
        const pid_t trial = hanging_trial(mark);
        ASSERT_FALSE(process_ended(trial));
        for (int i = 0; i < stops; ++i)
            ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        const int code = program.finish(process);
        program.output.prepend(before);
        EXPECT_TRUE(test_support::wait_until([&] { return process_ended(trial); }, 60000));
        const pid_t child = hanging_trial(child_mark);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(test_support::wait_until([&] { return process_ended(child); }, 60000));
        EXPECT_FALSE(program.output.contains(QStringLiteral("did not end within"))) << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral(": Failed to upgrade")), 0) << program.output.toStdString();
        if (stops == 1) {
            EXPECT_EQ(code, 2) << program.output.toStdString();
            for (int i : {0, 2})
                EXPECT_EQ(
                    program.count(
                        QStringLiteral("%1: Not done: the run was stopped before its upload").arg(devsim.device(i).id)),
                    1)
                    << program.output.toStdString();
        }
    }
}

// Where the process's own descriptor cannot be had (pidfd_open fails, as on older kernels and in
// some container profiles), a library without its digest is still loaded on trial and flashes
// its devices.
TEST_F(batch_ulvar_test, sdk_is_tried_and_flashes_its_devices_where_pidfd_open_is_missing)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_ULVAR_SDK_PATH), program.path(QStringLiteral("libUlvarSDK.so"))));
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    program.without_pidfd_open();
    EXPECT_EQ(run(), 0) << program.output.toStdString();
    expect_every_device_flashed();
}

// The device SDK with its digest beside it, as it is built and installed, and damaged as a disk or
// a copy damages it: one 4 KiB block of its code zeroed (headers intact, full length), cut short,
// or its digest file wrong, unreadable or gone. No case ends the run: each ulvar line fails with
// the reason, the legacy line is flashed and confirmed; a sound library without its digest is
// loaded on trial and flashes its devices.
TEST_F(batch_ulvar_test, sdk_whose_bytes_do_not_match_its_digest_fails_its_lines_and_never_ends_the_run)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    const QString digest = library + QStringLiteral(".sha256");
    const QByteArray image = test_support::read_file(QStringLiteral(TAVRINE_ULVAR_SDK_PATH));
    const QByteArray built_digest =
        test_support::read_file(QStringLiteral(TAVRINE_ULVAR_SDK_PATH) + QStringLiteral(".sha256"));
    ASSERT_EQ(built_digest.left(64), QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    const auto segments = loadable_segments(image);
    ASSERT_GE(segments.size(), 2);
    // The code: the loadable segment that follows the headers' one.
    const qint64 code_from = (segments[1].first + 4095) / 4096 * 4096;
    const qint64 code_to = segments[1].second / 4096 * 4096;
    ASSERT_GE(code_to - code_from, 3 * 4096);
    const auto block_zeroed = [&image](qint64 at) {
        QByteArray damaged = image;
        std::fill(damaged.begin() + at, damaged.begin() + at + 4096, '\0');
        return damaged;
    };
    const QString loading = QStringLiteral("the device SDK could not be loaded: %1").arg(library);
    const QString mismatch = QStringLiteral("the device SDK could not be loaded: the bytes of %1 do not match the "
                                            "digest file beside it, %2: the library is damaged or was replaced "
                                            "without its digest file; reinstall the tool, or put the library's own "
                                            "digest file beside it")
                                 .arg(library, digest);

    const struct {
        const char* what;
        QByteArray library;
        std::function<bool()> digest;  // puts the digest file's case in place; nothing: no digest file
        QString reason;  // the failure's text; empty: the library is loaded and flashes its devices
    } cases[] = {
        {"the first block of its code zeroed", block_zeroed(code_from),
         [&] { return QFile::copy(QStringLiteral(TAVRINE_ULVAR_SDK_PATH) + QStringLiteral(".sha256"), digest); },
         mismatch},
        {"a block in the middle of its code zeroed", block_zeroed((code_from + code_to) / 2 / 4096 * 4096),
         [&] { return test_support::write_file(digest, built_digest); }, mismatch},
        {"the last block of its code zeroed", block_zeroed(code_to - 4096),
         [&] { return test_support::write_file(digest, built_digest); }, mismatch},
        {"its last block zeroed", block_zeroed((image.size() - 4096) / 4096 * 4096),
         [&] { return test_support::write_file(digest, built_digest); }, mismatch},
        {"cut short", image.left(image.size() / 2), [&] { return test_support::write_file(digest, built_digest); },
         loading + QStringLiteral(" is cut short: it holds %1 of the ").arg(image.size() / 2)},
        {"sound, with another file's digest", image,
         [&] {
             return test_support::write_file(
                 digest,
                 QCryptographicHash::hash("another file", QCryptographicHash::Sha256).toHex() + "  libUlvarSDK.so\n");
         },
         mismatch},
        {"sound, with a digest file that holds no digest", image,
         [&] { return test_support::write_file(digest, "not a digest\n"); },
         loading + QStringLiteral(" cannot be checked: its digest file %1 holds no SHA-256 digest").arg(digest)},
        {"sound, with an empty digest file", image, [&] { return test_support::write_file(digest, {}); },
         loading + QStringLiteral(" cannot be checked: its digest file %1 holds no SHA-256 digest").arg(digest)},
        {"sound, with a FIFO for its digest file", image,
         [&] { return ::mkfifo(QFile::encodeName(digest).constData(), 0600) == 0; },
         loading + QStringLiteral(" cannot be checked: its digest file %1 is not a file").arg(digest)},
        {"sound, with an unreadable digest file", image,
         [&] {
             return test_support::write_file(digest, built_digest) &&
                 ::chmod(QFile::encodeName(digest).constData(), 0) == 0;
         },
         loading +
             QStringLiteral(" cannot be checked: its digest file %1 cannot be read: Permission denied").arg(digest)},
        {"sound, with its digest in capitals and no file name",
         image,
         [&] { return test_support::write_file(digest, built_digest.left(64).toUpper()); },
         {}},
        {"sound, without a digest file", image, {}, {}},
    };
    // Root reads any file: the runs go without that right, as any other user's would.
    program.without_access_override();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(digest);
        ASSERT_TRUE(test_support::write_file(library, c.library));
        if (c.digest) {
            ASSERT_TRUE(c.digest());
        }
        service.clear_requests();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(devsim.clear_record(devsim.device(i).id));
        if (c.reason.isEmpty()) {
            EXPECT_EQ(run(), 0) << program.output.toStdString() << program.errors.toStdString();
            expect_every_device_flashed();
            continue;
        }
        EXPECT_EQ(run(), 2) << program.output.toStdString() << program.errors.toStdString();
        expect_sdk_lines_failed_beside_the_legacy_one(c.reason);
    }
    // In the Russian interface the reason reads in Russian, whole.
    ASSERT_TRUE(test_support::write_file(library, block_zeroed(code_from)));
    QFile::remove(digest);
    ASSERT_TRUE(test_support::write_file(digest, built_digest));
    program.write(QStringLiteral("tq.config"), "[General]\nlanguage=ru_RU\n");
    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QString::fromUtf8("не удалось загрузить SDK устройств: байты %1 не совпадают с файлом "
                                              "хеша рядом с ним, %2: библиотека повреждена или заменена без своего "
                                              "файла хеша; переустановите программу или положите рядом с ней её "
                                              "собственный файл хеша")
                                .arg(library, digest)),
              2)
        << program.output.toStdString();
}

// The stand-in device SDK in the program's folder, with its digest beside it when digest is set (it
// is then trusted as built and started without a trial).
bool with_sdk_stand_in(const test_support::program_copy& program, bool digest)
{
    const QByteArray library = test_support::read_file(QStringLiteral(TAVRINE_SDK_STAND_IN_PATH));
    return !library.isEmpty() && test_support::write_file(program.path(QStringLiteral("libUlvarSDK.so")), library) &&
        (!digest ||
         test_support::write_file(program.path(QStringLiteral("libUlvarSDK.so.sha256")),
                                  QCryptographicHash::hash(library, QCryptographicHash::Sha256).toHex() +
                                      "  libUlvarSDK.so\n"));
}

// The device SDK's start (ULVR_Init) never returns, in the program itself (its digest is there, so
// it is not tried): the program goes on meanwhile (its lines come out, and the legacy device is
// flashed), the first signal leaves the SDK's devices undone before their uploads and lets the
// legacy device's install end, and a second one ends the program at once, killed by it.
TEST_F(batch_ulvar_test, signals_act_while_the_sdk_start_never_returns)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk_stand_in(program, true));
    // The legacy device's install takes 11 s: the second signal comes while it runs.
    ASSERT_TRUE(devsim.start_random(3, [](QList<devsim_device>& d) {
        test_support::core_fixture_slow_install(d);
        d[1].faults.insert(QStringLiteral("progress_interval_ms"), 1000);
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    const QString mark = program.path(QStringLiteral("start.pid"));
    const test_support::sdk_stand_in_doing hangs(QStringLiteral("init-hang:") + mark);
    const QString legacy = devsim.device(1).id;
    for (const int stops : {1, 2}) {
        SCOPED_TRACE(stops);
        QFile::remove(mark);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(devsim.clear_record(devsim.device(i).id));
        QProcess process;
        start(process);
        const QString installing = QStringLiteral("%1: Now upgrading the device").arg(legacy);
        QString before;
        while (!before.contains(installing) && process.waitForReadyRead(60000))
            before += QString::fromUtf8(process.readAllStandardOutput());
        ASSERT_TRUE(before.contains(installing)) << before.toStdString();
        ASSERT_TRUE(test_support::wait_until([&] { return hanging_trial(mark) > 0; }, 60000));
        // The start hangs in the program itself, not in a trial.
        EXPECT_EQ(hanging_trial(mark), pid_t(process.processId()));
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        QString said;
        if (stops == 2) {
            // One signal at a time: two sent at once may reach the program as one.
            while (!said.contains(QStringLiteral("SIGINT: stopping")) && process.waitForReadyRead(60000))
                said += QString::fromUtf8(process.readAllStandardError());
            ASSERT_TRUE(said.contains(QStringLiteral("SIGINT: stopping"))) << said.toStdString();
            ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        }
        const int code = program.finish(process);
        program.output.prepend(before);
        program.errors.prepend(said);
        EXPECT_EQ(program.count(QStringLiteral(": Failed to upgrade")), 0) << program.output.toStdString();
        for (int i : {0, 2}) {
            EXPECT_TRUE(upload(i).isEmpty());
            EXPECT_TRUE(program.errors.contains(
                QStringLiteral("tavrine:   %1: stopped before its upload").arg(devsim.device(i).id)))
                << program.errors.toStdString();
        }
        if (stops == 1) {
            EXPECT_EQ(code, 2) << program.output.toStdString();
            EXPECT_EQ(program.count(QStringLiteral("%1: Done upgrading").arg(legacy)), 1)
                << program.output.toStdString();
            for (int i : {0, 2})
                EXPECT_EQ(
                    program.count(
                        QStringLiteral("%1: Not done: the run was stopped before its upload").arg(devsim.device(i).id)),
                    1)
                    << program.output.toStdString();
        } else {
            EXPECT_EQ(code, -1) << program.output.toStdString();
            EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
            EXPECT_TRUE(program.errors.contains(QStringLiteral("second signal: ending at once")))
                << program.errors.toStdString();
            EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine:   %1: cut off while it installs").arg(legacy)))
                << program.errors.toStdString();
        }
    }
}

// Without its digest the device SDK is started and stopped on trial before the program starts it:
// a start or stop that ends its process fails the SDK's lines with the stage that failed, the
// program goes on and the legacy line is flashed. A start that only fails (no damage) passes the
// trial, and the program's own start fails those lines with the SDK's word.
TEST_F(batch_ulvar_test, sdk_whose_start_or_stop_ends_its_trial_fails_its_lines_and_not_the_run)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk_stand_in(program, false));
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    const QString loading = QStringLiteral("the device SDK could not be loaded: %1").arg(library);
    const struct {
        const char* stand_in;
        QString reason;
    } cases[] = {
        {"init-abort",
         loading + QStringLiteral(" is damaged: a trial start of it (ULVR_Init) ended with signal SIGABRT")},
        {"stop-abort",
         loading + QStringLiteral(" is damaged: a trial stop of it (ULVR_UnInit) ended with signal SIGABRT")},
        {"init-fail", QStringLiteral("the device SDK did not start: ULVR_Init returned -1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stand_in);
        const test_support::sdk_stand_in_doing does(QString::fromLatin1(c.stand_in));
        service.clear_requests();
        ASSERT_TRUE(devsim.clear_record(devsim.device(1).id));
        EXPECT_EQ(run(), 2) << program.output.toStdString();
        expect_sdk_lines_failed_beside_the_legacy_one(c.reason);
    }
}

// A library whose start on trial ignores SIGTERM, catches it or blocks every signal, starts a
// process and hangs: the program killed (SIGKILL) leaves no trial behind, neither the trial, nor
// the library's process, nor the process it started.
TEST_F(batch_ulvar_test, library_that_takes_the_signals_keeps_no_trial_alive_after_the_program_is_killed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk_stand_in(program, false));
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0})) << service.error().toStdString();
    const QString hanging = program.path(QStringLiteral("hang.pid"));
    const QString spawned = program.path(QStringLiteral("child.pid"));
    for (const char* takes : {"init-ignore-term", "init-catch-term", "init-block-signals"}) {
        SCOPED_TRACE(takes);
        QFile::remove(hanging);
        QFile::remove(spawned);
        const test_support::sdk_stand_in_doing does(
            QStringLiteral("%1;init-spawn:%2;init-hang:%3").arg(QLatin1String(takes), spawned, hanging));
        const test_support::ends_left_behind cleanup({hanging, spawned});
        QProcess process;
        start(process);
        ASSERT_TRUE(test_support::wait_until([&] { return hanging_trial(hanging) > 0; }, 60000));
        const pid_t library_process = hanging_trial(hanging);
        const pid_t trial = test_support::parent_of(library_process);
        ASSERT_GT(trial, 0);
        EXPECT_NE(library_process, pid_t(process.processId()));
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGKILL), 0);
        program.finish(process);
        EXPECT_TRUE(test_support::wait_until([&] { return process_ended(library_process); }, 60000));
        EXPECT_TRUE(test_support::wait_until([&] { return process_ended(trial); }, 60000));
        EXPECT_TRUE(test_support::wait_until([&] { return process_ended(hanging_trial(spawned)); }, 60000));
    }
}

// A library whose start on trial closes every descriptor it did not open and opens its own log,
// which takes descriptor 4 (where the trial's verdict went by number): it passes its trial as the
// sound library it is (the program starts it, and its refused logins fail its lines), and its log
// holds its own lines alone.
TEST_F(batch_ulvar_test,
       sdk_that_closes_descriptors_and_logs_on_descriptor_4_passes_its_trial_and_its_log_stays_its_own)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk_stand_in(program, false));
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    const QString log = program.path(QStringLiteral("stand-in.log"));
    const test_support::sdk_stand_in_doing does(QStringLiteral("init-own-log:") + log);

    EXPECT_EQ(run(), 2) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("could not be loaded")), 0) << program.output.toStdString();
    for (int i : {0, 2})
        EXPECT_EQ(program.count(
                      QStringLiteral("%1: Error 1: %2").arg(devsim.device(i).id, QString::fromUtf8("Ошибка входа"))),
                  1)
            << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
    EXPECT_EQ(test_support::read_file(log), QByteArray("stand-in started\nstand-in stopped\n"));
}

// A library without its digest beside it is tried at each start of the program, which takes some
// seconds: the log says so as the trial begins, and that the library passed and is used without a
// digest, in both languages.
TEST_F(batch_ulvar_test, sdk_without_its_digest_is_said_to_be_tried_and_used_without_one)
{
    ASSERT_TRUE(program.ok());
    const QString library = program.path(QStringLiteral("libUlvarSDK.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRINE_ULVAR_SDK_PATH), library));
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0, 2})) << service.error().toStdString();
    const QString digest = library + QStringLiteral(".sha256");
    const struct {
        const char* language;
        QString trying, passed;
    } cases[] = {
        {"en_US",
         QStringLiteral("[core]: the device SDK %1 has no digest file beside it (%2): it is started and stopped on "
                        "trial in a process of its own before it is used, which takes some seconds\n")
             .arg(library, digest),
         QStringLiteral("[core]: the device SDK %1 passed its trial and is used without a digest file\n").arg(library)},
        {"ru_RU",
         QString::fromUtf8("[core]: рядом с SDK устройств %1 нет файла хеша (%2): перед использованием его пробно "
                           "запускают и останавливают в отдельном процессе, на что уходит несколько секунд\n")
             .arg(library, digest),
         QString::fromUtf8("[core]: SDK устройств %1 прошёл пробу и используется без файла хеша\n").arg(library)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        program.write(QStringLiteral("tq.config"), QByteArray("[General]\nlanguage=") + c.language + "\n");
        service.clear_requests();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(devsim.clear_record(devsim.device(i).id));
        EXPECT_EQ(run(), 0) << program.output.toStdString();
        EXPECT_EQ(program.count(c.trying), 1) << program.output.toStdString();
        EXPECT_EQ(program.count(c.passed), 1) << program.output.toStdString();
        EXPECT_LT(program.output.indexOf(c.trying), program.output.indexOf(c.passed));
        EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 3);
    }
}

// A start of the device SDK that never returns holds the devices that need it up to their silence
// limit: once it has not returned for the seconds set, the log says so, in both languages.
TEST_F(batch_ulvar_test, sdk_start_that_has_not_returned_is_said_after_the_seconds_set)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(with_sdk_stand_in(program, true));
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({0})) << service.error().toStdString();
    const QString mark = program.path(QStringLiteral("start.pid"));
    const test_support::sdk_stand_in_doing hangs(QStringLiteral("init-hang:") + mark);
    const struct {
        const char* language;
        QString notice;
    } cases[] = {
        {"en_US",
         QStringLiteral("[core]: the device SDK's start (ULVR_Init) has not returned after 1 s; the devices "
                        "that need it wait for it, each until the SDK has said nothing for 320 s\n")},
        {"ru_RU",
         QString::fromUtf8("[core]: запуск SDK устройств (ULVR_Init) всё ещё не завершился спустя 1 с; "
                           "устройства, которым он нужен, ждут его, каждое — пока SDK не промолчит 320 с\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        program.write(QStringLiteral("tq.config"),
                      QByteArray("[General]\nsdk_start_notice=1\nlanguage=") + c.language + "\n");
        QProcess process;
        start(process);
        QString before;
        while (!before.contains(c.notice) && process.waitForReadyRead(60000))
            before += QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(before.contains(c.notice)) << before.toStdString();
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
        EXPECT_EQ(program.finish(process), 2) << program.output.toStdString();
        program.output.prepend(before);
        EXPECT_EQ(program.count(c.notice), 1) << program.output.toStdString();
    }
}

// A number of seconds for that notice that the tool does not take is named, and the default holds.
TEST_F(batch_ulvar_test, sdk_start_notice_setting_that_is_no_number_of_seconds_is_named)
{
    ASSERT_TRUE(program.ok());
    program.write(QStringLiteral("tasks.csv"), "refusing,127.0.0.1,1,admin,pw\n");
    for (const char* value : {"soon", "0", "3601", "1.5"}) {
        SCOPED_TRACE(value);
        program.write(QStringLiteral("tq.config"), QByteArray("[General]\nsdk_start_notice=") + value + "\n");
        EXPECT_EQ(program.run({QStringLiteral("--batch"), QStringLiteral("--offline"),
                               program.path(QStringLiteral("tasks.csv"))},
                              QProcessEnvironment()),
                  2)
            << program.output.toStdString();
        EXPECT_EQ(program.count(QStringLiteral("[core]: The setting sdk_start_notice=%1 is no whole number of "
                                               "seconds from 1 to 3600; a start of the device SDK that has not "
                                               "returned is said after 10 s.")
                                    .arg(QLatin1String(value))),
                  1)
            << program.output.toStdString();
    }
}

}  // namespace
