#include "tavrine/device/netip/dvr_networking_fixture.h"

#include "device/netip/md5.h"
#include "device/netip/messages.h"
#include "device/netip/password_text.h"
#include "model/program/languages.h"
#include "support/full_backlog.h"
#include "support/no_descriptor_left.h"
#include "support/loopback_listener.h"
#include "ui/translations.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>

#include <atomic>
#include <future>
#include <thread>

#include <unistd.h>

using netip_tests::netip_client;

namespace {

QJsonObject body_of(const QJsonValue& message)
{
    return message.toObject().value("body").toObject();
}

}  // namespace

TEST(netip_password_text, is_the_device_hash_of_the_utf8_bytes)
{
    const struct {
        QString password;
        std::string utf8;
    } cases[] = {
        {"", ""},
        {"pelto", "pelto"},
        {QString::fromUtf8("пароль"), "пароль"},
        {QString(200, 'z'), std::string(200, 'z')},
    };
    for (const auto& c : cases) {
        char expected[9] = {};
        make_password_hash(expected, c.utf8.c_str());
        const QString text = netip::password_text(c.password);
        EXPECT_EQ(text.size(), 8);
        EXPECT_EQ(text.toStdString(), std::string(expected)) << c.utf8;
    }
}

TEST(dvr_networking_connect, fails_when_nothing_listens)
{
    const quint16 port = port_outside_ephemeral_range();
    ASSERT_NE(port, 0);
    dvr_networking client;
    EXPECT_FALSE(client.connect_to("127.0.0.1", port));
}

TEST(dvr_networking_connect, without_a_descriptor_for_the_socket_fails_and_says_so)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // One refused attempt by another client with room first: the sanitizers' type check needs a
    // descriptor of its own the first time it meets the socket's type, and would otherwise
    // report the call made without descriptors as invalid.
    {
        const quint16 closed_port = port_outside_ephemeral_range();
        ASSERT_NE(closed_port, 0);
        dvr_networking warm_up;
        ASSERT_FALSE(warm_up.connect_to("127.0.0.1", closed_port));
    }
    dvr_networking client;
    test_support::no_descriptor_left full;
    ASSERT_TRUE(full.held());
    const bool connected = client.connect_to("127.0.0.1", listener.serverPort());
    ASSERT_TRUE(full.release());
    EXPECT_FALSE(connected);
    EXPECT_TRUE(client.failure_cause().startsWith(QStringLiteral("no socket could be made (")))
        << client.failure_cause().toStdString();

    // With room again the same client connects.
    client.clear_failure_cause();
    EXPECT_TRUE(client.connect_to("127.0.0.1", listener.serverPort())) << client.failure_cause().toStdString();
}

// The first SYN is dropped; once it is seen waiting, the queue gets room, and the kernel's retry
// about a second later connects well within the client's time (a minute, against the kernel's
// retries at 1, 3 and 7 s however late the room comes on a busy machine): the client keeps its attempt
// through every step of its wait. Without room the attempt ends at the client's time and says
// which port did not answer; a stop ends it within a step.
TEST(dvr_networking_connect, attempt_whose_first_syn_goes_unanswered_is_kept_for_the_whole_time)
{
    enum class then { make_room, stay_full, stop };
    const struct {
        const char* what;
        then after_syn;
        int connect_ms;
        bool connects;
        QString cause;
    } cases[] = {
        {"retry_connects", then::make_room, 60000, true, QString()},
        {"nothing_answers", then::stay_full, 1500, false, QStringLiteral("no answer on port %1 within 1.5 s")},
        {"stop_ends_the_wait", then::stop, 60000, false, QStringLiteral("stopped")},
    };
    for (const auto& c : cases) {
        test_support::full_backlog backlog;
        ASSERT_TRUE(backlog.ok());
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::atomic<bool> seen{false};
        int accepted = -1;
        std::thread peer([&] {
            seen = backlog.wait_for_dropped_syn(60000, [&] { return done.load(); });
            if (c.after_syn == then::make_room)
                accepted = backlog.make_room();
            if (c.after_syn == then::stop)
                stop = true;
        });
        dvr_networking client;
        dvr_networking::timeouts t;
        t.connect_ms = c.connect_ms;
        client.set_timeouts(t);
        client.set_stop_flag(&stop);
        QElapsedTimer took;
        took.start();
        const bool connected = client.connect_to(QStringLiteral("127.0.0.1"), backlog.port());
        const qint64 elapsed = took.elapsed();
        done = true;
        peer.join();
        if (accepted >= 0)
            ::close(accepted);
        EXPECT_TRUE(seen) << c.what;
        EXPECT_EQ(connected, c.connects) << c.what << ": " << client.failure_cause().toStdString();
        EXPECT_EQ(client.failure_cause(), c.cause.contains(QLatin1String("%1")) ? c.cause.arg(backlog.port()) : c.cause)
            << c.what;
        // The stop is answered within a step or so of the wait, long before its end.
        if (c.after_syn == then::stop) {
            EXPECT_LT(elapsed, c.connect_ms / 2) << c.what;
        }
    }
}

// A client whose thread first looks at its attempt after the time is up (a machine that ran it
// late; here a time of none) still takes the connection the kernel made meanwhile: on loopback
// the handshake is done as the attempt begins. Nothing that listens is still no answer.
TEST(dvr_networking_connect, connection_made_by_the_time_the_client_first_looks_is_taken_after_its_time)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    dvr_networking client;
    dvr_networking::timeouts t;
    t.connect_ms = 0;
    client.set_timeouts(t);
    EXPECT_TRUE(client.connect_to(QStringLiteral("127.0.0.1"), listener.serverPort()))
        << client.failure_cause().toStdString();
}

TEST(dvr_networking_connect, refusal_and_unknown_names_say_which_port_was_tried)
{
    const quint16 port = port_outside_ephemeral_range();
    ASSERT_NE(port, 0);
    dvr_networking client;
    EXPECT_FALSE(client.connect_to(QStringLiteral("127.0.0.1"), port));
    EXPECT_EQ(client.failure_cause(), QStringLiteral("Connection refused (port %1)").arg(port));
    // An empty label: no resolver sends such a name anywhere.
    client.clear_failure_cause();
    EXPECT_FALSE(client.connect_to(QStringLiteral("cam..one"), port));
    EXPECT_TRUE(client.failure_cause().endsWith(QStringLiteral(" (port %1)").arg(port)))
        << client.failure_cause().toStdString();
}

// A reply that comes several of the client's wait steps after the request is still taken: a
// step whose wait timed out leaves the connection as it was.
TEST(dvr_networking_wait, reply_that_comes_several_steps_after_the_request_is_taken)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port);
    ASSERT_GE(listener, 0);
    static constexpr int late_ms = 4 * dvr_networking::stop_check_ms;
    std::thread peer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        char request[64];
        if (::read(fd, request, sizeof request) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
            EXPECT_EQ(::write(fd, "late", 4), 4);
        }
        // Held open until the client has looked.
        EXPECT_GE(::read(fd, request, sizeof request), 0);
        ::close(fd);
    });
    dvr_networking client;
    ASSERT_TRUE(client.connect_to(QStringLiteral("127.0.0.1"), port)) << client.failure_cause().toStdString();
    netip::packet request = client.make_request(netip::message::system_info_request, QJsonDocument(QJsonObject{}));
    QElapsedTimer took;
    took.start();
    bool answered = false;
    try {
        answered = client.send(request, 60000);
    } catch (int code) {
        ADD_FAILURE() << "send threw " << code << ": " << client.failure_cause().toStdString();
    }
    EXPECT_TRUE(answered);
    EXPECT_GE(took.elapsed(), late_ms - 50);
    client.close();
    peer.join();
    ::close(listener);
}

// A failed read names what the device did: a device that sent something was not silent, and a
// link the reader dropped itself was not closed.
TEST(dvr_networking_read, failure_cause_names_what_the_device_sent)
{
    const auto header = [](std::uint32_t length) {
        std::string h(20, '\0');
        h[0] = '\xFF';
        h[1] = 1;
        h[14] = static_cast<char>(netip::message::upgrade_progress & 0xFF);
        h[15] = static_cast<char>(netip::message::upgrade_progress >> 8);
        for (int i = 0; i < 4; ++i)
            h[16 + i] = static_cast<char>(length >> (8 * i));
        return h;
    };
    const struct {
        const char* name;
        std::string sent;
        bool close_after;
        const char* cause;
        const char* language = "en_US";
    } cases[] = {
        {"nothing", "", false, "no answer within 0.2 s"},
        // A wait is named in the interface's language, its unit too.
        {"nothing, in Russian", "", false, "нет ответа в течение 0.2 с", "ru_RU"},
        {"half a header, in Russian", header(10).substr(0, 10), false,
         "остаток сообщения от устройства не пришёл в течение 0.2 с", "ru_RU"},
        {"a header without payload", header(0), false, "the device sent a message without content"},
        {"a header announcing more than the buffer", header(40000), false,
         "the device announced a message larger than 32768 bytes"},
        {"half a header", header(10).substr(0, 10), false,
         "the rest of a message from the device did not come within 0.2 s"},
        {"a header and part of its payload", header(10) + "{\"Ret\"", false,
         "the rest of a message from the device did not come within 0.2 s"},
        // The tool sees its connection closed, not who closed it: a proxy or a firewall may have.
        {"part of a message, then the close", header(10) + "{\"Ret\"", true, "the connection to the device was closed"},
        {"part of a message, then the close, in Russian", header(10) + "{\"Ret\"", true,
         "соединение с устройством было закрыто", "ru_RU"},
    };
    register_translations();
    // The language is the process's: the process goes back to none, as it began.
    struct no_language_afterwards {
        ~no_language_afterwards() { install_translators(QString()); }
    } restore;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_translators(QString::fromLatin1(c.language));
        std::uint16_t port = 0;
        const int listener = listen_on_loopback(port);
        ASSERT_GE(listener, 0);
        // What the device sends is there before the client reads: only the silence after it meets
        // the read's short limit.
        std::promise<void> sent;
        std::thread peer([listener, &c, &sent] {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) {
                sent.set_value();
                return;
            }
            if (!c.sent.empty()) {
                EXPECT_EQ(::write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
            }
            if (c.close_after)
                ::shutdown(fd, SHUT_WR);
            sent.set_value();
            if (!c.close_after) {
                // Held open until the client leaves.
                char rest[64];
                while (::read(fd, rest, sizeof rest) > 0) {
                }
            }
            ::close(fd);
        });
        dvr_networking client;
        auto t = client.current_timeouts();
        t.read_rounds = 20;
        client.set_timeouts(t);
        ASSERT_TRUE(client.connect_to(QStringLiteral("127.0.0.1"), port)) << client.failure_cause().toStdString();
        ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        std::uint16_t id = 0;
        std::uint16_t ret = 0;
        int thrown = 0;
        try {
            client.read_reply(id, ret);
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, -3);
        EXPECT_EQ(client.failure_cause().toStdString(), c.cause);
        client.close();
        peer.join();
        ::close(listener);
    }
}

TEST_F(netip_client, login_sends_session_zero_and_every_later_request_carries_the_device_session)
{
    start_logged_in();
    QString serial, hardware, version, build_time;
    ASSERT_TRUE(client->system_info(serial, hardware, version, build_time));

    const QJsonArray logins = record().value("logins").toArray();
    ASSERT_EQ(logins.size(), 1);
    const int session = logins[0].toObject().value("session").toInt();
    EXPECT_NE(session, 0);
    EXPECT_EQ(client->session_id(), static_cast<std::uint32_t>(session));

    const QJsonArray requests = received(1000);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].toObject().value("session").toInt(), 0);
    const QJsonObject body = body_of(requests[0]);
    EXPECT_EQ(body.value("EncryptType").toString(), "MD5");
    EXPECT_EQ(body.value("LoginType").toString(), "DVRIP-Web");
    EXPECT_EQ(body.value("UserName").toString(), device().user);
    EXPECT_EQ(body.value("PassWord").toString(), netip::password_text(device().password));
    EXPECT_FALSE(body.contains("SessionID"));

    const QJsonArray infos = received(1020);
    ASSERT_EQ(infos.size(), 1);
    EXPECT_EQ(infos[0].toObject().value("session").toInt(), session);
    EXPECT_FALSE(body_of(infos[0]).contains("SessionID"));
}

TEST_F(netip_client, session_id_survives_a_reconnect_of_the_same_client)
{
    start_logged_in();
    const std::uint32_t session = client->session_id();
    client->close();
    ASSERT_TRUE(client->connect_to(device().address, device().port));
    EXPECT_EQ(client->session_id(), session);
}

TEST_F(netip_client, login_with_wrong_credentials_reports_the_devices_ret)
{
    const struct {
        int login_ret;  // 0: the device checks the password
        std::uint16_t expected;
    } cases[] = {{0, 203}, {203, 203}, {205, 205}};
    for (const auto& c : cases) {
        start_device([&](test_support::devsim_device& d) {
            if (c.login_ret != 0)
                d.faults = QJsonObject{{"login_ret", c.login_ret}};
        });
        if (HasFatalFailure())
            return;
        std::uint16_t ret = 0;
        EXPECT_FALSE(client->login(device().user, netip::password_text("not the password"), &ret));
        EXPECT_EQ(ret, c.expected) << c.login_ret;
        EXPECT_EQ(received(1000).size(), 3);
        EXPECT_EQ(client->session_id(), 0u);

        const QString log = log_text();
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(log.contains(QString("Iteration %1 failed: excode=3").arg(i))) << log.toStdString();
        EXPECT_TRUE(log.contains("Unexpected response code: " + netip::ret_code_text(c.expected)));
        EXPECT_TRUE(log.trimmed().endsWith("No valid answer found"));
        EXPECT_FALSE(log.contains(netip::password_text("not the password")));
        devsim.stop();
    }
}

TEST_F(netip_client, login_log_never_holds_the_password_or_its_hash)
{
    start_device([](test_support::devsim_device& d) { d.faults = QJsonObject{{"split", QJsonObject{{"size", 16}}}}; });
    ASSERT_TRUE(client->login(device().user, netip::password_text(device().password)));
    EXPECT_FALSE(client->login(device().user, netip::password_text("wrong")));
    const QString log = log_text();
    EXPECT_FALSE(log.contains(netip::password_text(device().password)));
    EXPECT_FALSE(log.contains(netip::password_text("wrong")));
    EXPECT_FALSE(log.contains(device().password));
    EXPECT_FALSE(log.contains("PassWord"));
}

TEST_F(netip_client, login_to_a_silent_device_fails_after_three_timeouts)
{
    start_device([](test_support::devsim_device& d) { d.faults = QJsonObject{{"silence", QJsonArray{1000}}}; });
    auto t = netip_tests::patient_timeouts();
    t.reply_ms = 300;
    client->set_timeouts(t);
    std::uint16_t ret = 7;
    EXPECT_FALSE(client->login(device().user, netip::password_text(device().password), &ret));
    EXPECT_EQ(ret, 0);
    const QString log = log_text();
    EXPECT_EQ(log.count("No reply"), 3);
    EXPECT_TRUE(log.contains("Iteration 3 failed: excode=2"));
    EXPECT_TRUE(log.contains("Is open: y, is readable: y, bytes available: 0"));
}

TEST_F(netip_client, login_with_a_non_ascii_user_name_sends_it_whole)
{
    const QString user = QString::fromUtf8("администратор");
    start_device([&](test_support::devsim_device& d) { d.user = user; });
    ASSERT_TRUE(client->login(user, netip::password_text(device().password)));
    const QJsonArray requests = received(1000);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(body_of(requests[0]).value("UserName").toString(), user);
    const QJsonObject body{{"EncryptType", "MD5"},
                           {"LoginType", "DVRIP-Web"},
                           {"UserName", user},
                           {"PassWord", netip::password_text(device().password)}};
    EXPECT_EQ(requests[0].toObject().value("size").toInt(), QJsonDocument(body).toJson(QJsonDocument::Compact).size());
}

TEST_F(netip_client, replies_split_into_small_delayed_pieces_are_reassembled)
{
    start_device([](test_support::devsim_device& d) {
        d.faults = QJsonObject{{"split", QJsonObject{{"size", 7}, {"delay_ms", 2}}}};
    });
    ASSERT_TRUE(client->login(device().user, netip::password_text(device().password)));
    QString serial, hardware, version, build_time;
    ASSERT_TRUE(client->system_info(serial, hardware, version, build_time));
    EXPECT_EQ(serial, device().serial);
}

TEST_F(netip_client, oversized_reply_fails_the_read_and_the_link_is_not_read_again)
{
    start_logged_in();
    ASSERT_TRUE(set_faults({{"oversized", QJsonObject{{"ids", QJsonArray{1020}}, {"length", 40000}}}}));
    QString serial = "kept", hardware, version, build_time;
    EXPECT_FALSE(client->system_info(serial, hardware, version, build_time));
    EXPECT_EQ(serial, "kept");
    EXPECT_TRUE(log_text().contains("Socket reading failed"));

    // The stream cannot be framed after the refused message: the next request fails at once
    // instead of reading the rest of the oversized payload as a reply.
    SDK_CONFIG_NET_COMMON_V2 net{};
    EXPECT_FALSE(client->get_net_common(net));
    EXPECT_TRUE(log_text().contains("Socket writing failed"));
}

TEST_F(netip_client, ret_603_is_accepted_where_100_is_awaited)
{
    start_logged_in();
    ASSERT_TRUE(set_faults({{"ret", QJsonObject{{"1040", 603}, {"1042", 603}}}}));
    SDK_CONFIG_NET_COMMON_V2 net{};
    EXPECT_TRUE(client->get_net_common(net));
    EXPECT_TRUE(client->set_net_common(net));
}

TEST_F(netip_client, unanswered_config_set_is_not_reported_as_no_reply_and_fails_as_a_read)
{
    start_logged_in();
    ASSERT_TRUE(set_faults({{"silence", QJsonArray{1040}}}));
    auto t = netip_tests::silence_timeouts();
    t.reply_ms = 300;
    client->set_timeouts(t);
    netip::packet request = client->make_request(1040, QJsonDocument(QJsonObject{{"Name", "NetWork.DHCP"}}));
    int code = 0;
    EXPECT_FALSE(client->transact_ok(request, nullptr, nullptr, &code));
    EXPECT_EQ(code, -3);
    EXPECT_FALSE(log_text().contains("No reply"));
    EXPECT_TRUE(log_text().contains("Socket reading failed"));
}

TEST_F(netip_client, transact_throws_minus_two_when_no_reply_comes)
{
    start_logged_in();
    ASSERT_TRUE(set_faults({{"silence", QJsonArray{1020}}}));
    netip::packet request = client->make_request(1020, QJsonDocument(QJsonObject{{"Name", "SystemInfo"}}));
    int code = 0;
    EXPECT_FALSE(client->transact_ok(request, nullptr, nullptr, &code, 200));
    EXPECT_EQ(code, -2);
    EXPECT_THROW(client->transact(request, 100, nullptr, nullptr, 200), int);
}

TEST_F(netip_client, wait_reply_passes_over_other_messages_and_logs_them)
{
    start_logged_in();
    // Two requests, then a wait for the second reply only: the first is passed over.
    netip::packet info = client->make_request(1020, QJsonDocument(QJsonObject{{"Name", "SystemInfo"}}));
    netip::packet get = client->make_request(1042, QJsonDocument(QJsonObject{{"Name", "General.Location"}}));
    ASSERT_TRUE(client->send(info));
    ASSERT_TRUE(client->send(get));
    netip::packet reply;
    EXPECT_TRUE(client->wait_reply(1043, 100, &reply));
    EXPECT_EQ(reply.message_id, 1043);
    EXPECT_TRUE(
        log_text().contains("Not the one we expected for: got System info response, expected Config get response"));
}

TEST_F(netip_client, request_too_large_for_one_message_is_not_sent)
{
    start_logged_in();
    const QJsonDocument big(QJsonObject{{"Name", QString(40000, 'a')}});
    netip::packet request = client->make_request(1042, big);
    EXPECT_TRUE(request.bad_head());
    EXPECT_TRUE(log_text().contains("Failed to assign the data"));
    EXPECT_FALSE(client->login(QString(40000, 'u'), netip::password_text("x")));
    EXPECT_TRUE(log_text().contains("Data assignment failed"));
    EXPECT_EQ(received(1042).size(), 0);
    EXPECT_EQ(received(1000).size(), 1);
}

TEST_F(netip_client, log_error_prefixes_the_text)
{
    start_device();
    client->log_error("Could not assign the data");
    EXPECT_TRUE(log_text().contains("dvr networking, error, ERROR: Could not assign the data"));
}

TEST_F(netip_client, login_refused_by_the_device_ends_each_attempt_at_once)
{
    for (int refusal : {203, 205, 206}) {
        SCOPED_TRACE(refusal);
        start_device([&](test_support::devsim_device& d) { d.faults = QJsonObject{{"login_ret", refusal}}; });
        if (HasFatalFailure())
            return;
        // A reader left waiting for another answer would give up only after a minute per attempt.
        QElapsedTimer elapsed;
        elapsed.start();
        std::uint16_t ret = 0;
        EXPECT_FALSE(client->login(device().user, netip::password_text(device().password), &ret));
        EXPECT_LT(elapsed.elapsed(), 30000);
        EXPECT_EQ(ret, refusal);
        EXPECT_EQ(received(1000).size(), 3);
        EXPECT_TRUE(log_text().contains("Iteration 3 failed: excode=3"));
        devsim.stop();
    }
}

TEST_F(netip_client, a_stop_request_ends_the_waits_of_a_login_on_a_mute_device)
{
    start_device([](test_support::devsim_device& d) { d.faults = QJsonObject{{"silence", QJsonArray{1000}}}; });
    // The waits devices get in the field: without the stop request this login takes 45 s.
    client->set_timeouts(dvr_networking::timeouts{});
    std::atomic<bool> stop{false};
    client->set_stop_flag(&stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(client->login(device().user, netip::password_text(device().password)));
    stopper.join();
    // 300 ms until the stop, at most one 250 ms step until it is seen, and room for a busy machine:
    // far from the 45 s the waits would take.
    EXPECT_LT(elapsed.elapsed(), 20000);
    EXPECT_EQ(received(1000).size(), 1) << "a stopped login tried again";
}

TEST_F(netip_client, framing_records_reach_the_process_log_under_their_functions)
{
    start_device();
    set_process_blackbox(box);
    const bool logged_in = client->login(device().user, netip::password_text(device().password));
    set_process_blackbox(nullptr);
    ASSERT_TRUE(logged_in);
    const QString log = log_text();
    EXPECT_TRUE(log.contains("packet_wrapper::write_to(QTcpSocket*, const netip::packet&)/-, debug, [>>>] Sent"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("packet_wrapper::read_from(") && log.contains("[<<<] Received"));
    EXPECT_TRUE(log.contains("Login response (OK)")) << log.toStdString();
    EXPECT_FALSE(log.contains(netip::password_text(device().password)));
}
