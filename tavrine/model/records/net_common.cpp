/*
 * Converts, compares and prints the network settings record. net_common_changes walks the field
 * ids in order, asks differs about the stored values and takes both display texts from
 * net_common_field_text where they are unequal. A new field id therefore needs a case in differs,
 * in the name function and in the text function. copy_net_common stands apart from this path and
 * carries a V2 record over into the larger V3 one. Nothing is kept between calls except the
 * constant name lists.
 */
#include "model/records/net_common.h"

#include <QStringList>

namespace {

// Copies the text without a terminator, so the target must already be zeroed, as copy_net_common
// does. A text that fills all M bytes is copied whole, and when N equals M it stays unterminated,
// which fixed_field_text allows for.
template <std::size_t N, std::size_t M>
void copy_text_field(char (&out)[N], const char (&in)[M])
{
    static_assert(N >= M, "target field narrower than source");
    std::memcpy(out, in, strnlen(in, M));
}

// Expects host order, with the first octet in the top byte: 0xC0A80001 gives 192.168.0.1. The
// shifts bind tighter than the masks, so no parentheses are needed.
QString dotted_ipv4(std::uint32_t value)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24 & 0xFF)
        .arg(value >> 16 & 0xFF)
        .arg(value >> 8 & 0xFF)
        .arg(value & 0xFF);
}

QString mon_mode_text(std::int32_t value)
{
    // The position in the list is the stored value, so the order must not change: 0 is TCP, 2 is
    // MCAST. Negative values and values from 3 up give the placeholder.
    static const QStringList names = {"TCP", "UDP", "MCAST"};
    return value >= 0 && value < names.size() ? names.at(value) : QStringLiteral("?..");
}

QString transfer_plan_text(std::int32_t value)
{
    static const QStringList names = {"Авто", "Качество", "Скорость", "Сеть", "Что-то"};
    return value >= 0 && value < names.size() ? names.at(value) : QStringLiteral("?..");
}

// Compares stored values, not display texts, so a MonMode going from 7 to 9 counts as a change
// although both are shown as the same placeholder.
bool differs(const SDK_CONFIG_NET_COMMON_V2& a, const SDK_CONFIG_NET_COMMON_V2& b, net_common_field field)
{
    switch (field) {
    case net_common_field::HostName:
        // Bounded by the field size because a full field has no terminator; bytes behind the first
        // NUL do not count.
        return std::strncmp(a.HostName, b.HostName, sizeof a.HostName) != 0;
    case net_common_field::HostIP:
        return a.HostIP != b.HostIP;
    case net_common_field::Submask:
        return a.Submask != b.Submask;
    case net_common_field::GateWay:
        return a.GateWay != b.GateWay;
    case net_common_field::TCPPort:
        return a.TCPPort != b.TCPPort;
    case net_common_field::UDPPort:
        return a.UDPPort != b.UDPPort;
    case net_common_field::SSLPort:
        return a.SSLPort != b.SSLPort;
    case net_common_field::HttpPort:
        return a.HttpPort != b.HttpPort;
    case net_common_field::TCPMaxConn:
        return a.TCPMaxConn != b.TCPMaxConn;
    case net_common_field::MonMode:
        return a.MonMode != b.MonMode;
    case net_common_field::TransferPlan:
        return a.TransferPlan != b.TransferPlan;
    case net_common_field::UseHSDownLoad:
        return a.UseHSDownLoad != b.UseHSDownLoad;
    case net_common_field::none:
        break;
    }
    return false;
}

}  // namespace

void copy_net_common(SDK_CONFIG_NET_COMMON_V3& out, const SDK_CONFIG_NET_COMMON_V2& in)
{
    // The clearing also supplies the terminators that copy_text_field leaves out, so it has to
    // come before the copies.
    std::memset(&out, 0, sizeof out);
    copy_text_field(out.HostName, in.HostName);
    out.HostIP = in.HostIP;
    out.Submask = in.Submask;
    out.GateWay = in.GateWay;
    out.HttpPort = in.HttpPort;
    out.TCPPort = in.TCPPort;
    out.SSLPort = in.SSLPort;
    out.UDPPort = in.UDPPort;
    out.TCPMaxConn = in.TCPMaxConn;
    out.MonMode = in.MonMode;
    out.MaxBps = in.MaxBps;
    out.TransferPlan = in.TransferPlan;
    out.UseHSDownLoad = in.UseHSDownLoad;
    copy_text_field(out.MAC, in.MAC);
}

// Reverses the byte order: 0x01020304 becomes 0x04030201. The type is unsigned, so bits shifted
// past the top simply drop out, and a second call restores the value.
std::uint32_t swap_bytes32(std::uint32_t value)
{
    return (value >> 24) | (value >> 8 & 0xFF00u) | (value << 8 & 0xFF0000u) | (value << 24);
}

net_common_change_list net_common_changes(const SDK_CONFIG_NET_COMMON_V2& a, const SDK_CONFIG_NET_COMMON_V2& b)
{
    net_common_change_list changes;
    // Relies on the ids running without gaps from HostName to UseHSDownLoad. An id added behind
    // UseHSDownLoad is compared only when the upper bound moves with it.
    for (int id = static_cast<int>(net_common_field::HostName); id <= static_cast<int>(net_common_field::UseHSDownLoad);
         ++id) {
        const auto field = static_cast<net_common_field>(id);
        if (differs(a, b, field))
            changes.insert(field, qMakePair(net_common_field_text(a, field), net_common_field_text(b, field)));
    }
    // The map is sorted by field id, so the changes come out in the order of the enumeration,
    // whatever the record layout.
    return changes;
}

QString net_common_field_name(net_common_field field)
{
    switch (field) {
    case net_common_field::none:
        return QStringLiteral("\"WTF-поле\"");
    case net_common_field::HostName:
        return QStringLiteral("Имя хоста");
    case net_common_field::HostIP:
        return QStringLiteral("IP-адрес");
    case net_common_field::Submask:
        return QStringLiteral("Маска подсети");
    case net_common_field::GateWay:
        return QStringLiteral("Шлюз");
    case net_common_field::TCPPort:
        return QStringLiteral("Порт NETIP TCP");
    case net_common_field::UDPPort:
        return QStringLiteral("Порт NETIP UDP");
    case net_common_field::SSLPort:
        return QStringLiteral("Порт SSL");
    case net_common_field::HttpPort:
        return QStringLiteral("Порт HTTP");
    case net_common_field::TCPMaxConn:
        return QStringLiteral("Максимум соединений");
    case net_common_field::MonMode:
        return QStringLiteral("Режим мониторинга");
    case net_common_field::TransferPlan:
        return QStringLiteral("Политика передачи");
    case net_common_field::UseHSDownLoad:
        return QStringLiteral("Высокоскор. загрузка");
    }
    // Reached only by a value outside the enumeration, which gets a null string; none has its own
    // text above.
    return QString();
}

QString net_common_field_text(const SDK_CONFIG_NET_COMMON_V2& record, net_common_field field)
{
    switch (field) {
    case net_common_field::none:
        return QStringLiteral("\"WTF-значение WTF-поля\"");
    case net_common_field::HostName:
        return fixed_field_text(record.HostName);
    case net_common_field::HostIP:
        return dotted_ipv4(record.HostIP);
    case net_common_field::Submask:
        return dotted_ipv4(record.Submask);
    case net_common_field::GateWay:
        return dotted_ipv4(record.GateWay);
    case net_common_field::TCPPort:
        return QString::number(record.TCPPort);
    case net_common_field::UDPPort:
        return QString::number(record.UDPPort);
    case net_common_field::SSLPort:
        return QString::number(record.SSLPort);
    case net_common_field::HttpPort:
        return QString::number(record.HttpPort);
    case net_common_field::TCPMaxConn:
        return QString::number(record.TCPMaxConn);
    case net_common_field::MonMode:
        // Modes and plans go through the range-checked lists, so an unknown number from a device
        // cannot index past the end.
        return mon_mode_text(record.MonMode);
    case net_common_field::TransferPlan:
        return transfer_plan_text(record.TransferPlan);
    case net_common_field::UseHSDownLoad:
        // Any nonzero byte counts as set, not just 1.
        return record.UseHSDownLoad != 0 ? QStringLiteral("Есть") : QStringLiteral("Нет");
    }
    return QString();
}
