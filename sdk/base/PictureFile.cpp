#include "base/PictureFile.h"

#include "base/XLog.h"
#include "platform/sys/files.h"
#include "strings/StrUtils.h"

#include <cstdio>
#include <string>

namespace FILE_LIB {

int CheckPictureFile(const char* path)
{
    if (!path || !*path)
        return -1;
    if (!OS::StrEndWith(path, ".jpeg") && !OS::StrEndWith(path, ".jpg"))
        return -3;
    // Only a regular file, opened without waiting: a FIFO or a device must not hold the caller.
    std::FILE* file = sys::open_regular_file(path);
    if (!file)
        return -3;
    bool complete = false;
    unsigned char head[2];
    if (std::fread(head, 1, 2, file) == 2 && head[0] == 0xFF && head[1] == 0xD8 && std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        unsigned char block[1024];
        long offset = 2;
        long want = size - 2;
        if (size > 1024) {
            offset = size - 1024;
            want = 1024;
        }
        if (size > 2 && std::fseek(file, offset, SEEK_SET) == 0) {
            const long n = static_cast<long>(std::fread(block, 1, static_cast<std::size_t>(want), file));
            // The block's first byte is never where a pair starts: a lone FF D9 right after the
            // FF D8 (a picture without any data) is no complete picture.
            for (long i = n - 2; i >= 1 && !complete; --i)
                complete = block[i] == 0xFF && block[i + 1] == 0xD9;
        }
    }
    std::fclose(file);
    if (complete)
        return 0;
    // The name may come from a device: control characters never reach the console raw.
    std::string shown(path);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    XB_Log(__FILE__, __LINE__, 6, XBASIC::GetLogTag(), "", "", "", "FileFormateCheck[N_FILE_FORMATE_FAILED][%s]\r\n",
           shown.c_str());
    return -2;
}

}  // namespace FILE_LIB
