// Every reader of device and LAN JSON refuses a reply that repeats a key in one object, and
// such replies cost no memory (checked by LeakSanitizer in the sanitizer build).
#include "device/netip/dvr_networking.h"
#include "device/netip/jsonaux.h"
#include "device/netip/messages.h"
#include "device/netip/packet.h"
#include "device/scanner.h"
#include "tavrine/model/leak_check.h"

#include <gtest/gtest.h>

namespace {

const QByteArray net_common_twice =
    R"({"NetWork.NetCommon":{"HostIP":"0x0A01A8C0","Submask":[0]},)"
    R"("NetWork.NetCommon":{"HostIP":"0x0B01A8C0","TCPPort":34567},"Ret":100,"SessionID":"0x0"})";

// Each reader that takes the reply sets its own bit (bit 0 stands for lost memory).
int read_every_way()
{
    int accepted = 0;
    const QByteArray ret_twice = QByteArrayLiteral(R"({"Ret":{"a":1},"Ret":100})") + '\0';
    netip::packet reply(1001, ret_twice.constData(), static_cast<std::size_t>(ret_twice.size()));
    if (jsonaux::check_ret(reply) != netip::ret::missing)
        accepted |= 2;

    const QByteArray info_twice =
        QByteArrayLiteral(R"({"SystemInfo":{"SerialNo":"A"},"SystemInfo":{"SerialNo":"S","HardWare":"H",)"
                          R"("SoftWareVersion":"V","BuildTime":"B"}})") +
        '\0';
    QString serial, hardware, version, build_time;
    if (dvr_networking::parse_system_info(info_twice, serial, hardware, version, build_time))
        accepted |= 4;

    SDK_CONFIG_NET_COMMON_V2 record{};
    bool text_numbers = false;
    if (dvr_networking::json_to_netcommon(QString::fromUtf8(net_common_twice), record, text_numbers))
        accepted |= 8;

    location_settings location;
    const QString location_twice = QStringLiteral(
        R"({"General.Location":{"VideoFormat":"PAL"},"General.Location":{"VideoFormat":[]},"Name":"General.Location"})");
    if (dvr_networking::json_to_location(location_twice, location))
        accepted |= 16;

    netip::packet header(1531);
    char bytes[netip::packet::header_size] = {};
    std::size_t size = sizeof bytes;
    header.serialize(bytes, size);
    const QByteArray datagram = QByteArray(bytes, static_cast<int>(size)) + net_common_twice + '\0';
    scanner reader;
    device found;
    if (reader.read_answer(datagram.constData(), static_cast<std::size_t>(datagram.size()), found))
        accepted |= 32;
    return accepted;
}

TEST(device_json, replies_that_repeat_a_key_are_refused_by_every_reader)
{
    EXPECT_EQ(leak_checked_run(read_every_way), 0);
}

}  // namespace
