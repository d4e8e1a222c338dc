/*
 * Turns the received bytes of one HTTP, SIP or RTSP message into fields that callers read by name,
 * and recycles the memory of message objects per thread. Parse drops the old content and calls
 * ParseData, which hands the bytes to the download path when a download file is set and otherwise
 * asks the framer whether the message is whole. For a whole message the head text is copied, then
 * the start line, body and headers are read in that order. Headers stay as offsets into one text
 * block until Heads moves them into the list, so each lookup searches the list first and the
 * pending offsets after it.
 */
#include "proto/HttpPtl.h"

#include "base/Compress.h"
#include "proto/FormData.h"
#include "strings/StrUtils.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace NSXPTL {

namespace {

// The start-line table: a line matches an entry when it starts with its text; code 501 + index.
struct SStartText {
    const char* text;
    std::size_t length;
};
// sizeof counts the closing NUL, so one is taken off: "GET " is stored with length 4.
#define START_TEXT(t)                                                                                                  \
    {                                                                                                                  \
        t, sizeof(t) - 1                                                                                               \
    }
// The position of an entry is its code: "POST " is at index 3 and gives 504, "REGISTER " at index
// 27 gives 528. The HTTP_CODE_ constants rely on this, so an entry added in the middle would shift
// all codes behind it. The blank at the end of a method entry keeps a longer word with the same
// beginning from matching.
const SStartText kStartTexts[] = {
    START_TEXT("HTTP/"),          START_TEXT("SIP/"),           START_TEXT("RTSP/"),      START_TEXT("POST "),
    START_TEXT("GET "),           START_TEXT("OPTIONS "),       START_TEXT("DESCRIBE "),  START_TEXT("ANNOUNCE "),
    START_TEXT("SETUP "),         START_TEXT("PLAY "),          START_TEXT("PAUSE "),     START_TEXT("TEARDOWN "),
    START_TEXT("GET_PARAMETER "), START_TEXT("SET_PARAMETER "), START_TEXT("REDIRECT "),  START_TEXT("RECORD "),
    START_TEXT("EMBEDDED "),      START_TEXT("PUT "),           START_TEXT("DELETE "),    START_TEXT("CONNECT "),
    START_TEXT("TRACE "),         START_TEXT("INVALID "),       START_TEXT("UNSUPPORT "), START_TEXT("INVITE "),
    START_TEXT("ACK "),           START_TEXT("BYE "),           START_TEXT("INFO "),      START_TEXT("REGISTER "),
    START_TEXT("MESSAGE "),       START_TEXT("SUBSCRIBE "),     START_TEXT("NOTIFY "),
};
#undef START_TEXT
constexpr int kStartCount = sizeof(kStartTexts) / sizeof(kStartTexts[0]);
// The whole-word lookup stops before SUBSCRIBE and NOTIFY.
constexpr int kWordCount = kStartCount - 2;

// Empties a string without the allocation an assignment of "" makes on a string never set.
void Forget(SZString& text)
{
    if (text.length() != 0) {
        text.SetValueLen("", 0);
    }
}

// The status of a response line, read from its first blank to the line end as the number reader
// reads a text of its own (the first number on the rest of the line).
int StatusOf(const char* blank, const char* lineEnd)
{
    const std::size_t n = static_cast<std::size_t>(lineEnd - blank);
    char small[64];
    // The line is not closed by a NUL, so the rest of it is copied and terminated to keep the
    // number reader from running on into the next header line. Up to 63 bytes fit the stack
    // buffer; a longer rest goes through an SZString.
    if (n < sizeof(small)) {
        std::memcpy(small, blank, n);
        small[n] = 0;
        return OS::StrToInt(small);
    }
    SZString copy;
    copy.SetValueLen(blank, static_cast<int>(n));
    return OS::StrToInt(copy.c_str());
}

// Sanitizer builds take every message from the allocator: a recycled block would hide a use after
// free from them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ULVAR_PROTO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ULVAR_PROTO_SANITIZED 1
#endif
#endif
#if defined(ULVAR_PROTO_SANITIZED)
constexpr bool kKeepBlocks = false;
#undef ULVAR_PROTO_SANITIZED
#else
constexpr bool kKeepBlocks = true;
#endif

// Set once the thread's store is gone: messages deleted later in the thread's end are freed.
thread_local bool t_storeGone = false;

// The freed message blocks one thread keeps, by size (one size per message class).
class CBlockStore {
public:
    CBlockStore() = default;
    CBlockStore(const CBlockStore&) = delete;
    CBlockStore& operator=(const CBlockStore&) = delete;
    ~CBlockStore()
    {
        // The flag is set before the blocks are freed. It is a plain bool with no destructor, so
        // it can still be read after the store itself has ended, and ThreadStore then answers null
        // instead of touching a dead object.
        t_storeGone = true;
        for (SBlock& b : m_blocks) {
            ::operator delete(b.block);
        }
    }

    // Gives away a kept block of exactly this size, or null when there is none. Emptying the slot
    // passes ownership to the caller, so the same block cannot be handed out twice.
    void* Take(std::size_t size)
    {
        for (SBlock& b : m_blocks) {
            if (b.block != nullptr && b.size == size) {
                void* block = b.block;
                b.block = nullptr;
                return block;
            }
        }
        return nullptr;
    }

    // Takes ownership of the block when a slot is free. False means all four slots are taken and
    // the block still belongs to the caller, who has to free it.
    bool Keep(void* block, std::size_t size)
    {
        for (SBlock& b : m_blocks) {
            if (b.block == nullptr) {
                b.block = block;
                b.size = size;
                return true;
            }
        }
        return false;
    }

private:
    struct SBlock {
        // Null marks a free slot; size has a meaning only while block is set.
        void* block = nullptr;
        std::size_t size = 0;
    };
    SBlock m_blocks[4];
};

// The store is built on the first call in each thread. Null tells the caller to use the global
// allocator: in sanitizer builds, where the store is never built, and once the thread's store has
// been destroyed.
CBlockStore* ThreadStore()
{
    if (!kKeepBlocks || t_storeGone) {
        return nullptr;
    }
    static thread_local CBlockStore store;
    return &store;
}

}  // namespace

// Subclasses inherit this operator, so size is that of the class really being created, and a block
// is reused only for an equal size. With nothing kept, the global operator new supplies the block
// and throws if it fails.
void* CHttpPtl::operator new(std::size_t size)
{
    CBlockStore* store = ThreadStore();
    void* block = store != nullptr ? store->Take(size) : nullptr;
    return block != nullptr ? block : ::operator new(size);
}

// The destructor is virtual, so size is that of the object's real class even when it is deleted
// through a base pointer; Take depends on that. The block goes to the store of the thread that
// deletes, which need not be the one that created the message.
void CHttpPtl::operator delete(void* block, std::size_t size) noexcept
{
    CBlockStore* store = ThreadStore();
    if (block != nullptr && (store == nullptr || !store->Keep(block, size))) {
        ::operator delete(block);
    }
}

CHttpPtl::CHttpPtl() = default;

// The message owns its form parts and holds one reference on the kept body, unless TakeContentData
// has already passed that reference on. An unfinished download is closed and its temporary file
// removed.
CHttpPtl::~CHttpPtl()
{
    for (CFormData* part : m_formData) {
        delete part;
    }
    CloseDownload(true);
    if (m_keptBody != nullptr) {
        m_keptBody->Release();
    }
}

// Zero and negative limits are both stored as 0. The chunk decoder has a limit of its own, so both
// are set together to hold declared and chunked bodies to the same value.
void CHttpPtl::SetMaxBody(std::int64_t bytes)
{
    m_frame.maxBody = bytes > 0 ? bytes : 0;
    m_frame.chunks.SetMaxBody(m_frame.maxBody);
}

int CHttpPtl::Parse(const char* data, int length)
{
    // No content reads as the empty text: nothing to allocate for it. Its length goes with it, or
    // a reader would take the old length for the empty text.
    m_content.SetData(nullptr, 0, 0);
    m_contentInFrame = 0;
    m_contentLength = 0;
    int head = 0;
    int body = 0;
    return ParseData(data, length, &head, &body);
}

void CHttpPtl::KeepChunksInFrame(bool keep)
{
    // The frame state is reset only when the mode really changes. ParseData asks for the same mode
    // on each call, and a reset every time would lose the framing progress made on the shorter
    // buffer.
    if ((m_frame.keepChunks != 0) != keep) {
        m_frame.Reset();
        m_frame.keepChunks = keep ? 1 : 0;
    }
    // The framing may start afresh below and free what the content pointed at.
    if (m_contentInFrame != 0) {
        m_contentInFrame = 0;
        m_contentLength = 0;
    }
}

const char* CHttpPtl::ContentData() const
{
    return m_contentInFrame != 0 ? m_frame.body.Data() : m_content.Data();
}

// The two stores are told apart by m_contentInFrame, as in ContentData; both methods must test the
// same flag or a pointer would be paired with the other store's size.
int CHttpPtl::ContentSize() const
{
    if (m_contentInFrame != 0) {
        return m_frame.body.Size();
    }
    return m_content.Data() != nullptr ? m_content.Size() : 0;
}

int CHttpPtl::ParseData(const char* data, int n, int* headLength, int* bodyLength)
{
    // A download path diverts the bytes before any framing in memory takes place, so the steps
    // below do not run for a download.
    if (m_downPath.length() != 0) {
        return ParseDownload(data, n, headLength, bodyLength);
    }
    KeepChunksInFrame(true);
    int r = CheckHttpMessage(m_frame, data, n, headLength, bodyLength);
    // The head is whole but the body is not. Just the two lengths are recorded, so the caller can
    // learn how much is still to come; start line, headers and content wait for the call that
    // completes the message.
    if (r == HTTP_FRAME_NEED_BODY) {
        m_headLength = *headLength;
        m_contentLength = *bodyLength;
        return r;
    }
    if (r != HTTP_FRAME_COMPLETE) {
        return r;
    }
    m_headLength = *headLength;
    // The head is copied first because ParseStartLine and ParseHeads both read m_headText rather
    // than the receive buffer.
    m_headText.SetValueLen(data, *headLength);
    ParseStartLine();
    DecodeBody(data + *headLength, *bodyLength);
    // This has to follow DecodeBody: KeepBody copies the decoded content, not the chunked or
    // compressed bytes that arrived.
    if (m_recvMode == HTTP_RECV_TEXT || m_recvMode == HTTP_RECV_DATA) {
        KeepBody();
    }
    ParseHeads();
    return r;
}

// Covers four cases: chunked data stays in the frame, chunked gzip is inflated from the frame's
// joined chunks, plain gzip is inflated from the input, and anything else is taken as it came.
// m_contentLength ends up as the decoded length.
void CHttpPtl::DecodeBody(const char* body, int n)
{
    m_contentLength = 0;
    m_content.SetData(nullptr, 0, 0);
    m_contentInFrame = 0;
    if (m_frame.chunked != 0 && m_frame.gzip == 0) {
        // The framing kept the chunk data as it walked them: the content stays there.
        m_contentInFrame = 1;
        m_contentLength = m_frame.body.Size();
        return;
    }
    // Chunks are undone before gzip, because the compressed stream runs across chunk borders and
    // can be inflated only once the pieces are joined.
    if (m_frame.chunked != 0) {
        body = m_frame.body.Data();
        n = m_frame.body.Size();
    }
    if (m_frame.gzip != 0) {
        int inflated = XBASIC::ZUncompress(body, n, m_content);
        m_contentLength = inflated > 0 ? inflated : 0;
        // A failed or empty inflate leaves an empty text with length 0, so no half-inflated bytes
        // are seen as content. The result code of ParseData does not show this.
        if (inflated <= 0) {
            m_content.SetData("", 0, 1);
        }
    } else {
        m_content.SetData(body, n, 1);
        m_contentLength = m_content.Data() != nullptr ? n : 0;
    }
}

// Replaces the body kept from an earlier message. If no memory can be had, m_keptBody stays null
// and parsing goes on, so a caller of TakeContentData must expect null.
void CHttpPtl::KeepBody()
{
    if (m_keptBody != nullptr) {
        m_keptBody->Release();
        m_keptBody = nullptr;
    }
    auto* kept = new (std::nothrow) XData(GetContent(), m_contentLength, 1);
    if (kept == nullptr) {
        return;
    }
    if (kept->Data() == nullptr) {
        delete kept;
        return;
    }
    // This is the message's own reference; it is released in the destructor or by the next
    // KeepBody, or passed to the caller by TakeContentData.
    kept->AddRef();
    m_keptBody = kept;
}

// Tells two line shapes apart by a '/' in the first word. "HTTP/1.1 200 OK" is a response: name
// HTTP, version 1.1, status 200, and the reason behind it. "GET /a HTTP/1.1" is a request: path
// /a, with name and version taken from the last word.
void CHttpPtl::ParseStartLine()
{
    m_methodCode = HTTP_CODE_NONE;
    Forget(m_firstToken);
    m_kind = HTTP_KIND_NONE;
    Forget(m_protocolVersion);
    m_status = 0;
    Forget(m_protocolName);
    const char* line = m_headText.c_str();
    std::size_t lineLength = std::strcspn(line, "\r\n");
    if (lineLength == 0) {
        return;
    }
    const char* lineEnd = line + lineLength;
    const char* blank = static_cast<const char*>(std::memchr(line, ' ', lineLength));
    // A line that begins with a blank has no first word, and m_firstToken stays empty.
    if (blank != line) {
        const char* tokenEnd = blank != nullptr ? blank : lineEnd;
        m_firstToken.SetValueLen(line, static_cast<int>(tokenEnd - line));
    }
    for (int i = 0; i < kStartCount; ++i) {
        const SStartText& entry = kStartTexts[i];
        if (lineLength >= entry.length && std::memcmp(line, entry.text, entry.length) == 0) {
            m_methodCode = HTTP_CODE_HTTP + i;
            // One character is dropped from the entry, the blank of a method or the slash of a
            // protocol, so "GET " gives GET and "HTTP/" gives HTTP.
            m_method.SetValueLen(entry.text, static_cast<int>(entry.length) - 1);
            break;
        }
    }
    // LOGIN is no table entry; it is treated as a registration and gets the code of REGISTER, 528.
    if (m_methodCode == HTTP_CODE_NONE && lineLength >= 5 && std::memcmp(line, "LOGIN", 5) == 0) {
        m_methodCode = HTTP_CODE_REGISTER;
    }
    if (m_methodCode >= HTTP_CODE_HTTP && m_methodCode <= HTTP_CODE_RTSP) {
        m_msgType = HTTP_MSG_RESPONSE;
    }
    const char* token = m_firstToken.c_str();
    const char* slash = std::strchr(token, '/');
    if (slash != nullptr) {
        m_protocolName.SetValueLen(token, static_cast<int>(slash - token));
        // slash points into the text of m_firstToken, so name and version must be copied out
        // before m_firstToken is cut down to the name below.
        m_protocolVersion = slash + 1;
        m_firstToken.SetValueLen(m_protocolName.c_str(), static_cast<int>(m_protocolName.length()));
        if (blank != nullptr) {
            m_status = StatusOf(blank, lineEnd);
            const char* p = blank;
            // Skips the blanks before the status and then the status itself; what remains up to
            // the line end is the reason, which may hold blanks, as in "Not Found".
            while (p < lineEnd && *p == ' ') {
                ++p;
            }
            while (p < lineEnd && *p != ' ') {
                ++p;
            }
            m_reason.SetValueLen(p, static_cast<int>(lineEnd - p));
            m_reason.Trim(1);
        }
    } else {
        // The last blank is searched from the end, so a path that holds blanks itself is kept
        // whole between the first and the last one. For "GET /a HTTP/1.1" the blanks are at 3 and
        // 6, which gives a path of 6 - 3 - 1 = 2 characters.
        const char* last = static_cast<const char*>(memrchr(line, ' ', lineLength));
        const char* lastWord = last != nullptr ? last + 1 : line;
        const char* lastSlash =
            static_cast<const char*>(std::memchr(lastWord, '/', static_cast<std::size_t>(lineEnd - lastWord)));
        if (last != nullptr && lastSlash != nullptr) {
            m_protocolName.SetValueLen(lastWord, static_cast<int>(lastSlash - lastWord));
            m_protocolVersion.SetValueLen(lastSlash + 1, static_cast<int>(lineEnd - lastSlash - 1));
        }
        if (blank != nullptr && last != nullptr && blank != last) {
            m_path.SetValueLen(blank + 1, static_cast<int>(last - blank - 1));
        } else {
            m_path.SetValueLen(line, static_cast<int>(lineLength));
        }
    }
    const char* name = m_protocolName.c_str();
    if (std::strcmp(name, "HTTP") == 0) {
        m_kind = HTTP_KIND_HTTP;
    } else if (std::strcmp(name, "SIP") == 0) {
        m_kind = HTTP_KIND_SIP;
    } else if (std::strcmp(name, "RTSP") == 0) {
        m_kind = HTTP_KIND_RTSP;
    } else if (*name == 0) {
        // Without a protocol name the method decides: POST and GET count as HTTP, and OPTIONS,
        // DESCRIBE, ANNOUNCE and the codes 510 to 514 as RTSP. Other methods leave the kind at
        // HTTP_KIND_NONE.
        int c = m_methodCode;
        if (c == HTTP_CODE_POST || c == HTTP_CODE_GET) {
            m_protocolName = "HTTP";
            m_kind = HTTP_KIND_HTTP;
        } else if (c == HTTP_CODE_OPTIONS || c == HTTP_CODE_DESCRIBE || c == HTTP_CODE_ANNOUNCE ||
                   (c >= HTTP_CODE_PLAY && c <= HTTP_CODE_SET_PARAMETER)) {
            m_protocolName = "RTSP";
            m_kind = HTTP_KIND_RTSP;
        }
    }
}

// Splits a private copy of the head in place and records offsets instead of copying strings. For a
// line "Host: a" at offset 0 it records name 0, name length 4 and value 6, and puts a NUL on the
// colon and on the line end. Headers still pending from an earlier message are moved to the list
// first, since their offsets refer to the text that is about to be overwritten.
void CHttpPtl::ParseHeads()
{
    // A second message parsed into the same object adds its headers behind the first one's.
    Heads();
    // The head is read as text: a NUL ends it, and only CR LF ends a line.
    const char* text = m_headText.c_str();
    m_headValues.assign(text, std::strlen(text));
    if (m_parsedHeads.capacity() == 0) {
        m_parsedHeads.reserve(16);
    }
    char* const base = &m_headValues[0];
    char* p = base;
    char* const end = base + m_headValues.size();
    while (p < end) {
        char* lineEnd = p;
        bool crlf = false;
        while ((lineEnd = static_cast<char*>(std::memchr(lineEnd, '\r', static_cast<std::size_t>(end - lineEnd)))) !=
               nullptr) {
            // A CR without LF behind it belongs to the value, so the search goes on after it.
            if (lineEnd + 1 < end && lineEnd[1] == '\n') {
                crlf = true;
                break;
            }
            ++lineEnd;
        }
        // The last line may lack its CR LF. Its end is then the string's own terminator, where
        // writing a NUL changes nothing.
        if (lineEnd == nullptr) {
            lineEnd = end;
        }
        const std::size_t n = static_cast<std::size_t>(lineEnd - p);
        char* colon = static_cast<char*>(std::memchr(p, ':', n));
        // A blank before the colon means this is no header. That also skips a start line with a
        // colon in its address, such as "INVITE sip:a SIP/2.0".
        if (colon != nullptr && std::memchr(p, ' ', static_cast<std::size_t>(colon - p)) == nullptr) {
            char* v = colon + 1;
            while (v < lineEnd && *v == ' ') {
                ++v;
            }
            m_parsedHeads.push_back(SParsedHead{static_cast<std::uint32_t>(p - base),
                                                static_cast<std::uint32_t>(colon - p),
                                                static_cast<std::uint32_t>(v - base)});
            // The value first: an empty one starts at the colon's place or at the line end.
            *lineEnd = 0;
            *colon = 0;
        }
        p = crlf ? lineEnd + 2 : lineEnd;
    }
}

// Moves the pending headers behind those already listed, which keeps their order, and clears the
// offsets so that none is copied twice. It is const because readers trigger it too; the members it
// changes are mutable. m_headValues is left as it is, so value pointers given out earlier by
// GetHead stay valid.
HttpPairList& CHttpPtl::Heads() const
{
    if (!m_parsedHeads.empty()) {
        const char* base = m_headValues.c_str();
        for (const SParsedHead& head : m_parsedHeads) {
            m_heads.emplace_back();
            m_heads.back().name.SetValueLen(base + head.name, static_cast<int>(head.nameLength));
            m_heads.back().value = base + head.value;
        }
        m_parsedHeads.clear();
    }
    return m_heads;
}

const HttpPairList& CHttpPtl::GetHeads() const
{
    return Heads();
}

// Answers several lookups in one pass. The list is offered before the pending headers and a filled
// slot is not overwritten, so the first header of a name wins, as in GetHead. Names past the
// eighth are not looked up and get null.
void CHttpPtl::FindHeads(const char* const* names, int count, const char** values) const
{
    constexpr int kMost = 8;
    std::size_t lengths[kMost];
    const int n = count < kMost ? count : kMost;
    for (int k = 0; k < count; ++k) {
        values[k] = nullptr;
    }
    for (int k = 0; k < n; ++k) {
        values[k] = nullptr;
        lengths[k] = std::strlen(names[k]);
    }
    auto offer = [&](const char* name, std::size_t length, const char* value) {
        for (int k = 0; k < n; ++k) {
            // The length test comes first because it rules out most names without comparing text.
            if (values[k] == nullptr && lengths[k] == length && strcasecmp(name, names[k]) == 0) {
                values[k] = value;
            }
        }
    };
    for (const SHttpPair& pair : m_heads) {
        offer(pair.name.c_str(), std::strlen(pair.name.c_str()), pair.value.c_str());
    }
    const char* base = m_headValues.c_str();
    for (const SParsedHead& head : m_parsedHeads) {
        offer(base + head.name, head.nameLength, base + head.value);
    }
}

// m_downPath is kept, so the next ParseData still writes to the file. Headers and status are not
// cleared here either, and headers parsed later are added behind the old ones.
void CHttpPtl::ResetRecv()
{
    m_headLength = 0;
    m_contentLength = 0;
    m_received = 0;
    m_downTotal = -1;
    m_downBegun = 0;
    m_downResult = 0;
    m_resumePending = 0;
    m_content.SetData("", 0, 1);
    m_contentInFrame = 0;
    CloseDownload(true);
    m_frame.Reset();
}

// Unlike ResetRecv this also clears m_downPath, so the next message is parsed in memory again.
void CHttpPtl::Reset()
{
    m_rawContent.SetData(nullptr, 0, 0);
    Clear();
    m_received = 0;
    m_downTotal = -1;
    m_downBegun = 0;
    m_downResult = 0;
    m_resumePending = 0;
    m_status = 0;
    CloseDownload(true);
    m_downPath = "";
    m_frame.Reset();
}

// Searches the list and then the pending offsets without moving them, so reading by name does not
// fill the list. The result points into the message's own storage and must not be freed.
const char* CHttpPtl::GetHead(const char* name, const char* def) const
{
    if (name == nullptr) {
        return def;
    }
    const char* value = GetPair(m_heads, name, nullptr);
    if (value != nullptr) {
        return value;
    }
    const char* base = m_headValues.c_str();
    for (const SParsedHead& head : m_parsedHeads) {
        if (strcasecmp(base + head.name, name) == 0) {
            return base + head.value;
        }
    }
    return def;
}

int CHttpPtl::GetHeadInt(const char* name, int def) const
{
    // Asking with null tells a missing header from one without a number: the first gives def, the
    // second 0.
    const char* v = GetHead(name, nullptr);
    if (v == nullptr)
        return def;
    // A peer's number past the int range is held at its end, never wrapped into another value.
    const long long value = std::strtoll(v, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

double CHttpPtl::GetHeadFloat(const char* name, double def) const
{
    const char* v = GetHead(name, nullptr);
    return v != nullptr ? std::atof(v) : def;
}

// On a match the cursor stays on the header found. To get the next one of that name the caller
// must step the cursor forward, or the same header is returned again.
const char* CHttpPtl::FindNextHead(HttpPairList::const_iterator& cursor, HttpPairList::const_iterator end,
                                   const char* name, const char* def) const
{
    if (name == nullptr) {
        return def;
    }
    for (; cursor != end; ++cursor) {
        if (strcasecmp(cursor->name.c_str(), name) == 0) {
            return cursor->value.c_str();
        }
    }
    return def;
}

const char* CHttpPtl::GetQuery(const char* name) const
{
    return GetPair(m_queries, name, "");
}

int CHttpPtl::GetQueryInt(const char* name) const
{
    return GetPairInt(m_queries, name, 0);
}

double CHttpPtl::GetQueryFloat(const char* name) const
{
    return GetPairFloat(m_queries, name, 0);
}

const char* CHttpPtl::GetPair(const HttpPairList& list, const char* name, const char* def)
{
    if (name == nullptr) {
        return def;
    }
    // Names never hold a NUL: one of another length is no match.
    const std::size_t length = std::strlen(name);
    for (const SHttpPair& pair : list) {
        if (pair.name.length() == length && strcasecmp(pair.name.c_str(), name) == 0) {
            return pair.value.c_str();
        }
    }
    return def;
}

int CHttpPtl::GetPairInt(const HttpPairList& list, const char* name, int def)
{
    const char* v = GetPair(list, name, nullptr);
    return v != nullptr ? std::atoi(v) : def;
}

double CHttpPtl::GetPairFloat(const HttpPairList& list, const char* name, double def)
{
    const char* v = GetPair(list, name, nullptr);
    return v != nullptr ? std::atof(v) : def;
}

// Gives an empty text instead of null, so the result can be used as a string without a check.
const char* CHttpPtl::GetContent() const
{
    const char* data = ContentData();
    return data != nullptr ? data : "";
}

int CHttpPtl::GetContentLength() const
{
    if (m_formData.empty()) {
        return m_contentLength;
    }
    // The parts are added up in 64 bits so that large files cannot wrap the sum. A total above
    // 2147483647 does not fit the result and is reported as -1.
    std::int64_t total = 0;
    for (CFormData* part : m_formData) {
        total += static_cast<std::int64_t>(m_boundaryBegin.length()) + part->GetTotalSize();
    }
    return total > 0x7FFFFFFF ? -1 : static_cast<int>(total);
}

// The caller takes over the reference and has to release it; a second call returns null until
// another body is kept.
XData* CHttpPtl::TakeContentData()
{
    XData* kept = m_keptBody;
    m_keptBody = nullptr;
    return kept;
}

// Returns 1 only for the exact text "gzip, deflate", 2 when gzip appears in any other form, such
// as "deflate, gzip", and 0 without it. The comparison is case-sensitive.
int CHttpPtl::GetAcceptEncoding() const
{
    const char* v = GetHead("Accept-Encoding", "");
    if (std::strstr(v, "gzip, deflate") != nullptr) {
        return 1;
    }
    return std::strstr(v, "gzip") != nullptr ? 2 : 0;
}

// Works on text that need not end with a NUL, though a NUL inside length ends the search. Unlike
// GetHead, the name must match in case too, and a blank before the colon prevents a match. out is
// emptied first, so it holds no old value after a failure.
int CHttpPtl::FindHeadInText(const char* text, int length, const char* name, SZString& out)
{
    out = "";
    if (text == nullptr || name == nullptr || length < 1) {
        return -1;
    }
    std::size_t nameLength = std::strlen(name);
    int pos = 0;
    while (pos < length) {
        int end = pos;
        while (end < length && text[end] != '\r' && text[end] != '\n' && text[end] != 0) {
            ++end;
        }
        const char* colon = static_cast<const char*>(std::memchr(text + pos, ':', static_cast<std::size_t>(end - pos)));
        if (colon != nullptr && static_cast<std::size_t>(colon - (text + pos)) == nameLength &&
            std::memcmp(text + pos, name, nameLength) == 0) {
            out.SetValueLen(colon + 1, static_cast<int>(text + end - colon - 1));
            out.Trim(0);
            return 0;
        }
        if (end < length && text[end] == 0) {
            break;
        }
        // Steps over one end character. CR LF therefore yields an empty line in between, which has
        // no colon and is passed over.
        pos = end + 1;
    }
    return -3;
}

// Reads up to the first character that is no hex digit: "12;x" gives 1 * 16 + 2 = 18. Null or no
// digits give 0. The sum is unsigned, so a long number wraps instead of overflowing a signed int.
int CHttpPtl::HexToInt(const char* text)
{
    unsigned value = 0;
    for (const char* p = text; p != nullptr && HexDigit(*p) >= 0; ++p) {
        value = value * 16 + static_cast<unsigned>(HexDigit(*p));
    }
    return static_cast<int>(value);
}

int CHttpPtl::BeginsStartLine(const char* data, int n)
{
    int result = -1;
    auto compare = [&](const char* entry) {
        int m = static_cast<int>(std::strlen(entry));
        // Only the shorter of the two lengths is compared, so a partial word can match: "PO" fits
        // the start of "POST " and gives 0, "POST /a" covers the whole entry and gives 1.
        int k = n < m ? n : m;
        if (std::strncmp(data, entry, static_cast<std::size_t>(k)) == 0) {
            // A full match sets 1, and a later partial match cannot lower it; a partial match only
            // lifts -1 to 0.
            result = k == m ? 1 : (result < 0 ? 0 : result);
        }
    };
    for (const SStartText& entry : kStartTexts) {
        compare(entry.text);
    }
    compare("LOGIN");
    return data == nullptr || n <= 0 ? 0 : result;
}

// The word must equal the entry as a whole: "GET" gives 505 and "GETX" gives HTTP_CODE_NONE.
// Protocol entries need their slash, so "HTTP/" is found and "HTTP" is not.
int CHttpPtl::GetMethodCode(const char* word)
{
    if (word == nullptr) {
        return HTTP_CODE_NONE;
    }
    for (int i = 0; i < kWordCount; ++i) {
        const SStartText& entry = kStartTexts[i];
        // The three protocol entries are compared whole, the method entries without their blank.
        std::size_t compare = entry.text[entry.length - 1] == ' ' ? entry.length - 1 : entry.length;
        if (std::strlen(word) == compare && std::strncmp(word, entry.text, compare) == 0) {
            return HTTP_CODE_HTTP + i;
        }
    }
    return std::strcmp(word, "LOGIN") == 0 ? HTTP_CODE_REGISTER : HTTP_CODE_NONE;
}

}  // namespace NSXPTL
