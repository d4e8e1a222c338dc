// The JSON document against the installed cJSON it is built on, measured in the same run: reading
// (parse, a few path reads) and writing (a few path writes, print) a 1 MiB device configuration
// document through XBASIC::CUlvJson, as a ratio to cJSON's own parse and print of the same text
// (target: 1.5 or less).
#include "ratio_reporter.h"

#include "json/UlvJson.h"

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <string>

namespace {

// A configuration answer of about 1 MiB: per channel the encoder, image and alarm settings.
const std::string& Document()
{
    static const std::string text = [] {
        std::string out = R"({"Name":"Simplify.Encode","Ret":100,"SessionID":"0x0000002c","Simplify.Encode":[)";
        for (int channel = 0; out.size() < 1024 * 1024; ++channel) {
            if (channel > 0)
                out += ",";
            const std::string n = std::to_string(channel);
            out += R"({"Channel":)" + n +
                R"(,"MainFormat":{"AudioEnable":false,"Video":{"BitRate":2048,"BitRateControl":"VBR",)"
                R"("Compression":"H.265","FPS":25,"GOP":2,"Quality":4,"Resolution":"1080P"},"VideoEnable":true},)"
                R"("ExtraFormat":{"AudioEnable":false,"Video":{"BitRate":512,"BitRateControl":"VBR",)"
                R"("Compression":"H.264","FPS":15,"GOP":2,"Quality":3,"Resolution":"D1"},"VideoEnable":true},)"
                R"("Camera":{"Exposure":{"Level":0,"LeastTime":"0x00000100","MostTime":"0x00010000"},)"
                R"("DayNightColor":"0x00000000","Mirror":false,"Flip":false,"Name":"Camera )" +
                n + R"("},"Alarm":{"Enable":true,"Level":3,"Region":[0,0,0,0,65535,65535,65535,65535]}})";
        }
        out += "]}";
        return out;
    }();
    return text;
}

void BM_Document_ReadWrite(benchmark::State& state)
{
    const std::string& text = Document();
    OS::SZString printed;
    for (auto _ : state) {
        XBASIC::CUlvJson doc(text.c_str());
        int sum = doc.GetIntOfObjs("Ret", 0) + doc.GetIntOfObjs("Simplify.Encode/MainFormat/Video/BitRate", 0);
        sum += doc.GetIntOfObjs("Simplify.Encode[1]/MainFormat/Video/FPS", 0);
        doc.SetIntOfObjs("Ret", 101);
        XBASIC::CUlvJson::SetValue(doc.GetJson("Simplify.Encode/MainFormat/Video"), "BitRate", sum);
        XBASIC::CUlvJson::TransJsonToStr(printed, doc.GetJson(nullptr), "");
        benchmark::DoNotOptimize(printed.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Document_ReadWrite)->Unit(benchmark::kMillisecond);

void BM_CJSON_ParsePrint(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state) {
        cJSON* tree = cJSON_Parse(text.c_str());
        char* printed = cJSON_Print(tree);
        benchmark::DoNotOptimize(printed);
        cJSON_free(printed);
        cJSON_Delete(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CJSON_ParsePrint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double document = reporter.time_of("BM_Document_ReadWrite");
    const double baseline = reporter.time_of("BM_CJSON_ParsePrint");
    if (document > 0 && baseline > 0)
        std::printf("1 MiB document: CUlvJson read+write / cJSON parse+print = %.2f (target 1.5 or less)\n",
                    document / baseline);
    return 0;
}
