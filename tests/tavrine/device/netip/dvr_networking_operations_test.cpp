#include "tavrine/device/netip/dvr_networking_fixture.h"

#include "device/netip/messages.h"
#include "support/loopback_listener.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using netip_tests::netip_client;
using progress_type = dvr_networking::upgrade_task_progress_type;

namespace {

QByteArray firmware_of(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return bytes;
}

// The firmware supplier and progress sink that the legacy back-end hands to an upgrade.
struct upload_run {
    explicit upload_run(QByteArray image) : firmware(std::move(image)) { }

    bool run(dvr_networking& client)
    {
        return client.upgrade_firmware(
            [this](char* buffer, std::uint64_t offset, std::uint64_t& length) {
                const auto size = static_cast<std::uint64_t>(firmware.size());
                if (buffer == nullptr && offset == 0 && length == 0) {
                    length = size;
                    return true;
                }
                if (offset > size)
                    return false;
                length = std::min(length, size - offset);
                std::memcpy(buffer, firmware.constData() + offset, length);
                return true;
            },
            [this](progress_type kind, std::uint8_t value) {
                (kind == progress_type::sending ? sending : upgrading).push_back(value);
            });
    }

    QByteArray firmware;
    std::vector<int> sending;
    std::vector<int> upgrading;
};

std::vector<int> ints(const QJsonValue& array)
{
    std::vector<int> out;
    for (const QJsonValue& v : array.toArray())
        out.push_back(v.toInt());
    return out;
}

}  // namespace

TEST_F(netip_client, system_info_reads_the_four_texts)
{
    start_logged_in();
    QString serial, hardware, version, build_time;
    ASSERT_TRUE(client->system_info(serial, hardware, version, build_time));
    EXPECT_EQ(serial, device().serial);
    EXPECT_EQ(hardware, device().hardware);
    EXPECT_EQ(version, device().version);
    EXPECT_EQ(build_time, device().build_time);
}

TEST(dvr_networking_system_info, reply_reader_needs_all_four_members)
{
    const struct {
        const char* json;
        bool ok;
    } cases[] = {
        {R"({"Ret":100,"SystemInfo":{"SerialNo":"S","HardWare":"H","SoftWareVersion":"V","BuildTime":"B"}})", true},
        {R"({"SystemInfo":{"SerialNo":"S","HardWare":"H","SoftWareVersion":"V"}})", false},
        {R"({"SystemInfo":{"HardWare":"H","SoftWareVersion":"V","BuildTime":"B"}})", false},
        {R"({"SystemInfo":"S"})", false},
        {R"({"Ret":100})", false},
        {R"([1,2])", false},
        {"", false},
    };
    for (const auto& c : cases) {
        QString serial = "s0", hardware = "h0", version = "v0", build_time = "b0";
        const QByteArray payload = QByteArray(c.json) + '\0';
        EXPECT_EQ(dvr_networking::parse_system_info(payload, serial, hardware, version, build_time), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(serial + hardware + version + build_time, "SHVB");
        } else {
            EXPECT_EQ(serial + hardware + version + build_time, "s0h0v0b0");
        }
    }
    QString a, b, c, d;
    EXPECT_FALSE(dvr_networking::parse_system_info(QByteArray(), a, b, c, d));
}

TEST_F(netip_client, system_info_fails_when_the_device_refuses_it)
{
    start_logged_in();
    ASSERT_TRUE(set_faults({{"ret", QJsonObject{{"1020", 607}}}}));
    client->set_timeouts(netip_tests::silence_timeouts());
    QString serial, hardware, version, build_time;
    EXPECT_FALSE(client->system_info(serial, hardware, version, build_time));
}

TEST_F(netip_client, net_common_is_read_and_written_back_changed)
{
    start_logged_in();
    SDK_CONFIG_NET_COMMON_V2 net{};
    ASSERT_TRUE(client->get_net_common(net));
    EXPECT_EQ(net.TCPPort, device().port);
    EXPECT_EQ(net.HostIP, QHostAddress(device().address).toIPv4Address());
    EXPECT_EQ(QString::fromLatin1(net.MAC), device().mac);

    net.TransferPlan = 2;
    std::strcpy(net.HostName, "renamed");
    ASSERT_TRUE(client->set_net_common(net));
    const QJsonObject state = devsim.state(id()).value("net_common").toObject();
    EXPECT_EQ(state.value("TransferPlan").toString(), "Fluency");
    EXPECT_EQ(state.value("HostName").toString(), "renamed");

    const QJsonArray sets = record().value("configs_set").toArray();
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets[0].toObject().value("name").toString(), "NetWork.NetCommon");
    EXPECT_EQ(sets[0].toObject().value("value").toObject().value("MonMode").toString(), "TCP");
}

TEST_F(netip_client, configuration_reads_fail_when_the_device_refuses)
{
    start_logged_in();
    ASSERT_TRUE(set_faults({{"ret", QJsonObject{{"1042", 607}}}}));
    client->set_timeouts(netip_tests::silence_timeouts());
    SDK_CONFIG_NET_COMMON_V2 net{};
    location_settings location{};
    EXPECT_FALSE(client->get_net_common(net));
    EXPECT_FALSE(client->get_location(location));
    EXPECT_EQ(log_text().count("Failed to execute the request"), 2);
}

TEST_F(netip_client, configuration_writes_fail_when_the_device_refuses)
{
    start_logged_in();
    SDK_CONFIG_NET_COMMON_V2 net{};
    location_settings location{};
    ASSERT_TRUE(client->get_net_common(net));
    ASSERT_TRUE(client->get_location(location));
    ASSERT_TRUE(set_faults({{"ret", QJsonObject{{"1040", 608}}}}));
    client->set_timeouts(netip_tests::silence_timeouts());
    EXPECT_FALSE(client->set_net_common(net));
    EXPECT_FALSE(client->set_location(location));
    EXPECT_FALSE(client->set_dhcp(1));
    EXPECT_EQ(log_text().count("Failed to execute\n"), 2);
}

TEST_F(netip_client, location_language_is_read_and_written_back)
{
    start_logged_in([](test_support::devsim_device& d) { d.location = QJsonObject{{"Language", "Russian"}}; });
    location_settings location{};
    ASSERT_TRUE(client->get_location(location));
    EXPECT_EQ(location.Language, 6);
    location.Language = 0;
    ASSERT_TRUE(client->set_location(location));
    EXPECT_EQ(devsim.state(id()).value("location").toObject().value("Language").toString(), "English");
}

TEST_F(netip_client, dhcp_request_names_four_interfaces_with_one_setting)
{
    start_logged_in();
    for (int enable : {1, 0}) {
        ASSERT_TRUE(client->set_dhcp(enable));
        const QJsonArray sets = record().value("configs_set").toArray();
        ASSERT_FALSE(sets.isEmpty());
        const QJsonObject last = sets.last().toObject();
        EXPECT_EQ(last.value("name").toString(), "NetWork.DHCP");
        const QJsonArray interfaces = last.value("value").toArray();
        ASSERT_EQ(interfaces.size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(interfaces[i].toObject().value("Interface").toString(), QString("eth%1").arg(i));
            EXPECT_EQ(interfaces[i].toObject().value("Enable").toBool(), enable != 0);
        }
    }
}

TEST_F(netip_client, reset_sends_one_flag_per_section_bit)
{
    start_logged_in();
    const struct {
        unsigned mask;
        std::vector<QString> set;
    } cases[] = {
        {16, {"NetCommon"}},
        {1023,
         {"General", "Encode", "Record", "NetServer", "NetCommon", "Alarm", "CommPtz", "Account", "Preview",
          "CameraPARAM"}},
        {1024 | 1, {"General"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(client->reset_configuration(c.mask));
        const QJsonObject sections = record().value("resets").toArray().last().toObject();
        EXPECT_EQ(sections.size(), 10);
        int set = 0;
        for (auto it = sections.begin(); it != sections.end(); ++it)
            set += it.value().toBool() ? 1 : 0;
        EXPECT_EQ(set, static_cast<int>(c.set.size())) << c.mask;
        for (const QString& name : c.set)
            EXPECT_TRUE(sections.value(name).toBool()) << name.toStdString();
    }
}

TEST_F(netip_client, reset_counts_as_done_when_the_device_stays_silent)
{
    start_logged_in();
    ASSERT_TRUE(set_faults({{"silence", QJsonArray{1450}}}));
    client->set_timeouts(netip_tests::silence_timeouts());
    EXPECT_TRUE(client->reset_configuration(16));
}

TEST_F(netip_client, reset_fails_when_the_device_refuses)
{
    start_logged_in();
    ASSERT_TRUE(set_faults({{"ret", QJsonObject{{"1450", 607}}}}));
    client->set_timeouts(netip_tests::silence_timeouts());
    EXPECT_FALSE(client->reset_configuration(16));
}

TEST_F(netip_client, config_import_sends_the_file_unchanged_and_needs_ret_603)
{
    start_logged_in();
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QByteArray content = firmware_of(32768);
    file.write(content);
    file.flush();
    ASSERT_TRUE(client->import_configuration(file.fileName()));
    const QJsonArray imports = record().value("imports").toArray();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].toObject().value("size").toInt(), 32768);
    EXPECT_EQ(imports[0].toObject().value("md5").toString(),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));

    // Ret 100 is not the answer an import awaits.
    ASSERT_TRUE(set_faults({{"ret", QJsonObject{{"1540", 100}}}}));
    client->set_timeouts(netip_tests::silence_timeouts());
    EXPECT_FALSE(client->import_configuration(file.fileName()));
    EXPECT_TRUE(log_text().contains("ERROR: Could not execute the request"));
}

TEST_F(netip_client, config_import_of_a_file_larger_than_one_message_sends_nothing)
{
    start_logged_in();
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(firmware_of(32769));
    file.flush();
    EXPECT_FALSE(client->import_configuration(file.fileName()));
    EXPECT_TRUE(log_text().contains("ERROR: Could not assign the data"));
    EXPECT_EQ(received(1540).size(), 0);

    EXPECT_FALSE(client->import_configuration(dir.filePath("missing.cfg")));
    EXPECT_TRUE(log_text().contains(QString("Failed to open the file \"%1\"").arg(dir.filePath("missing.cfg"))));
}

TEST_F(netip_client, reboot_is_answered_and_a_silent_device_fails_it)
{
    start_logged_in();
    ASSERT_TRUE(client->reboot());
    EXPECT_EQ(record().value("reboots").toInt(), 1);

    devsim.stop();
    start_logged_in([](test_support::devsim_device& d) { d.faults = QJsonObject{{"silence", QJsonArray{1450}}}; });
    auto t = netip_tests::patient_timeouts();
    t.reply_ms = 300;
    client->set_timeouts(t);
    EXPECT_FALSE(client->reboot());
    EXPECT_TRUE(log_text().contains("No valid answer found"));
}

TEST_F(netip_client, firmware_upload_sends_exact_chunks_and_the_image_arrives_intact)
{
    const struct {
        int size;
        std::vector<int> chunks;
        std::vector<int> sending;
    } cases[] = {
        {0, {}, {0}},
        {1, {1}, {0, 100}},
        {32768, {32768}, {0, 100}},
        {32769, {32768, 1}, {0, 50, 100}},
        {65537, {32768, 32768, 1}, {0, 33, 66, 100}},
    };
    for (const auto& c : cases) {
        start_logged_in([](test_support::devsim_device& d) {
            d.faults = QJsonObject{{"progress_interval_ms", 5}, {"upgrade_reboot", false}};
        });
        if (HasFatalFailure())
            return;
        upload_run upload(firmware_of(c.size));
        ASSERT_TRUE(upload.run(*client)) << c.size;
        EXPECT_EQ(upload.sending, c.sending) << c.size;
        EXPECT_EQ(upload.upgrading, (std::vector<int>{20, 40, 60, 80, 100, 100}));

        const QJsonObject rec = record().value("upload").toObject();
        EXPECT_EQ(ints(rec.value("chunks")), c.chunks) << c.size;
        std::vector<int> sequences;
        for (int i = 0; i < static_cast<int>(c.chunks.size()); ++i)
            sequences.push_back(i);
        EXPECT_EQ(ints(rec.value("sequences")), sequences);
        EXPECT_TRUE(rec.value("end_seen").toBool());
        EXPECT_EQ(rec.value("end_sequence").toInt(), static_cast<int>(c.chunks.size()));
        EXPECT_EQ(rec.value("md5").toString(),
                  QString::fromLatin1(QCryptographicHash::hash(upload.firmware, QCryptographicHash::Md5).toHex()));

        // Every chunk and the end marker carry the session; only the marker has the end flag.
        const QJsonArray data = received(1522);
        ASSERT_EQ(data.size(), static_cast<int>(c.chunks.size()) + 1);
        for (int i = 0; i < data.size(); ++i) {
            const QJsonObject m = data[i].toObject();
            EXPECT_EQ(static_cast<std::uint32_t>(m.value("session").toDouble()), client->session_id());
            EXPECT_EQ(m.value("end").toInt(), i + 1 == data.size() ? 1 : 0);
        }
        EXPECT_EQ(data.last().toObject().value("size").toInt(), 0);
        devsim.stop();
    }
}

TEST_F(netip_client, firmware_upload_of_several_mebibytes_arrives_intact)
{
    start_logged_in([](test_support::devsim_device& d) { d.faults = QJsonObject{{"progress_interval_ms", 5}}; });
    const int size = 5 * 1024 * 1024 + 12345;
    upload_run upload(firmware_of(size));
    ASSERT_TRUE(upload.run(*client));
    const int chunks = (size + 32767) / 32768;
    ASSERT_EQ(static_cast<int>(upload.sending.size()), chunks + 1);
    for (int n = 1; n <= chunks; ++n)
        EXPECT_EQ(upload.sending[n], 100 * n / chunks);
    const QJsonObject rec = record().value("upload").toObject();
    const std::vector<int> sizes = ints(rec.value("chunks"));
    ASSERT_EQ(static_cast<int>(sizes.size()), chunks);
    EXPECT_EQ(sizes.back(), size - (chunks - 1) * 32768);
    EXPECT_EQ(rec.value("bytes").toInt(), size);
    EXPECT_EQ(rec.value("md5").toString(),
              QString::fromLatin1(QCryptographicHash::hash(upload.firmware, QCryptographicHash::Md5).toHex()));
    EXPECT_TRUE(rec.value("complete").toBool());
}

TEST_F(netip_client, upload_fails_when_device_drops_mid_upload)
{
    start_logged_in([](test_support::devsim_device& d) { d.faults = QJsonObject{{"drop_after_chunks", 1}}; });
    upload_run upload(firmware_of(65537));
    EXPECT_FALSE(upload.run(*client));
    // The first chunk's progress stands; no end marker followed the failed chunk.
    EXPECT_EQ(upload.sending, (std::vector<int>{0, 33}));
    EXPECT_TRUE(upload.upgrading.empty());
    EXPECT_TRUE(log_text().contains("Невозможно выполнить задачу для пакета"));
    EXPECT_FALSE(record().value("upload").toObject().value("end_seen").toBool());
}

TEST_F(netip_client, upgrade_ends_at_once_on_a_device_progress_error)
{
    for (int code : {512, 514, 203}) {
        start_logged_in([&](test_support::devsim_device& d) {
            d.faults = QJsonObject{{"progress", QJsonArray{10, code}}, {"progress_interval_ms", 5}};
        });
        if (HasFatalFailure())
            return;
        upload_run upload(firmware_of(100));
        EXPECT_FALSE(upload.run(*client)) << code;
        // Ended by the code itself, not by a read that gave up waiting for more.
        EXPECT_FALSE(log_text().contains("Socket reading failed")) << code;
        EXPECT_EQ(upload.upgrading, (std::vector<int>{10}));
        EXPECT_TRUE(log_text().contains("Upgrade failed on the device: " + netip::ret_code_text(code)));
        devsim.stop();
    }
}

TEST_F(netip_client, upgrade_fails_when_progress_stops_or_comes_too_slowly)
{
    // One read gives up after 5 s without data: long against each answer of the upload, which the
    // same reads take, and short against progress that stops or comes only every minute.
    const QJsonObject faults[] = {
        {{"silence", QJsonArray{1524}}},
        {{"progress", QJsonArray{10, 20}}, {"progress_interval_ms", 5}},
        {{"progress_interval_ms", 60000}},
    };
    for (const QJsonObject& f : faults) {
        start_logged_in([&](test_support::devsim_device& d) { d.faults = f; });
        if (HasFatalFailure())
            return;
        auto t = netip_tests::patient_timeouts();
        t.read_rounds = 500;
        client->set_timeouts(t);
        upload_run upload(firmware_of(10));
        EXPECT_FALSE(upload.run(*client)) << QJsonDocument(f).toJson().toStdString();
        EXPECT_EQ(upload.sending, (std::vector<int>{0, 100}));
        devsim.stop();
    }
}

// A device may write its image before it answers the end marker, silent meanwhile: that answer
// has the request's own wait, far longer than one read's. Quiet past one read is no failure
// there; quiet past the request's wait is, and is named after the upload.
TEST_F(netip_client, device_quiet_while_it_writes_its_image_before_answering_the_end_marker)
{
    // One read gives up after 2 s without data, long against every other answer of the upload. The
    // request waits a minute for a device quiet 6 s, and 10 s for one quiet 30 s: neither end is
    // near the device's.
    const struct {
        int quiet_ms;
        int reply_ms;
        bool done;
    } cases[] = {{6000, 60000, true}, {30000, 10000, false}};
    for (const auto& c : cases) {
        start_logged_in([&](test_support::devsim_device& d) {
            d.faults = QJsonObject{{"end_answer_delay_ms", c.quiet_ms}, {"progress_interval_ms", 5}};
        });
        if (HasFatalFailure())
            return;
        auto t = netip_tests::patient_timeouts();
        t.read_rounds = 200;
        t.reply_ms = c.reply_ms;
        client->set_timeouts(t);
        upload_run upload(firmware_of(10));
        EXPECT_EQ(upload.run(*client), c.done) << c.quiet_ms;
        EXPECT_EQ(upload.sending, (std::vector<int>{0, 100})) << c.quiet_ms;
        if (c.done) {
            EXPECT_EQ(upload.upgrading, (std::vector<int>{20, 40, 60, 80, 100, 100})) << c.quiet_ms;
            // The device was silent far longer than one read waits (its timer may end a few per
            // cent early).
            const std::vector<int> sent_ms = ints(record().value("upload").toObject().value("progress_ms"));
            ASSERT_FALSE(sent_ms.empty());
            EXPECT_GT(sent_ms.front(), 2 * t.read_rounds * t.read_round_ms);
        } else
            EXPECT_TRUE(client->failure_cause().endsWith("after the upload"))
                << c.quiet_ms << ": " << client->failure_cause().toStdString();
        devsim.stop();
    }
}

TEST_F(netip_client, device_side_install_that_never_finishes_fails_at_its_total_bound)
{
    // Progress keeps coming, so no single read ever gives up: only the total bound ends it.
    QJsonArray endless;
    for (int i = 0; i < 3000; ++i)
        endless.append(50);
    start_logged_in([&](test_support::devsim_device& d) {
        d.faults = QJsonObject{{"progress", endless}, {"progress_interval_ms", 20}};
    });
    // The waits of a single read and reply as they are by default, so that a busy machine's delay
    // ends none of them: only the bound on the whole install is short.
    dvr_networking::timeouts t;
    t.install_total_ms = 1000;
    client->set_timeouts(t);
    upload_run upload(firmware_of(10));
    EXPECT_FALSE(upload.run(*client));
    ASSERT_FALSE(upload.upgrading.empty()) << client->failure_cause().toStdString();
    EXPECT_EQ(upload.upgrading.back(), 50);
    EXPECT_TRUE(log_text().contains("The device did not finish installing the firmware within 1 s"))
        << log_text().toStdString();
    // The bound ended the install, not the end of what the device had to report.
    const std::vector<int> sent_ms = ints(record().value("upload").toObject().value("progress_ms"));
    EXPECT_LT(sent_ms.size(), static_cast<std::size_t>(endless.size()));
}

TEST(dvr_networking_timeouts, device_side_install_is_bounded_by_a_quarter_hour)
{
    EXPECT_EQ(dvr_networking::timeouts{}.install_total_ms, 15 * 60 * 1000);
}

TEST_F(netip_client, end_marker_answered_with_603_fails_although_chunks_answered_603_pass)
{
    start_logged_in([](test_support::devsim_device& d) {
        d.faults = QJsonObject{{"ret", QJsonObject{{"1522", 603}}}};
    });
    upload_run upload(firmware_of(40000));
    EXPECT_FALSE(upload.run(*client));
    EXPECT_EQ(upload.sending, (std::vector<int>{0, 50, 100}));
    EXPECT_TRUE(upload.upgrading.empty());
    EXPECT_EQ(ints(record().value("upload").toObject().value("chunks")), (std::vector<int>{32768, 7232}));
}

TEST_F(netip_client, upgrade_fails_when_the_device_refuses_to_start)
{
    start_logged_in([](test_support::devsim_device& d) {
        d.faults = QJsonObject{{"ret", QJsonObject{{"1520", 512}}}};
    });
    client->set_timeouts(netip_tests::silence_timeouts());
    upload_run upload(firmware_of(10));
    EXPECT_FALSE(upload.run(*client));
    EXPECT_TRUE(upload.sending.empty());
    EXPECT_EQ(received(1522).size(), 0);
}

TEST_F(netip_client, upload_fails_when_the_firmware_supplier_runs_out)
{
    start_logged_in();
    std::uint64_t calls = 0;
    const bool ok = client->upgrade_firmware(
        [&](char* buffer, std::uint64_t, std::uint64_t& length) {
            if (buffer == nullptr) {
                length = 100000;
                return true;
            }
            return ++calls < 2;
        },
        [](progress_type, std::uint8_t) {});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log_text().contains("Данные не предоставлены, неожиданный конец файла?.."));
    EXPECT_EQ(received(1522).size(), 1);
}

namespace {

// A peer that answers each request the client sends with the bytes a script gives for it,
// for sequences that the simulated devices do not produce.
class scripted_device {
public:
    using script = std::function<std::string(std::uint16_t id, std::uint32_t sequence, std::uint8_t end)>;

    explicit scripted_device(script answer) : answer_(std::move(answer))
    {
        listener_ = listen_on_loopback(port);
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_device()
    {
        ::shutdown(listener_, SHUT_RDWR);
        if (peer_ >= 0)
            ::shutdown(peer_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        if (peer_ >= 0)
            ::close(peer_);
    }

    static std::string message(std::uint16_t id, const std::string& json)
    {
        const std::string payload = json + std::string(1, '\0');
        std::string h(20, '\0');
        h[0] = '\xFF';
        h[1] = 1;
        h[4] = 0x42;  // session id
        h[14] = static_cast<char>(id & 0xFF);
        h[15] = static_cast<char>(id >> 8);
        for (int i = 0; i < 4; ++i)
            h[16 + i] = static_cast<char>(payload.size() >> (8 * i));
        return h + payload;
    }

    std::uint16_t port = 0;

private:
    bool read_exactly(char* out, std::size_t n)
    {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(peer_, out + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    void serve()
    {
        peer_ = ::accept(listener_, nullptr, nullptr);
        if (peer_ < 0)
            return;
        unsigned char h[20];
        std::vector<char> payload;
        while (read_exactly(reinterpret_cast<char*>(h), 20)) {
            const std::uint32_t length = h[16] | h[17] << 8 | h[18] << 16 | std::uint32_t(h[19]) << 24;
            payload.resize(length);
            if (!read_exactly(payload.data(), length))
                return;
            const std::uint32_t sequence = h[8] | h[9] << 8 | h[10] << 16 | std::uint32_t(h[11]) << 24;
            const std::string reply = answer_(static_cast<std::uint16_t>(h[14] | h[15] << 8), sequence, h[13]);
            ::send(peer_, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }

    script answer_;
    int listener_ = -1;
    std::atomic<int> peer_{-1};
    std::thread thread_;
};

}  // namespace

TEST_F(netip_client, upgrade_passes_over_progress_before_a_chunk_answer_and_reports_device_progress)
{
    scripted_device peer([](std::uint16_t id, std::uint32_t, std::uint8_t end) {
        const auto& m = scripted_device::message;
        if (id == 1520)
            return m(1521, R"({"Ret":100})");
        if (id == 1522 && end == 0)
            return m(1524, R"({"Ret":5})") + m(1524, R"({"Ret":6})") + m(1523, R"({"Ret":100})");
        if (id == 1522)
            return m(1523, R"({"Ret":100})") + m(1524, R"({"Ret":10})") + m(1524, R"({"Ret":40})") +
                m(1524, R"({"Ret":515})");
        return m(id + 1, R"({"Ret":100})");
    });
    box = make_blackbox(dir.filePath("scripted.log").toStdString());
    box->set_quiet(1);
    ASSERT_TRUE(box->open());
    log_path = dir.filePath("scripted.log");
    client = make_client();
    ASSERT_TRUE(client->connect_to("127.0.0.1", peer.port));
    upload_run upload(firmware_of(40000));
    ASSERT_TRUE(upload.run(*client));
    EXPECT_EQ(upload.sending, (std::vector<int>{0, 50, 100}));
    EXPECT_EQ(upload.upgrading, (std::vector<int>{10, 40, 100}));
    EXPECT_EQ(log_text().count("Not the one we expected for: got Upgrade progress, expected Upgrade data response"), 4);
}

TEST_F(netip_client, upgrade_fails_when_another_message_comes_instead_of_progress)
{
    scripted_device peer([](std::uint16_t id, std::uint32_t, std::uint8_t end) {
        const auto& m = scripted_device::message;
        if (id == 1522 && end == 1)
            return m(1523, R"({"Ret":100})") + m(1524, R"({"Ret":10})") + m(1521, R"({"Ret":100})") +
                m(1524, R"({"Ret":515})");
        return m(id + 1, R"({"Ret":100})");
    });
    client = std::make_unique<dvr_networking>();
    client->set_timeouts(netip_tests::patient_timeouts());
    ASSERT_TRUE(client->connect_to("127.0.0.1", peer.port));
    upload_run upload(firmware_of(10));
    EXPECT_FALSE(upload.run(*client));
    EXPECT_EQ(upload.upgrading, (std::vector<int>{10}));
}
