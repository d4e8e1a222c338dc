// Feeds arbitrary bytes as what the trial of a device library said on its verdict descriptor before
// it ended (its loader's reason carries names out of the library file), under each way it may have
// ended: the verdict passes the library only on the trial's word, and holds no control character
// for the log.
#include "device/sdk/checked_library.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray said(reinterpret_cast<const char*>(data), int(size));
    const QString path = QStringLiteral("/opt/tool/libUlvarSDK.so");
    for (const int status : {0 << 8, 1 << 8, 2 << 8, SIGSEGV, SIGBUS, 0x7f, 0xffff}) {
        const QString verdict = sdk::checked_library::trial_verdict(status, said, path);
        if (verdict.isEmpty() && (status != 0 || !said.contains("passed")))
            std::abort();
        for (const QChar c : verdict)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                std::abort();
    }
    return 0;
}
