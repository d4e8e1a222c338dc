// Feeds arbitrary bytes to the SIP catalog message parse and to both CmdType readers of its XML
// body: nothing crashes or overflows the stack, and every parsed message can be answered and
// packed again.
#include "proto/SIPCatalog.h"
#include "proto/SIPProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto* msg = new NSXPTL::CSIPProtocol();
    msg->AddRef();
    if (msg->Parse(text.c_str(), static_cast<int>(text.size())) == 1) {
        NSXPTL::CSIPProtocol* answer = msg->CreateRequest("MESSAGE", -1);
        answer->AddRef();
        int length = 0;
        answer->ToString(&length);
        answer->Release();
        TiXmlDocument doc;
        SIP_GetXmlCmdType(msg->GetContent(), doc);
    }
    msg->Release();
    TiXmlDocument doc;
    SIP_GetXmlCmdType(text.c_str(), doc);
    SIP_FindCmdType(text.c_str());
    return 0;
}
