// A user's program that links libUlvJson.so and nothing else: it reads a device's answer through
// the document class and a record of the object model, edits the record and prints it, and splits
// a text. Exits 0 when every answer is the expected one.
#include "json/JObject.h"
#include "json/UlvJson.h"
#include "strings/StrArray.h"

#include <cstdio>
#include <cstring>

namespace {

struct Info : JObject {
    using JObject::JObject;
    JStrObj SerialNo{this, "SerialNo"};
    JIntObj VideoInChannel{this, "VideoInChannel"};
    JIntHex DeviceRunTime{this, "DeviceRunTime"};
};

int failures = 0;

void Expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "ulvjson_customer: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main()
{
    const char* answer = R"({"Name":"SystemInfo","Ret":100,"SystemInfo":{"SerialNo":"abc123","VideoInChannel":4,)"
                         R"("DeviceRunTime":"0x0000001F","Channels":[1,2,3]}})";
    CUlvJson doc(answer);
    Expect(doc.GetIntOfObjs("Ret", 0) == 100, "Ret");
    Expect(doc.GetIntOfObjs("SystemInfo/VideoInChannel", 0) == 4, "VideoInChannel by path");
    Expect(CUlvJson::ToInt(doc.GetJson("SystemInfo/Channels[2]"), 0) == 3, "Channels[2]");
    Expect(doc.GetStrOfObjs("SystemInfo/SerialNo", "") == "abc123", "SerialNo by path");

    Info info(nullptr, "SystemInfo");
    info.Parse(answer);
    Expect(std::strcmp(info.SerialNo.Value(), "abc123") == 0, "SerialNo");
    Expect(info.DeviceRunTime.Value() == 31, "DeviceRunTime");
    info.VideoInChannel = 8;
    CUlvJson printed(info.ToString());
    Expect(printed.GetIntOfObjs("VideoInChannel", 0) == 8, "printed record");

    OS::StrArray items("a,b,c", ",");
    Expect(items.GetCount() == 3 && std::strcmp(items.GetAt(2), "c") == 0, "split");
    if (failures == 0)
        std::printf("ulvjson_customer: every answer as expected\n");
    return failures == 0 ? 0 : 1;
}
