/*
 * Tests the device search at three depths. First, byte arrays shaped like discovery answers go
 * straight into scanner::read_answer, and plain text into fix_leading_zeros, without any network.
 * Then searches with a limit of zero check how a run starts and ends. Last, full searches run on
 * the scanner's own thread against simulated devices in a private network namespace, while a
 * recorder on the test thread collects the queued signals. A test therefore sees results only
 * while it runs its event loop through the recorder's waits.
 */
#include "device/scanner.h"

#include "device/netip/md5.h"
#include "device/netip/packet.h"
#include "support/devsim_fixture.h"
#include "support/private_namespace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <atomic>
#include <thread>
#include <unistd.h>

using test_support::devsim_device;
using test_support::devsim_fixture;
using test_support::in_private_namespace;

namespace {

// A device's answer: any 20-byte header, then the text and whatever the device appends.
QByteArray answer(const QByteArray& text, std::uint16_t message_id = 1531)
{
    netip::packet header(message_id);
    char bytes[netip::packet::header_size] = {};
    std::size_t size = sizeof bytes;
    // size goes in as the room available and comes back as the bytes written, which is the full
    // 20-byte header here.
    header.serialize(bytes, size);
    return QByteArray(bytes, static_cast<int>(size)) + text;
}

// The same answer padded with spaces inside the JSON text to exactly `total` bytes.
QByteArray answer_of_size(const QByteArray& json, int total)
{
    QByteArray text = json;
    // The spaces follow the closing brace, where JSON allows them. The small text below has 61
    // characters, so a total of 99 needs 99 - 20 - 61 = 18 spaces. A total smaller than header and
    // text adds none, and the result is then longer than asked for.
    const int pad = total - static_cast<int>(netip::packet::header_size) - json.size();
    text.append(QByteArray(pad > 0 ? pad : 0, ' '));
    return answer(text);
}

// Addresses are hex text with the first octet in the lowest byte: 0x0A01A8C0 is C0 A8 01 0A read
// from the low end, which is 192.168.1.10.
const QByteArray full_json =
    R"({"NetWork.NetCommon":{"GateWay":"0x0101A8C0","HostIP":"0x0A01A8C0","HostName":"cam-1","HttpPort":80,)"
    R"("MAC":"00:12:31:aa:bb:01","MaxBps":0,"MonMode":"TCP","Password":"tlJwpbo6","SN":"SN0001",)"
    R"("SSLPort":8443,"Submask":"0x00FFFFFF","TCPMaxConn":10,"TCPPort":34567,"TransferPlan":"Quality",)"
    R"("UDPPort":34568,"UseHSDownLoad":false,"Username":"admin"},"Ret":100,"SessionID":"0x00000000"})";

// The fields that read_answer is expected to set outside the network record. A password counts as
// encrypted when the answer brings a non-empty one.
struct expected_device {
    QString mac;
    std::uint16_t port;
    QString user;
    QString password;
    bool password_encrypted;
    bool text_numbers;
};

struct answer_case {
    const char* name;
    QByteArray bytes;
    std::optional<expected_device> expected;  // nullopt: the answer is refused
};

std::vector<answer_case> answer_cases()
{
    // The zero-padded numbers all stand before commas, so they can be repaired and 034567 becomes
    // 34567. The empty user name has to come out as the default "admin".
    QByteArray leading_zeros =
        R"({ "NetWork.NetCommon" : { "ChannelNum" : 01, "HostIP" : "0x0A01A8C0", "HttpPort" : 0080, )"
        R"("MAC" : "00:12:31:aa:bb:02", "MaxBps" : 000, "MonMode" : 0, "Password" : "", "TCPMaxConn" : 010, )"
        R"("TCPPort" : 034567, "TransferPlan" : 1, "UDPPort" : 034568, "Username" : "" }, "Ret" : 100 })";
    // Here the padded port stands before a closing brace, where the repair does not reach, so the
    // text stays invalid JSON and the answer is refused.
    QByteArray zero_port_last = R"({"NetWork.NetCommon":{"HostName":"cam-with-padding-text","MAC":"00:12:31:aa:bb:03",)"
                                R"("Username":"root","TCPPort":034567}})";
    // 12345678901 does not fit a signed 32-bit number, so the repair rewrites it as 0. The answer
    // is still accepted, with port 0.
    QByteArray eleven_digits = R"({"NetWork.NetCommon":{"MAC":"00:12:31:aa:bb:04","TCPPort":12345678901,)"
                               R"("HostName":"long-number-device","Username":"u","Password":"p"}})";
    // The settings' name appears only as a value, not as a key, so a plain text search for it
    // would be misled. The padding lifts the answer over the 100-byte minimum, so that it is
    // refused for its content and not for its size.
    QByteArray no_settings =
        R"({"Ret":100,"SessionID":"0x00000000","Name":"NetWork.NetCommon","padding":")" + QByteArray(60, 'p') + R"("})";
    QByteArray settings_not_object =
        R"({"NetWork.NetCommon":"00:12:31:aa:bb:05","padding":")" + QByteArray(60, 'p') + R"("})";
    QByteArray malformed =
        R"({"NetWork.NetCommon":{"HostIP":"0x0A01A8C0","HostName":"cam","MAC":)" + QByteArray(100, 'x') + '\0';
    const QByteArray small = R"({"NetWork.NetCommon":{"MAC":"00:12:31:aa:bb:06","TCPPort":1}})";

    // The text_numbers flag is true here and false for the zero-padded answer, although both give
    // HostIP as text. What differs is that this one names MonMode and TransferPlan in words where
    // the other uses numbers.
    const expected_device full{"00:12:31:aa:bb:01", 34567, "admin", "tlJwpbo6", true, true};
    return {
        {"complete_answer_with_nul", answer(full_json + '\0'), full},
        {"answer_without_nul_ends_at_datagram_end", answer(full_json), full},
        {"bytes_after_the_nul_are_ignored", answer(full_json + '\0' + "}}garbage{{"), full},
        {"header_is_not_looked_at", answer(full_json + '\0', 1530), full},
        {"leading_zeros_before_commas_are_repaired", answer(leading_zeros + '\0'),
         expected_device{"00:12:31:aa:bb:02", 34567, "admin", "", false, false}},
        {"leading_zero_before_closing_brace_is_refused", answer(zero_port_last + '\0'), std::nullopt},
        {"eleven_digit_number_becomes_zero", answer(eleven_digits + '\0'),
         expected_device{"00:12:31:aa:bb:04", 0, "u", "p", true, false}},
        {"answer_of_99_bytes_is_refused", answer_of_size(small, 99), std::nullopt},
        {"answer_of_100_bytes_is_read", answer_of_size(small, 100),
         expected_device{"00:12:31:aa:bb:06", 1, "admin", "", false, false}},
        {"header_alone_is_refused", answer(QByteArray()), std::nullopt},
        {"nul_right_behind_header_is_refused", answer(QByteArray(100, '\0')), std::nullopt},
        {"truncated_json_is_refused", answer(malformed), std::nullopt},
        {"json_without_network_settings_is_refused", answer(no_settings + '\0'), std::nullopt},
        {"network_settings_that_are_no_object_are_refused", answer(settings_not_object + '\0'), std::nullopt},
        {"invalid_utf8_text_is_refused", answer(QByteArray(120, '\xff')), std::nullopt},
    };
}

TEST(scanner_answer, answers_are_read_or_refused)
{
    // One reader takes all the answers in turn, so a refused one must not affect how the next is
    // read.
    scanner reader;
    for (const answer_case& c : answer_cases()) {
        SCOPED_TRACE(c.name);
        device dev;
        // read_answer must leave the host alone, even when the answer itself carries a HostIP. The
        // preset text shows whether it was overwritten.
        dev.host = QStringLiteral("kept");
        const bool ok = reader.read_answer(c.bytes.constData(), static_cast<std::size_t>(c.bytes.size()), dev);
        ASSERT_EQ(ok, c.expected.has_value());
        if (!ok)
            continue;
        const expected_device& e = *c.expected;
        EXPECT_EQ(dev.mac.to_string(), e.mac);
        EXPECT_EQ(dev.port, e.port);
        EXPECT_EQ(dev.user, e.user);
        EXPECT_EQ(dev.password, e.password);
        EXPECT_EQ(dev.password_encrypted, e.password_encrypted);
        EXPECT_EQ(dev.net_text_numbers, e.text_numbers);
        EXPECT_EQ(dev.host, QStringLiteral("kept"));
        // Reading an answer does not set the kind either; a device that comes out of a real search
        // has kind 0 instead.
        EXPECT_EQ(dev.kind, device::no_data_kind);
    }
}

TEST(scanner_answer, complete_answer_fills_the_network_record)
{
    scanner reader;
    const QByteArray bytes = answer(full_json + '\0');
    device dev;
    ASSERT_TRUE(reader.read_answer(bytes.constData(), static_cast<std::size_t>(bytes.size()), dev));
    EXPECT_EQ(fixed_field_text(dev.net.HostName), QStringLiteral("cam-1"));
    EXPECT_EQ(fixed_field_text(dev.net.SN), QStringLiteral("SN0001"));
    EXPECT_EQ(fixed_field_text(dev.net.MAC), QStringLiteral("00:12:31:aa:bb:01"));
    // QHostAddress takes the number with the first octet in the highest byte, so the record must
    // hold 0xC0A8010A, the reverse of the byte order in the text 0x0A01A8C0.
    EXPECT_EQ(QHostAddress(dev.net.HostIP).toString(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(QHostAddress(dev.net.Submask).toString(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(dev.net.HttpPort, 80);
    EXPECT_EQ(dev.net.SSLPort, 8443);
    EXPECT_EQ(dev.net.UDPPort, 34568);
    EXPECT_EQ(dev.net.TCPMaxConn, 10);
    // The answer says "Quality", and the record stores that word as the number 1.
    EXPECT_EQ(dev.net.TransferPlan, 1);
}

TEST(scanner_answer, refused_answer_leaves_no_earlier_network_record_behind)
{
    scanner reader;
    const QByteArray good = answer(full_json + '\0');
    // Long enough to pass the size check, but its braces are never closed, so it is refused only
    // once its JSON is read.
    const QByteArray bad = answer(R"({"NetWork.NetCommon":{"MAC":"00:12:31:aa:bb:07",)" + QByteArray(100, ' '));
    device dev;
    ASSERT_TRUE(reader.read_answer(good.constData(), static_cast<std::size_t>(good.size()), dev));
    ASSERT_FALSE(reader.read_answer(bad.constData(), static_cast<std::size_t>(bad.size()), dev));
    const SDK_CONFIG_NET_COMMON_V2 zero{};
    // The device was filled by the good answer just before, so the refused one must reset the
    // record. Comparing all its bytes with a zeroed record also catches a field that no test
    // names.
    EXPECT_EQ(std::memcmp(&dev.net, &zero, sizeof zero), 0);
}

TEST(scanner_answer, refused_answer_is_logged_without_credentials)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("blackbox.log"));
    auto box = make_blackbox(path.toStdString());
    box->set_quiet(1);
    ASSERT_TRUE(box->open());
    scanner reader;
    reader.attach_blackbox(box);

    const QByteArray good = answer(full_json + '\0');
    // The password comes before the place where the JSON breaks, so a log line that quoted the
    // refused text would reveal it.
    const QByteArray bad = answer(R"({"NetWork.NetCommon":{"Password":"tlJwpbo6","MAC":)" + QByteArray(100, '!'));
    device dev;
    EXPECT_TRUE(reader.read_answer(good.constData(), static_cast<std::size_t>(good.size()), dev));
    EXPECT_FALSE(reader.read_answer(bad.constData(), static_cast<std::size_t>(bad.size()), dev));
    // The test's own pointer and the scanner's attachment are both given up before the file is
    // read, so that neither is still writing to it.
    box.reset();
    reader.attach_blackbox(nullptr);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.contains("JSON assignment failed"));
    // Covers the accepted answer as well as the refused one, since both carried this password.
    EXPECT_FALSE(log.contains("tlJwpbo6"));
}

struct zeros_case {
    const char* text;
    const char* expected;
};

TEST(scanner_leading_zeros, numbers_before_commas_are_rewritten)
{
    // Digits are rewritten only between a colon, with at most one whitespace character behind it,
    // and a comma that follows at once. Two spaces, a minus sign, a fraction, a closing brace or
    // an array therefore leave the text alone. Quotes are not looked at, so "x:012,y" changes
    // inside a string too. Values up to 2147483647 are kept, and larger ones become 0.
    const zeros_case cases[] = {
        {R"({"a": 08, "b": 1})", R"({"a": 8, "b": 1})"},
        {R"({"a":00,"b":2})", R"({"a":0,"b":2})"},
        {R"({"a": 08})", R"({"a": 08})"},
        {R"({"a": 12345678901, "b": 1})", R"({"a": 0, "b": 1})"},
        {R"({"a": 2147483647, "b": 1})", R"({"a": 2147483647, "b": 1})"},
        {R"({"a": 2147483648, "b": 1})", R"({"a": 0, "b": 1})"},
        {R"({"a": 0000000000007, "b": 1})", R"({"a": 7, "b": 1})"},
        {R"({"a": -05, "b": 1})", R"({"a": -05, "b": 1})"},
        {R"({"a":  05, "b": 1})", R"({"a":  05, "b": 1})"},
        {"{\"a\":\t007,\"b\":1}", "{\"a\":\t7,\"b\":1}"},
        {"{\"a\":\n007,\"b\":1}", "{\"a\":\n7,\"b\":1}"},
        {R"({"a": 05 , "b": 1})", R"({"a": 05 , "b": 1})"},
        {R"({"a": 1.05, "b": 1})", R"({"a": 1.05, "b": 1})"},
        {R"(:01,:002,:0003,)", R"(:1,:2,:3,)"},
        {R"({"s":"x:012,y", "b": 1})", R"({"s":"x:12,y", "b": 1})"},
        {R"([01, 02])", R"([01, 02])"},
        {"", ""},
        {":,", ":,"},
        {":0,", ":0,"},
    };
    for (const zeros_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scanner::fix_leading_zeros(QString::fromUtf8(c.text)).toStdString(), std::string(c.expected));
    }
}

// Collects the scanner's signals on the test thread, where they arrive queued.
class scan_record : public QObject {
public:
    // The record lives on the test thread and is the context object of the connections, so signals
    // from the scanner's thread are queued and the lambdas run here. The lists need no lock for
    // that reason, but they fill only while this thread processes events.
    explicit scan_record(scanner& s)
    {
        connect(&s, &scanner::device_found, this, [this](const mac& address, const device& dev) {
            found_macs.append(address);
            found.append(dev);
        });
        connect(&s, &scanner::device_lost, this, [this](const mac& address) { lost.append(address); });
        connect(&s, &scanner::done, this, [this](bool interrupted) { done.append(interrupted); });
    }

    // Runs the test thread's events until pred holds or the time is up.
    static bool wait_until(const std::function<bool()>& pred, int timeout_ms)
    {
        // The condition is tested before the time, so one that already holds succeeds without
        // running any events. A nested loop then runs for 20 ms at a turn, and a timeout can be
        // noticed about one turn late.
        QElapsedTimer clock;
        clock.start();
        while (!pred()) {
            if (clock.elapsed() > timeout_ms)
                return false;
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // Holds as soon as any run has finished, so a second run on the same record has to wait for a
    // second entry in done instead.
    bool wait_done(int timeout_ms = 30000)
    {
        return wait_until([this] { return !done.isEmpty(); }, timeout_ms);
    }

    int found_count(const QString& address) const
    {
        int n = 0;
        for (const mac& m : found_macs)
            n += m.to_string() == address ? 1 : 0;
        return n;
    }

    // found_macs and found grow together, so the same index means the same device in both.
    QList<mac> found_macs;
    QList<device> found;
    QList<mac> lost;
    QList<bool> done;
};

TEST(scanner_run, continuous_search_with_limit_zero_runs_no_round)
{
    scanner s;
    scan_record record(s);
    // The limit counts devices, and zero is already reached at the start, so the search ends
    // normally: done carries false, not an interruption.
    s.scan_continuous(0);
    ASSERT_TRUE(record.wait_done());
    EXPECT_EQ(record.done, QList<bool>{false});
    EXPECT_TRUE(record.found.isEmpty());
    EXPECT_TRUE(s.is_continuous());
    // done is reported by the running thread, so its arrival does not prove that the thread has
    // ended. Only after wait can is_running be relied on to be false.
    ASSERT_TRUE(s.wait(30000));
    EXPECT_FALSE(s.is_running());
}

TEST(scanner_run, interrupt_while_idle_is_cleared_when_a_search_starts)
{
    // Limit 0 runs no round, so nothing is broadcast here.
    scanner s;
    scan_record record(s);
    // There is no search to stop yet. If the request were remembered, the search started next
    // would report done with true.
    s.interrupt();
    s.scan_continuous(0);
    ASSERT_TRUE(record.wait_done());
    EXPECT_EQ(record.done, QList<bool>{false});
    EXPECT_TRUE(record.found.isEmpty());
}

// The buffer is zeroed first, and fromLatin1 reads up to the first NUL, so just the text of the
// hash is returned.
QString password_hash(const QString& password)
{
    char out[64] = {};
    make_password_hash(out, password.toUtf8().constData());
    return QString::fromLatin1(out);
}

const QJsonObject broadcast_discovery{{"any", true}, {"broadcast_answers", true}};

// Discovery against simulated devices by real broadcast, inside a private network namespace.
class scanner_in_namespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves the function and keeps the test body from running, so the scanner
        // and the record, still null at this point, are not used.
        if (!in_private_namespace())
            GTEST_SKIP() << "broadcasts only inside a private network namespace: run under tools/netns-run";
        ASSERT_TRUE(dir.isValid());
        log_path = dir.filePath(QStringLiteral("blackbox.log"));
        box = make_blackbox(log_path.toStdString());
        box->set_quiet(1);
        ASSERT_TRUE(box->open());
        s = std::make_unique<scanner>();
        s->attach_blackbox(box);
        // The record is connected before a test can start a search, so it misses no signal.
        record = std::make_unique<scan_record>(*s);
    }

    // adjust may change the devices before they start. The result is returned as well as checked,
    // because a failed EXPECT does not stop a test; callers wrap the call in ASSERT_TRUE.
    bool start(int n, const std::function<void(QList<devsim_device>&)>& adjust = {})
    {
        const bool ok = sim.start_random(n, adjust, broadcast_discovery);
        EXPECT_TRUE(ok) << sim.error().toStdString();
        return ok;
    }

    QByteArray log_text() const
    {
        QFile file(log_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // No device password, plain or hashed, ever reaches the session log.
    void expect_no_password_logged() const
    {
        const QByteArray log = log_text();
        for (const devsim_device& d : sim.devices()) {
            EXPECT_FALSE(log.contains(d.password.toUtf8())) << d.id.toStdString();
            // The answers carry the hash and not the plain password, so the hash is what a
            // careless log line would contain.
            EXPECT_FALSE(log.contains(password_hash(d.password).toUtf8())) << d.id.toStdString();
        }
    }

    // Members are destroyed in reverse order: first the record, then the scanner, which ends its
    // thread while the simulated devices and the log still exist, and last the directory that
    // holds the log file. Moving a member can break this.
    QTemporaryDir dir;
    QString log_path;
    std::shared_ptr<blackbox> box;
    devsim_fixture sim;
    std::unique_ptr<scanner> s;
    std::unique_ptr<scan_record> record;
};

TEST_F(scanner_in_namespace, one_round_finds_every_device)
{
    ASSERT_TRUE(start(8));
    s->scan_once();
    ASSERT_TRUE(record->wait_done());
    EXPECT_EQ(record->done, QList<bool>{false});
    EXPECT_FALSE(s->is_continuous());

    ASSERT_EQ(record->found.size(), 8);
    const QMap<mac, device> known = s->devices();
    ASSERT_EQ(known.size(), 8);
    for (const devsim_device& d : sim.devices()) {
        SCOPED_TRACE(d.id.toStdString());
        // The count comes from the signals and the map from the scanner itself, so a device
        // reported twice would show here even though the map holds it once.
        EXPECT_EQ(record->found_count(d.mac), 1);
        const auto it = known.find(mac(d.mac));
        ASSERT_NE(it, known.end());
        // Both values must be those the simulator really uses for the device.
        EXPECT_EQ(it->host, d.address);
        EXPECT_EQ(it->port, d.port);
        EXPECT_EQ(it->kind, 0);
        EXPECT_EQ(it->user, d.user);
        EXPECT_EQ(it->password, password_hash(d.password));
        EXPECT_TRUE(it->password_encrypted);
        EXPECT_EQ(fixed_field_text(it->net.MAC), d.mac);
        EXPECT_EQ(fixed_field_text(it->net.SN), d.serial);
    }
    expect_no_password_logged();
}

TEST_F(scanner_in_namespace, short_and_malformed_answers_are_skipped)
{
    // Of the seven devices, number 1 answers too briefly and number 2 with broken JSON, so five
    // remain. Numbers 3 to 5 answer oddly but readably, and 0 and 6 have no fault.
    ASSERT_TRUE(start(7, [](QList<devsim_device>& list) {
        list[1].faults = QJsonObject{{"discovery", "short"}};
        list[2].faults = QJsonObject{{"discovery", "malformed"}};
        list[3].faults = QJsonObject{{"discovery", "leading_zeros"}};
        list[4].faults = QJsonObject{{"discovery", "no_nul"}};
        list[5].faults = QJsonObject{{"discovery", "no_credentials"}};
    }));
    s->scan_once();
    ASSERT_TRUE(record->wait_done());

    const QMap<mac, device> known = s->devices();
    EXPECT_EQ(known.size(), 5);
    EXPECT_EQ(record->found.size(), 5);
    EXPECT_FALSE(known.contains(mac(sim.device(1).mac)));
    EXPECT_FALSE(known.contains(mac(sim.device(2).mac)));
    for (int i : {0, 3, 4, 5, 6}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(known.contains(mac(sim.device(i).mac)));
        EXPECT_EQ(known.value(mac(sim.device(i).mac)).port, 34567);
        EXPECT_EQ(known.value(mac(sim.device(i).mac)).host, sim.device(i).address);
    }
    const device anonymous = known.value(mac(sim.device(5).mac));
    // Without credentials in the answer the user falls back to "admin" with an empty password,
    // which does not count as encrypted.
    EXPECT_EQ(anonymous.user, QStringLiteral("admin"));
    EXPECT_TRUE(anonymous.password.isEmpty());
    EXPECT_FALSE(anonymous.password_encrypted);

    const QByteArray log = log_text();
    EXPECT_TRUE(log.contains("JSON assignment failed"));
    // The log text is Russian and says "too small"; the bytes are compared as they stand in this
    // source file, so its encoding must match the log's.
    EXPECT_TRUE(log.contains("слишком мала"));
    expect_no_password_logged();
}

TEST_F(scanner_in_namespace, device_that_stops_answering_is_reported_lost)
{
    ASSERT_TRUE(start(5));
    // The limit of 100 is far above the five devices, so the search goes on until it is
    // interrupted.
    s->scan_continuous(100);
    ASSERT_TRUE(record->wait_until([&] { return record->found.size() == 5; }, 60000));
    const mac silent(sim.device(2).mac);
    // 1530 is the id of the search request, 0x05FA, sent as FA 05. The device is silenced only
    // after it has been found, because one that was never found cannot be reported lost.
    ASSERT_TRUE(sim.set_faults(sim.device(2).id, QJsonObject{{"silence", QJsonArray{1530}}}));

    ASSERT_TRUE(record->wait_until([&] { return !record->lost.isEmpty(); }, 60000));
    EXPECT_EQ(record->lost, QList<mac>{silent});
    const QMap<mac, device> known = s->devices();
    EXPECT_EQ(known.size(), 4);
    EXPECT_FALSE(known.contains(silent));
    EXPECT_TRUE(s->is_running());

    s->interrupt();
    ASSERT_TRUE(record->wait_done());
    // An interrupted search reports true, where one that ends by itself reports false.
    EXPECT_EQ(record->done, QList<bool>{true});
    // Devices that kept answering through several rounds were reported found only once.
    EXPECT_EQ(record->found.size(), 5);
    EXPECT_EQ(record->lost.size(), 1);
    expect_no_password_logged();
}

TEST_F(scanner_in_namespace, continuous_search_ends_when_the_limit_is_reached)
{
    ASSERT_TRUE(start(6));
    // The limit counts devices, not rounds: the search stops at the third device although six
    // would answer, and that is a normal end.
    s->scan_continuous(3);
    ASSERT_TRUE(record->wait_done());
    EXPECT_EQ(record->done, QList<bool>{false});
    EXPECT_EQ(record->found.size(), 3);
    EXPECT_EQ(s->devices().size(), 3);
    EXPECT_TRUE(record->lost.isEmpty());
}

TEST_F(scanner_in_namespace, two_answers_with_one_mac_give_one_device)
{
    // Devices are kept by their MAC, so four devices with one shared address give three entries,
    // and the second answer with that address is not announced again.
    ASSERT_TRUE(start(4, [](QList<devsim_device>& list) { list[3].mac = list[0].mac; }));
    s->scan_once();
    ASSERT_TRUE(record->wait_done());
    EXPECT_EQ(record->found_count(sim.device(0).mac), 1);
    EXPECT_EQ(record->found.size(), 3);
    EXPECT_EQ(s->devices().size(), 3);
}

// Sends 20-byte search requests to the search port every few milliseconds, as another tool
// searching the same network would, until destroyed.
class search_flood {
public:
    search_flood()
        : worker_([this] {
              QUdpSocket socket;
              const netip::packet search = netip::packet::discovery_datagram();
              char bytes[netip::packet::header_size] = {};
              std::size_t size = sizeof bytes;
              search.serialize(bytes, size);
              while (!stop_) {
                  // Sent over loopback to the port the scanner itself listens on, so the scanner
                  // keeps receiving datagrams that are not answers.
                  socket.writeDatagram(bytes, static_cast<qint64>(size), QHostAddress::LocalHost, scanner::search_port);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~search_flood()
    {
        // The flag must be set before the join, or the loop would never end and the join would
        // wait forever.
        stop_ = true;
        worker_.join();
    }

private:
    // Declared before the thread, because members are built in this order and the thread reads the
    // flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

TEST_F(scanner_in_namespace, a_round_ends_at_its_time_while_datagrams_keep_coming)
{
    ASSERT_TRUE(start(2));
    // Ten seconds: long against the devices' answers, which the round must take in.
    s->set_round_limit_ms(10000);
    // The flood starts before the search, so there is no quiet moment in which the round could end
    // for lack of traffic.
    search_flood flood;
    QElapsedTimer elapsed;
    elapsed.start();
    s->scan_once();
    ASSERT_TRUE(record->wait_done(60000)) << "the round never ended";
    EXPECT_LT(elapsed.elapsed(), 30000);
    EXPECT_EQ(record->done, QList<bool>{false});
    // The flood must neither crowd out the two real answers nor be taken for a device itself.
    EXPECT_EQ(s->devices().size(), 2);
}

TEST_F(scanner_in_namespace, interrupt_ends_a_running_round_within_a_second)
{
    ASSERT_TRUE(start(5));
    // Rounds that never end by themselves: datagrams keep coming for ten minutes of each round.
    s->set_round_limit_ms(600000);
    search_flood flood;
    s->scan_continuous(100);
    // Waiting for all five devices makes sure that the round is well under way when the clock
    // starts and the interrupt is sent.
    ASSERT_TRUE(record->wait_until([&] { return record->found.size() == 5; }, 60000));
    QElapsedTimer elapsed;
    elapsed.start();
    s->interrupt();
    ASSERT_TRUE(record->wait_done(60000));
    // Within a step of its waits (a quarter of a second), with room for a busy machine.
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(record->done, QList<bool>{true});
    // A cut round has not heard everyone: nobody is reported lost by it.
    EXPECT_TRUE(record->lost.isEmpty());
}

TEST_F(scanner_in_namespace, interrupt_right_after_the_start_ends_the_single_round)
{
    ASSERT_TRUE(start(5));
    s->scan_once();
    // Here the interrupt follows the start, so it must take effect. If the flag were cleared only
    // later, on the new thread, this request could be lost and done would carry false.
    s->interrupt();
    ASSERT_TRUE(record->wait_done());
    EXPECT_EQ(record->done, QList<bool>{true});
    EXPECT_TRUE(record->lost.isEmpty());
}

TEST_F(scanner_in_namespace, new_run_starts_from_an_empty_device_list)
{
    ASSERT_TRUE(start(4));
    s->scan_once();
    ASSERT_TRUE(record->wait_done());
    ASSERT_EQ(s->devices().size(), 4);
    // The first run's thread has to be finished before the same scanner is started again; done
    // alone does not show that.
    ASSERT_TRUE(s->wait(30000));

    ASSERT_TRUE(sim.set_faults(sim.device(0).id, QJsonObject{{"silence", QJsonArray{1530}}}));
    s->scan_once();
    // wait_done would return at once here, because done still holds the entry of the first run.
    ASSERT_TRUE(record->wait_until([&] { return record->done.size() == 2; }, 60000));
    EXPECT_EQ(s->devices().size(), 3);
    // Every device of the new run is new to it, and the silent one is simply absent, not lost.
    EXPECT_EQ(record->found.size(), 4 + 3);
    EXPECT_TRUE(record->lost.isEmpty());
}

TEST_F(scanner_in_namespace, destroying_a_running_scanner_ends_its_thread)
{
    ASSERT_TRUE(start(3));
    s->scan_continuous(100);
    ASSERT_TRUE(record->wait_until([&] { return record->found.size() == 3; }, 60000));
    // Removing the record first disconnects it, so the scanner is destroyed while it is still
    // searching and with nobody listening.
    record.reset();
    // The destructor has to stop the search and wait for its thread. If it did not, the test would
    // hang or crash here instead of reaching the next line.
    s.reset();
    SUCCEED();
}

}  // namespace
