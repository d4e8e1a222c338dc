/*
 * Checks the helpers around the SDK network records: byte swapping, copying a V2 record into the
 * V3 layout, and listing the differences between two V2 records as readable text. Most tests start
 * from one sample record and alter the fields they are about. The change list pairs a field id
 * with its old and new text, and the label and text functions are also tested alone, including for
 * ids and values they do not know. Fixed-size text fields get special attention, because they may
 * fill their array without a terminator.
 */
#include "model/records/net_common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

SDK_CONFIG_NET_COMMON_V2 sample_record()
{
    SDK_CONFIG_NET_COMMON_V2 r;
    // Clearing the whole struct first gives padding, unused bytes and the tails of the text fields
    // a known value, which the bytewise comparisons rely on.
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.HostName, "camera-1");
    // Addresses are numbers with the first octet in the highest byte: 0xC0 is 192, 0xA8 is 168,
    // then 1 and 10.
    r.HostIP = 0xC0A8010A;  // 192.168.1.10
    r.Submask = 0xFFFFFF00;
    r.GateWay = 0xC0A80101;
    r.HttpPort = 80;
    r.TCPPort = 34567;
    r.SSLPort = 8443;
    r.UDPPort = 34568;
    r.TCPMaxConn = 10;
    r.MonMode = 0;
    r.MaxBps = 1000;
    r.TransferPlan = 1;
    r.UseHSDownLoad = 0;
    std::strcpy(r.MAC, "00:12:34:56:78:9a");
    std::strcpy(r.SN, "SN0001");
    return r;
}

TEST(net_common, swap_bytes32_reverses_the_four_bytes)
{
    EXPECT_EQ(swap_bytes32(0x0A01A8C0u), 0xC0A8010Au);
    EXPECT_EQ(swap_bytes32(0x12345678u), 0x78563412u);
    EXPECT_EQ(swap_bytes32(0u), 0u);
    EXPECT_EQ(swap_bytes32(0xFF000000u), 0x000000FFu);
}

TEST(net_common, copy_to_v3_copies_the_common_part_and_zeroes_everything_behind_it)
{
    const SDK_CONFIG_NET_COMMON_V2 in = sample_record();
    SDK_CONFIG_NET_COMMON_V3 out;
    // Filling the target with 0xFF makes bytes that the copy leaves alone visible. With a zeroed
    // target the check of the tail would pass even if nothing were written there.
    std::memset(&out, 0xFF, sizeof out);

    copy_net_common(out, in);

    EXPECT_EQ(std::memcmp(&out, &in, 141), 0) << "bytes 0 to 140 share one layout";
    // From byte 141 on the two layouts differ: the serial number of V2 has no counterpart in V3 at
    // that place, so copying by size alone would put it into other fields.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
    for (std::size_t i = 141; i < sizeof out; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i << " (SN must not leak into the credentials)";
}

TEST(net_common, copy_to_v3_stops_text_fields_at_their_end_and_at_their_terminator)
{
    SDK_CONFIG_NET_COMMON_V2 in = sample_record();
    // All 64 characters must be copied, including the last one, which a copy that reserves room
    // for a terminator would lose. The HostIP check below shows that the text did not run over
    // into the next field.
    std::memset(in.HostName, 'h', sizeof in.HostName);  // fills the field, no terminator
    std::memset(in.MAC, 0, sizeof in.MAC);
    std::strcpy(in.MAC, "ab");
    in.MAC[5] = 'x';  // garbage behind the terminator is not a part of the text
    SDK_CONFIG_NET_COMMON_V3 out;
    copy_net_common(out, in);

    EXPECT_EQ(std::memcmp(out.HostName, in.HostName, 64), 0);
    EXPECT_EQ(out.HostIP, in.HostIP);
    EXPECT_STREQ(out.MAC, "ab");
    EXPECT_EQ(out.MAC[5], 0);
}

TEST(net_common, comparing_a_record_with_itself_lists_no_change)
{
    const SDK_CONFIG_NET_COMMON_V2 r = sample_record();
    EXPECT_TRUE(net_common_changes(r, r).isEmpty());
}

TEST(net_common, fields_outside_the_comparison_list_no_change)
{
    const SDK_CONFIG_NET_COMMON_V2 a = sample_record();
    SDK_CONFIG_NET_COMMON_V2 b = a;
    // MaxBps, MAC, SN and the unused bytes may differ without being reported, so an empty list
    // does not mean that the records are identical.
    b.MaxBps = 99999;
    std::strcpy(b.MAC, "ff:ff:ff:ff:ff:ff");
    std::strcpy(b.SN, "other");
    b.unused[3] = 7;
    EXPECT_TRUE(net_common_changes(a, b).isEmpty());
}

TEST(net_common, host_names_differing_only_behind_the_terminator_are_equal)
{
    SDK_CONFIG_NET_COMMON_V2 a = sample_record();
    SDK_CONFIG_NET_COMMON_V2 b = a;
    // "camera-1" ends at index 8, so byte 40 is no part of the name. A memcmp over the field would
    // report a change here.
    b.HostName[40] = 'z';
    EXPECT_TRUE(net_common_changes(a, b).isEmpty());
}

TEST(net_common, every_changed_field_is_listed_in_id_order_with_both_texts)
{
    const SDK_CONFIG_NET_COMMON_V2 a = sample_record();
    SDK_CONFIG_NET_COMMON_V2 b = a;
    // Each field taking part in the comparison gets a new value, assigned in another order than
    // the list is expected in. HttpPort, for example, comes after SSLPort in the result.
    std::strcpy(b.HostName, "camera-2");
    b.HostIP = 0x0A000001;
    b.Submask = 0xFFFF0000;
    b.GateWay = 0x0A0000FE;
    b.TCPPort = 1;
    b.UDPPort = -2;
    b.SSLPort = 3;
    b.HttpPort = 8080;
    b.TCPMaxConn = 20;
    // 7 is outside the known modes and must still be listed, as "?..", whereas TransferPlan 4 is a
    // known value with a text of its own.
    b.MonMode = 7;
    b.TransferPlan = 4;
    b.UseHSDownLoad = 1;

    const net_common_change_list changes = net_common_changes(a, b);
    using field = net_common_field;
    const std::vector<std::pair<field, QPair<QString, QString>>> expected = {
        {field::HostName, {"camera-1", "camera-2"}},
        {field::HostIP, {"192.168.1.10", "10.0.0.1"}},
        {field::Submask, {"255.255.255.0", "255.255.0.0"}},
        {field::GateWay, {"192.168.1.1", "10.0.0.254"}},
        {field::TCPPort, {"34567", "1"}},
        {field::UDPPort, {"34568", "-2"}},
        {field::SSLPort, {"8443", "3"}},
        {field::HttpPort, {"80", "8080"}},
        {field::TCPMaxConn, {"10", "20"}},
        {field::MonMode, {"TCP", "?.."}},
        {field::TransferPlan, {"Качество", "Что-то"}},
        {field::UseHSDownLoad, {"Нет", "Есть"}},
    };
    // The fatal check on the size has to come first, since the loop below advances the iterator
    // once per expected entry and would otherwise run past the end of a shorter list.
    ASSERT_EQ(changes.size(), static_cast<int>(expected.size()));
    auto it = changes.cbegin();
    for (const auto& e : expected) {
        EXPECT_EQ(it.key(), e.first);
        EXPECT_EQ(it.value(), e.second) << net_common_field_name(e.first).toStdString();
        ++it;
    }
}

TEST(net_common, field_names_are_the_russian_labels)
{
    using field = net_common_field;
    // The id none has a placeholder label, while the ids 13 and 255 give an empty text.
    const std::vector<std::pair<field, QString>> cases = {
        {field::none, "\"WTF-поле\""},
        {field::HostName, "Имя хоста"},
        {field::HostIP, "IP-адрес"},
        {field::Submask, "Маска подсети"},
        {field::GateWay, "Шлюз"},
        {field::TCPPort, "Порт NETIP TCP"},
        {field::UDPPort, "Порт NETIP UDP"},
        {field::SSLPort, "Порт SSL"},
        {field::HttpPort, "Порт HTTP"},
        {field::TCPMaxConn, "Максимум соединений"},
        {field::MonMode, "Режим мониторинга"},
        {field::TransferPlan, "Политика передачи"},
        {field::UseHSDownLoad, "Высокоскор. загрузка"},
        {static_cast<field>(13), ""},
        {static_cast<field>(255), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net_common_field_name(c.first), c.second) << static_cast<int>(c.first);
}

TEST(net_common, field_texts_name_enumerated_values_and_mark_unknown_ones)
{
    SDK_CONFIG_NET_COMMON_V2 r = sample_record();
    struct text_case {
        net_common_field field;
        std::int32_t value;
        QString text;
    };
    // Both sides of each range are tried: -1 has to be caught as well as the first value past the
    // end. UseHSDownLoad has no unknown value, and anything but 0, such as 200, reads as set.
    const std::vector<text_case> cases = {
        {net_common_field::MonMode, 0, "TCP"},           {net_common_field::MonMode, 1, "UDP"},
        {net_common_field::MonMode, 2, "MCAST"},         {net_common_field::MonMode, 3, "?.."},
        {net_common_field::MonMode, -1, "?.."},          {net_common_field::TransferPlan, 0, "Авто"},
        {net_common_field::TransferPlan, 1, "Качество"}, {net_common_field::TransferPlan, 2, "Скорость"},
        {net_common_field::TransferPlan, 3, "Сеть"},     {net_common_field::TransferPlan, 4, "Что-то"},
        {net_common_field::TransferPlan, 5, "?.."},      {net_common_field::TransferPlan, -1, "?.."},
        {net_common_field::UseHSDownLoad, 0, "Нет"},     {net_common_field::UseHSDownLoad, 1, "Есть"},
        {net_common_field::UseHSDownLoad, 200, "Есть"},
    };
    for (const auto& c : cases) {
        // The field under test gets the value and the other two stay 0, so a text taken from the
        // wrong field shows up for nonzero values.
        r.MonMode = c.field == net_common_field::MonMode ? c.value : 0;
        r.TransferPlan = c.field == net_common_field::TransferPlan ? c.value : 0;
        r.UseHSDownLoad = c.field == net_common_field::UseHSDownLoad ? static_cast<std::uint8_t>(c.value) : 0;
        EXPECT_EQ(net_common_field_text(r, c.field), c.text) << static_cast<int>(c.field) << " = " << c.value;
    }
    EXPECT_EQ(net_common_field_text(r, net_common_field::none), "\"WTF-значение WTF-поля\"");
    EXPECT_EQ(net_common_field_text(r, static_cast<net_common_field>(13)), "");
}

TEST(net_common, host_name_text_of_a_full_field_stops_at_the_field_end)
{
    SDK_CONFIG_NET_COMMON_V2 r = sample_record();
    std::memset(r.HostName, 'n', sizeof r.HostName);
    // Four equal bytes read as 'AAAA' in either byte order, so reading past the 64 characters
    // would lengthen the text on any platform.
    r.HostIP = 0x41414141;  // 'AAAA' right behind the field must not show up
    EXPECT_EQ(net_common_field_text(r, net_common_field::HostName), QString(64, 'n'));
}

}  // namespace
