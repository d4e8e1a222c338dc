/*
 * Checks the conversion of common network settings between JSON and fixed-size records in two
 * layouts, V2 and V3. Both readers clear the record, fill the shared members and then add their
 * own: the serial number in V2, the credentials in V3. Tests fill records with a marker byte
 * before reading, so bytes that were not written show up. A flag reports whether MonMode or
 * TransferPlan came as something other than a number, and the writer takes a similar choice for
 * MonMode.
 */
#include "device/netip/dvr_networking.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

QString net_common_answer(const QString& members)
{
    return QStringLiteral("{\"Name\":\"NetWork.NetCommon\",\"NetWork.NetCommon\":{%1}}").arg(members);
}

// The 0xEE fill stands for stale memory: a byte the reader fails to clear or set keeps that value
// and breaks the comparisons. text_numbers may be null when a test has no use for the flag.
SDK_CONFIG_NET_COMMON_V2 read_v2(const QString& members, bool* text_numbers = nullptr)
{
    SDK_CONFIG_NET_COMMON_V2 r;
    std::memset(&r, 0xEE, sizeof r);
    bool flag = false;
    EXPECT_TRUE(dvr_networking::json_to_netcommon(net_common_answer(members), r, flag)) << members.toStdString();
    if (text_numbers)
        *text_numbers = flag;
    return r;
}

// mon_mode_as_text affects only MonMode; TransferPlan is written as a name either way.
QString write_v2(const SDK_CONFIG_NET_COMMON_V2& r, bool mon_mode_as_text)
{
    QString text;
    EXPECT_TRUE(dvr_networking::net_common_to_json(r, mon_mode_as_text, text));
    return text;
}

TEST(net_common_json, reads_addresses_ports_and_names)
{
    bool text_numbers = false;
    // The first hex pair of an address text is the lowest byte of the value, so "0A01A8C0" becomes
    // 0xC0A8010A and its bytes lie in memory in the order of the text.
    const auto r = read_v2(R"("HostIP":"0A01A8C0","TCPPort":34567,"MonMode":"TCP","TransferPlan":2)", &text_numbers);
    EXPECT_EQ(r.HostIP, 0xC0A8010Au);
    const unsigned char stored[4] = {0x0A, 0x01, 0xA8, 0xC0};
    EXPECT_EQ(std::memcmp(&r.HostIP, stored, 4), 0) << "little-endian host order";
    EXPECT_EQ(r.TCPPort, 34567);
    EXPECT_EQ(r.MonMode, 0);
    EXPECT_EQ(r.TransferPlan, 2);
    EXPECT_TRUE(text_numbers) << "MonMode came as a name";
}

TEST(net_common_json, writes_back_compact_with_sorted_keys_and_lower_case_hex)
{
    // Writing does not restore the input text exactly: the leading zero of the address is dropped,
    // and TransferPlan 2 comes back as "Fluency". Members absent from the input are written as
    // zeros, empty texts or false.
    const auto r = read_v2(R"("HostIP":"0A01A8C0","TCPPort":34567,"MonMode":"TCP","TransferPlan":2)");
    EXPECT_EQ(write_v2(r, true),
              R"({"Name":"NetWork.NetCommon","NetWork.NetCommon":{"GateWay":"0","HostIP":"a01a8c0","HostName":"",)"
              R"("HttpPort":0,"MAC":"","MaxBps":0,"MonMode":"TCP","SSLPort":0,"Submask":"0","TCPMaxConn":0,)"
              R"("TCPPort":34567,"TransferPlan":"Fluency","UDPPort":0,"UseHSDownLoad":false}})");
}

TEST(net_common_json, address_texts_accept_both_cases_and_the_0x_prefix)
{
    // One bad character voids the whole text, so a trailing space gives 0 instead of the digits
    // before it. "100000000" is 2^32 and no longer fits. The bare number 167880896 equals
    // 0x0A01A8C0 but still reads 0, because only strings are accepted.
    const std::vector<std::pair<QString, std::uint32_t>> cases = {
        {R"("a01a8c0")", 0xC0A8010Au},
        {R"("0A01A8C0")", 0xC0A8010Au},
        {R"("0xa01a8c0")", 0xC0A8010Au},
        {R"("0x0A01A8C0")", 0xC0A8010Au},
        {R"("FFFFFFFF")", 0xFFFFFFFFu},
        {R"("0")", 0u},
        {R"("")", 0u},
        {R"("0x")", 0u},
        {R"("zz")", 0u},
        {R"("a01a8c0 ")", 0u},
        {R"("-1")", 0u},
        {R"("100000000")", 0u},  // more than 32 bits
        {R"(167880896)", 0u},  // a number is no address text
        {R"(null)", 0u},
        {R"([1,2])", 0u},
    };
    for (const auto& c : cases) {
        // A single arg() call replaces each %1, so the three address members get the same value
        // and must follow the same rules.
        const auto r = read_v2(QStringLiteral("\"HostIP\":%1,\"Submask\":%1,\"GateWay\":%1").arg(c.first));
        EXPECT_EQ(r.HostIP, c.second) << c.first.toStdString();
        EXPECT_EQ(r.Submask, c.second) << c.first.toStdString();
        EXPECT_EQ(r.GateWay, c.second) << c.first.toStdString();
    }
}

TEST(net_common_json, transfer_plan_and_mon_mode_read_numbers_or_names)
{
    // text_numbers is the expected flag. It becomes true if either member is present and is not a
    // number, even for null or an unknown name.
    struct plan_case {
        QString members;
        std::int32_t transfer_plan;
        std::int32_t mon_mode;
        bool text_numbers;
    };
    // Numbers are taken as they are, without a range check, so -5 and 77 pass through. Names must
    // match in case, and an unknown one gives 0. The text "1" is treated as a name and so gives 0
    // too, not 1.
    const std::vector<plan_case> cases = {
        {R"("TransferPlan":3,"MonMode":2)", 3, 2, false},
        {R"("TransferPlan":-5,"MonMode":77)", -5, 77, false},
        {R"("TransferPlan":"AutoAdapt")", 0, 0, true},
        {R"("TransferPlan":"Quality")", 1, 0, true},
        {R"("TransferPlan":"Fluency")", 2, 0, true},
        {R"("TransferPlan":"Transmission")", 3, 0, true},
        {R"("TransferPlan":"Turbo")", 0, 0, true},
        {R"("TransferPlan":"quality")", 0, 0, true},
        {R"("TransferPlan":null)", 0, 0, true},
        {R"("TransferPlan":true)", 0, 0, true},
        {R"("MonMode":"UDP")", 0, 1, true},
        {R"("MonMode":"MCAST")", 0, 2, true},
        {R"("MonMode":"tcp")", 0, 0, true},
        {R"("MonMode":{"a":1})", 0, 0, true},
        {R"("TransferPlan":"1")", 0, 0, true},
        {"", 0, 0, false},
    };
    for (const auto& c : cases) {
        bool text_numbers = !c.text_numbers;
        const auto r = read_v2(c.members, &text_numbers);
        EXPECT_EQ(r.TransferPlan, c.transfer_plan) << c.members.toStdString();
        EXPECT_EQ(r.MonMode, c.mon_mode) << c.members.toStdString();
        EXPECT_EQ(text_numbers, c.text_numbers) << c.members.toStdString();
    }
}

TEST(net_common_json, high_speed_download_is_one_for_true_or_any_non_zero_number)
{
    // The stored value is normalised: 5 and -1 both become 1. A text such as "1" is neither a
    // boolean nor a number and gives 0.
    const std::vector<std::pair<QString, int>> cases = {
        {"true", 1}, {"1", 1}, {"5", 1}, {"-1", 1}, {"false", 0}, {"0", 0}, {"\"1\"", 0}, {"null", 0}, {"[1]", 0},
    };
    for (const auto& c : cases) {
        const auto r = read_v2("\"UseHSDownLoad\":" + c.first);
        EXPECT_EQ(r.UseHSDownLoad, c.second) << c.first.toStdString();
    }
    EXPECT_EQ(read_v2("").UseHSDownLoad, 0);
}

TEST(net_common_json, members_of_the_wrong_type_read_as_zero_or_empty)
{
    // Numbers that do not fit a 32-bit integer exactly are not rounded or clamped: 3.5 gives 0 and
    // not 3, and -2147483649, one below the smallest value, gives 0 as well. Numeric text is not
    // converted either.
    const auto r = read_v2(R"("HostName":5,"MAC":["x"],"SN":{"a":"b"},"TCPPort":"34567","HttpPort":1e30,)"
                           R"("SSLPort":3.5,"UDPPort":null,"TCPMaxConn":true,"MaxBps":-2147483649)");
    EXPECT_STREQ(r.HostName, "");
    EXPECT_STREQ(r.MAC, "");
    EXPECT_STREQ(r.SN, "");
    EXPECT_EQ(r.TCPPort, 0);
    EXPECT_EQ(r.HttpPort, 0);
    EXPECT_EQ(r.SSLPort, 0);
    EXPECT_EQ(r.UDPPort, 0);
    EXPECT_EQ(r.TCPMaxConn, 0);
    EXPECT_EQ(r.MaxBps, 0);
}

TEST(net_common_json, absent_members_leave_a_cleared_record)
{
    const auto r = read_v2("");
    SDK_CONFIG_NET_COMMON_V2 zero;
    std::memset(&zero, 0, sizeof zero);
    // Comparing the whole record, not single fields, proves that each of the 0xEE bytes set by
    // read_v2 was cleared.
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
}

// Texts of 70, 40 and 33 characters are cut to the field widths 64, 32 and 32. A full field has no
// terminating zero, so code that uses it must limit itself to sizeof and must not treat it as a C
// string.
TEST(net_common_json, long_texts_fill_their_field_without_terminator)
{
    const QString name(70, 'h');
    const QString mac(40, 'm');
    const QString serial(33, 's');
    const auto r = read_v2(QStringLiteral("\"HostName\":\"%1\",\"MAC\":\"%2\",\"SN\":\"%3\",\"HostIP\":\"ffffffff\"")
                               .arg(name, mac, serial));
    EXPECT_EQ(std::string(r.HostName, sizeof r.HostName), std::string(64, 'h'));
    EXPECT_EQ(std::string(r.MAC, sizeof r.MAC), std::string(32, 'm'));
    EXPECT_EQ(std::string(r.SN, sizeof r.SN), std::string(32, 's'));
    EXPECT_EQ(r.UseHSDownLoad, 0) << "no spill into the field before MAC";
    for (unsigned char b : r.unused)
        ASSERT_EQ(b, 0) << "no spill behind SN";

    // The closing quote in the expected text shows that the writer stops at the field width,
    // although no zero byte ends the text.
    const QString written = write_v2(r, false);
    EXPECT_TRUE(written.contains("\"HostName\":\"" + QString(64, 'h') + "\",")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"MAC\":\"" + QString(32, 'm') + "\",")) << written.toStdString();
    EXPECT_FALSE(written.contains("SN")) << "the serial number is never written";
}

TEST(net_common_json, multibyte_text_cut_at_the_field_width_stays_inside_the_field)
{
    // 63 ASCII bytes, then a two-byte character of which only the first byte fits.
    const QString name = QString(63, 'a') + QStringLiteral("ж");
    const auto r = read_v2(QStringLiteral("\"HostName\":\"%1\"").arg(name));
    EXPECT_EQ(std::memcmp(r.HostName, QString(63, 'a').toUtf8().constData(), 63), 0);
    EXPECT_EQ(static_cast<unsigned char>(r.HostName[63]), 0xD0);
    EXPECT_EQ(r.HostIP, 0u);
    QString text;
    // Half a character is not valid UTF-8. The test leaves open how it is written and asks only
    // that the text before it survives.
    dvr_networking::net_common_to_json(r, true, text);
    EXPECT_TRUE(text.contains(QString(63, 'a')));
}

TEST(net_common_json, failed_reads_leave_record_and_flag_untouched)
{
    // The settings must be an object directly under the exact key of a root object. Wrapping
    // either level in an array fails, as does an object that has only a Name.
    const std::vector<QString> inputs = {
        "",
        "not json",
        "{",
        "[]",
        "null",
        "\"NetWork.NetCommon\"",
        "42",
        "{}",
        R"({"Name":"NetWork.NetCommon"})",
        R"({"network.netcommon":{}})",
        R"({"NetWork.NetCommon":5})",
        R"({"NetWork.NetCommon":"x"})",
        R"({"NetWork.NetCommon":null})",
        R"({"NetWork.NetCommon":[{"HostName":"x"}]})",
        R"([{"NetWork.NetCommon":{}}])",
        QString(3000, '[') + QString(3000, ']'),
    };
    for (const auto& input : inputs) {
        SDK_CONFIG_NET_COMMON_V2 r2;
        // Both records and flags start with known values, so a reader that clears its output or
        // resets the flag before the input is accepted is caught.
        std::memset(&r2, 0xAB, sizeof r2);
        SDK_CONFIG_NET_COMMON_V3 r3;
        std::memset(&r3, 0xAB, sizeof r3);
        bool flag2 = true;
        bool flag3 = true;
        EXPECT_FALSE(dvr_networking::json_to_netcommon(input, r2, flag2)) << input.left(60).toStdString();
        EXPECT_FALSE(dvr_networking::json_to_netcommon_v3(input, r3, flag3)) << input.left(60).toStdString();
        EXPECT_TRUE(flag2);
        EXPECT_TRUE(flag3);
        // ASSERT ends the test at the first changed byte instead of reporting each one.
        for (std::size_t i = 0; i < sizeof r2; ++i)
            ASSERT_EQ(reinterpret_cast<const unsigned char*>(&r2)[i], 0xAB) << input.left(60).toStdString();
        for (std::size_t i = 0; i < sizeof r3; ++i)
            ASSERT_EQ(reinterpret_cast<const unsigned char*>(&r3)[i], 0xAB) << input.left(60).toStdString();
    }
}

// The shared reader handles the members common to both layouts and hands back the parsed document,
// so its caller can pick up layout-specific ones such as SN without parsing again.
TEST(net_common_json, template_keeps_the_parsed_document_for_the_caller)
{
    SDK_CONFIG_NET_COMMON_V2 r;
    QJsonDocument document;
    bool flag = true;
    ASSERT_TRUE(
        dvr_networking::common_json_to_netcommon_X(net_common_answer(R"("SN":"abc","TCPPort":1)"), r, document, flag));
    // The flag started as true and neither MonMode nor TransferPlan is present, so the reader must
    // set false itself.
    EXPECT_FALSE(flag);
    EXPECT_EQ(document.object().value("NetWork.NetCommon").toObject().value("SN").toString(), "abc");
    EXPECT_STREQ(r.SN, "") << "the template itself does not read SN";
}

TEST(net_common_json, v3_reads_credentials_and_zeroes_bytes_269_to_307)
{
    const QString text = net_common_answer(R"("HostName":"cam","HostIP":"a01a8c0","TCPPort":34567,"MAC":"00:11",)"
                                           R"("Username":"admin","Password":")" +
                                           QString(80, 'p') + R"(","SN":"serial")");
    SDK_CONFIG_NET_COMMON_V3 v3;
    // The 0xFF fill means that the zeros expected in bytes 269 to 307 have to be written by the
    // read. The 80-character password must be cut at 64 and not run into them.
    std::memset(&v3, 0xFF, sizeof v3);
    bool flag = true;
    ASSERT_TRUE(dvr_networking::json_to_netcommon_v3(text, v3, flag));

    SDK_CONFIG_NET_COMMON_V2 v2;
    ASSERT_TRUE(dvr_networking::json_to_netcommon(text, v2, flag));
    EXPECT_EQ(std::memcmp(&v3, &v2, 141), 0) << "the common part reads the same in both layouts";
    EXPECT_STREQ(v3.Username, "admin");
    EXPECT_EQ(std::string(v3.Password, sizeof v3.Password), std::string(64, 'p'));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v3);
    for (std::size_t i = 269; i < 308; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_STREQ(v2.SN, "serial");
}

TEST(net_common_json, v2_clears_the_bytes_behind_the_serial_number)
{
    SDK_CONFIG_NET_COMMON_V2 r;
    // The one-character serial number leaves its field nearly empty, so the bytes in unused can
    // become zero only through clearing.
    std::memset(&r, 0xFF, sizeof r);
    bool flag = false;
    ASSERT_TRUE(dvr_networking::json_to_netcommon(net_common_answer(R"("SN":"x")"), r, flag));
    for (unsigned char b : r.unused)
        ASSERT_EQ(b, 0);
}

TEST(net_common_json, out_of_range_values_are_written_as_their_fallback_names)
{
    SDK_CONFIG_NET_COMMON_V2 r;
    std::memset(&r, 0, sizeof r);
    // The fallback for writing is "Quality", which stands for 1, whereas reading an unknown name
    // gives 0. A TransferPlan of 4 therefore comes back as 1 after a write and a read.
    const std::vector<std::pair<std::int32_t, QString>> plans = {{0, "AutoAdapt"},    {1, "Quality"}, {2, "Fluency"},
                                                                 {3, "Transmission"}, {4, "Quality"}, {-1, "Quality"}};
    for (const auto& p : plans) {
        r.TransferPlan = p.first;
        EXPECT_TRUE(write_v2(r, true).contains("\"TransferPlan\":\"" + p.second + "\"")) << p.first;
    }
    // The fallback to "TCP" applies only to the text form. As a number, MonMode is written
    // unchanged, so 3 and -7 are not lost.
    const std::vector<std::pair<std::int32_t, QString>> modes = {
        {0, "TCP"}, {1, "UDP"}, {2, "MCAST"}, {3, "TCP"}, {-7, "TCP"}};
    for (const auto& m : modes) {
        r.MonMode = m.first;
        EXPECT_TRUE(write_v2(r, true).contains("\"MonMode\":\"" + m.second + "\"")) << m.first;
        EXPECT_TRUE(write_v2(r, false).contains("\"MonMode\":" + QString::number(m.first) + ",")) << m.first;
    }
}

TEST(net_common_json, a_record_survives_a_round_trip)
{
    SDK_CONFIG_NET_COMMON_V2 in;
    // Clearing first matters for the memcmp below, which also covers the bytes behind short texts.
    // SN stays zero because it is not written and could not come back.
    std::memset(&in, 0, sizeof in);
    std::strcpy(in.HostName, "Камера у ворот");
    in.HostIP = 0xC0A8010A;
    in.Submask = 0xFFFFFF00;
    in.GateWay = 0x0A000001;
    in.HttpPort = 80;
    in.TCPPort = 34567;
    in.SSLPort = 8443;
    in.UDPPort = 34568;
    in.TCPMaxConn = 10;
    in.MonMode = 2;
    in.MaxBps = -1;
    in.TransferPlan = 3;
    in.UseHSDownLoad = 1;
    std::strcpy(in.MAC, "00:12:34:56:78:9a");

    for (bool as_text : {false, true}) {
        SDK_CONFIG_NET_COMMON_V2 out;
        // The flag starts opposite to as_text. It ends true in both rounds, so here it does not
        // tell how MonMode was written.
        bool flag = !as_text;
        ASSERT_TRUE(dvr_networking::json_to_netcommon(write_v2(in, as_text), out, flag));
        EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0) << "MonMode as text: " << as_text;
        EXPECT_TRUE(flag) << "TransferPlan is always written as a name";
    }
}

TEST(net_common_json, value_to_buffer_writes_only_inside_the_field)
{
    // The layout is two guard bytes, an eight-byte field and two more guard bytes.
    char area[12];
    // Short texts are padded with zeros to the full width, and longer ones are cut. Values that
    // are not strings clear the field. The explicit length 8 is needed because the std::string
    // would otherwise end at the first zero.
    const std::vector<std::pair<QJsonValue, std::string>> cases = {
        {QJsonValue("abc"), std::string("abc\0\0\0\0\0", 8)},
        {QJsonValue("abcdefgh"), "abcdefgh"},
        {QJsonValue("abcdefghijk"), "abcdefgh"},
        {QJsonValue(QJsonValue::Null), std::string(8, '\0')},
        {QJsonValue(QJsonValue::Undefined), std::string(8, '\0')},
        {QJsonValue(12), std::string(8, '\0')},
        {QJsonValue(QJsonArray{"a"}), std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        std::memset(area, '#', sizeof area);
        dvr_networking::json_value_to_buffer(c.first, area + 2, 8);
        EXPECT_EQ(std::string(area + 2, 8), c.second);
        EXPECT_EQ(std::string(area, 2), "##");
        EXPECT_EQ(std::string(area + 10, 2), "##");
    }
}

}  // namespace
