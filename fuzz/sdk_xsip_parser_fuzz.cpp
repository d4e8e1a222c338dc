// Feeds arbitrary bytes to the XSIP stream framer in pieces: it never crashes, and every message
// it hands on can be classified, answered and packed again.
#include "proto/XSIPProtocol.h"

#include <cstddef>
#include <cstdint>

namespace {

// Cuts the fuzz input into equal pieces and feeds them in order to one parser, which calls this
// receiver back with each packet or response it frames. Both kinds take the same path through Use,
// which classifies the message, reads parameters, and builds and prints an answer.
class Receiver : public NSXPTL::IXSIPPtlParser {
public:
    int OnXSIPError(NSXPTL::CXSIPPtlParser*, int, int) override { return 0; }
    int OnXSIPPacket(NSXPTL::CXSIPPtlParser*, NSXPTL::CXSIPProtocol* msg) override { return Use(msg); }
    int OnXSIPResponse(NSXPTL::CXSIPPtlParser*, NSXPTL::CXSIPProtocol* msg) override { return Use(msg); }

private:
    int Use(NSXPTL::CXSIPProtocol* msg)
    {
        int session = 0;
        m_user.GetMsgType(msg, &session);
        msg->GetSParam("");
        msg->GetNParam1(0);
        NSXPTL::CXSIPProtocol* answer = msg->NewResponseWithParams(200, "OK", "x", 1, 0, 0, 0);
        // The reference is held across ToString and dropped once the text is made.
        answer->AddRef();
        int length = 0;
        answer->ToString(&length);
        answer->Release();
        return 0;
    }
    NSXPTL::CXSIPPtlUser m_user;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    // The first byte only sets the piece size, 1 to 97. With size 10 and pieces of 4, the parser
    // gets bytes 1-4, 5-8 and then 9 alone.
    const std::size_t piece = 1 + data[0] % 97;
    Receiver receiver;
    NSXPTL::CXSIPPtlParser parser(&receiver, 1 << 20);
    for (std::size_t i = 1; i < size; i += piece) {
        std::size_t n = size - i < piece ? size - i : piece;
        parser.InputData(reinterpret_cast<const char*>(data) + i, static_cast<int>(n));
    }
    return 0;
}
