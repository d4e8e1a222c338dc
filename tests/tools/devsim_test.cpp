// Proves that tools/devsim speaks NETIP as a device does, byte by byte over loopback, and that
// its record and a few of its scripted faults hold what tests will rely on.
#include "device/netip/md5.h"
#include "support/devsim_fixture.h"
#include "tools/netip_raw.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>

using namespace tools_tests;
using test_support::devsim_fixture;

namespace {

// Talks to simulated devices as a client would, over raw connections and datagrams, and checks
// each exchange twice: by the reply itself and by what the simulator recorded. The small functions
// build message bodies, and the fixture brings a connection to the state a test needs: logged in,
// or with an upload started. The session that a login returns goes with the later requests on that
// device. Devices are counted from 0 in sim.device but named from "dev1" in records and faults, so
// device(0) is "dev1". The load test and the recording test start simulators with settings of
// their own.
QString hash_of(const QString& password)
{
    // The buffer starts zeroed because fromLatin1 reads up to the first NUL: with at most eight
    // characters written, the ninth byte ends the text.
    char out[9] = {};
    make_password_hash(out, password.toUtf8().constData());
    return QString::fromLatin1(out);
}

// Whether some socket listens on the IPv4 any-address at `port` (the kernel's table of TCP
// sockets: local address 00000000:PORT in state 0A).
bool listens_on_any_address(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The kernel prints the port as four upper-case hex digits, so 34999 is looked for as
    // 00000000:88B7.
    const QString local = QStringLiteral("00000000:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // After simplified() field 1 is the local address and field 3 the state. The size check
        // passes over the empty piece after the last line break, and the table's heading fails the
        // address comparison.
        if (fields.size() > 3 && QString::fromLatin1(fields.at(1)) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Takes the hash and not the password, so callers put the password through hash_of first.
QByteArray login_body(const QString& user, const QString& password_hash)
{
    return compact(
        {{"EncryptType", "MD5"}, {"LoginType", "DVRIP-Web"}, {"PassWord", password_hash}, {"UserName", user}});
}

// Each test gets three devices in a simulator of its own, so the counts in the records start from
// nothing and the tests may run in any order.
class devsim_protocol : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start_random(3)) << sim.error().toStdString(); }

    // Connects to device i and logs in with its own password; returns the session id (0 on failure).
    quint32 logged_in(raw_client& c, int i)
    {
        // Failures come back as 0 rather than as a failed check, so a test can also use this to
        // ask whether a device serves yet. A granted login has a session other than 0, which keeps
        // the two apart.
        if (!c.connect_to(sim.device(i).address, sim.device(i).port))
            return 0;
        c.send(1000, login_body(sim.device(i).user, hash_of(sim.device(i).password)));
        const auto reply = c.read();
        if (!reply || reply->id != 1001 || reply_json(reply->payload).value("Ret").toInt() != 100)
            return 0;
        return reply->session;
    }

    // Logs in to device i and starts an upload there; returns the session id (0 on failure).
    quint32 upload_started(raw_client& c, int i)
    {
        const quint32 session = logged_in(c, i);
        if (session == 0)
            return 0;
        // The start carries the session of the login. Once it is answered the connection is ready
        // for the first chunk, with sequence 0.
        c.send(1520, compact({{"Name", "OPSystemUpgrade"}}), session);
        const auto reply = c.read();
        return reply && reply->id == 1521 ? session : 0;
    }

    // Logs in to device 0 and has it reboot: the answer comes, then the device closes the link.
    void reboot_device_0()
    {
        raw_client c;
        const quint32 session = logged_in(c, 0);
        // A failed ASSERT leaves only this helper, not the test that called it; callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(session, 0u);
        c.send(1450, compact({{"Name", "OPMachine"}, {"OPMachine", QJsonObject{{"Action", "Reboot"}}}}), session);
        const auto reply = c.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id, 1451);
        EXPECT_EQ(reply_json(reply->payload).value("Ret").toInt(), 100);
        // Seeing the link closed before returning means that a caller's next connection is made
        // after the device has let go of this one.
        EXPECT_TRUE(c.closed_by_peer());
    }

    devsim_fixture sim;
};

TEST_F(devsim_protocol, login_gives_a_session_for_the_right_hash_and_203_otherwise)
{
    struct row {
        QString user, password;
        int ret;
    };
    // A wrong password, an empty one and an unknown user with a right password all get the same
    // 203, so the answer does not tell which part was wrong.
    const QList<row> rows{
        {"admin", sim.device(0).password, 100},
        {"admin", "wrong", 203},
        {"admin", "", 203},
        {"root", sim.device(0).password, 203},
    };
    QSet<quint32> sessions;
    for (const row& r : rows) {
        SCOPED_TRACE(r.user.toStdString() + "/" + r.password.toStdString());
        // A new connection for each row, so that a granted login cannot carry over to the next
        // one.
        raw_client c;
        ASSERT_TRUE(c.connect_to(sim.device(0).address, sim.device(0).port));
        c.send(1000, login_body(r.user, hash_of(r.password)));
        const auto reply = c.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id, 1001);
        const QJsonObject body = reply_json(reply->payload);
        EXPECT_EQ(body.value("Ret").toInt(), r.ret);
        if (r.ret == 100) {
            EXPECT_NE(reply->session, 0u);
            // The body repeats the header's session as text with eight upper-case hex digits:
            // session 26 would read 0x0000001A.
            EXPECT_EQ(body.value("SessionID").toString(), QString::asprintf("0x%08X", reply->session));
            sessions.insert(reply->session);
        } else {
            EXPECT_EQ(reply->session, 0u);
        }
    }
    // Refused logins are recorded too, in the order they came: four rows give four entries, the
    // first with 100 and the second with 203.
    const QJsonArray logins = sim.record("dev1").value("logins").toArray();
    ASSERT_EQ(logins.size(), rows.size());
    EXPECT_EQ(logins.at(0).toObject().value("ret").toInt(), 100);
    EXPECT_EQ(logins.at(1).toObject().value("ret").toInt(), 203);
}

TEST_F(devsim_protocol, each_reply_has_the_request_id_plus_one_and_json_ended_by_one_nul)
{
    raw_client c;
    const quint32 session = logged_in(c, 1);
    ASSERT_NE(session, 0u);
    const auto& dev = sim.device(1);
    struct row {
        const char* what;
        quint16 id;
        QByteArray body;
        int ret;
        // Left empty where Ret alone matters. It is tested before the call, since calling an empty
        // std::function throws.
        std::function<void(const QJsonObject&)> check;
    };
    // The order of the rows matters: the location is read as English, then set, then read back as
    // Russian, all on one connection. The import's body has a NUL inside, so its length of 9 is
    // given; without it the text would end after "raw".
    const QList<row> rows{
        {"system info", 1020, compact({{"Name", "SystemInfo"}}), 100,
         [&](const QJsonObject& o) {
             const QJsonObject info = o.value("SystemInfo").toObject();
             EXPECT_EQ(info.value("SerialNo").toString(), dev.serial);
             EXPECT_EQ(info.value("HardWare").toString(), dev.hardware);
             EXPECT_EQ(info.value("SoftWareVersion").toString(), dev.version);
             EXPECT_EQ(info.value("BuildTime").toString(), dev.build_time);
         }},
        {"network settings", 1042, compact({{"Name", "NetWork.NetCommon"}}), 100,
         [&](const QJsonObject& o) {
             const QJsonObject nc = o.value("NetWork.NetCommon").toObject();
             EXPECT_EQ(nc.value("HostIP").toString(), address_hex(dev.address));
             EXPECT_EQ(nc.value("TCPPort").toInt(), dev.port);
             EXPECT_EQ(nc.value("MAC").toString(), dev.mac);
         }},
        {"location", 1042, compact({{"Name", "General.Location"}}), 100,
         [](const QJsonObject& o) {
             EXPECT_EQ(o.value("General.Location").toObject().value("Language").toString(), "English");
         }},
        {"unknown configuration", 1042, compact({{"Name", "No.Such"}}), 607, {}},
        {"location set",
         1040,
         compact({{"Name", "General.Location"}, {"General.Location", QJsonObject{{"Language", "Russian"}}}}),
         100,
         {}},
        {"location after the set", 1042, compact({{"Name", "General.Location"}}), 100,
         [](const QJsonObject& o) {
             EXPECT_EQ(o.value("General.Location").toObject().value("Language").toString(), "Russian");
         }},
        {"set that is no JSON", 1040, QByteArray("{\"Name\":"), 608, {}},
        {"configuration import", 1540, QByteArray("raw\0bytes", 9), 603, {}},
        {"unknown message", 1234, compact({{"Name", "X"}}), 101, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        c.send(r.id, r.body, session);
        const auto reply = c.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->head, 0xFF);
        EXPECT_EQ(reply->version, 1);
        EXPECT_EQ(reply->id, r.id + 1);
        EXPECT_EQ(reply->session, session);
        // The length field counts every byte after the header, the closing NUL included.
        EXPECT_EQ(reply->length, quint32(reply->payload.size()));
        const QJsonObject body = reply_json(reply->payload);
        // An empty object would read as Ret 0 below, so the test ends here and shows the raw
        // payload instead.
        ASSERT_FALSE(body.isEmpty()) << reply->payload.toStdString();
        EXPECT_EQ(body.value("Ret").toInt(), r.ret);
        if (r.check)
            r.check(body);
    }
    const QJsonObject record = sim.record(dev.id);
    const QJsonArray imports = record.value("imports").toArray();
    // The import was refused with 603 and is recorded all the same, with the 9 bytes of its body.
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports.at(0).toObject().value("size").toInt(), 9);
    const QJsonArray sets = record.value("configs_set").toArray();
    // Two rows send 1040, the location and the broken JSON. Both are recorded, the refused one as
    // well, and the location comes first.
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets.at(0).toObject().value("name").toString(), "General.Location");
}

TEST_F(devsim_protocol, requests_before_login_are_refused)
{
    raw_client c;
    ASSERT_TRUE(c.connect_to(sim.device(0).address, sim.device(0).port));
    // No session is given because there has been no login. The refusal is a normal reply with the
    // matching id 1021, not silence.
    c.send(1020, compact({{"Name", "SystemInfo"}}));
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 1021);
    EXPECT_EQ(reply_json(reply->payload).value("Ret").toInt(), 101);
    EXPECT_FALSE(sim.record("dev1").value("messages").toArray().at(0).toObject().value("logged_in").toBool());
}

TEST_F(devsim_protocol, upload_of_65537_bytes_is_acknowledged_and_recorded_with_its_md5)
{
    raw_client c;
    const quint32 session = logged_in(c, 0);
    ASSERT_NE(session, 0u);
    // The size is two full chunks of 32768 and one byte, so the last chunk is the smallest there
    // can be.
    QByteArray image(65537, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + i / 256) & 0xFF);

    c.send(1520,
           compact({{"Name", "OPSystemUpgrade"},
                    {"OPSystemUpgrade", QJsonObject{{"Action", "Start"}, {"Type", "System"}}}}),
           session);
    auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 1521);
    EXPECT_EQ(reply_json(reply->payload).value("Ret").toInt(), 100);

    quint32 seq = 0;
    // Each chunk waits for its 1523 before the next one goes out. The offsets are 0, 32768 and
    // 65536, where mid() cuts the last chunk to one byte, and seq ends at 3.
    for (int at = 0; at < image.size(); at += 32768, ++seq) {
        c.send(1522, image.mid(at, 32768), session, seq);
        reply = c.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id, 1523);
        EXPECT_EQ(reply_json(reply->payload).value("Ret").toInt(), 100);
    }
    // The end of the upload is a message of its own: no body, the next sequence, 3, and the last
    // argument set to 1. It is answered like a chunk.
    c.send(1522, {}, session, seq, 1);
    reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 1523);
    EXPECT_EQ(reply_json(reply->payload).value("Ret").toInt(), 100);

    QList<int> progress;
    // The device sends these without being asked. The list is tested for being empty first,
    // because back() needs an element.
    while (progress.isEmpty() || progress.back() != 515) {
        reply = c.read();
        ASSERT_TRUE(reply) << "progress stopped after " << progress.size() << " messages";
        EXPECT_EQ(reply->id, 1524);
        EXPECT_EQ(reply->session, session);
        progress.append(reply_json(reply->payload).value("Ret").toInt());
    }
    EXPECT_EQ(progress, (QList<int>{20, 40, 60, 80, 100, 515}));
    // After 515 the device restarts, which ends the connection.
    EXPECT_TRUE(c.closed_by_peer());

    // The end message has a sequence but is not counted as a chunk: three chunks with 0, 1 and 2,
    // then the end with 3.
    const QJsonObject upload = sim.record("dev1").value("upload").toObject();
    EXPECT_EQ(upload.value("bytes").toInt(), 65537);
    EXPECT_EQ(upload.value("chunks").toArray(), (QJsonArray{32768, 32768, 1}));
    EXPECT_EQ(upload.value("sequences").toArray(), (QJsonArray{0, 1, 2}));
    EXPECT_TRUE(upload.value("end_seen").toBool());
    EXPECT_EQ(upload.value("end_sequence").toInt(), 3);
    EXPECT_TRUE(upload.value("complete").toBool());
    EXPECT_EQ(upload.value("md5").toString(),
              QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex()));
    // The restart after the upload counts as a reboot although no reboot was requested.
    EXPECT_EQ(sim.record("dev1").value("reboots").toInt(), 1);
}

TEST_F(devsim_protocol, device_drops_the_connection_after_the_configured_chunks)
{
    // With a limit of 1 the first chunk is still answered, and the second one meets the closed
    // link.
    ASSERT_TRUE(sim.set_faults("dev2", {{"drop_after_chunks", 1}}));
    raw_client c;
    const quint32 session = upload_started(c, 1);
    ASSERT_NE(session, 0u);
    c.send(1522, QByteArray(32768, 'a'), session, 0);
    const auto first = c.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1523);
    c.send(1522, QByteArray(32768, 'b'), session, 1);
    EXPECT_FALSE(c.read(1000));
    EXPECT_TRUE(c.closed_by_peer());

    const QJsonObject upload = sim.record("dev2").value("upload").toObject();
    EXPECT_TRUE(upload.value("dropped").toBool());
    EXPECT_FALSE(upload.value("complete").toBool());
    // Only the answered chunk is in the record; the one sent into the drop leaves no trace in the
    // list.
    EXPECT_EQ(upload.value("chunks").toArray(), QJsonArray{32768});
}

// A client that gave up on a device quiet after the upload closes the link: the record tells how
// long the device had been quiet then, so a run can tell a starved simulator from a client that
// left too early.
TEST_F(devsim_protocol, record_tells_how_long_the_device_was_quiet_when_the_client_left_after_the_upload)
{
    // In the first case the next report is a minute away, so none comes in the 300 ms the client
    // waits. In the second the reports 10 and 20 come 5 ms apart and the list ends without 515, so
    // the device falls quiet after two.
    const struct {
        const char* name;
        QJsonObject faults;
        int client_waits_ms;  // for the next message before it leaves
        int progress_seen;
    } cases[] = {
        {"quiet installer", {{"progress_interval_ms", 60000}}, 300, 0},
        {"installer that stops reporting", {{"progress", QJsonArray{10, 20}}, {"progress_interval_ms", 5}}, 300, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault stays in force until it is changed or cleared, so each case starts from none.
        ASSERT_TRUE(sim.clear_faults("dev3"));
        ASSERT_TRUE(sim.set_faults("dev3", c.faults));
        raw_client client;
        const quint32 session = upload_started(client, 2);
        ASSERT_NE(session, 0u);
        client.send(1522, QByteArray(100, 'a'), session, 0);
        ASSERT_TRUE(client.read());
        client.send(1522, {}, session, 1, 1);
        const auto end_answer = client.read();
        ASSERT_TRUE(end_answer);
        EXPECT_EQ(end_answer->id, 1523);
        for (int i = 0; i < c.progress_seen; ++i) {
            const auto progress = client.read();
            ASSERT_TRUE(progress);
            EXPECT_EQ(progress->id, 1524);
        }
        // Checked while the client is still connected: the time of closing has no value until the
        // link ends.
        EXPECT_TRUE(sim.record("dev3").value("upload").toObject().value("closed_ms").isNull());

        QElapsedTimer quiet;
        quiet.start();
        EXPECT_FALSE(client.read(c.client_waits_ms));
        // The time is taken before the abort, so the device cannot see the link close sooner than
        // this after its last message.
        const qint64 waited = quiet.elapsed();
        client.socket().abort();

        QJsonObject upload;
        QElapsedTimer deadline;
        deadline.start();
        // The device notices the closing in its own time, so the record is asked again until it
        // shows it, for up to 30 seconds.
        do
            upload = sim.record("dev3").value("upload").toObject();
        while (upload.value("closed_ms").isNull() && deadline.elapsed() < 30000);
        ASSERT_FALSE(upload.value("closed_ms").isNull());
        const QJsonArray sent = upload.value("progress_ms").toArray();
        EXPECT_EQ(sent.size(), c.progress_seen);
        // Without a report the quiet counts from 0. With reports at 5 and 10 ms and a wait of 300
        // ms, closed_ms must be at least 310. The client's clock starts only after the last report
        // has arrived, so its wait cannot be the longer of the two.
        const double last_sent = sent.isEmpty() ? 0 : sent.last().toDouble();
        EXPECT_GE(upload.value("closed_ms").toDouble() - last_sent, double(waited));
    }
}

TEST_F(devsim_protocol, faults_set_at_run_time_shape_the_replies)
{
    raw_client c;
    const quint32 session = logged_in(c, 2);
    ASSERT_NE(session, 0u);
    const QByteArray info = compact({{"Name", "SystemInfo"}});

    // The reply without faults is kept, to be compared with the split one and with the one after
    // the faults are cleared.
    c.send(1020, info, session);
    const auto plain = c.read();
    ASSERT_TRUE(plain);

    ASSERT_TRUE(sim.set_faults("dev3", {{"silence", QJsonArray{1020}}}));
    c.send(1020, info, session);
    EXPECT_FALSE(c.read(700)) << "a silenced request must get no answer";

    // An empty list ends the silence. Pieces of 16 bytes cut even the 20-byte header in two, and
    // the 30 ms between them keep them from arriving in one read.
    ASSERT_TRUE(
        sim.set_faults("dev3", {{"silence", QJsonArray{}}, {"split", QJsonObject{{"size", 16}, {"delay_ms", 30}}}}));
    c.send(1020, info, session);
    const auto split = c.read();
    ASSERT_TRUE(split);
    EXPECT_GT(split->reads, 2) << "a split reply arrives in several pieces";
    EXPECT_EQ(split->payload, plain->payload);

    // A null value takes the earlier fault away, so that only the new one shapes the next reply.
    ASSERT_TRUE(
        sim.set_faults("dev3", {{"split", QJsonValue()}, {"oversized", QJsonObject{{"ids", QJsonArray{1020}}}}}));
    c.send(1020, info, session);
    const auto oversized = c.read();
    ASSERT_TRUE(oversized);
    // The reply is longer than the 32768 bytes a request may carry, yet its header is truthful: as
    // many bytes arrive as it states.
    EXPECT_GT(oversized->length, 32768u);
    EXPECT_EQ(oversized->payload.size(), int(oversized->length));

    // The key is the id of the request as text, so only replies to 1040 get the 603.
    ASSERT_TRUE(sim.set_faults("dev3", {{"oversized", QJsonValue()}, {"ret", QJsonObject{{"1040", 603}}}}));
    c.send(1040, compact({{"Name", "General.Location"}, {"General.Location", QJsonObject{{"WorkDay", 3}}}}), session);
    const auto set = c.read();
    ASSERT_TRUE(set);
    EXPECT_EQ(reply_json(set->payload).value("Ret").toInt(), 603);

    ASSERT_TRUE(sim.clear_faults("dev3"));
    c.send(1020, info, session);
    const auto again = c.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->payload, plain->payload);

    int recorded = 0;
    // The comparison adds 1 for each message with id 1020 and 0 for the others.
    for (const QJsonValue& m : sim.record("dev3").value("messages").toArray())
        recorded += m.toObject().value("id").toInt() == 1020;
    // The plain, the silenced, the split, the oversized and the last request make five: a silenced
    // request is recorded even though it gets no answer.
    EXPECT_EQ(recorded, 5);
    // An unknown fault name is refused, so a misspelt one in a test does not pass unnoticed.
    EXPECT_FALSE(sim.set_faults("dev3", {{"no_such_fault", 1}}));
}

TEST_F(devsim_protocol, held_requests_are_answered_in_order_once_released_and_others_pass_them)
{
    raw_client c;
    const quint32 session = logged_in(c, 2);
    ASSERT_NE(session, 0u);
    ASSERT_TRUE(sim.set_faults("dev3", {{"hold", QJsonArray{1020}}}));
    const QByteArray info = compact({{"Name", "SystemInfo"}});
    // The two held requests are alike but for their sequences, 7 and 8, which the replies repeat;
    // that is how their order is seen below.
    c.send(1020, info, session, 7);
    c.send(1020, info, session, 8);
    c.send(1042, compact({{"Name", "General.Location"}}), session, 9);
    const auto passed = c.read();
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->id, 1043) << "a request of another id is answered past the held ones";
    int recorded = 0;
    for (const QJsonValue& m : sim.record("dev3").value("messages").toArray())
        recorded += m.toObject().value("id").toInt() == 1020;
    EXPECT_EQ(recorded, 2) << "held requests are recorded as they come";

    // Emptying the list releases what was held on the open connection; nothing is sent again.
    ASSERT_TRUE(sim.set_faults("dev3", {{"hold", QJsonArray{}}}));
    for (const quint32 sequence : {7u, 8u}) {
        const auto answer = c.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->id, 1021);
        EXPECT_EQ(answer->sequence, sequence);
        EXPECT_EQ(reply_json(answer->payload).value("Ret").toInt(), 100);
    }
}

TEST_F(devsim_protocol, malformed_input_closes_only_that_connection)
{
    // Each input breaks one rule. The first has a true length but a head of 0x00 where 0xFF
    // belongs; the second must be turned away by its header alone, since no body follows; the
    // third is one byte longer than the chunks that the upload test sends.
    const QList<QByteArray> inputs{
        raw_header(1000, 10, 0, 0, 0, 1, 0x00) + QByteArray(10, 'x'),  // bad head
        raw_header(1000, 0xFFFFFFFFu),  // absurd length
        raw_header(1522, 32769) + QByteArray(32769, 'x'),  // one byte over the limit
    };
    for (const QByteArray& input : inputs) {
        raw_client bad;
        ASSERT_TRUE(bad.connect_to(sim.device(0).address, sim.device(0).port));
        bad.send_bytes(input);
        EXPECT_TRUE(bad.closed_by_peer());
    }
    {
        // The block ends the client's life here, with 7 of the header's 20 bytes sent, before the
        // next client connects.
        raw_client gone;  // leaves half a header behind
        ASSERT_TRUE(gone.connect_to(sim.device(0).address, sim.device(0).port));
        gone.send_bytes(raw_header(1000, 100).left(7));
    }
    raw_client good;
    EXPECT_NE(logged_in(good, 0), 0u);
    // Three entries for the three bad inputs: the header that was cut short by the client's
    // leaving is not counted as malformed.
    EXPECT_EQ(sim.record("dev1").value("malformed").toArray().size(), inputs.size());
}

TEST_F(devsim_protocol, device_refuses_connections_during_reboot_silence_then_returns)
{
    ASSERT_TRUE(sim.set_faults("dev1", {{"reboot_silence_s", 1.0}}));
    ASSERT_NO_FATAL_FAILURE(reboot_device_0());

    raw_client during;
    // The 300 ms allowed for connecting lie well inside the one second of silence.
    EXPECT_FALSE(during.connect_to(sim.device(0).address, sim.device(0).port, 300));
    QElapsedTimer clock;
    clock.start();
    bool back = false;
    // Each turn uses a new connection, and logged_in gives 0 while the device refuses, so the loop
    // simply tries again. The long limit is for a busy machine and not a measure of the silence.
    while (!back && clock.elapsed() < 60000) {
        raw_client after;
        back = logged_in(after, 0) != 0;
        if (!back)
            QThread::msleep(100);
    }
    EXPECT_TRUE(back);
    // Still one reboot: the refused attempts in between add none.
    EXPECT_EQ(sim.record("dev1").value("reboots").toInt(), 1);
}

TEST_F(devsim_protocol, device_rebooting_without_silence_serves_a_client_that_reconnects_at_once)
{
    ASSERT_NO_FATAL_FAILURE(reboot_device_0());
    // A single attempt, with no loop as in the test above: the device has no moment in which it
    // turns a client away.
    raw_client again;
    EXPECT_NE(logged_in(again, 0), 0u) << "the first attempt is served";
    EXPECT_EQ(sim.record("dev1").value("reboots").toInt(), 1);
}

TEST_F(devsim_protocol, reset_with_an_address_fault_moves_the_device)
{
    const QString to = sim.device(0).address.section('.', 0, 2) + ".200";
    ASSERT_TRUE(sim.set_faults("dev1", {{"reset_address", to}}));
    raw_client c;
    const quint32 session = logged_in(c, 0);
    ASSERT_NE(session, 0u);
    // The reset has the same message id as a reboot and is told apart by its name. The answer
    // still comes over the old address, and then the link closes.
    c.send(1450, compact({{"Name", "OPDefaultConfig"}, {"OPDefaultConfig", QJsonObject{{"NetCommon", true}}}}),
           session);
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 1451);
    EXPECT_TRUE(c.closed_by_peer());

    raw_client old_place;
    EXPECT_FALSE(old_place.connect_to(sim.device(0).address, sim.device(0).port, 500));
    raw_client new_place;
    ASSERT_TRUE(new_place.connect_to(to, sim.device(0).port));
    const QJsonObject state = sim.state("dev1");
    EXPECT_EQ(state.value("address").toString(), to);
    // The device's place and its own network settings must agree, or a client that reads the
    // settings would be sent to the old address.
    EXPECT_EQ(state.value("net_common").toObject().value("HostIP").toString(), address_hex(to));
    EXPECT_EQ(sim.record("dev1").value("resets").toArray().size(), 1);
}

TEST_F(devsim_protocol, change_to_an_address_outside_loopback_leaves_the_device_unreachable)
{
    raw_client c;
    const quint32 session = logged_in(c, 0);
    ASSERT_NE(session, 0u);
    c.send(1040,
           compact({{"Name", "NetWork.NetCommon"},
                    {"NetWork.NetCommon", QJsonObject{{"HostIP", "0x00000000"}, {"TCPPort", 34999}}}}),
           session);
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply_json(reply->payload).value("Ret").toInt(), 100);
    EXPECT_TRUE(c.closed_by_peer());

    // Read from the kernel's table rather than by connecting: another program on the machine
    // may listen on 127.0.0.1 at this port, which says nothing about devsim.
    EXPECT_FALSE(listens_on_any_address(34999)) << "devsim must never listen on 0.0.0.0";
    const QJsonArray moves = sim.record("dev1").value("moves").toArray();
    ASSERT_EQ(moves.size(), 1);
    EXPECT_FALSE(moves.at(0).toObject().value("ok").toBool());
}

TEST_F(devsim_protocol, search_by_unicast_on_loopback_answers_in_each_variant)
{
    struct row {
        const char* variant;
        bool parses_as_json;  // without repairing leading zeros
        bool at_least_100_bytes;
        bool nul_terminated;
    };
    // The variants differ in what a reader must cope with: two do not parse as they stand, one is
    // under 100 bytes and one lacks the closing NUL. The last two leave the form of the text
    // intact.
    const QList<row> rows{
        {"compact", true, true, true},   {"numbers", true, true, true},        {"leading_zeros", false, true, true},
        {"no_nul", true, true, false},   {"short", true, false, true},         {"malformed", false, true, true},
        {"no_serial", true, true, true}, {"no_credentials", true, true, true},
    };
    const auto& dev = sim.device(1);
    QUdpSocket udp;
    // Port 0 lets the system pick a free port; the device answers to wherever the request came
    // from.
    ASSERT_TRUE(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    for (const row& r : rows) {
        SCOPED_TRACE(r.variant);
        ASSERT_TRUE(sim.set_faults(dev.id, {{"discovery", r.variant}}));
        udp.writeDatagram(raw_header(1530, 0, 0, 0, 0, 0), QHostAddress(dev.address), 34569);
        ASSERT_TRUE(udp.waitForReadyRead(30000));
        QByteArray data(int(udp.pendingDatagramSize()), '\0');
        QHostAddress from;
        udp.readDatagram(data.data(), data.size(), &from);
        EXPECT_EQ(from.toString(), dev.address);
        ASSERT_GE(data.size(), 20);
        const raw_message m = parse_raw(data);
        EXPECT_EQ(m.id, 1531);
        // In an answer the length covers the closing NUL where there is one, unlike the network
        // change requests in these tests, whose length leaves it out.
        EXPECT_EQ(m.length, quint32(data.size() - 20));
        EXPECT_EQ(data.size() >= 100, r.at_least_100_bytes);
        EXPECT_EQ(data.endsWith('\0'), r.nul_terminated);
        QByteArray text = m.payload;
        // QJsonDocument takes a NUL after the object for stray text and would refuse the whole
        // document.
        if (text.endsWith('\0'))
            text.chop(1);
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        EXPECT_EQ(doc.isObject(), r.parses_as_json) << text.toStdString();
        if (QByteArray(r.variant) == "leading_zeros") {
            EXPECT_TRUE(text.contains("\"DeviceType\" : 00,"));
            EXPECT_TRUE(text.contains(": 010,"));
            // Every leading zero stands before a comma, where a repairing reader can drop it.
            QString repaired = QString::fromUtf8(text);
            // The first pattern is for a single digit and turns ": 00," into ": 0,"; the second is
            // for longer numbers and turns ": 010," into ": 10,". Neither alone would repair both.
            repaired.replace(QRegularExpression(QStringLiteral(":(\\s?)0+(\\d),")), QStringLiteral(":\\1\\2,"));
            repaired.replace(QRegularExpression(QStringLiteral(":(\\s?)0+([1-9]\\d*),")), QStringLiteral(":\\1\\2,"));
            EXPECT_TRUE(QJsonDocument::fromJson(repaired.toUtf8()).isObject()) << repaired.toStdString();
        }
        if (QByteArray(r.variant) == "compact") {
            const QJsonObject nc = doc.object().value("NetWork.NetCommon").toObject();
            EXPECT_EQ(nc.value("MAC").toString(), dev.mac);
            EXPECT_EQ(nc.value("SN").toString(), dev.serial);
            EXPECT_EQ(nc.value("HostIP").toString(), address_hex(dev.address));
            // The answer carries the password's hash, in the form a login takes, and not the
            // password.
            EXPECT_EQ(nc.value("Password").toString(), hash_of(dev.password));
        }
    }
    EXPECT_EQ(sim.record(dev.id).value("datagrams").toArray().size(), rows.size());
}

TEST_F(devsim_protocol, network_change_for_its_mac_moves_the_device)
{
    const auto& dev = sim.device(2);
    const QString to = dev.address.section('.', 0, 2) + ".201";
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // The two changes differ in nothing but the MAC, so the MAC alone decides whether the device
    // answers.
    auto change = [&](const QString& mac) {
        QByteArray text = QJsonDocument(QJsonObject{{"HostIP", address_hex(to)},
                                                    {"TCPPort", 34570},
                                                    {"MAC", mac},
                                                    {"Username", "admin"},
                                                    {"Password", dev.password}})
                              .toJson();
        QByteArray datagram = raw_header(1532, quint32(text.size()), 0, 0, 0, 0) + text + '\0';
        udp.writeDatagram(datagram, QHostAddress(dev.address), 34569);
    };
    // The foreign MAC goes first, while the device is still at its old address; after its own
    // change it would no longer be reached there.
    change(QStringLiteral("00:00:00:00:00:01"));
    EXPECT_FALSE(udp.waitForReadyRead(500)) << "another device's change gets no answer";

    // Sent in upper case, since the device must know its MAC whichever case the letters have.
    change(dev.mac.toUpper());
    ASSERT_TRUE(udp.waitForReadyRead(30000));
    QByteArray data(int(udp.pendingDatagramSize()), '\0');
    udp.readDatagram(data.data(), data.size());
    ASSERT_GE(data.size(), 20);
    const raw_message m = parse_raw(data);
    EXPECT_EQ(m.id, 1533);
    EXPECT_EQ(reply_json(m.payload).value("Ret").toInt(), 100);

    raw_client c;
    EXPECT_TRUE(c.connect_to(to, 34570)) << "the device listens at its new address once it has answered";
    EXPECT_EQ(sim.state(dev.id).value("address").toString(), to);
}

}  // namespace

namespace {

// One whole upload over its own connection; returns an empty text on success, else what failed.
std::string upload_image(const test_support::devsim_device& dev, const QByteArray& image)
{
    // Runs on threads of the load test, so it names the step that failed in a text and leaves the
    // checking to the test's own thread.
    raw_client c;
    if (!c.connect_to(dev.address, dev.port, 10000))
        return "connect";
    c.send(1000, login_body(dev.user, hash_of(dev.password)));
    const auto login = c.read(15000);
    if (!login || reply_json(login->payload).value("Ret").toInt() != 100)
        return "login";
    const quint32 session = login->session;
    c.send(1520, compact({{"Name", "OPSystemUpgrade"}}), session);
    if (!c.read(15000))
        return "start";
    quint32 seq = 0;
    for (int at = 0; at < image.size(); at += 32768, ++seq) {
        c.send(1522, image.mid(at, 32768), session, seq);
        const auto ack = c.read(15000);
        // The text holds the sequence, so a failure at the fourth chunk reads "chunk 3".
        if (!ack || ack->id != 1523)
            return "chunk " + std::to_string(seq);
    }
    c.send(1522, {}, session, seq, 1);
    // Other reports, such as the 50 of the load test, are read and passed over until 515 comes.
    // The 15 seconds hold for each read, so a device that falls silent ends the loop.
    for (;;) {
        const auto m = c.read(15000);
        if (!m)
            return "progress";
        if (m->id == 1524 && reply_json(m->payload).value("Ret").toInt() == 515)
            return {};
    }
}

// The names of the simulator's threads that serve devices.
QStringList worker_threads_of(qint64 pid)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // Linux keeps one folder here for each thread of the process, with the thread's name and a
    // line break in comm. A thread that ends between the listing and the opening is passed over.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly)) {
            const QString name = QString::fromUtf8(comm.readAll()).trimmed();
            if (name.startsWith(QLatin1String("devsim worker")))
                names.append(name);
        }
    }
    return names;
}

// Whether a record's upload holds together: its byte count is the sum of its chunks, and each
// chunk has its sequence. A record read while another thread changes the upload would not.
bool upload_is_whole(const QJsonObject& record)
{
    const QJsonValue v = record.value("upload");
    // Null means that no upload has begun on the device, which leaves nothing to disagree.
    if (v.isNull())
        return true;
    const QJsonObject upload = v.toObject();
    const QJsonArray chunks = upload.value("chunks").toArray();
    qint64 sum = 0;
    for (const QJsonValue c : chunks)
        sum += c.toInt();
    // For example, 65537 bytes with the chunks 32768, 32768 and 1 hold together if there are also
    // three sequences.
    return sum == qint64(upload.value("bytes").toDouble()) &&
        chunks.size() == upload.value("sequences").toArray().size();
}

}  // namespace

TEST(devsim_load, a_hundred_devices_served_by_several_threads_take_concurrent_4_mib_uploads)
{
    devsim_fixture sim;
    // One report and then 515, without pauses, so that the time goes into the uploads and not into
    // the pretended installation.
    ASSERT_TRUE(sim.start_random(100, [](QList<test_support::devsim_device>& list) {
        for (auto& d : list)
            d.faults = QJsonObject{{"progress", QJsonArray{50, 515}}, {"progress_interval_ms", 0}};
    })) << sim.error().toStdString();
    // With a single serving thread the check for torn records below would prove nothing.
    EXPECT_GE(worker_threads_of(sim.process_id()).size(), 2);
    // 4 << 20 is 4194304 bytes, or 128 chunks of 32768 for each device.
    QByteArray image(4 << 20, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i ^ (i >> 11)) & 0xFF);

    // Sized before the threads start, so that each one writes its own element, the vector does not
    // grow under them and no lock is needed.
    std::vector<std::string> results(100);
    std::atomic<int> running{100};
    QList<QThread*> threads;
    for (int i = 0; i < 100; ++i) {
        // The index is captured by value, because the loop changes i while the thread runs; the
        // rest is shared by reference and outlives the threads, which are waited for below.
        threads.append(QThread::create([&, i] {
            results[size_t(i)] = upload_image(sim.device(i), image);
            // Counted down after the result is stored, on failure as well, so the loop below ends
            // however the uploads go.
            --running;
        }));
        threads.back()->start();
    }
    // The control channel reads and changes the devices while other threads serve their uploads.
    int torn = 0;
    // Goes round the devices, again from the first after the hundredth, for as long as an upload
    // is running.
    for (int round = 0; running > 0; ++round) {
        const QString id = sim.device(round % 100).id;
        if (!upload_is_whole(sim.record(id)))
            ++torn;
        // The value is the one already in force: this makes a change go through while the uploads
        // run, without altering how the device behaves.
        EXPECT_TRUE(sim.set_faults(id, QJsonObject{{"progress_interval_ms", 0}}));
        EXPECT_TRUE(sim.state(id).value("open_connections").isDouble());
    }
    // A QThread must have finished before it is deleted, and the results are read only after the
    // last one has.
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    EXPECT_EQ(torn, 0);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // An empty text is success; otherwise the message names the step at which the upload
        // stopped.
        EXPECT_EQ(results[size_t(i)], "");
        const QJsonObject record = sim.record(sim.device(i).id);
        const QJsonObject upload = record.value("upload").toObject();
        EXPECT_EQ(upload.value("bytes").toInt(), image.size());
        EXPECT_EQ(upload.value("md5").toString(), md5);
        EXPECT_TRUE(upload_is_whole(record));
    }
}

// A recording sent without pauses, each message queuing the next, leaves the device's requests
// their turn: a stop that came with the start ends the sending long before its end.
TEST_F(devsim_protocol, a_stop_sent_with_the_start_of_a_long_recording_ends_its_sending)
{
    // The recording has to be given to the device as it starts, so the fixture's three devices are
    // stopped and one takes their place.
    sim.stop();
    // 20,000 audio units one a message, no start code inside them.
    QByteArray recording;
    // The length 8 is given because the bytes begin with NUL and would otherwise read as an empty
    // text. With the 12 filler bytes a unit has 20, which makes 400,000 bytes in all.
    for (int i = 0; i < 20000; ++i)
        recording += QByteArray("\x00\x00\x01\xFA\x0E\x02\x0C\x00", 8) + QByteArray(12, '\x55');
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("recording.std")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(recording) == recording.size());
    // Closing writes out what is still buffered, so the simulator finds the whole file when it
    // starts.
    file.close();
    ASSERT_TRUE(sim.start_random(1, [&](QList<test_support::devsim_device>& devices) {
        devices[0].media = QJsonObject{{"recording", file.fileName()}, {"whole_units", true}};
    })) << sim.error().toStdString();
    raw_client command;
    const quint32 session = logged_in(command, 0);
    ASSERT_NE(session, 0u);
    // A second connection, claimed with 1424 under the session of the first, is kept apart for the
    // recording, while start and stop go over the command connection.
    raw_client link;
    ASSERT_TRUE(link.connect_to(sim.device(0).address, sim.device(0).port));
    link.send(1424, compact({{"Name", "OPPlayBack"}}), session);
    const auto claimed = link.read();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->id, 1425);
    // Builds the message as plain bytes, header and body, so that two of them can be joined into
    // one write.
    const auto request = [&](const char* action) {
        const QByteArray body = compact(
            {{"Name", "OPPlayBack"},
             {"OPPlayBack", QJsonObject{{"Action", action}, {"Parameter", QJsonObject{{"PlayMode", "ByName"}}}}}});
        return raw_header(1420, quint32(body.size()), session) + body;
    };
    // Both in one write: the device reads them together.
    command.send_bytes(request("DownloadStart") + request("DownloadStop"));
    // One 1421 for each of the two requests. Both must be read before the record is asked, since
    // only the second shows that the stop was handled.
    for (int i = 0; i < 2; ++i) {
        const auto answer = command.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->id, 1421);
    }
    // The stop is answered: what the device sends of the recording is decided.
    const QJsonArray events = sim.record(sim.device(0).id).value("media").toArray();
    QStringList seen;
    for (const QJsonValue& event : events)
        seen << event.toObject().value("event").toString();
    EXPECT_TRUE(seen.contains("DownloadStart") && seen.contains("DownloadStop")) << seen.join(' ').toStdString();
    EXPECT_FALSE(seen.contains("recording_sent")) << "the whole recording was made before the stop was read";
}
