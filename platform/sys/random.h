// The kernel's random source, for keys, nonces and texts that must not be predictable.
// Any thread.
#pragma once

#include <cstddef>

namespace sys {

// Fills out with count random bytes; false when the kernel's source did not deliver them all.
bool random_bytes(void* out, std::size_t count);

}  // namespace sys
