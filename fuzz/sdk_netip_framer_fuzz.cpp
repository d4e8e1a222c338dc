// Feeds arbitrary bytes, cut into pieces at places the input chooses, to the device connection's
// NETIP framer: every message handed over must lie within what was fed, and every error must
// leave the framer able to read a good packet afterwards; the framer never holds much more memory
// than it was fed.
#include "device/ProtocolNetIP.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Owner : IDataParserUser {
    int answer = 0;
    std::size_t fed = 0;
    int messages = 0;
    int OnDPError(CDataParser*, int, int) override { return answer; }
    int OnDPProtocol(CDataParser*, const char* body, int bodyLength, int, int, CXPtl* msg, int, int,
                     const char* name) override
    {
        auto* message = static_cast<ULVR_LIB::CQHDevPTL*>(msg);
        if (bodyLength < 0 || (bodyLength > 0 && !body) || !name || message->GetBodyLen() != bodyLength ||
            static_cast<std::size_t>(bodyLength) > fed)
            std::abort();
        ++messages;
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Owner owner;
    owner.answer = data[0] & 1 ? -1 : 0;
    // A small largest unit, so that the size checks are reached too.
    ULVR_LIB::CProtocolNetIP parser(&owner, 64 + data[1] * 64);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const std::size_t n = size - 2;
    owner.fed = n;
    std::size_t at = 0;
    while (at < n) {
        const std::size_t piece = 1 + static_cast<unsigned char>(bytes[at]) % 97;
        const std::size_t take = piece < n - at ? piece : n - at;
        parser.InputData(bytes + at, static_cast<int>(take));
        at += take;
        // The buffer follows the bytes that arrived, whatever length a header declares.
        if (static_cast<std::size_t>(parser.Capacity()) > 2 * at + 8192)
            std::abort();
    }
    parser.Reset();
    ULVR_LIB::SNetIPHead head;
    head.msgId = 1007;
    const int before = owner.messages;
    parser.InputData(reinterpret_cast<const char*>(&head), sizeof head);
    if (owner.messages != before + 1)
        std::abort();
    return 0;
}
