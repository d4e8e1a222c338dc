// Reads arbitrary paths (one per line) from a fixed document through every path reader, with the
// parent cache carried from line to line, and checks each against a fresh copy without a cache;
// then writes each path into a copy and prints it.
#include "json/JObject.h"
#include "json/UlvJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char kDocument[] = R"({"a":{"b":[10,{"c":[1,2,{"d":"0x1F"}]}],"b[1]":{"c":3},"s":"text"},)"
                         R"("arr":[{"k":5},[6,7]],"":{"":{"e":8}},"Name":"a"})";

std::string Printed(cJSON* node)
{
    return XBASIC::CUlvJson::ToString(node, "<none>").c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    XBASIC::CUlvJson cached(kDocument);
    XBASIC::CUlvJson written;
    JObject record(nullptr, "");
    record.Parse(kDocument);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string path = std::string(input, start, end - start).c_str();
        start = end + 1;

        XBASIC::CUlvJson fresh(cached);
        if (Printed(cached.GetJson(path.c_str())) != Printed(fresh.GetJson(path.c_str())))
            std::abort();
        cached.GetIntOfObjs(path.c_str(), 0);
        cached.GetDoubleOfObjs(path.c_str(), 0);
        cached.GetBoolOfObjs(path.c_str(), 0);
        cached.GetStrOfObjs(path.c_str(), nullptr);
        cached.GetStrPtrOfObjs(path.c_str(), nullptr);
        cJSON* root = cached.GetJson(nullptr);
        XBASIC::CUlvJson::GetIntOfObjs(root, path.c_str(), 0);
        XBASIC::CUlvJson::GetDoubleOfObjs(root, path.c_str(), 0);
        XBASIC::CUlvJson::GetStrOfObjs(root, path.c_str(), "");
        XBASIC::CUlvJson::ToString(XBASIC::CUlvJson::GetObjectItem(root, path.c_str()), "");
        record.GetBoolOfObjs(path.c_str(), 0);

        if (written.SetIntOfObjs(path.c_str(), 1) == 0 && written.GetJson(nullptr) == nullptr)
            std::abort();
        written.SetStrOfObjs(path.c_str(), path.c_str());
        XBASIC::CUlvJson(cached).SetStrOfObjs(path.c_str(), "x");
    }
    OS::SZString out;
    XBASIC::CUlvJson::TransJsonToStr(out, written.GetJson(nullptr), "");
    return 0;
}
