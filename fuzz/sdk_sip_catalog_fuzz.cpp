// Feeds arbitrary bytes to the SIP catalog message parse and to both CmdType readers of its XML
// body: nothing crashes, every parsed message can be answered and packed again, and no document
// TinyXML was given nests deeper than the limit checked before parsing (the check and TinyXML
// agree on what nests).
#include "proto/SIPCatalog.h"
#include "proto/SIPProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// The element depth of the document, walked without recursion.
int Depth(const TiXmlNode* root)
{
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        for (const TiXmlElement* e = node->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            deepest = depth + 1 > deepest ? depth + 1 : deepest;
            stack.push_back({e, depth + 1});
        }
    }
    return deepest;
}

}  // namespace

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
    if (Depth(&doc) > kSIPMaxXmlDepth) {
        __builtin_trap();
    }
    SIP_FindCmdType(text.c_str());
    return 0;
}
