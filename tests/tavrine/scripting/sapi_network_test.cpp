// The scripting API's network operations against a local HTTP server and the simulated
// registration service, the interface queries against this machine's interfaces, and a Lua
// script that drives the API from end to end.
#include "http_stub.h"
#include "sapi_fakes.h"

#include "model/crypto/aes_envelope.h"
#include "model/crypto/export_password_key.h"
#include "services/rpc.h"
#include "support/file_bytes.h"
#include "support/servicesim_fixture.h"

#include "command_receiver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QStandardPaths>
#include <QTimer>

#include <tuple>

namespace {

// Records what a Lua chunk reports and waits for its end while the GUI thread serves it.
struct lua_watch {
    // The context object is the receiver of the connections. Signals emitted on another thread are
    // therefore queued to the thread that made the watch, and they end with the watch.
    explicit lua_watch(lua_runtime& lua)
    {
        QObject::connect(&lua, &lua_runtime::log, &context, [this](const QString& t) { logs.append(t); });
        QObject::connect(&lua, &lua_runtime::error, &context, [this](const QString& t) { errors.append(t); });
        QObject::connect(&lua, &lua_runtime::completed, &context, [this](bool ok) {
            success = ok;
            done = true;
        });
    }
    // Returns false when the chunk does not end in time. The flag is reset after the wait and not
    // before it, so that an end already delivered still counts and the same watch can wait for the
    // next chunk.
    bool wait()
    {
        const bool ended = command_receiver::wait_for([this] { return done; });
        done = false;
        return ended;
    }
    QObject context;
    QStringList logs;
    QStringList errors;
    bool done = false;
    bool success = false;
};

}  // namespace

TEST(sapi_http, get_gives_the_body_as_bytes_text_and_flat_map)
{
    http_stub server;
    server.set("/json", {200, R"({"n": 1, "o": {"a": 1}})", {}});
    server.set("/array", {200, "[1,2]", {}});
    server.set("/empty", {200, "", {}});
    server.set("/gone", {404, "no such page", {}});
    // The target is a page that exists, so following the redirect would give the JSON body and not
    // this text.
    server.set("/moved", {301, "moved away", "/json"});
    server.set("/utf8", {200, QString::fromUtf8("gr\u00fc\u00dfe").toUtf8(), {}});
    sapi_rig rig;

    const auto map = rig.api->sapi_url_contents(QUrl(server.url("/json")));
    EXPECT_EQ(map.value("n"), "1");
    // The key is there with an empty value, since a nested object has no flat text; a missing key
    // would give the "?".
    EXPECT_EQ(map.value("o", "?"), "");
    // An answer that is no JSON object is kept whole under one key, whereas an empty answer gives
    // no key at all.
    EXPECT_EQ(rig.api->sapi_url_contents(QUrl(server.url("/array"))), (QMap<QString, QString>{{"-raw-", "[1,2]"}}));
    EXPECT_TRUE(rig.api->sapi_url_contents(QUrl(server.url("/empty"))).isEmpty());
    // HTTP errors give the error page; redirects are not followed.
    EXPECT_EQ(rig.api->sapi_url_data(QUrl(server.url("/gone"))), "no such page");
    EXPECT_EQ(rig.api->sapi_url_data(QUrl(server.url("/moved"))), "moved away");
    EXPECT_EQ(rig.api->sapi_url_text(QUrl(server.url("/utf8"))), QString::fromUtf8("gr\u00fc\u00dfe"));
    // Six calls, six requests: a redirect that was followed would have added a seventh.
    ASSERT_EQ(server.requests.size(), 6);
    EXPECT_EQ(server.requests[0].method, "GET");
}

TEST(sapi_http, post_sends_a_form_and_reads_the_answer_as_a_map)
{
    http_stub server;
    server.set("/post", {200, R"({"ok": true, "id": 12})", {}});
    server.set("/text", {200, "plain", {}});
    sapi_rig rig;
    const auto map = rig.api->sapi_rest_post(QUrl(server.url("/post")), "a=1&b=x%20y");
    // The map holds text only, so the JSON values true and 12 arrive as "true" and "12".
    EXPECT_EQ(map, (QMap<QString, QString>{{"ok", "true"}, {"id", "12"}}));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].method, "POST");
    EXPECT_EQ(server.requests[0].content_type, "application/x-www-form-urlencoded");
    // The form goes out as the caller wrote it; the %20 is neither decoded nor escaped again.
    EXPECT_EQ(server.requests[0].body, "a=1&b=x%20y");
    // No "-raw-" for a post.
    EXPECT_TRUE(rig.api->sapi_rest_post(QUrl(server.url("/text")), "").isEmpty());
    // Nothing listens on port 1 of loopback.
    EXPECT_TRUE(rig.api->sapi_rest_post(QUrl("http://127.0.0.1:1/x"), "a=1").isEmpty());
}

TEST(sapi_http, a_peer_that_never_answers_or_drips_is_cut_off_at_the_time_limit)
{
    http_stub server;
    server.hold("/hold");
    server.drip("/drip");
    sapi_rig rig;
    // The limit covers the request as a whole. A peer that keeps dripping would hold off a limit
    // that only measured silence.
    rig.api->set_network_timeout(300);
    for (const char* path : {"/hold", "/drip"}) {
        EXPECT_TRUE(rig.api->sapi_url_data(QUrl(server.url(path))).isEmpty());
    }
    // One line for each request that was cut off, in the order of the calls.
    ASSERT_EQ(rig.log.size(), 2);
    EXPECT_EQ(rig.log[0], "[sapi] core,sapi Request timed out: " + server.url("/hold"));

    // From Lua the time-out ends the script with an error.
    lua_watch watch(rig.runtime);
    rig.windows = false;
    // The second statement would log if the script went on, so the empty log below shows that it
    // stopped at the fetch.
    rig.api->sapi_run_lua_code(
        QStringLiteral("tavrine.url_contents('%1') tavrine.log('not reached')").arg(server.url("/hold")));
    ASSERT_TRUE(watch.wait());
    EXPECT_FALSE(watch.success);
    EXPECT_EQ(watch.errors, QStringList({"Request timed out: " + server.url("/hold")}));
    EXPECT_TRUE(watch.logs.isEmpty());
}

TEST(sapi_http, an_endless_body_is_cut_off_at_the_size_limit_and_fails)
{
    http_stub server;
    server.flood("/flood");
    server.set("/small", {200, QByteArray(1000, 's'), {}});
    sapi_rig rig;
    // The setting counts in MiB: 1 allows 1,048,576 bytes, which the flood passes and the 1000
    // bytes of the small page do not.
    rig.config->setValue(sapi::http_limit_setting, 1);
    const sapi::fetch_result got = rig.api->http_get(QUrl(server.url("/flood")));
    EXPECT_EQ(got.failure, sapi::fetch_failure::too_large);
    // The part that had arrived is dropped, so a caller cannot take a cut-off body for a whole
    // one.
    EXPECT_TRUE(got.body.isEmpty());
    EXPECT_EQ(got.error,
              "The answer of " + server.url("/flood") + " is larger than 1 MiB (setting script_http_limit_mib)");
    EXPECT_EQ(rig.log, QStringList({"[sapi] core,sapi " + got.error}));
    // The limit applies to each answer by itself, and the refusal before leaves the API usable.
    EXPECT_EQ(rig.api->http_get(QUrl(server.url("/small"))).body.size(), 1000);

    // A download over the limit keeps the file that was there.
    const QString target = rig.dir.filePath("kept.bin");
    {
        // The inner scope closes the file, which puts its content on disk before the download is
        // tried.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    EXPECT_FALSE(rig.api->sapi_download_file(QUrl(server.url("/flood")), target));
    EXPECT_EQ(test_support::read_file(target), "old content");

    // From Lua the refusal ends the script with its text.
    lua_watch watch(rig.runtime);
    rig.windows = false;
    rig.api->sapi_run_lua_code(
        QStringLiteral("tavrine.url_contents('%1') tavrine.log('not reached')").arg(server.url("/flood")));
    ASSERT_TRUE(watch.wait());
    EXPECT_FALSE(watch.success);
    EXPECT_EQ(watch.errors, QStringList({got.error}));
    EXPECT_TRUE(watch.logs.isEmpty());
}

TEST(sapi_http, a_download_that_fails_leaves_the_existing_file_and_says_why)
{
    http_stub server;
    server.hold("/hold");
    server.set("/gone", {404, "no such page", {}});
    sapi_rig rig;
    const QString target = rig.dir.filePath("kept.bin");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    // Only the request the peer holds gets a short time limit: the others end with their answers.
    struct failing {
        QString url;
        QString error_start;
        int limit_ms;
    };
    // Three ways to fail: no connection, no answer in time and an HTTP error. A 404 counts as a
    // failure here, unlike in sapi_url_data, which gives the error page; otherwise that page would
    // replace the file.
    for (const failing& f :
         QList<failing>{{"http://127.0.0.1:1/refused", "Request failed: http://127.0.0.1:1/refused: ", 60000},
                        {server.url("/hold"), "Request timed out: " + server.url("/hold"), 300},
                        {server.url("/gone"), "Request failed: " + server.url("/gone") + ": ", 60000}}) {
        rig.api->set_network_timeout(f.limit_ms);
        const QString failure = rig.api->download(QUrl(f.url), target);
        // Only the start is compared, because the rest of the text is the network layer's own
        // description of the error.
        EXPECT_TRUE(failure.startsWith(f.error_start)) << failure.toStdString();
        // The same download once more through the scripting call, which reports just success or
        // failure.
        EXPECT_FALSE(rig.api->sapi_download_file(QUrl(f.url), target));
        EXPECT_EQ(test_support::read_file(target), "old content") << f.url.toStdString();
    }
}

TEST(sapi_http, the_console_fetches_a_picture_through_the_api)
{
    http_stub server;
    server.set("/i.png", {200, "\x89PNG", {}});
    sapi_rig rig;
    // The rig is in window mode, so its console calls the download function it is handed, and the
    // bytes recorded are those the API fetched.
    rig.api->sapi_view_image(QUrl(server.url("/i.png")));
    EXPECT_EQ(rig.console.image_bytes, "\x89PNG");
}

TEST(sapi_http, download_targets)
{
    http_stub server;
    // The length is given because the body begins with a zero byte, at which a plain C string
    // would end: three control bytes, a space and "body" make 8.
    server.set("/f", {200, QByteArray("\x00\x01\xff body", 8), {}});
    server.set("/empty", {200, "", {}});
    sapi_rig rig;
    const QString with_folder = rig.dir.filePath("sub.bin");
    EXPECT_TRUE(rig.api->sapi_download_file(QUrl(server.url("/f")), with_folder));
    EXPECT_EQ(test_support::read_file(with_folder), QByteArray("\x00\x01\xff body", 8));
    // An empty answer is a success and replaces the 8 bytes of the download before with an empty
    // file.
    EXPECT_TRUE(rig.api->sapi_download_file(QUrl(server.url("/empty")), with_folder));
    EXPECT_EQ(test_support::read_file(with_folder), "");
    // Missing folders are not created for a target, so the download fails.
    EXPECT_FALSE(rig.api->sapi_download_file(QUrl(server.url("/f")), rig.dir.filePath("no/folder/x.bin")));

    // Installed: a bare name goes to the application-data folder.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Points the application-data folder into the temporary directory, so that the test leaves the
    // user's own folder alone.
    qputenv("XDG_DATA_HOME", rig.dir.filePath("data").toUtf8());
    EXPECT_TRUE(rig.api->sapi_download_file(QUrl(server.url("/f")), "bare.bin"));
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/bare.bin";
    EXPECT_TRUE(expected.startsWith(rig.dir.filePath("data")));
    EXPECT_EQ(test_support::read_file(expected).size(), 8);
    qputenv("XDG_DATA_HOME", saved);
    // Putting back an empty value would leave the variable set but empty, so it is removed
    // instead.
    if (saved.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    }

    // Portable: the bare name relative to the working folder.
    sapi portable(rig, true);
    const QString cwd = QDir::currentPath();
    // The bare name is resolved against the working folder, which is process-wide and is therefore
    // put back before the result is checked.
    ASSERT_TRUE(QDir::setCurrent(rig.dir.path()));
    EXPECT_TRUE(portable.sapi_download_file(QUrl(server.url("/f")), "here.bin"));
    QDir::setCurrent(cwd);
    EXPECT_EQ(test_support::read_file(rig.dir.filePath("here.bin")).size(), 8);
}

TEST(sapi_interfaces, loopback_and_unknown_names)
{
    sapi_rig rig;
    const QNetworkInterface lo = QNetworkInterface::interfaceFromName("lo");
    // The test needs a loopback interface with the name Linux gives it.
    ASSERT_TRUE(lo.isValid());
    EXPECT_EQ(rig.api->sapi_interface_ipv4("lo"), QHostAddress(QHostAddress::LocalHost));
    // Compared with what Qt reports, so no particular hardware address is assumed.
    EXPECT_EQ(rig.api->sapi_interface_mac("lo"), lo.hardwareAddress());
    EXPECT_TRUE(rig.api->sapi_interface_ipv4("no-such-if0").isNull());
    EXPECT_EQ(rig.api->sapi_interface_mac("no-such-if0"), "");

    // The empty name picks an up, non-loopback interface with addresses, or none.
    const QString mac = rig.api->sapi_interface_mac("");
    // An empty answer is accepted from the start, since a machine may have nothing but loopback.
    bool matches = mac.isEmpty();
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        // Several interfaces can share a hardware address, so one suitable match among them is
        // enough.
        if (!mac.isEmpty() && i.hardwareAddress() == mac && !i.flags().testFlag(QNetworkInterface::IsLoopBack) &&
            i.flags().testFlag(QNetworkInterface::IsUp)) {
            matches = true;
        }
        // An interface without IPv4 addresses gives a null address.
        bool has_ipv4 = false;
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            has_ipv4 = has_ipv4 || e.ip().protocol() == QAbstractSocket::IPv4Protocol;
        }
        // Asked by name, such an interface must give a null address and not one of its IPv6
        // addresses.
        if (!has_ipv4) {
            EXPECT_TRUE(rig.api->sapi_interface_ipv4(i.name()).isNull()) << i.name().toStdString();
        }
    }
    EXPECT_TRUE(matches);
}

// Runs the registration calls against one simulated service that is started once for all tests of
// the suite. It is reset before each test, so every test counts its requests from zero, and each
// test has a fresh rig.
class sapi_registration : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new test_support::servicesim_fixture;
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim->reset());
        // The default endpoint belongs to the whole process, so TearDown clears it again; other
        // tests would otherwise keep calling the simulated service.
        rpc::set_default_endpoint(sim->base_url() + "inrpcapi/");
    }
    void TearDown() override { rpc::set_default_endpoint({}); }

    static test_support::servicesim_fixture* sim;
    sapi_rig rig;
};

test_support::servicesim_fixture* sapi_registration::sim = nullptr;

TEST_F(sapi_registration, register_device_calls_once_per_key)
{
    // Both values must be filled in; if either is empty the call fails before a request is sent,
    // as the count of 0 below shows.
    EXPECT_FALSE(rig.api->sapi_register_device("k1", "a", ""));
    EXPECT_FALSE(rig.api->sapi_register_device("k1", "", "b"));
    EXPECT_EQ(sim->requests("rpc").size(), 0);
    EXPECT_TRUE(rig.api->sapi_register_device("k1", "a", "b"));
    const QJsonArray calls = sim->requests("rpc");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].toObject().value("method").toString(), "register_new_device");
    EXPECT_EQ(calls[0].toObject().value("params").toArray(), QJsonArray({"a", "b"}));
    // The key has already succeeded, so the answer is true without a request, even with empty
    // values. The count stays at one.
    EXPECT_TRUE(rig.api->sapi_register_device("k1", "", ""));
    EXPECT_EQ(sim->requests("rpc").size(), 1);

    ASSERT_TRUE(sim->set_rpc_answer("register_new_device", {{"result", false}}));
    // A new key is needed from here on, since "k1" would be answered without asking the service.
    EXPECT_FALSE(rig.api->sapi_register_device("k2", "a", "b"));
    // Only the JSON value true counts as success; the text "true" does not.
    ASSERT_TRUE(sim->set_rpc_answer("register_new_device", {{"result", "true"}}));
    EXPECT_FALSE(rig.api->sapi_register_device("k2", "a", "b"));
    ASSERT_TRUE(sim->set_rpc_answer("register_new_device", QJsonObject{{"error", QJsonObject{{"code", 1}}}}));
    EXPECT_FALSE(rig.api->sapi_register_device("k2", "a", "b"));
}

TEST_F(sapi_registration, cloud_mac_result)
{
    const registration_result r =
        rig.api->sapi_register_cloud_mac("cam", 7, "aa:bb:cc:00:11:22", QHostAddress("127.0.0.9"));
    EXPECT_TRUE(r.result);
    EXPECT_TRUE(r.date.isValid());
    EXPECT_EQ(r.operator_mac, "aa:bb:cc:00:11:22");
    EXPECT_EQ(r.operator_ip, QHostAddress("127.0.0.9"));
    const QJsonArray calls = sim->requests("rpc");
    ASSERT_EQ(calls.size(), 1);
    // The number goes out as a JSON number and the address as text.
    EXPECT_EQ(calls[0].toObject().value("params").toArray(), QJsonArray({"cam", 7, "aa:bb:cc:00:11:22", "127.0.0.9"}));

    // An answer with nothing but the result is still a success: the date is then invalid and the
    // address null.
    ASSERT_TRUE(sim->set_rpc_answer("register_cloud_mac", {{"result", QJsonObject{{"result", true}}}}));
    const registration_result no_date = rig.api->sapi_register_cloud_mac("cam", 7, "m", QHostAddress());
    EXPECT_TRUE(no_date.result);
    EXPECT_FALSE(no_date.date.isValid());
    EXPECT_TRUE(no_date.operator_ip.isNull());

    ASSERT_TRUE(sim->set_rpc_answer("register_cloud_mac", QJsonObject{{"error", QJsonObject{{"code", 5}}}}));
    const registration_result failed = rig.api->sapi_register_cloud_mac("cam", 7, "m", QHostAddress());
    // An error answer gives a record with its fields unset, not one filled from the arguments of
    // the call.
    EXPECT_FALSE(failed.result);
    EXPECT_FALSE(failed.date.isValid());
    EXPECT_EQ(failed.operator_mac, "");

    // A service that never answers is given up after the time limit.
    rig.api->set_network_timeout(300);
    ASSERT_TRUE(sim->set_rpc_answer("register_cloud_mac", {{"silent", true}}));
    EXPECT_FALSE(rig.api->sapi_register_cloud_mac("cam", 7, "m", QHostAddress()).result);
    sim->release();
}

// A Lua script drives the tool's API: caps, version, packs, import, a local web server,
// download, export and a scan; every call that touches the task list runs on the GUI thread.
TEST(sapi_lua_script, drives_the_api_end_to_end)
{
    http_stub server;
    server.set("/info", {200, R"({"name": "site"})", {}});
    server.set("/file", {200, "payload", {}});
    sapi_rig rig(false);
    rig.packs = QStringList{"/packs/cam.tqpack"};
    rig.on_scan = [&] {
        // The scan ends 20 ms after it began, so the script really has to wait for it. The timer
        // can fire only if the GUI thread keeps handling events meanwhile.
        QTimer::singleShot(20, [&] {
            rig.api->sapi_add_device("10.1.1.1", 34567, "admin", "");
            rig.scan_done = true;
        });
    };
    // The import is the core's; here it adds the two devices of the file.
    rig.on_import = [&](const QString& path) {
        EXPECT_EQ(path, rig.dir.filePath("in.csv"));
        for (const auto& [name, host, password] :
             {std::tuple{"cam1", "10.0.0.1", "pw1"}, {"cam2", "10.0.0.2", "pw2"}}) {
            // Each element needs an identifier of its own, since the task line is added under it.
            task_element e = task_element::with_new_ident();
            e.endpoint.name = name;
            e.endpoint.host = host;
            e.endpoint.port = 34567;
            e.endpoint.user = QStringLiteral("admin");
            e.endpoint.password = password;
            rig.add_task_element(e);
        }
        // This number is what the script gets back and logs as "imported 2".
        return quint64{2};
    };
    QFile script(rig.dir.filePath("drive.lua"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"(
        local caps = tavrine.caps()
        assert(type(caps.ci_support) == "boolean")
        assert(tavrine.version() ~= "")
        local packs = tavrine.pack.list()  -- keys from 0, so # gives one less
        tavrine.log("packs " .. packs[0] .. " " .. #packs)
        tavrine.log("imported " .. tavrine.devices.import(DIR .. "/in.csv"))
        tavrine.log("info " .. tavrine.url_contents(URL .. "/info"))
        tavrine.log("download " .. tostring(tavrine.download_file(URL .. "/file", DIR .. "/got.bin")))
        tavrine.log("exported " .. tavrine.devices.export(DIR .. "/out.csv"))
        tavrine.log("lines " .. tavrine.devices.scan())
    )");
    // Closing writes out the buffered text; the runtime opens the file by name afterwards.
    script.close();

    lua_watch watch(rig.runtime);
    // The first chunk only sets two globals, which the script run next reads: the Lua state lives
    // on between chunks. Each chunk reports its own end and so needs its own wait.
    rig.api->sapi_run_lua_code(QStringLiteral("DIR = '%1' URL = '%2'").arg(rig.dir.path(), server.url("")));
    ASSERT_TRUE(watch.wait());
    rig.api->sapi_run_lua_script(script.fileName());
    ASSERT_TRUE(watch.wait());
    EXPECT_TRUE(watch.errors.isEmpty()) << watch.errors.join('\n').toStdString();
    EXPECT_TRUE(watch.success);
    EXPECT_EQ(watch.logs,
              QStringList({"packs /packs/cam 0", "imported 2", R"(info {"name": "site"})", "download true",
                           "exported 2", "lines 3"}));
    // Stays false only if the script's calls on the task list, packs, import and scan all reached
    // the host on the GUI thread.
    EXPECT_FALSE(rig.off_gui_thread);
    EXPECT_EQ(test_support::read_file(rig.dir.filePath("got.bin")), "payload");
    const QByteArray exported = test_support::read_file(rig.dir.filePath("out.csv"));
    // Two line ends for two devices, so the file has no heading line.
    EXPECT_EQ(exported.count('\n'), 2);
    // Encrypted on export: the password field opens with the export key. (A substring test
    // could match the Base64 text by chance.)
    const QList<QByteArray> lines = exported.split('\n');
    // The order of the two rows is left open: whichever begins with "cam1," is taken.
    const QList<QByteArray> first = (lines.value(0).startsWith("cam1,") ? lines.value(0) : lines.value(1)).split(',');
    ASSERT_EQ(first.value(0), "cam1");
    ASSERT_GE(first.size(), 6);
    EXPECT_EQ(first[first.size() - 2], "1");
    // The last field is Base64 around the encrypted password. The key is derived from the rig's
    // own settings, the same ones the export used.
    EXPECT_EQ(envelope_decrypt(QByteArray::fromBase64(first.last()), export_password_key(*rig.config)), "pw1");
    // The two imported devices come first and the scanned one last, so index 1 is "cam2".
    ASSERT_EQ(rig.added.size(), 3);
    EXPECT_EQ(rig.added[1].endpoint.name, "cam2");
    EXPECT_EQ(rig.added[1].endpoint.password, "pw2");
}

TEST(sapi_lua_script, a_busy_queue_ends_the_script_with_the_busy_text)
{
    sapi_rig rig(false);
    rig.api->sapi_add_device("h", 1, "u", "p");
    // The line gets a task before it is started, so that something is running and the queue counts
    // as busy.
    rig.tasks.flow(rig.added[0].ident)->add_task(tasks::task("flash"));
    rig.tasks.start_flow(rig.added[0].ident);
    // Checked first, because the refusal below would mean nothing with an idle queue.
    ASSERT_EQ(rig.tasks.running_count(), 1U);
    lua_watch watch(rig.runtime);
    rig.api->sapi_run_lua_code("tavrine.devices.scan() tavrine.log('not reached')");
    ASSERT_TRUE(watch.wait());
    EXPECT_FALSE(watch.success);
    EXPECT_EQ(watch.errors, QStringList({"The queue is busy, unable to scan"}));
    EXPECT_TRUE(watch.logs.isEmpty());
    // The refusal comes before the host is asked to scan, so no scan was begun.
    EXPECT_EQ(rig.scans, 0);
}
