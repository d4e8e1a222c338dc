// Answers that never end, with no length announced (chunked, or ended only by closing), at full
// speed: every request of the service client, the self-updater and the JSON-RPC client fails
// at its size limit, and the process's memory never grows by much more than that limit.
#include "services/client.h"
#include "services/reply_guard.h"
#include "services/rpc.h"
#include "services/updater.h"

#include "support/servicesim_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <memory>

namespace {

// A field of /proc/self/status in KiB; -1 when it cannot be read.
qint64 status_kib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sets the peak resident size (VmHWM) back to the present one.
bool reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

constexpr qint64 mib = qint64(1) << 20;

class reply_memory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new test_support::servicesim_fixture;
        const QJsonArray builds{QJsonObject{{"platform", "l"}, {"revision", 1970}}};
        ASSERT_TRUE(sim->start(QJsonObject{{"firmware", QJsonObject{{"fw", QJsonObject{{"text", "a small firmware"}}}}},
                                           {"repo", QJsonObject{{"offer", 1970}, {"builds", builds}}}}))
            << sim->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim->reset());
        ASSERT_TRUE(dir.isValid());
        previous_dir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_dir); }

    // Runs the request, which must fail, and gives how far the resident size rose meanwhile,
    // in bytes; -1 when it did not fail.
    qint64 growth_while(const std::function<bool()>& fails)
    {
        // Memory that earlier cases freed goes back to the system first, or new growth could
        // hide in it.
        ::malloc_trim(0);
        if (!reset_peak())
            return -2;
        const qint64 before = status_kib("VmRSS:");
        const bool failed = fails();
        const qint64 peak = status_kib("VmHWM:");
        return failed ? (peak - before) * 1024 : -1;
    }

    // What a guarded reply may make resident: the buffer the gathered bytes end in (up to twice
    // the limit), every smaller one they outgrew on the way (as much again: a sanitizer keeps
    // freed blocks for a while), Qt's read buffer, and room for the program's own allocations.
    static qint64 bound(qint64 limit) { return 4 * limit + 4 * reply_guard::read_buffer_size + 24 * mib; }

    static QJsonObject endless(bool chunked) { return QJsonObject{{"flood", -1}, {"chunked", chunked}}; }

    static test_support::servicesim_fixture* sim;
    QTemporaryDir dir;
    QString previous_dir;
};

test_support::servicesim_fixture* reply_memory::sim = nullptr;

TEST_F(reply_memory, endless_answers_to_the_service_client_fail_at_their_limit)
{
    for (const bool chunked : {true, false}) {
        for (const char* kind : {"update", "file"}) {
            SCOPED_TRACE(std::string(kind) + (chunked ? ", chunked" : ", ended by closing"));
            ASSERT_TRUE(sim->set_default_device(
                QJsonObject{{"status", "pending"}, {"faults", QJsonObject{{kind, endless(chunked)}}}}));
            client::client service;
            service.setup(QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), sim->install_id, 7, sim->install_key,
                          false);
            service.set_server(QHostAddress::LocalHost, sim->port());
            client::client::limits limits;
            limits.file_max_bytes = 4 * mib;
            service.set_limits(limits);
            int code = 0;
            QObject::connect(&service, &client::client::failed,
                             [&code](client::queued_data, client::error_codes c, uint) { code = c; });
            const qint64 limit = qstrcmp(kind, "file") == 0 ? limits.file_max_bytes : limits.answer_max_bytes;
            const qint64 growth = growth_while([&] {
                if (qstrcmp(kind, "file") == 0)
                    service.request_file(QStringLiteral("SN-1"), sim->firmware_md5(QStringLiteral("fw")));
                else
                    service.request_update(QStringLiteral("SN-1"), client::device_info{});
                return wait_until([&code] { return code != 0; });
            });
            EXPECT_EQ(code, client::malformed_response);
            EXPECT_GE(growth, 0);
            EXPECT_LT(growth, bound(limit)) << growth / mib << " MiB";
        }
    }
}

TEST_F(reply_memory, endless_answers_to_the_self_updater_fail_at_their_limit)
{
    for (const bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "ended by closing");
        ASSERT_TRUE(sim->reset());
        updater u(1, 1964, QString());
        u.set_repository(QHostAddress::LocalHost, sim->port());
        u.set_public_key(sim->public_key());
        u.set_max_download_size(4 * mib);
        int announced = 0;
        int warnings = 0;
        QObject::connect(&u, &updater::new_update_available, [&announced](updater::update_info) { ++announced; });
        QObject::connect(&u, &updater::warning, [&warnings](QString, QString) { ++warnings; });
        u.start();
        ASSERT_TRUE(wait_until([&announced] { return announced == 1; }));

        ASSERT_TRUE(sim->set_build(QStringLiteral("l"), 1970, QJsonObject{{"download", endless(chunked)}}));
        const qint64 download_growth = growth_while([&] {
            u.download(false);
            return wait_until([&warnings] { return warnings == 1; });
        });
        EXPECT_GE(download_growth, 0);
        EXPECT_LT(download_growth, bound(4 * mib)) << download_growth / mib << " MiB";
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("tmp-newer-version.bin"))));

        // A failed check is only logged.
        const QString log_path = dir.filePath(QStringLiteral("session.log"));
        auto box = make_blackbox(log_path.toStdString());
        box->set_quiet(1);
        ASSERT_TRUE(box->open());
        u.attach_blackbox(box);
        const auto logged = [&log_path] {
            QFile log(log_path);
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("Update check failed: the answer is larger");
        };
        ASSERT_TRUE(sim->set_repo(QJsonObject{{"check", endless(chunked)}}));
        const qint64 check_growth = growth_while([&] {
            u.timeout();
            return wait_until(logged);
        });
        EXPECT_GE(check_growth, 0);
        EXPECT_LT(check_growth, bound(updater::check_answer_max_bytes)) << check_growth / mib << " MiB";
    }
}

TEST_F(reply_memory, endless_answers_to_a_json_rpc_call_fail_at_their_limit)
{
    for (const bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "ended by closing");
        ASSERT_TRUE(sim->set_rpc_answer(QStringLiteral("register_new_device"), endless(chunked)));
        rpc caller;
        caller.set_endpoint(rpc::endpoint_for(QHostAddress::LocalHost, sim->port()));
        caller.set_timeout(20000);
        int code = 0;
        const qint64 growth = growth_while([&] {
            code = caller.call(QStringLiteral("register_new_device"), {QStringLiteral("a"), QStringLiteral("b")}).code;
            return true;
        });
        EXPECT_EQ(code, -1);
        EXPECT_LT(growth, bound(rpc::answer_max_bytes)) << growth / mib << " MiB";
    }
}

}  // namespace
