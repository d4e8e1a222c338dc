/*
 * Fills a buffer from getrandom, looping because a large request may be delivered in parts or
 * interrupted by a signal; on failure the buffer may be partly filled.
 */
#include "platform/sys/random.h"

#include <cerrno>
#include <sys/random.h>

namespace sys {

bool random_bytes(void* out, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(out);
    while (count > 0) {
        const ssize_t got = getrandom(bytes, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace sys
