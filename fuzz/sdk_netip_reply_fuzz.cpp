// The parser's handling of a device's replies: arbitrary bodies under a valid header go through
// the framer (with and without a payload cipher) to the owner, who answers a reply 1414 with the
// login it calls for, as the device session does: the offer text, the device's public key and the
// fixed-key form all come from the device.
#include "device/ProtocolNetIP.h"

#include "device/LoginKey.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Owner : IDataParserUser {
    ULVR_LIB::CProtocolNetIP* parser = nullptr;
    int OnDPError(CDataParser*, int, int) override { return 0; }
    int OnDPProtocol(CDataParser*, const char*, int, int msgId, int replyKey, CXPtl* msg, int result, int,
                     const char*) override
    {
        if (msgId != 1414)
            return 0;
        int error = 0;
        XData* login = parser->BuildProbeReplyLogin(static_cast<ULVR_LIB::CQHDevPTL*>(msg), result, replyKey, "admin",
                                                    "secret", &error);
        if (login) {
            login->AddRef();
            if (login->Size() < ULVR_LIB::kNetIPHeadLen || error != 0)
                std::abort();
            login->Release();
        }
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Owner owner;
    ULVR_LIB::CProtocolNetIP parser(&owner, 1000000);
    owner.parser = &parser;
    const std::uint8_t mode = data[0];
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 4) {
        // The offer under the fixed login key, as a device sends it.
        body.push_back('\0');
        OS::SZString sealed;
        if (ULVR_LIB::AesEncryptToBase64(body.data(), static_cast<int>(body.size()), ULVR_LIB::kFixedLoginKey,
                                         sealed) != 1)
            std::abort();
        body.assign(sealed.c_str(), sealed.length() + 1);
    }
    if (mode & 8)
        parser.SetEncDec(1, "{ \"NotEncryptMsgID\" : [ 1414 ] }", 0, "0123456789abcdef");
    ULVR_LIB::SNetIPHead head;
    const int ids[] = {1414, 1001, 1021, 1412};
    head.msgId = static_cast<std::uint16_t>(ids[(mode >> 4) & 3]);
    head.sessionId = mode & 1 ? 99999 : mode & 2 ? 1099999 : 0x1234;
    head.sequence = 10004;
    head.bodyLength = static_cast<std::uint32_t>(body.size());
    const std::string unit = std::string(reinterpret_cast<const char*>(&head), sizeof head) + body;
    if (parser.InputData(unit.data(), static_cast<int>(unit.size())) != 0)
        std::abort();
    return 0;
}
