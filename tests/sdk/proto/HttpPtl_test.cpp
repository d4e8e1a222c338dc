/*
 * Checks CHttpPtl on byte strings built in memory, with no socket. ParseAll hands Parse one
 * complete buffer, while ParseInPieces offers longer and longer prefixes of the same message, so
 * the object has to carry its progress from call to call. Gzip and ChunkedReply build the bodies
 * that the tests expect to get back decoded. Further tests reuse one object for a second message,
 * or allocate new objects after others were freed, to show that nothing of the old message
 * remains.
 */
#include "base/Compress.h"
#include "proto/HttpPtl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace NSXPTL;
using namespace std::string_literals;

namespace {

// A message fed the way a receiver feeds it: the whole buffer so far, NUL after it.
int ParseAll(CHttpPtl& m, const std::string& bytes)
{
    // The copy dies when this returns, so whatever a test reads from m afterwards must not depend
    // on the input buffer. size() leaves out the NUL that c_str() puts behind the bytes.
    std::string copy = bytes;
    return m.Parse(copy.c_str(), static_cast<int>(copy.size()));
}

std::string Gzip(const std::string& text)
{
    XData out;
    XBASIC::GZCompress(text.data(), static_cast<int>(text.size()), out);
    // Built with an explicit length because compressed data can hold zero bytes.
    return std::string(out.Data(), static_cast<std::size_t>(out.Size()));
}

// One start line and what the getters must return for it. In the rows, type is 1 for a request and
// 2 for an answer; kind is 1 for HTTP, 2 for SIP, 3 for RTSP and 0 when the protocol is not
// recognised.
struct StartLineCase {
    const char* line;
    int code;
    int type;
    const char* method;
    const char* protocol;
    const char* version;
    int kind;
    int status;
    const char* reason;
    const char* path;
};

}  // namespace

TEST(HttpPtl, start_lines_give_code_kind_status_and_path)
{
    const StartLineCase cases[] = {
        {"HTTP/1.1 404 Not Found", 501, 2, "HTTP", "HTTP", "1.1", 1, 404, "Not Found", ""},
        {"RTSP/1.0 200 \"OK\"", 503, 2, "RTSP", "RTSP", "1.0", 3, 200, "OK", ""},
        {"SIP/2.0 401 Unauthorized", 502, 2, "SIP", "SIP", "2.0", 2, 401, "Unauthorized", ""},
        {"GET /a/b?x=1 HTTP/1.1", 505, 1, "GET", "HTTP", "1.1", 1, 0, "", "/a/b?x=1"},
        {"OPTIONS *", 506, 1, "OPTIONS", "RTSP", "", 3, 0, "", "OPTIONS *"},
        {"OPTIONS rtsp://host/x", 506, 1, "OPTIONS", "rtsp:", "/host/x", 0, 0, "", "OPTIONS rtsp://host/x"},
        {"LOGIN sip:a@b SIP/2.0", 528, 1, "POST", "SIP", "2.0", 2, 0, "", "sip:a@b"},
        {"REGISTER sip:a@b SIP/2.0", 528, 1, "REGISTER", "SIP", "2.0", 2, 0, "", "sip:a@b"},
        {"NOTIFY sip:a@b SIP/2.0", 531, 1, "NOTIFY", "SIP", "2.0", 2, 0, "", "sip:a@b"},
        {"BREW /pot HTTP/1.1", 500, 1, "POST", "HTTP", "1.1", 1, 0, "", "/pot"},
        {"HTTP/1.1 Moved 301", 501, 2, "HTTP", "HTTP", "1.1", 1, 301, "301", ""},
        {"HTTP/1.1 ", 501, 2, "HTTP", "HTTP", "1.1", 1, 0, "", ""},
        {"SIP/2.0 0x1F hex", 502, 2, "SIP", "SIP", "2.0", 2, 31, "hex", ""},
        {"MESSAGE", 500, 1, "POST", "", "", 0, 0, "", "MESSAGE"},
        {"INVITE sip:a@b", 524, 1, "INVITE", "", "", 0, 0, "", "INVITE sip:a@b"},
    };
    for (const StartLineCase& c : cases) {
        CHttpPtl m;
        // The blank line follows the start line at once, so the message is complete with no
        // headers and no body.
        ASSERT_EQ(1, ParseAll(m, std::string(c.line) + "\r\n\r\n")) << c.line;
        EXPECT_EQ(c.code, m.GetMethodCodeOf()) << c.line;
        EXPECT_EQ(c.type, m.GetMsgKind()) << c.line;
        EXPECT_STREQ(c.method, m.GetMethod()) << c.line;
        EXPECT_STREQ(c.protocol, m.GetProtocolName()) << c.line;
        EXPECT_STREQ(c.version, m.GetProtocolVersion()) << c.line;
        EXPECT_EQ(c.kind, m.GetKind()) << c.line;
        EXPECT_EQ(c.status, m.GetStatus()) << c.line;
        EXPECT_STREQ(c.reason, m.GetReason()) << c.line;
        EXPECT_STREQ(c.path, m.GetPath()) << c.line;
    }
}

TEST(HttpPtl, headers_keep_order_and_skip_lines_with_a_blank_before_the_colon)
{
    CHttpPtl m;
    // "X Y" is dropped because of the blank in its name, so asking for it yields the default.
    // Blanks before a value are skipped but those after it stay: A gives "b " with its trailing
    // blank. Names match in either case.
    ASSERT_EQ(1, ParseAll(m, "HTTP/1.1 200 OK\r\nX Y: z\r\nA:  b \r\nVia: 1\r\nvia: 2\r\n\r\n"));
    EXPECT_STREQ("b ", m.GetHead("a"));
    EXPECT_STREQ("dflt", m.GetHead("X Y", "dflt"));
    // FindNextHead moves the cursor to the header it found, so the test steps past it before
    // searching again; without the step the same Via would come back. After the second one the
    // cursor is at the end and the default is returned.
    auto cursor = m.GetHeads().begin();
    EXPECT_STREQ("1", m.FindNextHead(cursor, m.GetHeads().end(), "VIA", ""));
    ++cursor;
    EXPECT_STREQ("2", m.FindNextHead(cursor, m.GetHeads().end(), "VIA", ""));
    ++cursor;
    EXPECT_STREQ("none", m.FindNextHead(cursor, m.GetHeads().end(), "VIA", "none"));
}

TEST(HttpPtl, a_status_is_read_from_its_own_line_only)
{
    CHttpPtl m;
    // The status line has no number. A search that ran on past its end would take a digit from
    // "X-1: 5" instead of leaving the status 0.
    ASSERT_EQ(1, ParseAll(m, "HTTP/1.1 \r\nX-1: 5\r\n\r\n"));
    EXPECT_EQ(0, m.GetStatus());
    EXPECT_STREQ("5", m.GetHead("X-1"));
    CHttpPtl longLine;
    // A hundred extra blanks before the number must not hide the status or the reason.
    ASSERT_EQ(1, ParseAll(longLine, "HTTP/1.1 " + std::string(100, ' ') + "207 Multi\r\n\r\n"));
    EXPECT_EQ(207, longLine.GetStatus());
    EXPECT_STREQ("Multi", longLine.GetReason());
}

TEST(HttpPtl, header_lines_end_only_at_cr_lf_and_a_nul_ends_the_head)
{
    CHttpPtl m;
    // The s suffix keeps the bytes after the embedded zero, where a plain literal would end. A
    // lone CR or a lone LF stays inside a value, so A and C swallow what looks like the next
    // header. E is present but empty and gives "" rather than the default, while F lies behind the
    // zero and is not found.
    ASSERT_EQ(1, ParseAll(m, "HTTP/1.1 200 OK\r\nA: 1\rB: 2\r\nC:3\nD: 4\r\nE: \0x\r\nF: 6\r\n\r\n"s));
    EXPECT_STREQ("1\rB: 2", m.GetHead("A"));
    EXPECT_STREQ("3\nD: 4", m.GetHead("C"));
    EXPECT_STREQ("", m.GetHead("E", "none"));
    EXPECT_STREQ("none", m.GetHead("F", "none"));
}

TEST(HttpPtl, bodies_are_decoded_from_chunks_and_gzip_by_header_name)
{
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const std::string gz = Gzip(text);
    char size[16];
    // Chunk sizes are written in hexadecimal, so the length of the compressed body is formatted
    // that way.
    std::snprintf(size, sizeof(size), "%zx", gz.size());
    // The row with gzip named only in the body has 22 bytes of plain text that look like a header
    // and must come back unchanged. Broken gzip still completes the message, with empty content.
    struct {
        const char* name;
        std::string bytes;
        const char* content;
    } cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"gzip",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(gz.size()) + "\r\nContent-Encoding: gzip\r\n\r\n" + gz,
         text.c_str()},
        {"gzip named in capitals",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(gz.size()) + "\r\ncontent-encoding: GZIP\r\n\r\n" + gz,
         text.c_str()},
        {"gzip in chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + std::string(size) +
             "\r\n" + gz + "\r\n0\r\n\r\n",
         text.c_str()},
        {"gzip named only in the body", "HTTP/1.1 200 OK\r\nContent-Length: 22\r\n\r\nContent-Encoding: gzip",
         "Content-Encoding: gzip"},
        {"broken gzip", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Encoding: gzip\r\n\r\nabcd", ""},
    };
    for (auto& c : cases) {
        CHttpPtl m;
        ASSERT_EQ(1, ParseAll(m, c.bytes)) << c.name;
        EXPECT_STREQ(c.content, m.GetContent()) << c.name;
        // The length is that of the decoded text, not the Content-Length of the compressed bytes.
        EXPECT_EQ(static_cast<int>(std::strlen(c.content)), m.GetContentLength()) << c.name;
    }
}

TEST(HttpPtl, receive_mode_one_keeps_one_copy_of_the_body)
{
    CHttpPtl m;
    m.SetRecvMode(HTTP_RECV_TEXT);
    ASSERT_EQ(1, ParseAll(m, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"));
    // Taking the body hands its reference to the caller, so a second call returns null. Release
    // must return 0 here, which shows that the message held no second reference to it.
    XData* body = m.TakeContentData();
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(std::string("abc"), std::string(body->Data(), 3));
    EXPECT_EQ(1, body->Release() + 1);
    EXPECT_EQ(nullptr, m.TakeContentData());
}

TEST(HttpPtl, a_body_above_the_callers_cap_is_refused_before_it_is_read)
{
    CHttpPtl m;
    m.SetMaxBody(1000);
    // The input ends with the head, so the refusal rests on the declared length alone. The second
    // object shows that a cap applies even when the caller sets none.
    EXPECT_EQ(HTTP_FRAME_TOO_LARGE, ParseAll(m, "HTTP/1.1 200 OK\r\nContent-Length: 2147483000\r\n\r\n"));
    CHttpPtl defaults;
    EXPECT_EQ(HTTP_FRAME_TOO_LARGE, ParseAll(defaults, "HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n"));
}

TEST(HttpPtl, text_helpers_read_raw_headers_hex_and_method_words)
{
    SZString out;
    const char text[] = "GET / HTTP/1.1\r\nHost:  a:1 \r\nhost: b\r\n";
    // The first of two Host lines wins, and blanks on both sides are removed, unlike GetHead,
    // which keeps trailing ones. A missing header gives -3 and a null text -1.
    EXPECT_EQ(0, CHttpPtl::FindHeadInText(text, sizeof(text) - 1, "Host", out));
    EXPECT_STREQ("a:1", out.c_str());
    EXPECT_EQ(-3, CHttpPtl::FindHeadInText(text, sizeof(text) - 1, "Range", out));
    EXPECT_EQ(-1, CHttpPtl::FindHeadInText(nullptr, 3, "Host", out));
    // Reading stops at the first character that is not a hexadecimal digit, so "1aF;ext" gives
    // 0x1AF, or 431; a chunk size line may carry such an extension.
    EXPECT_EQ(0x1aF, CHttpPtl::HexToInt("1aF;ext"));
    EXPECT_EQ(505, CHttpPtl::GetMethodCode("GET"));
    EXPECT_EQ(501, CHttpPtl::GetMethodCode("HTTP/"));
    EXPECT_EQ(528, CHttpPtl::GetMethodCode("LOGIN"));
    // The bare word gives 500, although a full NOTIFY line with SIP/2.0 is parsed as 531. "GE"
    // shows that a part of a method's name does not match.
    EXPECT_EQ(500, CHttpPtl::GetMethodCode("NOTIFY"));
    EXPECT_EQ(500, CHttpPtl::GetMethodCode("GE"));
}

TEST(HttpPtl, a_message_in_a_freed_messages_block_starts_empty_whichever_thread_freed_it)
{
    const std::string text = "HTTP/1.1 200 OK\r\nX-Old: 1\r\nContent-Length: 3\r\n\r\nold";
    std::vector<CHttpPtl*> made;
    std::thread maker([&] {
        for (int i = 0; i < 8; ++i) {
            auto* m = new CHttpPtl();
            // Pairs with one Release later, which ends the object and frees its block.
            m->AddRef();
            ParseAll(*m, text);
            made.push_back(m);
        }
        // Half freed here, before this thread and its kept blocks end.
        for (int i = 0; i < 4; ++i) {
            made[static_cast<std::size_t>(i)]->Release();
        }
    });
    // After join the vector can be read without a lock. The remaining four objects were allocated
    // on a thread that has ended and are now freed on this one.
    maker.join();
    for (std::size_t i = 4; i < made.size(); ++i) {
        made[i]->Release();
    }
    // New objects may land in the blocks just freed, so headers, content and status are checked
    // for traces of the old message.
    for (int i = 0; i < 8; ++i) {
        auto* m = new CHttpPtl();
        m->AddRef();
        EXPECT_STREQ("none", m->GetHead("X-Old", "none"));
        EXPECT_STREQ("", m->GetContent());
        EXPECT_EQ(0, m->GetStatus());
        EXPECT_TRUE(m->GetHeads().empty());
        m->Release();
    }
}

namespace {

// Feeds bytes as a receiver does: the buffer grows by piece bytes and may move between calls.
int ParseInPieces(CHttpPtl& m, const std::string& bytes, std::size_t piece)
{
    int r = 0;
    for (std::size_t n = 0; n < bytes.size();) {
        // Prefixes grow up to the full length: 10 bytes in pieces of 4 are offered as 4, 8 and 10.
        // The result is that of the last call, or 0 when there are no bytes and Parse is not
        // called.
        n = std::min(bytes.size(), n + piece);
        r = ParseAll(m, bytes.substr(0, n));
    }
    return r;
}

std::string ChunkedReply(const std::string& body, const std::string& headers, std::size_t chunk)
{
    // headers must be empty or end with CR LF, because the blank line that closes the head follows
    // directly.
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + headers + "\r\n";
    char size[16];
    for (std::size_t i = 0; i < body.size(); i += chunk) {
        const std::string piece = body.substr(i, chunk);
        // The last chunk takes the rest: a body of 250 bytes in chunks of 100 gets the sizes 64,
        // 64 and 32.
        std::snprintf(size, sizeof(size), "%zx", piece.size());
        out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

}  // namespace

TEST(HttpPtl, a_chunked_body_fed_in_pieces_reads_as_the_whole_message_does)
{
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += "line " + std::to_string(i) + " of the body\n";
    }
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain", ChunkedReply(text, "", 100)},
        {"gzip", ChunkedReply(Gzip(text), "Content-Encoding: gzip\r\n", 100)},
    };
    for (const auto& c : cases) {
        // A piece of 1 stops at every possible place, including inside a chunk size and between CR
        // and LF. In the gzip case the compressed stream is also cut at chunk borders unrelated to
        // its own structure.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1460}}) {
            CHttpPtl m;
            ASSERT_EQ(HTTP_FRAME_COMPLETE, ParseInPieces(m, c.bytes, piece)) << c.name << " " << piece;
            EXPECT_EQ(text, std::string(m.GetContent(), static_cast<std::size_t>(m.GetContentLength())))
                << c.name << " " << piece;
            // The complete buffer offered again gives the same content.
            ASSERT_EQ(HTTP_FRAME_COMPLETE, ParseAll(m, c.bytes)) << c.name << " " << piece;
            EXPECT_EQ(text, std::string(m.GetContent(), static_cast<std::size_t>(m.GetContentLength())))
                << c.name << " " << piece;
        }
    }
}

TEST(HttpPtl, a_chunked_body_read_in_pieces_is_kept_and_packed_again_whole)
{
    const std::string text(5000, 'k');
    CHttpPtl m;
    m.SetRecvMode(HTTP_RECV_DATA);
    // 5000 bytes in chunks of 999 make five full chunks and one of 5 bytes.
    ASSERT_EQ(HTTP_FRAME_COMPLETE, ParseInPieces(m, ChunkedReply(text, "", 999), 1460));
    XData* kept = m.TakeContentData();
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(text, std::string(kept->Data(), static_cast<std::size_t>(kept->Size())));
    kept->Release();

    int length = 0;
    // Taking the body did not empty the message: it is packed again whole, now with a
    // Content-Length in place of the chunks. Building the string from the bare pointer works
    // because neither head nor body holds a zero byte.
    const std::string packed = m.ToString(&length);
    EXPECT_NE(std::string::npos, packed.find("Content-Length: 5000\r\n"));
    EXPECT_EQ(text, packed.substr(packed.size() - text.size()));
}

TEST(HttpPtl, a_new_shorter_message_never_shows_the_old_body_or_its_length)
{
    const std::string old(3000, 'o');
    // The first message comes once chunked and once with a length, since either way could leave a
    // body or a length behind.
    for (const std::string& first :
         {ChunkedReply(old, "", 1000), "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + old}) {
        CHttpPtl m;
        ASSERT_EQ(HTTP_FRAME_COMPLETE, ParseInPieces(m, first, 512));
        ASSERT_EQ(3000, m.GetContentLength());
        // The next message on the same object: shorter, and its chunks not ended yet.
        const std::string next = ChunkedReply("new body", "", 3);
        // Dropping the last 5 bytes removes the closing zero chunk. The data chunks "new", " bo"
        // and "dy" are all there, yet content stays empty until the end has been seen.
        ASSERT_EQ(HTTP_FRAME_NEED_CHUNKS, ParseAll(m, next.substr(0, next.size() - 5)));
        EXPECT_STREQ("", m.GetContent());
        EXPECT_EQ(0, m.GetContentLength());
        ASSERT_EQ(HTTP_FRAME_COMPLETE, ParseAll(m, next));
        EXPECT_STREQ("new body", m.GetContent());
        EXPECT_EQ(8, m.GetContentLength());
    }
}
