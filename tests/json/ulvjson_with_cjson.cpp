// A program that links libUlvJson.so and the installed cJSON at once: both work on the same trees,
// since the library calls the installed cJSON and exports none of its names. Exits 0 when every
// answer is the expected one.
#include "json/UlvJson.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void Expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "ulvjson_with_cjson: %s\n", what);
        ++failures;
    }
}

std::string Compact(const cJSON* node)
{
    char* text = cJSON_PrintUnformatted(node);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}

}  // namespace

int main()
{
    // A tree of the installed cJSON read and written through the library.
    cJSON* tree = cJSON_Parse(R"({"list":[1,2,3],"flag":true,"name":"x"})");
    Expect(tree != nullptr && (cJSON_GetObjectItem(tree, "list")->type & cJSON_Array) != 0, "installed types");
    Expect(CUlvJson::GetArraySize(cJSON_GetObjectItem(tree, "list")) == 3, "array size");
    Expect(CUlvJson::GetArrayType(cJSON_GetObjectItem(tree, "list")) == 3, "old type numbering");
    CUlvJson::AddItemToArray(cJSON_GetObjectItem(tree, "list"), 4);
    CUlvJson::SetValue(cJSON_GetObjectItem(tree, "flag"), 0);
    CUlvJson::SetValue(tree, "name", "changed");
    Expect(Compact(tree) == R"({"list":[1,2,3,4],"flag":false,"name":"changed"})", "edited by the library");
    cJSON_Delete(tree);

    // A tree of the library's document edited with the installed cJSON and read back.
    CUlvJson doc(R"({"a":{"b":[10,20]}})");
    cJSON_AddItemToArray(doc.GetJson("a/b"), cJSON_CreateNumber(30));
    Expect(CUlvJson::ToInt(doc.GetJson("a/b[2]"), 0) == 30, "edited by cJSON");
    OS::SZString printed;
    CUlvJson::TransJsonToStr(printed, doc.GetJson(nullptr), "");
    cJSON* again = cJSON_Parse(printed.c_str());
    Expect(Compact(again) == R"({"a":{"b":[10,20,30]}})", "printed by the library, parsed by cJSON");
    cJSON_Delete(again);
    if (failures == 0)
        std::printf("ulvjson_with_cjson: every answer as expected\n");
    return failures == 0 ? 0 : 1;
}
