// Compression over zlib: zlib and gzip streams into an XData or a caller's buffer, and inflation
// that grows its output step by step up to a process-wide cap instead of trusting a size field.
// Any thread.
#pragma once

#include "base/XData.h"

#include <cstddef>
#include <cstdint>

namespace XBASIC {

// The most bytes one inflation into an XData may produce; a stream that inflates to more fails
// with -5. Default 256 MiB; the value is clamped to 1 .. 2^31 - 2 (an XData's size is an int).
constexpr std::int64_t kDefaultUncompressLimit = 256 * 1024 * 1024;
void SetUncompressLimit(std::int64_t bytes);
std::int64_t GetUncompressLimit();

// Each writes a copy of the result into out, NUL-terminated behind its length, and leaves out
// untouched on failure.
// zlib stream at the default level: the compressed length, -1 on failure.
int ZCompress(const void* data, int count, XData& out);
// gzip stream: the compressed length, -1 on failure.
int GZCompress(const void* data, int count, XData& out);
// Inflates a gzip stream (it starts 1F 8B 08) or else a zlib stream: the inflated length, -1 for
// no input, a stream that is not valid or one that ends early, -5 when the output would pass the
// cap or cannot be allocated.
int ZUncompress(const void* data, int count, XData& out);
// Inflates a zlib stream; results as ZUncompress.
int ZUncompressZlib(const void* data, int count, XData& out);

// gzip deflate into a caller's buffer; capacity in, length written out. 0 on success, -1 without
// input, the number of input bytes left over when the buffer was too small, or a zlib error code.
int GZDeflate(const void* data, int count, void* out, std::size_t* capacity);
// gzip or zlib inflate into a caller's buffer (a stream without either header is taken as raw
// deflate); capacity in, length written out. 0 when the stream ended within the buffer; -5
// (Z_BUF_ERROR) when the buffer filled first; -3 (Z_DATA_ERROR) for data that is not a valid
// stream or ends early; another zlib error code otherwise.
int GZInflate(const void* data, int count, void* out, std::size_t* capacity);

}  // namespace XBASIC
