// Feeds arbitrary reply payloads to the SystemInfo reader: it either fills all four texts or
// leaves every output as it was.
#include "device/netip/dvr_networking.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray payload(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString marker = QStringLiteral("\x01unset");
    QString serial = marker, hardware = marker, version = marker, build_time = marker;
    if (!dvr_networking::parse_system_info(payload, serial, hardware, version, build_time)) {
        if (serial != marker || hardware != marker || version != marker || build_time != marker)
            std::abort();
    } else if (size < 2) {
        std::abort();
    }
    return 0;
}
