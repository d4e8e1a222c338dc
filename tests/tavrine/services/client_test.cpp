#include "services/client.h"

#include "support/servicesim_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr quint64 test_nonce = 9007199254740993ull;  // beyond a double's exact range
const QString test_identity = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// One emitted signal of the client, in the order they came.
struct event {
    QString what;
    QString subject;  // serial, or the version of a file answer
    client::queued_data request;  // failed and canceled
    int code = 0;
    uint sub_code = 0;
    client::update_resp resp;
    QByteArray data;
};

class client_recorder {
public:
    explicit client_recorder(client::client& c)
    {
        QObject::connect(&c, &client::client::failed,
                         [this](client::queued_data d, client::error_codes code, uint sub) {
                             event e;
                             e.what = "failed";
                             e.subject = d.serial;
                             e.request = d;
                             e.code = code;
                             e.sub_code = sub;
                             events.push_back(e);
                         });
        QObject::connect(&c, &client::client::canceled, [this](client::queued_data d) {
            event e;
            e.what = "canceled";
            e.subject = d.serial;
            e.request = d;
            events.push_back(e);
        });
        QObject::connect(&c, &client::client::update_found, [this](QString serial, client::update_resp resp) {
            event e;
            e.what = "update_found";
            e.subject = serial;
            e.resp = resp;
            events.push_back(e);
        });
        QObject::connect(&c, &client::client::file_received, [this](QString version, QByteArray data) {
            event e;
            e.what = "file_received";
            e.subject = version;
            e.data = data;
            events.push_back(e);
        });
        QObject::connect(&c, &client::client::confirmed, [this](QString serial) {
            event e;
            e.what = "confirmed";
            e.subject = serial;
            events.push_back(e);
        });
    }

    // The default outlasts the client's own bound of a request (client::limits), so that a request
    // the service answers late on a loaded machine still shows its outcome before the test gives up.
    bool wait_for(std::size_t count, int timeout_ms = 150000)
    {
        return process_until([&] { return events.size() >= count; }, timeout_ms);
    }

    // Lets the event loop run until done() holds; false when it did not within the time.
    static bool process_until(const std::function<bool()>& done, int timeout_ms = 150000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeout_ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return done();
    }

    // The first event of what for subject; null when none came.
    const event* find(const QString& what, const QString& subject) const
    {
        for (const event& e : events)
            if (e.what == what && e.subject == subject)
                return &e;
        return nullptr;
    }

    // Lets the event loop run; nothing is expected to arrive.
    static void settle(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }

    std::vector<event> events;
};

QByteArray random_content(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

client::device_info device_of_version(const QString& version)
{
    client::device_info info;
    info.kind = 1;
    info.hardware = QStringLiteral("HI3516EV300_85H50AI");
    info.version = version;
    info.build = QStringLiteral("2021-06-01 10:00:00");
    info.mac = QStringLiteral("00:12:41:aa:bb:cc");
    info.host = QStringLiteral("127.0.0.1");
    info.port = 34567;
    return info;
}

class client_against_service : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new test_support::servicesim_fixture;
        firmware = random_content(300000);
        QFile file(sim->file_path("fw1.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(firmware);
        file.close();
        const QJsonObject config{
            {"firmware",
             QJsonObject{{"fw1", QJsonObject{{"path", "fw1.bin"}}},
                         {"fw2", QJsonObject{{"text", "a small firmware image"}}}}},
            {"devices",
             QJsonObject{
                 {"SN-PENDING",
                  QJsonObject{{"status", "pending"},
                              {"firmware",
                               QJsonArray{QJsonObject{{"file", "fw1"}, {"type", 2}, {"sdk_type", "ulvar"}},
                                          QJsonObject{{"file", "fw2"}}}}}},
                 {"SN-UPDATED", QJsonObject{{"status", "updated"}}},
                 {"SN-NOBIND", QJsonObject{{"status", "no_binding"}}},
                 {"SN-DENIED", QJsonObject{{"status", "denied"}}},
             }},
        };
        ASSERT_TRUE(sim->start(config)) << sim->error().toStdString();
        fw1_md5 = sim->firmware_md5("fw1");
        fw2_md5 = sim->firmware_md5("fw2");
    }

    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(sim && sim->running());
        ASSERT_TRUE(sim->reset());
        service = std::make_unique<client::client>();
        service->setup(test_identity, sim->install_id, test_nonce, sim->install_key, false);
        service->set_server(QHostAddress::LocalHost, sim->port());
        events = std::make_unique<client_recorder>(*service);
    }

    void TearDown() override
    {
        events.reset();
        service.reset();
        if (sim)
            sim->release();
    }

    // Every request that reaches the service behaves as given.
    void set_fault(const QString& serial, const QJsonObject& fault, const QString& kind = "any")
    {
        ASSERT_TRUE(sim->set_device(serial, QJsonObject{{"status", "denied"}, {"faults", QJsonObject{{kind, fault}}}}));
    }

    static test_support::servicesim_fixture* sim;
    static QByteArray firmware;
    static QString fw1_md5;
    static QString fw2_md5;
    std::unique_ptr<client::client> service;
    std::unique_ptr<client_recorder> events;
};

test_support::servicesim_fixture* client_against_service::sim = nullptr;
QByteArray client_against_service::firmware;
QString client_against_service::fw1_md5;
QString client_against_service::fw2_md5;

TEST_F(client_against_service, answers_update_queries_with_every_status)
{
    struct {
        QString serial;
        QString resp;
    } cases[] = {
        {"SN-PENDING", "pending"}, {"SN-UPDATED", "updated"}, {"SN-NOBIND", "no_binding"}, {"SN-DENIED", "denied"}};
    for (const auto& c : cases)
        EXPECT_TRUE(service->request_update(c.serial, device_of_version("V5.00.R02.000529B2.10010.346624.0000000")));
    ASSERT_TRUE(events->wait_for(4));
    for (const auto& c : cases) {
        const event* e = events->find("update_found", c.serial);
        ASSERT_TRUE(e) << c.serial.toStdString();
        EXPECT_EQ(e->resp.resp, c.resp);
        EXPECT_EQ(e->resp.updates.isEmpty(), c.serial != "SN-PENDING") << c.serial.toStdString();
    }
    const client::update_resp& offer = events->find("update_found", "SN-PENDING")->resp;
    ASSERT_EQ(offer.updates.size(), 2);
    EXPECT_EQ(offer.updates[0].firmware, fw1_md5);
    EXPECT_EQ(offer.updates[0].type, 2);
    EXPECT_EQ(offer.updates[0].sdk_type, "ulvar");
    EXPECT_EQ(offer.updates[1].firmware, fw2_md5);
    EXPECT_TRUE(offer.contains(fw2_md5));
}

TEST_F(client_against_service, takes_the_offer_as_the_service_words_it)
{
    ASSERT_TRUE(sim->set_device(
        "SN-RAW1",
        QJsonObject{
            {"answer", QJsonObject{{"resp", "updated"}, {"updates", QJsonArray{QJsonObject{{"firmware", "x"}}}}}}}));
    ASSERT_TRUE(
        sim->set_device("SN-RAW2",
                        QJsonObject{{"answer",
                                     QJsonObject{{"resp", "pending"},
                                                 {"updates",
                                                  QJsonArray{QJsonObject{{"firmware", "y"}, {"sdk_type", QJsonValue()}},
                                                             QJsonObject{{"firmware", "z"}, {"type", 7}}}}}}}));
    service->request_update("SN-RAW1", device_of_version("V1"));
    service->request_update("SN-RAW2", device_of_version("V1"));
    ASSERT_TRUE(events->wait_for(2));
    const event* first = events->find("update_found", "SN-RAW1");
    const event* second = events->find("update_found", "SN-RAW2");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->resp.resp, "updated");
    EXPECT_TRUE(first->resp.updates.isEmpty());
    const client::update_resp& raw = second->resp;
    ASSERT_EQ(raw.updates.size(), 2);
    EXPECT_EQ(raw.updates[0].firmware, "y");
    EXPECT_EQ(raw.updates[0].type, 0);
    EXPECT_EQ(raw.updates[0].sdk_type, "");
    EXPECT_EQ(raw.updates[1].type, 7);
}

TEST_F(client_against_service, requests_for_one_device_go_one_at_a_time_in_the_order_made)
{
    // Each update answer is held back; the device's next request must not leave before it is back.
    ASSERT_TRUE(sim->set_device("SN-SLOW",
                                QJsonObject{{"status", "pending"},
                                            {"firmware", QJsonArray{QJsonObject{{"file", "fw1"}}}},
                                            {"faults", QJsonObject{{"update", QJsonObject{{"delay_ms", 400}}}}}}));
    service->request_update("SN-SLOW", device_of_version("V1"));
    service->request_file("SN-SLOW", fw1_md5);
    service->request_confirm("SN-SLOW");
    service->request_update("SN-SLOW", device_of_version("V1"));
    service->request_file("SN-SLOW", "no-such-firmware");
    service->request_confirm("SN-SLOW");
    ASSERT_TRUE(events->wait_for(6));

    const std::vector<event>& e = events->events;
    EXPECT_EQ(e[0].what, "update_found");
    EXPECT_EQ(e[0].resp.resp, "pending");
    EXPECT_EQ(e[1].what, "file_received");
    EXPECT_EQ(e[1].subject, fw1_md5);
    EXPECT_TRUE(e[1].data == firmware);
    EXPECT_EQ(e[2].what, "confirmed");
    EXPECT_EQ(e[2].subject, "SN-SLOW");
    EXPECT_EQ(e[3].what, "update_found");
    EXPECT_EQ(e[4].what, "failed");
    EXPECT_EQ(e[4].code, client::server_error);
    EXPECT_EQ(e[4].sub_code, 12u);
    EXPECT_EQ(e[4].request.kind, client::request_kind::file);
    EXPECT_EQ(e[4].request.firmware, "no-such-firmware");
    EXPECT_EQ(e[5].what, "confirmed");

    const QJsonArray seen = sim->requests();
    ASSERT_EQ(seen.size(), 6);
    const char* kinds[] = {"update", "file", "confirm", "update", "file", "confirm"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(seen[i].toObject().value("kind").toString(), kinds[i]) << i;
    for (int i : {1, 4})
        EXPECT_GE(seen[i].toObject().value("time").toDouble() - seen[i - 1].toObject().value("time").toDouble(), 0.35)
            << i;
}

// Requests of several devices and every kind, some answered late: the service sees one at a time,
// in the order made, and the answers come in that order.
TEST_F(client_against_service, requests_of_every_device_and_kind_go_one_at_a_time_in_the_order_made)
{
    set_fault("SN-SLOW", QJsonObject{{"delay_ms", 400}}, "update");
    set_fault("SN-SLOW-CONFIRM", QJsonObject{{"delay_ms", 200}}, "confirm");
    service->request_update("SN-SLOW", device_of_version("V1"));
    service->request_file("SN-PENDING", fw1_md5);
    service->request_confirm("SN-SLOW-CONFIRM");
    service->request_update("SN-DENIED", device_of_version("V1"));
    service->request_file("SN-PENDING", "no-such-firmware");
    service->request_confirm("SN-UNKNOWN");
    service->request_confirm("SN-PENDING");
    ASSERT_TRUE(events->wait_for(7));

    const std::vector<event>& e = events->events;
    EXPECT_EQ(e[0].what, "update_found");
    EXPECT_EQ(e[0].subject, "SN-SLOW");
    EXPECT_EQ(e[1].what, "file_received");
    EXPECT_TRUE(e[1].data == firmware);
    EXPECT_EQ(e[2].what, "confirmed");
    EXPECT_EQ(e[2].subject, "SN-SLOW-CONFIRM");
    EXPECT_EQ(e[3].what, "update_found");
    EXPECT_EQ(e[3].resp.resp, "denied");
    EXPECT_EQ(e[4].what, "failed");
    EXPECT_EQ(e[4].code, client::server_error);
    EXPECT_EQ(e[4].sub_code, 12u);
    EXPECT_EQ(e[4].request.firmware, "no-such-firmware");
    EXPECT_EQ(e[5].what, "failed");
    EXPECT_EQ(e[5].sub_code, 9u);  // not registered
    EXPECT_EQ(e[5].request.kind, client::request_kind::confirm);
    EXPECT_EQ(e[6].what, "confirmed");
    EXPECT_EQ(e[6].subject, "SN-PENDING");

    const QJsonArray seen = sim->requests();
    ASSERT_EQ(seen.size(), 7);
    const struct {
        const char* kind;
        const char* serial;
    } sent[] = {{"update", "SN-SLOW"},    {"file", "SN-PENDING"}, {"confirm", "SN-SLOW-CONFIRM"},
                {"update", "SN-DENIED"},  {"file", "SN-PENDING"}, {"confirm", "SN-UNKNOWN"},
                {"confirm", "SN-PENDING"}};
    for (int i = 0; i < 7; ++i) {
        const QJsonObject r = seen[i].toObject();
        EXPECT_EQ(r.value("kind").toString(), sent[i].kind) << i;
        EXPECT_EQ(r.value("serial").toString(), sent[i].serial) << i;
        EXPECT_EQ(r.value("concurrent").toInt(), 1) << i;
    }
    EXPECT_GE(seen[1].toObject().value("time").toDouble() - seen[0].toObject().value("time").toDouble(), 0.35);
    EXPECT_GE(seen[3].toObject().value("time").toDouble() - seen[2].toObject().value("time").toDouble(), 0.15);
}

// A request the service never answers holds every request made after it, whatever its device,
// until its idle time is over; it then fails saying so, and the others go one at a time.
TEST_F(client_against_service, a_request_the_service_never_answers_holds_the_others_until_its_time_out)
{
    // Only the silent request must run out of its time; those behind it keep the usual time-out,
    // so that a loaded machine's slow answer to them still counts.
    service->set_timeout(300);
    set_fault("SN-SILENT", QJsonObject{{"silent", true}}, "update");
    service->request_update("SN-SILENT", device_of_version("V1"));
    service->set_timeout(client::client::default_timeout_ms);
    service->request_update("SN-DENIED", device_of_version("V1"));
    service->request_file("SN-PENDING", fw1_md5);
    service->request_confirm("SN-PENDING");
    ASSERT_TRUE(events->wait_for(4));
    const std::vector<event>& e = events->events;
    EXPECT_EQ(e[0].what, "failed");
    EXPECT_EQ(e[0].subject, "SN-SILENT");
    EXPECT_EQ(e[0].code, client::connection_error);
    EXPECT_EQ(e[0].request.cause, "no answer from the update service within 0.3 s");
    EXPECT_EQ(e[1].what, "update_found");
    EXPECT_EQ(e[1].subject, "SN-DENIED");
    EXPECT_EQ(e[2].what, "file_received");
    EXPECT_EQ(e[3].what, "confirmed");
    const QJsonArray seen = sim->requests();
    ASSERT_EQ(seen.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(seen[i].toObject().value("concurrent").toInt(), 1) << i;
    EXPECT_EQ(seen[1].toObject().value("serial").toString(), "SN-DENIED");
}

// A request given up at its time-out is closed before the next one leaves, whichever bound ended
// it: the service never sees two of the tool's requests open at once. Fifty in a row, each with a
// healthy request behind it; only the ones given up have short bounds.
TEST_F(client_against_service, a_request_given_up_is_closed_before_the_next_one_leaves)
{
    set_fault("SN-SILENT", QJsonObject{{"silent", true}}, "update");
    // Never idle, never done: one byte every 10 ms.
    set_fault("SN-DRIP", QJsonObject{{"drip_ms", 10}}, "update");
    client::client::limits no_answer;
    no_answer.idle_ms = 100;
    client::client::limits too_slow;
    too_slow.answer_total_ms = 100;
    constexpr int rounds = 50;
    for (int i = 0; i < rounds; ++i) {
        const bool silent = i % 2 == 0;
        service->set_limits(silent ? no_answer : too_slow);
        service->request_update(silent ? "SN-SILENT" : "SN-DRIP", device_of_version(QStringLiteral("V%1").arg(i)));
        service->set_limits(client::client::limits{});
        service->request_update("SN-DENIED", device_of_version(QStringLiteral("V%1").arg(i)));
    }
    ASSERT_TRUE(events->wait_for(2 * rounds));
    for (int i = 0; i < rounds; ++i) {
        const event& given_up = events->events[std::size_t(2 * i)];
        EXPECT_EQ(given_up.what, "failed") << i;
        EXPECT_EQ(given_up.code, client::connection_error) << i;
        EXPECT_EQ(events->events[std::size_t(2 * i + 1)].what, "update_found") << i;
    }
    const QJsonArray seen = sim->requests("update");
    ASSERT_EQ(seen.size(), 2 * rounds);
    for (int i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].toObject().value("concurrent").toInt(), 1)
            << i << ": " << seen[i].toObject().value("serial").toString().toStdString();
}

TEST_F(client_against_service, the_next_request_leaves_once_the_answer_before_it_is_back_not_once_it_is_handled)
{
    // Each answer to the device is held 150 ms: one at a time, no request of the device leaves
    // before the answer to the one before it is back. The handling of an answer is not waited for:
    // while the handler holds the GUI thread, the service already sees the next request.
    ASSERT_TRUE(sim->set_device(
        "SN-SLOW",
        QJsonObject{{"status", "updated"}, {"faults", QJsonObject{{"update", QJsonObject{{"delay_ms", 150}}}}}}));
    constexpr int requests = 3;
    std::vector<bool> next_seen_while_handling;
    int handled = 0;
    QObject::connect(service.get(), &client::client::update_found, [&](const QString&) {
        const int wanted = ++handled + 1;
        if (wanted > requests)
            return;
        // Long against the work: the loop ends as soon as the service has seen the request. On a
        // busy machine the answer to it may be back before the loop looks, and the request after
        // it gone too: that one also left while this handler held the thread.
        QElapsedTimer waited;
        waited.start();
        while (sim->requests("update").size() < wanted && waited.elapsed() < 60000)
            QThread::msleep(10);
        next_seen_while_handling.push_back(sim->requests("update").size() >= wanted);
    });
    for (int i = 0; i < requests; ++i)
        service->request_update("SN-SLOW", device_of_version(QStringLiteral("V%1").arg(i)));
    ASSERT_TRUE(events->wait_for(requests));
    EXPECT_EQ(next_seen_while_handling, (std::vector<bool>{true, true}));
    const QJsonArray seen = sim->requests("update");
    ASSERT_EQ(seen.size(), requests);
    for (int i = 0; i < requests; ++i)
        EXPECT_EQ(seen[i].toObject().value("device").toObject().value("device").toObject().value("version").toString(),
                  QStringLiteral("V%1").arg(i))
            << i;
    for (int i = 1; i < requests; ++i)
        EXPECT_GE(seen[i].toObject().value("time").toDouble() - seen[i - 1].toObject().value("time").toDouble(), 0.14)
            << i;
}

TEST_F(client_against_service, the_next_request_does_not_wait_for_other_work_of_the_gui_thread)
{
    // The handler of the first answer queues other work on the GUI thread, which holds the
    // thread until the service has seen the device's second request (or gives up after a minute):
    // the second request must leave without the GUI thread's help once the answer was handled.
    // The second answer may be handled before that work begins (answers go ahead of the work
    // queued on the thread): the request then left while the work still waited its turn.
    bool second_left_meanwhile = false;
    bool work_done = false;
    int answers = 0;
    QObject::connect(service.get(), &client::client::update_found, [&](const QString&) {
        if (++answers != 1)
            return;
        QMetaObject::invokeMethod(
            service.get(),
            [&] {
                QElapsedTimer waited;
                waited.start();
                while (sim->requests("update").size() < 2 && waited.elapsed() < 60000)
                    QThread::msleep(10);
                second_left_meanwhile = sim->requests("update").size() == 2;
                work_done = true;
            },
            Qt::QueuedConnection);
    });
    service->request_update("SN-UPDATED", device_of_version("V1"));
    service->request_update("SN-UPDATED", device_of_version("V2"));
    ASSERT_TRUE(events->wait_for(2));
    ASSERT_TRUE(client_recorder::process_until([&] { return work_done; }));
    EXPECT_TRUE(second_left_meanwhile);
}

TEST_F(client_against_service, service_reads_installation_serial_and_device_from_the_path)
{
    service->request_update("SN-DENIED", device_of_version("V5.00.R02.000529B2.10"));
    client::device_info other = device_of_version("V1");
    other.kind = 4;
    service->request_update("SN-DENIED", other);
    service->request_file("SN-PENDING", fw2_md5);
    ASSERT_TRUE(events->wait_for(3));

    const QJsonArray seen = sim->requests();
    ASSERT_EQ(seen.size(), 3);
    for (const QJsonValue& value : seen) {
        const QJsonObject entry = value.toObject();
        EXPECT_FALSE(entry.contains("error")) << entry.value("reason").toString().toStdString();
        EXPECT_EQ(entry.value("installation").toString(), QString::fromLatin1(sim->install_id.toHex()));
        EXPECT_EQ(entry.value("nonce").toString(), QString::number(test_nonce));
    }
    // The device's two queries in the order made; the file beside them.
    const QJsonArray updates = sim->requests("update");
    ASSERT_EQ(updates.size(), 2);
    const QJsonObject device = updates[0].toObject().value("device").toObject();
    EXPECT_EQ(device.value("app").toObject().value("hash").toString(), test_identity);
    EXPECT_EQ(device.value("device").toObject().value("version").toString(), "V5.00.R02.000529B2.10");
    EXPECT_EQ(device.value("device").toObject().value("port").toInt(), 34567);
    EXPECT_EQ(updates[1].toObject().value("device").toString("absent"), "");
    const QJsonArray files = sim->requests("file");
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject().value("version").toString(), fw2_md5);
    const event* file = events->find("file_received", fw2_md5);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->data, QByteArray("a small firmware image"));
}

TEST_F(client_against_service, answers_that_do_not_decipher_are_failures_never_empty_results)
{
    set_fault("SN-WRONG-KEY", QJsonObject{{"wrong_key", true}});
    ASSERT_TRUE(sim->set_device(
        "SN-WRONG-FILE",
        QJsonObject{{"status", "pending"}, {"faults", QJsonObject{{"file", QJsonObject{{"wrong_key", true}}}}}}));
    service->request_update("SN-WRONG-KEY", device_of_version("V1"));
    service->request_file("SN-WRONG-FILE", fw2_md5);
    service->request_confirm("SN-WRONG-KEY");
    ASSERT_TRUE(events->wait_for(3));
    client_recorder::settle(100);
    ASSERT_EQ(events->events.size(), 3u);
    using kind = client::request_kind;
    const struct {
        client::request_kind kind;
        client::error_codes code;
    } expected[] = {{kind::update, client::malformed_response},
                    {kind::file, client::malformed_response},
                    {kind::confirm, client::confirm_failed}};
    for (int i = 0; i < 3; ++i) {
        const auto e = std::find_if(events->events.begin(), events->events.end(),
                                    [&](const event& x) { return x.request.kind == expected[i].kind; });
        ASSERT_NE(e, events->events.end()) << i;
        EXPECT_EQ(e->what, "failed") << i;
        EXPECT_EQ(e->code, expected[i].code) << i;
        EXPECT_EQ(e->sub_code, 0u) << i;
        EXPECT_TRUE(e->request.aborted) << i;
    }
}

TEST_F(client_against_service, short_answers_fail_with_their_code_and_sub_code)
{
    using kind = client::request_kind;
    struct {
        QString body;
        client::request_kind kind;
        client::error_codes code;
        uint sub_code;
    } cases[] = {
        {"E:1", kind::update, client::server_error, 1},
        {"E:2", kind::file, client::server_error, 2},
        {"E:3", kind::confirm, client::server_error, 3},
        {"E:4", kind::update, client::server_error, 4},
        {"E:5", kind::update, client::server_error, 5},
        {"E:6", kind::update, client::server_error, 6},
        {"E:7", kind::update, client::server_error, 7},
        {"E:8", kind::update, client::server_error, 8},
        {"E:9", kind::update, client::server_error, 9},
        {"E:10", kind::update, client::server_error, 10},
        {"E:11", kind::update, client::server_error, 11},
        {"E:12", kind::file, client::server_error, 12},
        {"E:13", kind::update, client::server_error, 13},
        {"E:14", kind::update, client::server_error, 14},
        {"E:", kind::update, client::server_error, 0},
        {"E:z", kind::update, client::server_error, 0},
        {"OK", kind::confirm, client::malformed_response, 0},  // a confirmation must come enciphered
        {"", kind::update, client::malformed_response, 0},
        {"fifteen bytes!!", kind::update, client::malformed_response, 0},
        {"sixteen bytes!!!", kind::update, client::malformed_response, 0},  // data, but not an envelope
        {"sixteen bytes!!!", kind::file, client::malformed_response, 0},
        {"sixteen bytes!!!", kind::confirm, client::confirm_failed, 0},
    };
    for (const auto& c : cases) {
        events->events.clear();
        set_fault("SN-FAULT", QJsonObject{{"body", c.body}});
        if (c.kind == kind::update)
            service->request_update("SN-FAULT", device_of_version("V1"));
        else if (c.kind == kind::file)
            service->request_file("SN-FAULT", fw2_md5);
        else
            service->request_confirm("SN-FAULT");
        ASSERT_TRUE(events->wait_for(1)) << c.body.toStdString();
        const event& e = events->events[0];
        EXPECT_EQ(e.what, "failed") << c.body.toStdString();
        EXPECT_EQ(e.code, c.code) << c.body.toStdString();
        EXPECT_EQ(e.sub_code, c.sub_code) << c.body.toStdString();
        EXPECT_EQ(e.request.kind, c.kind) << c.body.toStdString();
        EXPECT_EQ(e.request.serial, "SN-FAULT");
        EXPECT_TRUE(e.request.aborted);
        EXPECT_FALSE(e.request.token.isEmpty());
    }
}

TEST_F(client_against_service, refused_confirmation_fails_once_and_the_queue_goes_on)
{
    ASSERT_TRUE(sim->set_device("SN-NO", QJsonObject{{"status", "denied"}, {"confirm_text", "NO"}}));
    service->request_confirm("SN-NO");
    service->request_confirm("SN-PENDING");
    ASSERT_TRUE(events->wait_for(2));
    client_recorder::settle(100);
    ASSERT_EQ(events->events.size(), 2u);
    const event* refused = events->find("failed", "SN-NO");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, client::confirm_failed);
    EXPECT_TRUE(events->find("confirmed", "SN-PENDING"));
    EXPECT_EQ(sim->requests().size(), 2);
}

TEST_F(client_against_service, network_failures_are_connection_errors_and_the_next_request_follows)
{
    const QJsonObject faults[] = {
        QJsonObject{{"http_status", 500}},
        QJsonObject{{"http_status", 404}, {"body", "E:9"}},
        QJsonObject{{"drop", true}},
        QJsonObject{{"truncate_at", 50}},
    };
    for (const QJsonObject& fault : faults) {
        events->events.clear();
        set_fault("SN-NET", fault, "update");
        service->request_update("SN-NET", device_of_version("V1"));
        service->request_update("SN-DENIED", device_of_version("V1"));
        ASSERT_TRUE(events->wait_for(2)) << QJsonDocument(fault).toJson().constData();
        const event* failed = events->find("failed", "SN-NET");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->code, client::connection_error);
        EXPECT_EQ(failed->sub_code, 0u);
        // The cause goes to the log and the device's line: it names an error status, never the
        // request's address, whose path carries the installation's token.
        const QString cause = failed->request.cause;
        EXPECT_FALSE(cause.contains(QStringLiteral("/update/"))) << cause.toStdString();
        const int status = fault.value(QStringLiteral("http_status")).toInt();
        if (status != 0) {
            EXPECT_EQ(cause,
                      QStringLiteral("the update service answered with HTTP status %1 %2")
                          .arg(status)
                          .arg(status == 500 ? QStringLiteral("Internal Server Error") : QStringLiteral("Not Found")));
        }
        const event* answered = events->find("update_found", "SN-DENIED");
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->resp.resp, "denied");
    }
}

TEST_F(client_against_service, firmware_answer_cut_short_fails_and_delivers_nothing)
{
    const struct {
        QJsonObject fault;
        client::error_codes code;
    } cases[] = {
        {QJsonObject{{"truncate_at", 100000}}, client::connection_error},  // connection closed early
        // A whole answer, but no envelope: its size is no multiple of the cipher's block. A cut at a
        // multiple of 16 would leave a cipher text that passes the padding check about once in 256.
        {QJsonObject{{"short", 100001}}, client::malformed_response},
    };
    for (const auto& c : cases) {
        events->events.clear();
        ASSERT_TRUE(
            sim->set_device("SN-CUT", QJsonObject{{"status", "pending"}, {"faults", QJsonObject{{"file", c.fault}}}}));
        service->request_file("SN-CUT", fw1_md5);
        service->request_file("SN-PENDING", fw1_md5);
        ASSERT_TRUE(events->wait_for(2));
        const event* failed = events->find("failed", "SN-CUT");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->code, c.code);
        const event* received = events->find("file_received", fw1_md5);
        ASSERT_TRUE(received);
        EXPECT_TRUE(received->data == firmware);
    }
}

TEST_F(client_against_service, silent_service_times_out_as_a_connection_error)
{
    // Said as what it is, not as the network layer's cancel; an answer that began and then stopped
    // is told from one that never came.
    service->set_timeout(400);
    set_fault("SN-SILENT", QJsonObject{{"silent", true}}, "update");
    service->request_update("SN-SILENT", device_of_version("V1"));
    ASSERT_TRUE(events->wait_for(1));
    EXPECT_EQ(events->events[0].what, "failed");
    EXPECT_EQ(events->events[0].code, client::connection_error);
    EXPECT_EQ(events->events[0].request.cause, "no answer from the update service within 0.4 s");
    // The first half of the answer must arrive within the idle time, and the service (a Python
    // process on a machine that may be loaded) sends it only when it gets to run: the idle time is
    // long against that, and runs out only once the answer has stopped.
    service->set_timeout(10000);
    set_fault("SN-STOPPED", QJsonObject{{"flood", 4096}, {"announce", 8192}}, "update");
    service->request_update("SN-STOPPED", device_of_version("V1"));
    ASSERT_TRUE(events->wait_for(2));
    EXPECT_EQ(events->events[1].what, "failed");
    EXPECT_EQ(events->events[1].request.cause, "the update service's answer stopped: nothing more came within 10 s");
    events->events.clear();

    // The client goes on; with the usual time-out, so that a loaded machine's slow answer counts.
    service->set_timeout(client::client::default_timeout_ms);
    service->request_confirm("SN-PENDING");
    ASSERT_TRUE(events->wait_for(1));
    EXPECT_EQ(events->events[0].what, "confirmed");
}

TEST_F(client_against_service, answer_that_drips_fails_at_its_deadline_and_the_queue_goes_on)
{
    // Never idle for long, never done: one byte every 50 ms.
    client::client::limits bounds;
    bounds.idle_ms = 5000;
    bounds.answer_total_ms = 700;
    bounds.file_total_ms = 700;
    bounds.file_ms_per_mib = 0;
    const QJsonObject drip{{"drip_ms", 50}};
    const struct {
        const char* kind;
        std::function<void()> request;
    } cases[] = {
        {"update", [this] { service->request_update("SN-DRIP", device_of_version("V1")); }},
        {"file", [this] { service->request_file("SN-DRIP", fw2_md5); }},
        {"confirm", [this] { service->request_confirm("SN-DRIP"); }},
    };
    for (const auto& c : cases) {
        events->events.clear();
        ASSERT_TRUE(sim->set_device("SN-DRIP",
                                    QJsonObject{{"status", "pending"},
                                                {"firmware", QJsonArray{QJsonObject{{"file", "fw2"}}}},
                                                {"faults", QJsonObject{{c.kind, drip}}}}));
        service->set_limits(bounds);
        c.request();
        // The request behind it has the usual bounds: only the dripping one must run out of time.
        service->set_limits(client::client::limits{});
        service->request_update("SN-DENIED", device_of_version("V1"));
        // Cut off, the answer is a failure; whole (some seconds later), it would be an answer.
        ASSERT_TRUE(events->wait_for(2)) << c.kind;
        const event* failed = events->find("failed", "SN-DRIP");
        ASSERT_TRUE(failed) << c.kind;
        EXPECT_EQ(failed->code, client::connection_error) << c.kind;
        EXPECT_EQ(failed->request.cause, "the service's answer did not end in time") << c.kind;
        EXPECT_TRUE(events->find("update_found", "SN-DENIED")) << c.kind;
    }
}

TEST_F(client_against_service, answers_larger_than_allowed_fail_before_they_are_read_whole)
{
    // An answer announcing more than allowed is held open by the service: only the size check
    // ends it in time. One without a length ends with its connection and must not be taken
    // whole either.
    client::client::limits bounds;
    bounds.file_max_bytes = 1 << 20;
    service->set_limits(bounds);
    const QJsonValue none = QJsonValue::Null;
    const struct {
        const char* what;
        const char* kind;
        QJsonObject fault;
    } cases[] = {
        {"update announcing a terabyte", "update", {{"flood", 4096}, {"announce", double(qint64(1) << 40)}}},
        {"update of 2 MiB, all sent", "update", {{"flood", 2 << 20}}},
        {"update without a length", "update", {{"flood", 3 << 20}, {"announce", none}}},
        {"confirm announcing 2 MiB", "confirm", {{"flood", 4096}, {"announce", 2 << 20}}},
        {"file announcing 2 MiB", "file", {{"flood", 4096}, {"announce", 2 << 20}}},
        {"file without a length", "file", {{"flood", 3 << 20}, {"announce", none}}},
    };
    for (const auto& c : cases) {
        events->events.clear();
        ASSERT_TRUE(sim->set_device("SN-FLOOD",
                                    QJsonObject{{"status", "pending"}, {"faults", QJsonObject{{c.kind, c.fault}}}}));
        const QString kind = QString::fromLatin1(c.kind);
        if (kind == "update")
            service->request_update("SN-FLOOD", device_of_version("V1"));
        else if (kind == "file")
            service->request_file("SN-FLOOD", fw2_md5);
        else
            service->request_confirm("SN-FLOOD");
        // A file within the limit still arrives.
        service->request_file("SN-PENDING", fw1_md5);
        ASSERT_TRUE(events->wait_for(2)) << c.what;
        const event* failed = events->find("failed", "SN-FLOOD");
        ASSERT_TRUE(failed) << c.what;
        EXPECT_EQ(failed->code, client::malformed_response) << c.what;
        const event* received = events->find("file_received", fw1_md5);
        ASSERT_TRUE(received) << c.what;
        EXPECT_TRUE(received->data == firmware) << c.what;
        sim->release();
    }
}

// The network layer tells of a piece of an answer first as readable, then as progress. When the
// piece makes a file answer too large, the reply ends from within the first signal, and the
// progress still comes after it: nothing it reaches may be gone by then. The service waits before
// it answers, so that the layer (which tells of progress at most every 100 ms) tells of that very
// piece; the first piece is far larger than the limit. Under AddressSanitizer this fails at once
// when the ended request's record is freed while the reply's signals still reach it.
TEST_F(client_against_service, a_file_answer_refused_by_its_first_piece_ends_before_its_progress_is_told)
{
    client::client::limits bounds;
    bounds.file_max_bytes = 16;
    service->set_limits(bounds);
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "ended by closing");
        events->events.clear();
        set_fault(
            "SN-FLOOD",
            QJsonObject{{"delay_ms", 200}, {"flood", 1 << 20}, {"announce", QJsonValue::Null}, {"chunked", chunked}},
            "file");
        service->request_file("SN-FLOOD", fw1_md5);
        service->request_confirm("SN-PENDING");
        ASSERT_TRUE(events->wait_for(2));
        const event* refused = events->find("failed", "SN-FLOOD");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code, client::malformed_response);
        EXPECT_EQ(refused->request.cause, "the service's answer exceeds its size limit");
        EXPECT_TRUE(events->find("confirmed", "SN-PENDING"));
    }
}

TEST_F(client_against_service, requests_made_while_disabled_are_canceled_at_once_and_never_sent)
{
    service->set_disabled(true, QStringLiteral("switched off by the test"));
    EXPECT_TRUE(service->disabled());

    EXPECT_TRUE(service->request_file("SN-PENDING", fw2_md5));
    ASSERT_EQ(events->events.size(), 1u);  // before the call returned
    EXPECT_EQ(events->events[0].what, "canceled");
    EXPECT_TRUE(events->events[0].request.aborted);
    EXPECT_EQ(events->events[0].request.kind, client::request_kind::file);
    EXPECT_EQ(events->events[0].request.firmware, fw2_md5);
    EXPECT_EQ(events->events[0].request.cause, "switched off by the test");
    client_recorder::settle(100);
    EXPECT_EQ(events->events.size(), 1u);
    EXPECT_EQ(sim->requests().size(), 0);

    service->set_disabled(false);
    service->request_confirm("SN-PENDING");
    ASSERT_TRUE(events->wait_for(2));
    EXPECT_EQ(events->events[1].what, "confirmed");
}

// Switched off with a request on the wire (its answer held) and two behind it: each is answered as
// canceled, with the cause, in the order made, before the switch returns; none of them is sent or
// answered afterwards.
TEST_F(client_against_service, switching_off_cancels_every_request_still_waiting_at_once)
{
    set_fault("SN-HELD", QJsonObject{{"hold", true}}, "update");
    service->request_update("SN-HELD", device_of_version("V1"));
    service->request_confirm("SN-PENDING");
    service->request_file("SN-PENDING", fw2_md5);
    ASSERT_TRUE(client_recorder::process_until([&] { return sim->requests().size() == 1; }));
    service->set_disabled(true, QStringLiteral("the service failed"));
    ASSERT_EQ(events->events.size(), 3u);
    const struct {
        client::request_kind kind;
        const char* serial;
    } expected[] = {
        {client::request_kind::update, "SN-HELD"},
        {client::request_kind::confirm, "SN-PENDING"},
        {client::request_kind::file, "SN-PENDING"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const event& e = events->events[i];
        EXPECT_EQ(e.what, "canceled") << i;
        EXPECT_EQ(e.request.kind, expected[i].kind) << i;
        EXPECT_EQ(e.subject, expected[i].serial) << i;
        EXPECT_TRUE(e.request.aborted) << i;
        EXPECT_EQ(e.request.cause, "the service failed") << i;
    }
    // The held answer comes now, to a request given up: nothing of it, and nothing else, follows.
    ASSERT_TRUE(sim->release());
    client_recorder::settle(300);
    EXPECT_EQ(events->events.size(), 3u);
    EXPECT_EQ(sim->requests().size(), 1);

    service->set_disabled(false);
    service->request_confirm("SN-PENDING");
    ASSERT_TRUE(events->wait_for(4));
    EXPECT_EQ(events->events[3].what, "confirmed");
}

// After a request whose connection failed, the next one leaves only once that failure has been
// handled: a handler that switches the service off (as the tool does) sends nothing more, and one
// that does not lets the queue go on. Each way a connection fails, and a request that cannot be
// sent at all.
TEST_F(client_against_service, nothing_leaves_after_a_failed_connection_until_the_failure_is_handled)
{
    const struct {
        const char* name;
        QJsonObject fault;  // empty: the request has no address to go to
    } failures[] = {
        {"error status", QJsonObject{{"http_status", 503}}},
        {"closed without an answer", QJsonObject{{"drop", true}}},
        {"no answer in its idle time", QJsonObject{{"silent", true}}},
        {"no address", QJsonObject{}},
    };
    for (const auto& f : failures) {
        for (const bool switch_off : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (switch_off ? ", switched off" : ", left on"));
            ASSERT_TRUE(sim->reset());
            events->events.clear();
            const bool sendable = !f.fault.isEmpty();
            if (sendable)
                set_fault("SN-NET", f.fault, "update");
            else
                service->set_server(QHostAddress(), 0);
            service->set_timeout(300);
            service->request_update("SN-NET", device_of_version("V1"));
            service->set_timeout(client::client::default_timeout_ms);
            service->set_server(QHostAddress::LocalHost, sim->port());
            service->request_confirm("SN-PENDING");
            int seen_while_handling = -1;
            const QMetaObject::Connection handler = QObject::connect(
                service.get(), &client::client::failed, [&](client::queued_data, client::error_codes, uint) {
                    seen_while_handling = sim->requests("confirm").size();
                    if (switch_off)
                        service->set_disabled(true, QStringLiteral("off"));
                });
            ASSERT_TRUE(events->wait_for(2));
            client_recorder::settle(200);
            QObject::disconnect(handler);
            // The network layer may send the failed request again itself before it fails it (a
            // connection closed without an answer): only the request behind it counts.
            EXPECT_EQ(seen_while_handling, 0);
            EXPECT_EQ(sim->requests("update").isEmpty(), !sendable);
            ASSERT_EQ(events->events.size(), 2u);
            EXPECT_EQ(events->events[0].what, "failed");
            EXPECT_EQ(events->events[0].code, client::connection_error);
            EXPECT_EQ(events->events[1].what, switch_off ? "canceled" : "confirmed");
            EXPECT_EQ(sim->requests("confirm").size(), switch_off ? 0 : 1);
            service->set_disabled(false);
        }
    }
}

TEST_F(client_against_service, requests_made_from_an_answer_go_behind_those_already_queued)
{
    int answers = 0;
    QObject::connect(service.get(), &client::client::update_found, service.get(),
                     [this, &answers](const QString& serial, const client::update_resp&) {
                         if (serial == "SN-PENDING" && ++answers == 1)
                             service->request_confirm("SN-PENDING");
                     });
    service->request_update("SN-PENDING", device_of_version("V1"));
    service->request_update("SN-PENDING", device_of_version("V2"));
    ASSERT_TRUE(events->wait_for(3));
    EXPECT_EQ(events->events[0].what, "update_found");
    EXPECT_EQ(events->events[1].what, "update_found");
    EXPECT_EQ(events->events[2].what, "confirmed");
}

TEST_F(client_against_service, requests_go_to_the_address_set_last)
{
    client::client other;
    client_recorder seen(other);
    other.setup(test_identity, sim->install_id, test_nonce, sim->install_key, false);
    other.set_server(QHostAddress::LocalHost, 1);  // nobody listens there
    other.set_server(QHostAddress(QStringLiteral("127.0.0.1")), sim->port());
    other.request_confirm("SN-PENDING");
    ASSERT_TRUE(seen.wait_for(1));
    EXPECT_EQ(seen.events[0].what, "confirmed");
}

TEST_F(client_against_service, a_request_that_cannot_be_sent_ends_in_its_turn_between_those_sent)
{
    // The wire puts other devices' requests on their way before it deciphers the answer in hand;
    // one of the same device that cannot be sent (no address when it was made) must still end
    // after that answer and before the device's request behind it.
    ASSERT_TRUE(sim->set_device(
        "SN-SLOW",
        QJsonObject{{"status", "updated"}, {"faults", QJsonObject{{"update", QJsonObject{{"delay_ms", 200}}}}}}));
    const struct {
        const char* name;
        QList<bool> sendable;
    } cases[] = {
        {"unsendable between two sent", {true, false, true}},
        {"two unsendable after a sent one", {true, false, false, true}},
        {"sent ones one after another", {true, true, true}},
    };
    for (const auto& order_case : cases) {
        SCOPED_TRACE(order_case.name);
        events->events.clear();
        for (int i = 0; i < order_case.sendable.size(); ++i) {
            if (order_case.sendable[i])
                service->set_server(QHostAddress::LocalHost, sim->port());
            else
                service->set_server(QHostAddress(), 0);
            service->request_update("SN-SLOW", device_of_version(QStringLiteral("V%1").arg(i)));
        }
        ASSERT_TRUE(events->wait_for(std::size_t(order_case.sendable.size())));
        // Answered in the order made: an update answer for each one sent.
        const QJsonArray sent = sim->requests("update");
        int answered = 0;
        for (int i = 0; i < order_case.sendable.size(); ++i) {
            const event& e = events->events[std::size_t(i)];
            EXPECT_EQ(e.subject, "SN-SLOW") << i;
            if (order_case.sendable[i]) {
                EXPECT_EQ(e.what, "update_found") << i;
                ASSERT_LT(answered, sent.size());
                EXPECT_EQ(sent[answered++]
                              .toObject()
                              .value("device")
                              .toObject()
                              .value("device")
                              .toObject()
                              .value("version")
                              .toString(),
                          QStringLiteral("V%1").arg(i))
                    << i;
            } else {
                EXPECT_EQ(e.code, client::connection_error) << i;
            }
        }
        sim->clear_requests();
    }
}

TEST(client, without_a_service_address_fails_requests_as_connection_errors_and_says_so_once)
{
    QTemporaryDir dir;
    const QString log_path = dir.filePath("blackbox.log");
    auto box = make_blackbox(log_path.toStdString());
    box->set_quiet(1);
    ASSERT_TRUE(box->open());

    client::client service;
    service.attach_blackbox(box);
    client_recorder events(service);
    const QByteArray id = QByteArray::fromHex("a1b2c3d4e5f60718");
    const QByteArray key = QByteArray::fromHex("99887766554433221100ffeeddccbbaa99887766554433221100ffeeddccbbaa");
    service.setup(test_identity, id, test_nonce, key, false);
    service.request_update("SN-1", device_of_version("V1"));
    service.request_confirm("SN-2");
    EXPECT_TRUE(events.events.empty());  // never inside the call that made the request
    ASSERT_TRUE(events.wait_for(2));
    for (const event& e : events.events) {
        EXPECT_EQ(e.what, "failed");
        EXPECT_EQ(e.code, client::connection_error);
    }
    EXPECT_EQ(events.events[0].subject, "SN-1");
    EXPECT_EQ(events.events[1].subject, "SN-2");

    QFile file(log_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_EQ(log.count("No update service address is set"), 1);
    EXPECT_FALSE(log.contains(id.toHex()));
    EXPECT_FALSE(log.contains(key.toHex()));
    EXPECT_FALSE(log.contains(QByteArray::number(test_nonce)));
}

TEST(client, leaves_tls_warnings_of_the_process_switched_on)
{
    client::client service;
    const QLoggingCategory ssl("qt.network.ssl");
    EXPECT_TRUE(ssl.isWarningEnabled());
}

TEST(client, hands_back_the_key_material_it_was_given)
{
    client::client service;
    service.setup(test_identity, QByteArray::fromHex("0102030405060708"), 42, QByteArray(32, 'k'), false);
    EXPECT_EQ(service.install_id(), QByteArray::fromHex("0102030405060708"));
    EXPECT_EQ(service.nonce(), 42u);
    EXPECT_FALSE(service.disabled());
}

}  // namespace
