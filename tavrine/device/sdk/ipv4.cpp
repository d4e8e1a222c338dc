#include "device/sdk/ipv4.h"

#include "model/records/net_common.h"

namespace sdk {

std::uint32_t ipv4_from_address(const QHostAddress& address, bool reversed)
{
    const std::uint32_t value = address.toIPv4Address();
    return reversed ? swap_bytes32(value) : value;
}

std::uint32_t ipv4_from_text(const QString& text, bool reversed)
{
    return ipv4_from_address(QHostAddress(text), reversed);
}

}  // namespace sdk
