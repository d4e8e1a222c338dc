// Reads an arbitrary text as a JSON document and as device ability records, coerces and rewrites
// every node of it, and checks that what the document prints parses again.
#include "device/SystemFunction.h"
#include "device/SystemInfo.h"
#include "json/JObject.h"
#include "json/JsonNode.h"
#include "json/UlvJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using XBASIC::CUlvJson;

// Depth is bounded by cJSON's nesting limit.
void Visit(cJSON* node, int depth)
{
    // Siblings are walked in this loop and only children recurse, so a long flat array adds no
    // stack depth.
    for (cJSON* item = node; item != nullptr; item = item->next) {
        CUlvJson::ToInt(item, 0);
        CUlvJson::ToDouble(item, 0);
        CUlvJson::ToBool(item, false);
        CUlvJson::ToString(item, "");
        CUlvJson::GetArraySize(item);
        CUlvJson::GetArrayType(item);
        CUlvJson::GetArrayValueToStr(item, 1, "");
        if (item->string != nullptr)
            CUlvJson::GetValueToStrPtr(node, item->string, nullptr);
        // Depth picks the rewrite, so one nested document reaches all four: the root gets an
        // integer, its children a double, and depth 4 an integer again.
        switch (depth % 4) {
        case 0:
            CUlvJson::SetValue(item, depth);
            break;
        case 1:
            // A large number overflows here: 1e9 * 1e300 is infinity, which JSON has no way to
            // write.
            CUlvJson::SetValue(item, item->valuedouble * 1e300);
            break;
        case 2:
            // The new value is the node's own string, so source and target overlap; for a node
            // without a string it is null.
            CUlvJson::SetValue(item, item->valuestring);
            break;
        default:
            CUlvJson::SetArrayValue(item, 0, "x");
            break;
        }
        if (item->child != nullptr)
            Visit(item->child, depth + 1);
    }
}

struct List : JObject {
    using JObject::JObject;
    std::unique_ptr<JObject> NewChild() override { return std::make_unique<ULVR_CFG::SystemInfo>(nullptr, ""); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input has no terminator, so the string adds one; a zero byte inside the input ends the
    // text early for the c_str() readers.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CUlvJson doc(text.c_str());
    CUlvJson copy(doc);
    OS::SZString printed;
    CUlvJson::TransJsonToStr(printed, doc.GetJson(nullptr), "");
    Visit(copy.GetJson(nullptr), 0);
    CUlvJson::TransJsonToStr(printed, copy.GetJson(nullptr), "");
    // A null root means there is no document to check; otherwise the rewritten tree must print as
    // text that parses again.
    if (copy.GetJson(nullptr) != nullptr && CUlvJson().Parse(printed.c_str()) != 0)
        std::abort();

    ULVR_CFG::SystemInfo info(nullptr, "SystemInfo");
    info.Parse(text.c_str());
    info.DeviceRunTime = info.DeviceRunTime.Value() + 1;
    info.SerialNo = info.SerialNo.Value();
    info.ToString();
    ULVR_CFG::SystemFunction functions(nullptr, "SystemFunction");
    functions.Parse(text.c_str());
    functions.otherFunction.SupportCloudUpgrade = !functions.otherFunction.SupportCloudUpgrade.Value();
    functions.ToString();
    List list;
    list.Parse(text.c_str());
    // The second parse meets a list already filled by the first.
    list.Parse(text.c_str());
    list.ToString();
    return 0;
}
