// The real program's quit from its window (Ctrl+Q, or a close as the window manager sends it)
// while flashed devices wait for their confirmation by the update service, which holds each
// answer until the test lets it go, and one more device's upload is under way. The question
// counts both, its default is No; Yes confirms the flashed devices before the program ends and
// says how long that may take, a second quit meanwhile ends it at once and names each device it
// leaves unconfirmed, No changes nothing. Whatever the answer, every flashed device ends
// confirmed (the service answered its confirmation) or named in the log, the upload the end
// cuts off is named, and the device never started is counted.
#include "program_fixture.h"
#include "support/servicesim_fixture.h"
#include "tavrine/core/core_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::devsim_device;
using test_support::wait_until;

// 128 chunks of an upload.
constexpr int firmware_size = 128 * 32768;
const QJsonObject slow_answers{{"size", 4}, {"delay_ms", 100}};

// How the user quits.
enum class quit_way { keys, close };
// What the user does once asked: Yes, No, or Yes and then quits again while the program waits.
enum class quit_reply { yes, no, again };

// The texts of one quit_texts: those the test waits for on standard output, and those the program
// must say.
struct quit_texts {
    const char* code;
    const char* yes;
    const char* no;
    const char* confirm_started;  // "<device>: " precedes it
    const char* uploading;
    const char* all_done;
    const char* box;  // title|text for 0 (one upload) and for n confirmations (%1)
    const char* box_with_confirmations;
    const char* informative;
    const char* informative_with_confirmations;  // %1: the bound in seconds
    const char* notice;  // %1: how many, %2: the bound in seconds
    const char* quitting;  // %1: how many never started
    const char* quit_lines;  // what each line of the quit holds
    const char* unconfirmed;
    const char* upload_cut;
    const char* confirmed;  // %1: the serial
};

const quit_texts english_quit_texts{
    "en_US",
    "Yes",
    "No",
    ": Task confirm started",
    ": Now uploading the file",
    "[core]: -- all done --",
    "Quit|1 device(s) are being flashed.",
    "Quit|1 device(s) are being flashed. %1 flashed device(s) wait for their confirmation by the update service.",
    "Their firmware uploads are cut short as the program ends. Quit anyway?",
    "Their firmware uploads are cut short as the program ends. The program confirms them first, one at a time: up "
    "to %1 s in all. Quitting again leaves them unconfirmed. Quit anyway?",
    "[core]: %1 flashed device(s) still to be confirmed with the update service before the program ends, one at a "
    "time: up to %2 s in all (a confirmation ends after 30 s without an answer and after 120 s at most); quitting "
    "again leaves them unconfirmed\n",
    "[core]: Quitting: no further device starts (%1 device(s) never started); flashed devices are confirmed first, "
    "and uploads and installs under way are cut off as the program ends\n",
    ": Quitting",
    ": Quitting: flashed, but not confirmed: cut off before the update service answered\n",
    ": Quitting: its upload cut off: the device holds part of the image and was not updated\n",
    "[core]: Confirmed new firmware for %1\n",
};

const quit_texts russian_quit_texts{
    "ru_RU",
    "Да",
    "Нет",
    ": Задание confirm запущено",
    ": Передача файла",
    "[core]: -- всё готово --",
    "Выход|Прошивается 1 устройство.",
    "Выход|Прошивается 1 устройство. %1 прошитых устройства ждут подтверждения службой обновлений.",
    "Их загрузка прошивки прервётся при завершении программы. Всё равно выйти?",
    "Их загрузка прошивки прервётся при завершении программы. Сначала программа подтвердит их, по одному за раз: "
    "всего до %1 с. Повторный выход оставит их неподтверждёнными. Всё равно выйти?",
    "[core]: %1 прошитых устройства ещё ждут подтверждения службой обновлений до завершения программы, по одному "
    "запросу за раз: всего до %2 с (подтверждение завершается через 30 с без ответа и не позже чем через 120 с); "
    "при повторном выходе подтверждения не будет\n",
    "[core]: Выход: новые устройства не запускаются (%1 устройство так и не запущено); прошитые устройства сначала "
    "подтверждаются, а идущие передачи и установки прерываются при завершении программы\n",
    ": Выход",
    ": Выход: прошит, но не подтверждён: прервано до ответа службы обновлений\n",
    ": Выход: передача прервана: у устройства лишь часть образа, оно не обновлено\n",
    "[core]: Подтверждена новая прошивка для %1\n",
};

struct confirm_quit_case {
    std::string name;
    int confirming;  // flashed devices waiting for their confirmation
    quit_way way;
    quit_reply answer;
    const quit_texts* texts;
};

std::vector<confirm_quit_case> confirm_quit_cases()
{
    std::vector<confirm_quit_case> out;
    for (const int confirming : {0, 1, 4})
        for (const quit_way way : {quit_way::keys, quit_way::close})
            for (const quit_reply answer : {quit_reply::yes, quit_reply::no, quit_reply::again})
                out.push_back({std::to_string(confirming) + "_pending_" + (way == quit_way::keys ? "keys" : "close") +
                                   (answer == quit_reply::yes      ? "_yes"
                                        : answer == quit_reply::no ? "_no"
                                                                   : "_yes_and_again"),
                               confirming, way, answer, &english_quit_texts});
    out.push_back(
        {"4_pending_close_yes_and_again_in_russian", 4, quit_way::close, quit_reply::again, &russian_quit_texts});
    return out;
}

class quit_fixture : public ui_test::program_fixture {
protected:
    // Starts the program in the language of `code` with a start-up script that updates every
    // device of devsim, `limit` at once; the driver quits as `way` says once the file "go" exists
    // (again once "again" exists), and answers the question with `answer`.
    void launch(const char* code, int limit, quit_way way, const QString& answer)
    {
        const QString csv = program.task_file(devsim.devices());
        program.write(QStringLiteral("first.tqs"),
                      QStringLiteral("devices.import %1\ndevices.check check all\n").arg(csv).toUtf8());
        program.write(QStringLiteral("tq.config"),
                      QStringLiteral("[General]\nlanguage=%1\nlimit_concurrent_tasks=%2\nusage_warning_accepted=true\n"
                                     "[Autorun]\nenabled=true\nlist=\"first.tqs;1;0\"\n")
                          .arg(QLatin1String(code))
                          .arg(limit)
                          .toUtf8());
        QProcessEnvironment env = driven(QStringLiteral("remember"), service.installation_environment());
        env.insert(QStringLiteral("TAVRINE_DRIVER_GO"), program.path(QStringLiteral("go")));
        env.insert(QStringLiteral("TAVRINE_DRIVER_AGAIN"), program.path(QStringLiteral("again")));
        env.insert(QStringLiteral("TAVRINE_DRIVER_QUIT"),
                   way == quit_way::keys ? QStringLiteral("keys") : QStringLiteral("close"));
        env.insert(QStringLiteral("TAVRINE_DRIVER_ANSWER"), answer);
        program.start(process, {}, env);
    }

    // Reads standard output until it holds part `times` times in all; false when the program
    // ended or said nothing for a minute first.
    bool said(const QString& part, int times = 1)
    {
        while (output.count(part) < times) {
            if (!process.waitForReadyRead(60000))
                return false;
            output += QString::fromUtf8(process.readAllStandardOutput());
        }
        return true;
    }

    bool received(const devsim_device& d, int id)
    {
        for (const QJsonValue& m : devsim.record(d.id).value(QStringLiteral("messages")).toArray())
            if (m.toObject().value(QStringLiteral("id")).toInt() == id)
                return true;
        return false;
    }

    bool upload_complete(const devsim_device& d)
    {
        return devsim.record(d.id)
            .value(QStringLiteral("upload"))
            .toObject()
            .value(QStringLiteral("complete"))
            .toBool();
    }

    // The service's confirmation of the serial, answered; null when it has none.
    QJsonObject confirmation(const QString& serial)
    {
        for (const QJsonValue& r : service.requests(QStringLiteral("confirm")))
            if (r.toObject().value(QStringLiteral("serial")).toString() == serial)
                return r.toObject();
        return {};
    }

    // Lets the service answer the held confirmations one at a time, as each arrives, until there
    // have been `count` in all.
    void answer_confirmations(int count)
    {
        for (int k = 1; k <= count; ++k) {
            ASSERT_TRUE(wait_until(
                [&] {
                    return service.requests(QStringLiteral("confirm")).size() >= k ||
                        process.state() == QProcess::NotRunning;
                },
                60000))
                << k;
            ASSERT_TRUE(service.release()) << k;
        }
    }

    bool noted_box()
    {
        read_notes();
        // The driver notes the informative text after the box.
        return !of(QStringLiteral("box_informative ")).isEmpty() || process.state() == QProcess::NotRunning;
    }

    test_support::devsim_fixture devsim;
    test_support::servicesim_fixture service;
    QProcess process;
    QString output;  // standard output read so far
};

class window_quit_test : public quit_fixture, public ::testing::WithParamInterface<confirm_quit_case> { };

// With a flashed device waiting for its confirmation, or without one.
class window_quit_check_test : public quit_fixture, public ::testing::WithParamInterface<bool> { };

}  // namespace

TEST_P(window_quit_test, flashed_devices_are_confirmed_before_the_program_ends_or_named_by_a_second_quit)
{
    const confirm_quit_case& c = GetParam();
    const quit_texts& l = *c.texts;
    const auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
    ASSERT_TRUE(program.ok());
    const int n = c.confirming;
    // n + 1 devices run at once, the last one waits for its turn. None of those that run begins
    // its upload before the service has answered every check and sent the firmware: a held
    // confirmation would hold a check behind it.
    ASSERT_TRUE(devsim.start_random(n + 2, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        for (devsim_device& one : d)
            one.faults.insert(QStringLiteral("hold"), QJsonArray{1520});
    })) << devsim.error().toStdString();
    QJsonObject offers;
    QJsonObject held = test_support::pending_offer(QStringLiteral("fw_a"));
    held.insert(QStringLiteral("faults"), QJsonObject{{"confirm", QJsonObject{{"hold", true}}}});
    for (const devsim_device& d : devsim.devices())
        offers.insert(d.serial, held);
    ASSERT_TRUE(service.start(
        QJsonObject{{"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", firmware_size}}}}}, {"devices", offers}}))
        << service.error().toStdString();

    launch(l.code, n + 1, c.way, text(c.answer == quit_reply::no ? l.no : l.yes));

    // The devices that run are known once they wait to begin their uploads: the first n of them
    // are to be confirmed, the last one uploads; the one left waits for its turn.
    QList<devsim_device> running;
    ASSERT_TRUE(wait_until(
        [&] {
            running.clear();
            for (const devsim_device& d : devsim.devices())
                if (received(d, 1520))
                    running.append(d);
            return running.size() == n + 1 || process.state() == QProcess::NotRunning;
        },
        60000))
        << program.output.toStdString();
    ASSERT_EQ(running.size(), n + 1);
    const devsim_device uploading = running.takeLast();
    const QList<devsim_device>& confirming = running;
    devsim_device unstarted;
    for (const devsim_device& d : devsim.devices())
        if (!received(d, 1520))
            unstarted = d;
    ASSERT_EQ(devsim.record(unstarted.id).value(QStringLiteral("connections")).toInt(), 0);
    for (const devsim_device& d : {uploading, unstarted})
        ASSERT_TRUE(service.set_device(d.serial, test_support::pending_offer(QStringLiteral("fw_a"))));
    ASSERT_TRUE(devsim.set_faults(unstarted.id, QJsonObject{{"hold", QJsonArray()}}));
    for (const devsim_device& d : confirming)
        ASSERT_TRUE(devsim.set_faults(d.id, QJsonObject{{"hold", QJsonArray()}}));
    // Each answer of the uploading device comes in pieces, one every 100 ms: each within two
    // seconds or so, the whole upload in minutes.
    ASSERT_TRUE(devsim.set_faults(uploading.id, QJsonObject{{"hold", QJsonArray()}, {"split", slow_answers}}));
    // The n devices wait for their confirmations, the first one's on the wire, and the upload
    // of the last one is under way.
    ASSERT_TRUE(said(text(l.confirm_started), n)) << output.toStdString();
    ASSERT_TRUE(said(uploading.id + text(l.uploading))) << output.toStdString();
    ASSERT_TRUE(
        wait_until([&] { return service.requests(QStringLiteral("confirm")).size() == (n > 0 ? 1 : 0); }, 60000))
        << output.toStdString();

    program.write(QStringLiteral("go"), {});
    ASSERT_TRUE(wait_until([&] { return noted_box(); }, 60000));
    const QString box = n == 0 ? text(l.box) : text(l.box_with_confirmations).arg(n);
    const QString informative = n == 0 ? text(l.informative) : text(l.informative_with_confirmations).arg(n * 120);
    EXPECT_EQ(of(QStringLiteral("box")),
              (QStringList{QStringLiteral("box %1|%2").arg(box, text(l.no)),
                           QStringLiteral("box_informative %1").arg(informative)}))
        << noted.join('\n').toStdString();

    const QString notice = text(l.notice).arg(n).arg(n * 120);
    if (c.answer != quit_reply::no && n > 0) {
        // Said as the wait begins; the program runs on until the confirmations end.
        ASSERT_TRUE(said(notice)) << output.toStdString();
        EXPECT_NE(process.state(), QProcess::NotRunning);
    }
    if (c.answer == quit_reply::yes) {
        ASSERT_NO_FATAL_FAILURE(answer_confirmations(n));
    } else if (c.answer == quit_reply::again && n > 0) {
        // Only while the program waits for confirmations: without any, Yes ends it at once, and
        // whether a second quit came before its end would depend on how soon it ran.
        program.write(QStringLiteral("again"), {});
    }
    if (c.answer == quit_reply::no) {
        // Nothing changed: the confirmations end, then the upload; the last device starts in its
        // turn; then the program is left with nothing to ask about.
        ASSERT_NO_FATAL_FAILURE(answer_confirmations(n));
        ASSERT_TRUE(devsim.set_faults(uploading.id, QJsonObject{{"split", QJsonValue()}}));
        ASSERT_TRUE(said(text(l.all_done))) << output.toStdString();
        program.write(QStringLiteral("again"), {});
    }
    const int code = program.finish(process, 120000);
    program.output.prepend(output);
    read_notes();
    EXPECT_EQ(code, 0) << program.output.toStdString();
    const QString way = c.way == quit_way::keys ? QStringLiteral("keys") : QStringLiteral("close");
    // A second quit is made only while the program still runs: after No, or while it waits.
    const bool quit_again = c.answer == quit_reply::no || (c.answer == quit_reply::again && n > 0);
    const QStringList quits = quit_again ? QStringList{"quit " + way, "quit again " + way} : QStringList{"quit " + way};
    EXPECT_EQ(of(QStringLiteral("quit")), quits) << noted.join('\n').toStdString();
    EXPECT_EQ(of(QStringLiteral("box ")).size(), 1) << noted.join('\n').toStdString();

    // Each flashed device ends confirmed by the service, or named as not confirmed.
    const bool confirms_first = c.answer != quit_reply::again;
    for (const devsim_device& d : confirming) {
        EXPECT_EQ(confirmation(d.serial).contains(QStringLiteral("answered")), confirms_first) << d.id.toStdString();
        EXPECT_EQ(program.count(text(l.confirmed).arg(d.serial)), confirms_first ? 1 : 0) << d.id.toStdString();
        EXPECT_EQ(program.count(d.id + text(l.unconfirmed)), confirms_first ? 0 : 1) << d.id.toStdString() << "\n"
                                                                                     << program.output.toStdString();
    }
    if (c.answer == quit_reply::again && n > 0) {
        EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 1);
    }
    if (c.answer == quit_reply::no) {
        EXPECT_EQ(program.count(text(l.quit_lines)), 0) << program.output.toStdString();
        EXPECT_TRUE(upload_complete(uploading));
        EXPECT_TRUE(upload_complete(unstarted));
        return;
    }
    // The upload the end cut off is named, the device never started is counted.
    EXPECT_EQ(program.count(uploading.id + text(l.upload_cut)), 1) << program.output.toStdString();
    EXPECT_FALSE(upload_complete(uploading));
    EXPECT_EQ(program.count(text(l.quitting).arg(1)), 1) << program.output.toStdString();
    EXPECT_EQ(devsim.record(unstarted.id).value(QStringLiteral("connections")).toInt(), 0);
    if (n > 0) {
        EXPECT_EQ(program.count(notice), 1) << program.output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(confirmations, window_quit_test, ::testing::ValuesIn(confirm_quit_cases()),
                         [](const ::testing::TestParamInfo<confirm_quit_case>& info) { return info.param.name; });

// At the quit the service holds a device's update check, and one request goes to it at a time: the
// quit gives the check up, so that the confirmation of a flashed device queued behind it goes out
// and the program ends once it is answered; or, with no device to confirm, ends at once. The
// upload under way that the end cuts off is named once.
TEST_P(window_quit_check_test, a_quit_gives_up_a_held_check_so_the_confirmation_behind_it_goes_out)
{
    const bool with_confirmation = GetParam();
    ASSERT_TRUE(program.ok());
    // The checked device logs in only once the others have their firmware (a held check would
    // hold the download behind it); these begin their uploads only once the check is on the wire.
    ASSERT_TRUE(devsim.start_random(with_confirmation ? 3 : 2, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        for (devsim_device& one : d)
            one.faults.insert(QStringLiteral("hold"), QJsonArray{1520});
        d[0].faults.insert(QStringLiteral("hold"), QJsonArray{1000});
    })) << devsim.error().toStdString();
    const QList<devsim_device> devices = devsim.devices();
    const devsim_device& checked = devices.at(0);
    const devsim_device& uploading = devices.at(1);
    QJsonObject offers;
    for (const devsim_device& d : devices)
        offers.insert(d.serial, test_support::pending_offer(QStringLiteral("fw_a")));
    QJsonObject held = test_support::pending_offer(QStringLiteral("fw_a"));
    held.insert(QStringLiteral("faults"), QJsonObject{{"update", QJsonObject{{"silent", true}}}});
    offers.insert(checked.serial, held);
    ASSERT_TRUE(service.start(
        QJsonObject{{"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", firmware_size}}}}}, {"devices", offers}}))
        << service.error().toStdString();
    launch("en_US", devices.size(), quit_way::keys, QStringLiteral("Yes"));

    ASSERT_TRUE(wait_until(
        [&] {
            for (int i = 1; i < devices.size(); ++i)
                if (!received(devices.at(i), 1520))
                    return false;
            return true;
        },
        60000));
    ASSERT_TRUE(devsim.set_faults(checked.id, QJsonObject{{"hold", QJsonArray()}}));
    ASSERT_TRUE(wait_until(
        [&] {
            for (const QJsonValue& r : service.requests(QStringLiteral("update")))
                if (r.toObject().value(QStringLiteral("serial")).toString() == checked.serial)
                    return true;
            return false;
        },
        60000));
    ASSERT_TRUE(devsim.set_faults(uploading.id, QJsonObject{{"hold", QJsonArray()}, {"split", slow_answers}}));
    if (with_confirmation) {
        ASSERT_TRUE(devsim.set_faults(devices.at(2).id, QJsonObject{{"hold", QJsonArray()}}));
        ASSERT_TRUE(said(devices.at(2).id + QStringLiteral(": Task confirm started"))) << output.toStdString();
    }
    ASSERT_TRUE(said(uploading.id + QStringLiteral(": Now uploading the file"))) << output.toStdString();
    // Nothing passes the held check.
    EXPECT_TRUE(service.requests(QStringLiteral("confirm")).isEmpty());

    program.write(QStringLiteral("go"), {});
    const int code = program.finish(process, 120000);
    program.output.prepend(output);
    read_notes();
    EXPECT_EQ(code, 0) << program.output.toStdString();
    const QString asked = with_confirmation ? QStringLiteral("box Quit|1 device(s) are being flashed. 1 flashed "
                                                             "device(s) wait for their confirmation by the update "
                                                             "service.|No")
                                            : QStringLiteral("box Quit|1 device(s) are being flashed.|No");
    EXPECT_EQ(of(QStringLiteral("box ")), QStringList{asked}) << noted.join('\n').toStdString();
    EXPECT_EQ(program.count(checked.id +
                            QStringLiteral(": Not done: the run was stopped before the update service "
                                           "answered")),
              1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(uploading.id +
                            QStringLiteral(": Quitting: its upload cut off: the device holds part of "
                                           "the image and was not updated\n")),
              1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(checked.id + QStringLiteral(": Quitting: ")), 0) << program.output.toStdString();
    if (with_confirmation) {
        const devsim_device& flashed = devices.at(2);
        EXPECT_TRUE(confirmation(flashed.serial).contains(QStringLiteral("answered")));
        EXPECT_EQ(program.count(QStringLiteral("Confirmed new firmware for %1\n").arg(flashed.serial)), 1)
            << program.output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(confirmations, window_quit_check_test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "with_a_confirmation" : "without_one");
                         });
