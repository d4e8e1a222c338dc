/*
 * Packs and unpacks zlib and gzip data. To inflate into an XData, InflateToData runs an Inflater
 * until its GrowingBuffer is full, enlarges the buffer and lets the same stream go on, up to the
 * limit it read at the start. GZInflate uses the same Inflater once on a caller's fixed buffer.
 * The compressors work the other way round: they allocate for the worst case first and copy the
 * result out. The limit is the only state shared between calls, and it is atomic.
 */
#include "base/Compress.h"

#include "base/OSUtils.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

namespace XBASIC {

namespace {

// One below INT_MAX, so that a length plus its NUL still fits an int.
constexpr std::int64_t kLargestOutput = INT_MAX - 1;
// Deflate cannot shrink data by more than about 1032:1; a size field that claims more lies.
constexpr std::int64_t kMaxDeflateRatio = 1032;
// zlib counts in uInt: hand it at most this much at a time.
constexpr std::size_t kChunk = 1u << 30;

std::atomic<std::int64_t> g_uncompressLimit{kDefaultUncompressLimit};

// After output_full the same Inflater can go on with more room; the other three end the inflation.
enum class InflateStatus { done, output_full, bad_data, no_memory };

// One inflation that can go on into a larger buffer when the current one fills.
class Inflater {
public:
    // The input is not copied and must outlive the object. windowBits chooses the format as zlib
    // defines it: MAX_WBITS expects a zlib header, + 32 detects zlib or gzip, a negative value
    // means bare deflate.
    Inflater(int windowBits, const void* data, std::size_t count, bool rawFallback)
        : m_input(static_cast<const Bytef*>(data)), m_count(count), m_rawFallback(rawFallback)
    {
        m_ready = inflateInit2(&m_stream, windowBits) == Z_OK;
    }
    ~Inflater()
    {
        // Only an initialised stream may be ended, which is why m_ready follows each inflateInit2.
        if (m_ready)
            inflateEnd(&m_stream);
    }
    // A copy would share zlib's internal state, and both destructors would end it.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool Ready() const { return m_ready; }

    // Inflates into out[produced, capacity).
    InflateStatus Run(char* out, std::size_t capacity, std::size_t& produced)
    {
        for (;;) {
            const std::size_t inGiven = std::min(m_count - m_consumed, kChunk);
            const std::size_t outGiven = std::min(capacity - produced, kChunk);
            // The pointers are rebuilt from the counters on each pass. The caller may have moved
            // the output to a larger buffer since the last Run, which is harmless because zlib
            // keeps its own window of earlier output.
            m_stream.next_in = const_cast<Bytef*>(m_input + m_consumed);
            m_stream.avail_in = static_cast<uInt>(inGiven);
            m_stream.next_out = reinterpret_cast<Bytef*>(out + produced);
            m_stream.avail_out = static_cast<uInt>(outGiven);
            const int r = inflate(&m_stream, Z_NO_FLUSH);
            // What zlib left unused is subtracted from what it was given, so the counters stay
            // exact across chunks and across Runs.
            m_consumed += inGiven - m_stream.avail_in;
            produced += outGiven - m_stream.avail_out;
            switch (r) {
            case Z_STREAM_END:
                return InflateStatus::done;
            case Z_OK:
                // Goes on even if the buffer is now full: with no output room left, inflate can
                // still read the trailer and report the end. A buffer of exactly the right size
                // therefore counts as done.
                continue;
            case Z_BUF_ERROR:
                // Tested before the input, because with a full buffer zlib may still hold output
                // even though all the input is consumed.
                if (produced == capacity)
                    return InflateStatus::output_full;
                if (m_consumed == m_count)
                    return InflateStatus::bad_data;  // the stream ends early
                continue;
            case Z_MEM_ERROR:
                return InflateStatus::no_memory;
            case Z_DATA_ERROR:
                // Data without a zlib or gzip header is taken as a bare deflate stream, from the
                // start of the input.
                if (m_rawFallback && !m_triedRaw && produced == 0) {
                    // This happens once, and only while nothing has been produced; a restart after
                    // that would put new output behind bytes of the failed attempt.
                    m_triedRaw = true;
                    inflateEnd(&m_stream);
                    m_stream = z_stream{};
                    // If this fails, m_ready is false and the destructor does not end the stream a
                    // second time.
                    m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
                    if (!m_ready)
                        return InflateStatus::no_memory;
                    m_consumed = 0;
                    continue;
                }
                return InflateStatus::bad_data;
            default:
                return InflateStatus::bad_data;
            }
        }
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
    const Bytef* m_input;
    std::size_t m_count;
    std::size_t m_consumed = 0;
    bool m_rawFallback;
    bool m_triedRaw = false;
};

// A new[] buffer that grows by doubling up to the cap and is handed to an XData at the end.
class GrowingBuffer {
public:
    ~GrowingBuffer() { delete[] m_data; }

    // Allocates one byte beyond capacity for the NUL that HandTo writes. On failure the old buffer
    // and its contents stay as they were.
    bool Reserve(std::size_t capacity)
    {
        char* bigger = new (std::nothrow) char[capacity + 1];
        if (bigger == nullptr)
            return false;
        if (m_data != nullptr)
            std::memcpy(bigger, m_data, m_length);
        delete[] m_data;
        m_data = bigger;
        m_capacity = capacity;
        return true;
    }
    char* Data() { return m_data; }
    std::size_t Capacity() const { return m_capacity; }
    // A reference, because Inflater::Run advances the length through it; Reserve relies on that to
    // know how much to copy.
    std::size_t& Length() { return m_length; }

    // The XData adopts the buffer, NUL-terminated behind the length.
    void HandTo(XData& out)
    {
        m_data[m_length] = '\0';
        out.SetData(m_data, static_cast<int>(m_length), 0);
        // The XData owns the memory now, so the destructor must not delete it.
        m_data = nullptr;
    }

private:
    char* m_data = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_length = 0;
};

int InflateToData(int windowBits, bool rawFallback, const void* data, int count, std::int64_t firstGuess, XData& out)
{
    const auto limit = static_cast<std::size_t>(GetUncompressLimit());
    Inflater inflater(windowBits, data, static_cast<std::size_t>(count), rawFallback);
    if (!inflater.Ready())
        return -5;
    GrowingBuffer buffer;
    // A poor guess costs extra rounds, not correctness. With a guess of 40 and a limit of 100 the
    // capacities are 64 and then 100; a stream that needs more ends with -5.
    std::size_t capacity = static_cast<std::size_t>(std::max<std::int64_t>(firstGuess, 64));
    if (!buffer.Reserve(std::min(capacity, limit)))
        return -5;
    for (;;) {
        switch (inflater.Run(buffer.Data(), buffer.Capacity(), buffer.Length())) {
        case InflateStatus::done:
            // A valid stream that holds no data is reported like a bad one. On every failure
            // return out has not been touched and the buffer frees itself.
            if (buffer.Length() == 0)
                return -1;
            buffer.HandTo(out);
            return out.Size();
        case InflateStatus::output_full:
            if (buffer.Capacity() >= limit)
                return -5;
            if (!buffer.Reserve(std::min(buffer.Capacity() * 2, limit)))
                return -5;
            break;
        case InflateStatus::no_memory:
            return -5;
        case InflateStatus::bad_data:
            return -1;
        }
    }
}

bool IsGzip(const unsigned char* bytes, int count)
{
    // 18 bytes are the smallest gzip frame, a 10-byte header and an 8-byte trailer, so the size
    // field read at count - 4 is within the input.
    return count >= 18 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == Z_DEFLATED;
}

}  // namespace

void SetUncompressLimit(std::int64_t bytes)
{
    g_uncompressLimit.store(std::clamp<std::int64_t>(bytes, 1, kLargestOutput));
}

std::int64_t GetUncompressLimit()
{
    return g_uncompressLimit.load();
}

int ZCompress(const void* data, int count, XData& out)
{
    if (data == nullptr || count < 0)
        return -1;
    uLongf length = compressBound(static_cast<uLong>(count));
    char* work = new (std::nothrow) char[length];
    if (work == nullptr)
        return -1;
    int result = -1;
    // The length is checked before it is narrowed to int. SetData copies here, as work is deleted
    // straight afterwards.
    if (compress(reinterpret_cast<Bytef*>(work), &length, static_cast<const Bytef*>(data), static_cast<uLong>(count)) ==
            Z_OK &&
        length <= static_cast<uLongf>(kLargestOutput) && out.SetData(work, static_cast<int>(length), 1) == 0)
        result = static_cast<int>(length);
    delete[] work;
    return result;
}

int GZCompress(const void* data, int count, XData& out)
{
    if (data == nullptr || count <= 0)
        return -1;
    // compressBound allows for the 6 bytes of a zlib wrapper. The gzip wrapper takes 18, which the
    // 64 extra bytes cover.
    std::size_t capacity = compressBound(static_cast<uLong>(count)) + 64;
    char* work = new (std::nothrow) char[capacity];
    if (work == nullptr)
        return -1;
    int result = -1;
    if (GZDeflate(data, count, work, &capacity) == 0 && capacity <= static_cast<std::size_t>(kLargestOutput) &&
        out.SetData(work, static_cast<int>(capacity), 1) == 0)
        result = static_cast<int>(capacity);
    delete[] work;
    return result;
}

int ZUncompress(const void* data, int count, XData& out)
{
    if (data == nullptr || count < 4)
        return -1;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!IsGzip(bytes, count))
        return ZUncompressZlib(data, count, out);
    // The gzip trailer holds the size modulo 2^32: a first guess, never a promise.
    const std::int64_t stated = OS::ReadLE32(bytes + count - 4);
    // For 100 input bytes up to 104224 is believed: a stated 50000 is used as it is, while 3000000
    // is replaced by 20 * 100 = 2000. The 64-bit factors keep the products from overflowing.
    const std::int64_t plausible = kMaxDeflateRatio * count + 1024;
    const std::int64_t guess = stated >= 1 && stated <= plausible ? stated : 20ll * count;
    return InflateToData(MAX_WBITS + 32, true, data, count, guess, out);
}

int ZUncompressZlib(const void* data, int count, XData& out)
{
    if (data == nullptr || count <= 0)
        return -1;
    // Accepts a zlib header only, with no detection and no raw fallback.
    return InflateToData(MAX_WBITS, false, data, count, 10ll * count, out);
}

int GZDeflate(const void* data, int count, void* out, std::size_t* capacity)
{
    if (data == nullptr || count <= 0 || out == nullptr || capacity == nullptr)
        return -1;
    z_stream stream{};
    int r = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    if (r != Z_OK)
        return r;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    // An int count fits avail_in at once, so only the output has to be handed over in chunks.
    stream.avail_in = static_cast<uInt>(count);
    std::size_t written = 0;
    for (;;) {
        const std::size_t outGiven = std::min(*capacity - written, kChunk);
        stream.next_out = static_cast<Bytef*>(out) + written;
        stream.avail_out = static_cast<uInt>(outGiven);
        r = deflate(&stream, Z_FINISH);
        written += outGiven - stream.avail_out;
        if (r == Z_STREAM_END)
            break;
        if (r != Z_OK && r != Z_BUF_ERROR) {
            deflateEnd(&stream);
            return r;
        }
        // Z_OK or Z_BUF_ERROR with room left only means that the chunk was used up, and the loop
        // supplies the next one. Once the real buffer is full the call gives up and leaves
        // *capacity unchanged.
        if (written == *capacity) {
            const int left = static_cast<int>(stream.avail_in);
            deflateEnd(&stream);
            // All input can be taken while compressed bytes are still pending. Returning 0 left
            // over would then look like success, so Z_BUF_ERROR stands in.
            return left > 0 ? left : Z_BUF_ERROR;
        }
    }
    r = deflateEnd(&stream);
    if (r != Z_OK)
        return r;
    *capacity = written;
    return 0;
}

int GZInflate(const void* data, int count, void* out, std::size_t* capacity)
{
    if (data == nullptr || count <= 0 || out == nullptr || capacity == nullptr)
        return -1;
    Inflater inflater(MAX_WBITS + 32, data, static_cast<std::size_t>(count), true);
    if (!inflater.Ready())
        return Z_MEM_ERROR;
    std::size_t produced = 0;
    // The buffer cannot grow, so a single Run decides. The number of bytes produced goes back to
    // the caller even when the result is an error, and an empty stream succeeds here.
    const InflateStatus status = inflater.Run(static_cast<char*>(out), *capacity, produced);
    *capacity = produced;
    switch (status) {
    case InflateStatus::done:
        return 0;
    case InflateStatus::output_full:
        return Z_BUF_ERROR;
    case InflateStatus::no_memory:
        return Z_MEM_ERROR;
    case InflateStatus::bad_data:
        break;
    }
    return Z_DATA_ERROR;
}

}  // namespace XBASIC
