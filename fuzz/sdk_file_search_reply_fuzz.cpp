// A device's answer to a recording search as the file-search converter reads it: every record
// filled from the answer's items, with its texts NUL-terminated inside their fields; and the
// calendar mask read from the same text.
#include "device/DevPtlToUser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <std::size_t N>
void RequireTerminated(const char (&field)[N])
{
    if (std::memchr(field, '\0', N) == nullptr)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* body = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    std::vector<ULVR_FileInfo> records;
    const int counted = ULVR_LIB::ReadFileSearchReply(body, length, records);
    if (counted < 0 || static_cast<std::size_t>(counted) > records.size())
        std::abort();
    for (const ULVR_FileInfo& info : records) {
        if (info.nChannel < 0 || info.nChannel > 511 || info.nStream < 0 || info.nStream > 4)
            std::abort();
        RequireTerminated(info.szFileType);
        RequireTerminated(info.szTag);
        RequireTerminated(info.szBeginTime);
        RequireTerminated(info.szEndTime);
        RequireTerminated(info.szFileName);
    }
    ULVR_LIB::ReadCalendarMask(body, length);
    return 0;
}
