// Feeds arbitrary bytes to the JSON-RPC reply checker as the answer to request 1.
#include "services/rpc.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const rpc::response response = rpc::parse_response(body, 1);
    if (response.code != 0 && response.code != -1)
        __builtin_trap();
    response.member(QStringLiteral("result"));
    return 0;
}
