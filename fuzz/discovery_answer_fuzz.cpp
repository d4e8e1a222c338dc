// Feeds arbitrary datagrams to the LAN-discovery answer reader: it never reads outside the
// datagram, refuses anything shorter than an answer, and a device it accepts carries a port that
// matches its network record and a password flag that matches its password.
#include "device/scanner.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static scanner reader;
    device dev;
    const bool ok = reader.read_answer(reinterpret_cast<const char*>(data), size, dev);
    if (ok && size < scanner::min_answer_size)
        std::abort();
    if (ok) {
        if (dev.port != static_cast<std::uint16_t>(dev.net.TCPPort) || dev.user.isEmpty() ||
            dev.password_encrypted == dev.password.isEmpty())
            std::abort();
    }

    // The repair must keep every character that is not part of a repaired number.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString fixed = scanner::fix_leading_zeros(text);
    if (fixed.size() > text.size())
        std::abort();
    if (scanner::fix_leading_zeros(fixed) != fixed)
        std::abort();
    return 0;
}
