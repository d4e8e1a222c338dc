// Reads an arbitrary text as a key-value file and as a configuration file, and cuts it as a
// command line: every key read back must be found again, and a configuration file saved and opened
// again must give the same lines; a key-value table saved and read again holds no entry it did not
// hold.
#include "base/CmdLineParser.h"
#include "base/GenConfigFile.h"
#include "base/KeyValue.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stdlib.h>

namespace {

// One scratch file for the whole run.
const std::string& ScratchFile()
{
    static const std::string path = [] {
        char folder[] = "/tmp/fuzz-key-value-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        return std::string(folder) + "/file.conf";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();

    XBASIC::CKeyValue table;
    table.SetText(text.c_str());
    table.SetText(text.c_str());
    table.SetValue("k", text.c_str());
    if (std::strcmp(table.GetValue("k", nullptr), text.c_str()) != 0)
        std::abort();
    table.GetValueInt(text.c_str(), 0);

    const std::string& path = ScratchFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    OS::CGenConfigFile config;
    const int lines = config.Open(path.c_str());
    char buffer[64];
    const std::size_t equals = text.find('=');
    const std::string key = text.substr(0, equals == std::string::npos ? 0 : equals);
    config.GetValue(key.c_str(), buffer, sizeof buffer, "");
    config.GetValueInt(key.c_str(), 0);
    if (config.SetValue(key.c_str(), "v") == 0 &&
        config.GetValue(key.c_str(), buffer, sizeof buffer, nullptr) == nullptr)
        std::abort();
    if (lines > 0 && config.Save(nullptr) == 0) {
        OS::CGenConfigFile again;
        if (again.Open(path.c_str()) < lines)
            std::abort();
    }

    // A saved table reads back without entries it did not hold: no value or key becomes a line of
    // its own.
    const std::string saved = path + ".kv";
    {
        XBASIC::CKeyValue one(saved.c_str());
        one.Clear();
        one.SetValue(text.c_str(), text.c_str());
        if (one.Save() == 0) {
            XBASIC::CKeyValue back(saved.c_str());
            int entries = 0;
            back.ForEach([&](const std::string&, const std::string&) { ++entries; });
            if (entries > 1)
                std::abort();
        }
    }

    OS::CCmdLineParser words(text.c_str(), " ");
    for (int i = 0; i < words.GetCount(); ++i)
        if (words.GetAt(i) == nullptr)
            std::abort();
    return 0;
}
