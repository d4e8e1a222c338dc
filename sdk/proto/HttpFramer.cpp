/*
 * Finds where an HTTP-style message ends in a buffer that may still be growing. CheckHttpMessage
 * searches for the blank line that closes the head, reads the body headers once through
 * ReadBodyHeaders, then either compares the buffer with the declared length or feeds the rest to
 * CChunkDecoder. What was learnt stays in SHttpFrameState, so a later call with more bytes carries
 * on at st.seen. Decoded chunk data can be gathered on the way in CChunkBody, through the
 * KeepChunk sink. Header lines are split in one place, ForEachHeader, which FindHeadValue uses as
 * well.
 */
#include "proto/HttpFramer.h"

#include <cstdlib>
#include <cstring>

namespace NSXPTL {

namespace {

// A size line longer than this (digits and extensions) and trailers longer than this in all are
// not what any peer of ours sends.
constexpr int kMaxSizeLine = 256;
constexpr int kMaxTrailers = 8192;
// Eight hex digits already pass the largest chunk an int body can hold.
constexpr int kMaxSizeDigits = 8;

}  // namespace

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

namespace {

// Works on ASCII alone, whatever the locale; any value outside A-Z comes back unchanged.
int LowerAscii(int c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool EqualNoCase(const char* a, int n, const char* b, int m)
{
    if (n != m) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (LowerAscii(static_cast<unsigned char>(a[i])) != LowerAscii(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool EqualNoCase(const char* a, int n, const char* b)
{
    return EqualNoCase(a, n, b, static_cast<int>(std::strlen(b)));
}

// A name known when compiling: its length is not counted again for every header.
template <std::size_t N>
bool IsName(const char* a, int n, const char (&b)[N])
{
    // N counts the literal's closing NUL, so "Content-Length" has N = 15 and is compared as 14
    // characters.
    return EqualNoCase(a, n, b, static_cast<int>(N - 1));
}

// Whether a comma-separated list holds the token (ignoring case).
bool HasToken(const char* v, int n, const char* token)
{
    // Each round skips separators, takes one item up to ',' or ';', trims it and compares it
    // whole. For "gzip;q=1, chunked" the items are "gzip" and "chunked"; the parameter behind ';'
    // is passed over, and "xchunked" would not match "chunked".
    int i = 0;
    while (i < n) {
        while (i < n && (v[i] == ' ' || v[i] == '\t' || v[i] == ',')) {
            ++i;
        }
        int start = i;
        while (i < n && v[i] != ',' && v[i] != ';') {
            ++i;
        }
        int end = i;
        while (end > start && (v[end - 1] == ' ' || v[end - 1] == '\t')) {
            --end;
        }
        if (EqualNoCase(v + start, end - start, token)) {
            return true;
        }
        while (i < n && v[i] != ',') {
            ++i;
        }
    }
    return false;
}

// Calls f(name, nameLength, value, valueLength) for each header line of the head (the start line
// and lines with a blank before ':' are skipped, as the header parse skips them).
template <typename F>
void ForEachHeader(const char* head, int n, F f)
{
    const char* const headEnd = head + n;
    // The next CR and the next LF ahead, each searched for again only once passed.
    const char* cr = static_cast<const char*>(std::memchr(head, '\r', static_cast<std::size_t>(n)));
    const char* lf = static_cast<const char*>(std::memchr(head, '\n', static_cast<std::size_t>(n)));
    const char* p = head;
    bool first = true;
    while (p < headEnd) {
        // Searching again only when the remembered position lies behind p keeps the walk linear:
        // in a head without any LF, lf stays null and the rest isn't scanned again for each line.
        if (cr != nullptr && cr < p) {
            cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(headEnd - p)));
        }
        if (lf != nullptr && lf < p) {
            lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(headEnd - p)));
        }
        // The line ends at whichever comes first, CR, LF or the end of the head, so a lone CR or a
        // lone LF ends a line too.
        const char* end = headEnd;
        if (cr != nullptr && cr < end) {
            end = cr;
        }
        if (lf != nullptr && lf < end) {
            end = lf;
        }
        if (!first) {
            const std::size_t length = static_cast<std::size_t>(end - p);
            const char* colon = static_cast<const char*>(std::memchr(p, ':', length));
            if (colon != nullptr) {
                int nameLength = static_cast<int>(colon - p);
                // A blank or tab before the colon drops the line, which covers names such as
                // "Content-Length :" and folded lines that start with a blank.
                bool blank = std::memchr(p, ' ', static_cast<std::size_t>(nameLength)) != nullptr ||
                    std::memchr(p, '\t', static_cast<std::size_t>(nameLength)) != nullptr;
                if (nameLength > 0 && !blank) {
                    const char* v = colon + 1;
                    const char* ve = end;
                    while (v < ve && (*v == ' ' || *v == '\t')) {
                        ++v;
                    }
                    while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) {
                        --ve;
                    }
                    f(p, nameLength, v, static_cast<int>(ve - v));
                }
            }
        }
        first = false;
        // Steps over one CR, one LF or one CR LF pair. An empty line still moves p by at least one
        // byte, so the loop ends.
        p = end;
        if (p < headEnd && *p == '\r') {
            ++p;
        }
        if (p < headEnd && *p == '\n') {
            ++p;
        }
    }
}

// The body's framing from the head: 0, or HTTP_FRAME_BAD_LENGTH / HTTP_FRAME_TOO_LARGE.
int ReadBodyHeaders(SHttpFrameState& st, const char* head, int n)
{
    int bad = 0;
    bool te = false;
    // A return inside the lambda leaves only the current header. The walk goes on, but bad stays
    // set, so a later well-formed header can't undo an earlier bad one.
    ForEachHeader(head, n, [&](const char* name, int nameLength, const char* v, int vn) {
        if (IsName(name, nameLength, "Content-Length")) {
            // Eighteen digits stay below 10^18, which std::int64_t holds, so the sum below can't
            // overflow. An empty value is refused too.
            if (vn < 1 || vn > 18) {
                bad = 1;
                return;
            }
            std::int64_t value = 0;
            for (int i = 0; i < vn; ++i) {
                if (v[i] < '0' || v[i] > '9') {
                    bad = 1;
                    return;
                }
                value = value * 10 + (v[i] - '0');
            }
            // A repeated header with the same number is accepted ("5" and "05" are both 5); only
            // differing values are an error.
            if (st.declared >= 0 && st.declared != value) {
                bad = 1;
            }
            st.declared = value;
        } else if (IsName(name, nameLength, "Transfer-Encoding")) {
            te = true;
            st.chunked = HasToken(v, vn, "chunked") ? 1 : st.chunked;
        } else if (IsName(name, nameLength, "Content-Encoding")) {
            st.gzip = HasToken(v, vn, "gzip") ? 1 : st.gzip;
        }
    });
    // A Transfer-Encoding that doesn't name chunked leaves the body's end unknown, so it is
    // refused even when a Content-Length is present.
    if (bad != 0 || (te && st.chunked == 0)) {
        return HTTP_FRAME_BAD_LENGTH;
    }
    if (st.chunked != 0) {
        // A chunked body decides its own length; a Content-Length beside it is not to be trusted.
        st.declared = -1;
        return 0;
    }
    // The second test keeps head + declared within an int, since lengths are handed out as int. It
    // is written as a subtraction so that the check itself stays in range.
    if (st.declared > st.maxBody || st.declared > 0x7FFFFFFF - static_cast<std::int64_t>(st.head)) {
        return HTTP_FRAME_TOO_LARGE;
    }
    return 0;
}

}  // namespace

void CChunkDecoder::Reset()
{
    // Assigning a fresh decoder would also bring back the default cap, so the caller's cap is
    // saved around it.
    std::int64_t cap = m_maxBody;
    *this = CChunkDecoder();
    m_maxBody = cap;
}

// One state machine step per loop round. All progress lives in members, so a run may stop
// anywhere, even between a CR and its LF, and the next call resumes there. A step that only
// changes the state leaves i alone, and the next state sees the same byte.
int CChunkDecoder::Feed(const char* data, int n, int* used, Sink sink, void* user)
{
    int i = 0;
    int result = CHUNK_MORE;
    while (i < n && result == CHUNK_MORE) {
        char c = data[i];
        switch (m_state) {
        case kSize: {
            int h = HexDigit(c);
            if (h >= 0) {
                if (++m_digits > kMaxSizeDigits) {
                    result = CHUNK_BAD;
                    break;
                }
                // Builds the size digit by digit: "1A" gives 1, then 1 * 16 + 10 = 26.
                m_size = m_size * 16 + h;
                ++i;
            } else if (m_digits > 0 && (c == ';' || c == ' ' || c == '\t')) {
                m_state = kExtension;
            } else if (m_digits > 0 && c == '\r') {
                m_state = kSizeLf;
                ++i;
            } else {
                result = CHUNK_BAD;
            }
            ++m_lineBytes;
            break;
        }
        case kExtension:
            if (c == '\n' || ++m_lineBytes > kMaxSizeLine) {
                result = CHUNK_BAD;
            } else {
                m_state = c == '\r' ? kSizeLf : kExtension;
                ++i;
            }
            break;
        case kSizeLf:
            if (c != '\n') {
                result = CHUNK_BAD;
                break;
            }
            ++i;
            // Checked before any data of the chunk reaches the sink. Comparing with the room left
            // avoids adding m_size to m_decoded.
            if (m_size > m_maxBody - m_decoded) {
                result = CHUNK_TOO_LARGE;
                break;
            }
            m_left = m_size;
            // Size 0 marks the last chunk: no data follows it, only trailer lines or the final CR
            // LF.
            m_state = m_size == 0 ? kTrailerStart : kData;
            m_lineBytes = 0;
            break;
        case kData: {
            // Takes what is left of the chunk or of the run, whichever is less. With 10 bytes left
            // and 4 in the run, 4 go to the sink and 6 stay for the next call.
            int take = static_cast<int>(m_left < n - i ? m_left : n - i);
            // A refused run is counted neither in i nor in m_decoded, so *used stops in front of
            // it.
            if (sink != nullptr && sink(user, data + i, take) < 0) {
                result = CHUNK_SINK_FAILED;
                break;
            }
            i += take;
            m_left -= take;
            m_decoded += take;
            if (m_left == 0) {
                m_state = kDataCr;
            }
            break;
        }
        case kDataCr:
            result = c == '\r' ? CHUNK_MORE : CHUNK_BAD;
            m_state = kDataLf;
            ++i;
            break;
        case kDataLf:
            result = c == '\n' ? CHUNK_MORE : CHUNK_BAD;
            m_state = kSize;
            m_size = 0;
            m_digits = 0;
            m_lineBytes = 0;
            ++i;
            break;
        case kTrailerStart:
            // A CR here begins the empty line that ends the body; any other byte is left for
            // kTrailerLine, which counts it.
            m_state = c == '\r' ? kFinalLf : kTrailerLine;
            if (c == '\r') {
                ++i;
            }
            break;
        case kTrailerLine:
            // m_lineBytes isn't cleared between trailer lines, so the limit holds for all of them
            // together.
            if (c == '\n' || ++m_lineBytes > kMaxTrailers) {
                result = CHUNK_BAD;
            } else {
                m_state = c == '\r' ? kTrailerLf : kTrailerLine;
                ++i;
            }
            break;
        case kTrailerLf:
            result = c == '\n' ? CHUNK_MORE : CHUNK_BAD;
            m_state = kTrailerStart;
            ++i;
            break;
        case kFinalLf:
            result = c == '\n' ? CHUNK_DONE : CHUNK_BAD;
            ++i;
            break;
        case kDone:
            result = CHUNK_DONE;
            break;
        case kFailed:
            result = CHUNK_BAD;
            break;
        }
    }
    // Both outcomes stick: further bytes get the same kind of answer and aren't taken until Reset.
    if (result == CHUNK_DONE) {
        m_state = kDone;
    } else if (result < 0) {
        m_state = kFailed;
    }
    if (used != nullptr) {
        *used = i;
    }
    return result;
}

CChunkBody::~CChunkBody()
{
    std::free(m_data);
}

// The object can be appended to again afterwards; pointers got from Data() are no longer valid.
void CChunkBody::Free()
{
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

int CChunkBody::Append(const char* data, int n, std::int64_t limit)
{
    if (n <= 0) {
        return 0;
    }
    // One byte more than the data, for the closing NUL.
    const std::size_t need = m_size + static_cast<std::size_t>(n) + 1;
    if (need > m_capacity) {
        if (limit < 0 || static_cast<std::uint64_t>(need) > static_cast<std::uint64_t>(limit) + 1) {
            return -1;
        }
        // Doubles from 4096 but stops at limit + 1. With a limit of 10000 the block grows 4096,
        // 8192, 10001. A single large append may need more than the doubled size and then gets
        // exactly need.
        std::size_t grown = m_capacity < 4096 ? 4096 : m_capacity * 2;
        if (static_cast<std::uint64_t>(grown) > static_cast<std::uint64_t>(limit) + 1) {
            grown = static_cast<std::size_t>(limit) + 1;
        }
        if (grown < need) {
            grown = need;
        }
        char* block = static_cast<char*>(std::realloc(m_data, grown));
        // When realloc fails the old block is still valid and owned by m_data, so what was
        // gathered before is kept.
        if (block == nullptr) {
            return -1;
        }
        m_data = block;
        m_capacity = grown;
    }
    std::memcpy(m_data + m_size, data, static_cast<std::size_t>(n));
    m_size += static_cast<std::size_t>(n);
    m_data[m_size] = 0;
    return 0;
}

namespace {

// A -1 from Append makes Feed answer CHUNK_SINK_FAILED, which CheckHttpMessage reports as
// HTTP_FRAME_TOO_LARGE.
int KeepChunk(void* user, const char* data, int n)
{
    auto* st = static_cast<SHttpFrameState*>(user);
    return st->body.Append(data, n, st->maxBody);
}

}  // namespace

void SHttpFrameState::Reset()
{
    std::int64_t cap = maxBody;
    seen = 0;
    head = 0;
    chunked = 0;
    gzip = 0;
    declared = -1;
    result = HTTP_FRAME_NEED_HEAD;
    maxBody = cap;
    chunks.SetMaxBody(cap);
    chunks.Reset();
    body.Free();
}

// For a single look at a buffer: the state ends with the call, so each call searches from the
// first byte and no chunk data is kept.
int CheckHttpMessage(const char* data, int n, int* headLength, int* bodyLength)
{
    SHttpFrameState state;
    return CheckHttpMessage(state, data, n, headLength, bodyLength);
}

int CheckHttpMessage(SHttpFrameState& st, const char* data, int n, int* headLength, int* bodyLength)
{
    *headLength = 0;
    *bodyLength = 0;
    if (data == nullptr || n < 0) {
        n = 0;
    }
    // A failed message starts over on the next call, except after HTTP_FRAME_NO_HEAD_END: there
    // the search can simply go on with the new bytes.
    if (n < st.seen || (st.result < 0 && st.result != HTTP_FRAME_NO_HEAD_END)) {
        st.Reset();
    }
    if (st.head == 0) {
        // Only the bytes not searched yet, and the three before them, can hold the head end.
        int from = st.seen > 3 ? st.seen - 3 : 0;
        int limit = n;
        const char* end = nullptr;
        for (const char* p = static_cast<const char*>(std::memchr(data + from, '\r', limit - from)); p != nullptr;
             p = static_cast<const char*>(std::memchr(p + 1, '\r', data + limit - (p + 1)))) {
            if (data + limit - p >= 4 && p[1] == '\n' && p[2] == '\r' && p[3] == '\n') {
                end = p + 4;
                break;
            }
        }
        if (end == nullptr) {
            st.seen = n;
            // The limit counts only while no end is found; a longer head whose end is already in
            // the buffer is accepted.
            st.result = n <= kHttpHeadSearchLimit ? HTTP_FRAME_NEED_HEAD : HTTP_FRAME_NO_HEAD_END;
            return st.result;
        }
        st.head = static_cast<int>(end - data);
        st.seen = st.head;
        // Hands over the cap as it is now, as the caller may have set maxBody after the state was
        // made.
        st.chunks.SetMaxBody(st.maxBody);
        int r = ReadBodyHeaders(st, data, st.head);
        if (r < 0) {
            st.result = r;
            return r;
        }
    }
    *headLength = st.head;
    if (st.chunked != 0) {
        if (!st.chunks.Done()) {
            int used = 0;
            int r = st.chunks.Feed(data + st.seen, n - st.seen, &used, st.keepChunks != 0 ? KeepChunk : nullptr, &st);
            // Bytes behind the last chunk aren't counted in used, so seen ends at the message's
            // end even if another message follows in the buffer.
            st.seen += used;
            if (r == CChunkDecoder::CHUNK_BAD) {
                return st.result = HTTP_FRAME_BAD_LENGTH;
            }
            if (r == CChunkDecoder::CHUNK_TOO_LARGE || r == CChunkDecoder::CHUNK_SINK_FAILED) {
                return st.result = HTTP_FRAME_TOO_LARGE;
            }
        }
        if (!st.chunks.Done()) {
            return st.result = HTTP_FRAME_NEED_CHUNKS;
        }
        *bodyLength = st.seen - st.head;
        return st.result = HTTP_FRAME_COMPLETE;
    }
    // Without a declared length, or with 0, the message ends with its head and *bodyLength stays
    // 0.
    if (st.declared <= 0) {
        return st.result = HTTP_FRAME_COMPLETE;
    }
    *bodyLength = static_cast<int>(st.declared);
    st.seen = n;
    // With a head of 100 bytes and 50 declared, the message is complete from n = 150 on; bytes
    // beyond that don't matter.
    return st.result =
               static_cast<std::int64_t>(n) >= st.head + st.declared ? HTTP_FRAME_COMPLETE : HTTP_FRAME_NEED_BODY;
}

int FindHeadValue(const char* head, int n, const char* name, const char** value, int* valueLength)
{
    int count = 0;
    *value = "";
    *valueLength = 0;
    ForEachHeader(head, n, [&](const char* hn, int hnLength, const char* v, int vn) {
        // The count goes up only on a name match, and only the first match sets the value. *value
        // points into head and has no NUL of its own, so it must be used with *valueLength and
        // while the buffer lives.
        if (EqualNoCase(hn, hnLength, name) && count++ == 0) {
            *value = v;
            *valueLength = vn;
        }
    });
    return count;
}

}  // namespace NSXPTL
