// Reads arbitrary bytes as private SEI units (both codecs) and as a buffer to search for an
// information record: every record lies inside the parsed bytes and the search ends.
#include "media/PrivateSei.h"

#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const bool h264 = data[0] & 1;
    std::vector<unsigned char> body(data + 1, data + size);
    // The input as it is, and wrapped in a well-formed envelope so that the record split is reached.
    std::vector<unsigned char> wrapped(
        static_cast<std::size_t>(FILE_LIB::GetPrivateSeiSize(static_cast<int>(body.size()), h264)));
    const bool built = !body.empty() &&
        FILE_LIB::BuildPrivateSei(body.data(), static_cast<int>(body.size()), h264, wrapped.data(),
                                  static_cast<int>(wrapped.size()));
    for (const std::vector<unsigned char>* unit : {&body, &wrapped}) {
        if (unit == &wrapped && !built)
            continue;
        const int n = static_cast<int>(unit->size());
        std::list<FILE_LIB::SeiRecord> records;
        XData bytes;
        FILE_LIB::ParsePrivateSei(unit->data(), n, records, bytes);
        for (const FILE_LIB::SeiRecord& r : records) {
            const char* start = bytes.Data();
            const char* at = reinterpret_cast<const char*>(r.data);
            if (at < start || r.length < 4 || at + r.length > start + bytes.Size())
                std::abort();
        }
        int rate = 0;
        FILE_LIB::GetFrameTimeFromSei(unit->data(), n, &rate);
        if (NSXPTL::FRAME_INFO* f = FILE_LIB::GetInfoFrameFromSei(unit->data(), n))
            f->Release();
        int status = 0;
        if (NSXPTL::FRAME_INFO* f = FILE_LIB::FindInfoFrameInSei(unit->data(), n, &status, h264))
            f->Release();
    }
    return 0;
}
