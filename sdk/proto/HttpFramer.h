// Framing of HTTP-family messages (HTTP, RTSP, SIP, XSIP) in a receive buffer: where the head
// ends and how long the body is, read from the headers by name and bounded by a cap the caller
// sets, and the incremental chunk decoder shared by the framing, the body decoder and downloads.
// No locks: a framing state belongs to the thread that feeds its message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace NSXPTL {

// Results of the framing.
enum : int {
    HTTP_FRAME_NEED_HEAD = 0,  // no head end yet
    HTTP_FRAME_COMPLETE = 1,  // head and body lengths set
    HTTP_FRAME_NEED_CHUNKS = 3,  // chunked body without its last chunk yet
    HTTP_FRAME_NEED_BODY = 4,  // declared body incomplete (head and body lengths set)
    HTTP_FRAME_NO_HEAD_END = -1,  // no head end within the first kHttpHeadSearchLimit bytes
    HTTP_FRAME_BAD_LENGTH = -6,  // a Content-Length that is no decimal number, two that differ, a bad chunk
    HTTP_FRAME_TOO_LARGE = -7,  // a declared or chunked body beyond the caller's cap (or the memory)
};

// Without a head end within this many bytes the data is no message of ours.
constexpr int kHttpHeadSearchLimit = 2048;
// The default cap on a body kept in memory: the largest answer the HTTP talker ever accepted.
constexpr std::int64_t kDefaultHttpMaxBody = 200000000;

// Walks a chunked body byte run by byte run, however the runs are cut: size lines (with optional
// extensions), chunk data followed by CR LF, the last chunk and its trailer lines. Chunk data goes
// to a sink; nothing is ever allocated from a size the peer announced.
class CChunkDecoder {
public:
    enum : int {
        CHUNK_MORE = 0,  // every byte taken, the body goes on
        CHUNK_DONE = 1,  // the last chunk and its trailers ended; *used stops right behind them
        CHUNK_BAD = -1,  // not a chunked body
        CHUNK_TOO_LARGE = -2,  // the chunks add up to more than the cap
        CHUNK_SINK_FAILED = -3,  // the sink refused data
    };
    // Receives each run of chunk data; a negative answer stops the walk.
    using Sink = int (*)(void* user, const char* data, int n);

    void Reset();
    void SetMaxBody(std::int64_t bytes) { m_maxBody = bytes; }
    // Walks n bytes; *used gets the bytes taken (all of them unless the body ended or failed).
    int Feed(const char* data, int n, int* used, Sink sink, void* user);
    std::int64_t Decoded() const { return m_decoded; }
    bool Done() const { return m_state == kDone; }

private:
    enum State {
        kSize,
        kExtension,
        kSizeLf,
        kData,
        kDataCr,
        kDataLf,
        kTrailerStart,
        kTrailerLine,
        kTrailerLf,
        kFinalLf,
        kDone,
        kFailed
    };
    State m_state = kSize;
    int m_digits = 0;
    int m_lineBytes = 0;
    std::int64_t m_size = 0;
    std::int64_t m_left = 0;
    std::int64_t m_decoded = 0;
    std::int64_t m_maxBody = kDefaultHttpMaxBody;
};

// The chunk data of a chunked body, kept as the framing walks it: one block with a NUL after the
// data, grown by doubling through realloc, which moves a large block without copying its bytes.
class CChunkBody {
public:
    CChunkBody() = default;
    ~CChunkBody();
    CChunkBody(const CChunkBody&) = delete;
    CChunkBody& operator=(const CChunkBody&) = delete;

    // Appends n bytes, never growing the block past limit + 1 bytes: -1 (nothing appended) when
    // that is too little or the memory is not there.
    int Append(const char* data, int n, std::int64_t limit);
    void Free();
    const char* Data() const { return m_data != nullptr ? m_data : ""; }
    int Size() const { return static_cast<int>(m_size); }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// What the framing learnt of a buffer so far, so that feeding a growing buffer costs only the new
// bytes. The bytes already seen must not change between calls; a shorter buffer starts afresh.
struct SHttpFrameState {
    // Forgets the buffer; the cap and keepChunks stay.
    void Reset();

    int seen = 0;  // bytes searched for the head end, or walked by the chunk decoder
    int head = 0;  // head length once found
    int chunked = 0;
    int gzip = 0;  // a Content-Encoding header names gzip
    std::int64_t declared = -1;  // Content-Length, -1 when there is none
    int result = HTTP_FRAME_NEED_HEAD;
    std::int64_t maxBody = kDefaultHttpMaxBody;
    CChunkDecoder chunks;
    // Set before the first call: the chunk data of a chunked body goes to body as it is walked,
    // once per byte while the receiver's bytes are fresh, instead of in a pass of its own at the end.
    int keepChunks = 0;
    CChunkBody body;
};

// The framing of one message at the start of data: head length and body length out (both 0 until
// known). Reads Content-Length, Transfer-Encoding and Content-Encoding by name, ignoring case.
int CheckHttpMessage(const char* data, int n, int* headLength, int* bodyLength);
// The same, carrying on from what state learnt of the same buffer before.
int CheckHttpMessage(SHttpFrameState& state, const char* data, int n, int* headLength, int* bodyLength);

// The value of a hexadecimal digit (0-9, a-f, A-F), -1 for any other character.
int HexDigit(char c);

// Finds the value of the header name (ignoring case) in the head bytes [head, head + n): the
// first line whose text before ':' is exactly the name; value trimmed of blanks and tabs. Returns
// the number of such headers found and the first one's value in *value / *valueLength.
int FindHeadValue(const char* head, int n, const char* name, const char** value, int* valueLength);

}  // namespace NSXPTL
