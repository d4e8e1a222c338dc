// Reads an arbitrary text as a shared-store file, saves what was loaded and loads that again: the
// second store must hold every key of the first with the same value.
#include "app/NetDataShare.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <stdlib.h>

namespace {

// Scratch files for the whole run.
const std::string& ScratchFolder()
{
    static const std::string path = [] {
        char folder[] = "/tmp/fuzz-store-file-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        return std::string(folder);
    }();
    return path;
}

using Keys = std::map<std::string, std::string>;

// "type/id/name" -> value of every key the file can carry (a name without CR and LF).
Keys Snapshot(XBASIC::CNetDataShare& store)
{
    Keys keys;
    std::map<int, std::map<int, int>> objects;
    store.GetAllParentIds(objects);
    for (const auto& [type, ids] : objects) {
        for (const auto& [id, parent] : ids) {
            XBASIC::CAutoLock guard;
            XBASIC::SShareEntry* entry = store.LockGetData(guard, type, id, 0);
            for (const auto& [index, item] : *entry) {
                const char* name = item.Name().c_str();
                if (*name != '\0' && std::strpbrk(name, "\r\n") == nullptr)
                    keys[std::to_string(type) + "/" + std::to_string(id) + "/" + name] = item.value.c_str();
            }
        }
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = ScratchFolder() + "/input.txt";
    const std::string saved = ScratchFolder() + "/saved.txt";
    FILE* file = std::fopen(input.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    // Loading prints every key: keep the run's output readable.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    XBASIC::CNetDataUser first;
    first.LoadFile(input.c_str());
    if (first.SaveFile(saved.c_str()) != 0)
        std::abort();
    XBASIC::CNetDataUser second;
    second.LoadFile(saved.c_str());
    if (Snapshot(first) != Snapshot(second))
        std::abort();
    return 0;
}
